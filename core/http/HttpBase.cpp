#include "http/HttpBase.h"

#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <tuple>

#include "LogTools.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/HttpOutcome.h"
#include "http/NetworkWatch.h"
#include "http/ProxyTicket.h"
#include "http/ServerApi.h"

std::mutex* CHttpBase::m_ssl_mutex_array = nullptr;
int CHttpBase::m_ssl_mutex_count = 0;

namespace {

// The first X.509 error the check of a server's certificate met in the TLS
// handshake of the calling thread's running request (0: none). libcurl does
// not always tell it: a chain whose signature fails ends as a handshake
// failure (35) naming OpenSSL's first queued error. A handshake runs on the
// thread that performs, so no request ever sees another's.
thread_local long t_verifyError = X509_V_OK;

// The check's own answer, unchanged; only its first failure is noted.
int NoteVerifyError(int ok, X509_STORE_CTX* check) {
  if (!ok && t_verifyError == X509_V_OK) t_verifyError = X509_STORE_CTX_get_error(check);
  return ok;
}

// Calls whose post data (passwords, link passwords) stays out of the
// transfer-failure line.
const char* const kSecurityPaths[] = {
    "/v1/cairn/link/update",      "/v1/cairn/link/verify",    "/v1/cairn/link/create",  "/v1/account/password/modify",
    "/v1/account/password/reset", "/v1/account/password/set", "/v1/account/login",      "/v1/account/signup",
    "/v1/announce/pop/list",      "/v1/announce/id/list",     "/v1/broadcast/pop/list", "/v1/broadcast/id/list",
};

int DefaultTimeoutMs() { return static_cast<int>(GLobalData::GetInstance().GetDefaultAPITimeOut() * 1000u); }

// The failure line is cut like the platform's formatted print: 1024 characters.
// A content type of pictures and files rather than of the service's JSON.
bool IsBinaryContentType(const char* type) {
  if (type == nullptr) return false;
  return strncasecmp(type, "image/", 6) == 0 || strncasecmp(type, "application/octet-stream", 24) == 0;
}

std::string CutTo1024(const std::string& text) {
  std::wstring wide = Utf8ToWide(text);
  if (wide.size() <= 1024) return text;
  return WideToUtf8(wide.substr(0, 1024));
}

// Adds the certificates of PEM text to a store; false when none was added.
bool AddPemText(X509_STORE* store, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  return added > 0;
}

// The trust store of every HTTPS connection: the system's CAs (libcurl's
// bundle and folder) and the configured anchors, parsed once per process and
// configuration instead of once per connection (OpenSSL 3 takes tens of
// milliseconds to read the system bundle, and every block connection, API
// connection and retry paid it). The stores are kept for the whole process;
// a configured CA file that changes (time, size) gets a new one. Null when a
// store cannot be built: the caller then lets libcurl load as before.
X509_STORE* SharedTrustStore(CURL* curl, const std::string& pem, const std::string& caFile) {
  const char* bundle = nullptr;
  const char* folder = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle) != CURLE_OK) bundle = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder) != CURLE_OK) folder = nullptr;
  struct stat st {};
  int64_t fileTime = 0, fileSize = -1;
  if (!caFile.empty() && ::stat(caFile.c_str(), &st) == 0) {
    fileTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    fileSize = static_cast<int64_t>(st.st_size);
  }
  using Key = std::tuple<std::string, std::string, std::string, std::string, int64_t, int64_t>;
  // Few configurations ever exist in one process; past this many the stores
  // are not cached any more.
  constexpr size_t kMaxStores = 16;
  // The cache holds one reference to each store (a TLS context that uses one
  // takes its own), given up when the process ends.
  struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
  };
  static std::mutex lock;
  static std::map<Key, std::unique_ptr<X509_STORE, StoreFree>> stores;
  const Key key{bundle ? bundle : "", folder ? folder : "", pem, caFile, fileTime, fileSize};
  std::lock_guard<std::mutex> g(lock);
  if (auto it = stores.find(key); it != stores.end()) return it->second.get();
  if (stores.size() >= kMaxStores) return nullptr;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  // As libcurl sets up its own store: the system's CAs when they load, and
  // intermediate certificates accepted as anchors.
  bool ok = true;
  if (bundle && *bundle && X509_STORE_load_file(store, bundle) != 1) ok = false;
  if (ok && folder && *folder && X509_STORE_load_path(store, folder) != 1) ok = false;
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  if (ok && !pem.empty() && !AddPemText(store, pem)) ok = false;
  if (ok && !caFile.empty() && X509_STORE_load_file(store, caFile.c_str()) != 1) ok = false;
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  stores.emplace(key, std::unique_ptr<X509_STORE, StoreFree>(store));
  return store;
}

}  // namespace

CURLcode SetSlowTransferLimits(CURL* curl, long lowSpeedSeconds) {
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 512L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds);
  return rc;
}

namespace {

// Scheme, host and port of a URL read as libcurl reads the URL of a transfer
// (a missing scheme guessed), scheme and host in lower case; the port is the
// scheme's own when the URL names none and `defaultPort`, else empty then.
// False when libcurl's URL parser does not take the URL.
bool ReadUrl(const std::string& url, bool defaultPort, std::string& scheme, std::string& host, std::string& port) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  auto lower = [](const char* text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  char* s = nullptr;
  char* h = nullptr;
  char* p = nullptr;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK;
  if (ok) {
    const CURLUcode got = curl_url_get(u, CURLUPART_PORT, &p, defaultPort ? CURLU_DEFAULT_PORT : 0);
    ok = got == CURLUE_OK || (!defaultPort && got == CURLUE_NO_PORT);
  }
  if (ok) {
    scheme = lower(s);
    host = lower(h);
    port = p ? p : "";
  }
  curl_free(s);
  curl_free(h);
  curl_free(p);
  curl_url_cleanup(u);
  return ok;
}

// The proxy libcurl takes from the environment for a URL, as far as its
// authentication needs: whether it speaks HTTP (a SOCKS proxy knows no
// Negotiate of HTTP's), its host, and whether its address names a user.
struct EnvProxy {
  bool set = false;
  bool http = false;
  std::string host;
  bool namesUser = false;
};

// Looked up as libcurl does: <scheme>_proxy, its upper-case name but for
// http, then all_proxy and ALL_PROXY; the first set counts.
EnvProxy EnvProxyFor(const std::string& url) {
  EnvProxy found;
  std::string scheme, host, port;
  if (!ReadUrl(url, false, scheme, host, port)) return found;
  std::string upper = scheme + "_PROXY";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& name : {scheme + "_proxy", scheme == "http" ? std::string() : upper, std::string("all_proxy"),
                                  std::string("ALL_PROXY")}) {
    const char* proxy = name.empty() ? nullptr : std::getenv(name.c_str());
    if (proxy == nullptr || *proxy == '\0') continue;
    found.set = true;
    CURLU* u = curl_url();
    if (u == nullptr) return found;
    char* user = nullptr;
    char* at = nullptr;
    char* kind = nullptr;
    if (curl_url_set(u, CURLUPART_URL, proxy, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
      found.namesUser = curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_OK && user != nullptr && *user != '\0';
      if (curl_url_get(u, CURLUPART_HOST, &at, 0) == CURLUE_OK && at != nullptr) found.host = at;
      found.http = curl_url_get(u, CURLUPART_SCHEME, &kind, 0) == CURLUE_OK && kind != nullptr &&
                   (strcasecmp(kind, "http") == 0 || strcasecmp(kind, "https") == 0);
    }
    curl_free(user);
    curl_free(at);
    curl_free(kind);
    curl_url_cleanup(u);
    return found;
  }
  return found;
}

// Whether a proxy's refusal offers Negotiate: a Proxy-Authenticate line of
// the answers received that names it.
bool OffersNegotiate(const std::string& headers) {
  static constexpr char kField[] = "Proxy-Authenticate:";
  static constexpr size_t kFieldLength = sizeof kField - 1;
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(start, end - start);
    start = end + 1;
    if (line.size() <= kFieldLength || strncasecmp(line.c_str(), kField, kFieldLength) != 0) continue;
    const size_t value = line.find_first_not_of(" \t", kFieldLength);
    if (value != std::string::npos && strncasecmp(line.c_str() + value, "Negotiate", 9) == 0 &&
        (value + 9 == line.size() || std::strchr(" \t\r,", line[value + 9]) != nullptr))
      return true;
  }
  return false;
}

// The host of a URL for the user's eyes: "name", or "name:port" when the URL
// names a port; never the user name or password a URL may carry.
std::string HostForUser(const std::string& url) {
  std::string scheme, host, port;
  if (!ReadUrl(url, false, scheme, host, port)) return std::string();
  return port.empty() ? host : host + ":" + port;
}

}  // namespace

HttpOutcome::CaFileDoubt CheckCaFile(const std::string& path) {
  using HttpOutcome::CaFileDoubt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? CaFileDoubt::Missing : CaFileDoubt::Unreadable;
  if (!S_ISREG(st.st_mode)) return CaFileDoubt::NotAFile;
  if (::access(path.c_str(), R_OK) != 0) return CaFileDoubt::Unreadable;
  if (st.st_size == 0) return CaFileDoubt::Empty;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return CaFileDoubt::Usable;  // no memory to tell: the handshake will
  const bool loaded = X509_STORE_load_file(store, path.c_str()) == 1;
  X509_STORE_free(store);
  ERR_clear_error();
  return loaded ? CaFileDoubt::Usable : CaFileDoubt::NotPem;
}

std::string UrlOrigin(const std::string& url) {
  std::string scheme, host, port;
  if (!ReadUrl(url, true, scheme, host, port)) return std::string();
  return scheme + "://" + host + ":" + port;
}

CHttpBase::CHttpBase() : m_timeoutMs(DefaultTimeoutMs()) {}

void CHttpBase::setSendHeader(const char* headers) {
  if (headers == nullptr || *headers == '\0') return;
  std::string text(headers);
  size_t start = 0;
  while (true) {
    size_t lf = text.find('\n', start);
    m_headerLines.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  if (m_curl) rebuildHeaderList();
}

int CHttpBase::rebuildHeaderList() {
  curl_slist* list = nullptr;
  for (const auto& line : m_headerLines) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) break;
    list = next;
  }
  CURLcode rc = m_curl ? curl_easy_setopt(m_curl.get(), CURLOPT_HTTPHEADER, list) : CURLE_OK;
  m_headerList.reset(list);
  return rc;
}

ErrorNo CHttpBase::perform() {
  m_curlCode = 0;
  m_httpCode = 0;  // this perform's status only, also when it fails
  m_redirectRefused = false;
  m_waitAsked = 0;
  m_refusedOrigin.clear();
  m_answerTooLarge = false;
  m_proxyChallenges = 0;
  m_proxyTicket = false;
  m_pathRefusal = HttpOutcome::PathRefusal();
  m_errorWords[0] = '\0';
  t_verifyError = X509_V_OK;
  _initCurl();
  if (!m_curl) {
    LogTools::LogPrintf("CHttpBase::perform执行完毕，请求的URL=【%s】，curl_easy_init失败", m_url.c_str());
    _cleanUpCurl();
    return Err_Curl_ReturnDataErr;
  }
  // A step that cannot set its options ends the request before any byte is
  // sent: a transfer without them (no time-out, no TLS check) is not the one
  // the caller asked for.
  using Step = int (CHttpBase::*)();
  static constexpr std::pair<const char*, Step> kSteps[] = {
      {"_curlSetUrlAddress", &CHttpBase::_curlSetUrlAddress},
      {"_curlSetUploadSpeed", &CHttpBase::_curlSetUploadSpeed},
      {"_curlSetDownloadSpeed", &CHttpBase::_curlSetDownloadSpeed},
      {"_curlSetTimeOutMS", &CHttpBase::_curlSetTimeOutMS},
      {"_curlSetRecvDataFunction", &CHttpBase::_curlSetRecvDataFunction},
      {"_curlSetRecvHeaderFunction", &CHttpBase::_curlSetRecvHeaderFunction},
      {"_curlSetProtocols", &CHttpBase::_curlSetProtocols},
      {"_curlSetProxy", &CHttpBase::_curlSetProxy},
      {"_curlSetProgressFunction", &CHttpBase::_curlSetProgressFunction},
      {"_curlSetSendHeader", &CHttpBase::_curlSetSendHeader},
      // The fixed options before the request's own, which may change them
      // (a block PUT reads its answer raw, so it asks for no compression).
      {"_curlSetFixedOptions", &CHttpBase::_curlSetFixedOptions},
      {"_curlSetDIY", &CHttpBase::_curlSetDIY},
      {"_curlSetShare", &CHttpBase::_curlSetShare},
      // Last, so that no option of the request's own replaces it.
      {"_curlSetRedirectGuard", &CHttpBase::_curlSetRedirectGuard},
  };
  for (const auto& [name, step] : kSteps) {
    int failed = (this->*step)();
    if (failed == 0) continue;
    LogTools::LogPrintf("CHttpBase::perform设置失败，请求的URL=【%s】，%s返回值=%d", m_url.c_str(), name, failed);
    m_curlCode = failed;
    _cleanUpCurl();
    const ErrorNo result = HttpOutcome::FromCurlCode(failed);
    if (result != m_pathRefusal.code) m_pathRefusal = HttpOutcome::PathRefusal();
    HttpOutcome::NoteOnThisThread(result, 0, m_pathRefusal);
    return result;
  }

  CURLcode rc = curl_easy_perform(m_curl.get());
  if (resendOverHttp11(rc)) rc = curl_easy_perform(m_curl.get());
  m_curlCode = static_cast<int>(rc);
  CURLcode info = CURLE_OK;
  long status = 0;
  HttpOutcome::BodyKind kind = HttpOutcome::BodyKind::Empty;
  int code = 0;
  if (rc != CURLE_OK) {
    int c = static_cast<int>(rc);
    // The caller's own stop stays a stop, wherever it found the transfer.
    if (!m_redirectRefused && rc != CURLE_ABORTED_BY_CALLBACK) noteFailureElsewhere();
    if (m_redirectRefused) {
      // On the way to another origin, with nothing sent there: logged below.
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
      // The caller's own stop (a paused or deleted transfer): nothing failed.
      LogTools::WriteWrenkitLog(CutTo1024(m_url + "  请求已被调用方停止（用户取消）"), LogTools::LOG_INFO, COMMON_LOG);
    } else {
      LogTools::LogPrintf("CHttpBase::perform执行完毕，请求的URL=【%s】，curl_easy_perform返回值=%d", m_url.c_str(), c);
      std::string line = m_url + "  接口发生错误  " + FormatString("CURL_ERROR：%d", c);
      if (!IsSecurityCallInterface())
        line += std::string("（") + curl_easy_strerror(rc) + ")" + ",post data=" + getPostData();
      line += std::string(",超时时间：") + FormatString("time_out_seconds：%d", m_timeoutMs / 1000);
      LogTools::WriteWrenkitLog(CutTo1024(line), LogTools::LOG_WARN, COMMON_LOG);
    }
  } else {
    info = curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (info == CURLE_OK) m_httpCode = static_cast<int>(status);
    if (info == CURLE_OK) noteRedirectAnswer(status);
    kind = inspectAnswer(&code);
    logAnswer(info, status, kind, code);
    if (info == CURLE_OK && HttpOutcome::AsksToWait(status)) noteWaitAsked(status);
  }
  ErrorNo result =
      rc != CURLE_OK ? failedTransfer(rc, &status) : HttpOutcome::MapTransfer(0, info == CURLE_OK, status, kind, code);
  // A page where JSON or a block was due, or a redirect elsewhere: the
  // transfer's note learns that the request was diverted; the server's own
  // answer of its kind, that it was served.
  const bool page = rc == CURLE_OK && info == CURLE_OK && !m_redirectRefused && answerIsPage(status, kind);
  const bool serverPage = page && cameOverVerifiedTls();
  if (page && m_answerKind == HttpOutcome::kBlockAnswer) {
    LogTools::LogPrintf("CHttpBase::perform: 【%s】 was answered with a page in place of a block", m_url.c_str());
    result = Err_Server_Unknown;
  }
  if (serverPage)
    LogTools::LogPrintf(
        "CHttpBase::perform: the page that answered 【%s】 came over a connection verified for the "
        "server: the server's own (maintenance?)",
        m_url.c_str());
  if (m_redirectRefused || page)
    HttpOutcome::NoteAnswerOnThisThread(m_answerKind, true, serverPage);
  else if (rc == CURLE_OK && info == CURLE_OK &&
           (m_answerKind == HttpOutcome::kApiAnswer ? kind == HttpOutcome::BodyKind::Code
                                                    : status >= 200 && status <= 299))
    HttpOutcome::NoteAnswerOnThisThread(m_answerKind, false);
  if (m_redirectRefused) {
    LogTools::LogPrintf("CHttpBase::perform未跟随跳转，请求的URL=【%s】，跳转目标在其他来源【%s】", m_url.c_str(),
                        m_refusedOrigin.c_str());
    result = Err_Redirect_Refused;
  } else if (const char* why = unfollowableRedirect(rc)) {
    LogTools::LogPrintf("CHttpBase::perform未跟随跳转，请求的URL=【%s】，跳转无法跟随（%s）", m_url.c_str(), why);
    result = Err_Redirect_Unfollowable;
  }
  if (m_answerTooLarge || rc == CURLE_FILESIZE_EXCEEDED) result = refuseLargeAnswer();
  if (result != m_pathRefusal.code) m_pathRefusal = HttpOutcome::PathRefusal();
  // The transfer this request serves (if any) learns which status failed it.
  HttpOutcome::NoteOnThisThread(result, info == CURLE_OK ? status : 0, m_pathRefusal);
  _cleanUpCurl();
  return result;
}

// The stream of a body failed on HTTP/2 before any status came: a proxy
// may have refused the body and cancelled the stream, and libcurl keeps no
// status of it. A proxy that drops the whole connection instead (HAProxy
// now and then) leaves a send or receive failure (55, 56: whichever libcurl
// was doing when the reset came), which libcurl does not tell from one on
// HTTP/1.1: any HTTPS request may have gone over HTTP/2. The same request
// once more, over HTTP/1.1 on a connection
// of its own, learns the status; the handle keeps every other setting. It
// waits for the go-ahead (100 Continue) before the body: a refusal then
// comes before any byte of it, and a proxy that closes the connection after
// its refusal cannot cut the status off with a reset while the body still
// goes (a server that says nothing gets the body after libcurl's short wait).
bool CHttpBase::resendOverHttp11(CURLcode rc) {
  const bool dropped = (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR) && _isUsingHttps();
  if (rc != CURLE_HTTP2_STREAM && rc != CURLE_HTTP2 && !dropped) return false;
  long status = 0;
  if (m_redirectRefused || curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
      status != 0 || !rewindBody())
    return false;
  std::erase_if(m_headerLines, [](const std::string& line) { return strncasecmp(line.c_str(), "Expect:", 7) == 0; });
  m_headerLines.push_back("Expect: 100-continue");
  if (rebuildHeaderList() != CURLE_OK ||
      curl_easy_setopt(m_curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) != CURLE_OK ||
      curl_easy_setopt(m_curl.get(), CURLOPT_FRESH_CONNECT, 1L) != CURLE_OK)
    return false;
  LogTools::LogPrintf(
      "CHttpBase::perform: 【%s】 failed on HTTP/2 (%d) before any status; sent once more over HTTP/1.1", m_url.c_str(),
      static_cast<int>(rc));
  m_recvData.clear();
  m_recvHeader.clear();
  m_answerTooLarge = false;
  m_proxyChallenges = 0;
  m_errorWords[0] = '\0';
  t_verifyError = X509_V_OK;
  return true;
}

// A 429 or 503 that says when to come back (Retry-After, in seconds or as
// an HTTP date: libcurl reads both): the transfer this request serves
// waits at least so long, up to HttpOutcome::kLongestWaitAsked.
void CHttpBase::noteWaitAsked(long status) {
  curl_off_t after = 0;
  if (curl_easy_getinfo(m_curl.get(), CURLINFO_RETRY_AFTER, &after) != CURLE_OK || after <= 0) return;
  const int seconds = static_cast<int>(std::min<curl_off_t>(after, HttpOutcome::kLongestWaitAsked));
  m_waitAsked = seconds;
  LogTools::LogPrintf("CHttpBase::perform: 【%s】 answered HTTP %ld and asked to wait %d s", m_url.c_str(), status,
                      seconds);
  HttpOutcome::NoteWaitOnThisThread(seconds);
}

// A 200 whose body is a page of HTML where the request asked for JSON (an
// answer that is no JSON and begins with "<") or for a block (an answer of
// an HTML type that begins with "<"): what a captive portal's sign-in page
// looks like to a request it takes over.
bool CHttpBase::answerIsPage(long status, HttpOutcome::BodyKind kind) {
  if (status != 200 || m_answerKind == HttpOutcome::kNoAnswerKind) return false;
  const std::string& body = answerBody();
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || body[first] != '<') return false;
  if (m_answerKind == HttpOutcome::kApiAnswer)
    return kind == HttpOutcome::BodyKind::NotJson || kind == HttpOutcome::BodyKind::NotObject;
  char* type = nullptr;
  if (curl_easy_getinfo(m_curl.get(), CURLINFO_CONTENT_TYPE, &type) != CURLE_OK || type == nullptr) return false;
  return strncasecmp(type, "text/html", 9) == 0 || strncasecmp(type, "application/xhtml+xml", 21) == 0;
}

// The answer came over HTTPS from the request's own origin: libcurl checked
// the server's certificate and its name (_curlSetProtocols), and a redirect
// elsewhere is never followed, so nothing between the program and the
// server (a captive portal) can have made it.
bool CHttpBase::cameOverVerifiedTls() {
  char* at = nullptr;
  if (curl_easy_getinfo(m_curl.get(), CURLINFO_EFFECTIVE_URL, &at) != CURLE_OK || at == nullptr) return false;
  return m_origin.compare(0, 8, "https://") == 0 && UrlOrigin(at) == m_origin;
}

// The configured CA file stood in the way (51): it is named, with why.
void CHttpBase::noteCaFile(HttpOutcome::CaFileDoubt doubt) {
  m_pathRefusal.code = Err_CaFile_Unusable;
  m_pathRefusal.file = m_tls.caFile;
  m_pathRefusal.fileDoubt = doubt;
  LogTools::LogPrintf("CHttpBase::perform: the CA file 【%s】 cannot be used (%d)", m_tls.caFile.c_str(),
                      static_cast<int>(doubt));
}

// What arrived before a failed transfer decides what it means
// (HttpOutcome::FromFailedTransfer): the proxy's refusal of the tunnel, a
// server status that refused the request, or the server's certificate. Each
// gets a line of its own, naming the host and why; `decidedBy` receives the
// status that decided the outcome (the proxy's or the server's), else 0.
ErrorNo CHttpBase::failedTransfer(CURLcode rc, long* decidedBy) {
  CURL* curl = m_curl.get();
  long proxy = 0, status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxy) != CURLE_OK) proxy = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  const long verifyError = t_verifyError;
  const ErrorNo result = HttpOutcome::FromFailedTransfer(static_cast<int>(rc), proxy, status, verifyError);
  *decidedBy = 0;
  char* at = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &at) != CURLE_OK || at == nullptr) at = m_url.data();
  if (result == Err_Proxy_Refused) {
    *decidedBy = proxy;
    m_pathRefusal.code = result;
    m_pathRefusal.host = HostForUser(at);
    m_pathRefusal.status = static_cast<int>(proxy);
    // libcurl asks again after a 407 only with an answer to its challenge:
    // a second 407 refused the credentials themselves. A single one that
    // offered Negotiate, where no ticket let the program answer it, wants a
    // Kerberos sign-in this computer does not have.
    using HttpOutcome::ProxyDoubt;
    m_pathRefusal.proxyDoubt = proxy != 407                                      ? ProxyDoubt::Asks
                               : m_proxyChallenges >= 2                          ? ProxyDoubt::CredentialsRefused
                               : !m_proxyTicket && OffersNegotiate(m_recvHeader) ? ProxyDoubt::NoTicket
                                                                                 : ProxyDoubt::Asks;
    static constexpr const char* kWhy[] = {"", " (its user or password was refused)",
                                           " (it asks for a Kerberos sign-in and no ticket is at hand)"};
    LogTools::LogPrintf("CHttpBase::perform: the proxy refused the tunnel to 【%s】 with HTTP %ld%s",
                        m_pathRefusal.host.c_str(), proxy, kWhy[static_cast<int>(m_pathRefusal.proxyDoubt)]);
  } else if (result == Err_Curl_ReturnDataErr && HttpOutcome::IsRefusal(status)) {
    // Sent again, the request would be refused again: the status counts.
    *decidedBy = status;
    m_httpCode = static_cast<int>(status);
    LogTools::LogPrintf("CHttpBase::perform: 【%s】 was refused with HTTP %ld before the transfer failed (%d)",
                        m_url.c_str(), status, static_cast<int>(rc));
  } else if (result == Err_Certificate_Untrusted) {
    // The check's own error when it noted one; else libcurl's (its own
    // check of the name fails after the chain passed).
    long verify = verifyError;
    if (verify == X509_V_OK && curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify) != CURLE_OK)
      verify = X509_V_OK;
    m_pathRefusal.code = result;
    m_pathRefusal.host = HostForUser(at);
    m_pathRefusal.doubt = HttpOutcome::DoubtOf(verify, m_errorWords);
    m_pathRefusal.words = verifyError != X509_V_OK ? X509_verify_cert_error_string(verifyError) : m_errorWords;
    LogTools::LogPrintf("CHttpBase::perform: the certificate of 【%s】 is not trusted (check %ld): %s",
                        m_pathRefusal.host.c_str(), verify, m_errorWords);
  } else if (result == Err_CaFile_Unusable) {
    // The anchors failed to load in the handshake: the file, or the PEM
    // text the program was given.
    noteCaFile(m_tls.caFile.empty() ? HttpOutcome::CaFileDoubt::NotPem : CheckCaFile(m_tls.caFile));
  }
  return result;
}

// The redirect rule. A request's credentials (the session token, a block's
// headers from its description, a body that carries the token) are given for
// the origin (scheme, host, port) of its URL, and libcurl hands custom
// headers, cookies set by hand and a body sent again to whichever host a
// redirect names. So a request goes to that origin only: before each request
// of a transfer is sent, the address libcurl is about to send it to must have
// the URL's origin, or the transfer stops there with Err_Redirect_Refused
// (a connection to the other host may have been opened; nothing was sent on
// it). Redirects within the origin are followed as before by the requests
// that follow them (HTTPS only, at most 3: _curlSetProtocols).
int CHttpBase::_curlSetRedirectGuard() {
  m_origin = UrlOrigin(m_url);
  CURLcode rc = curl_easy_setopt(m_curl.get(), CURLOPT_PREREQFUNCTION, &CHttpBase::redirectGuard);
  if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_PREREQDATA, this);
  return rc;
}

int CHttpBase::redirectGuard(void* data, char*, char*, int, int) {
  auto* self = static_cast<CHttpBase*>(data);
  char* target = nullptr;
  if (curl_easy_getinfo(self->m_curl.get(), CURLINFO_EFFECTIVE_URL, &target) != CURLE_OK) target = nullptr;
  return self->refuseRedirectTo(target) ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

bool CHttpBase::refuseRedirectTo(const char* target) {
  const std::string origin = target ? UrlOrigin(target) : std::string();
  if (!origin.empty() && origin == m_origin) return false;
  m_redirectRefused = true;
  m_refusedOrigin = origin;
  return true;
}

// A transfer that failed on its way to another origin (a redirect to a host
// that cannot be reached or verified, or to plain HTTP) sent nothing there
// either: it ends as a refused redirect, so a redirect elsewhere has one
// outcome whether or not the other host answers.
void CHttpBase::noteFailureElsewhere() {
  char* at = nullptr;
  if (m_origin.empty() || curl_easy_getinfo(m_curl.get(), CURLINFO_EFFECTIVE_URL, &at) != CURLE_OK || at == nullptr)
    return;
  if (!UrlOrigin(at).empty()) refuseRedirectTo(at);
}

// A request that does not follow redirects (the API's POSTs, block PUTs) gets
// the redirect answer itself; one that names another origin ends the same way
// as a refused redirect, whatever its body says. One within the origin is a
// redirect the request cannot follow (unfollowableRedirect).
void CHttpBase::noteRedirectAnswer(long status) {
  char* target = nullptr;
  if (status < 300 || status > 399) return;
  if (curl_easy_getinfo(m_curl.get(), CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) return;
  refuseRedirectTo(target);
}

// A redirect within the origin that no retry gets past: a loop or more hops
// than allowed (libcurl's 47; hops to another origin were refused before),
// a redirect without a Location, one whose Location libcurl cannot take
// (its header past libcurl's size limit, an address it cannot read), and
// any redirect of a request that does not follow them (the API's POSTs,
// block PUTs: asked again, the same redirect comes). Why, or null when the
// transfer ended otherwise.
const char* CHttpBase::unfollowableRedirect(int rc) {
  if (rc == CURLE_TOO_MANY_REDIRECTS) return "a loop, or more than 3 redirects";
  long status = 0;
  if (curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 300 || status > 399 ||
      status == 304)
    return nullptr;
  if (rc == CURLE_OK) {
    // A request that follows redirects ends on one only when it has none to follow.
    char* target = nullptr;
    const bool none = curl_easy_getinfo(m_curl.get(), CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr;
    return none ? "no Location" : "a request that does not follow redirects";
  }
  // CURLE_TOO_LARGE (100) is what libcurl 8.6 and later say of a header past
  // the limit.
  if (rc == CURLE_OUT_OF_MEMORY || rc == 100 || rc == CURLE_URL_MALFORMAT) return "a Location that cannot be taken";
  return nullptr;
}

// The log lines of a finished transfer; received bodies go in only as
// secret::BodyForLog describes them.
void CHttpBase::logAnswer(int info, long status, HttpOutcome::BodyKind kind, int code) {
  char* type = nullptr;
  if (curl_easy_getinfo(m_curl.get(), CURLINFO_CONTENT_TYPE, &type) != CURLE_OK) type = nullptr;
  auto body = [&] { return secret::BodyForLog(m_recvData, type ? type : ""); };
  if (info != CURLE_OK) {
    LogTools::LogPrintf("curl_easy_getinfo 返回%d,返回body数据为:【%s】", info, body().c_str());
  } else if (status == 400) {
    LogTools::LogPrintf("请求URL=%s,CURLINFO_RESPONSE_CODE = 400", m_url.c_str());
  } else if (status != 200) {
    LogTools::LogPrintf("请求URL=%s,CURLINFO_RESPONSE_CODE = %d,返回body数据为:【%s】", m_url.c_str(),
                        static_cast<int>(status), body().c_str());
  }
  switch (kind) {
    case HttpOutcome::BodyKind::Code:
      if (code == 0) break;
      if (GLobalData::GetInstance().EnableDebugLog() || !IsNotRealErrorCallInterface(ToErrorNo(code))) {
        LOG_ERROR_LINE_AT(m_url + "  接口返回数据错误  " + body() + ",post data=" + getPostData() +
                              "\n------------------!!!--------------------",
                          "HttpBase", "CHttpBase::perform");
      }
      break;
    case HttpOutcome::BodyKind::NotJson:
    case HttpOutcome::BodyKind::NotObject:
      // A picture or file that a request asked for is its good answer.
      if (status == 200 && IsBinaryContentType(type)) {
        if (GLobalData::GetInstance().EnableDebugLog())
          LogTools::WriteWrenkitLog("接口【" + m_url + "】返回 " + body(), LogTools::LOG_INFO, COMMON_LOG);
        break;
      }
      LogTools::LogPrintf("接口【%s】返回数据错误 :%s", m_url.c_str(), body().c_str());
      break;
    default:
      break;
  }
}

ErrorNo CHttpBase::_initCurl() {
  CURL* kept = m_keptHandle ? TakeThreadHandle() : nullptr;
  m_usingKept = kept != nullptr;
  m_curl.reset(kept ? kept : curl_easy_init());
  return m_curl ? Err_None : Err_Curl_Init;
}

void CHttpBase::_cleanUpCurl() {
  if (m_curl) curl_easy_setopt(m_curl.get(), CURLOPT_HTTPHEADER, nullptr);
  m_headerList.reset();
  m_headerLines.clear();
  if (m_usingKept) GiveBackThreadHandle(m_curl.release());
  m_usingKept = false;
  m_keptHandle = false;
  m_compressedAnswer = true;
  m_curl.reset();
  m_timeoutMs = 60000;
  m_uploadTotal = m_uploadDone = m_downloadTotal = m_downloadDone = 0;
  m_uploadSpeed = m_downloadSpeed = 0;
  m_share = nullptr;
}

bool CHttpBase::_isUsingHttps() { return m_url.compare(0, 8, "https://") == 0; }

int CHttpBase::_curlSetUrlAddress() { return curl_easy_setopt(m_curl.get(), CURLOPT_URL, m_url.c_str()); }

int CHttpBase::_curlSetUploadSpeed() {
  if (m_uploadSpeed <= 0) return 0;
  return curl_easy_setopt(m_curl.get(), CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(m_uploadSpeed * 1024));
}

int CHttpBase::_curlSetDownloadSpeed() {
  if (m_downloadSpeed <= 0) return 0;
  return curl_easy_setopt(m_curl.get(), CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(m_downloadSpeed * 1024));
}

int CHttpBase::_curlSetTimeOutMS() {
  return curl_easy_setopt(m_curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeoutMs));
}

int CHttpBase::_curlSetSendHeader() { return rebuildHeaderList(); }

// The callback is told the running request itself (XFERINFODATA), bound here
// at perform time, so it always reports to the object that performs.
int CHttpBase::_curlSetProgressFunction() {
  CURL* curl = m_curl.get();
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CHttpBase::progressCallback);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  return rc;
}

// The proxy (libcurl's, from https_proxy and the like) gets the
// authentication it asks for: Digest and NTLM as well as Basic, and
// Negotiate. With more than one scheme allowed libcurl asks first without
// credentials and answers the scheme the proxy names, the one that sends no
// password first (Negotiate, Digest, NTLM), so the password goes in clear
// (Basic) only to a proxy that offers nothing else the program can answer.
// libcurl takes Negotiate whenever a proxy offers it and never falls back
// from it, and answers at all only with a proxy user set (an empty one is
// how a ticket is used). So Negotiate is let only where a Kerberos ticket
// for the proxy is at hand: then alone, with an empty user, where the
// address names no user; beside the rest where it names one, whose password
// then goes nowhere. Without a ticket a user and password pass as before.
int CHttpBase::_curlSetProxy() {
  CURL* curl = m_curl.get();
  const EnvProxy proxy = EnvProxyFor(m_url);
  m_proxyTicket = proxy.set && proxy.http && ProxyTicket::Usable(proxy.host);
  unsigned long schemes = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;
  if (m_proxyTicket && !proxy.namesUser) {
    CURLcode rc = curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NEGOTIATE));
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, "");
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, "");
    return rc;
  }
  if (m_proxyTicket || !proxy.namesUser) schemes |= CURLAUTH_NEGOTIATE;
  return curl_easy_setopt(curl, CURLOPT_PROXYAUTH, schemes);
}

int CHttpBase::_curlSetRecvDataFunction() {
  CURLcode rc = curl_easy_setopt(m_curl.get(), CURLOPT_WRITEFUNCTION, &CHttpBase::boundedWriteFunc);
  if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_WRITEDATA, this);
  // An answer that announces its length past the bound is refused before
  // a byte of it is read.
  if (rc == CURLE_OK && m_answerLimit > 0)
    rc = curl_easy_setopt(m_curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_answerLimit));
  return rc;
}

// An answer past the bound: what arrived of it is let go (no copy, no log
// of it), and the request ends as one whose answer cannot be used.
ErrorNo CHttpBase::refuseLargeAnswer() {
  LogTools::LogPrintf("CHttpBase::perform: the answer of 【%s】 is larger than %zu bytes and was not read",
                      m_url.c_str(), m_answerLimit);
  std::string().swap(m_recvData);
  return Err_Server_Unknown;
}

int CHttpBase::_curlSetRecvHeaderFunction() {
  CURLcode rc = curl_easy_setopt(m_curl.get(), CURLOPT_HEADERFUNCTION, &CHttpBase::headerFunc);
  if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_HEADERDATA, this);
  return rc;
}

// The header lines, kept as they come; a 407 status line (the proxy's
// answer to a CONNECT, handed on as every header) is counted as well.
size_t CHttpBase::headerFunc(void* data, size_t size, size_t count, CHttpBase* self) {
  const size_t n = size * count;
  const char* line = static_cast<const char*>(data);
  if (n > 12 && strncasecmp(line, "HTTP/", 5) == 0) {
    const char* space = static_cast<const char*>(std::memchr(line, ' ', n));
    if (space != nullptr && line + n - space > 4 && std::strncmp(space + 1, "407", 3) == 0 &&
        (space[4] == ' ' || space[4] == '\r' || space[4] == '\n'))
      ++self->m_proxyChallenges;
  }
  return defaultWriteStreamFunc(data, size, count, &self->m_recvHeader);
}

// The server is always verified (system CAs, plus the PEM text of GLobalData
// and the configured CA file); only HTTP(S) is spoken, and redirects go to
// HTTPS only.
int CHttpBase::_curlSetProtocols() {
  CURL* curl = m_curl.get();
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
  if (rc != CURLE_OK || !_isUsingHttps()) return rc;
  const GLobalData& g = GLobalData::GetInstance();
  m_tls.pem = g.GetCertFile();
  m_tls.caFile = g.GetCaFile();
  rc = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc != CURLE_OK) return rc;
  m_tls.store = SharedTrustStore(curl, m_tls.pem, m_tls.caFile);
  if (m_tls.store == nullptr && !m_tls.caFile.empty()) {
    // A CA file that cannot be used stops the request before it connects.
    if (const HttpOutcome::CaFileDoubt doubt = CheckCaFile(m_tls.caFile); doubt != HttpOutcome::CaFileDoubt::Usable) {
      noteCaFile(doubt);
      return CURLE_SSL_CACERT_BADFILE;
    }
  }
  if (m_tls.store != nullptr) {
    // The shared store replaces the one libcurl would fill, so libcurl loads
    // no CA file of its own for this connection.
    rc = curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  // Also without anchors of its own: the set-up notes why a certificate
  // failed its check.
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &m_tls);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &CHttpBase::sslctx_function);
  return rc;
}

int CHttpBase::_curlSetDIY() { return 0; }

HttpOutcome::BodyKind CHttpBase::inspectAnswer(int* code) { return HttpOutcome::InspectBody(m_recvData, code); }

// No signals from the resolver (requests run on worker threads); libcurl's
// words on a failure kept for its log line; compressed answers are accepted
// and unpacked, unless the request wants them plain. Every connection is
// kept alive with short probes and listed while open, so that one the
// network lost ends within seconds (NetworkWatch.h). The callbacks are the
// connection's for its whole life (libcurl keeps them with it), whichever
// request uses it later.
int CHttpBase::_curlSetFixedOptions() {
  CURLcode rc = curl_easy_setopt(m_curl.get(), CURLOPT_NOSIGNAL, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_SOCKOPTFUNCTION, &net_watch::SocketOpened);
  if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_SOCKOPTDATA, nullptr);
  if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_CLOSESOCKETFUNCTION, &net_watch::SocketClosed);
  if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_CLOSESOCKETDATA, nullptr);
  if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_ERRORBUFFER, m_errorWords);
  if (rc == CURLE_OK && m_compressedAnswer) rc = curl_easy_setopt(m_curl.get(), CURLOPT_ACCEPT_ENCODING, "gzip");
  return rc;
}

int CHttpBase::_curlSetShare() {
  if (m_share == nullptr) return 0;
  return curl_easy_setopt(m_curl.get(), CURLOPT_SHARE, m_share);
}

namespace {
struct ThreadCache {
  CURLSH* share = nullptr;
  CURL* kept = nullptr;
  bool keptBusy = false;
  // The handle first: a share is not let go while a handle uses it.
  ~ThreadCache() {
    if (kept) curl_easy_cleanup(kept);
    if (share) curl_share_cleanup(share);
  }
};
thread_local ThreadCache t_connections;
}  // namespace

CURL* TakeThreadHandle() {
  ThreadCache& t = t_connections;
  if (t.keptBusy) return nullptr;
  if (!t.kept) t.kept = curl_easy_init();
  if (!t.kept) return nullptr;
  t.keptBusy = true;
  return t.kept;
}

void GiveBackThreadHandle(CURL* handle) {
  ThreadCache& t = t_connections;
  if (!handle) return;
  if (handle != t.kept) {
    curl_easy_cleanup(handle);
    return;
  }
  // Every option back to its default (nothing points into the finished
  // request any more); the connections, the TLS sessions and the share stay.
  curl_easy_reset(handle);
  t.keptBusy = false;
}

CURLSH* ThreadConnectionCache() {
  if (t_connections.share == nullptr) {
    CURLSH* share = curl_share_init();
    if (share && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK) {
      curl_share_cleanup(share);
      share = nullptr;
    }
    t_connections.share = share;
  }
  return t_connections.share;
}

std::string CHttpBase::getPostData() { return std::string(); }

size_t CHttpBase::defaultWriteStreamFunc(void* data, size_t size, size_t count, std::string* out) {
  size_t n = size * count;
  try {
    out->append(static_cast<const char*>(data), n);
  } catch (const std::exception&) {
    return 0;
  }
  return n;
}

size_t CHttpBase::boundedWriteFunc(void* data, size_t size, size_t count, CHttpBase* self) {
  const size_t n = size * count;
  if (self->m_answerLimit > 0 && n > self->m_answerLimit - std::min(self->m_answerLimit, self->m_recvData.size())) {
    self->m_answerTooLarge = true;
    return 0;  // libcurl ends the transfer here
  }
  return defaultWriteStreamFunc(data, size, count, &self->m_recvData);
}

bool CHttpBase::tellProgress(VRFILE_UPDOWN::ProgressType type) {
  if (!m_progress) return false;
  if (type == VRFILE_UPDOWN::PT_UPLOAD) return m_progress(type, m_uploadTotal, m_uploadDone, m_uploadSpeed);
  return m_progress(type, m_downloadTotal, m_downloadDone, m_downloadSpeed);
}

int CHttpBase::progressCallback(CHttpBase* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                curl_off_t ulnow) {
  self->m_downloadTotal = static_cast<double>(dltotal);
  self->m_downloadDone = static_cast<double>(dlnow);
  self->m_uploadTotal = static_cast<double>(ultotal);
  self->m_uploadDone = static_cast<double>(ulnow);
  curl_off_t speed = 0;
  if (curl_easy_getinfo(self->m_curl.get(), CURLINFO_SPEED_DOWNLOAD_T, &speed) == CURLE_OK)
    self->m_downloadSpeed = static_cast<double>(speed);
  speed = 0;
  if (curl_easy_getinfo(self->m_curl.get(), CURLINFO_SPEED_UPLOAD_T, &speed) == CURLE_OK)
    self->m_uploadSpeed = static_cast<double>(speed);
  if (self->m_stopCheck) return self->m_stopCheck(*self) ? 1 : 0;
  if (self->m_cancel && self->m_cancel()) return 1;
  return 0;
}

CURLcode CHttpBase::sslctx_function(CURL*, void* sslctx, void* parm) {
  const TlsAnchors* anchors = static_cast<const TlsAnchors*>(parm);
  if (anchors == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslctx);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &NoteVerifyError);
  if (anchors->store != nullptr) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), anchors->store);
    return CURLE_OK;
  }
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  if (!anchors->pem.empty() && !AddPemText(store, anchors->pem)) return CURLE_SSL_CACERT_BADFILE;
  if (!anchors->caFile.empty() && X509_STORE_load_file(store, anchors->caFile.c_str()) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

bool CHttpBase::IsSecurityCallInterface() {
  for (const char* path : kSecurityPaths)
    if (m_url.find(path) != std::string::npos) return true;
  return false;
}

bool CHttpBase::IsNotRealErrorCallInterface(const ErrorNo& code) {
  if (code == 4003 && m_url.find(server_api::file_match_api) != std::string::npos) return true;
  if (code == 4006 && m_url.find(server_api::file_upload_diff_api) != std::string::npos) return true;
  // The lock status of an item nobody locked is answered 4004: the common
  // answer to every right click and open, not a failure.
  if (code == 4004 && m_url.find(server_api::file_lock_status_api) != std::string::npos) return true;
  // The dual-factor check answers 2020 while the login waits for the phone.
  if (code == 2020 && m_url.find(server_api::account_auth_check) != std::string::npos) return true;
  // An upload under a name that exists answers 4010 at its creation; the
  // upload goes on as a new version of that file.
  if (code == Err_Already_Exist)
    for (const char* create : {server_api::file_upload_create_api_v3, server_api::cairn_file_huge_upload_create,
                               server_api::cairn_file_tiny_upload_create})
      if (m_url.find(create) != std::string::npos) return true;
  return false;
}

ErrorNo CHttpBase::initGlobal() {
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return Err_Curl_Init;
  init_ssl_thread_safer();
  return Err_None;
}

void CHttpBase::uninitGlobal() {
  curl_global_cleanup();
  uiinit_sll_metux();
}

void CHttpBase::init_ssl_mutex() {
  if (m_ssl_mutex_array) return;
  int n = CRYPTO_num_locks();
  if (n < 1) n = 1;
  m_ssl_mutex_array = new (std::nothrow) std::mutex[static_cast<size_t>(n)];
  m_ssl_mutex_count = m_ssl_mutex_array ? n : 0;
}

void CHttpBase::uiinit_sll_metux() {
  delete[] m_ssl_mutex_array;
  m_ssl_mutex_array = nullptr;
  m_ssl_mutex_count = 0;
}

void CHttpBase::locking_function(int mode, int n, const char*, int) {
  if (m_ssl_mutex_array == nullptr || n < 0 || n >= m_ssl_mutex_count) return;
  if (mode & CRYPTO_LOCK)
    m_ssl_mutex_array[n].lock();
  else
    m_ssl_mutex_array[n].unlock();
}

// OpenSSL 3 locks for itself; its old callback setters are no-ops, so the
// mutex array only serves code that calls locking_function directly.
void CHttpBase::init_ssl_thread_safer() {
  init_ssl_mutex();
  CRYPTO_set_locking_callback(locking_function);
  CRYPTO_set_id_callback(thread_id_function);
}

unsigned long CHttpBase::thread_id_function() { return static_cast<unsigned long>(pthread_self()); }
