#include "ServerItem.h"

#include <json/json.h>

#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/ServerApi.h"
#include "session/GLobalData.h"

ErrorNo FetchServerItem(uint64_t xid, const std::string& token, CairnInfo& out) {
  GLobalData& g = GLobalData::GetInstance();
  if (g.GetApiHost().empty()) return Err_ParamError;
  HttpHeaderList headers;
  makeDefaultRequestHeaders(headers, "2");
  Json::Value body(Json::objectValue);
  body["token"] = token;
  body["xid"] = Json::UInt64(xid);
  CJsonRequest request(server_api::make_url_string(g.GetApiHost(), server_api::info_cairn_info_api, g.IsUseHttps()),
                       headers, body);
  request.setToken(token);
  ErrorNo code = request.perform();
  if (code != Err_None) return code;
  const Json::Value& data = request.getResult()["data"];
  if (!data.isObject()) return Err_Server_Unknown;
  try {
    ReadCairnInfo(data, out);
  } catch (const Json::Exception&) {
    return Err_Server_Unknown;
  }
  return Err_None;
}
