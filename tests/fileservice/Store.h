#pragma once
// Persistent state of the stand-in: a SQLite database (users, tokens, items,
// versions, locks, subscriptions) and a folder of blocks named by the SHA-1 of
// their plain bytes. One mutex serialises database access; block files are
// written once under a temporary name and renamed, so readers never see a
// partial block.
#include <json/json.h>
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace fileservice {

constexpr uint64_t kBlockSize = 4194304;

class Store {
 public:
  explicit Store(const std::string& data_dir);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Runs one statement with positional parameters (?1, ?2, ...) and returns
  // its rows as an array of objects keyed by column name. Throws
  // std::runtime_error on a database error. Callers hold lock().
  Json::Value Query(const std::string& sql, const std::vector<Json::Value>& params = {});
  Json::Value One(const std::string& sql, const std::vector<Json::Value>& params = {});
  // The first column of every row as an integer (long id lists).
  std::vector<int64_t> Ids(const std::string& sql, const std::vector<Json::Value>& params = {});
  void Exec(const std::string& sql, const std::vector<Json::Value>& params = {});
  int64_t LastId();
  int64_t NextId(const char* counter);  // monotonically growing ids
  // Rows changed through this store so far (every insert, update and
  // delete): what was read at one count still holds while it is unchanged.
  int64_t Changes();
  // Unique among the stores of this process.
  uint64_t serial() const { return serial_; }

  std::mutex& lock() { return mu_; }

  // Blocks: plain bytes named by their lower-case SHA-1.
  std::string PutBlock(const std::string& bytes);  // returns the SHA-1
  bool HasBlock(const std::string& sha1) const;
  bool ReadBlock(const std::string& sha1, std::string& out) const;
  std::string BlockPath(const std::string& sha1) const;
  const std::string& data_dir() const { return dir_; }

 private:
  std::string dir_;
  sqlite3* db_ = nullptr;
  std::mutex mu_;
  uint64_t serial_;
};

}  // namespace fileservice
