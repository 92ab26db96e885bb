#pragma once
// A worker that sends block commits one after another on a thread of its
// own and writes each answer back into the caller's record. The caller keeps
// the record alive until `answered` is not 0; the worker never copies or
// frees it and does not touch it after that store.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/ErrorNo.h"

struct commit_request {
  std::string token;
  uint64_t xid = 0;  // a request with 0 is refused: result 9, kRefused
  uint64_t fileVersion = 0;
  std::string sha1;
  int blockMax = 0;
  bool huge = false;
  // Stored last, after the fields below: xid for a request that was sent,
  // kRefused for one that could not be.
  static constexpr uint64_t kRefused = ~0ull;
  std::atomic<uint64_t> answered{0};
  // 0 only for an answer that lists blocks still missing (notCommitted) or
  // carries the committed item (committed, committedVersion); 13 for a
  // code-0 answer with neither.
  ErrorNo result = Err_None;
  std::vector<int> notCommitted;
  std::string committed;
  uint64_t committedVersion = 0;
};

class CUploadCommitOp {
 public:
  CUploadCommitOp();
  virtual ~CUploadCommitOp();
  CUploadCommitOp(const CUploadCommitOp&) = delete;
  CUploadCommitOp& operator=(const CUploadCommitOp&) = delete;

  void Push(commit_request* request);
  commit_request* Pop();

 private:
  void Run();

  std::deque<commit_request*> m_queue;
  std::mutex m_queueMutex;
  std::atomic<bool> m_stop{false};
  std::thread m_worker;
};
