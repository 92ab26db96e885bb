#include "EditMessageTableOperators.h"

#include "IDGenerator/IDGenerator.h"
#include "OperatorSupport.h"

using namespace ledger_op;

// ---- online_edit_file ----

Json::Value OnLineEditFileTableOperator::insertItems(const std::string& request) {
  return Guarded([&] {
    auto rows = ReadRows<online_edit_file_table_data>(request);
    std::string msg;
    int r = InsertInTransaction<online_edit_file_table_data>(*m_table, std::move(rows), nullptr, msg);
    return IsDbFailure(r) ? CodeMsg(r, msg) : CodeMsg(0, "");
  });
}

Json::Value OnLineEditFileTableOperator::getItems(const std::string& request) {
  return Guarded([&] {
    db_table::List rows;
    std::string msg;
    int r = m_table->select(boost::any(request), rows, msg);
    if (IsDbFailure(r)) return CodeMsg(r, msg);
    Json::Value v(Json::objectValue);
    v["code"] = 0;
    v["data"] = AnyRowsToJson<online_edit_file_table_data>(rows);
    return v;
  });
}

Json::Value OnLineEditFileTableOperator::deleteItem(const std::string& request) {
  return Guarded([&] {
    Json::Value v = ledger_json::ParseLenient(request);
    int64_t xid = v["file_xid"].asInt64();
    std::string msg;
    int r = m_table->delete_item(boost::any(xid), msg);
    return CodeMsg(IsDbFailure(r) ? r : 0, msg);
  });
}

// ---- file_change_message ----

FileChangeMessageTableOperator::FileChangeMessageTableOperator(user_db& db)
    : m_table(db.getTable(dbtables::file_change_message)), lastId(getTableMaxID(db, dbtables::file_change_message)) {}

uint64_t FileChangeMessageTableOperator::nextId() {
  std::lock_guard<std::mutex> lock(idLock);
  return ++lastId;
}

Json::Value FileChangeMessageTableOperator::insertItems(const std::string& request) {
  return Guarded([&] {
    auto rows = ReadRows<file_change_message_table_data>(request);
    std::string msg;
    db_table::List stored;
    int r = InsertInTransaction<file_change_message_table_data>(
        *m_table, std::move(rows), [this](file_change_message_table_data& row) { row.ID = nextId(); }, msg, stored);
    if (IsDbFailure(r)) return CodeMsg(r, msg);
    Json::Value v = CodeMsg(0, msg);
    v["data"] = AnyRowsToJson<file_change_message_table_data>(stored);
    return v;
  });
}

Json::Value FileChangeMessageTableOperator::loadItems(const std::string& request) {
  return Guarded([&] {
    Json::Value req = ledger_json::ParseLenient(request);
    int count = req["count"].asInt();
    // The limit is a number formatted by us, never text from the request.
    std::string sql = "select * from " + m_table->table_name() + " order by ID desc limit " + std::to_string(count);
    db_table::List rows;
    std::string msg;
    int r = m_table->select_by_sql(sql, rows, msg);
    if (IsDbFailure(r)) return CodeMsg(r, msg);
    Json::Value v = CodeMsg(0, msg);
    v["data"] = AnyRowsToJson<file_change_message_table_data>(rows);
    return v;
  });
}

Json::Value FileChangeMessageTableOperator::deleteItem(const std::string& request) {
  return Guarded([&] {
    Json::Value v = ledger_json::ParseLenient(request);
    uint64_t id = v["id"].asUInt64();
    std::string msg;
    int r = m_table->delete_item(boost::any(id), msg);
    return CodeMsg(IsDbFailure(r) ? r : 0, msg);
  });
}

Json::Value FileChangeMessageTableOperator::deleteAll() {
  return Guarded([&] {
    std::string msg;
    int r = m_table->delete_all(msg);
    return CodeMsg(IsDbFailure(r) ? r : 0, msg);
  });
}
