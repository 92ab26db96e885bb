/*
 * Turns task rows and counters into JSON objects and pushes them to the interface program, holding
 * the calling thread until the push succeeds or is given up. The notification methods build a
 * payload and hand it to _doInvoke, which does the sending, retrying and logging. Single and batch
 * completions share the per-row builders DownloadDone and UploadDone, so a new key there reaches
 * both forms. In the payloads of task rows, "type" tells the receiver the direction: 0 for
 * downloads, 1 for uploads, with 2 used by insertTransferItems.
 */
#include "CorvantaAppRpcClient.h"

#include <thread>

#include "LogTools.h"
#include "RpcEnvelope.h"
#include "RunLog.h"
#include "TaskStatus.h"

namespace {
constexpr int kTimeout = 60;
// Counts the first call too. With each call running to its time-out, a push can hold its thread
// for about 4 x 60 s plus three pauses.
constexpr int kAttempts = 4;

// Trims trailing line ends for the log only, so "{}\r\n" is logged as "{}"; the text that is sent
// keeps its ending.
std::string NoLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Why a proxy's 407 stood, as the window's line reads it.
void NoteProxyDoubt(Json::Value& d, HttpOutcome::ProxyDoubt doubt) {
  // The keys are set to true or left out, never sent as false.
  if (doubt == HttpOutcome::ProxyDoubt::CredentialsRefused) d["credentials_refused"] = true;
  if (doubt == HttpOutcome::ProxyDoubt::NoTicket) d["ticket_missing"] = true;
}
}  // namespace

CorvantaAppRpcClient::CorvantaAppRpcClient(int port) { m_caller.connect(port); }

int CorvantaAppRpcClient::_doInvoke(const std::string& func, const Json::Value& data) {
  // Written straight from the arguments: a batch of finished rows is not
  // copied into a call first.
  const std::string text = RPC_COMMON_CALL::Text(func, data);
  const std::string logged = NoLineEnd(text);
  // Several pushes per finished file: a debug line (failures are logged below).
  if (LogTools::DebugLogEnabled()) RUNLOG_INFO("rpc : %s", logged.c_str());
  RPC_COMMON_RETURN answer;
  answer.code = -1;
  for (int attempt = 0;; ++attempt) {
    const RpcResult reply = m_caller.call("invoke", text, kTimeout);
    RPC_COMMON_RETURN parsed;
    // Parsing goes into a fresh object, so a reply that fails to parse cannot disturb the code
    // kept from an earlier one. Example: code 5 followed by three time-outs returns 5, not -1.
    parsed.code = -1;
    // No answer, or one that cannot be read, keeps the code it had (-1 at
    // first).
    if (reply.answered() && RPC_COMMON_RETURN::Parse(reply.text, parsed)) answer = parsed;
    if (answer.code == 0) return 0;
    const std::string got = reply.answered() ? NoLineEnd(reply.text) : RpcKindName(reply.kind);
    // Tested before the pause, so the last failure returns at once.
    if (attempt == kAttempts - 1) {
      RUNLOG_ERROR("_doInvoke call = %s response = %s end!", logged.c_str(), got.c_str());
      return answer.code;
    }
    RUNLOG_ERROR("_doInvoke call = %s response = %sAfter 100 milliseconds, try again!", logged.c_str(), got.c_str());
    // The next round sends the same text again. If only the answer was lost, the receiver gets the
    // notification twice.
    std::this_thread::sleep_for(m_retryPause);
  }
}

int CorvantaAppRpcClient::insertDownloadItems(const Json::Value& rows) {
  Json::Value d(Json::objectValue);
  d["data"] = rows;
  d["type"] = 0;
  return _doInvoke("insert_tf_items", d);
}

int CorvantaAppRpcClient::insertUploadItems(const Json::Value& rows) {
  Json::Value d(Json::objectValue);
  d["data"] = rows;
  d["type"] = 1;
  return _doInvoke("insert_tf_items", d);
}

// Takes the rows by value so that a caller can move a large batch in; they are then moved into the
// payload.
int CorvantaAppRpcClient::insertTransferItems(Json::Value rows) {
  Json::Value d(Json::objectValue);
  d["type"] = 2;
  d["data"] = std::move(rows);
  return _doInvoke("insert_tf_items", d);
}

static Json::Value Progress(int progressType, uint64_t id, double total, double now, double speed, int type) {
  Json::Value d(Json::objectValue);
  d["taskid"] = Json::UInt64(id);
  d["total"] = total;
  d["now"] = now;
  d["speed"] = speed;
  d["type"] = type;
  d["progressType"] = progressType;
  return d;
}

// Only the row's ID is used; the progress figures come from the arguments.
int CorvantaAppRpcClient::updateDownloadItem(int progressType, const download_file_table_data& row, double total,
                                             double now, double speed) {
  return _doInvoke("update_tf_item", Progress(progressType, row.ID, total, now, speed, 0));
}

int CorvantaAppRpcClient::updateUploadItem(int progressType, const upload_file_table_data& row, double total,
                                           double now, double speed) {
  return _doInvoke("update_tf_item", Progress(progressType, row.ID, total, now, speed, 1));
}

Json::Value CorvantaAppRpcClient::DownloadDone(const download_file_table_data& row) {
  Json::Value d(Json::objectValue);
  d["taskid"] = Json::UInt64(row.ID);
  d["status"] = LoadStatus(row);
  d["code"] = LoadErrorCode(row);
  return d;
}

// The ids, times and hash are sent whatever the status, so a failed row carries whatever it holds
// at that moment.
Json::Value CorvantaAppRpcClient::UploadDone(const upload_file_table_data& row) {
  Json::Value d(Json::objectValue);
  d["taskid"] = Json::UInt64(row.ID);
  d["status"] = LoadStatus(row);
  d["code"] = LoadErrorCode(row);
  d["xid"] = Json::UInt64(row.XID);
  d["pxid"] = Json::UInt64(row.P_XID);
  d["ctime"] = Json::UInt64(row.CTIME);
  d["mtime"] = Json::UInt64(row.MTIME);
  d["sha1"] = row.SHA1;
  return d;
}

int CorvantaAppRpcClient::completeDownloadItem(const download_file_table_data& row, int retryIn, int httpStatus,
                                               int cause, HttpOutcome::ProxyDoubt proxyDoubt, bool serverPage) {
  Json::Value d = DownloadDone(row);
  d["type"] = 0;
  // Zero and negative values both leave a key out. With retryIn 30, httpStatus 503 and cause 0,
  // the payload has "retry_in" and "http_status" but no "local_cause".
  if (retryIn > 0) d["retry_in"] = retryIn;
  if (httpStatus > 0) d["http_status"] = httpStatus;
  if (cause > 0) d["local_cause"] = cause;
  NoteProxyDoubt(d, proxyDoubt);
  if (serverPage) d["server_page"] = true;
  return _doInvoke("complete_tf_item", d);
}

int CorvantaAppRpcClient::completeUploadItem(const upload_file_table_data& row, int retryIn, int httpStatus,
                                             HttpOutcome::ProxyDoubt proxyDoubt, bool serverPage) {
  Json::Value d = UploadDone(row);
  d["type"] = 1;
  if (retryIn > 0) d["retry_in"] = retryIn;
  if (httpStatus > 0) d["http_status"] = httpStatus;
  NoteProxyDoubt(d, proxyDoubt);
  if (serverPage) d["server_page"] = true;
  return _doInvoke("complete_tf_item", d);
}

int CorvantaAppRpcClient::completeDownloadItems(const std::vector<std::shared_ptr<download_file_table_data>>& rows) {
  Json::Value d(Json::objectValue);
  // The first append creates the "data" array, so an empty list sends no "data" key. The pointers
  // must not be null.
  for (const auto& r : rows) d["data"].append(DownloadDone(*r));
  d["type"] = 0;
  return _doInvoke("complete_tf_items", d);
}

int CorvantaAppRpcClient::completeUploadItems(const std::vector<std::shared_ptr<upload_file_table_data>>& rows) {
  Json::Value d(Json::objectValue);
  for (const auto& r : rows) d["data"].append(UploadDone(*r));
  d["type"] = 1;
  return _doInvoke("complete_tf_items", d);
}

int CorvantaAppRpcClient::tasksUploadCompleteToTransferList(
    const std::vector<std::shared_ptr<upload_file_table_data>>& rows) {
  Json::Value d(Json::objectValue);
  for (const auto& r : rows) d["data"].append(UploadDone(*r));
  d["type"] = 1;
  int code = _doInvoke("complete_tf_items", d);
  // Rebuilt only for the log line, which is written after the push has ended, whether it succeeded
  // or not.
  RPC_COMMON_CALL call;
  call.func = "complete_tf_items";
  call.m_InputData = d;
  RUNLOG_INFO("tasksUploadCompleteToTransferList : %s", NoLineEnd(call.ToJsonString()).c_str());
  return code;
}

int CorvantaAppRpcClient::serviceInitialized() {
  Json::Value d(Json::objectValue);
  d["ServiceName"] = "Shuttled";
  return _doInvoke("serviceInitialized", d);
}

int CorvantaAppRpcClient::taskCountChanged(const Json::Value& data) { return _doInvoke("taskCountChanged", data); }
