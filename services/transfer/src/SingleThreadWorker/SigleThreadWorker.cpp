/*
 * Runs queued operations one by one on a single thread. Posting pushes to the queue and counts the
 * event up under one mutex; the loop takes one count per operation, runs the head without the lock
 * and pops it afterwards.
 */
#include "SigleThreadWorker.h"

#include "RpcClient/DataBaseRpcClient.h"
#include "RpcClient/RpcClientHolder.h"
#include "RunLog.h"

void CancleSuccessedOperation::run() {
  if (m_clearUploadTables) {
    auto db = RpcClientHolder::instance().getDataBaseClient();
    // Without a client the null answer gives kNoAnswer, which is logged; the completion below runs
    // whatever the code was.
    Json::Value answer = db ? db->cancleAllUploadCairns() : Json::Value();
    int code = DataBaseRpcClient::AnswerCode(answer);
    if (code != 0)
      RUNLOG_ERROR("cancleAllUploadCairns ret = %dmsg = %s", code, DataBaseRpcClient::AnswerMsg(answer).c_str());
  }
  if (m_completion) m_completion();
}

SigleThreadWorker::SigleThreadWorker(std::string name) : m_name(std::move(name)) {}

SigleThreadWorker::~SigleThreadWorker() { stop(); }

void SigleThreadWorker::setCompletionCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_completion = std::move(callback);
}

void SigleThreadWorker::start() {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  if (m_thread.joinable()) return;
  m_thread = std::thread(&SigleThreadWorker::run, this);
}

void SigleThreadWorker::post(const WorkOperationPtr& op) {
  if (!op) return;
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_queue.push_back(op);
  m_event.Post();
}

void SigleThreadWorker::cancelAll() {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  for (auto& op : m_queue) op->cancel();
  // With A running and B queued, both are marked and the queue becomes A, B, this step. It carries
  // the callback as set now; a later setCompletionCallback does not change it.
  m_queue.push_back(std::make_shared<CancleSuccessedOperation>(m_completion, m_clearUploadTables));
  m_event.Post();
}

size_t SigleThreadWorker::pending() {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_queue.size();
}

void SigleThreadWorker::stop() {
  m_stop.store(true);
  m_event.Post();
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // Taken out under the lock but joined without it: the loop needs the mutex to pop its finished
    // operation, so joining while holding it would deadlock.
    t = std::move(m_thread);
  }
  if (!t.joinable()) return;
  if (t.get_id() != std::this_thread::get_id()) {
    t.join();
    return;
  }
  // Asked by one of its own operations: the thread ends after that operation
  // and stays ours, to be joined by the destructor.
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_thread = std::move(t);
}

void SigleThreadWorker::run() {
  while (!m_stop.load()) {
    // Every post and the stop count the event up: nothing to look at before.
    m_event.Wait();
    WorkOperationPtr op;
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      if (!m_queue.empty()) op = m_queue.front();
    }
    if (!op) continue;
    if (m_stop.load()) return;
    try {
      op->run();
    } catch (const std::exception& e) {
      // One failing step must not end the worker: later steps still run.
      RUNLOG_ERROR("operation failed on worker %s : %s", m_name.c_str(), e.what());
    }
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // Popped only now, so that pending counts the running operation and cancelAll can still mark
    // it.
    if (!m_queue.empty() && m_queue.front() == op) m_queue.pop_front();
  }
}
