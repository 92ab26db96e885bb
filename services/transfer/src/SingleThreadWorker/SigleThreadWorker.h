#pragma once
// The serial worker: one thread that runs posted operations strictly one
// after another in posting order. Any thread may post; an operation may post
// further operations to its own worker (they queue behind the others). An
// operation stays at the head of the queue while it runs.
//
// cancelAll marks every queued operation (the running one included) as
// cancelled - each decides in its own run what that means - and queues a
// CancleSuccessedOperation that runs after all of them and calls the
// worker's completion callback.
//
// The thread is owned by the worker: the destructor (or stop) ends it after
// the running operation and joins it. Queued operations that never ran are
// dropped then.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ThreadPool/CountEvent.h"

class WorkOperation {
 public:
  WorkOperation() = default;
  virtual ~WorkOperation() = default;
  WorkOperation(const WorkOperation&) = delete;
  WorkOperation& operator=(const WorkOperation&) = delete;

  virtual bool isCanceled() { return m_canceled.load(); }
  virtual void run() {}
  virtual void cancel() { m_canceled.store(true); }
  // Not called by the worker; operations that need a further hook use it.
  virtual void hook() {}

 private:
  std::atomic<bool> m_canceled{false};
};

using WorkOperationPtr = std::shared_ptr<WorkOperation>;

// Runs a function object (the service's small follow-up steps).
class FunctionOperation : public WorkOperation {
 public:
  explicit FunctionOperation(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void run() override {
    if (m_fn) m_fn();
  }

 private:
  std::function<void()> m_fn;
};

class CancleSuccessedOperation : public WorkOperation {
 public:
  CancleSuccessedOperation(std::function<void()> completion, bool clearUploadTables)
      : m_completion(std::move(completion)), m_clearUploadTables(clearUploadTables) {}
  void run() override;

 private:
  std::function<void()> m_completion;
  bool m_clearUploadTables;
};

class SigleThreadWorker {
 public:
  explicit SigleThreadWorker(std::string name = "");
  ~SigleThreadWorker();
  SigleThreadWorker(const SigleThreadWorker&) = delete;
  SigleThreadWorker& operator=(const SigleThreadWorker&) = delete;

  void setCompletionCallback(std::function<void()> callback);
  // The cancel-all step first empties the upload task tables in the task
  // database ("cancleAllUploadCairns"): set on the upload folder parser's
  // worker only.
  void setClearsUploadTables(bool on) { m_clearUploadTables = on; }
  // Starts the thread (once; later calls do nothing).
  void start();
  void post(const WorkOperationPtr& op);
  void post(std::function<void()> fn) { post(std::make_shared<FunctionOperation>(std::move(fn))); }
  void cancelAll();
  // Ends the thread after the running operation and joins it. Called by one
  // of the worker's own operations it only asks; the destructor joins then
  // (the worker must not be destroyed by its own operations).
  void stop();

  bool started() const { return m_thread.joinable(); }
  const std::string& name() const { return m_name; }
  // Operations queued and not yet finished (the running one included).
  size_t pending();

 private:
  void run();

  std::mutex m_queueMutex;
  CCountEvent m_event;
  std::deque<WorkOperationPtr> m_queue;
  std::function<void()> m_completion;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::string m_name;
  bool m_clearUploadTables = false;
};
