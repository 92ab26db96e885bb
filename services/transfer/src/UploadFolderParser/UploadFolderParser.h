#pragma once
// Expands uploads of local folder trees into upload rows: one row per
// folder (FILE_TYPE 1) and per file, every row of one tree with the target
// folder the user chose as P_XID and its path below it in REMOTE_PATH
// (levels separated by "\"). The walk runs breadth first on the parser's own
// worker ("UploadFolderParserWorker"); each root is an upload_folder row and
// each folder still to be walked an upload_folder_parse row. The children of
// a folder are stored together with the removal of its parse row in one
// transaction, so a walk resumed after a stop never stores them twice.
//
// Symbolic links are not followed (a link is left out with a log line),
// and the working files of downloads landing in the tree are left out too
// (IsWorkingFile of DownFileHlp.h); a
// folder that cannot be read is kept as a failed row with its code; a root
// whose rows could not all be stored keeps its upload_folder row so that
// the next start resumes it.
#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "SingleThreadWorker/SigleThreadWorker.h"
#include "TableData.h"

class DataBaseRpcClient;

struct UploadTarget {
  uint64_t p_xid = 0;
  int space_type = 0;
};

class UploadFolderParser {
 public:
  static constexpr int kLoadPage = 500;
  static constexpr int kStoreAttempts = 3;

  struct Hooks {
    std::function<void()> rowsAdded;     // new upload rows were stored
    std::function<void()> allCancelled;  // after the cancel-all emptied the tables
  };

  UploadFolderParser(DataBaseRpcClient& db, Hooks hooks);
  ~UploadFolderParser();

  SigleThreadWorker& worker() { return m_worker; }
  void start() { m_worker.start(); }

  // [{"p_xid","space_type","path"}]: the answer of "addUploadFolders" (a
  // JSON object with "code"), or {"code":9,...} for a malformed request.
  Json::Value addUploadFoldersV2(const Json::Value& request);
  void postParseFolder(const std::string& rootPath, const UploadTarget& target);
  // Posts the resume of the roots left in the task database.
  void loadUploadFolders();

  // ---- on the worker ----
  bool _loadUploadFolders();
  void parseRoot(const std::string& rootPath, const UploadTarget& target, WorkOperation* op);

  // The text after the root path's parent folder, levels joined by "\".
  static std::string RelativePath(const std::string& rootPath, const std::string& fullPath);

 private:
  DataBaseRpcClient& m_db;
  Hooks m_hooks;
  SigleThreadWorker m_worker{"UploadFolderParserWorker"};
};
