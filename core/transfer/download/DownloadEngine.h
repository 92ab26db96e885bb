#pragma once
// What the two download engines share: the request record and the files it
// names, the caller's delegates and the progress they are told.
#include "operations/FileHelper.h"
#include "transfer/download/BlockFetch.h"
#include "transfer/download/DownFileHlp.h"
#include "transfer/download/IFileDownload.h"

namespace VRFILE_UPDOWN {

class CDownloadEngine : public IFileDownload {
 public:
  void setCancelDelegate(CancelDelegate cancel) override { m_cancel = std::move(cancel); }
  void setProgressDelegate(ProgressDelegate progress) override { m_progress.SetDelegate(std::move(progress)); }
  void RemoveFiles() override {
    FileHelper::remove(m_request.targetPath);
    FileHelper::remove(m_request.tempPath);
    FileHelper::remove(m_request.cfgPath);
  }
  uint64_t GetFileVersion() override { return m_request.fileVersion; }
  uint64_t GetFileId() override { return m_request.xid; }
  void Init(const DlInfo& info) override {
    m_request = info;
    m_askedVersion = info.fileVersion;
    m_hlp.request = &m_request;
    // RemoveFiles must never act on a caller's own temporary names.
    m_hlp.BuildPaths();
  }

 protected:
  CancelDelegate m_cancel;
  DlInfo m_request;
  uint64_t m_askedVersion = 0;  // the caller's version, before the server's replaced it
  CDownFileHlp m_hlp;
  CDownloadProgress m_progress;
};

}  // namespace VRFILE_UPDOWN
