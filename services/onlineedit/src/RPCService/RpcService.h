#pragma once
// The online-edit service's RPC server: one function, "invoke", whose
// envelope names one of four requests:
//   "init_client_context", "init_user_info"  store what the interface
//       program hands over (code 0; -1 with "msg" for a member of a kind
//       that cannot be converted);
//   "online_edit_download_file", "online_edit_preview_download_file"  copy
//       "data" into a task on a thread of its own and answer 0 at once; the
//       outcome reaches the interface program as notices.
// Any other name: code -1, "API not exist!"; a text that is no envelope:
// exactly {"code":-1 ,"msg":"fail to parse input Json data !"}.
//
// Threads: handlers run on the RPC library's connection threads. Task
// threads are owned here and joined by Stop(). The service is served by the
// program's ServiceHost, which stops serving before Stop().
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rpc/rpc.h"

class CRpcService : public rpc::rpc_service {
 public:
  CRpcService();
  ~CRpcService() override;
  CRpcService(const CRpcService&) = delete;
  CRpcService& operator=(const CRpcService&) = delete;

  // Takes no more tasks and joins every task thread.
  void Stop();

  // The answer text for one request text.
  std::string _invoke(const std::string& request);

  // Runs once, on a task thread, after the first "init_user_info".
  void SetOnFirstUserInfo(std::function<void()> fn) { m_onFirstUserInfo = std::move(fn); }

  // Starts `task` on a thread of its own (nothing once stopping).
  void RunAsync(std::function<void()> task);

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapFinished();

  std::mutex m_tasksLock;
  std::list<Task> m_tasks;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_userInfoSeen{false};
  std::function<void()> m_onFirstUserInfo;
};
