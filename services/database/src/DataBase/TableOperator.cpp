/*
 * Turns JSON requests on a single table into table calls and their results into JSON answers. The
 * public methods run their work inside Guarded, so an exception from parsing or converting a
 * request becomes an answer with code -1, while database failures travel as result codes and keep
 * their own number and text. The actual work is mostly delegated to the shared templates of
 * ledger_op. Batch inserts draw their keys from the database's counters through m_ids.
 */
#include "TableOperator.h"

#include <stdexcept>

#include "IDGenerator/IDGenerator.h"
#include "LedgerJson.h"
#include "OperatorSupport.h"
#include "RunLog.h"

namespace ledger_op {

Json::Value CodeMsg(int code, const std::string& msg) {
  Json::Value v(Json::objectValue);
  v["code"] = code;
  v["msg"] = msg;
  return v;
}

Json::Value Guarded(const std::function<Json::Value()>& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    RUNLOG_ERROR("bad request: %s", e.what());
    return CodeMsg(-1, std::string("bad request: ") + e.what());
  }
}

// The counterpart of Guarded for operators that write their answer directly as text; the error
// answer is serialised here so that both outcomes are text.
std::string GuardedText(const std::function<std::string()>& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    RUNLOG_ERROR("bad request: %s", e.what());
    return ledger_json::WriteFast(CodeMsg(-1, std::string("bad request: ") + e.what()));
  }
}

// Returns a reference to its own argument, so callers must keep the parsed value in a variable
// while they loop. [], null and {} all count as an empty batch; {"a":1} or a plain number throws.
const Json::Value& Elements(const Json::Value& request) {
  if (request.isArray() || request.isNull()) return request;
  if (request.isObject() && request.empty()) return request;
  throw std::invalid_argument("the request must be a JSON array");
}

}  // namespace ledger_op

using namespace ledger_op;

TableOperator::TableOperator(user_db& db, const std::string& tableName)
    : m_table(db.getTable(tableName)), m_tableName(tableName), m_ids(db.ids()) {}

// The answer for tables whose operator does not override batch insertion.
Json::Value TableOperator::insertItems(const std::string&) { return CodeMsg(-1, "insertItems not implement"); }

Json::Value TableOperator::getCount() {
  return Guarded([&] {
    int count = 0;
    std::string msg;
    int r = m_table->query_count(count, msg);
    // A failure is answered without "data", so it can't be mistaken for a count of 0.
    if (IsDbFailure(r)) return CodeMsg(r, msg);
    Json::Value v = CodeMsg(0, msg);
    v["data"]["count"] = count;
    return v;
  });
}

Json::Value TableOperator::deleteAll() {
  return Guarded([&] { return DeleteAllRows(*m_table); });
}

namespace {

// {"taskid"} deleted with one locked call: {"code":0,"msg":m}.
Json::Value DeleteOneTask(db_table& table, const std::string& request) {
  // A missing taskid reads as null, which converts to key 0; a value that can't be converted
  // throws and is answered by the caller's Guarded.
  return DeleteKey(table, boost::any(ParseRequest(request)["taskid"].asUInt64()));
}

// [{"taskid"}], one locked call per element, stopping at the first failure.
Json::Value DeleteTasksOneByOne(db_table& table, const std::string& request) {
  Json::Value v = ParseRequest(request);
  const Json::Value& elements = Elements(v);
  for (Json::ArrayIndex i = 0; i < elements.size(); ++i) {
    uint64_t id = elements[i]["taskid"].asUInt64();
    std::string msg;
    // Each delete stands on its own, with no transaction around the loop. If the second of three
    // keys fails, the first row stays deleted and the third is not tried.
    int r = table.delete_item(boost::any(id), msg);
    if (IsDbFailure(r)) return CodeMsg(r, msg);
  }
  return CodeMsg(0, "");
}

}  // namespace

template <typename Record>
Json::Value PagedTaskTableOperator<Record>::getItems(const std::string& request) {
  // The request text is handed over unparsed; reading its filter and paging members is left to the
  // table's select.
  return Guarded([&] { return SelectRows<Record>(*m_table, boost::any(request)); });
}

template <typename Record>
Json::Value PagedTaskTableOperator<Record>::deleteItem(const std::string& request) {
  return Guarded([&] { return DeleteOneTask(*m_table, request); });
}

template <typename Record>
Json::Value PagedTaskTableOperator<Record>::deleteItems(const std::string& request) {
  return Guarded([&] { return DeleteTasksOneByOne(*m_table, request); });
}

// The template's methods are defined in this source file, so each record type used elsewhere needs
// an explicit instantiation here, or linking fails.
template class PagedTaskTableOperator<upload_file_table_data>;
template class PagedTaskTableOperator<complete_file_table_data>;

// ---- upload_file ----

Json::Value UploadFileTableOperator::insertItems(const std::string& request) {
  return Guarded([&] {
    return InsertRows<upload_file_table_data>(*m_table, request, [this](std::vector<upload_file_table_data>& rows) {
      // Runs after the transaction has begun and draws one block for the batch: three rows with a
      // first key of 42 get 42, 43 and 44. Keys sent in the request are overwritten, and the
      // answer does not list the new ones.
      Consecutive(rows, &upload_file_table_data::ID, m_ids.generateUploadFileTableIDs(rows.size()));
    });
  });
}

// ---- download_file ----

Json::Value DownloadFileTableOperator::insertItems(const std::string& request) {
  return Guarded([&] {
    return InsertRows<download_file_table_data>(*m_table, request, [this](std::vector<download_file_table_data>& rows) {
      Consecutive(rows, &download_file_table_data::ID, m_ids.generateDownloadFileTableIDs(rows.size()));
    });
  });
}

Json::Value DownloadFileTableOperator::deleteItems(const std::string& request) {
  // Unlike DeleteTasksOneByOne, this reads all keys before deleting, so an unreadable element
  // stops the request while every row is still in place.
  return Guarded([&] { return DeleteListedKeys(*m_table, request, "taskid", DbAnswer); });
}

// ---- complete_file ----

Json::Value CompleteFileTableOperator::insertItem(const std::string& request) {
  return Guarded([&] {
    // The row is stored with the ID it has in the request; no key is drawn from the counters here.
    complete_file_table_data row = ReadRow<complete_file_table_data>(request);
    std::string msg;
    int r = m_table->insert(boost::any(row), msg);
    return DbAnswer(r, msg);
  });
}
