// Pushing a finalized draft to an official account's draft box.
//
// The road: the draft and its channel in the store, the checks, the AppSecret from the credential
// store, the plan's remaining pushes in the cloud, then WeChat (token, body images, cover, the
// draft itself); only after WeChat accepted, the push is recorded in the cloud and the draft's
// status becomes "pushed". A failure before WeChat accepted changes nothing anywhere. Each step is
// announced as a "publish://progress" event. Blocking; runs as a task.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "command/command.h"
#include "publish/article_checks.h"
#include "publish/article_html.h"
#include "publish/images.h"
#include "publish/wechat_api.h"

namespace lark::publish {

inline constexpr const char* kProgressEvent = "publish://progress";

// The credential-store key of a channel's AppSecret.
std::string app_secret_key(std::string_view app_id);

// The AppSecret stored for the AppID; a Chinese sentence when none is stored or the store fails.
Result<std::string> read_app_secret(CommandContext& ctx, const std::string& app_id);

// An article checked and with its images read, ready to be sent.
struct PreparedArticle {
  ArticleFields fields;
  std::string digest;
  std::vector<ImageRef> refs;            // every image of the content, in document order
  std::vector<int> ref_image;            // per ref: index into `images`, or -1 when it stays as it is
  std::vector<Image> images;             // each distinct source to upload, once
  Image cover;
};

// The checks of the text, then of every image read from where it is (only when the text passed,
// so that a long article with a bad title costs no image reads).
struct Preparation {
  PreparedArticle article;
  std::string digest;
  std::vector<Problem> problems;  // empty when the article may be sent
};
Preparation prepare_article(const ArticleFields& fields);

// The problems' sentences joined by "；".
std::string join_problems(const std::vector<Problem>& problems);

// Called as each step starts: step name and its details ("images" with done/total).
using ProgressFn = std::function<void(std::string_view step, json details)>;

struct SentArticle {
  std::string media_id;
  std::string content;  // the HTML as sent, image addresses replaced
  std::size_t uploaded = 0;
};

// Body images, cover, then the draft: WeChat's part of the push.
Result<SentArticle> send_to_wechat(WeChatClient& client, const PreparedArticle& article, const std::string& source_url,
                                   const ProgressFn& progress);

struct PushRequest {
  std::string draft_id;
  std::string app_id;
  std::string session_token;  // the cloud session
  ArticleFields article;
  std::string source_url;
};

struct PushSettings {
  std::string wechat_base;
  std::string cloud_base;
  std::vector<std::chrono::milliseconds> retry_delays = default_retry_delays();
};

// The whole push. The answer: {"draft", "mediaId", "record", "uploadedImages", "warnings"}; a
// failure of the record or of the status change after WeChat accepted is a warning, not an error,
// because the article is in the draft box and pushing again would make a second copy.
Result<json> push_draft(const PushRequest& request, const PushSettings& settings, CommandContext& ctx);

}  // namespace lark::publish
