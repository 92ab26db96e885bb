#pragma once
// The per-user task database: opens the SQLite file, creates the ten table
// objects and keeps them by name, brings an older file up to the current
// schema, hands tables out by name and offers the transaction operations of
// the multi-table operators.
//
// Besides the ten tables the file holds "id_high_water": for each table whose
// keys the service draws, the largest key that was ever deleted from it, kept
// by one trigger per table. Counters are seeded from it as well as from the
// rows, so keys are never handed out twice, across restarts too.
#include <map>
#include <memory>
#include <string>

#include "IDGenerator/IDGenerator.h"
#include "db_table.h"
#include "sqlit_warpper.h"

namespace dbtables {
extern const std::string complete_file;
extern const std::string download_file;
extern const std::string download_folder;
extern const std::string download_folder_parse;
extern const std::string file_change_message;
extern const std::string upload_file;
extern const std::string upload_file_parse;
extern const std::string upload_folder;
extern const std::string upload_folder_parse;
extern const std::string online_edit_file;
// The table of high-water marks of the drawn keys.
extern const std::string id_high_water;
}  // namespace dbtables

class user_db {
 public:
  user_db() = default;
  virtual ~user_db();
  user_db(const user_db&) = delete;
  user_db& operator=(const user_db&) = delete;

  // Opens (creating it 0600 when missing) and prepares the file. Returns 0
  // or the failing result with SQLite's text in msg. A lock another
  // connection holds is waited for kBusyTimeoutMs; a file still held after
  // it gives a busy result (IsBusy), and the same object may try again
  // later (the connection is opened anew, the table objects are kept).
  virtual int initializeDb(const std::string& path, std::string& msg) = 0;
  static constexpr int kBusyTimeoutMs = 2000;
  // SQLITE_BUSY or SQLITE_LOCKED, in any of their extended forms: another
  // connection held the file.
  static bool IsBusy(int rc);
  // The table of that name; a DBUnknownTable for a name the database does not hold.
  virtual std::shared_ptr<db_table> getTable(const std::string& name) = 0;
  virtual int dropTable(const std::string& name, std::string& msg);
  // begin keeps the transaction lock on success; commit (rolled back when it
  // fails) and rollback release it. All three on the same thread. The
  // service's own transactions use a Transaction object on connection(),
  // which ends on every way out of its scope.
  virtual int begin_transaction();
  // msg, when given, receives SQLite's text of a failed commit.
  virtual int commit_transaction(std::string* msg = nullptr);
  virtual int rollback_transaction();
  virtual int tableExists(const std::string& name, bool& exists, std::string& msg);
  // Runs a statement without values (no lock taken).
  virtual int execSql(const std::string& sql, std::string& msg);
  // Runs a statement whose values are bound by `bind` (no lock taken).
  int execBound(const std::string& sql, const sqlit_warpper::Binder& bind, std::string& msg);
  // The largest key ever deleted from `table` (0 when none was), in max_id.
  int readIdHighWater(const std::string& table, uint64_t& max_id, std::string& msg);

  bool isOpen() const { return m_conn.is_open(); }
  sqlit_warpper& connection() { return m_conn; }
  // The key counters of this database's tables: every key 0 until the owner
  // seeds them with ids().init(*this) once the file is open.
  IDGeneratorMgr& ids() { return m_ids; }

 protected:
  sqlit_warpper m_conn;
  std::map<std::string, std::shared_ptr<db_table>> m_tables;

 private:
  IDGeneratorMgr m_ids;
};

class UseDBImplV0 : public user_db {
 public:
  // Who uses the file. Ledgerd is the only user of its file and opens it
  // kSoleUser: the connection takes the file's lock once and keeps it (no
  // file lock taken and released around every transaction, no shared-memory
  // index beside the log), and a second process cannot open the file while
  // it is held. kShared leaves the file open to other connections (tests
  // look into it beside the service's connection).
  enum class FileUse { kShared, kSoleUser };
  explicit UseDBImplV0(FileUse use = FileUse::kShared) : m_use(use) {}

  int initializeDb(const std::string& path, std::string& msg) override;
  std::shared_ptr<db_table> getTable(const std::string& name) override;
  int dropTable(const std::string& name, std::string& msg) override;
  int begin_transaction() override;
  int commit_transaction(std::string* msg = nullptr) override;
  int rollback_transaction() override;
  int tableExists(const std::string& name, bool& exists, std::string& msg) override;

  // Write-ahead logging with synchronous=NORMAL: a commit appends its pages
  // to the log file with write() and is answered without an fsync; the log
  // is synced, and copied into the file, at checkpoints. What a commit wrote
  // is in the operating system's cache before the answer leaves, so a killed
  // process (kill -9, a crash) loses no committed row: the next open replays
  // the log. Only an OS crash or a power loss can take back the last commits
  // since the latest sync, and it leaves an intact file either way. A file
  // system that cannot hold the log keeps the rollback journal, and with it
  // a sync at every commit.
  int useWriteAheadLog(std::string& msg);
  // Makes the table objects that are missing, then creates each table the
  // file lacks.
  virtual int createTableObjects(std::string& msg);
  // Creates id_high_water and its triggers (kept by every later start).
  int createIdHighWater(std::string& msg);
  // Adds TEMP_MERGE_FILE to a download_file made before it existed; -1 on failure.
  int upgradeSchema(std::string& msg);
  // >0 when download_file's definition names the column, 0 when not, -1 on failure.
  int checkColumn(std::string& msg, const std::string& column);

 private:
  FileUse m_use;
};
