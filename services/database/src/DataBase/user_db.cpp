/*
 * Opens one user's SQLite file over a single connection, builds what is missing in it and then
 * serves table objects by name. initializeDb runs the steps in a fixed order, ending at the first
 * failure, and can be called again on the same object because each step accepts work already done.
 * The table objects share the connection through a pointer, so they depend on this object staying
 * alive. Two locks guard the work: the transaction lock spans begin to commit or rollback, the
 * statement lock a single statement, and where both are needed the transaction lock is taken
 * first.
 */
#include "user_db.h"

#include <fcntl.h>
#include <unistd.h>

#include "DBEditMessageTables.h"
#include "DBFolderTables.h"
#include "DBTransferTables.h"
#include "RunLog.h"
#include "SqliteErrorCodes.h"

namespace dbtables {
// These names are pasted into SQL text, some without quotes, so they must stay plain identifiers.
// They also name tables in existing files: a changed value would create a new empty table beside
// the old one.
const std::string complete_file = "complete_file";
const std::string download_file = "download_file";
const std::string download_folder = "download_folder";
const std::string download_folder_parse = "download_folder_parse";
const std::string file_change_message = "file_change_message";
const std::string upload_file = "upload_file";
const std::string upload_file_parse = "upload_file_parse";
const std::string upload_folder = "upload_folder";
const std::string upload_folder_parse = "upload_folder_parse";
const std::string online_edit_file = "online_edit_file";
const std::string id_high_water = "id_high_water";
}  // namespace dbtables

namespace {

// Tables whose keys the service draws, with their key column.
struct DrawnKey {
  const std::string* table;
  const char* column;
};
// A table whose keys come to be drawn by the service needs a row here, or its deleted keys leave
// no mark. SQLite ignores case in column names, so "id" and "ID" both work.
const DrawnKey kDrawnKeys[] = {
    {&dbtables::complete_file, "TASKID"},   {&dbtables::upload_file, "TASKID"},
    {&dbtables::download_file, "TASKID"},   {&dbtables::download_folder_parse, "ID"},
    {&dbtables::upload_folder_parse, "id"}, {&dbtables::file_change_message, "ID"},
};

// A name as an SQL identifier: between double quotes, inner quotes doubled.
std::string QuoteIdentifier(const std::string& name) {
  // For example, a"b becomes "a""b", which SQLite reads back as the one name a"b.
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Creates the file readable by its owner only; an existing file is left alone.
void CreateOwnerOnly(const std::string& path) {
  // O_EXCL makes the call fail on an existing file, whose mode then stays. SQLite accepts the new
  // empty file as an empty database and gives its log file the same mode. A failure is not
  // reported here; the open that follows meets the same path.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

// ---- user_db ----

user_db::~user_db() {
  // The table objects were made with the address of m_conn, so they are released before it closes.
  m_tables.clear();
  m_conn.close();
}

// Extended codes keep the primary code in their low byte: 517 & 0xFF is 5, SQLITE_BUSY. Negative
// results such as the -1 of upgradeSchema are this code's own and never count as busy.
bool user_db::IsBusy(int rc) {
  const int primary = rc & 0xFF;
  return rc > 0 && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

// A subclass that overrides none of these five gets success with nothing done: no lock is taken,
// and `exists` and the messages stay as passed.
int user_db::dropTable(const std::string&, std::string&) { return 0; }
int user_db::begin_transaction() { return 0; }
int user_db::commit_transaction(std::string*) { return 0; }
int user_db::rollback_transaction() { return 0; }
int user_db::tableExists(const std::string&, bool&, std::string&) { return 0; }

int user_db::execSql(const std::string& sql, std::string& msg) {
  int r = m_conn.exec_sql(sql);
  // The error text belongs to the connection's latest call, so it is copied before another
  // statement replaces it. On success msg is left alone.
  if (IsSqliteError(r)) msg = m_conn.errmsg();
  return r;
}

int user_db::execBound(const std::string& sql, const sqlit_warpper::Binder& bind, std::string& msg) {
  int r = m_conn.exec_bound(sql, bind);
  if (IsSqliteError(r)) msg = m_conn.errmsg();
  return r;
}

// Takes the statement lock itself, so the caller must not hold it. Without a row for the table the
// reader never runs and max_id keeps the value passed in, so callers start it at 0.
int user_db::readIdHighWater(const std::string& table, uint64_t& max_id, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  int r = m_conn.query_bound(
      "select max_id from " + dbtables::id_high_water + " where table_name = ?",
      [&](sqlite3_stmt* s) { return sqlbind::Text(s, 1, table); },
      [&](sqlite3_stmt* s) { max_id = sqlbind::ColU64(s, 0); });
  if (IsSqliteError(r)) msg = m_conn.errmsg();
  return r;
}

// ---- UseDBImplV0 ----

int UseDBImplV0::initializeDb(const std::string& path, std::string& msg) {
  // An attempt before this one that found the file busy left its connection.
  m_conn.close();
  CreateOwnerOnly(path);
  // Opening does not yet read the file, so a lock held elsewhere shows up only in the statements
  // below.
  int r = sqlite3_open_v2(path.c_str(), &m_conn.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                          nullptr);
  if (IsSqliteError(r)) {
    // SQLite normally leaves a handle even when the open fails, and it carries the error text. It
    // is null only when memory for it ran out.
    msg = m_conn.db ? sqlite3_errmsg(m_conn.db) : "out of memory";
    RUNLOG_ERROR("sqlite3_open_v2 ret = %d %s", r, msg.c_str());
    return r;
  }
  // Another connection that holds the file for a moment (a reader started
  // beside the service) is waited for instead of failing the start.
  sqlite3_busy_timeout(m_conn.db, kBusyTimeoutMs);
  if (m_use == FileUse::kSoleUser) {
    // Before the first read of the file, so that the write-ahead log never
    // gets a shared-memory index (no -shm file) and the lock is taken once.
    r = m_conn.exec_sql("PRAGMA locking_mode=EXCLUSIVE");
    if (IsSqliteError(r)) {
      msg = m_conn.errmsg();
      return r;
    }
  }
  r = useWriteAheadLog(msg);
  if (IsSqliteError(r)) return r;
  // Tables come first: a trigger can only be created on an existing table, and the upgrade alters
  // download_file. Any nonzero result stops the start here, not just one IsSqliteError recognises.
  r = createTableObjects(msg);
  if (IsSqliteError(r) || r != 0) return r;
  r = createIdHighWater(msg);
  if (IsSqliteError(r)) return r;
  if (upgradeSchema(msg) == -1) return -1;
  return m_conn.exec_sql("PRAGMA case_sensitive_like = 1");
}

int UseDBImplV0::useWriteAheadLog(std::string& msg) {
  std::string mode;
  int r = m_conn.query_bound(
      "PRAGMA journal_mode=WAL", nullptr, [&](sqlite3_stmt* s) { mode = sqlbind::ColText(s, 0); }, false);
  if (IsSqliteError(r)) {
    msg = m_conn.errmsg();
    return r;
  }
  if (mode != "wal") {
    // The file stays in its rollback journal, synced at every commit.
    RUNLOG_WARN("warning : the database keeps journal mode %s, not wal", mode.c_str());
    return 0;
  }
  r = m_conn.exec_sql("PRAGMA synchronous=NORMAL");
  if (IsSqliteError(r)) msg = m_conn.errmsg();
  return r;
}

namespace {

// Gives every table class a creator of the same signature, so that plain function pointers fit in
// one array.
template <typename Table>
std::shared_ptr<db_table> MakeTable(sqlit_warpper* conn) {
  return std::make_shared<Table>(conn);
}

struct TableEntry {
  const std::string* name;
  std::shared_ptr<db_table> (*make)(sqlit_warpper*);
};
const TableEntry kTableEntries[] = {
    {&dbtables::complete_file, MakeTable<DBCompleteFileTable>},
    {&dbtables::download_file, MakeTable<DBDownloadFileTable>},
    {&dbtables::download_folder, MakeTable<DBDownloadFolderTable>},
    {&dbtables::download_folder_parse, MakeTable<DBDownloadFolderParseTable>},
    {&dbtables::file_change_message, MakeTable<DBFileChangeMessageTable>},
    {&dbtables::upload_file, MakeTable<DBUploadFileTable>},
    {&dbtables::upload_file_parse, MakeTable<DBUploadFileParseTable>},
    {&dbtables::upload_folder, MakeTable<DBUploadFolderTable>},
    {&dbtables::upload_folder_parse, MakeTable<DBUploadFolderParseTable>},
    {&dbtables::online_edit_file, MakeTable<DBOnLineEditTable>},
};

}  // namespace

int UseDBImplV0::createTableObjects(std::string& msg) {
  for (const auto& e : kTableEntries) {
    auto it = m_tables.find(*e.name);
    // A retry after a busy file reuses the object already made, so pointers handed out earlier
    // stay valid, and only _create runs again.
    if (it == m_tables.end()) it = m_tables.emplace(*e.name, e.make(&m_conn)).first;
    int r = it->second->_create(*e.name, msg);
    if (r != 0) return r;
  }
  return 0;
}

int UseDBImplV0::createIdHighWater(std::string& msg) {
  int r = m_conn.exec_sql("CREATE TABLE IF NOT EXISTS " + dbtables::id_high_water +
                          " (table_name varchar(64) PRIMARY KEY NOT NULL, max_id INTEGER NOT NULL)");
  if (IsSqliteError(r)) {
    msg = m_conn.errmsg();
    return r;
  }
  for (const auto& k : kDrawnKeys) {
    const std::string& t = *k.table;
    // The trigger raises the mark but never lowers it: with 7 stored, deleting key 5 keeps 7 and
    // deleting key 9 stores 9. coalesce turns a null key into 0, since max_id refuses null and the
    // delete would fail. The mark is written in the same transaction as the delete, so a rollback
    // undoes both.
    r = m_conn.exec_sql("CREATE TRIGGER IF NOT EXISTS " + t + "_id_high_water AFTER DELETE ON " + t +
                        " BEGIN INSERT INTO " + dbtables::id_high_water + " (table_name, max_id) VALUES ('" + t +
                        "', coalesce(old." + k.column +
                        ", 0)) ON CONFLICT(table_name) DO UPDATE SET max_id = "
                        "max(max_id, excluded.max_id); END");
    if (IsSqliteError(r)) {
      msg = m_conn.errmsg();
      return r;
    }
  }
  return 0;
}

int UseDBImplV0::upgradeSchema(std::string& msg) {
  int c = checkColumn(msg, "TEMP_MERGE_FILE");
  if (c > 0) return 0;
  if (c < 0) return c;
  // SQLite adds the column to the stored definition, so the next start finds it. Rows already
  // there read null in it.
  int r = m_conn.exec_sql("alter table '" + dbtables::download_file + "' add TEMP_MERGE_FILE varchar(2048)");
  if (IsSqliteError(r)) {
    msg = m_conn.errmsg();
    return -1;
  }
  return 0;
}

// Searches the CREATE text SQLite keeps for the table. The underscores in the name act as LIKE
// wildcards, each matching any one character.
int UseDBImplV0::checkColumn(std::string& msg, const std::string& column) {
  sqlit_stmt_wrapper holder;
  std::string sql = "select count(0) from sqlite_master where name='" + dbtables::download_file + "' and sql like ?";
  int r = m_conn.exec_query(sql.c_str(), holder);
  if (IsSqliteError(r)) {
    msg = m_conn.errmsg();
    return -1;
  }
  // A named variable, because the bound text must still exist when the statement is stepped.
  std::string pattern = "%" + column + "%";
  sqlbind::Text(holder.stmt, 1, pattern);
  int count = 0;
  r = holder.step_int(count);
  if (IsSqliteError(r)) {
    // An unreadable definition is not taken for a missing column.
    msg = m_conn.errmsg();
    return -1;
  }
  holder.finalize();
  return count;
}

std::shared_ptr<db_table> UseDBImplV0::getTable(const std::string& name) {
  auto it = m_tables.find(name);
  if (it != m_tables.end()) return it->second;
  // Never null: an unknown name gets a fresh object on each call, which is not kept in m_tables.
  return std::make_shared<DBUnknownTable>(name, &m_conn);
}

int UseDBImplV0::dropTable(const std::string& name, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  int r = m_conn.exec_sql("drop table " + QuoteIdentifier(name));
  if (IsSqliteError(r)) {
    msg = m_conn.errmsg();
  } else {
    // Only the map's reference goes; a caller still holding the table object keeps it alive. From
    // here getTable answers the name with a DBUnknownTable.
    m_tables.erase(name);
  }
  return r;
}

// The lock outlives this call on success. After a failed begin it is already released, so neither
// commit nor rollback may follow.
int UseDBImplV0::begin_transaction() {
  TransactionLock().lock();
  int r = m_conn.begin_transaction();
  if (IsSqliteError(r)) TransactionLock().unlock();
  return r;
}

int UseDBImplV0::commit_transaction(std::string* msg) {
  int r = CommitOrRollback(m_conn, msg);
  // Released whatever the commit gave, so a caller must not roll back after a failed commit.
  TransactionLock().unlock();
  return r;
}

int UseDBImplV0::rollback_transaction() {
  int r = m_conn.rollback_transaction();
  TransactionLock().unlock();
  return r;
}

// Must not be called between begin and commit on the same thread, which already holds the
// transaction lock. A count query always yields a row, so success returns 100, not 0.
int UseDBImplV0::tableExists(const std::string& name, bool& exists, std::string& msg) {
  std::lock_guard<std::mutex> tx(TransactionLock());
  std::lock_guard<std::mutex> st(StatementLock());
  sqlit_stmt_wrapper holder;
  int r = m_conn.exec_query("SELECT COUNT(0) FROM sqlite_master where type='table' and name=?", holder);
  if (IsSqliteError(r)) {
    msg = m_conn.errmsg();
    return r;
  }
  sqlbind::Text(holder.stmt, 1, name);
  int count = 0;
  r = holder.step_int(count);
  if (IsSqliteError(r)) {
    msg = m_conn.errmsg();
    return r;
  }
  exists = (count == 1);
  return r;
}
