#pragma once
// What the upload tasks of folder uploads have learnt about server folders:
// which server folder stands for which relative folder path under which
// server parent, and how often creating a name under a parent has failed.
// Shared by every upload task; one mutex makes each operation atomic, and
// lookups hand out copies only.
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "TableData.h"

class RemoteFolderCache {
 public:
  struct Failure {
    int count = 0;
    int code = 0;
    uint64_t time = 0;  // seconds since 1970; 0 not set
  };

  RemoteFolderCache() = default;
  RemoteFolderCache(const RemoteFolderCache&) = delete;
  RemoteFolderCache& operator=(const RemoteFolderCache&) = delete;

  // The folder under `parentXid` whose FULL_PATH equals `path` byte for byte.
  bool find(uint64_t parentXid, const std::string& path, upload_folder_table_data& out);
  // The folder id only; 0 when unknown.
  uint64_t find(uint64_t parentXid, const std::string& path);
  // False (and nothing changes) when the XID is already known.
  bool add(const upload_folder_table_data& record);
  void remove(uint64_t xid);
  void removeFolder(uint64_t xid) { remove(xid); }

  Failure getFailure(uint64_t parentXid, const std::string& name);
  // Overwrites an existing record; without one nothing changes.
  void setFailure(uint64_t parentXid, const std::string& name, const Failure& f);
  // One more failure: a new record {1, code, 0}, or count + 1 keeping the
  // first code and the time.
  void addFailure(const std::string& name, uint64_t parentXid, int code);
  void clearFailure(uint64_t parentXid, const std::string& name);

  size_t size();

 private:
  struct Node {
    upload_folder_table_data record;
    uint64_t parent = 0;  // linked parent node's xid; 0 when not linked
    bool linked = false;
    std::list<uint64_t> children;
  };

  std::mutex m_mu;
  std::map<uint64_t, Node> m_nodes;  // by xid, ascending
  std::map<std::pair<uint64_t, std::string>, Failure> m_failures;
};
