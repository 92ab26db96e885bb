/*
 * Turns block requests into libcurl transfers: header lines from JSON, time limits, and the
 * callbacks that move the bytes. The setters only store values; the _curlSetDIY and
 * _curlSetRecvDataFunction overrides later put them on the easy handle, stopping at the first
 * option that fails. libcurl then calls the static callbacks with the request object itself as
 * user data, so the object must stay in place until the transfer ends. A download gathers its
 * pieces in m_block, while an upload tracks its place with m_readPos and m_sentMost.
 */
#include "http/BlockRequests.h"

#include <sys/stat.h>

#include <algorithm>

#include "LogTools.h"
#include "StringHelper.h"

namespace VRFILE_UPDOWN {

namespace {

// The time limits of a block request: with a stall time-out, none but that
// nothing may stall for so long (libcurl ends a transfer that moves less
// than a byte a second for that long); else the total time-out already set
// and the least speed for `lowSpeedTime`.
CURLcode SetBlockLimits(CURL* curl, int lowSpeedTime, int stallSeconds) {
  if (stallSeconds <= 0) return SetSlowTransferLimits(curl, lowSpeedTime);
  CURLcode rc = SetSlowTransferLimits(curl, stallSeconds);
  // Must follow the call above, whose own least speed it replaces: the stall form tolerates any
  // transfer that still moves a byte a second.
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // For libcurl 0 means no total time-out, which lifts the one set earlier on this handle.
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 0L);
  return rc;
}

// The options both PUT forms share; libcurl's code of the first that fails.
// Verbose output stays off: it would print the per-block authorisation headers.
CURLcode SetPutOptions(CURL* curl, int lowSpeedTime, int stallSeconds = 0) {
  CURLcode rc = SetBlockLimits(curl, lowSpeedTime, stallSeconds);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // The answer is read as it comes, so none is asked for compressed: a
  // gzipped answer would be neither unpacked nor readable as JSON.
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
  return rc;
}

}  // namespace

// A member of another kind still gives a line, with nothing after the colon. Reals carry six
// decimals, so 1.5 under "a" becomes "a: 1.500000". Anything but an object, null included, adds no
// line.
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

// Reals go through asString here, so 1.5 stays "1.5" where AppendTypedHeaders writes "1.500000";
// swapping one for the other changes the header values sent.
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

// Progress hears the size of this piece, not a running total, and before the piece is stored.
// Returning fewer bytes than were given makes libcurl end the transfer with a write error.
size_t CHttpDown::blockWriter(void* data, size_t size, size_t count, CHttpDown* self) {
  size_t n = size * count;
  if (self->m_progress) self->m_progress(PT_UPLOAD, 0.0, static_cast<double>(n), 0.0);
  return self->takeBlockBytes(static_cast<const char*>(data), n) ? n : 0;
}

bool CHttpDown::takeBlockBytes(const char* data, size_t n) {
  // Compares with the room left rather than adding sizes, which could overflow; the min keeps the
  // subtraction from going below zero. With a limit of 10 and 8 bytes held, a piece of 2 fits and
  // one of 3 is refused whole.
  if (m_answerLimit > 0 && n > m_answerLimit - std::min(m_answerLimit, m_block.size())) {
    m_answerTooLarge = true;
    return false;
  }
  // An exception must not travel through libcurl's C frames, so a failed append becomes false.
  try {
    m_block.append(data, n);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

int CHttpDown::_curlSetRecvDataFunction() {
  CURLcode rc = curl_easy_setopt(m_curl.get(), CURLOPT_WRITEFUNCTION, &CHttpDown::blockWriter);
  if (rc == CURLE_OK) rc = curl_easy_setopt(m_curl.get(), CURLOPT_WRITEDATA, this);
  // Lets libcurl refuse a body whose announced length is over the limit before any of it arrives;
  // takeBlockBytes still catches bodies that announce none.
  if (rc == CURLE_OK && m_answerLimit > 0)
    rc = curl_easy_setopt(m_curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_answerLimit));
  return rc;
}

int CHttpDown::_curlSetDIY() {
  CURL* curl = m_curl.get();
  CURLcode rc = SetBlockLimits(curl, m_lowSpeedTime, m_stallSeconds);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  return rc;
}

void CHttpUp::setVrSendHeader(const Json::Value& headers) { AppendTypedHeaders(headers, m_headerLines); }

size_t CHttpUp::blockReader(char* buffer, size_t size, size_t count, CHttpUp* self) {
  size_t asked = size * count;
  int remaining = self->m_length - self->m_readPos;
  if (remaining <= 0 || (self->m_data == nullptr && !self->m_source)) return 0;
  // The last piece is cut to what is left: at position 8 of 10 with 16 asked, n is 2, and the next
  // call returns 0, which ends the body.
  size_t n = std::min(static_cast<size_t>(remaining), asked);
  if (self->m_source) {
    if (!self->m_source(static_cast<size_t>(self->m_readPos), buffer, n)) return CURL_READFUNC_ABORT;
  } else {
    std::copy_n(self->m_data + self->m_readPos, n, buffer);
  }
  self->m_readPos += static_cast<int>(n);
  // If 100 bytes were sent and the block restarts, a read up to 60 reports nothing, and the next
  // one up to 120 reports only 20.
  if (self->m_readPos > self->m_sentMost) {
    const int past = self->m_readPos - self->m_sentMost;
    self->m_sentMost = self->m_readPos;
    if (self->m_progress) self->m_progress(PT_UPLOAD, 0.0, static_cast<double>(past), 0.0);
  }
  return n;
}

int CHttpUp::blockSeeker(CHttpUp* self, curl_off_t offset, int origin) {
  // The range is checked before the offset is narrowed to int; an offset equal to the length is
  // allowed and leaves nothing to read.
  if (origin != SEEK_SET || offset < 0 || offset > self->m_length) return CURL_SEEKFUNC_CANTSEEK;
  self->m_readPos = static_cast<int>(offset);
  return CURL_SEEKFUNC_OK;
}

int CHttpUp::_curlSetDIY() {
  CURL* curl = m_curl.get();
  CURLcode rc = SetPutOptions(curl, m_lowSpeedTime, m_stallSeconds);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_READFUNCTION, &CHttpUp::blockReader);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_READDATA, this);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &CHttpUp::blockSeeker);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SEEKDATA, this);
  // Clamped because libcurl takes -1 as an unknown size.
  if (rc == CURLE_OK)
    rc = curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(std::max(m_length, 0)));
  return rc;
}

}  // namespace VRFILE_UPDOWN

// ----------------------------------------------------------- CHttpPutUpload

namespace {
size_t ReadFile(char* buffer, size_t size, size_t count, FILE* file) { return fread(buffer, size, count, file); }
}  // namespace

ErrorNo CHttpPutUpload::uploadFile(const std::wstring& path, const char* url) {
  m_lowSpeedTime = 300;
  std::string p = WideToUtf8(path);
  // The file has to stay open through perform, since _curlSetDIY, the read callback and rewindBody
  // all use it.
  m_file.reset(p.empty() ? nullptr : fopen(p.c_str(), "rb"));
  if (!m_file) return Err_Local_FileSystem;
  setURL(url);
  ErrorNo result = perform();
  m_file.reset();
  // Only an answer whose content was judged unusable is forgiven by a 201; any other failure is
  // returned even with that status.
  if (result == Err_Curl_ReturnDataErr && getHttpCode() == 201) return Err_None;
  if (result == Err_None) return Err_None;
  LogTools::LogPrintf("CHttpPutUpload::uploadFile失败，error = 【%d】,请求url=【%s】", static_cast<int>(result),
                      getURL().c_str());
  return result;
}

void CHttpPutUpload::set_block_info(uint64_t xid, int block, const std::string& weak, const std::string& strong,
                                    const std::string& stub, uint64_t version) {
  m_blockInfo = {xid, block, weak, strong, stub, version};
}

int CHttpPutUpload::_curlSetDIY() {
  CURL* curl = m_curl.get();
  struct stat st {};
  // Measured on the open handle, not the path, so the size belongs to the very file being read.
  curl_off_t size = m_file && fstat(fileno(m_file.get()), &st) == 0 ? static_cast<curl_off_t>(st.st_size) : 0;
  // No stall time-out is passed, so the total time-out and the least speed hold for this form.
  CURLcode rc = VRFILE_UPDOWN::SetPutOptions(curl, m_lowSpeedTime);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadFile);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_READDATA, m_file.get());
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, size);
  return rc;
}
