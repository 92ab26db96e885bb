#pragma once
// The task database service's one connection to its per-user SQLite file.
// Every statement is logged to the run log before it runs. Values never go
// into the SQL text: statements carry "?" placeholders and the values are
// bound, so a log line holds the statement but none of its values (tokens
// included), and a quote inside a name cannot change a statement.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

// Binding and reading helpers (parameter indexes start at 1, columns at 0).
namespace sqlbind {
// Unsigned keys are stored as the signed 64-bit integer of the same bits, so
// every value reads back unchanged.
int U64(sqlite3_stmt* stmt, int index, uint64_t value);
// An unsigned bound of a comparison, clamped to the largest stored key.
int U64Bound(sqlite3_stmt* stmt, int index, uint64_t value);
int I64(sqlite3_stmt* stmt, int index, int64_t value);
int Int(sqlite3_stmt* stmt, int index, int value);
// The text must outlive the statement's run (the wrapper clears bindings after it).
int Text(sqlite3_stmt* stmt, int index, const std::string& value);

uint64_t ColU64(sqlite3_stmt* stmt, int column);
int64_t ColI64(sqlite3_stmt* stmt, int column);
int32_t ColI32(sqlite3_stmt* stmt, int column);  // the low 32 bits of the stored integer
std::string ColText(sqlite3_stmt* stmt, int column);

// Binds values to the parameters in order; `rc` is the first failing result.
struct Seq {
  explicit Seq(sqlite3_stmt* s) : stmt(s) {}
  Seq& u64(uint64_t v) { return put(U64(stmt, index, v)); }
  Seq& i64(int64_t v) { return put(I64(stmt, index, v)); }
  Seq& i32(int v) { return put(Int(stmt, index, v)); }
  Seq& text(const std::string& v) { return put(Text(stmt, index, v)); }
  // The same, chosen by the value's type.
  Seq& value(uint64_t v) { return u64(v); }
  Seq& value(int64_t v) { return i64(v); }
  Seq& value(int32_t v) { return i32(v); }
  Seq& value(const std::string& v) { return text(v); }
  Seq& put(int r) {
    if (rc == 0) rc = r;
    ++index;
    return *this;
  }
  sqlite3_stmt* stmt;
  int index = 1;
  int rc = 0;
};

// Reads the columns of a row in order.
struct Cols {
  explicit Cols(sqlite3_stmt* s) : stmt(s) {}
  uint64_t u64() { return ColU64(stmt, column++); }
  int64_t i64() { return ColI64(stmt, column++); }
  int32_t i32() { return ColI32(stmt, column++); }
  std::string text() { return ColText(stmt, column++); }
  // The same, chosen by the field's type.
  void read(uint64_t& v) { v = u64(); }
  void read(int64_t& v) { v = i64(); }
  void read(int32_t& v) { v = i32(); }
  void read(std::string& v) { v = text(); }
  sqlite3_stmt* stmt;
  int column = 0;
};
}  // namespace sqlbind

// One prepared statement, finalized when the holder is destroyed.
class sqlit_stmt_wrapper {
 public:
  sqlit_stmt_wrapper() = default;
  ~sqlit_stmt_wrapper() { finalize(); }
  sqlit_stmt_wrapper(const sqlit_stmt_wrapper&) = delete;
  sqlit_stmt_wrapper& operator=(const sqlit_stmt_wrapper&) = delete;

  // Steps once; on a row stores column 0 and returns 100, else returns the
  // step result and leaves `out` as it was.
  int step_int(int& out);
  void finalize();

  sqlite3_stmt* stmt = nullptr;
};

class sqlit_warpper {
 public:
  using Binder = std::function<int(sqlite3_stmt*)>;
  using RowReader = std::function<void(sqlite3_stmt*)>;

  sqlit_warpper() = default;
  ~sqlit_warpper() { close(); }
  sqlit_warpper(const sqlit_warpper&) = delete;
  sqlit_warpper& operator=(const sqlit_warpper&) = delete;

  // A statement without values. The character-pointer form also logs
  // SQLite's error text on a failure.
  int exec_sql(const std::string& sql);
  int exec_sql(const char* sql);

  int begin_transaction();
  int commit_transaction();
  int rollback_transaction();

  // Prepares `sql` into `holder` (finalizing what it held); the caller steps it.
  int exec_query(const std::string& sql, sqlit_stmt_wrapper& holder);
  int exec_query(const char* sql, sqlit_stmt_wrapper& holder);

  // Runs one statement with values bound by `bind`. Returns 0 when it ran to
  // its end, else the failing result. A caller that runs the same text for a
  // batch of rows logs it once itself (log_batch) and passes `log` false.
  int exec_bound(const std::string& sql, const Binder& bind, bool log = true);
  void log_batch(const std::string& sql, size_t rows);

  // Runs the same statement `count` times, `bind` giving the values of run i,
  // and logs it once. Stops at the first failure and returns it.
  int exec_batch(const std::string& sql, size_t count, const std::function<int(sqlite3_stmt*, size_t)>& bind);

  // Runs a query with values bound by `bind`, handing every row to `read`.
  // Returns 0 when all rows were read; a step error is returned as it is,
  // with the rows read before it already handed over.
  // Texts that vary from call to call are run with `cache` false.
  int query_bound(const std::string& sql, const Binder& bind, const RowReader& read, bool cache = true);

  // The connection's current error text; "database not open" without one.
  std::string errmsg() const;
  bool is_open() const { return db != nullptr; }
  void close();

  // Set by the user database when it opens the file.
  sqlite3* db = nullptr;

 private:
  // begin, commit or rollback: logged by its tag, its failure with the result.
  int run_transaction_statement(const char* tag, const std::string& sql, int line);
  // Statements with placeholders are prepared once and reused; the lock is
  // held from binding until the statement is reset.
  sqlite3_stmt* cached(const std::string& sql, int& rc);
  std::mutex cache_lock_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
};
