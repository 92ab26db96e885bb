#pragma once
// The oldest block uploader: hashes the file (CBlockGenerator), asks the
// service with the create or update request which blocks it lacks, POSTs
// each missing block to the block URL with retries, commits, and sends again
// the blocks that a partial commit names. An upload that cannot be finished
// (a block that keeps failing, a block that cannot be cut, a cancel) is
// rolled back on the service. CUploadData carries the file's description.
//
// Everything runs on the thread that calls Start; an uploader and its data
// are not shared between threads.
#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

#include "context/Delegates.h"
#include "http/ErrorNo.h"
#include "http/LegacyRecords.h"
#include "transfer/legacy/BlockGenerator.h"

class CUploadData {
 public:
  CUploadData(const std::wstring& localPath, const std::wstring& workFolder)
      : m_localPath(localPath), m_workFolder(workFolder) {}

  // The caller fills parentId and, for a new version, xid and fileVersion;
  // the uploader writes size, xid and version.
  uint64_t fileSize = 0;
  uint64_t xid = 0;
  uint64_t parentId = 0;
  uint64_t fileVersion = 0;
  uint32_t reserved = 0;  // read by nothing

  // Replaces the token (a second call must not leave two joined).
  void set_token(const std::string& token) { m_token = token; }
  const std::string& get_token() const { return m_token; }
  // Appends to the file name.
  void set_fileName(const std::wstring& name) { m_fileName += name; }
  const std::wstring& get_fileName() const { return m_fileName; }

  const std::wstring& localPath() const { return m_localPath; }
  const std::wstring& workFolder() const { return m_workFolder; }
  // Handed unchanged to the create, update and commit requests.
  std::string passThrough;
  std::string fileTime;  // written by GenBlockInfo
  std::string fileSha1;  // written by GenBlockInfo, sent with the commit

 private:
  std::wstring m_localPath;
  std::wstring m_workFolder;
  std::string m_token;
  std::wstring m_fileName;
};

class CairnUploader {
 public:
  explicit CairnUploader(std::shared_ptr<CUploadData> data);
  virtual ~CairnUploader();
  // The generator owns the block files of one upload: not copied.
  CairnUploader(const CairnUploader&) = delete;
  CairnUploader& operator=(const CairnUploader&) = delete;

  // The block URL receives the blocks; the requests go to GLobalData's API
  // host (the same host in every set-up).
  void SetUploadUrl(const std::string& apiHost, const std::string& blockUrl);
  void setCancelDelegate(VRFILE_UPDOWN::CancelDelegate cancel) { m_cancel = std::move(cancel); }
  void setProgressDelegate(VRFILE_UPDOWN::ProgressDelegate progress) { m_progress = std::move(progress); }

  // The whole upload: create = true a new file in data's parent folder,
  // false a new version of data's xid. 0 when committed (the item's record
  // then shows the content) or when the service already had the content
  // (data then holds the id and version); 8
  // cancelled (rolled back); 11 the name is taken by a folder; 5 blocks still
  // missing after the last commit pass; else the failing step's code.
  ErrorNo Start(bool create);

 protected:
  ErrorNo GenBlockInfo(block_data_upload& list, bool create);
  void UpdateBreakedProgress(const block_data_upload& list);
  ErrorNo uploadBlocks(block_data_upload& list, int retries, bool& ok);
  ErrorNo uploadBlock(block_data_upload& list, size_t pos, uint64_t blockSize, const std::wstring& blockPath,
                      const std::string& token);
  ErrorNo commitBlocks(block_data_upload& list, int commitCount, bool& ok);
  // This protocol's commit answer names no item: the upload counts only when
  // the item's record on the service holds the uploaded content. 0 with the
  // list's version set to the record's; 13 when the record shows other
  // content or is unusable; the fetch's code when it fails.
  ErrorNo ConfirmStored(block_data_upload& list);
  static bool IsBlockDataPartialCommit(const Json::Value& answer);
  static void ParseErrCommitBlockInfo(const Json::Value& answer, const block_data_upload& list,
                                      block_data_upload& resend);
  ErrorNo RollbackUploadBlock(const block_data_upload& list);
  ErrorNo bad_upload_rollback(const std::string& token, uint64_t xid, uint64_t fileVer);
  bool CairnUploadProgress(double total, double sent, double speed);
  bool IsCairnDownCancel();
  uint64_t BlockBytes(int index) const;

  std::shared_ptr<CUploadData> m_data;
  CBlockGenerator m_generator;
  std::string m_apiHost;
  std::string m_blockUrl;
  double m_blockRatio = 0;
  uint64_t m_uploadedBytes = 0;
  int m_commitPasses = 0;
  VRFILE_UPDOWN::CancelDelegate m_cancel;
  VRFILE_UPDOWN::ProgressDelegate m_progress;
};
