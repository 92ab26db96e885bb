#pragma once
// The hash cache: per local file, the size and modification time seen, the
// finished SHA-1 text, the saved state of an unfinished SHA-1 computation and
// how many bytes it has consumed, so that uploads of large unchanged files
// skip or resume hashing. A map in memory keyed by the exact local path,
// backed by the table "hash" of hash.db, which only the transfer service
// loads (at library start). Without a loaded database every call works on the
// map alone.
//
// Threads: every operation may run on any thread; the map has its own lock,
// the database work is serialised by two process-wide mutexes.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct file_hash_info {
  std::wstring local_path;  // the key (stored as UTF-8)
  uint64_t size = 0;
  uint64_t mtime = 0;
  std::string sha1;            // finished SHA-1 text, or empty
  std::string sha1_obj;        // saved SHA-1 state, bytes (may hold NULs)
  uint64_t complete_size = 0;  // bytes already hashed into sha1_obj
};
using file_hash_info_ptr = std::shared_ptr<file_hash_info>;

class hash_db;  // the SQLite side (HashCache.cpp)

class hash_cache {
 public:
  static hash_cache& GetInstance();

  // Opens (creating when missing) the database at `path` (UTF-8) and loads
  // every row. A file that cannot be opened, or is no database, leaves the
  // cache without a database. Returns true when the database is open.
  bool load(const std::string& path);
  void load_all();
  file_hash_info_ptr find(const std::wstring& path);
  // Adds the record to the map (an entry for that path stays) and its row.
  void insert(const file_hash_info_ptr& info);
  // Puts the record in place of a different one for its path (a missing path
  // is not added); writes the row's sha1, sha1_obj and complete_size.
  void update(const file_hash_info_ptr& info);
  void remove(const std::wstring& path);

  // For tests and shutdown: drops the database and empties the map.
  void unload();
  bool has_database();

  hash_cache();
  ~hash_cache();
  hash_cache(const hash_cache&) = delete;
  hash_cache& operator=(const hash_cache&) = delete;

 private:
  std::mutex m_lock;  // the map and the database pointer
  std::shared_ptr<hash_db> m_db;
  std::map<std::wstring, file_hash_info_ptr> m_map;
};

// Loads hash.db of the program home into the process's hash cache (the
// transfer service calls it through the library's start-up).
void LoadHashDbForTransferService();
