#pragma once
// The legacy upload engines: CVRFileUpload sends a file in 4 MiB blocks
// through the block generator (cut and, when asked, encrypted block files in
// a work folder): a create with the first batch of at most 16 blocks, then
// diffs of 16, a PUT and a confirm per block the service asks for, and the
// commit through the process-wide commit worker; blocks the commit reports as
// missing are sent again, in at most 8 upload passes. CVRTinyFileUpload
// (files of at most 4 MiB) takes the one-block road of its own;
// CVRHugeFileUpload (1 GiB and more) the huge request paths with a sampled
// digest. CVRUploadFactory chooses among them by the file's size.
//
// An engine runs on its caller's thread (perform) and starts no thread; the
// commit goes through CUploadCommitOp's one worker. The delegates are called
// from the caller's thread only. A cancel delegate must be set before
// perform when the caller wants to stop it.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "http/UploadAPI.h"
#include "transfer/IFileUpload.h"
#include "transfer/legacy/BlockGenerator.h"

namespace VRFILE_UPDOWN {

class CVRFileUpload : public IFileUpload {
 public:
  // `second` is kept and read by nothing; an empty `name` becomes the file
  // name of `localPath`. Block files go to `workFolder`.
  CVRFileUpload(const std::string& token, const std::string& second, uint64_t parentId, const std::wstring& localPath,
                const std::wstring& workFolder, const std::wstring& name);
  ~CVRFileUpload() override;
  // The block generator owns the block files of one run: an engine is not
  // copied.
  CVRFileUpload(const CVRFileUpload&) = delete;
  CVRFileUpload& operator=(const CVRFileUpload&) = delete;

  void Encrypt(bool on) override { m_encrypt = on; }
  void setCancelDelegate(CancelDelegate cancel) override { m_cancel = std::move(cancel); }
  void setProgressDelegate(ProgressDelegate progress) override { m_progress = std::move(progress); }
  // 0 when the file's bytes are on the server (file id and version set); 8
  // cancelled (an open upload rolled back), 10 a block file that cannot be
  // digested, 5 blocks still missing after the 8th pass, else the failing
  // step's code.
  ErrorNo perform() override;
  uint64_t GetFileVersion() override { return m_fileVersion; }
  const std::string& GetFileSha1() const override { return m_fileSha1; }
  const std::string& GetFileInfoFinal() const override { return m_committed; }
  uint64_t GetFileId() override { return m_fileId; }
  void Init(const UpInfo&) override {}
  // Hashing, the create and the first batch.
  virtual ErrorNo PreUpload(STORAGE::vr_file_block_info& list, uint64_t& itemId, uint64_t& fileVer);
  // Called just before the commit job is built.
  virtual void GetFullFileSha1() {}

  void getResult(uint64_t& fileId, uint64_t& fileVer, std::string& sha1, std::string& fileTime) const;
  const std::string& get_request_result() const { return m_requestResult; }
  bool IsEncrypt() const { return m_encrypt; }
  // The pause after each 256 KiB read of a block file's digests, so that
  // hashing leaves room to the transfers beside it (5 ms; tests that move a
  // gibibyte pass 0).
  void setDigestPause(std::chrono::milliseconds pause) { m_digestPause = pause; }
  ErrorNo deal_file_exists(const std::string&) { return Err_None; }
  // The progress adapter handed to each block PUT: the file's progress as
  // (PT_UPLOAD, file size, bytes counted + sent plain bytes, plain speed);
  // answers the cancel delegate.
  bool _blockProgress(ProgressType type, double total, double sent, double speed);

 protected:
  unsigned CalcRetryDelayTime(unsigned) const { return 500; }
  // PreUpload's steps, shared with the huge variant: `huge` decides the huge
  // flag, the sampled digest and whether the file is hashed whole.
  struct PreUploadLines {
    const char* start;
    const char* end;
  };
  ErrorNo PreUploadSteps(STORAGE::vr_file_block_info& list, uint64_t& itemId, uint64_t& fileVer,
                         const PreUploadLines& lines, bool huge);
  // The huge variant's decision after the file is sized; sets m_huge,
  // m_rsum and m_useRunningSha1. Nothing here.
  virtual void DecideHuge() {}
  ErrorNo DiffVrUploadBlockInfo(STORAGE::vr_file_block_info& list, const std::vector<int>& ids, uint64_t itemId,
                                uint64_t fileVer);
  ErrorNo UploadVrBlocks(STORAGE::vr_file_block_info& list, int retries, bool& completed);
  ErrorNo Upload(uint64_t itemId, uint64_t fileVer, const std::vector<int>& ids);
  // Commits through the process's commit worker; on 0 without blocks left
  // `fileVer` becomes the version the service's committed item names.
  ErrorNo Commit(uint64_t itemId, uint64_t& fileVer, std::vector<int>& notCommitted);
  std::vector<int> GetUploadBidList(int first, int count) const;
  uint32_t CalcWantedUpBlockByteSize(const std::vector<int>& ids) const;
  bool UpdateExistBlockProgress(const std::vector<int>& ids, uint64_t startTick);
  void PacthBreakedProgress(uint64_t saved, uint64_t wanted);
  void ReduceNonCommitBlockProgress(const std::vector<int>& ids);
  // Plain bytes of block `index` of the file.
  uint64_t BlockBytes(int index) const;
  bool Cancelled() const { return m_cancel && m_cancel(); }
  // Generates block `index` and adds its offer to `info` and `map`; 10 when
  // its digests cannot be computed.
  ErrorNo OfferBlock(int index, Json::Value& info, vr_block_map& map, const char* failLine);
  void SetRatio(uint64_t blockFileSize, int index);
  ProgressDelegate BlockProgress();

  CancelDelegate m_cancel;
  ProgressDelegate m_progress;
  uint32_t m_totalBlocks = 0;
  uint32_t m_blocksLeft = 0;
  bool m_huge = false;
  bool m_useRunningSha1 = false;
  std::string m_token;
  std::string m_second;
  std::wstring m_localPath;
  uint64_t m_parentId = 0;
  std::wstring m_name;
  uint64_t m_fileId = 0;
  uint64_t m_fileVersion = 0;
  std::string m_fileSha1;
  std::string m_fileTime;
  std::string m_requestResult;
  std::string m_committed;
  std::string m_rsum;
  uint64_t m_fileSize = 0;
  CBlockGenerator m_generator;
  uint64_t m_bytesCounted = 0;
  double m_blockRatio = 1.0;
  int m_uploadPasses = 0;
  bool m_encrypt = false;
  std::chrono::milliseconds m_digestPause{5};
};

// Files of at most 4 MiB: create, at most one PUT, commit; no diff, confirm,
// retry or rollback.
class CVRTinyFileUpload : public CVRFileUpload {
 public:
  using CVRFileUpload::CVRFileUpload;
  ~CVRTinyFileUpload() override = default;
  ErrorNo perform() override;
  ErrorNo UploadAndCommit(const STORAGE::vr_file_block_info& list, uint64_t itemId, uint64_t fileVer);
};

// Files of 1 GiB and more: the huge request paths with the sampled digest
// ("rsum"); when the service needs no more checks the file is not hashed
// before the create, and its SHA-1 is computed for the commit.
class CVRHugeFileUpload : public CVRFileUpload {
 public:
  using CVRFileUpload::CVRFileUpload;
  ~CVRHugeFileUpload() override = default;
  ErrorNo perform() override { return CVRFileUpload::perform(); }
  ErrorNo PreUpload(STORAGE::vr_file_block_info& list, uint64_t& itemId, uint64_t& fileVer) override;
  void GetFullFileSha1() override;
  // SHA-1 of three 1 MiB samples (start, middle, end) and the size in
  // decimal; 10 when the file cannot be read that far.
  ErrorNo CalcRsum();

 protected:
  void DecideHuge() override;
};

}  // namespace VRFILE_UPDOWN

// Chooses the legacy engine by the local file's size: at most 4 MiB (or an
// unreadable file) the tiny one, below 1 GiB the regular one, else the huge
// one. The caller deletes the engine.
class CVRUploadFactory {
 public:
  static CVRUploadFactory& GetInstance();
  VRFILE_UPDOWN::IFileUpload* CreateUploadObect(const std::string& token, const std::string& second, uint64_t parentId,
                                                const std::wstring& localPath, const std::wstring& workFolder,
                                                const std::wstring& name);

 protected:
  CVRUploadFactory() = default;
};
