/*
 * Turns JSON requests that arrive over RPC into messages to the program's windows and answers with
 * a code. StartService launches a thread that searches for a free port, publishes it and then
 * parks until StopService posts to it. Requests enter through _invoke, and Dispatch does the work:
 * it parses the text, looks the function up in a fixed route table, finds the target window and
 * posts or sends a copy of the data. The window lookup and send timeout are process-wide, so they
 * can be set before the server starts.
 */
#include "RpcService.h"

#include <json/value.h>

#include <map>

#include "LogTools.h"
#include "RpcEnvelope.h"
#include "SecretRedact.h"
#include "ServicePortMgr.h"
#include "kernel/MessagePayload.h"
#include "rpc/rpc.h"
#include "win32/Win32Error.h"

namespace {

std::mutex g_lookupLock;
std::function<HWND(int)> g_lookup;
std::atomic<unsigned> g_sendTimeout{30000};

// Copies the lookup under the lock and calls it after release, so a slow lookup, or one that calls
// SetWindowLookup, cannot block or deadlock on g_lookupLock. A call already under way may still
// use the lookup that was just replaced.
HWND FindWindowById(int id) {
  std::function<HWND(int)> lookup;
  {
    std::lock_guard<std::mutex> lk(g_lookupLock);
    lookup = g_lookup;
  }
  return lookup ? lookup(id) : nullptr;
}

enum class Delivery { kPost, kSend };

struct Route {
  int window;
  UINT message;
  WPARAM wParam;
  Delivery delivery;
};

const std::map<std::string, Route>& Routes() {
  // Built once on first use and constant afterwards, so reads need no lock. The five transfer
  // events share one message, and the wParam 0 to 4 tells them apart.
  static const std::map<std::string, Route> routes = {
      {"insert_tf_items", {kWndTransferView, WM_UM_TF_EVENT, 0, Delivery::kPost}},
      {"update_tf_item", {kWndTransferView, WM_UM_TF_EVENT, 1, Delivery::kPost}},
      {"complete_tf_item", {kWndTransferView, WM_UM_TF_EVENT, 2, Delivery::kPost}},
      {"complete_tf_items", {kWndTransferView, WM_UM_TF_EVENT, 3, Delivery::kPost}},
      {"taskCountChanged", {kWndTransferView, WM_UM_TF_EVENT, 4, Delivery::kPost}},
      {"online_edit_show_pro", {kWndExplorerView, WM_UM_ONLINE_EDIT_SHOW_PRO, 0, Delivery::kSend}},
      {"online_edit_update_pro", {kWndExplorerView, WM_UM_ONLINE_EDIT_UPDATE_PRO, 0, Delivery::kSend}},
      {"online_edit_end_pro", {kWndExplorerView, WM_UM_ONLINE_EDIT_END_PRO, 0, Delivery::kSend}},
      {"online_edit_status_change", {kWndExplorerView, WM_UM_ONLINE_EDIT_STATUS_CHANGE, 0, Delivery::kSend}},
      {"message_received_new", {kWndMessageView, WM_UM_MSG_NEW, 0, Delivery::kSend}},
      {"show_msg_box", {kWndMainDlg, WM_UM_SHOW_MSG_BOX, 0, Delivery::kPost}},
  };
  return routes;
}

// The wParam of "serviceInitialized" for a service's section name; -1 for
// any other name.
int ServiceIndex(const Json::Value& data) {
  // Checked first because jsoncpp's operator[] does not accept a string, number or array. A
  // missing member reads as null, which the isString test then turns into -1.
  if (!data.isObject()) return -1;
  const Json::Value& name = data["ServiceName"];
  if (!name.isString()) return -1;
  static const std::map<std::string, int> index = {
      {ServicePortMgr::kKeeperdSection, 0},
      {ServicePortMgr::kShuttledSection, 2},
      {ServicePortMgr::kBulletindSection, 3},
      {ServicePortMgr::kDraftwatchSection, 4},
  };
  auto it = index.find(name.asString());
  return it == index.end() ? -1 : it->second;
}

std::string Failure(const std::string& msg) {
  Json::Value v(Json::objectValue);
  v["code"] = -1;
  v["msg"] = msg;
  return rpc_envelope::WriteLine(v);
}

std::string Success(const Json::Value& data) {
  RPC_COMMON_RETURN ret;
  ret.code = 0;
  ret.data = data;
  return ret.ToJsonString();
}

}  // namespace

std::atomic<bool>& OnlineEditCancelFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

CRpcService& CRpcService::GetInstance() {
  static CRpcService service;
  return service;
}

// A std::thread that is still joinable when destroyed terminates the process, so it is joined
// here.
CRpcService::~CRpcService() { StopService(); }

void CRpcService::SetWindowLookup(std::function<HWND(int)> lookup) {
  std::lock_guard<std::mutex> lk(g_lookupLock);
  g_lookup = std::move(lookup);
}

void CRpcService::SetSendTimeout(unsigned millis) { g_sendTimeout.store(millis); }

// m_started stays true even when the thread gives up, so StopService must run before another start
// can succeed.
bool CRpcService::StartService(int port) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_started) return false;
  m_started = true;
  m_gaveUp = false;
  m_port.store(0);
  m_thread = std::thread(&CRpcService::run_service, this, std::string("127.0.0.1"), port);
  return true;
}

void CRpcService::StopService() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (!m_started) return;
    t = std::move(m_thread);
  }
  // Posted and joined without m_lock: run_service takes that lock to report its port or its
  // failure, and holding it here would deadlock the join.
  m_park.Post();
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lk(m_lock);
  // Cleared after the join, so a StartService made while the old thread winds down is refused.
  m_started = false;
  m_port.store(0);
  // A post the thread did not take (it had given up) must not end the next run.
  while (m_park.WaitFor(std::chrono::milliseconds(0))) {
  }
}

bool CRpcService::WaitUntilServing(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(m_lock);
  // Giving up also ends the wait, so a failed search is reported without using up the timeout.
  m_stateChanged.wait_for(lk, timeout, [this] { return m_port.load() != 0 || m_gaveUp; });
  return m_port.load() != 0;
}

void CRpcService::run_service(std::string host, int port) {
  LogTools::LogPrintf("CRpcService::run_service begin call ...");
  // Declared before the service and server, so it is destroyed after them on every way out.
  rpc::rpc_init init;
  std::unique_ptr<rpc::rpc_service> service;
  std::unique_ptr<rpc::rpc_server> server;
  // The search for a free port is bounded, as for every server of the system.
  for (int tries = 0; tries < ServicePortMgr::kPortSearchLimit; ++tries, ++port) {
    try {
      // Each try builds a fresh pair, since a failed one is discarded in the handler. With port
      // 45000 taken, the next try uses 45001.
      service = std::make_unique<rpc::rpc_service>();
      server = std::make_unique<rpc::rpc_server>(host, port);
      service->regFunction("invoke",
                           [this](const rpc::rpc_request& req, rpc::rpc_response& resp) { _invoke(req, resp); });
      server->bindService(*service, "");
      // 16u << 20 is 16,777,216 bytes, or 16 MiB.
      server->setLimits({.max_request_bytes = 16u << 20});  // the services' reports and notices
      server->start();
      // Leaving by break skips the loop's ++port, so port still holds the number that was bound.
      break;
    } catch (const std::exception&) {
      LogTools::LogPrintf("Server start error on port [%d],retry port[%d]", port, port + 1);
      server.reset();
      service.reset();
    }
  }
  if (!server) {
    LOG_ERROR_LINE("CRpcService::run_service: no port could be bound");
    std::lock_guard<std::mutex> lk(m_lock);
    m_gaveUp = true;
    m_stateChanged.notify_all();
    return;
  }
  LogTools::LogPrintfW(L"UI服务开始写入端口号：%d", port);
  // Written before m_port is set, so a caller released by WaitUntilServing finds the port already
  // published.
  ServicePortMgr::WritePort(port);
  LogTools::LogPrintfW(L"UI服务写入端口号：%d完毕", port);
  {
    std::lock_guard<std::mutex> lk(m_lock);
    // Stored under the lock so that a waiter between its check and its sleep cannot miss the
    // notification.
    m_port.store(port);
    m_stateChanged.notify_all();
  }
  m_park.Wait();
  server->stop();
  server.reset();
  service.reset();
  LogTools::LogPrintf("CRpcService::run_service call finished！");
}

void CRpcService::_invoke(const rpc::rpc_request& request, rpc::rpc_response& response) {
  const std::string& input = request.getContent();
  const std::string output = Dispatch(input);
  response.setContent(output);
  LogTools::LogPrintfTo(RPC_CALL_LOG, "CRpcService::_invoke called，input data:%s,output data:%s",
                        secret::BodyForLog(input).c_str(), secret::BodyForLog(output).c_str());
}

std::string CRpcService::Dispatch(const std::string& requestText) {
  RPC_COMMON_CALL call;
  if (!RPC_COMMON_CALL::Parse(requestText, call)) return "{\"code\":-1 ,\"msg\":\"fail to parse input Json data !\"}";

  if (call.func == "serviceInitialized") {
    const int index = ServiceIndex(call.m_InputData);
    HWND hwnd = index >= 0 ? FindWindowById(kWndMainDlg) : nullptr;
    // An unknown service name or an absent main window skips the post, yet the caller still gets
    // code 0.
    if (hwnd) PostMessage(hwnd, WM_UM_SERVICE_INITIALIZED, static_cast<WPARAM>(index), 0);
    return Success(Json::Value());
  }

  auto it = Routes().find(call.func);
  if (it == Routes().end()) return Failure("API not exist!");
  const Route& route = it->second;
  // The progress update always answers with the edit-cancel flag as it stands
  // once the window (if any) has handled the message.
  auto answer = [&route] {
    // The choice goes by message number, so another route using this message would also answer
    // with the flag.
    if (route.message != WM_UM_ONLINE_EDIT_UPDATE_PRO) return Success(Json::Value());
    Json::Value data(Json::objectValue);
    data["cancel"] = OnlineEditCancelFlag().load();
    return Success(data);
  };
  // The transfer service's pushes must not be taken as shown when no
  // transfer window took them: it is told, and logs it.
  const bool mustReach = route.window == kWndTransferView;
  HWND hwnd = FindWindowById(route.window);
  if (!hwnd) {  // the copy is never made
    if (mustReach) return Failure("no window takes " + call.func);
    return answer();
  }

  // The window gets its own copy because call ends with this function, while a posted message may
  // be handled later.
  auto copy = std::make_unique<Json::Value>(call.m_InputData);
  if (route.delivery == Delivery::kPost) {
    // A failed post has freed the copy.
    if (!PostPayload(hwnd, route.message, route.wParam, std::move(copy)) && mustReach)
      return Failure("no window takes " + call.func);
    return answer();
  }
  // The window's own result is not used in the answer. mustReach needs no check from here on, as
  // the transfer routes are all posted.
  ULONG_PTR result = 0;
  if (!SendPayloadTimeout(hwnd, route.message, route.wParam, std::move(copy), g_sendTimeout.load(), &result)) {
    // Read straight after the send, before another call can replace the error code.
    if (win32::GetLastError() == win32::ERROR_TIMEOUT) return Failure("the window did not answer in time");
    return answer();  // the window went away: as if never registered
  }
  return answer();
}
