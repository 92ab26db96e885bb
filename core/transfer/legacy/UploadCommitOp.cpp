#include "transfer/legacy/UploadCommitOp.h"

#include <chrono>

#include <json/value.h>

#include "JsonArgs.h"
#include "http/BlockRecords.h"
#include "http/RequestSupport.h"
#include "http/UploadAPI.h"

using json_args::lenient::Member;

namespace {

constexpr auto kIdle = std::chrono::milliseconds(50);

// The answer's lists; an element of "not_committed" that is no integer is
// skipped rather than read as block 0. Without blocks listed, only the
// committed item proves the upload: 13 otherwise.
ErrorNo ReadAnswer(const Json::Value& answer, commit_request& r) {
  const Json::Value& data = Member(answer, "data");
  const Json::Value& missing = Member(data, "not_committed");
  if (missing.isArray())
    for (const Json::Value& v : missing)
      if (v.isInt()) r.notCommitted.push_back(v.asInt());
  if (!r.notCommitted.empty()) return Err_None;
  return UploadAPI::ReadCommitted(data, r.xid, r.sha1, r.committedVersion, r.committed);
}

}  // namespace

CUploadCommitOp::CUploadCommitOp() : m_worker([this] { Run(); }) {}

CUploadCommitOp::~CUploadCommitOp() {
  m_stop = true;
  if (m_worker.joinable()) m_worker.join();
}

void CUploadCommitOp::Push(commit_request* request) {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_queue.push_back(request);
}

commit_request* CUploadCommitOp::Pop() {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  if (m_queue.empty()) return nullptr;
  commit_request* r = m_queue.front();
  m_queue.pop_front();
  return r;
}

void CUploadCommitOp::Run() {
  int handled = 0;
  while (!m_stop) {
    commit_request* r = Pop();
    if (!r) {
      std::this_thread::sleep_for(kIdle);
      continue;
    }
    if (r->xid == 0) {
      // A caller polling this record would otherwise wait for ever.
      r->result = Err_ParamError;
      r->answered = commit_request::kRefused;
      continue;
    }
    ++handled;
    upload_api_result res(r->huge ? 1 : 0);
    const ErrorNo result = UploadAPI::CommitBlocks(r->token, res, r->xid, r->fileVersion, r->sha1, r->blockMax);
    r->result = result == Err_None ? ReadAnswer(res.answer, *r) : result;
    r->answered = r->xid;
    if (handled > 3) {
      handled = 0;
      std::this_thread::sleep_for(kIdle);
    }
  }
}
