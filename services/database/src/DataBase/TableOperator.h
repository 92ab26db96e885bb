#pragma once
// Table operators: each operation takes the request text of one call (JSON),
// turns it into records or keys, calls its table under the service's locks
// and builds the answer object that the RPC function writes back. The answer
// shapes differ per operation and are kept as the peers expect them.
//
// No operation throws: a request text that is not JSON, or a request of the
// wrong shape or type, is answered {"code":-1,"msg":"bad request: ..."} and
// changes nothing. A table the database does not hold (the database was not
// opened) is a failure: "code" -1000.
#include <json/json.h>

#include <functional>
#include <memory>
#include <string>

#include "TableData.h"
#include "db_table.h"
#include "user_db.h"

namespace ledger_op {

// {"code": code, "msg": msg}
Json::Value CodeMsg(int code, const std::string& msg);
// Runs `fn`, answering a request that makes it throw with code -1.
Json::Value Guarded(const std::function<Json::Value()>& fn);
// The same for an answer written as text (with its line end).
std::string GuardedText(const std::function<std::string()>& fn);
// The elements of a parsed array request; null and {} are an empty batch,
// anything else that is not an array is a bad request.
const Json::Value& Elements(const Json::Value& request);

}  // namespace ledger_op

class TableOperator {
 public:
  TableOperator(user_db& db, const std::string& tableName);
  virtual ~TableOperator() = default;

  std::string getTableName() const { return m_tableName; }
  // {"code":-1,"msg":"insertItems not implement"} unless the table has its own.
  virtual Json::Value insertItems(const std::string& request);
  // {"code":0,"data":{"count":n},"msg":""} or {"code":r,"msg":m}
  Json::Value getCount();
  // Every row deleted: {"code":0,"msg":""} or {"code":r,"msg":m}.
  Json::Value deleteAll();

 protected:
  std::shared_ptr<db_table> m_table;
  std::string m_tableName;
  IDGeneratorMgr& m_ids;  // the key counters of the operator's database
};

// A task table read a page at a time, whose rows are deleted one locked
// call per TASKID.
template <typename Record>
class PagedTaskTableOperator : public TableOperator {
 public:
  using TableOperator::TableOperator;
  // The table's page request: {"code":0,"data":[rows]|null}.
  Json::Value getItems(const std::string& request);
  // {"taskid"}: {"code":0,"msg":m}.
  Json::Value deleteItem(const std::string& request);
  // [{"taskid"}], one lock per element, stopping at the first failure:
  // {"code":0,"msg":""}.
  Json::Value deleteItems(const std::string& request);
};

class UploadFileTableOperator : public PagedTaskTableOperator<upload_file_table_data> {
 public:
  explicit UploadFileTableOperator(user_db& db) : PagedTaskTableOperator(db, dbtables::upload_file) {}
  // Array of rows, new TASKIDs, one transaction: {"code":0,"msg":""}.
  Json::Value insertItems(const std::string& request) override;
  // Pages: {"id","count"}.
};

class DownloadFileTableOperator : public TableOperator {
 public:
  explicit DownloadFileTableOperator(user_db& db) : TableOperator(db, dbtables::download_file) {}
  Json::Value insertItems(const std::string& request) override;
  // [{"taskid"}] in one call: {"code":0,"msg":m}.
  Json::Value deleteItems(const std::string& request);
};

// Pages: {"taskid","count"}, rows below taskid, newest first.
class CompleteFileTableOperator : public PagedTaskTableOperator<complete_file_table_data> {
 public:
  explicit CompleteFileTableOperator(user_db& db) : PagedTaskTableOperator(db, dbtables::complete_file) {}
  // One row object, its key kept: {"code":0,"msg":m}.
  Json::Value insertItem(const std::string& request);
};
