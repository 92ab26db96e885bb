/*
 * Keeps per-file hash records in a map and mirrors changes into an SQLite table. Map operations
 * hold m_lock briefly, copy the record and the database pointer, and do the database work after
 * releasing it, so a lookup does not wait for a running statement. The table lock is taken before
 * m_lock wherever both are held, and hash_db takes the statement lock innermost. The shared
 * database pointer keeps a connection open for an operation already under way when the cache lets
 * go of it.
 */
#include "transfer/HashCache.h"

#include <sqlite3.h>

#include "LogTools.h"
#include "SqliteErrorCodes.h"
#include "StringHelper.h"
#include "win32/ProgramHome.h"

namespace {

// The runtime's set of SQLite results that count as failures.
bool Failed(int rc) { return IsSqliteError(rc); }

// The table-operation lock and the statement lock, always taken in that order.
std::mutex g_tableLock;
std::mutex g_statementLock;

// The primary key allows one row per path, so a second insert for the same path fails. An existing
// table is left as it is: a column changed here does not reach databases already made.
const char kCreate[] =
    "create table if not exists hash (local_path varchar(2048) primary key, size UNSIGNED BIG "
    "INT,mtime UNSIGNED BIG INT,sha1 varchar(256),sha1_obj blob ,complete_size INTEGER)";

}  // namespace

// The database side of the cache: one connection, one table "hash".
class hash_db {
 public:
  ~hash_db() {
    // SQLite usually hands out a handle even when opening fails, so this also cleans up after a
    // failed open.
    if (m_db) sqlite3_close(m_db);
  }
  bool open(const std::string& path) {
    // The file names the user's local files: nobody else may read it (SQLite
    // gives its journal the same mode).
    if (!win32::MakePrivateFile(path)) LogTools::LogPrintfTo(DB_LOG, "cannot make %s private", path.c_str());
    int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (Failed(rc)) {
      LogError("open", path.c_str());
      return false;
    }
    // Waits up to two seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(m_db, 2000);
    // SQLite reads the file lazily, so a file that is no database is normally noticed at this
    // first statement and not at the open above.
    if (!exec(kCreate)) return false;
    return exec("PRAGMA case_sensitive_like = 1");
  }

  bool insert(const file_hash_info& r) {
    return run("insert into hash (local_path, size, mtime, sha1, sha1_obj, complete_size) values (?,?,?,?,?,?)",
               [&](sqlite3_stmt* st) {
                 bindText(st, 1, WideToUtf8(r.local_path));
                 sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(r.size));
                 sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(r.mtime));
                 bindText(st, 4, r.sha1);
                 bindBlob(st, 5, r.sha1_obj);
                 sqlite3_bind_int64(st, 6, static_cast<sqlite3_int64>(r.complete_size));
               });
  }
  // The path is the fourth parameter here, after the three values. A path without a row changes
  // nothing and still counts as success.
  bool update(const file_hash_info& r) {
    return run("update hash set sha1 = ?, sha1_obj = ?, complete_size = ? where local_path = ?", [&](sqlite3_stmt* st) {
      bindText(st, 1, r.sha1);
      bindBlob(st, 2, r.sha1_obj);
      sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(r.complete_size));
      bindText(st, 4, WideToUtf8(r.local_path));
    });
  }
  // The path is bound, never placed into the SQL text.
  bool remove(const std::wstring& path) {
    return run("delete from hash where local_path = ?", [&](sqlite3_stmt* st) { bindText(st, 1, WideToUtf8(path)); });
  }
  template <class F>
  bool select_all(F&& row) {
    // Held until the last row is delivered, so `row` must not call back into hash_db: the mutex is
    // not recursive and the thread would block itself.
    std::lock_guard<std::mutex> g(g_statementLock);
    sqlite3_stmt* st = nullptr;
    const char* sql = "select local_path, size, mtime, sha1, sha1_obj, complete_size from hash";
    LogTools::LogPrintfTo(DB_LOG, "exec_query:%s", sql);
    if (Failed(sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr))) {
      LogError("exec_query:", sql);
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      file_hash_info r;
      r.local_path = Utf8ToWide(column(st, 0));
      r.size = static_cast<uint64_t>(sqlite3_column_int64(st, 1));
      r.mtime = static_cast<uint64_t>(sqlite3_column_int64(st, 2));
      r.sha1 = column(st, 3);
      r.sha1_obj = column(st, 4);
      r.complete_size = static_cast<uint64_t>(sqlite3_column_int64(st, 5));
      row(std::move(r));
    }
    if (Failed(rc)) LogError("perform", sql);
    sqlite3_finalize(st);
    // Rows delivered before a failing step have already reached the callback; false then means the
    // set may be incomplete.
    return !Failed(rc);
  }

 private:
  static void bindText(sqlite3_stmt* st, int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Callers pass temporaries such as the
    // converted path, which are gone before the statement is stepped.
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  static void bindBlob(sqlite3_stmt* st, int i, const std::string& s) {
    // Stored as text with its byte length, so zero bytes survive.
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  static std::string column(sqlite3_stmt* st, int i) {
    // The blob call comes before the length call, so the length belongs to the bytes as stored. A
    // NULL or empty column gives an empty string, and the explicit length keeps zero bytes in a
    // saved state.
    const void* p = sqlite3_column_blob(st, i);
    int n = sqlite3_column_bytes(st, i);
    return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }
  bool exec(const char* sql) {
    std::lock_guard<std::mutex> g(g_statementLock);
    LogTools::LogPrintfTo(DB_LOG, "exec_sql:%s", sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &msg);
    if (Failed(rc)) {
      LogTools::LogPrintfTo(DB_LOG, "%s", msg ? msg : "");
      LOG_ERROR_LINE_AT(msg ? msg : "sqlite error", "..\\src\\user_db\\sqlit_warpper", "sqlit_warpper::exec_sql");
    }
    sqlite3_free(msg);
    return !Failed(rc);
  }
  template <class Bind>
  bool run(const char* sql, Bind&& bind) {
    // Covers everything from prepare to finalize, so the error text LogError reads from the
    // connection belongs to this statement.
    std::lock_guard<std::mutex> g(g_statementLock);
    LogTools::LogPrintfTo(DB_LOG, "sqlit_prepare:%s", sql);
    sqlite3_stmt* st = nullptr;
    if (Failed(sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr))) {
      LogError("sqlit_prepare:", sql);
      return false;
    }
    bind(st);
    // One step completes the statement, since the inserts, updates and deletes run here return no
    // rows.
    int rc = sqlite3_step(st);
    if (Failed(rc)) LogError("perform", sql);
    sqlite3_finalize(st);
    return !Failed(rc);
  }
  void LogError(const char* label, const char* sql) {
    LogTools::LogPrintfTo(DB_LOG, "%s%s: %s", label, sql, m_db ? sqlite3_errmsg(m_db) : "no connection");
  }
  sqlite3* m_db = nullptr;
};

hash_cache::hash_cache() = default;
hash_cache::~hash_cache() = default;

hash_cache& hash_cache::GetInstance() {
  static hash_cache* cache = new hash_cache();  // lives until exit, used by late threads
  return *cache;
}

bool hash_cache::load(const std::string& path) {
  auto db = std::make_shared<hash_db>();
  std::lock_guard<std::mutex> t(g_tableLock);
  bool ok = db->open(path);
  {
    std::lock_guard<std::mutex> g(m_lock);
    // A failed open also drops a database loaded earlier, while the map keeps its entries. The
    // inner scope must end before load_all, which takes m_lock itself.
    m_db = ok ? db : nullptr;
  }
  if (ok) load_all();
  return ok;
}

void hash_cache::load_all() {
  std::shared_ptr<hash_db> db;
  {
    std::lock_guard<std::mutex> g(m_lock);
    db = m_db;
  }
  if (!db) return;
  // Rows are collected here first, so m_lock is not held while SQLite reads. If the query fails
  // midway, the rows read so far are still merged.
  std::map<std::wstring, file_hash_info_ptr> rows;
  db->select_all([&](file_hash_info r) {
    // The key is copied before the record is moved from.
    std::wstring key = r.local_path;
    rows.emplace(std::move(key), std::make_shared<file_hash_info>(std::move(r)));
  });
  std::lock_guard<std::mutex> g(m_lock);
  for (auto& [k, v] : rows) m_map.emplace(k, v);  // an entry already there stays
}

file_hash_info_ptr hash_cache::find(const std::wstring& path) {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_map.find(path);
  // Hands out the shared record, not a copy: what a caller changes in it is seen by other holders
  // at once, but reaches the database only through update.
  return it == m_map.end() ? nullptr : it->second;
}

void hash_cache::insert(const file_hash_info_ptr& info) {
  if (!info) return;
  std::shared_ptr<hash_db> db;
  file_hash_info row;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_map.emplace(info->local_path, info);
    db = m_db;
    // The row is written from this copy, so later changes to the shared record do not affect the
    // write.
    row = *info;
  }
  if (!db) return;
  // m_lock is released by now. load and unload take the table lock first and then m_lock, so
  // holding them the other way round here could deadlock.
  std::lock_guard<std::mutex> t(g_tableLock);
  db->insert(row);
}

void hash_cache::update(const file_hash_info_ptr& info) {
  if (!info) return;
  std::shared_ptr<hash_db> db;
  file_hash_info row;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_map.find(info->local_path);
    // Compares pointers, not contents: a record from find that was changed in place is already the
    // map's own, and only its row needs writing.
    if (it != m_map.end() && it->second != info) it->second = info;
    db = m_db;
    row = *info;
  }
  if (!db) return;
  std::lock_guard<std::mutex> t(g_tableLock);
  db->update(row);
}

void hash_cache::remove(const std::wstring& path) {
  std::shared_ptr<hash_db> db;
  {
    std::lock_guard<std::mutex> g(m_lock);
    db = m_db;
  }
  if (db) {
    std::lock_guard<std::mutex> t(g_tableLock);
    // The row goes first and the map entry after it, whatever the delete returned. The two locks
    // are held one after the other, so a find in between can still return the entry.
    db->remove(path);
  }
  std::lock_guard<std::mutex> g(m_lock);
  m_map.erase(path);
}

void hash_cache::unload() {
  // Waits for a running insert, update or remove to finish its statement. One that has copied the
  // pointer but not yet got this lock still runs on the old connection, which closes with the last
  // copy.
  std::lock_guard<std::mutex> t(g_tableLock);
  std::lock_guard<std::mutex> g(m_lock);
  m_db.reset();
  m_map.clear();
}

bool hash_cache::has_database() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_db != nullptr;
}

void LoadHashDbForTransferService() {
  const std::string path = win32::ProgramHome() + "hash.db";
  // The result is not looked at: without a database the cache works on from the map, and the log
  // line below is written either way.
  hash_cache::GetInstance().load(path);
  LogTools::LogPrintf("Hash dataBase load finished");
}
