#pragma once
// Pieces the table operators share: reading rows and keys from a request,
// running one batch of rows in one transaction, and building row lists.
#include <functional>
#include <string>
#include <vector>

#include "LedgerJson.h"
#include "TableOperator.h"

namespace ledger_op {

template <typename Record>
std::vector<Record> ReadRows(const std::string& request) {
  Json::Value v = ledger_json::ParseLenient(request);
  const Json::Value& elements = Elements(v);
  std::vector<Record> rows;
  rows.reserve(elements.size());
  for (Json::ArrayIndex i = 0; i < elements.size(); ++i) {
    Record r;
    r.fromJson(elements[i]);
    rows.push_back(std::move(r));
  }
  return rows;
}

// The value of `key` of every element, read with `read`.
template <typename Key>
std::vector<boost::any> ReadKeys(const std::string& request, const char* key,
                                 const std::function<Key(const Json::Value&)>& read) {
  Json::Value v = ledger_json::ParseLenient(request);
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

// Stores `rows` in one transaction: begin, give each row its key (when
// `assignKey` is set), insert them all, commit. Any failure leaves none of
// them stored. Returns 0 or the failing result with its text in msg. The
// rows move into `list`, where the caller finds them with their keys.
template <typename Record>
int InsertInTransaction(db_table& table, std::vector<Record>&& rows, const std::function<void(Record&)>& assignKey,
                        std::string& msg, db_table::List& list) {
  int r = table.begin_transaction();
  if (IsDbFailure(r)) {
    msg = table.get_error_message();
    return r;
  }
  TxnGuard guard(table);
  list.clear();
  list.reserve(rows.size());
  for (auto& row : rows) {
    if (assignKey) assignKey(row);
    list.emplace_back(std::move(row));
  }
  r = table._insert_items(list, msg);
  if (IsDbFailure(r)) return r;  // the guard rolls back
  guard.dismiss();
  r = table.commit_transaction(&msg);
  if (IsDbFailure(r)) return r;
  return 0;
}

template <typename Record>
int InsertInTransaction(db_table& table, std::vector<Record>&& rows, const std::function<void(Record&)>& assignKey,
                        std::string& msg) {
  db_table::List list;
  return InsertInTransaction<Record>(table, std::move(rows), assignKey, msg, list);
}

}  // namespace ledger_op
