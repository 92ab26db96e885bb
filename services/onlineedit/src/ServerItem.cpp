/*
 * Reads an item's current record from the server and compares digests; an answer that cannot be
 * read as an item becomes Err_Server_Unknown, not an exception.
 */
#include "ServerItem.h"

#include <json/json.h>

#include <cctype>

#include "RpcEnvelope.h"
#include "operations/FolderInfo.h"

ErrorNo FetchServerItem(uint64_t xid, const std::string& token, CairnInfo& out) {
  CFileInfoFetch fetch(xid, token);
  ErrorNo code = Err_None;
  const std::string& text = fetch.GetInfo(code);
  if (code != Err_None) return code;
  Json::Value answer;
  // The object test comes first because a lookup by name in an array would throw, here outside the
  // try.
  if (!rpc_envelope::ReadStrict(text, answer) || !answer.isObject() || !answer["data"].isObject())
    return Err_Server_Unknown;
  try {
    CairnInfo::FromJson(answer["data"], out);
  } catch (const Json::Exception&) {
    return Err_Server_Unknown;
  }
  return Err_None;
}

bool SameSha1(const std::string& a, const std::string& b) {
  if (a.empty() || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
