#pragma once
// The interface program's RPC server. It serves one function, "invoke",
// through which the service programs push events; each call becomes a private
// message to one of the program's windows, found by its id in the window
// registry. The server never touches a window itself.
//
//   func                        window  message (wParam)          delivery
//   insert_tf_items             5       WM_UM_TF_EVENT (0)        posted
//   update_tf_item              5       WM_UM_TF_EVENT (1)        posted
//   complete_tf_item            5       WM_UM_TF_EVENT (2)        posted
//   complete_tf_items           5       WM_UM_TF_EVENT (3)        posted
//   taskCountChanged            5       WM_UM_TF_EVENT (4)        posted
//   online_edit_show_pro        3       1057                      sent
//   online_edit_update_pro      3       1058                      sent
//   online_edit_end_pro         3       1059                      sent
//   online_edit_status_change   3       1109                      sent
//   message_received_new        4       WM_UM_MSG_NEW             sent
//   serviceInitialized          0       WM_UM_SERVICE_INITIALIZED posted, wParam the service
//                                       (Keeperd 0, Shuttled 2, Bulletind 3, Draftwatch 4), lParam 0
//   show_msg_box                0       WM_UM_SHOW_MSG_BOX        posted
//
// A push for the transfer window that no window takes (none registered, or
// the post failed) is answered with code -1, so that the transfer service
// knows it went unseen; the other pushes answer 0 then.
//
// Every message but serviceInitialized carries a copy of the request's "data"
// as its payload (kernel/MessagePayload.h), which the receiving window takes
// with TakePayload<Json::Value>.
// A copy that is never delivered (no such window, window gone, a send that
// timed out before the window took it) is deleted by the kernel.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "CountEvent.h"
#include "kernel/Message.h"

namespace rpc {
class rpc_request;
class rpc_response;
}  // namespace rpc

constexpr UINT WM_UM_TF_EVENT = 1050;
constexpr UINT WM_UM_ONLINE_EDIT_SHOW_PRO = 1057;
constexpr UINT WM_UM_ONLINE_EDIT_UPDATE_PRO = 1058;
constexpr UINT WM_UM_ONLINE_EDIT_END_PRO = 1059;
constexpr UINT WM_UM_MSG_NEW = 1065;
constexpr UINT WM_UM_SERVICE_INITIALIZED = 1083;
constexpr UINT WM_UM_SHOW_MSG_BOX = 1086;
constexpr UINT WM_UM_ONLINE_EDIT_STATUS_CHANGE = 1109;

// Window ids of the registry that this server addresses.
enum : int {
  kWndMainDlg = 0,
  kWndExplorerView = 3,
  kWndMessageView = 4,
  kWndTransferView = 5,
};

// The edit-cancel flag of the explorer window: the progress dialog's cancel
// state, which the answer to "online_edit_update_pro" carries.
std::atomic<bool>& OnlineEditCancelFlag();

class CRpcService {
 public:
  static CRpcService& GetInstance();

  // Starts the server thread on "127.0.0.1" and `port` and returns at once.
  // The server runs once per process: while it runs, later calls (every
  // login makes one) change nothing and answer false.
  bool StartService(int port);
  // Stops serving and joins the server thread. Also done at process exit.
  void StopService();
  // The port that was bound and published; 0 while not serving.
  int ServingPort() const { return m_port.load(); }
  // Waits until the server serves (true) or gave up (false).
  bool WaitUntilServing(std::chrono::milliseconds timeout);

  // The handler registered as "invoke".
  void _invoke(const rpc::rpc_request& request, rpc::rpc_response& response);
  // The answer text for one request text (the work of _invoke).
  std::string Dispatch(const std::string& requestText);

  // How windows are found: the application shell's window registry.
  // Without a lookup no window is registered.
  static void SetWindowLookup(std::function<HWND(int id)> lookup);
  // How long a sent message may wait for its window (30 s by default, below
  // the callers' 60 s so that they still get an answer).
  static void SetSendTimeout(unsigned millis);

  ~CRpcService();

 private:
  CRpcService() = default;
  void run_service(std::string host, int port);

  std::mutex m_lock;
  std::condition_variable m_stateChanged;
  bool m_started = false;
  bool m_gaveUp = false;
  std::atomic<int> m_port{0};
  CCountEvent m_park;
  std::thread m_thread;
};
