#pragma once
// The older sequential block downloader: the prepare request lists the
// file's blocks, each block is fetched with a POST to the caller's block URL
// (one after the other, on the caller's thread), every answer is kept as a
// block file in the core library's cache folder, where a later run finds it
// again, and the blocks' payloads are finally joined into the output file.
//
// A block answer is a text header of nine fields (eight ended by ";", the
// ninth, the payload length in hexadecimal, by a line feed) and the payload.
// A block counts only when the payload is complete and has the block's
// SHA-1, whether it was just fetched or found in the cache.
//
// Use: fill m_xid, m_fileVer and m_fileSize, call the setters (a cancel
// delegate is polled during transfers), StartDownload once, read
// GetOutFilePath. Nothing is shared between threads.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "context/Delegates.h"
#include "http/ErrorNo.h"

// One block of the file as the prepare answer lists it.
struct download_block_params {
  std::string token;
  uint64_t xid = 0;
  uint64_t bid = 0;        // "i"
  std::string s;           // SHA-1 of the payload
  std::string w;           // not used
  std::string t;           // the block's stub
  std::wstring localPath;  // the block file, once fetched or found

  // The block request body {"token","xid","bid","stub","sha1"} as compact
  // JSON; it holds the token, so it is never logged as it is.
  std::string to_json() const;
};

class CairnDownloader {
 public:
  CairnDownloader() = default;
  CairnDownloader(const CairnDownloader&) = default;
  CairnDownloader& operator=(const CairnDownloader&) = default;
  virtual ~CairnDownloader() = default;

  void SetBlockUrl(const std::string& url) { m_blockUrl = url; }
  // Kept; the prepare request always goes to the API host.
  void SetPapareUrl(const std::string& url) { m_prepareUrl = url; }
  void SetToken(const std::string& token) { m_token = token; }
  void SetFileName(const std::wstring& name);
  void setCancelDelegate(VRFILE_UPDOWN::CancelDelegate cancel) { m_cancel = std::move(cancel); }
  void setProgressDelegate(VRFILE_UPDOWN::ProgressDelegate progress) { m_progress = std::move(progress); }
  std::wstring GetOutFilePath() const { return m_outFile; }

  // The whole download into folder + "/" + file name (the folder must
  // exist); a second call starts afresh, with blocks still in the cache
  // folder reused. 0; 5 for a prepare
  // answer that is not JSON or a failed final rename; 4 for a block file
  // that cannot be merged; 10 for local failures; 8 when cancelled; 9000 for
  // a block answer that is cut short or does not have the block's SHA-1; 14
  // for a block SHA-1 that is no 40-digit hexadecimal text; 810 when the
  // listed blocks do not fit the file size; else a request's result.
  ErrorNo StartDownload(const std::wstring& folder);
  ErrorNo ExcutePrepare();
  std::string get_Prepare_postData() const;
  ErrorNo parse_blocks();
  ErrorNo ExcuteBlockDownload();
  std::wstring generate_block_full_pathname(const download_block_params& block) const;
  // True when the block file holds a complete payload with the SHA-1
  // `sha1`; a file that does not is deleted.
  bool _useCachedBlock(const std::wstring& path, const std::string& sha1);
  ErrorNo download_block(download_block_params& block);
  ErrorNo MergerBlock();

  uint64_t m_xid = 0;
  uint64_t m_fileVer = 0;
  uint64_t m_fileSize = 0;

 private:
  bool CairnDownProgress(double total, double bytes, double speed);
  bool IsCairnDownCancel();

  std::wstring m_fileName;
  std::string m_token;
  std::wstring m_outFile;
  std::wstring m_blockFolder;
  std::string m_blockUrl;
  std::string m_prepareUrl;
  std::string m_prepareAnswer;
  std::vector<std::shared_ptr<download_block_params>> m_blocks;
  VRFILE_UPDOWN::CancelDelegate m_cancel;
  VRFILE_UPDOWN::ProgressDelegate m_progress;
  double m_downloaded = 0;
  // Real length of the block in transfer: its progress never counts more.
  double m_blockBytes = 0;
};
