#pragma once
// Operations on many items in one request. Batch copy, move and delete run as
// server jobs: the first request starts the job and answers its id, then the
// job's check path is polled every 100 ms until the job has completed, has
// failed, or the time limit (a wall-clock deadline, 1200000 ms from Excute)
// has passed; a job still "in_progress" then gives 28 (time-out). Batch
// folder creation is one request that answers the created folders.
// Excute blocks the calling thread for the whole job. Objects are copyable
// and used by one thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "http/ErrorNo.h"
#include "http/ServerApi.h"

// Batch copy and move into the folder dstXid: the same job, each on its own
// paths.
class BatchToFolderJob {
 public:
  ErrorNo Excute(bool isShare);

  std::string answer;

 protected:
  struct Kind {
    const char* name;  // the class name in the log lines
    server_api::SpacePaths start;
    server_api::SpacePaths check;
    int startTimeoutMs;  // 0: the library's own
    bool readResult;     // the job's result becomes `answer`
  };
  BatchToFolderJob(const Kind& kind, const std::vector<uint64_t>& xids, uint64_t dstXid, const std::string& token);
  ErrorNo CheckOperation(bool isShare, std::string jobAnswer, int32_t limitMs);

 private:
  Kind m_kind;
  std::string m_token;
  std::vector<uint64_t> m_xids;
  uint64_t m_dstXid = 0;
};

class BatchCopyNetDiskItem : public BatchToFolderJob {
 public:
  // On success `answer` becomes {"code":…,"data":<the job's result>}; the
  // per-item outcomes in it are the server's, passed on unread.
  BatchCopyNetDiskItem(const std::vector<uint64_t>& xids, uint64_t dstXid, const std::string& token);
};

class BatchMoveNetDiskItem : public BatchToFolderJob {
 public:
  // `answer` keeps the job answer of the first request.
  BatchMoveNetDiskItem(const std::vector<uint64_t>& xids, uint64_t dstXid, const std::string& token);
};

class CBatchDeleteNetDiskItem {
 public:
  // One op version per id (callers pass -1 for each); lists of different
  // lengths are refused with 9 (Err_ParamError) and nothing is sent, two
  // empty lists give 0 without a request.
  CBatchDeleteNetDiskItem(const std::string& token, const std::vector<uint64_t>& xids,
                          const std::vector<int64_t>& opVers);
  // `answer` keeps the job answer of the first request.
  ErrorNo Excute(bool isShare);

  std::string answer;

 protected:
  ErrorNo CheckOperation(bool isShare, std::string jobAnswer, int32_t limitMs);

 private:
  std::string m_token;
  std::vector<uint64_t> m_xids;
  std::vector<int64_t> m_opVers;
};

class BatchCreateFolderItem {
 public:
  struct FolderItemInfo {
    uint64_t xid = 0;
    uint64_t parent_xid = 0;
    uint64_t op_version = 0;
    uint64_t mtime = 0;
    uint64_t ctime = 0;
    uint64_t file_version = 0;
    int32_t status = 0;
    std::string name;
  };

  BatchCreateFolderItem(const std::vector<std::string>& names, uint64_t parentXid, const std::string& token);
  // A successful call appends the created folders to GetResult(), in the
  // server's order; nothing clears it.
  ErrorNo Excute(bool isShare);
  const std::vector<FolderItemInfo>& GetResult() const { return m_result; }

  std::string answer;

 private:
  std::vector<FolderItemInfo> m_result;
  std::vector<std::string> m_names;  // UTF-8
  std::string m_token;
  uint64_t m_parentXid = 0;
};
