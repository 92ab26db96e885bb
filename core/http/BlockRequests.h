#pragma once
// One block of the block protocol: a GET into memory (CHttpDown), a PUT from
// memory (CHttpUp), and a PUT from a local file (CHttpPutUpload, used only by
// the older engines). The engines build them on their own stack, set URL,
// headers, time-out, limits and delegates, perform once and read the result.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <json/value.h>

#include "context/Delegates.h"
#include "http/HttpBase.h"

namespace VRFILE_UPDOWN {

class CHttpDown : public CHttpBase {
 public:
  CHttpDown() { m_answerKind = HttpOutcome::kBlockAnswer; }
  // One header line per member, in ascending name order; the value as text
  // (booleans "true"/"false", null empty). Arrays and objects are left out.
  void setVrSendHeader(const Json::Value& headers);
  void setLowSpeedTime(int seconds) { m_lowSpeedTime = seconds; }
  // See CHttpUp::setStallTimeout.
  void setStallTimeout(int seconds) { m_stallSeconds = seconds; }

  int m_lowSpeedTime = 0;
  int m_stallSeconds = 0;
  // The block as received; never more than the answer limit
  // (setAnswerLimit: a longer body ends the transfer with 13, unread).
  std::string m_block;

 protected:
  int _curlSetRecvDataFunction() override;
  int _curlSetDIY() override;
  const std::string& answerBody() const override { return m_block; }
  static size_t blockWriter(void* data, size_t size, size_t count, CHttpDown* self);
  // Appends a received piece to m_block; false ends the transfer (the body
  // passes the answer limit, or there is no memory for it).
  bool takeBlockBytes(const char* data, size_t n);
};

class CHttpUp : public CHttpBase {
 public:
  CHttpUp() { m_answerKind = HttpOutcome::kBlockAnswer; }
  // One header line per member, in ascending name order: text as it is,
  // integers in decimal, reals with "%lf"; other kinds give no value.
  void setVrSendHeader(const Json::Value& headers);
  void setLowSpeedTime(int seconds) { m_lowSpeedTime = seconds; }
  // The request ends (28) once nothing has moved for `seconds`, and never
  // while its bytes still move, however long the block takes on a slow
  // link: no total time-out (setTimeout) and no least speed
  // (setLowSpeedTime) hold then. 0: those two as set.
  void setStallTimeout(int seconds) { m_stallSeconds = seconds; }
  // The block to send; the caller keeps the bytes alive until perform ends.
  void setBlock(const char* data, int length) {
    m_data = data;
    m_source = nullptr;
    m_length = length;
    m_readPos = 0;
    m_sentMost = 0;
  }
  // Fills `n` bytes of the block from position `at` into `out`; false stops
  // the transfer (the request fails).
  using Source = std::function<bool(size_t at, char* out, size_t n)>;
  // The block to send, made piece by piece as it goes out (asked again from
  // an earlier position when libcurl sends it again).
  void setSource(Source source, int length) {
    m_data = nullptr;
    m_source = std::move(source);
    m_length = length;
    m_readPos = 0;
    m_sentMost = 0;
  }

  const char* m_data = nullptr;
  Source m_source;
  int m_length = 0;
  int m_readPos = 0;
  // The furthest position read so far: the progress delegate is told
  // (PT_UPLOAD, 0, bytes, 0) only of bytes past it, so a block sent again
  // from its start (a rewind) is not counted twice.
  int m_sentMost = 0;
  int m_lowSpeedTime = 0;
  int m_stallSeconds = 0;

 protected:
  int _curlSetDIY() override;
  // A block PUT puts the same bytes under the same ticket: sent again, it
  // does nothing twice.
  bool rewindBody() override {
    m_readPos = 0;
    return true;
  }
  static size_t blockReader(char* buffer, size_t size, size_t count, CHttpUp* self);
  // Lets libcurl send the block again from its start (a kept-alive
  // connection found closed by the server, a redirect).
  static int blockSeeker(CHttpUp* self, curl_off_t offset, int origin);
};

// Adds the typed header lines of a JSON object to a request's header lines.
void AppendTypedHeaders(const Json::Value& headers, std::vector<std::string>& lines);

}  // namespace VRFILE_UPDOWN

class CHttpPutUpload : public CHttpBase {
 public:
  CHttpPutUpload() = default;

  // PUTs the file's bytes to `url`; 10 when the file cannot be opened; an
  // answer with status 201 counts as success.
  ErrorNo uploadFile(const std::wstring& path, const char* url);
  void set_block_info(uint64_t xid, int block, const std::string& weak, const std::string& strong,
                      const std::string& stub, uint64_t version);
  void setVrSendHeader(const Json::Value& headers) { VRFILE_UPDOWN::AppendTypedHeaders(headers, m_headerLines); }
  // The argument is not kept: the progress delegate, told (PT_UPLOAD, total,
  // sent, speed), decides whether to stop.
  void setCancelDelegate(VRFILE_UPDOWN::CancelDelegate) { stopOnProgress<VRFILE_UPDOWN::PT_UPLOAD>(); }

 protected:
  int _curlSetDIY() override;
  bool rewindBody() override { return m_file && std::fseek(m_file.get(), 0, SEEK_SET) == 0; }

  int m_lowSpeedTime = 0;
  RequestFile m_file;
  struct {
    uint64_t xid = 0;
    int block = 0;
    std::string weak, strong, stub;
    uint64_t version = 0;
  } m_blockInfo;
};
