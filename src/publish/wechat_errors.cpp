/*
 * Turns a WeChat error code into one author-facing Chinese sentence, and recognises the two token
 * codes the client refreshes on. wechat_error_message picks the sentence by code. For whitelist
 * refusals it takes the address out of WeChat's errmsg with whitelist_address. For an unknown code
 * it quotes both the code and errmsg.
 */
#include "publish/wechat_errors.h"

#include <cctype>

namespace lark::publish {

bool is_token_error(std::int64_t errcode) { return errcode == 40001 || errcode == 42001; }

std::string whitelist_address(std::string_view errmsg) {
  constexpr std::string_view kMarker = "invalid ip ";
  auto at = errmsg.find(kMarker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = errmsg.substr(at + kMarker.size());
  std::size_t end = 0;
  while (end < rest.size() && (std::isxdigit(static_cast<unsigned char>(rest[end])) || rest[end] == '.' ||
                               rest[end] == ':'))
    ++end;
  return std::string(rest.substr(0, end));
}

std::string wechat_error_message(std::int64_t errcode, std::string_view errmsg) {
  switch (errcode) {
    case -1:
      return "微信服务器繁忙，多次重试后仍未成功，请稍后再推送";
    case 40164:
    case 61004: {
      const std::string ip = whitelist_address(errmsg);
      // With no address found, the sentence leaves it out and names the machine's public IP in
      // place of "that address".
      return "本机的公网 IP" + (ip.empty() ? std::string() : " " + ip) +
             " 不在该公众号的 IP 白名单中。请登录微信公众平台，在「设置与开发 → 基本配置 → 公众号开发信息 → "
             "IP白名单」中添加" + (ip.empty() ? "本机的公网 IP" : std::string("该地址")) + "，保存后稍等几分钟再推送";
    }
    case 40125:
      return "AppSecret 不正确。请在微信公众平台「设置与开发 → 基本配置」中核对或重置 AppSecret，再在渠道设置中重新填写";
    case 40013:
      return "AppID 不正确。请在微信公众平台「设置与开发 → 基本配置」中核对 AppID，再重新添加渠道";
    case 40001:
    case 42001:
      return "微信接口凭证已失效，刷新后仍被拒绝。请确认没有其他程序在使用同一公众号的 AppSecret，稍后再推送";
    case 45009:
      return "该公众号今天调用微信接口的次数已达上限，请明天再推送";
    case 45166:
      return "微信拒绝了正文内容（可能含有不支持的代码或违规内容）。请检查正文后再推送";
    case 40007:
      return "微信拒绝了封面图片。请换一张 JPG 或 PNG 格式的封面图后再推送";
    case 45003:
      return "标题过长：微信要求标题不超过 32 个字，请缩短标题后再推送";
    case 45004:
      return "摘要过长：微信要求摘要不超过 128 个字，请缩短摘要后再推送";
    case 45110:
      return "作者名过长：微信要求作者名不超过 16 个字，请缩短后再推送";
    case 45002:
      return "正文超过微信的长度限制（少于 2 万字且小于 1 MB），请删减后再推送";
    case 40005:
      return "微信不接受这种图片格式，请只使用 JPG 或 PNG 图片";
    case 40009:
      return "图片超过微信的大小限制（正文图片须小于 1 MB，封面须小于 10 MB），请压缩后再推送";
    case 48001:
      return "该公众号没有草稿箱接口的权限。请确认公众号已认证，并在微信公众平台开通相应接口权限";
    case 50002:
      return "该公众号的接口权限已被限制，请在微信公众平台查看原因";
    default:
      return "微信返回错误 " + std::to_string(errcode) + "：" + std::string(errmsg) + "。请稍后重试，或在微信公众平台查看该错误码";
  }
}

}  // namespace lark::publish
