#pragma once
// Base of every HTTP request of the core library. One object is one request:
// perform() makes a libcurl handle, lets the virtual set-up steps configure it
// in a fixed order, runs the transfer on the calling thread, maps the outcome
// to ErrorNo (HttpOutcome), logs failures and releases the handle.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "http/ErrorNo.h"

class CHttpBase {
 public:
  // Milliseconds; for callers that want a long transfer.
  static const int CURL_HTTP_DEFAULT_TIMEOUT = 1200000;

  CHttpBase();
  CHttpBase(const CHttpBase& other);
  CHttpBase& operator=(const CHttpBase& other);
  virtual ~CHttpBase();

  // The set-up steps, in the order perform() runs them, are the virtual
  // members below; subclasses override single steps.
  virtual ErrorNo perform();

  void setTimeout(int ms) { m_timeoutMs = ms; }
  void setURL(const char* url) { m_url = url ? url : ""; }
  const std::string& getURL() const { return m_url; }
  // Splits the text at line feeds and appends each piece as a header line.
  void setSendHeader(const char* headers);
  const std::string& getRecvData() const { return m_recvData; }
  const std::string& getRecvHeader() const { return m_recvHeader; }
  int getHttpCode() const { return m_httpCode; }
  // Asked during the transfer; true stops it with Err_UserCancel. An empty
  // function removes the delegate.
  void setCancelDelegate(std::function<bool()> cancel) { m_cancel = std::move(cancel); }
  // KiB per second; 0 sets no limit.
  void setUploadBandWidth(unsigned kib) { m_uploadSpeed = static_cast<double>(kib); }
  void setDownLoadBandWidth(unsigned kib) { m_downloadSpeed = static_cast<double>(kib); }

  // Log filters: calls whose bodies never go into the failure log, and
  // expected answers that are no errors.
  bool IsSecurityCallInterface();
  bool IsNotRealErrorCallInterface(const ErrorNo& code);

  // Library-wide set-up of libcurl (and OpenSSL's locking, which OpenSSL 3
  // does itself). The library runs this once at load.
  static ErrorNo initGlobal();
  static void uninitGlobal();
  static void init_ssl_mutex();
  static void uiinit_sll_metux();
  static void locking_function(int mode, int n, const char* file, int line);
  static void init_ssl_thread_safer();
  static unsigned long thread_id_function();

  static std::mutex* m_ssl_mutex_array;
  static int m_ssl_mutex_count;

 protected:
  virtual ErrorNo _initCurl();
  virtual void _cleanUpCurl();
  virtual bool _isUsingHttps();
  virtual int _curlSetUrlAddress();
  virtual int _curlSetUploadSpeed();
  virtual int _curlSetDownloadSpeed();
  virtual int _curlSetTimeOutMS();
  virtual int _curlSetSendHeader();
  virtual int _curlSetProgressFunction();
  virtual int _curlSetProxy();
  virtual int _curlSetRecvDataFunction();
  virtual int _curlSetRecvHeaderFunction();
  virtual int _curlSetProtocols();
  virtual int _curlSetDIY();
  virtual std::string getPostData();

  static size_t defaultWriteStreamFunc(void* data, size_t size, size_t count, std::string* out);
  static int progressCallback(CHttpBase* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                              curl_off_t ulnow);
  static CURLcode sslctx_function(CURL* handle, void* sslctx, void* parm);

  // The trust anchors of an HTTPS transfer besides the system's CAs.
  struct TlsAnchors {
    std::string pem;
    std::string caFile;
  };

  CURL* m_curl = nullptr;
  std::string m_url;
  std::vector<std::string> m_headerLines;
  curl_slist* m_headerList = nullptr;
  int m_timeoutMs;
  std::string m_recvData;
  std::string m_recvHeader;
  int m_httpCode = 0;
  std::function<bool()> m_cancel;
  double m_uploadTotal = 0;
  double m_uploadDone = 0;
  double m_downloadTotal = 0;
  double m_downloadDone = 0;
  double m_uploadSpeed = 0;
  double m_downloadSpeed = 0;
  TlsAnchors m_tls;

 private:
  void rebuildHeaderList();
};
