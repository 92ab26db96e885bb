/*
 * Builds the JSON notices and sends them through one shared RPC client. The notify functions fill
 * an object and pass it to Ask, which wraps it in an envelope, makes the call and logs a missing
 * answer. Send drops the result, while NotifyPro gives it to GoOnAfter, whose decision travels
 * back to the transfer engine. ConnectUi sets the port on that same client, so it belongs before
 * the first notice.
 */
#include "RPCClient/RpcNotify.h"

#include <json/json.h>

#include "LogTools.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "StringHelper.h"

namespace notify {

namespace {

constexpr int kNoticeTimeout = 60;

// One notice; a notice that brought no answer is logged with the kind.
RpcResult Ask(const std::string& func, const Json::Value& data) {
  RPC_COMMON_CALL call;
  call.func = func;
  call.m_InputData = data;
  RpcResult result = UiCaller().remote_invoke(call.ToJsonString(), kNoticeTimeout);
  if (!result.answered()) LogTools::LogPrintf("%s: no answer (%s)", func.c_str(), RpcKindName(result.kind));
  return result;
}

// A notice whose answer is not read (lost when none came, see above).
void Send(const std::string& func, const Json::Value& data) { static_cast<void>(Ask(func, data)); }

// The item object of the notices: the record as the interface program writes
// it, which it reads back with the same rule.
Json::Value ItemObject(const CairnInfo& item) {
  Json::Value object(Json::objectValue);
  CairnInfo::ToJson(item, object);
  return object;
}

}  // namespace

RPC_Caller& UiCaller() {
  // Built on the first call; C++ makes that initialisation safe when several threads arrive at
  // once.
  static RPC_Caller caller;
  return caller;
}

void ConnectUi(int port) { UiCaller().connect(port); }

void NotifyServiceInitialized() {
  Json::Value data(Json::objectValue);
  data["ServiceName"] = "Draftwatch";
  Send("serviceInitialized", data);
}

void NotifyShowPro(const CairnInfo& item, bool upload) {
  Json::Value data(Json::objectValue);
  data["xid"] = Json::UInt64(item.xid);
  data["p_xid"] = Json::UInt64(item.parent_xid);
  data["bIsUpload"] = upload;
  data["name"] = WideToUtf8(item.name);
  Send("online_edit_show_pro", data);
}

// A lost or unreadable answer gives true and code -1 gives false. Otherwise only a boolean false
// in "cancel" gives true, so {"code":0,"data":{}} stops the transfer.
bool GoOnAfter(const RpcResult& result) {
  const std::string& answer = result.text;
  RPC_COMMON_RETURN ret;
  if (!result.answered() || !RPC_COMMON_RETURN::Parse(answer, ret)) return true;
  if (ret.code == -1) {
    LOG_ERROR_LINE_AT("进度通知失败：" + answer, "RPCNotify", "NotifyPro");
    return false;
  }
  // Looking up a name in a JSON array or text would throw, so data of another kind is replaced by
  // null, which then reads as stop.
  const Json::Value& cancel = ret.data.isObject() ? ret.data["cancel"] : Json::Value::nullSingleton();
  return cancel.isBool() && !cancel.asBool();
}

bool NotifyPro(int type, double total, double now, const CairnInfo& item) {
  Json::Value data(Json::objectValue);
  data["xid"] = Json::UInt64(item.xid);
  data["p_xid"] = Json::UInt64(item.parent_xid);
  data["name"] = WideToUtf8(item.name);
  data["now"] = now;
  data["total"] = total;
  data["speed"] = 1;
  data["pro_type"] = type;
  return GoOnAfter(Ask("online_edit_update_pro", data));
}

void NotifyEndPro(bool upload, const std::string& path, const CairnInfo& item, int result) {
  Json::Value data = ItemObject(item);
  // Set after the record's own members, so these three win if a name occurs twice.
  data["code_status"] = result;
  data["bIsUpload"] = upload;
  data["path"] = path;
  Send("online_edit_end_pro", data);
}

void NotifyStatusChange(int code, bool isUpload, const std::string& path, bool needUnlock, bool onlyRemoveCache,
                        const CairnInfo& item) {
  Json::Value data(Json::objectValue);
  data["Code"] = code;
  data["IsUpload"] = isUpload;
  data["FilePathName"] = path;
  data["NeedUnlock"] = needUnlock;
  data["FileNotModify"] = false;
  // When the flag is not set the member is left out, not sent as false.
  if (onlyRemoveCache) data["IsOnlyRemoveCache"] = true;
  data["Data"] = ItemObject(item);
  Send("online_edit_status_change", data);
}

void NotifyUploadStatus(int code, const std::string& path, const CairnInfo& item) {
  NotifyStatusChange(code, true, path, false, false, item);
}

}  // namespace notify
