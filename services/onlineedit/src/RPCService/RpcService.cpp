/*
 * Answers the interface program's requests and owns the threads that do the slow work. The
 * registered handler passes each text to _invoke, which parses it, stores session data inline or
 * gives a copy of the data to RunAsync. Task threads sit in m_tasks under m_tasksLock until the
 * next RunAsync reaps the finished ones or Stop joins the rest.
 */
#include "RPCService/RpcService.h"

#include <json/json.h>

#include "FileGuard.h"
#include "LogTools.h"
#include "PreviewDownload.h"
#include "RpcEnvelope.h"
#include "SecretRedact.h"
#include "SessionState.h"

namespace {
const char kUnparsable[] = "{\"code\":-1 ,\"msg\":\"fail to parse input Json data !\"}";

std::string Failure(const std::string& msg) {
  Json::Value v(Json::objectValue);
  v["code"] = -1;
  v["msg"] = msg;
  return rpc_envelope::WriteLine(v);
}
}  // namespace

CRpcService::CRpcService() {
  // The handler captures this, so the object must outlive the serving of requests.
  regFunction("invoke",
              [this](const rpc::rpc_request& q, rpc::rpc_response& r) { r.setContent(_invoke(q.getContent())); });
}

// Destroying a std::thread that is still joinable ends the process. After an earlier Stop the list
// is empty and this does nothing.
CRpcService::~CRpcService() { Stop(); }

void CRpcService::Stop() {
  m_stopping = true;
  std::list<Task> tasks;
  {
    std::lock_guard<std::mutex> lock(m_tasksLock);
    // Taken out under the lock but joined without it, so other users of the list do not wait for
    // running tasks.
    tasks.swap(m_tasks);
  }
  for (auto& t : tasks)
    if (t.thread.joinable()) t.thread.join();
}

void CRpcService::ReapFinished() {
  std::list<Task> finished;
  {
    std::lock_guard<std::mutex> lock(m_tasksLock);
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
      // The flag is the last thing a task thread sets, so the join below hardly waits.
      if (it->done->load()) {
        // The iterator steps on before the splice; otherwise it would follow the node into the
        // other list.
        finished.splice(finished.end(), m_tasks, it++);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : finished) t.thread.join();
}

void CRpcService::RunAsync(std::function<void()> task) {
  if (m_stopping.load()) return;
  // Must come before the lock below, because it takes the same non-recursive mutex.
  ReapFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(m_tasksLock);
  m_tasks.push_back({std::thread([task = std::move(task), done] {
                       // An exception that left the thread function would end the whole process.
                       try {
                         task();
                       } catch (const std::exception& e) {
                         LogTools::LogPrintf("在线编辑任务异常：%s", e.what());
                       }
                       *done = true;
                     }),
                     done});
}

std::string CRpcService::_invoke(const std::string& request) {
  RPC_COMMON_CALL call;
  std::string answer;
  if (!RPC_COMMON_CALL::Parse(request, call)) {
    answer = kUnparsable;
  } else if (call.func == "init_client_context" || call.func == "init_user_info") {
    try {
      if (call.func == "init_client_context") {
        session_state::InitClientContext(call.m_InputData);
      } else {
        session_state::InitUserInfo(call.m_InputData);
        // exchange returns the former value, so of several simultaneous requests just one starts
        // the callback. A throw from InitUserInfo skips this line, and the next request still
        // counts as the first.
        if (!m_userInfoSeen.exchange(true) && m_onFirstUserInfo) RunAsync(m_onFirstUserInfo);
      }
      answer = RPC_COMMON_RETURN().ToJsonString();
    } catch (const std::exception& e) {
      answer = Failure(e.what());
    }
  } else if (call.func == "online_edit_download_file") {
    Json::Value data = call.m_InputData;
    RunAsync([data] { CFileGuard(data).Exec(); });
    answer = RPC_COMMON_RETURN().ToJsonString();
  } else if (call.func == "online_edit_preview_download_file") {
    Json::Value data = call.m_InputData;
    RunAsync([data] { RunPreview(data); });
    answer = RPC_COMMON_RETURN().ToJsonString();
  } else {
    answer = Failure("API not exist!");
  }
  // The request may carry the session token and the transfer key: only its
  // name and size go to the log (the whole text with the debug switch, masked).
  std::string shown = LogTools::DebugLogEnabled()
                          ? secret::BodyForLog(request)
                          : "func=" + call.func + "," + std::to_string(request.size()) + " bytes";
  LogTools::LogPrintf("CRpcService::_invoke called，input data:%s,output data:%s", shown.c_str(),
                      secret::BodyForLog(answer).c_str());
  return answer;
}
