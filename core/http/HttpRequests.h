#pragma once
// Request shapes besides the JSON API call and the block transfers: a POST
// with a text body, a GET into memory, a GET into a file, a file upload
// (multipart form or raw body) and a POST whose answer goes into a file.
#include <cstdint>
#include <cstdio>
#include <string>

#include <json/value.h>

#include "context/Delegates.h"
#include "http/HttpBase.h"

class CHttpPost : public CHttpBase {
 public:
  CHttpPost() = default;
  void SetPostData(const std::string& data) { m_postData = data; }

 protected:
  int _curlSetDIY() override;
  std::string getPostData() override { return m_postData; }
  // Keeps `cancel`; from now on each progress tick tells the progress
  // delegate and then `cancel` decides (Stop: the request's IsCancel).
  template <class Request, bool (Request::*Stop)()>
  void keepCancel(VRFILE_UPDOWN::CancelDelegate cancel) {
    m_cancelKept = std::move(cancel);
    setStopCheckBy<Request, Stop>();
  }
  bool progressThenKeptCancel(VRFILE_UPDOWN::ProgressType type) {
    tellProgress(type);
    return m_cancelKept ? m_cancelKept() : false;
  }

  std::string m_postData;
  VRFILE_UPDOWN::CancelDelegate m_cancelKept;
};

class CHttpGetRequest : public CHttpBase {
 public:
  CHttpGetRequest() = default;
  ErrorNo perform() override { return CHttpBase::perform(); }
  // One GET with a time-out of `seconds`; 9 for an empty URL.
  ErrorNo requestURL(const char* url, unsigned seconds);
  // Writes the received body to `path`; false when nothing was received or
  // the file cannot be created.
  bool write_file(const std::wstring& path);

 protected:
  int _curlSetDIY() override;
};

class CHttpGetDownload : public CHttpBase {
 public:
  CHttpGetDownload() = default;

  // GETs `url` into `path` (created or truncated; 10 when it cannot be).
  // Aborts when slower than 512 bytes per second for `lowSpeedSeconds`. The
  // file keeps whatever arrived, also after a failure.
  ErrorNo downloadFile(const char* url, const std::wstring& path, unsigned lowSpeedSeconds);
  // One header line per member, in ascending name order: text as it is,
  // booleans as "true"/"false", numbers in decimal, null as the empty text;
  // arrays and objects are left out.
  void setVrSendHeader(const Json::Value* headers);
  void setBinaryMode(bool on) { m_binary = on; }
  void setPostData(const std::string&) {}
  // The argument is not kept: from now on the progress delegate, told
  // (PT_DOWNLOAD, total, done, speed), decides whether to stop.
  void setCancelDelegate(VRFILE_UPDOWN::CancelDelegate) { stopOnProgress<VRFILE_UPDOWN::PT_DOWNLOAD>(); }

 protected:
  int _curlSetRecvDataFunction() override;
  int _curlSetDIY() override;

  int m_lowSpeedTime = 0;
  bool m_binary = true;
  RequestFile m_file;
};

class CHttpUpload : public CHttpPost {
 public:
  struct BlockInfo {
    std::string stub;
    uint64_t version = 0;
    int block = 0;
    std::string weak;
    std::string strong;
    uint64_t xid = 0;
  };

  CHttpUpload() = default;

  // POSTs the file as a multipart form with one part "FileCont".
  ErrorNo uploadForm(const char* url, const std::wstring& path, unsigned lowSpeedSeconds);
  // POSTs the file's bytes as the body; 10 when the file cannot be opened.
  ErrorNo uploadFile(const char* url, const std::wstring& path, unsigned lowSpeedSeconds);
  void SetUploadSendHeader(const char* headers) { setSendHeader(headers); }
  // Kept with the request (and logged); not sent.
  void set_block_info(uint64_t xid, int block, const std::string& weak, std::string strong, const std::string& stub,
                      uint64_t version);
  const BlockInfo& block_info() const { return m_block; }
  // Keeps the delegate; on each progress tick the progress delegate hears
  // (PT_UPLOAD, total, sent, speed) and then the kept delegate decides.
  void setCancelDelegate(VRFILE_UPDOWN::CancelDelegate cancel) {
    keepCancel<CHttpUpload, &CHttpUpload::IsCancel>(std::move(cancel));
  }
  bool IsCancel() { return progressThenKeptCancel(VRFILE_UPDOWN::PT_UPLOAD); }

 protected:
  void _cleanUpCurl() override;
  int _curlSetDIY() override;

  unsigned m_lowSpeedTime = 0;
  RequestFile m_file;
  BlockInfo m_block;
  CurlMimeHandle m_form;
  std::string m_formPath;
};

class CHttpDownload : public CHttpPost {
 public:
  explicit CHttpDownload(const std::string& body = std::string());

  // POSTs the body and writes the answer into `path` (created or truncated;
  // 10 when it cannot be).
  ErrorNo Download(const std::wstring& path);
  // Keeps the delegate; on each progress tick the progress delegate hears
  // (PT_DOWNLOAD, total, received, speed) and then the kept delegate decides.
  void setCancelDelegate(VRFILE_UPDOWN::CancelDelegate cancel) {
    keepCancel<CHttpDownload, &CHttpDownload::IsCancel>(std::move(cancel));
  }
  bool IsCancel() { return progressThenKeptCancel(VRFILE_UPDOWN::PT_DOWNLOAD); }

 protected:
  int _curlSetRecvDataFunction() override;

  std::wstring m_path;
  std::string m_body;
  RequestFile m_file;
};
