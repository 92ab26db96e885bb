#pragma once
// Pieces the table operators share: reading rows and keys from a request,
// running one batch of rows in one transaction, and building row lists.
#include <algorithm>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "JsonPullReader.h"
#include "LedgerJson.h"
#include "TableOperator.h"

namespace ledger_op {

// The request as a JSON value. A text that is not JSON (empty text included)
// is a bad request, never an empty one: it throws ledger_json::SyntaxError.
inline Json::Value ParseRequest(const std::string& request) { return ledger_json::ParseRequest(request); }

// The rows of an array request, read straight from the text into records
// (no parsed tree in between), into `rows`: the records it already holds
// are read over, so the room their texts took is used again (a service
// reading batch after batch allocates nothing per row), and it ends with
// one record per row. null and {} are an empty batch; another value that is
// not an array, a row that is neither an object nor null, a member of the
// wrong type and text that is not JSON throw, leaving `rows` in no useful
// state.
template <typename Record>
void ReadRowsInto(const std::string& request, std::vector<Record>& rows) {
  ledger_json::PullReader in(request);
  if (in.peek() != ledger_json::PullReader::Kind::Array) {
    // Not a list of rows: text that is not JSON is refused as such first.
    Json::Value v = ParseRequest(request);
    Elements(v);
    rows.clear();
    return;
  }
  // Room for rows of about 256 bytes of text each, so a batch of written
  // rows seldom grows the list (and moves its rows) on the way.
  rows.reserve(std::min<size_t>(request.size() / 256 + 1, 4096));
  size_t count = 0;
  in.beginArray();
  while (in.nextElement()) {
    if (count == rows.size()) {
      rows.emplace_back();
    } else {
      // Every field back to a new record's value; the texts keep their room.
      rows[count] = Record();
    }
    ledger_rows::Read(in, rows[count]);
    ++count;
  }
  in.finish();
  rows.resize(count);
}

template <typename Record>
std::vector<Record> ReadRows(const std::string& request) {
  std::vector<Record> rows;
  ReadRowsInto(request, rows);
  return rows;
}

// A list of records kept by the calling thread for one request at a time, so
// that the records of a batch are read over those of the batch before (see
// ReadRowsInto). A list grown past a large batch is let go afterwards.
template <typename Record>
class ScratchRows {
 public:
  ScratchRows() : m_rows(Kept()) {}
  ~ScratchRows() {
    if (m_rows.capacity() > kKeepRows) std::vector<Record>().swap(m_rows);
  }
  ScratchRows(const ScratchRows&) = delete;
  ScratchRows& operator=(const ScratchRows&) = delete;
  std::vector<Record>& rows() { return m_rows; }

 private:
  static constexpr size_t kKeepRows = 1024;
  static std::vector<Record>& Kept() {
    thread_local std::vector<Record> kept;
    return kept;
  }
  std::vector<Record>& m_rows;
};

// A request that is one row (an object, or null for a row without keys).
template <typename Record>
Record ReadRow(const std::string& request) {
  ledger_json::PullReader in(request);
  const auto kind = in.peek();
  if (kind != ledger_json::PullReader::Kind::Object && kind != ledger_json::PullReader::Kind::Null) {
    ParseRequest(request);
    throw std::invalid_argument("the request must be a JSON object");
  }
  Record row;
  ledger_rows::Read(in, row);
  in.finish();
  return row;
}

// The value of `key` of every element, read with `read`.
template <typename Key>
std::vector<boost::any> ReadKeys(const std::string& request, const char* key,
                                 const std::function<Key(const Json::Value&)>& read) {
  Json::Value v = ParseRequest(request);
  const Json::Value& elements = Elements(v);
  std::vector<boost::any> keys;
  for (Json::ArrayIndex i = 0; i < elements.size(); ++i) keys.emplace_back(read(elements[i][key]));
  return keys;
}

template <typename Record>
Json::Value RowsToJson(const std::vector<Record>& rows) {
  Json::Value data;  // null until the first row
  for (const auto& r : rows) data.append(r.toJson());
  return data;
}

template <typename Record>
Json::Value AnyRowsToJson(const db_table::List& rows) {
  Json::Value data;
  for (const auto& any : rows) data.append(boost::any_cast<const Record&>(any).toJson());
  return data;
}

// Inserts `rows` into `table` (the caller holds the transaction): through
// the table's own record type, or, for a table the database does not hold,
// through the untyped list that then fails.
template <typename Record>
int InsertRecords(db_table& table, const std::vector<Record>& rows, std::string& msg) {
  if (auto* typed = dynamic_cast<db_record_table<Record>*>(&table)) return typed->_insert_records(rows, msg);
  db_table::List list(rows.begin(), rows.end());
  return table._insert_items(list, msg);
}

// Gives the rows the keys first, first + 1, ...; every row 0 when `first`
// is 0 (the counters were never initialised).
template <typename Record, typename Key>
void Consecutive(std::vector<Record>& rows, Key key, uint64_t first) {
  for (auto& row : rows) {
    row.*key = first;
    if (first) ++first;
  }
}

// Stores `rows` in one transaction: begin, give the rows their keys (when
// `assignKeys` is set), insert them all, commit. Any failure leaves none of
// them stored. Returns 0 or the failing result with its text in msg; the
// rows keep the keys they were given.
template <typename Record>
int InsertInTransaction(db_table& table, std::vector<Record>& rows,
                        const std::function<void(std::vector<Record>&)>& assignKeys, std::string& msg) {
  Transaction txn(*table.connection());
  int r = txn.begin_result();
  if (IsDbFailure(r)) {
    msg = table.get_error_message();
    return r;
  }
  if (assignKeys) assignKeys(rows);
  r = InsertRecords(table, rows, msg);
  if (IsDbFailure(r)) {
    txn.rollback();
    return r;
  }
  r = txn.commit(&msg);
  if (IsDbFailure(r)) return r;
  return 0;
}

// {"code": r or 0, "msg": msg}: a failing result with its text, else 0. The
// tables set msg only together with a failure, so success answers "msg":"".
inline Json::Value DbAnswer(int r, const std::string& msg) { return CodeMsg(IsDbFailure(r) ? r : 0, msg); }

// {"code":0} without a text, or {"code":r,"msg":msg} when r is a failure.
inline Json::Value CodeOnly(int r, const std::string& msg) {
  if (IsDbFailure(r)) return CodeMsg(r, msg);
  Json::Value v(Json::objectValue);
  v["code"] = 0;
  return v;
}

// The "data" of an answer: the rows as held by the table (boost::any) or by
// their own type, null for none.
template <typename Record>
Json::Value RowsData(const db_table::List& rows) {
  return AnyRowsToJson<Record>(rows);
}
template <typename Record>
Json::Value RowsData(const std::vector<Record>& rows) {
  return RowsToJson(rows);
}

// {"code":0,"data":[rows]|null}, or {"code":r,"msg":msg} when r is a failure.
template <typename Record, typename Rows>
Json::Value RowsAnswer(int r, const std::string& msg, const Rows& rows) {
  if (IsDbFailure(r)) return CodeMsg(r, msg);
  Json::Value v(Json::objectValue);
  v["code"] = 0;
  v["data"] = RowsData<Record>(rows);
  return v;
}

// {"code":0,"data":[rows]|null,"msg":msg}, or {"code":r,"msg":msg} when r is a failure.
template <typename Record, typename Rows>
Json::Value RowsAnswerWithMsg(int r, const std::string& msg, const Rows& rows) {
  if (IsDbFailure(r)) return CodeMsg(r, msg);
  Json::Value v = CodeMsg(0, msg);
  v["data"] = RowsData<Record>(rows);
  return v;
}

// What a table's select of `request` gave: its result, its text and the rows.
struct Selected {
  int r = 0;
  std::string msg;
  db_table::List rows;
};
inline Selected SelectFrom(db_table& table, const boost::any& request) {
  Selected s;
  s.r = table.select(request, s.rows, s.msg);
  return s;
}

// The table's select of `request`, answered by RowsAnswer.
template <typename Record>
Json::Value SelectRows(db_table& table, const boost::any& request) {
  Selected s = SelectFrom(table, request);
  return RowsAnswer<Record>(s.r, s.msg, s.rows);
}

// RowsAnswer<Record>(r, msg, rows) as its text with the line end, the rows
// written straight from their records (the same bytes).
template <typename Rows>
std::string RowsAnswerText(int r, const std::string& msg, const Rows& rows) {
  if (IsDbFailure(r)) return ledger_json::WriteFast(CodeMsg(r, msg));
  std::string out = "{\"code\":0,\"data\":";
  if (rows.empty()) {
    out += "null";
  } else {
    out.reserve(out.size() + rows.size() * 320);
    out += '[';
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i) out += ',';
      ledger_rows::Write(rows[i], out);
    }
    out += ']';
  }
  out += "}\n";
  return out;
}

// The rows a table's select gives for `request`, answered as RowsAnswer's
// text.
template <typename Record>
std::string SelectRowsText(db_table& table, const boost::any& request) {
  Selected s = SelectFrom(table, request);
  struct Typed {
    const db_table::List& list;
    bool empty() const { return list.empty(); }
    size_t size() const { return list.size(); }
    const Record& operator[](size_t i) const { return boost::any_cast<const Record&>(list[i]); }
  };
  return RowsAnswerText(s.r, s.msg, Typed{s.rows});
}

// Every row of the table, answered by RowsAnswer.
template <typename Record>
Json::Value SelectAllRows(db_table& table) {
  db_table::List rows;
  std::string msg;
  int r = table.select_all(rows, msg);
  return RowsAnswer<Record>(r, msg, rows);
}

// The array of rows in `request` stored in one transaction (see
// InsertInTransaction), answered by `answer` (result, text, stored rows).
template <typename Record, typename Answer>
Json::Value InsertBatch(db_table& table, const std::string& request,
                        const std::function<void(std::vector<Record>&)>& assignKeys, Answer answer) {
  ScratchRows<Record> scratch;
  std::vector<Record>& rows = scratch.rows();
  ReadRowsInto(request, rows);
  std::string msg;
  int r = InsertInTransaction<Record>(table, rows, assignKeys, msg);
  return answer(r, msg, rows);
}

// The same, answered by DbAnswer.
template <typename Record>
Json::Value InsertRows(db_table& table, const std::string& request,
                       const std::function<void(std::vector<Record>&)>& assignKeys = nullptr) {
  return InsertBatch<Record>(table, request, assignKeys, [](int r, const std::string& msg, const std::vector<Record>&) {
    return DbAnswer(r, msg);
  });
}

// The same, answered with the stored rows and their new keys by RowsAnswer.
template <typename Record>
Json::Value InsertRowsAnswerRows(db_table& table, const std::string& request,
                                 const std::function<void(std::vector<Record>&)>& assignKeys) {
  return InsertBatch<Record>(table, request, assignKeys, RowsAnswer<Record, std::vector<Record>>);
}

// One key deleted with one locked call, answered by DbAnswer.
inline Json::Value DeleteKey(db_table& table, const boost::any& key) {
  std::string msg;
  int r = table.delete_item(key, msg);
  return DbAnswer(r, msg);
}

// Every key of the list deleted with one call under the transaction lock.
inline int DeleteKeys(db_table& table, const db_table::List& keys, std::string& msg) {
  std::lock_guard<std::mutex> lock(TransactionLock());
  return table._delete_items(keys, msg);
}

inline uint64_t ReadU64(const Json::Value& v) { return v.asUInt64(); }

// The unsigned "<key>" of every element of an array request deleted with one
// call (see DeleteKeys), answered by `answer` (CodeMsg or DbAnswer).
inline Json::Value DeleteListedKeys(db_table& table, const std::string& request, const char* key,
                                    Json::Value (*answer)(int, const std::string&)) {
  std::string msg;
  int r = DeleteKeys(table, ReadKeys<uint64_t>(request, key, ReadU64), msg);
  return answer(r, msg);
}

// Answer of a getMaxID: {"code":0,"data":{<key>:n}}, or the failure when the
// largest key could not be read (a database that is not open, a failed
// step), which would otherwise read as "no rows".
inline Json::Value MaxIdAnswer(db_table& table, const char* key) {
  uint64_t n = 0;
  std::string msg;
  int r = table.get_max_id(n, msg);
  if (IsDbFailure(r)) return CodeMsg(r, msg);
  Json::Value v(Json::objectValue);
  v["code"] = 0;
  v["data"][key] = Json::UInt64(n);
  return v;
}

inline Json::Value DeleteAllRows(db_table& table) {
  std::string msg;
  int r = table.delete_all(msg);
  return DbAnswer(r, msg);
}

}  // namespace ledger_op
