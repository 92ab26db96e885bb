#pragma once
// Keys of the new rows of complete_file, upload_file, download_file,
// download_folder_parse and upload_folder_parse: one 64-bit counter per
// table, seeded at start from the largest key the table ever held (its rows
// and its high-water mark of deleted keys), so a key is never handed out
// twice, across restarts too.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class user_db;

class IDGenerator {
 public:
  explicit IDGenerator(uint64_t seed) : m_last(seed) {}
  uint64_t next() { return take(1); }
  // The first of `count` consecutive keys, all of them handed out.
  uint64_t take(uint64_t count);

 private:
  std::mutex m_lock;
  uint64_t m_last;
};

// The counters of one database: each user_db holds its own (user_db::ids),
// so two open databases never draw from each other's counters.
class IDGeneratorMgr {
 public:
  IDGeneratorMgr() = default;
  IDGeneratorMgr(const IDGeneratorMgr&) = delete;
  IDGeneratorMgr& operator=(const IDGeneratorMgr&) = delete;

  // Creates and seeds the five counters from `db`; replaces earlier ones.
  // Must not run on a thread that holds the transaction lock.
  void init(user_db& db);
  // Forgets the counters (every key is then 0, as before init).
  void reset();

  // The next key of each table; 0 (with an error line in the run log) when
  // the counters were never initialised.
  uint64_t generateCompleteFileTableID();
  uint64_t generateUploadFileTableID();
  uint64_t generateDownloadFileTableID();
  uint64_t generateDownloadFolderParseTableID();
  uint64_t generateUploadFolderParseTableID();

  // The first of `count` consecutive keys of a table, drawn at once for a
  // batch of rows; 0 (as above) when the counters were never initialised.
  uint64_t generateUploadFileTableIDs(uint64_t count);
  uint64_t generateDownloadFileTableIDs(uint64_t count);
  uint64_t generateDownloadFolderParseTableIDs(uint64_t count);
  uint64_t generateUploadFolderParseTableIDs(uint64_t count);

 private:
  uint64_t generate(std::shared_ptr<IDGenerator> IDGeneratorMgr::*member, const char* name, uint64_t count = 1);

  std::mutex m_membersLock;
  std::shared_ptr<IDGenerator> m_pCompleteFileTableIDGenerator;
  std::shared_ptr<IDGenerator> m_pUploadFileTableIDGenerator;
  std::shared_ptr<IDGenerator> m_pDownloadFileTableIDGenerator;
  std::shared_ptr<IDGenerator> m_pDownloadFolderParseTableIDGenerator;
  std::shared_ptr<IDGenerator> m_pUploadFolderParseTableIDGenerator;
};

// The seed of a table's counter: the larger of its largest key and its
// high-water mark; the current Unix time in seconds when neither can be read.
// Takes the transaction lock.
uint64_t getTableMaxID(user_db& db, const std::string& table);
