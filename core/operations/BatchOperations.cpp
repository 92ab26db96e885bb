/*
 * Starts batch copies, moves and deletes as server jobs and waits for their end, and creates
 * several folders with a single request. For a job, Excute sends the start request through
 * StartJob, which keeps the reply text in the member `answer`; only a start that succeeded goes on
 * to CheckOperation. That method bundles paths, log name and options into a JobPoll, and PollJob
 * reads the job id from the start reply and asks until the job ends or time runs out. Folder
 * creation bypasses the two job helpers and turns the reply's array into m_result.
 */
#include "operations/BatchOperations.h"

#include <chrono>
#include <functional>
#include <thread>

#include "JsonArgs.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"
#include "operations/OperationFrame.h"

using json_args::lenient::Int;
using json_args::lenient::Member;
using json_args::lenient::Text;
using json_args::lenient::UInt64;
using request_support::Parse;

namespace {

// The pause comes on top of each request's own time, so fewer than about 12000 polls fit into
// kJobLimitMs.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// Twenty minutes, which PollJob counts from its first poll; the time the start request took is not
// deducted.
constexpr int32_t kJobLimitMs = 1200000;  // CHttpBase::CURL_HTTP_DEFAULT_TIMEOUT

// Names Json's own 64-bit type: uint64_t may be a different type of the same width, which would
// leave the choice of a Json::Value constructor ambiguous.
Json::Value U(uint64_t v) { return static_cast<Json::UInt64>(v); }

// What differs between the three jobs when they are polled.
struct JobPoll {
  const char* name;  // class name for the log lines
  const char* checkPath;
  // Must be set: PollJob calls it without a test, once, after the start reply has parsed.
  std::function<void()> startLine;
  bool readResult;  // batch copy: the job's result becomes the answer
};

// Polls a started job until it has completed (0), failed (the server's code,
// or 5 for an answer that is no JSON or a status the client does not know)
// or is still running when the deadline passes (28). `answer` is rewritten
// only when the job's result is read.
ErrorNo PollJob(const JobPoll& job, const std::string& token, const std::string& jobAnswer, int32_t limitMs,
                std::string& answer) {
  // Holds the start reply first and then the latest poll's reply, so after the loop the job's
  // result is read from the poll that said "completed".
  Json::Value current;
  if (!Parse(jobAnswer, current)) return Err_Failded;
  job.startLine();

  op_frame::Request poll;
  poll.path = job.checkPath;
  poll.body["token"] = token;
  // Read once from the start reply; the same request object is then sent in each round.
  poll.body["jobId"] = Text(Member(current, "data"), "job");
  // The name becomes part of a printf format, so it must not contain a percent sign.
  const std::string answerLine = std::string(job.name) + "::CheckOperation返回json=【%s】,RetVal=%d";

  bool completed = false;
  if (limitMs < 0) {
    // No time to poll: only a job answer that already says so is complete.
    completed = Text(Member(current, "data"), "status") == "completed";
  } else {
    // The deadline is looked at only after a reply, so a limit of 0 still sends one poll.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
      op_frame::Answer a = op_frame::Send(poll);
      LogTools::LogPrintf(answerLine.c_str(), op_frame::AnswerForLog(a.text).c_str(), static_cast<int>(a.result));
      if (!Parse(a.text, current)) return Err_Failded;
      std::string status = Text(Member(current, "data"), "status");
      // The code outranks the status: a reply with an error code ends the wait even if it reads
      // "completed", and no further poll is tried.
      if (a.result != Err_None) return a.result;
      if (status == "completed") {
        completed = true;
        break;
      }
      if (status != "in_progress") return Err_Failded;
      // Counts the coming pause in, so the thread does not sleep past the deadline. With a limit
      // of 250 ms and instant replies, polls go out at 0, 100 and 200 ms; at 200 the next would
      // fall at 300, and the loop ends.
      if (std::chrono::steady_clock::now() + kPollInterval > deadline) break;
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  if (!completed) {
    LogTools::LogPrintf("%s::CheckOperation任务超时未完成,jobId=%s,limit=%d", job.name,
                        poll.body["jobId"].asString().c_str(), static_cast<int>(limitMs));
    // Only the waiting ends here: no cancel request is sent, so the job may still complete on the
    // server.
    return Err_Curl_Operation_Timedout;
  }
  // Move and delete leave here, with `answer` not written.
  if (!job.readResult) return Err_None;

  Json::Value result;
  // The result is JSON text inside a JSON string and needs a second parse. If that fails, the
  // caller gets Err_Failded although the job has completed, and `answer` keeps the start reply.
  if (!Parse(Text(Member(current, "data"), "result"), result)) return Err_Failded;
  Json::Value rewritten(Json::objectValue);
  // For example, code 0 with the result text {"a":1} becomes {"code":0,"data":{"a":1}}; the job's
  // status is dropped.
  rewritten["code"] = Member(current, "code");
  rewritten["data"] = result;
  answer = op_frame::CompactWithLineFeed(rewritten);
  return Err_None;
}

// The first request of a job; its answer text goes into `answer`.
ErrorNo StartJob(const char* path, Json::Value body, int timeoutMs, std::string& answer, const char* resultLine) {
  op_frame::Request r;
  r.path = path;
  r.body = std::move(body);
  r.timeoutMs = timeoutMs;
  op_frame::Answer a = op_frame::Send(r);
  // Stored before the result is judged, so the server's text is there after a failed start as
  // well.
  answer = a.text;
  // `resultLine` is used as the format and must take a string and then an int, in this order.
  LogTools::LogPrintf(resultLine, op_frame::AnswerForLog(answer).c_str(), static_cast<int>(a.result));
  return a.result;
}

// Sends the first `count` ids, or all of them when the list is shorter: three ids with a count of
// 2 give two entries.
Json::Value ItemsBody(const std::string& token, const std::vector<uint64_t>& xids, size_t count) {
  Json::Value body(Json::objectValue);
  body["token"] = token;
  // Set before the loop so that an empty list is sent as [] and the member is not missing.
  body["xids"] = Json::Value(Json::arrayValue);
  for (size_t i = 0; i < count && i < xids.size(); ++i) body["xids"].append(U(xids[i]));
  return body;
}

}  // namespace

// ---- batch copy and move ----

BatchToFolderJob::BatchToFolderJob(const Kind& kind, const std::vector<uint64_t>& xids, uint64_t dstXid,
                                   const std::string& token)
    : m_kind(kind), m_token(token), m_xids(xids), m_dstXid(dstXid) {}

// `isShare` picks the start path here and the check path in CheckOperation; both must get the same
// value, or the job would be polled in the other space.
ErrorNo BatchToFolderJob::Excute(bool isShare) {
  const std::wstring startLine = Utf8ToWide(m_kind.name) + L"::Excuted开始调用:DstParentxid=%llu,bIsShareSpace = %d";
  LogTools::LogPrintfW(startLine.c_str(), static_cast<unsigned long long>(m_dstXid), isShare ? 1 : 0);
  Json::Value body = ItemsBody(m_token, m_xids, m_xids.size());
  body["dstXid"] = U(m_dstXid);
  const std::string resultLine = std::string(m_kind.name) + "::Excute返回json=【%s】,RetVal=%d";
  ErrorNo result =
      StartJob(m_kind.start.For(isShare), std::move(body), m_kind.startTimeoutMs, answer, resultLine.c_str());
  if (result != Err_None) return result;
  return CheckOperation(isShare, answer, kJobLimitMs);
}

// `jobAnswer` is a copy on purpose of safety between the two strings: Excute passes the member
// `answer`, and PollJob may write to that member.
ErrorNo BatchToFolderJob::CheckOperation(bool isShare, std::string jobAnswer, int32_t limitMs) {
  JobPoll job{m_kind.name, m_kind.check.For(isShare),
              [&] {
                const std::wstring line =
                    Utf8ToWide(m_kind.name) + L"::CheckOperation开始调用:DstParentxid=%llu,bIsShareSpace = %d";
                LogTools::LogPrintfW(line.c_str(), static_cast<unsigned long long>(m_dstXid), isShare ? 1 : 0);
              },
              m_kind.readResult};
  return PollJob(job, m_token, jobAnswer, limitMs, answer);
}

// Each path pair names the shared space first and the private one second. The start request gets
// three minutes, and the final true lets PollJob replace `answer` with the job's result.
BatchCopyNetDiskItem::BatchCopyNetDiskItem(const std::vector<uint64_t>& xids, uint64_t dstXid, const std::string& token)
    : BatchToFolderJob({"BatchCopyNetDiskItem",
                        {&server_api::share_batch_file_copy_api, &server_api::private_batch_file_copy_api},
                        {&server_api::share_batch_check_file_copy_api, &server_api::private_batch_check_file_copy_api},
                        180000,
                        true},
                       xids, dstXid, token) {}

// The pairs keep the order used for copy; the final false makes PollJob return before it looks for
// a result.
BatchMoveNetDiskItem::BatchMoveNetDiskItem(const std::vector<uint64_t>& xids, uint64_t dstXid, const std::string& token)
    : BatchToFolderJob(
          {"BatchMoveNetDiskItem",
           {&server_api::cairn_batch_move_in_share_api, &server_api::cairn_batch_move_in_personal_api},
           {&server_api::cairn_batch_move_check_in_share_api, &server_api::cairn_batch_move_check_in_personal_api},
           0,
           false},
          xids, dstXid, token) {}

// ---- batch delete ----

CBatchDeleteNetDiskItem::CBatchDeleteNetDiskItem(const std::string& token, const std::vector<uint64_t>& xids,
                                                 const std::vector<int64_t>& opVers)
    : m_token(token), m_xids(xids), m_opVers(opVers) {}

ErrorNo CBatchDeleteNetDiskItem::Excute(bool isShare) {
  LogTools::LogPrintfW(L"CBatchDeleteNetDiskItem::Excuted开始调用:bIsShareSpace = %d", isShare ? 1 : 0);
  // Sending the shorter list would delete fewer items than asked and still
  // report success.
  if (m_xids.size() != m_opVers.size()) {
    LOG_ERROR_LINE_AT(FormatString("批量删除参数不一致:xid数=%zu,opVer数=%zu", m_xids.size(), m_opVers.size()),
                      "Operations\\BatchOperations", "CBatchDeleteNetDiskItem::Excute");
    return Err_ParamError;
  }
  // Comes after the length check, so an empty id list with versions beside it is still refused.
  // `answer` keeps its earlier text.
  if (m_xids.empty()) return Err_None;
  Json::Value body = ItemsBody(m_token, m_xids, m_xids.size());
  LogTools::LogPrintf("CBatchDeleteNetDiskItem::Excuted调用参数:param = %s", op_frame::BodyForLog(body).c_str());
  ErrorNo result = StartJob(
      isShare ? server_api::cairn_share_recycle_batch_delete_api : server_api::cairn_personal_recycle_batch_delete_api,
      std::move(body), 0, answer, "CBatchDeleteNetDiskItem::Excute返回json=【%s】,retVal=%d");
  if (result != Err_None) return result;
  return CheckOperation(isShare, answer, kJobLimitMs);
}

ErrorNo CBatchDeleteNetDiskItem::CheckOperation(bool isShare, std::string jobAnswer, int32_t limitMs) {
  // The delete job is polled on its own (archive) check path.
  JobPoll job{"CBatchDeleteNetDiskItem",
              isShare ? server_api::cairn_share_recycle_batch_check_delete_api
                      : server_api::cairn_personal_recycle_batch_check_delete_api,
              [&] {
                LogTools::LogPrintfW(L"CBatchDeleteNetDiskItem::CheckOperation开始调用:bIsShareSpace = %d",
                                     isShare ? 1 : 0);
              },
              false};
  // PollJob needs a target for a result, but with readResult false it writes none, and the member
  // `answer` stays the start reply.
  std::string unused;
  return PollJob(job, m_token, jobAnswer, limitMs, unused);
}

// ---- batch folder creation ----

BatchCreateFolderItem::BatchCreateFolderItem(const std::vector<std::string>& names, uint64_t parentXid,
                                             const std::string& token)
    : m_names(names), m_token(token), m_parentXid(parentXid) {}

ErrorNo BatchCreateFolderItem::Excute(bool isShare) {
  Json::Value body(Json::objectValue);
  body["token"] = m_token;
  body["xid"] = U(m_parentXid);
  body["names"] = Json::Value(Json::arrayValue);
  for (const std::string& n : m_names) body["names"].append(n);
  // Read once, so the start and result lines are either both logged or both left out.
  bool debug = GLobalData::GetInstance().EnableDebugLog();
  if (debug)
    LogTools::LogPrintf("CreatePrivateFolder::Excuted开始调用:post=【%s】,pid=%llu", op_frame::BodyForLog(body).c_str(),
                        static_cast<unsigned long long>(m_parentXid));
  op_frame::Request r;
  r.path = isShare ? server_api::folder_batch_create_in_share_api : server_api::folder_batch_create_in_person_api;
  // The body is moved away here, so the log line that prints it has to come first.
  r.body = std::move(body);
  r.token = m_token;
  r.timeoutMs = 120000;
  op_frame::Answer a = op_frame::Send(r);
  answer = a.text;
  if (a.result == Err_None) {
    // A successful reply whose "data" is no array still returns 0 and adds no folder; callers that
    // need the folders must look at GetResult().
    const Json::Value& data = Member(a.parsed, "data");
    if (data.isArray()) {
      for (const Json::Value& e : data) {
        FolderItemInfo f;
        f.xid = UInt64(e, "xid");
        f.parent_xid = UInt64(e, "parent_xid");
        f.op_version = UInt64(e, "op_version");
        f.mtime = UInt64(e, "mtime");
        f.ctime = UInt64(e, "ctime");
        f.file_version = UInt64(e, "file_version");
        f.status = Int(e, "status");
        f.name = json_args::lenient::Text(e, "name");
        m_result.push_back(std::move(f));
      }
    }
  }
  if (debug)
    LogTools::LogPrintf("CreatePrivateFolder::Excute返回json=【%s】,RetVal=%d", op_frame::AnswerForLog(answer).c_str(),
                        static_cast<int>(a.result));
  return a.result;
}
