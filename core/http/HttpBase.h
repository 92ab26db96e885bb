#pragma once
// Base of every HTTP request of the core library. One object is one request:
// perform() makes a libcurl handle, lets the virtual set-up steps configure it
// in a fixed order, runs the transfer on the calling thread, maps the outcome
// to ErrorNo (HttpOutcome::MapTransfer), logs failures (received bodies only
// as secret::BodyForLog shows them) and releases the handle.
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <openssl/types.h>

#include "context/Delegates.h"
#include "http/ErrorNo.h"
#include "http/HttpOutcome.h"

// A C handle that belongs to one request object and is freed with it. A copy
// of a request starts without one and an assignment leaves the target's own
// handle alone, so no two requests ever share or steal a live handle and the
// request classes can keep their implicit copy operations.
template <typename T, auto Free>
class RequestHandle {
 public:
  RequestHandle() = default;
  RequestHandle(const RequestHandle&) noexcept {}
  RequestHandle& operator=(const RequestHandle&) noexcept { return *this; }
  ~RequestHandle() { reset(); }

  T* get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }
  // Gives the handle up without freeing it.
  T* release() {
    T* handle = m_handle;
    m_handle = nullptr;
    return handle;
  }
  // Frees the handle held so far and holds `handle` instead.
  void reset(T* handle = nullptr) {
    if (m_handle) Free(m_handle);
    m_handle = handle;
  }

 private:
  T* m_handle = nullptr;
};

inline void CloseRequestFile(FILE* file) { std::fclose(file); }

using CurlEasyHandle = RequestHandle<CURL, &curl_easy_cleanup>;
using CurlStringList = RequestHandle<curl_slist, &curl_slist_free_all>;
using CurlMimeHandle = RequestHandle<curl_mime, &curl_mime_free>;
using RequestFile = RequestHandle<FILE, &CloseRequestFile>;

// The calling thread's own cache of open connections (libcurl's share
// interface, connections only), created on first use and closed when the
// thread ends. Requests of one thread that are given it reuse a kept-alive
// connection to the same host instead of connecting anew; nothing else is
// shared: each request still makes its own handle with its own URL, headers,
// time-out, limits and delegates, and libcurl reuses a connection only for a
// request with matching TLS settings. Never hand it to another thread.
CURLSH* ThreadConnectionCache();

// The calling thread's kept easy handle, for requests that ask for it
// (CHttpBase::setKeptHandle): taken for one perform with the options of a new
// handle, given back with its options reset, and cleaned up when the thread
// ends. Null while the thread's kept handle is in use (or none can be made).
CURL* TakeThreadHandle();
void GiveBackThreadHandle(CURL* handle);

// The limits of the file and block transfers: connecting gives up after 10 s,
// and a transfer slower than 512 bytes a second for `lowSpeedSeconds` is
// aborted. libcurl's code of the first option that fails.
CURLcode SetSlowTransferLimits(CURL* curl, long lowSpeedSeconds);

// The origin of a URL as the redirect rule compares it: "scheme://host:port",
// scheme and host in lower case, the scheme's own port when none is given.
// Empty when libcurl's URL parser does not take the URL.
std::string UrlOrigin(const std::string& url);

// Whether a CA file can be used as the program uses one (OpenSSL's loader of
// PEM certificate files), and why not: missing, not a regular file,
// unreadable, empty, or no readable PEM file (other bytes, or a block that
// cannot be read anywhere in it).
HttpOutcome::CaFileDoubt CheckCaFile(const std::string& path);

class CHttpBase {
 public:
  // Milliseconds; for callers that want a long transfer.
  static const int CURL_HTTP_DEFAULT_TIMEOUT = 1200000;

  CHttpBase();
  virtual ~CHttpBase() = default;
  CHttpBase(const CHttpBase&) = default;
  CHttpBase& operator=(const CHttpBase&) = default;

  // The set-up steps, in the order perform() runs them, are the virtual
  // members below; subclasses override single steps. A step that returns
  // non-zero (a libcurl code) ends the request before the transfer with
  // HttpOutcome::FromCurlCode of it.
  virtual ErrorNo perform();

  void setTimeout(int ms) { m_timeoutMs = ms; }
  void setURL(const char* url) { m_url = url ? url : ""; }
  const std::string& getURL() const { return m_url; }
  // Splits the text at line feeds and appends each piece as a header line.
  void setSendHeader(const char* headers);
  const std::string& getRecvData() const { return m_recvData; }
  const std::string& getRecvHeader() const { return m_recvHeader; }
  // The HTTP status of the last perform(); after a failed transfer only a
  // status that refused the request before the failure (it decides the
  // outcome), else 0.
  //
  // A request whose body can be sent again (rewindBody: the block PUTs) that
  // ends with an HTTP/2 stream or framing failure (or, over HTTPS, a send or
  // receive failure: a proxy may drop the connection) before any status came is
  // sent once more at once, over HTTP/1.1 on a new connection: a proxy that
  // refuses a body (HAProxy's deny, Apache's Require) answers so on HTTP/2
  // by cancelling the stream, and libcurl keeps no status of it; over
  // HTTP/1.1 the status arrives. Only the second send's outcome counts.
  int getHttpCode() const { return m_httpCode; }
  // The libcurl code the last perform() ended with (0 when the transfer ran
  // to its end, whatever the HTTP status).
  int getCurlCode() const { return m_curlCode; }
  // True when the last perform() ended with Err_Redirect_Refused: the answer
  // sent the request to another origin, and nothing was sent there.
  bool redirectRefused() const { return m_redirectRefused; }
  // What stood in the way when the last perform() ended with
  // Err_Certificate_Untrusted or Err_Proxy_Refused (its code is Err_None
  // otherwise).
  const HttpOutcome::PathRefusal& pathRefusal() const { return m_pathRefusal; }
  // Asked during the transfer; true stops it with Err_UserCancel. An empty
  // function removes the delegate. Replaces a subclass's stop check.
  void setCancelDelegate(std::function<bool()> cancel) {
    m_cancel = std::move(cancel);
    m_stopCheck = nullptr;
  }
  // Told of the transfer on progress ticks; what its answer means is the
  // request kind's (see its setCancelDelegate).
  void setProgressDelegate(VRFILE_UPDOWN::ProgressDelegate progress) { m_progress = std::move(progress); }
  // KiB per second; 0 sets no limit.
  void setUploadBandWidth(unsigned kib) { m_uploadSpeed = static_cast<double>(kib); }
  void setDownLoadBandWidth(unsigned kib) { m_downloadSpeed = static_cast<double>(kib); }
  // Connections to reuse and to leave open for later requests (for example
  // ThreadConnectionCache()); null opens a connection for this request only.
  // Like the other settings it holds for the next perform only.
  void setConnectionShare(CURLSH* share) { m_share = share; }
  // Performs with the calling thread's kept easy handle (TakeThreadHandle)
  // instead of a new one, so that a run of small requests on one thread does
  // not build and tear down a handle each: the handle starts with default
  // options and gets every setting of this request, as a new one would. A
  // new handle is used while the kept one is busy. Holds for the next
  // perform only.
  void setKeptHandle(bool on) { m_keptHandle = on; }
  // Whether the answer may come compressed (gzip, unpacked on arrival; on
  // by default). Holds for the next perform only.
  void setCompressedAnswer(bool on) { m_compressedAnswer = on; }
  // The largest answer body kept (bytes, as unpacked; 0: no bound) by the
  // default write step. A longer answer is not read on: the transfer stops
  // as the bytes past the bound arrive (or at once, when the announced
  // length is past it), nothing of it is kept, and perform() returns
  // Err_Server_Unknown (13), the answer that cannot be used. Holds for
  // every perform of the object.
  void setAnswerLimit(size_t bytes) { m_answerLimit = bytes; }
  // The wait (seconds) the last perform's 429 or 503 asked for with its
  // Retry-After, up to HttpOutcome::kLongestWaitAsked; 0 when none did.
  int getWaitAsked() const { return m_waitAsked; }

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
  // The look at a received answer (HttpOutcome::InspectBody of m_recvData);
  // a request that reads the answer itself reads it here, once.
  virtual HttpOutcome::BodyKind inspectAnswer(int* code);
  // The received body as the request keeps it.
  virtual const std::string& answerBody() const { return m_recvData; }
  // Puts the body back to its start for one more send (see getHttpCode);
  // false for a request that is not sent again so (the default: a POST may
  // have done its work before its stream failed).
  virtual bool rewindBody() { return false; }

  static size_t defaultWriteStreamFunc(void* data, size_t size, size_t count, std::string* out);
  // The default header step: the header lines into m_recvHeader.
  static size_t headerFunc(void* data, size_t size, size_t count, CHttpBase* self);
  // The default write step: the received body, up to the answer limit.
  static size_t boundedWriteFunc(void* data, size_t size, size_t count, CHttpBase* self);
  static int progressCallback(CHttpBase* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                              curl_off_t ulnow);
  static CURLcode sslctx_function(CURL* handle, void* sslctx, void* parm);

  // A subclass's own answer to "stop?", asked instead of the cancel delegate.
  // It is handed the request that is running, so a copy of a request asks
  // its own delegates and progress, never those of the request it came from.
  using StopCheck = bool (*)(CHttpBase& running);
  void setStopCheck(StopCheck check) {
    m_cancel = nullptr;
    m_stopCheck = check;
  }
  // The stop check answered by the running request's own member `Stop`.
  template <class Request, bool (Request::*Stop)()>
  void setStopCheckBy() {
    setStopCheck([](CHttpBase& running) {
      auto* self = dynamic_cast<Request*>(&running);
      return self != nullptr && (self->*Stop)();
    });
  }

  // The progress delegate told (`type`, total, done, speed) of the
  // transfer in that direction (PT_UPLOAD or PT_DOWNLOAD); its answer, false
  // when there is none.
  bool tellProgress(VRFILE_UPDOWN::ProgressType type);
  // From now on the progress delegate, told (Type, ...), decides whether to
  // stop.
  template <VRFILE_UPDOWN::ProgressType Type>
  void stopOnProgress() {
    setStopCheck([](CHttpBase& running) { return running.tellProgress(Type); });
  }

  // The trust anchors of an HTTPS transfer besides the system's CAs, and the
  // process-wide store built from all of them (null: libcurl loads the
  // system's CAs itself and the anchors are added to its store).
  struct TlsAnchors {
    std::string pem;
    std::string caFile;
    x509_store_st* store = nullptr;
  };

  CurlEasyHandle m_curl;
  std::string m_url;
  std::vector<std::string> m_headerLines;
  CurlStringList m_headerList;
  int m_timeoutMs;
  std::string m_recvData;
  std::string m_recvHeader;
  int m_httpCode = 0;
  int m_curlCode = 0;
  std::function<bool()> m_cancel;
  StopCheck m_stopCheck = nullptr;
  VRFILE_UPDOWN::ProgressDelegate m_progress;
  double m_uploadTotal = 0;
  double m_uploadDone = 0;
  double m_downloadTotal = 0;
  double m_downloadDone = 0;
  double m_uploadSpeed = 0;
  double m_downloadSpeed = 0;
  TlsAnchors m_tls;
  CURLSH* m_share = nullptr;
  bool m_keptHandle = false;
  bool m_compressedAnswer = true;
  size_t m_answerLimit = 0;
  bool m_answerTooLarge = false;
  // The answer the request asks for, as the transfer's note counts it
  // (HttpOutcome::Met): a JSON answer, a block, or neither.
  HttpOutcome::AnswerKind m_answerKind = HttpOutcome::kNoAnswerKind;

 private:
  bool m_usingKept = false;  // m_curl is the thread's kept handle
  // The redirect rule: every request goes to the origin of m_url only.
  std::string m_origin;         // UrlOrigin(m_url) of this perform
  std::string m_refusedOrigin;  // where a refused redirect pointed
  bool m_redirectRefused = false;
  int m_proxyChallenges = 0;   // 407s the proxy answered in this perform
  bool m_proxyTicket = false;  // this perform let Negotiate with a Kerberos ticket at hand
  int m_waitAsked = 0;
  HttpOutcome::PathRefusal m_pathRefusal;
  char m_errorWords[CURL_ERROR_SIZE] = {};  // libcurl's words on a failure (CURLOPT_ERRORBUFFER)
  int rebuildHeaderList();
  ErrorNo failedTransfer(CURLcode rc, long* decidedBy);
  bool resendOverHttp11(CURLcode rc);
  bool answerIsPage(long status, HttpOutcome::BodyKind kind);
  bool cameOverVerifiedTls();
  void noteWaitAsked(long status);
  void noteCaFile(HttpOutcome::CaFileDoubt doubt);
  int _curlSetFixedOptions();
  int _curlSetShare();
  int _curlSetRedirectGuard();
  static int redirectGuard(void* self, char* remoteIp, char* localIp, int remotePort, int localPort);
  // Marks the request refused when `target` (null: unknown) is not of its
  // origin; true then.
  bool refuseRedirectTo(const char* target);
  void noteFailureElsewhere();
  void noteRedirectAnswer(long status);
  const char* unfollowableRedirect(int rc);
  void logAnswer(int info, long status, HttpOutcome::BodyKind kind, int code);
  ErrorNo refuseLargeAnswer();
};
