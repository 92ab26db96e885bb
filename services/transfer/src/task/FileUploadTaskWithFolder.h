#pragma once
// An upload row of a folder upload: before the file is uploaded, every
// server folder on the row's REMOTE_PATH (levels separated by "\") is found
// or created below the row's P_XID, one level at a time, through the shared
// RemoteFolderCache; the file goes into the deepest one. A folder row ends
// as soon as its folder exists. Up to three attempts.
//
// Folder resolution holds one process-wide lock, so two tasks never create
// the same folder at once; the uploads themselves run in parallel.
#include <cstdint>
#include <string>
#include <vector>

#include "FileUploadTask.h"
#include "UploadSource.h"
#include "http/ErrorNo.h"
#include "http/HttpOutcome.h"

class RemoteFolderCache;

// Splits at "\": every segment before a "\" (even an empty one), and the last
// segment when it is not empty.
void split_string(const std::wstring& text, std::vector<std::wstring>& out);

class FileUploadTaskWithFolder : public FileUploadTask {
 public:
  static constexpr int kAttempts = 3;

  FileUploadTaskWithFolder(TransferMgr* owner, RemoteFolderCache* cache, std::shared_ptr<upload_task_data> task);

  int Run() override;

  ErrorNo CreateDependFolders(uint64_t& parentId, uint64_t& folderId);
  void ExtractFolderNodes(std::vector<std::wstring>& nodes);
  ErrorNo findOrCreateFolder(uint64_t& folderId, uint64_t parentId, const std::string& relPath, uint64_t& folderTime,
                             bool& fromCache);
  ErrorNo resolveFolderOnce(uint64_t& folderId, uint64_t parentId, const std::string& relPath, uint64_t& folderTime,
                            bool& fromCache);
  ErrorNo createFolder(uint64_t& folderId, uint64_t& folderTime, uint64_t parentId, const std::string& relPath);
  ErrorNo searchFolder(uint64_t& version, uint64_t& folderTime, uint64_t& folderId, uint64_t parentId,
                       const std::string& name);

  // Pauses between repeated folder look-ups (tests shorten them).
  static void SetPausesForTests(int levelMs, int retryMs);

 private:
  // The file is read through `source` (opened and checked by Run).
  ErrorNo uploadFile(uint64_t folderId, const upload_source::Source& source);

  RemoteFolderCache* m_cache;
  uint64_t m_folderTime = 0;
  // What the engines of this run's attempts met.
  HttpOutcome::Met m_engineMet;
};
