/*
 * Finds out in two stages where the service is and how to talk to it. PlatformFetch gets the
 * platform configuration from the user's address with a plain GET, resets GLobalData and sets its
 * HTTPS flag. CServerInfoFetch then posts to one API host, using that flag for the URL, and stores
 * the API address and push settings in GLobalData while keeping the block hosts and crypto type in
 * the object. The platform step has to come first, because its reset would otherwise follow the
 * values the second step stores.
 */
#include "operations/ServerInfoFetch.h"

#include <json/value.h>

#include "JsonArgs.h"
#include "LogTools.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/HttpRequests.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"

using namespace request_support;
using json_args::lenient::Int;
using json_args::lenient::Int64;
using json_args::lenient::Member;
using json_args::lenient::Text;

namespace {

// ":" and the port of a host object: a JSON integer or a text; else nothing.
std::string PortPart(const Json::Value& obj) {
  // Both integer tests are needed: isInt64 covers values up to the signed 64-bit maximum, isUInt64
  // the ones above it. With no usable port the result is empty, without a stray ":", so callers
  // can append it unconditionally.
  const Json::Value& port = Member(obj, "port");
  std::string text;
  if (port.isInt64())
    text = std::to_string(port.asInt64());
  else if (port.isUInt64())
    text = std::to_string(port.asUInt64());
  else if (port.isString())
    text = port.asString();
  else
    return std::string();
  return std::string(":").append(text);
}

// Joins the three parts without adding separators: host "//files", port 8080 and path "/up" give
// "//files:8080/up".
std::string BlockHost(const Json::Value& obj) { return Text(obj, "host") + PortPart(obj) + Text(obj, "path"); }

}  // namespace

ErrorNo PlatformFetch::ExcuteGetInfo(const std::string& host) {
  bool https = true;
  std::string h = NormaliseHost(host, https);
  std::string url;
  // Only the scheme and its colon are added, as the normalised host brings its own "//". The API
  // path follows directly.
  if (!h.empty()) url = std::string(https ? "https:" : "http:") + h + server_api::platform_config_api;
  if (h.empty() || url.size() >= 260) return Err_ParamError;
  LogTools::LogPrintf("获取平台配置，请求地址=【%s】", url.c_str());

  CHttpGetRequest request;
  request.setURL(url.c_str());
  request.setTimeout(100000);
  ErrorNo result = request.perform();
  if (result != Err_None) {
    LogTools::LogPrintf("获取平台配置失败，错误码【%d】，请求地址=【%s】", static_cast<int>(result), url.c_str());
    return result;
  }
  GLobalData& g = GLobalData::GetInstance();
  const std::string& text = request.getRecvData();
  if (g.EnableDebugLog()) LogTools::LogPrintf("调用【%s】,返回【%s】", url.c_str(), secret::BodyForLog(text).c_str());
  Json::Value root;
  if (!Parse(text, root)) {
    LogTools::LogPrintf("解析平台配置Json参数失败,输入json=【%s】", secret::BodyForLog(text).c_str());
    return Err_Parse_ServerResultError;
  }

  // The members are written only from here on, after the answer has parsed, so a failed call
  // leaves the values of an earlier one in place.
  answer = text;
  const Json::Value& data = Member(root, "data");
  sitename = Utf8ToAnsi(Text(data, "sitename"));
  api_server = Text(data, "api_server");
  media_server = Text(data, "media_server");
  windows_logo = Text(data, "windows_logo");
  web_server = Text(data, "web_server");
  // The second test insists on a JSON number, so a product_type sent as the text "1" does not
  // switch the default domain on. Without the flag the ident is emptied rather than kept from an
  // earlier call.
  has_default_domain = Int64(data, "product_type") == 1 && Member(data, "product_type").isIntegral();
  default_domain_ident = has_default_domain ? Utf8ToAnsi(Text(data, "default_domain_ident")) : std::string();
  const Json::Value& update = Member(data, "windows_updateurl");
  windows_updateurl = update.isString() ? Utf8ToAnsi(update.asString()) : std::string();

  // The reset must stay ahead of the setters below, which fill in the fresh state.
  g.Reset();
  const Json::Value& httpsFlag = Member(data, "https");
  bool answerSaysHttps = httpsFlag.isString() && httpsFlag.asString() == "1";
  // HTTPS can be switched on here but not off: fetched over HTTPS with "https" of "0" stays HTTPS,
  // fetched over HTTP with "1" changes to HTTPS. Only the text "1" counts, not the number 1.
  bool useHttps = answerSaysHttps || https;
  g.SetUseHttps(useHttps);
  const Json::Value& s1 = Member(Member(data, "adconfig"), "s1");
  if (s1.isString()) g.SetConfigAdS1(s1.asString());
  // Every HTTPS request verifies the server's certificate and host name.
  LogTools::LogPrintf(useHttps ? "VR3，启用了HTTPS，验证服务器证书" : "不使用Https");
  LogTools::LogPrintf("PlatformFetch::ExcuteGetInfo函数退出，获取平台配置成功");
  return Err_None;
}

bool CServerInfoFetch::Fetch(std::string& host) {
  // One successful fetch per object: once either block host is set, the call returns false without
  // a request and leaves `host` alone. To ask again, use a new object.
  if (!m_uploadBlockHost.empty() || !m_downloadBlockHost.empty()) {
    LogTools::LogPrintf("CServerInfoFetch::GetBlockHost已存在");
    return false;
  }
  GLobalData& g = GLobalData::GetInstance();
  HttpHeaderList headers;
  makeDefaultRequestHeaders(headers, "2");
  std::string url = ApiUrl(host, server_api::info_server_info_api, g.IsUseHttps());
  LogTools::LogPrintf("从【%s】获取serverInfo", url.c_str());
  if (url.empty()) return false;
  CJsonRequest request(url, headers, Json::Value());
  ErrorNo result = request.perform();
  if (result != Err_None) {
    LogTools::LogPrintf("CServerInfoFetch::GetBlockHost出错，返回false,错误代码：%d", static_cast<int>(result));
    return false;
  }
  if (g.EnableDebugLog())
    LogTools::LogPrintf("/server/info接口返回json=%s", secret::BodyForLog(request.getStdResult()).c_str());

  const Json::Value& data = Member(request.getResult(), "data");
  const Json::Value& common = Member(data, "common");
  // "https://name" becomes "//name"; a host without any "/" gets the "//".
  std::string apiHost = Text(common, "host");
  if (auto slash = apiHost.find('/'); slash != std::string::npos)
    apiHost = apiHost.substr(slash);
  else if (!apiHost.empty())
    apiHost = "//" + apiHost;
  apiHost += PortPart(common) + "/api";
  host = apiHost;
  g.SetApiAddress(apiHost);

  const Json::Value& crypto = Member(data, "crypto");
  // A JSON boolean is ruled out explicitly; anything but a number gives type 0.
  m_cryptoType = crypto.isIntegral() && !crypto.isBool() ? Int(data, "crypto") : 0;
  const Json::Value& block = Member(data, "block");
  m_uploadBlockHost = BlockHost(Member(block, "upload"));
  m_downloadBlockHost = BlockHost(Member(block, "download"));
  m_pushServAddr = BlockHost(Member(data, "vrpush_config"));
  const Json::Value& push = Member(data, "push_config");
  g.SetPushTopicPrefix(Text(push, "topic_prefix"));
  g.SetPushStrategy(Text(push, "strategy"));
  LogTools::LogPrintf("CServerInfoFetch::GetBlockHost成功，上传块地址：【%s】，下载块地址：【%s】",
                      m_uploadBlockHost.c_str(), m_downloadBlockHost.c_str());
  return true;
}
