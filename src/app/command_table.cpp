// The table of every command: name, where it runs, its arguments and its handler.
#include "app/command_table.h"

#include <array>

#include "store/backup_commands.h"
#include "store/store_commands.h"
#include "secrets/ai_key_commands.h"
#include "cloudlink/ai_stream.h"
#include "app/app_paths.h"
#include "app/diagnostics.h"
#include "cloudlink/cloud_relay.h"
#include "cloudlink/system_proxy.h"
#include "cloudlink/telemetry_queue.h"
#include "command/command.h"
#include "secrets/secret_commands.h"
#include "text/text_commands.h"
#include "app/ui_prefs.h"
#include "publish/publish_commands.h"

namespace lark {
namespace {

using T = ArgType;
// The third ArgSpec value. Passing kOptional marks an argument the caller may omit; entries
// without it leave that field at ArgSpec's default.
constexpr bool kOptional = true;

// This entry is only a placeholder: a constexpr array cannot have length 0. none() returns a
// zero-length span over it, so commands with no arguments never see the entry.
constexpr ArgSpec kNone[] = {{"", T::Any, kOptional}};
constexpr std::span<const ArgSpec> none() { return {kNone, 0}; }

// Used by draft_list, where the status filter may be left out.
constexpr ArgSpec kStatusOpt[] = {{"status", T::String, kOptional}};
constexpr ArgSpec kId[] = {{"id", T::String}};
constexpr ArgSpec kPayload[] = {{"payload", T::Any}};
// Used by draft_update: the draft id plus a patch of any JSON type.
constexpr ArgSpec kUpdate[] = {{"id", T::String}, {"patch", T::Any}};
constexpr ArgSpec kSetStatus[] = {{"id", T::String}, {"status", T::String}};
// Used by draft_set_review. All three strings are required.
constexpr ArgSpec kSetReview[] = {{"id", T::String}, {"note", T::String}, {"reason", T::String}};
constexpr ArgSpec kDraftId[] = {{"draftId", T::String}};
// Used by comment_resolve: the draft, the comment id and a Boolean for the new state.
constexpr ArgSpec kResolve[] = {{"draftId", T::String}, {"id", T::String}, {"resolved", T::Boolean}};
constexpr ArgSpec kChannelAdd[] = {{"name", T::String}, {"appId", T::String}, {"isDefault", T::Boolean}};
constexpr ArgSpec kText[] = {{"text", T::String}};
constexpr ArgSpec kMarkdown[] = {{"markdown", T::String}};
// Used by call_ai_stream. maxTokens is typed as an unsigned integer and temperature as any number;
// both may be omitted, as may the system prompt.
constexpr ArgSpec kAiStream[] = {
    {"provider", T::String},
    {"endpoint", T::String},
    {"model", T::String},
    {"apiKey", T::String},
    {"systemPrompt", T::String, kOptional},
    {"userPrompt", T::String},
    {"maxTokens", T::UnsignedInteger, kOptional},
    {"temperature", T::Number, kOptional},
};
// Used by cloud_http_request. The token, the body (of any JSON type) and the timeout may be
// omitted; the method and path may not.
constexpr ArgSpec kCloud[] = {
    {"method", T::String},
    {"path", T::String},
    {"token", T::String, kOptional},
    {"body", T::Any, kOptional},
    {"timeoutSecs", T::UnsignedInteger, kOptional},
};
// Used by track_event; the props may be omitted.
constexpr ArgSpec kTrack[] = {{"event", T::String}, {"props", T::Any, kOptional}};
// Used by flush_events, where the token is optional.
constexpr ArgSpec kFlush[] = {{"token", T::String, kOptional}};
// Used by store_secret. kKey below is shared by get_secret, delete_secret and ui_pref_get.
constexpr ArgSpec kStoreSecret[] = {{"key", T::String}, {"value", T::String}};
constexpr ArgSpec kKey[] = {{"key", T::String}};
// Used by decrypt_ai_key.
constexpr ArgSpec kKeyCipher[] = {{"keyCipher", T::String}};
// Publishing to an official account's draft box.
constexpr ArgSpec kAppSecret[] = {{"appId", T::String}, {"appSecret", T::String}};
// Shared by channel_has_secret, channel_delete_secret and channel_verify.
constexpr ArgSpec kAppId[] = {{"appId", T::String}};
// Used by publish_check. Only the title and content are required.
constexpr ArgSpec kArticle[] = {{"title", T::String},          {"author", T::String, kOptional},
                                {"digest", T::String, kOptional}, {"content", T::String},
                                {"cover", T::String, kOptional}};
// Used by publish_push: the article fields of kArticle plus the draft, the app id, a token and an
// optional source URL.
constexpr ArgSpec kPush[] = {{"draftId", T::String},
                             {"appId", T::String},
                             {"token", T::String},
                             {"title", T::String},
                             {"author", T::String, kOptional},
                             {"digest", T::String, kOptional},
                             {"content", T::String},
                             {"cover", T::String, kOptional},
                             {"sourceUrl", T::String, kOptional}};
// Used by publish_export_html; both fields are required.
constexpr ArgSpec kExport[] = {{"title", T::String}, {"content", T::String}};
constexpr ArgSpec kBackupName[] = {{"name", T::String}};
// Used by ui_pref_set. The value may be any JSON type, and null deletes the key.
constexpr ArgSpec kUiPrefSet[] = {{"key", T::String}, {"value", T::Any}};

// Short names for the second column of kTable: E for RunsOn::EventLoop and K for RunsOn::Task. The
// table's size of 44 must match its entries when a command is added. A shorter initializer list
// would leave value-initialized entries at the end, and a longer one does not compile.
constexpr auto E = RunsOn::EventLoop;
constexpr auto K = RunsOn::Task;

// A null handler marks a command that is not built yet.
const std::array<CommandSpec, 44> kTable{{
    {"app_paths", K, none(), cmd_app_paths},
    {"draft_list", E, kStatusOpt, cmd_draft_list},
    {"draft_get", E, kId, cmd_draft_get},
    {"draft_create", E, kPayload, cmd_draft_create},
    {"draft_update", E, kUpdate, cmd_draft_update},
    {"draft_delete", E, kId, cmd_draft_delete},
    {"draft_set_status", E, kSetStatus, cmd_draft_set_status},
    {"draft_set_review", E, kSetReview, cmd_draft_set_review},
    {"draft_revisions", E, kId, cmd_draft_revisions},
    {"comment_list", E, kDraftId, cmd_comment_list},
    {"comment_add", E, kPayload, cmd_comment_add},
    {"comment_resolve", E, kResolve, cmd_comment_resolve},
    {"channel_list", E, none(), cmd_channel_list},
    {"channel_add", E, kChannelAdd, cmd_channel_add},
    {"import_clean", E, kText, cmd_import_clean},
    {"count_words", E, kText, cmd_count_words},
    {"inspect_article", E, kMarkdown, cmd_inspect_article},
    {"call_ai_stream", K, kAiStream, cmd_call_ai_stream},
    {"cloud_http_request", K, kCloud, cmd_cloud_http_request},
    {"detect_system_proxy", K, none(), cmd_detect_system_proxy},
    {"track_event", K, kTrack, cmd_track_event},
    {"flush_events", K, kFlush, cmd_flush_events},
    {"store_secret", K, kStoreSecret, cmd_store_secret},
    {"get_secret", K, kKey, cmd_get_secret},
    {"delete_secret", K, kKey, cmd_delete_secret},
    {"probe_credential_store", K, none(), cmd_probe_credential_store},
    {"decrypt_ai_key", E, kKeyCipher, cmd_decrypt_ai_key},
    {"probe_fernet_key", E, none(), cmd_probe_fernet_key},
    // Publishing to an official account's draft box.
    {"channel_store_secret", K, kAppSecret, cmd_channel_store_secret},
    {"channel_has_secret", K, kAppId, cmd_channel_has_secret},
    {"channel_delete_secret", K, kAppId, cmd_channel_delete_secret},
    {"channel_verify", K, kAppId, cmd_channel_verify},
    {"publish_check", K, kArticle, cmd_publish_check},
    {"publish_push", K, kPush, cmd_publish_push},
    {"publish_export_html", K, kExport, cmd_publish_export_html},
    // Settings: backups and diagnostics.
    {"backup_list", K, none(), cmd_backup_list},
    {"backup_create", K, none(), cmd_backup_create},
    {"backup_daily", K, none(), cmd_backup_daily},
    {"backup_restore", K, kBackupName, cmd_backup_restore},
    {"diagnostics", K, none(), cmd_diagnostics},
    {"diagnostics_cloud", K, none(), cmd_diagnostics_cloud},
    {"diagnostics_credential_store", K, none(), cmd_diagnostics_credential_store},
    // The interface's preferences, kept where every start of the browser mode finds them.
    {"ui_pref_get", K, kKey, cmd_ui_pref_get},
    {"ui_pref_set", K, kUiPrefSet, cmd_ui_pref_set},
}};

}  // namespace

// The span views kTable, which has static storage, so it stays valid for the whole program.
std::span<const CommandSpec> command_table() { return kTable; }

}  // namespace lark
