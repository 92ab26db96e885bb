#include "ServerItem.h"

#include <json/json.h>

#include "RpcEnvelope.h"
#include "operations/FolderInfo.h"

ErrorNo FetchServerItem(uint64_t xid, const std::string& token, CairnInfo& out) {
  CFileInfoFetch fetch(xid, token);
  ErrorNo code = Err_None;
  const std::string& text = fetch.GetInfo(code);
  if (code != Err_None) return code;
  Json::Value answer;
  if (!rpc_envelope::ReadStrict(text, answer) || !answer.isObject() || !answer["data"].isObject())
    return Err_Server_Unknown;
  try {
    ReadCairnInfo(answer["data"], out);
  } catch (const Json::Exception&) {
    return Err_Server_Unknown;
  }
  return Err_None;
}
