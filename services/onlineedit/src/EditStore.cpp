/*
 * Stores, replaces and reads one edit row per item through JSON calls to the database service.
 * Save and Load build their requests and share Call, which turns a missing, malformed or non-zero
 * answer into a logged false. Replacing a row takes two calls, a delete and an insert, which Save
 * keeps together under one process-wide lock.
 */
#include "EditStore.h"

#include <json/json.h>

#include <mutex>

#include "LogTools.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "ServicePortMgr.h"

namespace edit_store {

namespace {

std::mutex& Lock() {
  static std::mutex lock;  // one writer at a time: delete and insert pair up
  return lock;
}

bool Call(const std::string& func, const Json::Value& request, Json::Value& answer) {
  RPC_Caller& caller = GetDatabaseCaller();
  caller.connect(ServicePortMgr::ReadPort(ServicePortMgr::kLedgerdSection, ServicePortMgr::kLedgerdPort));
  const RpcResult result = caller.remote_invoke_by_name(func, rpc_envelope::WriteLine(request));
  const std::string& text = result.text;
  if (!result.answered() || text.empty()) {
    LogTools::LogPrintf("在线编辑记录调用失败：%s", func.c_str());
    return false;
  }
  // The object test must come before the code is read, since jsoncpp throws when a member is
  // looked up in an array or string.
  if (!rpc_envelope::ReadStrict(text, answer) || !answer.isObject() || answer["code"].asInt() != 0) {
    LogTools::LogPrintf("在线编辑记录调用失败：%s,返回：%s", func.c_str(), text.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool Save(const EditRow& row) {
  std::lock_guard<std::mutex> lock(Lock());
  Json::Value key(Json::objectValue);
  // The id travels as a signed number and Load casts it back, so an id above 2^63 - 1 goes out
  // negative and returns unchanged.
  key["file_xid"] = Json::Int64(static_cast<int64_t>(row.xid));
  Json::Value answer;
  Call("deleteFromOnlineEditFile", key, answer);
  Json::Value r(Json::objectValue);
  r["xid"] = Json::Int64(static_cast<int64_t>(row.xid));
  r["ver"] = Json::Int64(row.version);
  r["path"] = row.path;
  r["status"] = 0;
  r["locker"] = row.needUnlock ? 1 : 0;
  r["sha1"] = row.sha1;
  Json::Value rows(Json::arrayValue);
  rows.append(r);
  // The insert alone decides the result; the outcome of the delete is not looked at.
  return Call("insertToOnlineEditFile", rows, answer);
}

std::optional<EditRow> Load(uint64_t xid) {
  Json::Value key(Json::objectValue);
  key["file_xid"] = Json::Int64(static_cast<int64_t>(xid));
  Json::Value answer;
  if (!Call("getFromOnlineEditFile", key, answer)) return std::nullopt;
  const Json::Value& data = answer["data"];
  if (!data.isArray() || data.empty() || !data[0].isObject()) return std::nullopt;
  const Json::Value& r = data[0];
  try {
    EditRow row;
    row.xid = static_cast<uint64_t>(r["xid"].asInt64());
    row.version = r["ver"].asInt64();
    row.path = r["path"].asString();
    row.needUnlock = r["locker"].asInt() != 0;
    row.sha1 = r["sha1"].asString();
    // Guards against an answer that holds the row of another item.
    if (row.xid != xid) return std::nullopt;
    return row;
  } catch (const Json::Exception&) {
    return std::nullopt;
  }
}

}  // namespace edit_store
