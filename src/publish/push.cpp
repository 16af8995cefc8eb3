/*
 * Carries a draft from the local store to an official account's draft box. push_draft refuses a
 * second push of the same draft while one runs, checks the draft and channel in the database, and
 * runs prepare_article to validate the text and read every image. It then checks the cloud quota,
 * and send_to_wechat uploads the images and cover and adds the draft. The ref_image table built in
 * prepare_article lets send_to_wechat map each uploaded URL back to every reference that used the
 * same source. Progress events go through a lambda in push_draft that stamps each step with the
 * draft id and a label from kLabels.
 */
#include "publish/push.h"

#include <map>
#include <mutex>
#include <set>

#include "store/channels.h"
#include "store/database.h"
#include "store/drafts.h"
#include "cloudlink/cloud_relay.h"
#include "secrets/secret_commands.h"
#include "base/utf8.h"

namespace lark::publish {
namespace {

// Images are read up to this size so that the checks can say how large they are.
constexpr std::size_t kReadLimit = 32u << 20;

struct StepLabel {
  std::string_view step, label;
};
constexpr StepLabel kLabels[] = {
    {"check", "检查稿件"},       {"plan", "核对今日推送次数"}, {"token", "连接公众号"},
    {"images", "上传正文图片"},  {"cover", "上传封面"},         {"draft", "提交到草稿箱"},
    {"record", "记录推送"},      {"status", "更新稿件状态"},
};

// A step with no entry in kLabels is labelled with its own name.
std::string label_of(std::string_view step) {
  for (auto [s, l] : kLabels)
    if (s == step) return std::string(l);
  return std::string(step);
}

// The cloud's reason for a refusal: `detail` as text, the first entry's `msg`, or `message`.
std::string cloud_reason(const CloudResponse& r) {
  // Example: {"detail":[{"msg":"x"}]} gives "x", and a string detail wins over message. A body
  // with neither, or one that is not an object, gives the generic sentence with the HTTP status.
  const json& b = r.body;
  if (b.is_object()) {
    if (auto d = b.find("detail"); d != b.end()) {
      if (d->is_string()) return d->get<std::string>();
      if (d->is_array() && !d->empty() && (*d)[0].is_object() && (*d)[0].contains("msg") && (*d)[0]["msg"].is_string())
        return (*d)[0]["msg"].get<std::string>();
    }
    if (auto m = b.find("message"); m != b.end() && m->is_string()) return m->get<std::string>();
  }
  return "云端返回错误（HTTP " + std::to_string(r.status) + "）";
}

// Missing paths and values that are not integers, such as a float or the string "3", both give
// nullopt.
std::optional<std::int64_t> int_at(const json& j, const char* pointer) {
  const json::json_pointer p(pointer);
  if (!j.contains(p) || !j.at(p).is_number_integer()) return std::nullopt;
  return j.at(p).get<std::int64_t>();
}

// Today's pushes against the plan; fails when none is left or the cloud cannot tell.
Status check_push_quota(const std::string& cloud_base, const std::string& token) {
  auto me = cloud_request(cloud_base, {"GET", "/api/v1/auth/me", token, std::nullopt, 30});
  if (!me) return me.take_error();
  if (me->status >= 400) return fail(cloud_reason(*me));
  const auto used = int_at(me->body, "/plan/quota/pushUsed");
  const auto limit = int_at(me->body, "/plan/quota/pushLimit");
  if (!used || !limit) return fail("云端没有返回套餐的推送次数，请稍后重试");
  // Example: pushUsed 3 with pushLimit 3 fails with "3/3", while pushUsed 3 with pushLimit -1
  // passes.
  if (*limit >= 0 && *used >= *limit)  // a negative limit means none
    return fail("今日推送次数已用完（" + std::to_string(*used) + "/" + std::to_string(*limit) + "），明天再来或升级套餐");
  return {};
}

// The draft (which must be finalized) and the name of the channel registered for the AppID.
Result<std::string> check_store(CommandContext& ctx, const std::string& draft_id, const std::string& app_id) {
  // Opens its own connection for these reads; push_draft opens another one later for the status
  // change.
  auto path = db::db_path(ctx.paths);
  if (!path) return path.take_error();
  auto conn = db::open(*path);
  if (!conn) return conn.take_error();
  auto draft = db::get(*conn, draft_id);
  if (!draft) return draft.take_error();
  const std::string status = draft->value("status", "");
  // A pushed draft is tested before the finalized check so that it gets its own sentence rather
  // than the generic one.
  if (status == "pushed") return fail("这篇稿件已推送到草稿箱，不能重复推送");
  if (status != "finalized") return fail("只有已定稿的稿件才能推送，请先定稿");
  auto channels = db::channels(*conn);
  if (!channels) return channels.take_error();
  for (const auto& c : *channels)
    if (c.value("appId", "") == app_id) return c.value("name", app_id);
  return fail("没有 AppID 为 " + app_id + " 的公众号渠道，请先添加渠道");
}


// The drafts being pushed in this process: a second push of the same draft while the first runs
// (a double click) is refused, so that the draft box never gets two copies.
class InFlight {
 public:
  // insert reports false when the id is already present, so only the first of two overlapping
  // pushes holds the draft.
  explicit InFlight(std::string draft_id) : id_(std::move(draft_id)) {
    std::lock_guard lock(mu_);
    held_ = drafts_.insert(id_).second;
  }
  // An instance that did not hold the id must not erase it, or the loser of a double click would
  // free the winner's entry while that push still runs.
  ~InFlight() {
    if (!held_) return;
    std::lock_guard lock(mu_);
    drafts_.erase(id_);
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  bool held() const { return held_; }

 private:
  // Static, so every InFlight in the process shares one set and one mutex.
  static inline std::mutex mu_;
  static inline std::set<std::string> drafts_;
  std::string id_;
  bool held_ = false;
};

}  // namespace

std::string app_secret_key(std::string_view app_id) { return "wechat.appsecret." + std::string(app_id); }

Result<std::string> read_app_secret(CommandContext& ctx, const std::string& app_id) {
  auto secret = cmd_get_secret(Args(json{{"key", app_secret_key(app_id)}}), ctx);
  if (!secret) return fail("读取 AppSecret 失败：" + secret.error());
  if (!secret->is_string() || secret->get<std::string>().empty())
    return fail("还没有保存这个公众号的 AppSecret，请在渠道设置中填写");
  return secret->get<std::string>();
}

std::string join_problems(const std::vector<Problem>& problems) {
  std::string out;
  for (const auto& p : problems) out += (out.empty() ? "" : "；") + p.message;
  return out;
}

Preparation prepare_article(const ArticleFields& fields) {
  Preparation prep;
  CheckResult checked = check_article(fields);
  // The digest is copied here because it is moved into the article further down, and an early
  // return with problems must still report it.
  prep.digest = checked.digest;
  prep.problems = std::move(checked.problems);
  if (!prep.problems.empty()) return prep;

  PreparedArticle& a = prep.article;
  std::vector<Problem>& problems = prep.problems;
  a.fields = fields;
  a.digest = std::move(checked.digest);
  a.refs = find_images(fields.content);
  // Maps each source already seen to its slot in images, so an image used twice is read once and
  // both refs point to the same slot.
  std::map<std::string, int> seen;
  for (const auto& ref : a.refs) {
    // Empty sources and addresses that is_wechat_image accepts stay as they are; -1 tells
    // send_to_wechat not to replace them.
    if (ref.src.empty() || is_wechat_image(ref.src)) {
      a.ref_image.push_back(-1);
      continue;
    }
    if (auto it = seen.find(ref.src); it != seen.end()) {
      a.ref_image.push_back(it->second);
      continue;
    }
    const int index = static_cast<int>(a.images.size());
    seen.emplace(ref.src, index);
    a.ref_image.push_back(index);
    auto image = load_image(ref.src, kReadLimit);
    if (!image) {
      // The number counts distinct images, not refs: with refs a, b, a, a failure of b is reported
      // as image 2.
      problems.push_back({"image", "第 " + std::to_string(index + 1) + " 张正文" + image.error()});
      // An empty Image still takes the slot, which keeps images aligned with the indices already
      // stored in seen and ref_image.
      a.images.emplace_back();
      continue;
    }
    // Body images are numbered from 1 for check_image, and the cover below is passed as 0.
    if (auto p = check_image(static_cast<std::size_t>(index) + 1, image->format, image->bytes.size())) problems.push_back(*p);
    a.images.push_back(std::move(*image));
  }
  auto cover = load_image(fields.cover, kReadLimit);
  if (!cover) problems.push_back({"cover", "封面" + cover.error()});
  else if (auto p = check_image(0, cover->format, cover->bytes.size())) problems.push_back(*p);
  else a.cover = std::move(*cover);
  return prep;
}

Result<SentArticle> send_to_wechat(WeChatClient& client, const PreparedArticle& a, const std::string& source_url,
                                   const ProgressFn& progress) {
  progress("token", json::object());
  if (auto token = client.ensure_token(); !token) return token.take_error();

  std::vector<std::string> urls;
  urls.reserve(a.images.size());
  for (std::size_t i = 0; i < a.images.size(); ++i) {
    // Sent before each upload, so done runs from 0 to total - 1. With no body images, no images
    // event is sent.
    progress("images", {{"done", i}, {"total", a.images.size()}});
    auto url = client.upload_body_image(a.images[i]);
    if (!url) return fail("第 " + std::to_string(i + 1) + " 张正文图片上传失败：" + url.error());
    urls.push_back(std::move(*url));
  }
  std::vector<ImageRef> replaced;
  std::vector<std::string> sources;
  for (std::size_t k = 0; k < a.refs.size(); ++k) {
    if (a.ref_image[k] < 0) continue;
    replaced.push_back(a.refs[k]);
    // Example: refs [a, b, a] with ref_image [0, 1, 0] give replaced [a, b, a] and sources [url0,
    // url1, url0].
    sources.push_back(urls[static_cast<std::size_t>(a.ref_image[k])]);
  }
  SentArticle sent;
  sent.content = replace_image_sources(a.fields.content, replaced, sources);
  // Counts distinct uploads, so a picture used three times counts once.
  sent.uploaded = urls.size();

  progress("cover", json::object());
  auto thumb = client.upload_cover(a.cover);
  if (!thumb) return fail("封面上传失败：" + thumb.error());

  progress("draft", json::object());
  json article = {{"title", std::string(trim_unicode_space(a.fields.title))},
                  {"author", a.fields.author},
                  {"digest", a.digest},
                  {"content", sent.content},
                  {"content_source_url", source_url},
                  {"thumb_media_id", *thumb},
                  {"need_open_comment", 0},
                  {"only_fans_can_comment", 0}};
  auto media = client.add_draft(article);
  if (!media) return media.take_error();
  sent.media_id = std::move(*media);
  return sent;
}

Result<json> push_draft(const PushRequest& r, const PushSettings& settings, CommandContext& ctx) {
  auto progress = [&](std::string_view step, json details) {
    details["draftId"] = r.draft_id;
    details["step"] = step;
    details["label"] = label_of(step);
    ctx.events.emit(kProgressEvent, details);
  };

  InFlight in_flight(r.draft_id);
  // The guard lives until push_draft returns, so it covers every step, including the record and
  // the status update.
  if (!in_flight.held()) return fail("这篇稿件正在推送，请等这次推送结束");
  progress("check", json::object());
  // The database checks run before prepare_article, so a draft that cannot be pushed costs no
  // image reads.
  auto channel = check_store(ctx, r.draft_id, r.app_id);
  if (!channel) return channel.take_error();
  Preparation prepared = prepare_article(r.article);
  if (!prepared.problems.empty()) return fail(join_problems(prepared.problems));
  auto secret = read_app_secret(ctx, r.app_id);
  if (!secret) return secret.take_error();

  progress("plan", json::object());
  // The quota is checked after every local check has passed and before anything reaches WeChat.
  if (auto quota = check_push_quota(settings.cloud_base, r.session_token); !quota) return quota.take_error();

  WeChatClient client(settings.wechat_base, r.app_id, *secret, settings.retry_delays);
  auto sent = send_to_wechat(client, prepared.article, r.source_url, progress);
  if (!sent) return sent.take_error();

  // WeChat has the article now: what follows can only add warnings.
  json warnings = json::array();
  json record = nullptr;
  progress("record", json::object());
  // The title is trimmed the same way as in the article sent to WeChat.
  const json push_body = {{"title", std::string(trim_unicode_space(r.article.title))}, {"channel", *channel}, {"draftId", r.draft_id}};
  auto recorded = cloud_request(settings.cloud_base, {"POST", "/api/v1/publish", r.session_token, to_text(push_body), 30});
  if (!recorded) warnings.push_back("文章已进入公众号草稿箱，但云端没有记下这次推送：" + recorded.error());
  else if (recorded->status >= 400)
    warnings.push_back("文章已进入公众号草稿箱，但云端没有记下这次推送：" + cloud_reason(*recorded));
  else record = recorded->body;

  progress("status", json::object());
  json draft = nullptr;
  // Each branch below overwrites this placeholder, either with the error of the first step that
  // fails or with set_status's result.
  Result<json> updated = fail("");
  if (auto path = db::db_path(ctx.paths); !path) updated = path.take_error();
  else if (auto conn = db::open(*path); !conn) updated = conn.take_error();
  else updated = db::set_status(*conn, r.draft_id, "pushed");
  if (updated) draft = std::move(*updated);
  else warnings.push_back("文章已进入公众号草稿箱，但稿件状态没有改为已推送：" + updated.error());

  return json{{"draft", std::move(draft)},
              {"mediaId", sent->media_id},
              {"record", std::move(record)},
              {"uploadedImages", sent->uploaded},
              {"warnings", std::move(warnings)}};
}

}  // namespace lark::publish
