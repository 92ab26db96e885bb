/*
 * Wraps one SQLite connection: it prepares statements, binds values, steps through the rows and
 * logs what it runs. Statements with bound values are kept in a cache keyed by their SQL text, and
 * cache_lock_ is held while one is in use, since a statement can serve one execution at a time.
 * That mutex is not recursive, so a bind or read callback must not run another bound or
 * transaction statement on the same connection. Without an open database the calls answer
 * SQLITE_MISUSE. close() finalizes the cache before the connection.
 */
#include "sqlit_warpper.h"

#include <limits>

#include "RunLog.h"
#include "SqliteErrorCodes.h"

namespace {

void Info(const std::string& text, int line) { RunLogWrite(log4cplus::INFO_LOG_LEVEL, text, __FILE__, line); }
void Error(const std::string& text, int line) { RunLogWrite(log4cplus::ERROR_LOG_LEVEL, text, __FILE__, line); }

}  // namespace

namespace sqlbind {

// SQLite integers are signed, so values from 2^63 up are stored as negative numbers with the same
// bits: 18446744073709551615 is stored as -1, and ColU64 turns it back. In SQL comparisons such a
// value sorts below 0.
int U64(sqlite3_stmt* stmt, int index, uint64_t value) {
  return sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(value));
}

// For limits in comparisons, where wrapping would go wrong: with 18446744073709551615 bound as -1,
// a test "key < ?" would match no positive key. The value is capped at 9223372036854775807
// instead.
int U64Bound(sqlite3_stmt* stmt, int index, uint64_t value) {
  const uint64_t top = static_cast<uint64_t>(std::numeric_limits<sqlite3_int64>::max());
  return sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(value > top ? top : value));
}

int I64(sqlite3_stmt* stmt, int index, int64_t value) { return sqlite3_bind_int64(stmt, index, value); }

int Int(sqlite3_stmt* stmt, int index, int value) { return sqlite3_bind_int64(stmt, index, value); }

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the string must outlive the step
// and not change until the bindings are cleared or replaced. The length is passed, so zero bytes
// inside the text are kept.
int Text(sqlite3_stmt* stmt, int index, const std::string& value) {
  return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
}

uint64_t ColU64(sqlite3_stmt* stmt, int column) { return static_cast<uint64_t>(sqlite3_column_int64(stmt, column)); }

int64_t ColI64(sqlite3_stmt* stmt, int column) { return sqlite3_column_int64(stmt, column); }

int32_t ColI32(sqlite3_stmt* stmt, int column) {
  // Keeps the low 32 bits: a stored 4294967295 reads as -1, and 4294967297 as 1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sqlite3_column_int64(stmt, column))));
}

std::string ColText(sqlite3_stmt* stmt, int column) {
  // The text is fetched before its byte count, because sqlite3_column_text may convert the value
  // to UTF-8 and change its length. NULL reads as an empty string.
  const unsigned char* text = sqlite3_column_text(stmt, column);
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

}  // namespace sqlbind

// ---- sqlit_stmt_wrapper ----

int sqlit_stmt_wrapper::step_int(int& out) {
  // Success is SQLITE_ROW, not SQLITE_OK. SQLITE_DONE means there was no row, and out then keeps
  // its value.
  if (!stmt) return SQLITE_MISUSE;
  int r = sqlite3_step(stmt);
  if (r != SQLITE_ROW) return r;
  out = sqlite3_column_int(stmt, 0);
  return SQLITE_ROW;
}

void sqlit_stmt_wrapper::finalize() {
  if (stmt) {
    sqlite3_finalize(stmt);
    // Nulled so that a repeated call does nothing and step_int answers SQLITE_MISUSE.
    stmt = nullptr;
  }
}

// ---- sqlit_warpper ----

int sqlit_warpper::exec_sql(const std::string& sql) {
  Info("exec_sql:" + sql, __LINE__);
  if (!db) return SQLITE_MISUSE;
  char* err = nullptr;
  int r = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // SQLite allocates this text and the caller must free it. The connection keeps its own copy for
  // errmsg().
  if (err) sqlite3_free(err);
  return r;
}

int sqlit_warpper::exec_sql(const char* sql) {
  Info(std::string("exec_sql:") + (sql ? sql : ""), __LINE__);
  if (!db) {
    Error("database not open", __LINE__);
    return SQLITE_MISUSE;
  }
  char* err = nullptr;
  int r = sqlite3_exec(db, sql ? sql : "", nullptr, nullptr, &err);
  if (IsSqliteError(r)) Error(err ? err : "", __LINE__);
  if (err) sqlite3_free(err);
  return r;
}

int sqlit_warpper::run_transaction_statement(const char* tag, const std::string& sql, int line) {
  Info(tag, line);
  if (!db) return SQLITE_MISUSE;
  int r = SQLITE_OK;
  {
    // Prepared once: a batch of rows costs a begin and a commit each time.
    std::lock_guard<std::mutex> guard(cache_lock_);
    sqlite3_stmt* stmt = cached(sql, r);
    if (stmt) {
      r = sqlite3_step(stmt);
      // A finished step gives SQLITE_DONE, which is turned into SQLITE_OK so that callers see the
      // same success code as from exec_sql.
      if (r == SQLITE_DONE) r = SQLITE_OK;
      sqlite3_reset(stmt);
    }
  }
  if (IsSqliteError(r)) Error(std::string(tag) + " ret = " + std::to_string(r), line);
  return r;
}

int sqlit_warpper::begin_transaction() {
  static const std::string kSql = "begin transaction";
  return run_transaction_statement("begin_transaction", kSql, __LINE__);
}

int sqlit_warpper::commit_transaction() {
  static const std::string kSql = "commit transaction";
  return run_transaction_statement("commit_transaction", kSql, __LINE__);
}

int sqlit_warpper::rollback_transaction() {
  static const std::string kSql = "rollback transaction";
  return run_transaction_statement("rollback_transaction", kSql, __LINE__);
}

int sqlit_warpper::exec_query(const std::string& sql, sqlit_stmt_wrapper& holder) {
  return exec_query(sql.c_str(), holder);
}

int sqlit_warpper::exec_query(const char* sql, sqlit_stmt_wrapper& holder) {
  Info(std::string("exec_query:") + (sql ? sql : ""), __LINE__);
  // A holder that still holds a statement gives it up first.
  holder.finalize();
  if (!db) return SQLITE_MISUSE;
  // The statement belongs to the holder, not to the cache, so it must be finalized before close().
  // Empty text gives SQLITE_OK with a null statement.
  int r = sqlite3_prepare_v2(db, sql ? sql : "", -1, &holder.stmt, nullptr);
  if (IsSqliteError(r)) {
    Error(std::string("sqlite3_prepare_v2") + (sql ? sql : "") + " ret = " + std::to_string(r), __LINE__);
  }
  return r;
}

// The caller holds cache_lock_ and has checked db. Entries stay until close(), so texts with
// values written into them would make the cache grow; such queries go through query_bound with
// cache false. The statement remains the cache's and must be reset, not finalized, after use.
sqlite3_stmt* sqlit_warpper::cached(const std::string& sql, int& rc) {
  rc = SQLITE_OK;
  auto it = cache_.find(sql);
  if (it != cache_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    Error("sqlite3_prepare_v2" + sql + " ret = " + std::to_string(rc), __LINE__);
    if (stmt) sqlite3_finalize(stmt);
    return nullptr;
  }
  cache_.emplace(sql, stmt);
  return stmt;
}

void sqlit_warpper::log_batch(const std::string& sql, size_t rows) {
  Info("exec_sql:" + sql + " [rows: " + std::to_string(rows) + "]", __LINE__);
}

int sqlit_warpper::exec_bound(const std::string& sql, const Binder& bind, bool log) {
  if (log) Info("exec_sql:" + sql, __LINE__);
  if (!db) return SQLITE_MISUSE;
  std::lock_guard<std::mutex> guard(cache_lock_);
  int rc = SQLITE_OK;
  sqlite3_stmt* stmt = cached(sql, rc);
  if (!stmt) return rc;
  // A failed bind skips the step, so the statement never runs with part of its values.
  rc = bind ? bind(stmt) : SQLITE_OK;
  if (rc == SQLITE_OK) {
    int s = sqlite3_step(stmt);
    while (s == SQLITE_ROW) s = sqlite3_step(stmt);
    rc = (s == SQLITE_DONE) ? SQLITE_OK : s;
  }
  if (rc != SQLITE_OK) Error("exec_sql ret = " + std::to_string(rc) + " " + sqlite3_errmsg(db), __LINE__);
  // Reset keeps SQLite's error text for errmsg(); the bound texts are let go.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return rc;
}

int sqlit_warpper::exec_batch(const std::string& sql, size_t count,
                              const std::function<int(sqlite3_stmt*, size_t)>& bind) {
  log_batch(sql, count);
  if (!db) return SQLITE_MISUSE;
  if (count == 0) return SQLITE_OK;
  std::lock_guard<std::mutex> guard(cache_lock_);
  int rc = SQLITE_OK;
  sqlite3_stmt* stmt = cached(sql, rc);
  if (!stmt) return rc;
  // Stops at the first failure and undoes nothing: if row 2 of 5 fails, rows 0 and 1 have run and
  // rows 3 and 4 are not tried. Without a surrounding transaction, the finished rows stay
  // committed.
  for (size_t i = 0; i < count && rc == SQLITE_OK; ++i) {
    rc = bind(stmt, i);
    if (rc == SQLITE_OK) {
      int s = sqlite3_step(stmt);
      rc = (s == SQLITE_DONE || s == SQLITE_ROW) ? SQLITE_OK : s;
    }
    if (rc != SQLITE_OK) Error("exec_sql ret = " + std::to_string(rc) + " " + sqlite3_errmsg(db), __LINE__);
    // Reset leaves the bindings in place, so bind must set every parameter for each row or the
    // previous row's value is written again.
    sqlite3_reset(stmt);
  }
  sqlite3_clear_bindings(stmt);
  return rc;
}

int sqlit_warpper::query_bound(const std::string& sql, const Binder& bind, const RowReader& read, bool cache) {
  Info("exec_query:" + sql, __LINE__);
  if (!db) return SQLITE_MISUSE;
  std::lock_guard<std::mutex> guard(cache_lock_);
  int rc = SQLITE_OK;
  sqlite3_stmt* stmt = nullptr;
  if (cache) {
    stmt = cached(sql, rc);
  } else {
    rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
      Error("sqlite3_prepare_v2" + sql + " ret = " + std::to_string(rc), __LINE__);
      if (stmt) sqlite3_finalize(stmt);
      stmt = nullptr;
    }
  }
  if (!stmt) return rc;
  // The statement is reset (or finalized) on every way out, a throwing reader included.
  struct Release {
    sqlite3_stmt* stmt;
    bool cached;
    // Declared after the lock guard, so it runs first and the statement is idle again before
    // another thread can take it from the cache.
    ~Release() {
      if (cached) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
      } else {
        sqlite3_finalize(stmt);
      }
    }
  } release{stmt, cache};
  rc = bind ? bind(stmt) : SQLITE_OK;
  if (rc == SQLITE_OK) {
    int s;
    while ((s = sqlite3_step(stmt)) == SQLITE_ROW) read(stmt);
    rc = (s == SQLITE_DONE) ? SQLITE_OK : s;
  }
  if (rc != SQLITE_OK) Error("exec_query ret = " + std::to_string(rc) + " " + sqlite3_errmsg(db), __LINE__);
  return rc;
}

// Describes the connection's most recent call, so it must be read before anything else runs there.
std::string sqlit_warpper::errmsg() const {
  if (!db) return "database not open";
  return sqlite3_errmsg(db);
}

void sqlit_warpper::close() {
  {
    std::lock_guard<std::mutex> guard(cache_lock_);
    // Cached statements go first, because sqlite3_close refuses to close a connection that still
    // has unfinalized ones.
    for (auto& entry : cache_) sqlite3_finalize(entry.second);
    cache_.clear();
  }
  if (db) {
    // Fails (SQLITE_BUSY) only while a statement is still open somewhere:
    // that would leave the connection behind, so it is logged.
    int r = sqlite3_close(db);
    if (r == SQLITE_OK)
      RUNLOG_INFO("info : database closed");
    else
      RUNLOG_ERROR("error : database close failed ret = %d %s", r, sqlite3_errmsg(db));
    // Cleared even when the close failed, so later calls answer SQLITE_MISUSE and a second close
    // does nothing.
    db = nullptr;
  }
}
