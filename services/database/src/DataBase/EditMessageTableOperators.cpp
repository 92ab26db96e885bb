/*
 * Answers JSON requests on the online_edit_file and file_change_message tables, with each
 * request's work running inside Guarded. Rows of the first table keep the keys the request gives,
 * while rows of the second are numbered from a counter held by the operator.
 */
#include "EditMessageTableOperators.h"

#include "IDGenerator/IDGenerator.h"
#include "OperatorSupport.h"

using namespace ledger_op;

// ---- online_edit_file ----

Json::Value OnLineEditFileTableOperator::insertItems(const std::string& request) {
  return Guarded([&] { return InsertRows<online_edit_file_table_data>(*m_table, request); });
}

Json::Value OnLineEditFileTableOperator::getItems(const std::string& request) {
  return Guarded([&] { return SelectRows<online_edit_file_table_data>(*m_table, boost::any(request)); });
}

Json::Value OnLineEditFileTableOperator::deleteItem(const std::string& request) {
  return Guarded([&] {
    Json::Value v = ParseRequest(request);
    // The key goes in as a signed integer, unlike the unsigned one for change messages.
    // boost::any_cast needs the exact stored type, so the two are not interchangeable.
    return DeleteKey(*m_table, boost::any(v["file_xid"].asInt64()));
  });
}

// ---- file_change_message ----

FileChangeMessageTableOperator::FileChangeMessageTableOperator(user_db& db)
    : m_table(db.getTable(dbtables::file_change_message)), lastId(getTableMaxID(db, dbtables::file_change_message)) {}

// Steps first, then returns: a counter seeded with 41 gives 42. Numbers are not handed back when
// an insert fails, so gaps can occur.
uint64_t FileChangeMessageTableOperator::nextId() {
  std::lock_guard<std::mutex> lock(idLock);
  return ++lastId;
}

Json::Value FileChangeMessageTableOperator::insertItems(const std::string& request) {
  return Guarded([&] {
    auto rows = ReadRows<file_change_message_table_data>(request);
    std::string msg;
    // The callback replaces whatever ID the request carried.
    int r = InsertInTransaction<file_change_message_table_data>(
        *m_table, rows,
        [this](std::vector<file_change_message_table_data>& batch) {
          for (auto& row : batch) row.ID = nextId();
        },
        msg);
    return RowsAnswerWithMsg<file_change_message_table_data>(r, msg, rows);
  });
}

// A missing count reads as 0 and yields no rows; a negative one means no limit to SQLite.
Json::Value FileChangeMessageTableOperator::loadItems(const std::string& request) {
  return Guarded([&] {
    Json::Value req = ParseRequest(request);
    int count = req["count"].asInt();
    // The limit is a number formatted by us, never text from the request.
    std::string sql = "select * from " + m_table->table_name() + " order by ID desc limit " + std::to_string(count);
    db_table::List rows;
    std::string msg;
    int r = m_table->select_by_sql(sql, rows, msg);
    return RowsAnswerWithMsg<file_change_message_table_data>(r, msg, rows);
  });
}

Json::Value FileChangeMessageTableOperator::deleteItem(const std::string& request) {
  return Guarded([&] {
    Json::Value v = ParseRequest(request);
    return DeleteKey(*m_table, boost::any(v["id"].asUInt64()));
  });
}

Json::Value FileChangeMessageTableOperator::deleteAll() {
  return Guarded([&] { return DeleteAllRows(*m_table); });
}
