/*
 * Builds JSON requests for item locks and folder subscriptions and sends each through
 * op_frame::Send, which returns the answer text, the parsed JSON and a result code. CFileLock
 * keeps text and code in its members, separately for the lock call and the query, so its getters
 * describe the last call made. GetLockInfo sends nothing and reads what IsFileLocked stored, so
 * the query has to run first.
 */
#include "operations/FileLock.h"

#include "JsonArgs.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"
#include "operations/OperationFrame.h"

using json_args::lenient::Int;
using json_args::lenient::Member;
using json_args::lenient::Text;
using json_args::lenient::UInt64;

namespace {

Json::Value LockBody(uint64_t xid, const std::string& token) {
  Json::Value body(Json::objectValue);
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["token"] = token;
  return body;
}

}  // namespace

CFileLock::CFileLock(uint64_t xid, const std::string& token) : m_xid(xid), m_token(token) {}

// The answer and result are stored before the early return, so a caller can still read them after
// a failure. True needs both a result of Err_None and a "code" of 0 in the answer.
bool CFileLock::ExcuteLock(ENMU_LOCK_TYPE type) {
  op_frame::Request r;
  r.path = server_api::file_lock_api;
  r.body = LockBody(m_xid, m_token);
  r.body["status"] = static_cast<int>(type);
  r.token = m_token;
  m_answer.clear();
  LogTools::LogPrintf("CFileLock::ExcuteLock调用,url=【%s】", request_support::ApiUrl(r.path).c_str());
  op_frame::Answer a = op_frame::Send(r);
  m_answer = a.text;
  m_lockResult = a.result;
  LogTools::LogPrintf("/v1/cairn/lock接口返回json=%s,perform返回值=%d", op_frame::AnswerForLog(m_answer).c_str(),
                      static_cast<int>(a.result));
  if (a.result != Err_None) return false;
  int code = Int(a.parsed, "code");
  LogTools::LogPrintf("%s文件%llu %s", type == LOCK ? "锁定" : "解锁", static_cast<unsigned long long>(m_xid),
                      code == 0 ? "成功" : "失败");
  return code == 0;
}

bool CFileLock::IsFileLocked() {
  // Zeroed before the request goes out: when the query fails, GetLockInfo then returns false
  // instead of giving the holder found by an earlier query.
  m_holderXid = 0;
  m_lockTime = 0;
  op_frame::Request r;
  r.path = server_api::file_lock_status_api;
  r.body = LockBody(m_xid, m_token);
  r.token = m_token;
  LogTools::LogPrintf("CFileLock::IsFileLocked调用,url=【%s】", request_support::ApiUrl(r.path).c_str());
  op_frame::Answer a = op_frame::Send(r);
  m_answer = a.text;
  m_queryResult = a.result;
  LogTools::LogPrintf("/v1/cairn/lock/status接口返回值=%d,json=%s", static_cast<int>(a.result),
                      op_frame::AnswerForLog(m_answer).c_str());
  if (a.result != Err_None) return false;
  const Json::Value& data = Member(a.parsed, "data");
  m_lockTime = UInt64(data, "ctime");
  m_holderXid = UInt64(data, "user_xid");
  m_holderName = Utf8ToWide(Text(data, "staff_name"));
  return true;
}

// A lock time of 0 stands for "no holder known": no query yet, a failed one, or an answer whose
// "ctime" was 0.
bool CFileLock::GetLockInfo(uint64_t& userXid, uint64_t& lockTime) const {
  if (m_lockTime == 0) return false;
  userXid = m_holderXid;
  lockTime = m_lockTime;
  return true;
}

namespace {

// Shared by Sub and UnSub, which differ only in the path. `answer` is overwritten on failure too.
ErrorNo Subscription(const char* path, uint64_t folderXid, std::string& answer) {
  op_frame::Request r;
  r.path = path;
  r.body["token"] = op_frame::SessionToken();
  r.body["xid"] = static_cast<Json::UInt64>(folderXid);
  // Read back from the body, so both places carry the same token even if the session's token
  // changes meanwhile.
  r.token = r.body["token"].asString();
  // Waits up to 180000 ms, three minutes, on the calling thread.
  r.timeoutMs = 180000;
  op_frame::Answer a = op_frame::Send(r);
  answer = a.text;
  return a.result;
}

}  // namespace

ErrorNo CFolderMessage::Sub(uint64_t folderXid) {
  return Subscription(server_api::subscribe_msg_api, folderXid, answer);
}

ErrorNo CFolderMessage::UnSub(uint64_t folderXid) {
  return Subscription(server_api::unsubscribe_msg_api, folderXid, answer);
}
