#include "DataBaseRpcClient.h"

#include <thread>

#include "LedgerJson.h"
#include "LogTools.h"
#include "RunLog.h"
#include "ServicePortMgr.h"

namespace {
constexpr int kTimeout = 60;
constexpr int kAttempts = 4;
}  // namespace

std::string TaskPageRequest::ToJsonString() const {
  Json::Value v(Json::objectValue);
  v["id"] = Json::UInt64(id);
  v["count"] = count;
  return ledger_json::WriteCompact(v);
}

DataBaseRpcClient::DataBaseRpcClient() {
  m_caller.connect_section(ServicePortMgr::kLedgerdSection, ServicePortMgr::kLedgerdPort);
}

DataBaseRpcClient::DataBaseRpcClient(int port) { m_caller.connect(port); }

void DataBaseRpcClient::rereadPort() {
  const int before = m_caller.port();
  if (m_caller.refresh_port()) RUNLOG_WARN("Ledgerd port changed from %d to %d", before, m_caller.port());
}

int DataBaseRpcClient::callOnce(const std::string& name, const std::string& request, std::string& text,
                                Json::Value& parsed) {
  text = m_caller.call(name, request, kTimeout);
  parsed = ledger_json::ParseLenient(text);
  if (!parsed.isObject() || !parsed["code"].isInt()) {
    rereadPort();
    return kNoAnswer;
  }
  return parsed["code"].asInt();
}

int DataBaseRpcClient::_invoke(const std::string& name, const std::string& request, std::string& msg) {
  for (int attempt = 0;; ++attempt) {
    std::string text;
    Json::Value parsed;
    int code = callOnce(name, request, text, parsed);
    if (code == 0) return 0;
    if (attempt == kAttempts - 1) {
      RUNLOG_ERROR("func = %s ret = %s msg = %s, Retry too much", name.c_str(), text.c_str(), msg.c_str());
      return code;
    }
    if (parsed.isObject() && parsed["msg"].isString())
      msg = parsed["msg"].asString();
    else if (code == kNoAnswer)
      msg = text.empty() ? "no answer from the task database" : "unreadable answer from the task database";
    RUNLOG_ERROR("func = %s ret = %s msg = %s, After 100 milliseconds, try again", name.c_str(), text.c_str(),
                 msg.c_str());
    std::this_thread::sleep_for(m_retryPause);
  }
}

Json::Value DataBaseRpcClient::_invoke(const std::string& name, const std::string& request) {
  // Every call with its rows: a debug line (failures are logged below).
  if (LogTools::DebugLogEnabled()) RUNLOG_INFO("func = %s data = %s", name.c_str(), request.c_str());
  for (int attempt = 0;; ++attempt) {
    std::string text;
    Json::Value parsed;
    int code = callOnce(name, request, text, parsed);
    if (code == 0) return parsed;
    if (attempt == kAttempts - 1) {
      RUNLOG_ERROR("func = %s ret = %s，Retry too much", name.c_str(), text.c_str());
      if (!parsed.isObject() || !parsed["code"].isInt()) {
        // Callers read the code: an unreadable answer says so.
        Json::Value failed(Json::objectValue);
        failed["code"] = kNoAnswer;
        failed["msg"] = text.empty() ? "no answer from the task database" : "unreadable answer from the task database";
        return failed;
      }
      return parsed;
    }
    RUNLOG_ERROR("func = %s ret = %s，After 100 milliseconds, try again", name.c_str(), text.c_str());
    std::this_thread::sleep_for(m_retryPause);
  }
}

bool DataBaseRpcClient::answers() {
  constexpr int kProbeTimeout = 5;
  const Json::Value parsed = ledger_json::ParseLenient(m_caller.call("getDownloadTaskCount", "", kProbeTimeout));
  if (parsed.isObject() && parsed["code"].isInt()) return true;
  rereadPort();
  return false;
}

bool DataBaseRpcClient::callWithoutCode(const std::string& name, const std::string& request, Json::Value& answer) {
  const std::string text = m_caller.call(name, request, kTimeout);
  if (text.empty()) {
    rereadPort();
    return false;
  }
  answer = ledger_json::ParseLenient(text);
  return answer.isNull() || answer.isObject();
}

static int PageCall(DataBaseRpcClient& c, const char* name, const TaskPageRequest& req, Json::Value& data,
                    std::string& msg) {
  Json::Value answer = c._invoke(name, req.ToJsonString());
  int code = answer.isObject() && answer["code"].isInt() ? answer["code"].asInt() : DataBaseRpcClient::kNoAnswer;
  if (code == 0)
    data = answer["data"];
  else
    msg = answer.isObject() && answer["msg"].isString() ? answer["msg"].asString() : "";
  return code;
}

int DataBaseRpcClient::getFromUploadFile(const TaskPageRequest& req, Json::Value& data, std::string& msg) {
  return PageCall(*this, "getFromUploadFile", req, data, msg);
}

int DataBaseRpcClient::getFromDownloadFile(const TaskPageRequest& req, Json::Value& data, std::string& msg) {
  return PageCall(*this, "getFromDownloadFile", req, data, msg);
}

int DataBaseRpcClient::updateDownloadFileTempMergeFile(uint64_t taskId, const std::string& file, std::string& msg) {
  Json::Value v(Json::objectValue);
  v["id"] = Json::UInt64(taskId);
  v["file"] = file;
  return _invoke("updateDownloadFileTempMergeFile", ledger_json::WriteCompact(v), msg);
}

int DataBaseRpcClient::updateTaskStatus(bool download, uint64_t taskId, int status, int code, std::string& msg) {
  Json::Value v(Json::objectValue);
  v["id"] = Json::UInt64(taskId);
  v["status"] = status;
  v["code"] = code;
  return _invoke(download ? "updateDownloadFileStatus" : "updateUploadFileStatus", ledger_json::WriteCompact(v), msg);
}
