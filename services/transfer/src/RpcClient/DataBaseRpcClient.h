#pragma once
// The transfer service's client of the task database service (Ledgerd).
//
// Every operation is called by its own name with its JSON request as text
// (time-out 60 s). A call whose answer is not a JSON object with an integer
// "code", or whose code is not 0, is made again, up to four calls in all,
// 100 ms apart; the caller then gets the last code (or answer). An empty or
// unreadable answer is a failure here (code kNoAnswer): rows sent while the
// database service is down or moving must not be taken as stored. After a
// call that got no readable answer the port is read again from config.ini,
// so a database service that came back on another port is found.
//
// Reads ("get...", "initializeTaskCount") go out as they are. Every other
// call changes the database, and a repeat of one whose answer was lost could
// change it twice (an insert whose keys the database draws would add its
// rows again): each such call gets a request id and all its attempts go
// through "callOnce" with that id (OnceCall.h), so the database runs it at
// most once and answers a repeat with the first answer.
//
// One instance is shared by every thread of the service; calls run on the
// calling thread and may run at the same time.
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "RPC_Caller.h"
#include "TableData.h"

// The request of "getFromUploadFile" / "getFromDownloadFile".
struct TaskPageRequest {
  uint64_t id = 0;
  int32_t count = 0;
  std::string ToJsonString() const;
};

class DataBaseRpcClient {
 public:
  // The code of an answer that is empty, not JSON or without a code.
  static constexpr int kNoAnswer = -1;
  // The integer "code" of a parsed answer; kNoAnswer when it has none.
  static int AnswerCode(const Json::Value& answer) {
    return answer.isObject() && answer["code"].isInt() ? answer["code"].asInt() : kNoAnswer;
  }
  // The text "msg" of a parsed answer; empty when it has none.
  static std::string AnswerMsg(const Json::Value& answer) {
    return answer.isObject() && answer["msg"].isString() ? answer["msg"].asString() : std::string();
  }

  // Follows the port of section "Ledgerd" (default 50000).
  DataBaseRpcClient();
  // A client of `port`, kept whatever config.ini says.
  explicit DataBaseRpcClient(int port);

  // Code form: the last answer's code; `msg` gets the last failed answer's
  // "msg" (left as it was when the first call succeeds).
  int _invoke(const std::string& name, const std::string& request, std::string& msg);
  // Answer form: the last parsed answer (null when none could be read).
  Json::Value _invoke(const std::string& name, const std::string& request);

  // One call of an operation whose answer carries no "code" of its own
  // ("getFromUploadFolder": {"data":[...]}, or null without rows): true with
  // the parsed answer when one came, false when none did. Not repeated.
  bool callWithoutCode(const std::string& name, const std::string& request, Json::Value& answer);

  // Loads rows: on success `rows` gets the rows of the answer's "data", in
  // their order, read straight from the answer's text into records (as
  // fromJson reads them; none when "data" is null or not an array). A row
  // that cannot be read (not an object, a member of the wrong type) is left
  // out and logged, the rows after it are still read. On failure `rows` is
  // empty.
  int getFromUploadFile(const TaskPageRequest& req, std::vector<upload_file_table_data>& rows, std::string& msg);
  int getFromDownloadFile(const TaskPageRequest& req, std::vector<download_file_table_data>& rows, std::string& msg);
  int deleteInUploadFile(const std::string& request, std::string& msg) {
    return _invoke("deleteInUploadFile", request, msg);
  }
  int deleteAllInUploadFile(std::string& msg) { return _invoke("deleteAllInUploadFile", "", msg); }
  Json::Value getUploadTaskCount() { return _invoke("getUploadTaskCount", ""); }
  int deleteInDownloadFile(const std::string& request, std::string& msg) {
    return _invoke("deleteInDownloadFile", request, msg);
  }
  Json::Value deleteAllInDownloadFile() { return _invoke("deleteAllInDownloadFile", ""); }
  Json::Value getDownloadTaskCount() { return _invoke("getDownloadTaskCount", ""); }
  int cancelAllDownloadTasks(std::string& msg) { return _invoke("cancelAllDownloadTasks", "", msg); }
  Json::Value cancleAllUploadCairns() { return _invoke("cancleAllUploadCairns", ""); }
  Json::Value initializeTaskCount() { return _invoke("initializeTaskCount", ""); }
  Json::Value itemUploadComplete(const std::string& row) { return _invoke("itemUploadComplete", row); }
  // A JSON array of finished upload rows, moved in one transaction; the
  // answer's "data" holds the completed rows in the same order.
  Json::Value itemsUploadComplete(const std::string& rows) { return _invoke("itemsUploadComplete", rows); }
  Json::Value itemDownloadComplete(const std::string& row) { return _invoke("itemDownloadComplete", row); }
  // {"id": taskId, "file": file}
  int updateDownloadFileTempMergeFile(uint64_t taskId, const std::string& file, std::string& msg);
  // Keeps a task's status and error code in its row, so that a paused or
  // failed task stays so across a restart: {"id", "status", "code"} to
  // "updateDownloadFileStatus" / "updateUploadFileStatus".
  int updateTaskStatus(bool download, uint64_t taskId, int status, int code, std::string& msg);
  // The same for many rows: lists of up to kStatusBatch rows, each list one
  // call and one transaction. Stops at the first list that fails and
  // returns its code (0 when every list was stored).
  struct StatusChange {
    uint64_t taskId;
    int status;
    int code;
  };
  static constexpr size_t kStatusBatch = 100;
  int updateTaskStatuses(bool download, const std::vector<StatusChange>& changes, std::string& msg);
  // The request text of one row's status, as the compact JSON writer writes
  // it.
  static std::string StatusText(const StatusChange& change);

  // One short call that any serving task database answers: true when a
  // readable answer came (whatever its code). Not repeated; without an
  // answer the port is read again, as after any failed call.
  bool answers();

  // Pause between attempts (tests shorten it).
  void setRetryPause(std::chrono::milliseconds pause) { m_retryPause = pause; }

 private:
  // One attempt: the answer text and its code (kNoAnswer when unreadable).
  // `id` is the request id of a call that changes the database (empty for
  // a read): every attempt of one call carries the same.
  int attempt(const std::string& name, const std::string& request, const std::string& id, std::string& text,
              Json::Value& parsed, RpcResult::Parser parse);
  // The answer form, its answers read by `parse`; `text` gets the last
  // answer's text when given.
  Json::Value invokeWith(const std::string& name, const std::string& request, RpcResult::Parser parse,
                         std::string* text);
  template <typename Record>
  int page(const char* name, const TaskPageRequest& req, std::vector<Record>& rows, std::string& msg);
  // A new request id for a call that changes the database; empty for a read.
  std::string requestIdFor(const std::string& name);
  void rereadPort();

  RPC_Caller m_caller;
  std::chrono::milliseconds m_retryPause{100};
  // Request ids: a random prefix per client (so ids of an earlier run of the
  // service never match) and a counter.
  std::string m_idPrefix;
  std::atomic<uint64_t> m_nextId{1};
};
