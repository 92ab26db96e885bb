#include "http/HttpRequests.h"

#include <sys/stat.h>

#include "LogTools.h"
#include "StringHelper.h"

namespace {

size_t WriteToFile(void* data, size_t size, size_t count, FILE* file) { return fwrite(data, size, count, file); }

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
  curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_postData.size()));
  return curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, m_postData.c_str());
}

// ---------------------------------------------------------- CHttpGetRequest

ErrorNo CHttpGetRequest::requestURL(const char* url, unsigned seconds) {
  if (url == nullptr || *url == '\0') return Err_ParamError;
  setURL(url);
  setTimeout(static_cast<int>(seconds * 1000u));
  return perform();
}

bool CHttpGetRequest::write_file(const std::wstring& path) {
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
  curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, 10L);
  return curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 1L);
}

// --------------------------------------------------------- CHttpGetDownload

CHttpGetDownload::CHttpGetDownload(const CHttpGetDownload& other)
    : CHttpBase(other),
      m_lowSpeedTime(other.m_lowSpeedTime),
      m_binary(other.m_binary),
      m_progress(other.m_progress),
      m_progressDecides(other.m_progressDecides) {
  if (m_progressDecides) setCancelDelegate(nullptr);
}

CHttpGetDownload& CHttpGetDownload::operator=(const CHttpGetDownload& other) {
  if (this == &other) return *this;
  CHttpBase::operator=(other);
  m_lowSpeedTime = other.m_lowSpeedTime;
  m_binary = other.m_binary;
  m_progress = other.m_progress;
  m_progressDecides = other.m_progressDecides;
  if (m_progressDecides) setCancelDelegate(nullptr);
  return *this;
}

CHttpGetDownload::~CHttpGetDownload() {
  if (m_file) fclose(m_file);
}

ErrorNo CHttpGetDownload::downloadFile(const char* url, const std::wstring& path, unsigned lowSpeedSeconds) {
  m_lowSpeedTime = static_cast<int>(lowSpeedSeconds);
  m_file = OpenFile(path, "w+b");
  if (m_file == nullptr) return Err_Local_FileSystem;
  setURL(url);
  ErrorNo result = perform();
  fclose(m_file);
  m_file = nullptr;
  return result;
}

void CHttpGetDownload::setVrSendHeader(const Json::Value* headers) {
  if (headers == nullptr || !headers->isObject()) return;
  for (const auto& name : headers->getMemberNames()) {
    std::string value;
    if (HeaderText((*headers)[name], value)) m_headerLines.push_back(name + ": " + value);
  }
}

void CHttpGetDownload::setCancelDelegate(VRFILE_UPDOWN::CancelDelegate) {
  m_progressDecides = true;
  CHttpBase::setCancelDelegate([this] { return progressSaysStop(); });
}

bool CHttpGetDownload::progressSaysStop() {
  if (!m_progress) return false;
  return m_progress(VRFILE_UPDOWN::PT_DOWNLOAD, m_downloadTotal, m_downloadDone, m_downloadSpeed);
}

int CHttpGetDownload::_curlSetRecvDataFunction() {
  curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
  return curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, m_file);
}

int CHttpGetDownload::_curlSetDIY() {
  curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 512L);
  curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_lowSpeedTime));
  return curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 1L);
}

// -------------------------------------------------------------- CHttpUpload

CHttpUpload::CHttpUpload(const CHttpUpload& other)
    : CHttpPost(other),
      m_lowSpeedTime(other.m_lowSpeedTime),
      m_block(other.m_block),
      m_cancelKept(other.m_cancelKept),
      m_progress(other.m_progress),
      m_formPath(other.m_formPath),
      m_ownCancel(other.m_ownCancel) {
  if (m_ownCancel) CHttpBase::setCancelDelegate([this] { return IsCancel(); });
}

CHttpUpload& CHttpUpload::operator=(const CHttpUpload& other) {
  if (this == &other) return *this;
  CHttpPost::operator=(other);
  m_lowSpeedTime = other.m_lowSpeedTime;
  m_block = other.m_block;
  m_cancelKept = other.m_cancelKept;
  m_progress = other.m_progress;
  m_formPath = other.m_formPath;
  m_ownCancel = other.m_ownCancel;
  if (m_ownCancel) CHttpBase::setCancelDelegate([this] { return IsCancel(); });
  return *this;
}

CHttpUpload::~CHttpUpload() {
  if (m_file) fclose(m_file);
  if (m_form) curl_mime_free(m_form);
}

ErrorNo CHttpUpload::uploadForm(const char* url, const std::wstring& path, unsigned lowSpeedSeconds) {
  m_lowSpeedTime = lowSpeedSeconds;
  m_formPath = WideToAnsi(path);
  setURL(url);
  return perform();
}

ErrorNo CHttpUpload::uploadFile(const char* url, const std::wstring& path, unsigned lowSpeedSeconds) {
  m_lowSpeedTime = lowSpeedSeconds;
  m_file = OpenFile(path, "rb");
  if (m_file == nullptr) {
    LogTools::LogPrintfW(L"uploadFile 出错，源文件【%s】打开失败", path.c_str());
    return Err_Local_FileSystem;
  }
  setURL(url);
  ErrorNo result = perform();
  fclose(m_file);
  m_file = nullptr;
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

void CHttpUpload::setCancelDelegate(VRFILE_UPDOWN::CancelDelegate cancel) {
  m_cancelKept = std::move(cancel);
  m_ownCancel = true;
  CHttpBase::setCancelDelegate([this] { return IsCancel(); });
}

bool CHttpUpload::IsCancel() {
  if (m_progress) m_progress(VRFILE_UPDOWN::PT_UPLOAD, m_uploadTotal, m_uploadDone, m_uploadSpeed);
  return m_cancelKept ? m_cancelKept() : false;
}

void CHttpUpload::_cleanUpCurl() {
  CHttpPost::_cleanUpCurl();
  if (m_form) curl_mime_free(m_form);
  m_form = nullptr;
}

int CHttpUpload::_curlSetDIY() {
  curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 512L);
  curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_lowSpeedTime));
  if (m_file == nullptr) {
    // Multipart form: one part "FileCont" that libcurl reads from the file.
    m_form = curl_mime_init(m_curl);
    curl_mimepart* part = m_form ? curl_mime_addpart(m_form) : nullptr;
    if (part) {
      curl_mime_name(part, "FileCont");
      curl_mime_filedata(part, m_formPath.c_str());
    }
    curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, m_form);
    setSendHeader("Content-Type: multipart/form-data\nAccept:\nExpect:");
    return 0;
  }
  // Raw body: the file's bytes.
  struct stat st {};
  curl_off_t size = (fstat(fileno(m_file), &st) == 0) ? static_cast<curl_off_t>(st.st_size) : 0;
  curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
  curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
  curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, &ReadFromFile);
  curl_easy_setopt(m_curl, CURLOPT_READDATA, m_file);
  setSendHeader("Content-Type:\nAccept:\nExpect:");
  return 0;
}

// ------------------------------------------------------------ CHttpDownload

CHttpDownload::CHttpDownload(const std::string& body) : m_body(body) {}

CHttpDownload::CHttpDownload(const CHttpDownload& other)
    : CHttpPost(other),
      m_path(other.m_path),
      m_body(other.m_body),
      m_cancelKept(other.m_cancelKept),
      m_progress(other.m_progress),
      m_ownCancel(other.m_ownCancel) {
  if (m_ownCancel) CHttpBase::setCancelDelegate([this] { return IsCancel(); });
}

CHttpDownload& CHttpDownload::operator=(const CHttpDownload& other) {
  if (this == &other) return *this;
  CHttpPost::operator=(other);
  m_path = other.m_path;
  m_body = other.m_body;
  m_cancelKept = other.m_cancelKept;
  m_progress = other.m_progress;
  m_ownCancel = other.m_ownCancel;
  if (m_ownCancel) CHttpBase::setCancelDelegate([this] { return IsCancel(); });
  return *this;
}

CHttpDownload::~CHttpDownload() {
  if (m_file) fclose(m_file);
}

ErrorNo CHttpDownload::Download(const std::wstring& path) {
  m_path = path;
  m_file = OpenFile(path, "w+b");
  if (m_file == nullptr) return Err_Local_FileSystem;
  SetPostData(m_body);
  LogTools::LogPrintf("CHttpDownload: PostData=%s", m_body.c_str());
  ErrorNo result = perform();
  fclose(m_file);
  m_file = nullptr;
  return result;
}

void CHttpDownload::setCancelDelegate(VRFILE_UPDOWN::CancelDelegate cancel) {
  m_cancelKept = std::move(cancel);
  m_ownCancel = true;
  CHttpBase::setCancelDelegate([this] { return IsCancel(); });
}

bool CHttpDownload::IsCancel() {
  if (m_progress) m_progress(VRFILE_UPDOWN::PT_DOWNLOAD, m_downloadTotal, m_downloadDone, m_downloadSpeed);
  return m_cancelKept ? m_cancelKept() : false;
}

int CHttpDownload::_curlSetRecvDataFunction() {
  curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
  return curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, m_file);
}
