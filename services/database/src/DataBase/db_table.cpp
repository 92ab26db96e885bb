/*
 * Runs the task tables' statements on one connection and decides who may run when. Public calls
 * take the transaction lock and hand over to the virtual underscore methods, many of which take
 * the statement lock inside it before reaching the connection. A Transaction holds the same outer
 * lock from its begin to its commit or rollback, so code inside one must call the underscore
 * methods: the mutexes are not recursive, and a public call on that thread would block forever.
 * Results are SQLite codes, with SQLite's text copied into msg on failure.
 */
#include "db_table.h"

#include "RunLog.h"
#include "SqliteErrorCodes.h"

// kDbUnknownTable is this layer's own code, not one that SQLite returns, so it is tested by
// itself.
bool IsDbFailure(int rc) { return rc == kDbUnknownTable || IsSqliteError(rc); }

std::mutex& TransactionLock() {
  static std::mutex lock;
  return lock;
}

// Where both locks are needed, the transaction lock comes first. A thread taking them the other
// way round could deadlock with one that keeps the order.
std::mutex& StatementLock() {
  static std::mutex lock;
  return lock;
}

// The error text is copied before the rollback, because the rollback is another call on the same
// connection and replaces it. Without the rollback, a commit that fails as busy would leave the
// transaction open and the next begin would be refused.
int CommitOrRollback(sqlit_warpper& conn, std::string* msg) {
  int r = conn.commit_transaction();
  if (IsSqliteError(r)) {
    if (msg) *msg = conn.errmsg();
    int rb = conn.rollback_transaction();
    RUNLOG_ERROR("commit failed ret = %d, rolled back ret = %d", r, rb);
  }
  return r;
}

// ---- Transaction ----

Transaction::Transaction(sqlit_warpper& conn) : m_conn(conn), m_lock(TransactionLock()) {
  // The lock is already held here, taken in the initializer list, so two threads cannot both begin
  // on a shared connection.
  m_begin = m_conn.begin_transaction();
  if (IsSqliteError(m_begin)) {
    m_lock.unlock();
  } else {
    m_open = true;
  }
}

Transaction::~Transaction() {
  // After commit, rollback or a failed begin, m_open is false and the lock already released, so
  // nothing is left to undo.
  if (!m_open) return;
  int r = m_conn.rollback_transaction();
  RUNLOG_ERROR("transaction left without commit, rolled back ret = %d", r);
  m_lock.unlock();
}

int Transaction::commit(std::string* msg) {
  if (!m_open) return SQLITE_MISUSE;
  // Cleared first, so that the destructor does not roll back a second time, whatever the commit
  // returns.
  m_open = false;
  int r = CommitOrRollback(m_conn, msg);
  m_lock.unlock();
  return r;
}

int Transaction::rollback() {
  if (!m_open) return SQLITE_MISUSE;
  m_open = false;
  int r = m_conn.rollback_transaction();
  m_lock.unlock();
  return r;
}

// ---- db_table ----

int db_table::_create(const std::string& name, std::string& msg) {
  // The name is kept even when the create text fails. m_createSql must have been formed before
  // this call.
  m_name = name;
  int r = m_conn->exec_sql(m_createSql);
  if (IsSqliteError(r)) msg = get_error_message();
  return r;
}

// These defaults report success and leave out and msg untouched. A table class that does not
// override one therefore looks like an empty result, not an error.
int db_table::_insert(const boost::any&, std::string&) { return 0; }
int db_table::_insert_items(const List&, std::string&) { return 0; }
int db_table::_select_all(List&, std::string&) { return 0; }
int db_table::_select_by_sql(const std::string&, List&, std::string&) { return 0; }
int db_table::_select(const boost::any&, List&, std::string&) { return 0; }
int db_table::_delete_item(const boost::any&, std::string&) { return 0; }
int db_table::_delete_items(const List&, std::string&) { return 0; }

int db_table::_query_count(const std::string& sql, int& count, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  // The text is the same for every count of a table: prepared once, as the
  // transfer service asks for the count after every batch of finished tasks.
  int r = m_conn->query_bound(sql, nullptr, [&](sqlite3_stmt* s) { count = sqlite3_column_int(s, 0); });
  if (IsSqliteError(r)) msg = get_error_message();
  return r;
}

int db_table::_exec(const std::string& sql, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  int r = m_conn->exec_sql(sql);
  if (IsSqliteError(r)) msg = get_error_message();
  return r;
}

int db_table::_get_max_id(uint64_t& max_id, std::string& msg) {
  // Without a largest-key query the result is 0 and max_id keeps the caller's value. With one, a
  // NULL maximum is read as 0.
  if (m_maxSql.empty()) return 0;
  std::lock_guard<std::mutex> lock(StatementLock());
  int r = m_conn->query_bound(m_maxSql, nullptr, [&](sqlite3_stmt* s) { max_id = sqlbind::ColU64(s, 0); });
  if (IsSqliteError(r)) msg = get_error_message();
  return r;
}

int db_table::_delete_all(std::string& msg) {
  int r = m_conn->exec_sql(m_deleteAllSql);
  if (IsSqliteError(r)) msg = get_error_message();
  return r;
}

int db_table::run_bound(const std::string& sql, const sqlit_warpper::Binder& bind, std::string& msg, bool log) {
  int r = m_conn->exec_bound(sql, bind, log);
  if (IsSqliteError(r)) msg = get_error_message();
  return r;
}

// Table and column names cannot be bound in SQLite, so they are joined into the text and must come
// from code. The key is bound, which keeps one text, and so one cached statement, for each table
// and column. A key that matches no row is still a success.
int db_table::delete_where(const char* column, uint64_t key, std::string& msg) {
  return run_bound(
      "delete from " + m_name + " where " + column + " = ?", [&](sqlite3_stmt* s) { return sqlbind::U64(s, 1, key); },
      msg);
}

int db_table::delete_where(const char* column, int64_t key, std::string& msg) {
  return run_bound(
      "delete from " + m_name + " where " + column + " = ?", [&](sqlite3_stmt* s) { return sqlbind::I64(s, 1, key); },
      msg);
}

int db_table::delete_where(const char* column, const std::string& key, std::string& msg) {
  return run_bound(
      "delete from " + m_name + " where " + column + " = ?", [&](sqlite3_stmt* s) { return sqlbind::Text(s, 1, key); },
      msg);
}

int db_table::run_query(const std::string& sql, const sqlit_warpper::Binder& bind,
                        const std::function<boost::any(sqlite3_stmt*)>& read, List& out, std::string& msg, bool cache) {
  // Rows are appended: what out held before stays, and so do the rows read ahead of a failure.
  int r = m_conn->query_bound(
      sql, bind, [&](sqlite3_stmt* s) { out.push_back(read(s)); }, cache);
  if (IsSqliteError(r)) msg = get_error_message();
  return r;
}

// Locked entry points.

int db_table::insert(const boost::any& row, std::string& msg) {
  // The lock spans the whole virtual call, so this waits until a Transaction open on another
  // thread has ended.
  std::lock_guard<std::mutex> lock(TransactionLock());
  return _insert(row, msg);
}

int db_table::select_all(List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(TransactionLock());
  return _select_all(out, msg);
}

int db_table::select(const boost::any& request, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(TransactionLock());
  return _select(request, out, msg);
}

int db_table::select_by_sql(const std::string& sql, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(TransactionLock());
  return _select_by_sql(sql, out, msg);
}

int db_table::query_count(int& count, std::string& msg) {
  std::lock_guard<std::mutex> lock(TransactionLock());
  return _query_count("select count(0) from " + m_name, count, msg);
}

int db_table::delete_item(const boost::any& key, std::string& msg) {
  std::lock_guard<std::mutex> lock(TransactionLock());
  return _delete_item(key, msg);
}

int db_table::get_max_id(uint64_t& max_id, std::string& msg) {
  std::lock_guard<std::mutex> lock(TransactionLock());
  return _get_max_id(max_id, msg);
}

int db_table::delete_all(std::string& msg) {
  std::lock_guard<std::mutex> lock(TransactionLock());
  return _delete_all(msg);
}

std::string db_table::get_error_message() const { return m_conn ? m_conn->errmsg() : "database not open"; }

// ---- DBUnknownTable ----

DBUnknownTable::DBUnknownTable(const std::string& name, sqlit_warpper* conn) : db_table(conn), m_requested(name) {}

// Uses m_requested because m_name is filled by _create and may be empty here.
int DBUnknownTable::fail(std::string& msg) const {
  msg = "没有找到数据表：" + m_requested;
  return kDbUnknownTable;
}

// Each of these must be overridden, since the base versions either report success or use the
// connection. A new virtual operation in db_table needs its override here too.
int DBUnknownTable::_insert(const boost::any&, std::string& msg) { return fail(msg); }
int DBUnknownTable::_insert_items(const List&, std::string& msg) { return fail(msg); }
int DBUnknownTable::_select_all(List&, std::string& msg) { return fail(msg); }
int DBUnknownTable::_select_by_sql(const std::string&, List&, std::string& msg) { return fail(msg); }
int DBUnknownTable::_select(const boost::any&, List&, std::string& msg) { return fail(msg); }
int DBUnknownTable::_query_count(const std::string&, int&, std::string& msg) { return fail(msg); }
int DBUnknownTable::_exec(const std::string&, std::string& msg) { return fail(msg); }
int DBUnknownTable::_delete_item(const boost::any&, std::string& msg) { return fail(msg); }
int DBUnknownTable::_delete_items(const List&, std::string& msg) { return fail(msg); }
int DBUnknownTable::_get_max_id(uint64_t&, std::string& msg) { return fail(msg); }
int DBUnknownTable::_delete_all(std::string& msg) { return fail(msg); }
