#pragma once
// The transfer service's notifications to the interface program: each is an
// "invoke" call {"func", "data"} (time-out 60 s). An answer whose code is not
// 0, or that cannot be read, is sent again, up to four calls in all, 100 ms
// apart; the method returns the last code (-1 when no answer could be read).
// A notification that still fails is logged and not repeated later.
//
// Shared by every thread of the service; calls run on the calling thread.
#include <json/json.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "RPC_Caller.h"
#include "TableData.h"
#include "http/HttpOutcome.h"

class CorvantaAppRpcClient {
 public:
  explicit CorvantaAppRpcClient(int port);

  int _doInvoke(const std::string& func, const Json::Value& data);

  int insertDownloadItems(const Json::Value& rows);
  int insertUploadItems(const Json::Value& rows);
  int insertTransferItems(Json::Value rows);
  int updateDownloadItem(int progressType, const download_file_table_data& row, double total, double now, double speed);
  int updateUploadItem(int progressType, const upload_file_table_data& row, double total, double now, double speed);
  // `retryIn`: seconds until the service tries a task that failed on the
  // network again by itself ("retry_in"; 0 leaves the key out);
  // `httpStatus`: the HTTP status behind a failure 3 ("http_status"; 0
  // leaves the key out); `cause`: what lies behind a local failure when its
  // code does not say it ("local_cause", LocalCause of ErrorNo.h; 0 leaves
  // the key out); `proxyDoubt`: why the proxy's 407 of a 49 stood, its user
  // and password refused ("credentials_refused": true) or a Kerberos sign-in
  // with no ticket at hand ("ticket_missing": true); Asks leaves both out;
  // `serverPage`: a failure on a page where an answer or a block was due
  // that came over a connection verified for the server, the server's own
  // (a maintenance page) rather than the network's ("server_page": true;
  // false leaves the key out).
  int completeDownloadItem(const download_file_table_data& row, int retryIn = 0, int httpStatus = 0, int cause = 0,
                           HttpOutcome::ProxyDoubt proxyDoubt = HttpOutcome::ProxyDoubt::Asks, bool serverPage = false);
  int completeUploadItem(const upload_file_table_data& row, int retryIn = 0, int httpStatus = 0,
                         HttpOutcome::ProxyDoubt proxyDoubt = HttpOutcome::ProxyDoubt::Asks, bool serverPage = false);
  int completeDownloadItems(const std::vector<std::shared_ptr<download_file_table_data>>& rows);
  int tasksUploadCompleteToTransferList(const std::vector<std::shared_ptr<upload_file_table_data>>& rows);
  // "complete_tf_items" for uploads, as tasksUploadCompleteToTransferList
  // sends it, without its info line (finished batches of a folder upload).
  int completeUploadItems(const std::vector<std::shared_ptr<upload_file_table_data>>& rows);
  int serviceInitialized();
  int taskCountChanged(const Json::Value& data);

  // The per-row objects of the completion notifications.
  static Json::Value DownloadDone(const download_file_table_data& row);
  static Json::Value UploadDone(const upload_file_table_data& row);

  void setRetryPause(std::chrono::milliseconds pause) { m_retryPause = pause; }

 private:
  RPC_Caller m_caller;
  std::chrono::milliseconds m_retryPause{100};
};
