/*
 * Sends the notice requests of the file service: listing, reading, marking and deleting. The
 * methods work the same way: each picks an endpoint and its integer keys and hands them to
 * NoticeCall, which adds the token, sends through op_frame::Send and stores the answer text in the
 * object's m_answer. The caller gets the ErrorNo back and takes the notices themselves from
 * GetResult, since nothing here interprets the answer.
 */
#include "operations/Notices.h"

#include <initializer_list>
#include <utility>

#include "LogTools.h"
#include "http/ServerApi.h"
#include "operations/OperationFrame.h"

namespace {

// One notice request: the token and the integer keys, the answer text kept
// whatever the result, one log line on failure.
ErrorNo NoticeCall(const char* path, const std::string& token,
                   std::initializer_list<std::pair<const char*, int32_t>> keys, const char* failureLine,
                   std::string& answer) {
  op_frame::Request r;
  r.path = path;
  r.body["token"] = token;
  for (const auto& [key, value] : keys) r.body[key] = value;
  r.token = token;
  op_frame::Answer a = op_frame::Send(r);
  // Replaced on failure too, so text from an earlier call never passes for the current one.
  // GetResult returns a reference to this same string: a caller that holds on to it sees the
  // content change at the next call on the object.
  answer = a.text;
  // failureLine is the printf format itself, so every caller's text must hold one %s for the
  // answer and then one %d for the error number, in that order.
  if (a.result != Err_None)
    LogTools::LogPrintf(failureLine, op_frame::AnswerForLog(answer).c_str(), static_cast<int>(a.result));
  return a.result;
}

}  // namespace

ErrorNo CSystemNotice::GetFragment(int32_t hint, int32_t pageMax) {
  LogTools::LogPrintfW(L"CSystemNotice::GetAll开始调用");
  return NoticeCall(server_api::announce_list, m_token, {{"pageMax", pageMax}, {"hint", hint}},
                    "CSystemNotice::GetAll返回json=【%s】,RetVal=%d", m_answer);
}

ErrorNo CSystemNotice::GetUnRead(int32_t cursor) {
  return NoticeCall(server_api::announce_unread, m_token, {{"cursor", cursor}},
                    "CSystemNotice::GetUnRead返回json=【%s】,RetVal=%d", m_answer);
}

ErrorNo CSystemNotice::GetRead(int32_t announceId) {
  return NoticeCall(server_api::announce_read, m_token, {{"announceId", announceId}},
                    "CSystemNotice::GetRead返回json=【%s】,RetVal=%d", m_answer);
}

ErrorNo CSystemNotice::MarkNotice(int32_t announceId) {
  return NoticeCall(server_api::announce_mark, m_token, {{"announceId", announceId}},
                    "CSystemNotice::MarkNotice返回json=【%s】,RetVal=%d", m_answer);
}

ErrorNo CSystemNotice::DeleteNotice(int32_t announceId) {
  return NoticeCall(server_api::announce_delete, m_token, {{"announceId", announceId}},
                    "CSystemNotice::DeleteNotice返回json=【%s】,RetVal=%d", m_answer);
}

ErrorNo CSystemNotice::GetIdList() {
  // No integer keys here: the body carries the token alone.
  return NoticeCall(server_api::announce_id_list, m_token, {}, "CSystemNotice::GetIdList返回json=【%s】,RetVal=%d",
                    m_answer);
}

ErrorNo CCompanyNotice::GetUnRead(int32_t cursor) {
  return NoticeCall(server_api::broadcast_unread, m_token, {{"cursor", cursor}},
                    "CCompanyNotice::GetUnRead返回json=【%s】,RetVal=%d", m_answer);
}

ErrorNo CCompanyNotice::GetRead(int32_t broadcastId) {
  return NoticeCall(server_api::broadcast_read, m_token, {{"broadcastId", broadcastId}},
                    "CCompanyNotice::GetRead返回json=【%s】,RetVal=%d", m_answer);
}

ErrorNo CCompanyNotice::DeleteNotice(int32_t broadcastId) {
  return NoticeCall(server_api::broadcast_delete, m_token, {{"broadcastId", broadcastId}},
                    "CCompanyNotice::DeleteNotice返回json=【%s】,RetVal=%d", m_answer);
}

ErrorNo CCompanyNotice::GetIdList() {
  return NoticeCall(server_api::broadcast_id_list, m_token, {}, "CCompanyNotice::GetIdList返回json=【%s】,RetVal=%d",
                    m_answer);
}
