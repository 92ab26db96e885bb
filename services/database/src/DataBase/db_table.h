#pragma once
// Base of the ten table classes of the task database. Rows, keys and
// selection requests cross this interface as boost::any values holding copies
// of the table-data records. Two process-wide locks order the callers: the
// transaction lock (one locked call, or a whole transaction) and, inside it,
// the statement lock (one statement or one batch).
#include <boost/any.hpp>

#include <cctype>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "SqliteErrorCodes.h"
#include "sqlit_warpper.h"

// Result of every operation on a table the database does not hold (the
// database was not opened). Callers count it as a failure.
constexpr int kDbUnknownTable = -1000;

// True for a result that the callers of the tables treat as failure: the
// SQLite failure codes, and a table that does not exist.
bool IsDbFailure(int rc);

std::mutex& TransactionLock();
std::mutex& StatementLock();

// Commits; a commit that fails is rolled back so that no transaction stays
// open. Returns the commit's result, with SQLite's text of the failed commit
// in *msg when given. The caller holds the transaction lock.
int CommitOrRollback(sqlit_warpper& conn, std::string* msg = nullptr);

// One transaction on a connection (a table's or the user database's). The
// constructor takes the transaction lock and begins; commit or rollback ends
// the transaction and lets the lock go. An object destroyed without either
// (an early return, an exception) rolls back and lets the lock go, so no
// path can leave the lock held or a transaction open. A failed begin holds
// nothing; commit and rollback then run nothing and answer SQLITE_MISUSE.
// All calls on the thread that made the object.
class Transaction {
 public:
  explicit Transaction(sqlit_warpper& conn);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // The result of "begin transaction".
  int begin_result() const { return m_begin; }
  // Commits (rolled back when the commit fails, see CommitOrRollback) and
  // returns the commit's result, with SQLite's text of a failed commit in *msg.
  int commit(std::string* msg = nullptr);
  int rollback();

 private:
  sqlit_warpper& m_conn;
  std::unique_lock<std::mutex> m_lock;
  int m_begin;
  bool m_open = false;
};

class db_table {
 public:
  using List = std::vector<boost::any>;

  explicit db_table(sqlit_warpper* conn) : m_conn(conn) {}
  virtual ~db_table() = default;
  db_table(const db_table&) = delete;
  db_table& operator=(const db_table&) = delete;

  // Stores the name and runs the create text (the concrete classes form
  // their texts first).
  virtual int _create(const std::string& name, std::string& msg);
  virtual int _insert(const boost::any& row, std::string& msg);
  virtual int _insert_items(const List& rows, std::string& msg);
  virtual int _select_all(List& out, std::string& msg);
  // `sql` must return the table's columns in their order ("select * ...").
  virtual int _select_by_sql(const std::string& sql, List& out, std::string& msg);
  virtual int _select(const boost::any& request, List& out, std::string& msg);
  // `sql` is a fixed text per table (its statement is prepared once).
  virtual int _query_count(const std::string& sql, int& count, std::string& msg);
  virtual int _exec(const std::string& sql, std::string& msg);
  virtual int _delete_item(const boost::any& key, std::string& msg);
  virtual int _delete_items(const List& keys, std::string& msg);
  virtual int _get_max_id(uint64_t& max_id, std::string& msg);
  virtual int _delete_all(std::string& msg);

  // Locked entry points: each holds the transaction lock for one call.
  int insert(const boost::any& row, std::string& msg);
  int select_all(List& out, std::string& msg);
  int select(const boost::any& request, List& out, std::string& msg);
  int select_by_sql(const std::string& sql, List& out, std::string& msg);
  int query_count(int& count, std::string& msg);
  int delete_item(const boost::any& key, std::string& msg);
  int get_max_id(uint64_t& max_id, std::string& msg);
  int delete_all(std::string& msg);

  std::string table_name() const { return m_name; }
  std::string get_error_message() const;
  sqlit_warpper* connection() const { return m_conn; }

 protected:
  // A statement with bound values, under the statement lock of the caller.
  int run_bound(const std::string& sql, const sqlit_warpper::Binder& bind, std::string& msg, bool log = true);
  // "delete from <name> where <column> = ?" with the key bound.
  int delete_where(const char* column, uint64_t key, std::string& msg);
  int delete_where(const char* column, int64_t key, std::string& msg);
  int delete_where(const char* column, const std::string& key, std::string& msg);
  // Selects a statement with bound values into `out` through `read`.
  int run_query(const std::string& sql, const sqlit_warpper::Binder& bind,
                const std::function<boost::any(sqlite3_stmt*)>& read, List& out, std::string& msg, bool cache = true);

  sqlit_warpper* m_conn;
  std::string m_createSql;
  std::string m_deleteAllSql;
  std::string m_maxSql;
  std::string m_name;
};

// The table object for a name the database does not hold: every operation
// answers kDbUnknownTable with "没有找到数据表：" and the name.
class DBUnknownTable : public db_table {
 public:
  DBUnknownTable(const std::string& name, sqlit_warpper* conn);

  int _insert(const boost::any& row, std::string& msg) override;
  int _insert_items(const List& rows, std::string& msg) override;
  int _select_all(List& out, std::string& msg) override;
  int _select_by_sql(const std::string& sql, List& out, std::string& msg) override;
  int _select(const boost::any& request, List& out, std::string& msg) override;
  int _query_count(const std::string& sql, int& count, std::string& msg) override;
  int _exec(const std::string& sql, std::string& msg) override;
  int _delete_item(const boost::any& key, std::string& msg) override;
  int _delete_items(const List& keys, std::string& msg) override;
  int _get_max_id(uint64_t& max_id, std::string& msg) override;
  int _delete_all(std::string& msg) override;

 private:
  int fail(std::string& msg) const;
  std::string m_requested;
};

// One column of a table: its name and declared type as the create text
// writes them, and the record field it holds. The field's type gives the
// binding and reading rule.
template <typename Record>
struct db_column {
  const char* name;
  const char* type;
  std::variant<uint64_t Record::*, int64_t Record::*, int32_t Record::*, std::string Record::*> field;
  // What follows the type in the create text ("PRIMARY KEY NOT NULL", "COLLATE NOCASE"), or nothing.
  const char* constraints = "";
  // The column is always written empty, whatever the field holds (it is still read).
  bool writeEmpty = false;
};

// A table's columns in their order, from which its create text, its insert
// text and the order of binding and reading are formed: the insert binds the
// columns in this order and a "select *" row fills them in the same order.
template <typename Record>
struct db_layout {
  std::vector<db_column<Record>> columns;
  // Table constraints after the column definitions (a key of two columns), or nothing.
  std::string tableConstraints = "";
  // The largest-key query without the table name; empty for a table whose keys are not drawn.
  std::string maxQuery = "";
  // The insert names the columns in lower case (they are declared upper case).
  bool lowerCaseInsertNames = false;
  // Two tables keep the create text they have always had, white space and
  // all, since it is what existing files store as their definition: the
  // words before the name, and the column definitions after it written out
  // (declaring exactly the columns above, which the schema and round-trip
  // tests hold them to). Empty: formed from the columns.
  std::string createHead = "CREATE TABLE IF NOT EXISTS ";
  std::string createBody = "";
  // The column a deleted key names, and the key's type: text when `textKey`,
  // else an unsigned 64-bit id. Null for a table that deletes by its own rule.
  const char* keyColumn = nullptr;
  bool textKey = false;
  // The column a select request (a text) must equal. Null for a table that
  // selects by its own rule.
  const char* selectColumn = nullptr;
};

// "CREATE TABLE IF NOT EXISTS <name> (<column> <type> <constraints>, ...)".
template <typename Record>
std::string CreateTableText(const std::string& name, const db_layout<Record>& layout) {
  std::string sql = layout.createHead + name;
  if (!layout.createBody.empty()) return sql + layout.createBody;
  sql.append(" (");
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    const auto& c = layout.columns[i];
    if (i) sql.append(", ");
    sql.append(c.name).append(" ").append(c.type);
    if (*c.constraints) sql.append(" ").append(c.constraints);
  }
  if (!layout.tableConstraints.empty()) sql.append(", ").append(layout.tableConstraints);
  return sql.append(")");
}

// "insert into <name>(<column>, ...) values(?, ...)", one placeholder per column.
template <typename Record>
std::string InsertText(const std::string& name, const db_layout<Record>& layout) {
  std::string names;
  std::string values;
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    if (i) {
      names.append(", ");
      values.append(", ");
    }
    std::string column = layout.columns[i].name;
    if (layout.lowerCaseInsertNames) {
      for (char& ch : column) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    names.append(column);
    values.append("?");
  }
  std::string sql = "insert into ";
  return sql.append(name).append("(").append(names).append(") values(").append(values).append(")");
}

// The shared bodies of the concrete tables, bound to one record type. A
// concrete class gives its layout, its selects, and how a key is deleted.
template <typename Record>
class db_record_table : public db_table {
 public:
  using db_table::db_table;
  using Layout = db_layout<Record>;

  // The texts are formed once, from the layout; the delete-all text is the same for every table.
  int _create(const std::string& name, std::string& msg) override {
    const Layout& l = layout();
    m_createSql = CreateTableText(name, l);
    m_insertSql = InsertText(name, l);
    m_deleteAllSql = "delete from " + name;
    m_maxSql = l.maxQuery.empty() ? std::string() : l.maxQuery + name;
    return db_table::_create(name, msg);
  }
  int _insert(const boost::any& row, std::string& msg) override {
    std::lock_guard<std::mutex> lock(StatementLock());
    const Record& record = boost::any_cast<const Record&>(row);
    return run_bound(
        m_insertSql, [&](sqlite3_stmt* s) { return bind_insert(s, record); }, msg);
  }

  int _insert_items(const List& rows, std::string& msg) override {
    // Every row must hold the record before anything runs.
    std::vector<const Record*> records;
    records.reserve(rows.size());
    for (const auto& row : rows) records.push_back(&boost::any_cast<const Record&>(row));
    return insert_batch(
        records.size(), [&](size_t i) -> const Record& { return *records[i]; }, msg);
  }

  // The same for records held by their own type, without wrapping each.
  int _insert_records(const std::vector<Record>& rows, std::string& msg) {
    return insert_batch(
        rows.size(), [&](size_t i) -> const Record& { return rows[i]; }, msg);
  }

  // The rows whose `selectColumn` equals the request.
  int _select(const boost::any& request, List& out, std::string& msg) override {
    const char* column = layout().selectColumn;
    if (column == nullptr) return db_table::_select(request, out, msg);
    return select_where(column, boost::any_cast<const std::string&>(request), out, msg);
  }

  int _select_all(List& out, std::string& msg) override {
    std::lock_guard<std::mutex> lock(StatementLock());
    return _query("select * from " + m_name, nullptr, out, msg);
  }

  int _select_by_sql(const std::string& sql, List& out, std::string& msg) override {
    std::lock_guard<std::mutex> lock(StatementLock());
    return _query(sql, nullptr, out, msg, false);
  }

  int _delete_item(const boost::any& key, std::string& msg) override {
    std::lock_guard<std::mutex> lock(StatementLock());
    return _delete_by_key(key, msg);
  }

  int _delete_items(const List& keys, std::string& msg) override {
    std::lock_guard<std::mutex> lock(StatementLock());
    int r = 0;
    for (const auto& key : keys) {
      r = _delete_by_key(key, msg);
      if (IsSqliteError(r)) return r;
    }
    return r;
  }

 protected:
  virtual const Layout& layout() const = 0;
  // Deletes the rows of one key (of `keyColumn`); the caller holds the
  // statement lock.
  virtual int _delete_by_key(const boost::any& key, std::string& msg) {
    const Layout& l = layout();
    if (l.keyColumn == nullptr) return db_table::_delete_item(key, msg);
    if (l.textKey) return delete_where(l.keyColumn, boost::any_cast<const std::string&>(key), msg);
    return delete_where(l.keyColumn, boost::any_cast<uint64_t>(key), msg);
  }

  // "select * from <name> where <column> = ?" with the text key bound.
  int select_where(const char* column, const std::string& key, List& out, std::string& msg) {
    std::lock_guard<std::mutex> lock(StatementLock());
    return _query(
        "select * from " + m_name + " where " + column + " = ?",
        [&](sqlite3_stmt* s) { return sqlbind::Text(s, 1, key); }, out, msg);
  }

  // The query routine: every row read into a record with default values for
  // the fields no column fills, appended to `out`.
  int _query(const std::string& sql, const sqlit_warpper::Binder& bind, List& out, std::string& msg,
             bool cache = true) {
    return run_query(
        sql, bind,
        [this](sqlite3_stmt* s) {
          Record record;
          read_row(s, record);
          return boost::any(std::move(record));
        },
        out, msg, cache);
  }

 private:
  // One batch of `count` rows, row i given by `row`, logged once.
  template <typename RowAt>
  int insert_batch(size_t count, const RowAt& row, std::string& msg) {
    std::lock_guard<std::mutex> lock(StatementLock());
    if (count == 0) return 0;
    int r = m_conn->exec_batch(m_insertSql, count, [&](sqlite3_stmt* s, size_t i) { return bind_insert(s, row(i)); });
    if (IsSqliteError(r)) msg = get_error_message();
    return r;
  }

  // f(column, field of `record`) for every column, in their order.
  template <typename Rec, typename F>
  void for_each_column(Rec& record, F f) const {
    for (const auto& c : layout().columns) std::visit([&](auto field) { f(c, record.*field); }, c.field);
  }

  // A column written empty gets the empty text, whatever its field holds.
  template <typename T>
  static const T& written(const T& value, bool) {
    return value;
  }
  static const std::string& written(const std::string& value, bool empty) {
    static const std::string kEmpty;
    return empty ? kEmpty : value;
  }

  int bind_insert(sqlite3_stmt* stmt, const Record& record) const {
    sqlbind::Seq seq(stmt);
    for_each_column(record, [&](const auto& c, const auto& value) { seq.value(written(value, c.writeEmpty)); });
    return seq.rc;
  }

  void read_row(sqlite3_stmt* stmt, Record& record) const {
    sqlbind::Cols cols(stmt);
    for_each_column(record, [&](const auto&, auto& value) { cols.read(value); });
  }

  std::string m_insertSql;
};
