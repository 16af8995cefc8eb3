// What a WeChat API error code means for the author: one Chinese sentence that says what to do.
//
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lark::publish {

// The busy answer: the request was not carried out and may be sent again.
inline constexpr std::int64_t kWeChatBusy = -1;

// True for the codes of an access token that is not (or no longer) valid: 40001, 42001.
bool is_token_error(std::int64_t errcode);

// The author-facing sentence for `errcode`; `errmsg` is WeChat's own text, quoted where it helps
// (the machine's address in a whitelist refusal, the text of an unknown code).
std::string wechat_error_message(std::int64_t errcode, std::string_view errmsg);

// The IP address named in a whitelist refusal ("invalid ip 1.2.3.4 ipv6 ..."), or empty.
std::string whitelist_address(std::string_view errmsg);

}  // namespace lark::publish
