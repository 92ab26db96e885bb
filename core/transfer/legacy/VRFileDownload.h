#pragma once
// The older exported block download engine. It downloads one file in 4 MiB
// blocks through the prepare and diff requests, keeps each fetched block as a
// cache file named after the block's SHA-1 (shared by every download of the
// process, so equal blocks are fetched once), checks every block's SHA-1,
// merges the blocks into the run's merge file and finally renames that file
// to the target.
//
// Files: the merge file is the temporary folder + merge name + ".aesdown"
// (plain bytes, also for an encrypted download); a block's cache file is the
// temporary folder + the first two digits of its SHA-1 + "/" + the other 38 +
// ".sha1"; it is fetched into the same name with ".d" instead of ".sha1". The
// temporary folder is taken as a prefix: give it with its trailing "/".
//
// Resume: a failed or cancelled run keeps its merge file. The next run with
// the same item, version, target name and temporary folder checks every whole
// block the merge file holds against the server's SHA-1 before it keeps it,
// and fetches the rest. The target appears only when every block of the file
// has been merged and the merge file has exactly the file's size.
//
// Threads: one engine runs on its caller's thread and is not shared. The
// block cache registry is process-wide and guarded (see the .cpp).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "context/Delegates.h"
#include "http/ErrorNo.h"
#include "http/LegacyRecords.h"

class CBlockMerger;

namespace VRFILE_UPDOWN {

class CVRFileDownload {
 public:
  // `extra` is kept and copied with the engine; nothing reads it. An empty
  // `mergeName` gives the default "<xid>_<version>_<target file name>".
  CVRFileDownload(const std::string& token, const std::string& extra, uint64_t xid, int64_t fileVersion,
                  uint64_t fileSize, const std::wstring& targetPath, const std::wstring& tempFolder,
                  const std::wstring& mergeName = std::wstring());
  CVRFileDownload(const CVRFileDownload&) = default;
  CVRFileDownload& operator=(const CVRFileDownload&) = default;
  ~CVRFileDownload();

  void setCancelDelegate(CancelDelegate cancel) { m_cancel = std::move(cancel); }
  void setProgressDelegate(ProgressDelegate progress) { m_progress = std::move(progress); }
  // Added to every "done" value reported.
  void setCompletedSize(uint64_t size) { m_completedOffset = size; }
  // Encrypted blocks are decrypted (with the process's transfer key) before
  // they are merged.
  void Encrypt(bool on) { m_encrypt = on; }
  bool IsEncrypt() const { return m_encrypt; }

  // The whole download: 0; 15 without room for the file; 10 and 16 from
  // local failures; 9000 for a block whose SHA-1 does not match; 8 when
  // cancelled; 810 when the server's block count or the merged size do not
  // fit the file size; 803 when the server leaves out a block asked for; 815
  // for a block index outside the file; 14 for a block SHA-1 that is no
  // 40-digit hexadecimal text; otherwise a request's result.
  ErrorNo perform();
  // Deletes the merge file.
  void removeTempFile();
  std::wstring getTempMergeFileName() const { return m_mergeName; }
  std::string get_request_result() const { return m_requestResult; }
  unsigned CalcRetryDelayTime(unsigned retry) const;
  // The older prepare, which perform() does not use: block count and version.
  ErrorNo PreDownload();

  // The file version the server answered (the constructor's until then).
  int64_t GetFileVersion() const { return m_fileVersion; }

 private:
  ErrorNo PreDownloadV3(CBlockMerger& merger);
  ErrorNo GetDownloadBundleInfo(const Json::Value& ids, STORAGE::vr_file_block_info& list);
  ErrorNo DiffVrDownloadBlockInfo(uint64_t count, uint64_t first, STORAGE::vr_file_block_info& list);
  // The diff request with its attempts: at most five, 500 ms apart, none
  // after 4004 or once the break-try flag cuts a wait short.
  ErrorNo DiffWithRetries(uint64_t count, uint64_t first, STORAGE::vr_file_block_info& list);
  ErrorNo DownloadVrBlocks(const std::vector<STORAGE::vr_block_info>& list, CBlockMerger& merger);
  ErrorNo DownloadRemoteBlock(const STORAGE::vr_block_info& entry, const std::wstring& path, const std::wstring& name);
  ErrorNo UpdateProgress(const STORAGE::vr_block_info& entry, bool cached, std::chrono::steady_clock::time_point start);
  std::wstring GetTempBlockMergeFilePath() const;
  uint64_t getExistBlockCount();
  // Checks the first `existing` blocks of the merge file against the
  // server's SHA-1s (`known` holds the descriptions the prepare answered);
  // `kept` receives how many leading blocks hold, from 0 on.
  ErrorNo VerifyStoredBlocks(uint64_t existing, const STORAGE::vr_file_block_info& known, uint64_t& kept);
  bool _checkFreeSpace() const;
  std::wstring _formatBlockTmpPath(const std::wstring& folder, const std::string& sha1, uint64_t xid,
                                   const std::string& index, std::wstring& name) const;
  bool _useCachedBlock(const std::wstring& path, const std::string& sha1);
  void _removeBlockFromCache(const std::wstring& path);
  bool block_check_base_sha1(const std::wstring& path, const std::string& sha1, int64_t index) const;
  bool _blockProgress(ProgressType type, double total, double bytes, double speed);
  bool _cancelCallback() const;

  uint64_t BlockLength(int64_t index) const;
  std::wstring DefaultMergeName() const;
  uint64_t MissingBlocks() const;

  CancelDelegate m_cancel;
  ProgressDelegate m_progress;
  std::string m_token;
  std::string m_extra;
  uint64_t m_xid = 0;
  int64_t m_fileVersion = 0;
  uint64_t m_blockCount = 0;
  uint64_t m_completedOffset = 0;
  std::wstring m_targetPath;
  std::wstring m_tempFolder;
  uint64_t m_fileSize = 0;
  uint64_t m_completedBytes = 0;
  double m_divisor = 1.0;
  std::string m_requestResult;
  bool m_encrypt = false;
  std::wstring m_mergeName;
  uint64_t m_remaining = 0;
  // Blocks the merge file holds in this run (checked or fetched), by index.
  std::vector<bool> m_done;
  // Real length of the block being fetched: its reports never count more.
  uint64_t m_blockBytes = 0;
};

}  // namespace VRFILE_UPDOWN
