#include "http/BlockRequests.h"

#include <algorithm>
#include <sys/stat.h>

#include "LogTools.h"
#include "StringHelper.h"

namespace VRFILE_UPDOWN {

namespace {

// The options both PUT forms share. Verbose output stays off: it would print
// the per-block authorisation headers.
void SetPutOptions(CURL* curl, int lowSpeedTime) {
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 512L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(lowSpeedTime));
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
}

}  // namespace

void AppendTypedHeaders(const Json::Value& headers, std::vector<std::string>& lines) {
  if (!headers.isObject()) return;
  for (const auto& name : headers.getMemberNames()) {
    const Json::Value& v = headers[name];
    std::string value;
    if (v.isString())
      value = v.asString();
    else if (v.type() == Json::intValue)
      value = Int64ToString(v.asInt64());
    else if (v.type() == Json::uintValue)
      value = UInt64ToString(v.asUInt64());
    else if (v.type() == Json::realValue)
      value = FormatString("%lf", v.asDouble());
    lines.push_back(name + ": " + value);
  }
}

void CHttpDown::setVrSendHeader(const Json::Value& headers) {
  if (!headers.isObject()) return;
  for (const auto& name : headers.getMemberNames()) {
    const Json::Value& v = headers[name];
    if (v.isArray() || v.isObject()) continue;
    std::string value;
    try {
      value = v.isNull() ? std::string() : v.asString();
    } catch (const std::exception&) {
      continue;
    }
    m_headerLines.push_back(name + ": " + value);
  }
}

size_t CHttpDown::blockWriter(void* data, size_t size, size_t count, CHttpDown* self) {
  size_t n = size * count;
  if (self->m_progress) self->m_progress(PT_UPLOAD, 0.0, static_cast<double>(n), 0.0);
  try {
    self->m_block.append(static_cast<const char*>(data), n);
  } catch (const std::exception&) {
    return 0;
  }
  return n;
}

int CHttpDown::_curlSetRecvDataFunction() {
  curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &CHttpDown::blockWriter);
  return curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
}

int CHttpDown::_curlSetDIY() {
  curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 512L);
  curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_lowSpeedTime));
  return curl_easy_setopt(m_curl, CURLOPT_FOLLOWLOCATION, 1L);
}

void CHttpUp::setVrSendHeader(const Json::Value& headers) { AppendTypedHeaders(headers, m_headerLines); }

size_t CHttpUp::blockReader(char* buffer, size_t size, size_t count, CHttpUp* self) {
  size_t asked = size * count;
  if (self->m_progress) self->m_progress(PT_UPLOAD, 0.0, static_cast<double>(asked), 0.0);
  int remaining = self->m_length - self->m_readPos;
  if (remaining <= 0 || self->m_data == nullptr) return 0;
  size_t n = std::min(static_cast<size_t>(remaining), asked);
  std::copy_n(self->m_data + self->m_readPos, n, buffer);
  self->m_readPos += static_cast<int>(n);
  return n;
}

int CHttpUp::_curlSetDIY() {
  SetPutOptions(m_curl, m_lowSpeedTime);
  curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, &CHttpUp::blockReader);
  curl_easy_setopt(m_curl, CURLOPT_READDATA, this);
  return curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(std::max(m_length, 0)));
}

}  // namespace VRFILE_UPDOWN

// ----------------------------------------------------------- CHttpPutUpload

namespace {
size_t ReadFile(char* buffer, size_t size, size_t count, FILE* file) { return fread(buffer, size, count, file); }
}  // namespace

CHttpPutUpload::CHttpPutUpload(const CHttpPutUpload& other)
    : CHttpBase(other),
      m_lowSpeedTime(other.m_lowSpeedTime),
      m_progress(other.m_progress),
      m_blockInfo(other.m_blockInfo),
      m_progressDecides(other.m_progressDecides) {
  if (m_progressDecides) setCancelDelegate(nullptr);
}

CHttpPutUpload& CHttpPutUpload::operator=(const CHttpPutUpload& other) {
  if (this == &other) return *this;
  CHttpBase::operator=(other);
  m_lowSpeedTime = other.m_lowSpeedTime;
  m_progress = other.m_progress;
  m_blockInfo = other.m_blockInfo;
  m_progressDecides = other.m_progressDecides;
  if (m_progressDecides) setCancelDelegate(nullptr);
  return *this;
}

CHttpPutUpload::~CHttpPutUpload() {
  if (m_file) fclose(m_file);
}

ErrorNo CHttpPutUpload::uploadFile(const std::wstring& path, const char* url) {
  m_lowSpeedTime = 300;
  std::string p = WideToUtf8(path);
  m_file = p.empty() ? nullptr : fopen(p.c_str(), "rb");
  if (m_file == nullptr) return Err_Local_FileSystem;
  setURL(url);
  ErrorNo result = perform();
  fclose(m_file);
  m_file = nullptr;
  if (result == Err_Curl_ReturnDataErr && getHttpCode() == 201) return Err_None;
  if (result == Err_None) return Err_None;
  LogTools::LogPrintf("CHttpPutUpload::uploadFile失败，error = 【%d】,请求url=【%s】", static_cast<int>(result),
                      getURL().c_str());
  return result;
}

void CHttpPutUpload::set_block_info(uint64_t xid, int block, const std::string& weak, const std::string& strong,
                                    const std::string& stub, uint64_t version) {
  m_blockInfo.xid = xid;
  m_blockInfo.block = block;
  m_blockInfo.weak = weak;
  m_blockInfo.strong = strong;
  m_blockInfo.stub = stub;
  m_blockInfo.version = version;
}

void CHttpPutUpload::setCancelDelegate(VRFILE_UPDOWN::CancelDelegate) {
  m_progressDecides = true;
  CHttpBase::setCancelDelegate([this] {
    if (!m_progress) return false;
    return m_progress(VRFILE_UPDOWN::PT_UPLOAD, m_uploadTotal, m_uploadDone, m_uploadSpeed);
  });
}

int CHttpPutUpload::_curlSetDIY() {
  VRFILE_UPDOWN::SetPutOptions(m_curl, m_lowSpeedTime);
  struct stat st {};
  curl_off_t size = (m_file && fstat(fileno(m_file), &st) == 0) ? static_cast<curl_off_t>(st.st_size) : 0;
  curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, &ReadFile);
  curl_easy_setopt(m_curl, CURLOPT_READDATA, m_file);
  return curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, size);
}
