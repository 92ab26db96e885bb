/*
 * Implements the plain request shapes on top of CHttpBase::perform: text POST, GET into memory or
 * a file, file upload, and POST with the answer saved to a file. The entry methods first store
 * what the request needs (URL, limits, open file, body) and then call perform. The _curlSet
 * overrides read those members to set options on m_curl, so the members must be ready before
 * perform and stay valid until it returns. Each override stops at the first option that fails and
 * returns its libcurl code, 0 meaning success.
 */
#include "http/HttpRequests.h"

#include <sys/stat.h>

#include "LogTools.h"
#include "StringHelper.h"

namespace {

// libcurl passes a size of 1, so the item count returned equals the bytes written. A short write,
// on a full disk for instance, returns less than was offered, and libcurl then aborts the
// transfer.
size_t WriteToFile(void* data, size_t size, size_t count, FILE* file) { return fwrite(data, size, count, file); }

// Returns 0 at the end of the file, which libcurl takes as the end of the body.
size_t ReadFromFile(char* buffer, size_t size, size_t count, FILE* file) { return fread(buffer, size, count, file); }

FILE* OpenFile(const std::wstring& path, const char* mode) {
  std::string p = WideToUtf8(path);
  if (p.empty()) return nullptr;
  return fopen(p.c_str(), mode);
}

// A header value as text; false for arrays and objects.
bool HeaderText(const Json::Value& v, std::string& out) {
  if (v.isNull()) {
    out.clear();
    return true;
  }
  if (v.isArray() || v.isObject()) return false;
  // jsoncpp throws when a value has no text form; catching it here costs one header, not the whole
  // request.
  try {
    out = v.asString();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- CHttpPost

int CHttpPost::_curlSetDIY() {
  CURL* curl = m_curl.get();
  // The explicit size lets a body with zero bytes in it go out whole. libcurl does not copy
  // POSTFIELDS, so m_postData must not change until the transfer has ended.
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_postData.size()));
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_POSTFIELDS, m_postData.c_str());
  return rc;
}

// ---------------------------------------------------------- CHttpGetRequest

ErrorNo CHttpGetRequest::requestURL(const char* url, unsigned seconds) {
  if (url == nullptr || *url == '\0') return Err_ParamError;
  setURL(url);
  // Seconds become milliseconds: 5 gives 5000.
  setTimeout(static_cast<int>(seconds * 1000u));
  return perform();
}

bool CHttpGetRequest::write_file(const std::wstring& path) {
  // Checked before the file is opened, so an empty answer neither creates nor truncates anything
  // at the path.
  if (getRecvData().empty()) {
    LogTools::LogPrintf("CHttpGetRequest::write_file失败,getRecvData返回空字符串");
    return false;
  }
  FILE* f = OpenFile(path, "wb");
  if (f == nullptr) {
    LogTools::WriteLogW(path + L" 创建失败");
    return false;
  }
  fwrite(getRecvData().data(), 1, getRecvData().size(), f);
  fclose(f);
  return true;
}

int CHttpGetRequest::_curlSetDIY() {
  // Limits the connection phase alone to ten seconds; the time-out from requestURL covers the
  // request as a whole.
  CURLcode rc = curl_easy_setopt(m_curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  return rc;
}

// --------------------------------------------------------- CHttpGetDownload

ErrorNo CHttpGetDownload::downloadFile(const char* url, const std::wstring& path, unsigned lowSpeedSeconds) {
  m_lowSpeedTime = static_cast<int>(lowSpeedSeconds);
  // Opened before anything is sent, so an unusable path costs no request. An existing file is
  // already emptied here, even if the transfer then fails.
  m_file.reset(OpenFile(path, "w+b"));
  if (!m_file) return Err_Local_FileSystem;
  setURL(url);
  ErrorNo result = perform();
  // Closing writes out the buffered bytes, so the caller can read the file as soon as this
  // returns.
  m_file.reset();
  return result;
}

void CHttpGetDownload::setVrSendHeader(const Json::Value* headers) {
  if (headers == nullptr || !headers->isObject()) return;
  for (const auto& name : headers->getMemberNames()) {
    std::string value;
    // Lines are appended, so a second call adds to the first. {"A": true, "B": [1]} adds only "A:
    // true".
    if (HeaderText((*headers)[name], value)) m_headerLines.push_back(name + ": " + value);
  }
}

int CHttpGetDownload::_curlSetRecvDataFunction() {
  CURLcode rc = curl_easy_setopt(m_curl.get(), CURLOPT_WRITEFUNCTION, &WriteToFile);
  if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_WRITEDATA, m_file.get());
  return rc;
}

int CHttpGetDownload::_curlSetDIY() {
  CURL* curl = m_curl.get();
  CURLcode rc = SetSlowTransferLimits(curl, static_cast<long>(m_lowSpeedTime));
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  return rc;
}

// -------------------------------------------------------------- CHttpUpload

ErrorNo CHttpUpload::uploadForm(const char* url, const std::wstring& path, unsigned lowSpeedSeconds) {
  m_lowSpeedTime = lowSpeedSeconds;
  // The form's file is not opened here: libcurl opens it by this name, and an unreadable one makes
  // curl_mime_filedata fail in _curlSetDIY.
  m_formPath = WideToAnsi(path);
  setURL(url);
  return perform();
}

ErrorNo CHttpUpload::uploadFile(const char* url, const std::wstring& path, unsigned lowSpeedSeconds) {
  m_lowSpeedTime = lowSpeedSeconds;
  m_file.reset(OpenFile(path, "rb"));
  if (!m_file) {
    LogTools::LogPrintfW(L"uploadFile 出错，源文件【%s】打开失败", path.c_str());
    return Err_Local_FileSystem;
  }
  setURL(url);
  ErrorNo result = perform();
  // Also needed for reuse of the object: _curlSetDIY takes an open m_file as the sign for a raw
  // body, so a later uploadForm relies on it being null.
  m_file.reset();
  if (result != Err_None) LogTools::LogPrintf("uploadFile 错误，error = %d", static_cast<int>(result));
  return result;
}

void CHttpUpload::set_block_info(uint64_t xid, int block, const std::string& weak, std::string strong,
                                 const std::string& stub, uint64_t version) {
  m_block.xid = xid;
  m_block.block = block;
  m_block.weak = weak;
  m_block.strong = std::move(strong);
  m_block.stub = stub;
  m_block.version = version;
  LogTools::LogPrintf("set_block_info调用md5=%s", weak.c_str());
}

void CHttpUpload::_cleanUpCurl() {
  CHttpPost::_cleanUpCurl();
  // libcurl does not take ownership of the form given to CURLOPT_MIMEPOST, so it has to live
  // through the transfer and is freed only at clean-up.
  m_form.reset();
}

int CHttpUpload::_curlSetDIY() {
  CURL* curl = m_curl.get();
  CURLcode rc = SetSlowTransferLimits(curl, static_cast<long>(m_lowSpeedTime));
  if (rc != CURLE_OK) return rc;
  if (!m_file) {
    // Multipart form: one part "FileCont" that libcurl reads from the file.
    m_form.reset(curl_mime_init(curl));
    // A failed allocation of form or part becomes CURLE_OUT_OF_MEMORY below, which skips the
    // remaining steps.
    curl_mimepart* part = m_form ? curl_mime_addpart(m_form.get()) : nullptr;
    rc = part ? curl_mime_name(part, "FileCont") : CURLE_OUT_OF_MEMORY;
    if (rc == CURLE_OK) rc = curl_mime_filedata(part, m_formPath.c_str());
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_MIMEPOST, m_form.get());
    // For libcurl, a header name with nothing after the colon removes the header it would add
    // itself. Without Expect, the body is sent without waiting for a 100 answer.
    if (rc == CURLE_OK) setSendHeader("Content-Type: multipart/form-data\nAccept:\nExpect:");
    return rc;
  }
  // Raw body: the file's bytes.
  struct stat st {};
  curl_off_t size = (fstat(fileno(m_file.get()), &st) == 0) ? static_cast<curl_off_t>(st.st_size) : 0;
  // With POST set and no POSTFIELDS, libcurl fetches the body through the read callback; the size
  // set next is the length it announces.
  rc = curl_easy_setopt(curl, CURLOPT_POST, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadFromFile);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_READDATA, m_file.get());
  if (rc == CURLE_OK) setSendHeader("Content-Type:\nAccept:\nExpect:");
  return rc;
}

// ------------------------------------------------------------ CHttpDownload

CHttpDownload::CHttpDownload(const std::string& body) : m_body(body) {}

ErrorNo CHttpDownload::Download(const std::wstring& path) {
  m_path = path;
  m_file.reset(OpenFile(path, "w+b"));
  if (!m_file) return Err_Local_FileSystem;
  // Hands the constructor's body to CHttpPost, whose inherited _curlSetDIY sends it. Text given to
  // SetPostData before this call is replaced.
  SetPostData(m_body);
  LogTools::LogPrintf("CHttpDownload: PostData=%s", m_body.c_str());
  ErrorNo result = perform();
  m_file.reset();
  return result;
}

// Only the receiving side differs from CHttpPost: the answer's bytes go to m_file, which Download
// holds open for the length of perform.
int CHttpDownload::_curlSetRecvDataFunction() {
  CURLcode rc = curl_easy_setopt(m_curl.get(), CURLOPT_WRITEFUNCTION, &WriteToFile);
  if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_WRITEDATA, m_file.get());
  return rc;
}
