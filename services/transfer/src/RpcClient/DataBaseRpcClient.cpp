#include "DataBaseRpcClient.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

#include "JsonPullReader.h"
#include "LedgerJson.h"
#include "LogTools.h"
#include "OnceCall.h"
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

namespace {

std::string RandomPrefix() {
  std::random_device rd;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", rd(), rd());
  return text;
}

// Calls that only read: sent as they are, and repeated freely.
bool IsRead(const std::string& name) { return name.compare(0, 3, "get") == 0 || name == "initializeTaskCount"; }

// Ledgerd's answers read with the pull reader, which reads what the lenient
// reader reads without its per-character work: a page of rows is most of
// what a page call costs here.
bool ReadAnswer(std::string_view text, Json::Value& out) {
  try {
    ledger_json::PullReader reader(text);
    out = reader.readValue();  // what follows the value is left, as the lenient reader leaves it
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The same, without the answer's "data" (checked, not kept): for callers
// that look at the code and the text only, or read the rows themselves
// from the answer's text.
bool ReadAnswerHead(std::string_view text, Json::Value& out) {
  try {
    ledger_json::PullReader reader(text);
    if (reader.peek() != ledger_json::PullReader::Kind::Object) {
      out = reader.readValue();
      return true;
    }
    out = Json::Value(Json::objectValue);
    reader.beginObject();
    std::string_view key;
    while (reader.nextMember(key)) {
      if (key == "data") {
        reader.skipValue();
        continue;
      }
      const std::string name(key);
      out[name] = reader.readValue();  // of two members with one name the last counts, as in a parsed tree
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The rows of a page answer that the head reader read (so the text is
// JSON): every element of the last "data" member, when it is an array, read
// into a record; an element that cannot be read is logged and left out.
// False when the text cannot be read after all.
template <typename Record>
bool ReadPageRows(std::string_view text, std::vector<Record>& rows) {
  rows.clear();
  try {
    ledger_json::PullReader reader(text);
    reader.beginObject();
    std::string_view key;
    while (reader.nextMember(key)) {
      if (key != "data") {
        reader.skipValue();
        continue;
      }
      rows.clear();
      if (reader.peek() != ledger_json::PullReader::Kind::Array) {
        reader.skipValue();
        continue;
      }
      reader.beginArray();
      while (reader.nextElement()) {
        rows.emplace_back();
        try {
          ledger_rows::Read(reader, rows.back());
        } catch (const Json::Exception& e) {
          // The reader stands after the element: the next one is read.
          rows.pop_back();
          RUNLOG_ERROR("unreadable task row skipped : %s", e.what());
        }
      }
    }
    return true;
  } catch (const ledger_json::SyntaxError&) {
    rows.clear();
    return false;
  }
}

}  // namespace

DataBaseRpcClient::DataBaseRpcClient() : m_idPrefix(RandomPrefix()) {
  m_caller.connect_section(ServicePortMgr::kLedgerdSection, ServicePortMgr::kLedgerdPort);
}

DataBaseRpcClient::DataBaseRpcClient(int port) : m_idPrefix(RandomPrefix()) { m_caller.connect(port); }

std::string DataBaseRpcClient::requestIdFor(const std::string& name) {
  if (IsRead(name)) return std::string();
  return m_idPrefix + "-" + std::to_string(m_nextId.fetch_add(1));
}

void DataBaseRpcClient::rereadPort() {
  const int before = m_caller.port();
  if (m_caller.refresh_port()) RUNLOG_WARN("Ledgerd port changed from %d to %d", before, m_caller.port());
}

int DataBaseRpcClient::attempt(const std::string& name, const std::string& request, const std::string& id,
                               std::string& text, Json::Value& parsed, RpcResult::Parser parse) {
  RpcResult r = id.empty()
                    ? m_caller.call(name, request, kTimeout, parse)
                    : m_caller.call(ledger_once::kFunction, ledger_once::Wrap(name, id, request), kTimeout, parse);
  text = std::move(r.text);
  parsed = std::move(r.root);
  if (r.kind != RpcKind::kAnswered && r.kind != RpcKind::kServiceCode) {
    RUNLOG_WARN("func = %s: %s", name.c_str(), RpcKindName(r.kind));
    rereadPort();
    return kNoAnswer;
  }
  return r.code;
}

int DataBaseRpcClient::_invoke(const std::string& name, const std::string& request, std::string& msg) {
  const std::string id = requestIdFor(name);
  for (int n = 0;; ++n) {
    std::string text;
    Json::Value parsed;
    // The code form looks at "code" and "msg" only.
    int code = attempt(name, request, id, text, parsed, ReadAnswerHead);
    if (code == 0) return 0;
    if (n == kAttempts - 1) {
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
  return invokeWith(name, request, ReadAnswer, nullptr);
}

Json::Value DataBaseRpcClient::invokeWith(const std::string& name, const std::string& request, RpcResult::Parser parse,
                                          std::string* lastText) {
  // Every call with its rows: a debug line (failures are logged below).
  if (LogTools::DebugLogEnabled()) RUNLOG_INFO("func = %s data = %s", name.c_str(), request.c_str());
  const std::string id = requestIdFor(name);
  for (int n = 0;; ++n) {
    std::string text;
    Json::Value parsed;
    int code = attempt(name, request, id, text, parsed, parse);
    if (code == 0) {
      if (lastText) *lastText = std::move(text);
      return parsed;
    }
    if (n == kAttempts - 1) {
      RUNLOG_ERROR("func = %s ret = %s，Retry too much", name.c_str(), text.c_str());
      if (!parsed.isObject() || !parsed["code"].isInt()) {
        // Callers read the code: an unreadable answer says so.
        Json::Value failed(Json::objectValue);
        failed["code"] = kNoAnswer;
        failed["msg"] = text.empty() ? "no answer from the task database" : "unreadable answer from the task database";
        return failed;
      }
      if (lastText) *lastText = std::move(text);
      return parsed;
    }
    RUNLOG_ERROR("func = %s ret = %s，After 100 milliseconds, try again", name.c_str(), text.c_str());
    std::this_thread::sleep_for(m_retryPause);
  }
}

bool DataBaseRpcClient::answers() {
  constexpr int kProbeTimeout = 5;
  const RpcResult r = m_caller.call("getDownloadTaskCount", "", kProbeTimeout);
  if (r.kind == RpcKind::kAnswered || r.kind == RpcKind::kServiceCode) return true;
  rereadPort();
  return false;
}

bool DataBaseRpcClient::callWithoutCode(const std::string& name, const std::string& request, Json::Value& answer) {
  RpcResult r = m_caller.call(name, request, kTimeout);
  // Any answer will do here (it carries no code); an empty one is none.
  if (!r.answered() || r.text.empty()) {
    rereadPort();
    return false;
  }
  answer = std::move(r.root);
  return answer.isNull() || answer.isObject();
}

// A page is most of what a load costs here: its head is read as a value,
// its rows straight from the text into records, with no tree of them.
template <typename Record>
int DataBaseRpcClient::page(const char* name, const TaskPageRequest& req, std::vector<Record>& rows, std::string& msg) {
  rows.clear();
  std::string text;
  const Json::Value answer = invokeWith(name, req.ToJsonString(), ReadAnswerHead, &text);
  int code = AnswerCode(answer);
  if (code != 0) {
    msg = AnswerMsg(answer);
    return code;
  }
  if (!ReadPageRows(text, rows)) {
    msg = "unreadable answer from the task database";
    return kNoAnswer;
  }
  return 0;
}

int DataBaseRpcClient::getFromUploadFile(const TaskPageRequest& req, std::vector<upload_file_table_data>& rows,
                                         std::string& msg) {
  return page("getFromUploadFile", req, rows, msg);
}

int DataBaseRpcClient::getFromDownloadFile(const TaskPageRequest& req, std::vector<download_file_table_data>& rows,
                                           std::string& msg) {
  return page("getFromDownloadFile", req, rows, msg);
}

int DataBaseRpcClient::updateDownloadFileTempMergeFile(uint64_t taskId, const std::string& file, std::string& msg) {
  Json::Value v(Json::objectValue);
  v["id"] = Json::UInt64(taskId);
  v["file"] = file;
  return _invoke("updateDownloadFileTempMergeFile", ledger_json::WriteCompact(v), msg);
}

std::string DataBaseRpcClient::StatusText(const StatusChange& c) {
  // The compact writer's text of {"id", "status", "code"} (members in name
  // order), written without a JSON value: one is sent for every task's end.
  std::string text = "{\"code\":";
  text += std::to_string(c.code);
  text += ",\"id\":";
  text += std::to_string(c.taskId);
  text += ",\"status\":";
  text += std::to_string(c.status);
  text += '}';
  return text;
}

int DataBaseRpcClient::updateTaskStatuses(bool download, const std::vector<StatusChange>& changes, std::string& msg) {
  const char* name = download ? "updateDownloadFileStatus" : "updateUploadFileStatus";
  for (size_t first = 0; first < changes.size(); first += kStatusBatch) {
    std::string list = "[";
    const size_t end = std::min(changes.size(), first + kStatusBatch);
    for (size_t i = first; i < end; ++i) {
      if (i > first) list += ',';
      list += StatusText(changes[i]);
    }
    list += ']';
    const int code = _invoke(name, list, msg);
    if (code != 0) return code;
  }
  return 0;
}

int DataBaseRpcClient::updateTaskStatus(bool download, uint64_t taskId, int status, int code, std::string& msg) {
  return _invoke(download ? "updateDownloadFileStatus" : "updateUploadFileStatus", StatusText({taskId, status, code}),
                 msg);
}
