#include "FolderTableOperators.h"

#include "DBFolderTables.h"
#include "IDGenerator/IDGenerator.h"
#include "OperatorSupport.h"

using namespace ledger_op;

namespace {

template <typename Record>
Json::Value SelectAllRows(db_table& table) {
  db_table::List rows;
  std::string msg;
  int r = table.select_all(rows, msg);
  if (IsDbFailure(r)) return CodeMsg(r, msg);
  Json::Value v(Json::objectValue);
  v["code"] = 0;
  v["data"] = AnyRowsToJson<Record>(rows);
  return v;
}

// A select whose request the table reads as a parsed JSON value.
template <typename Record>
Json::Value SelectParsed(db_table& table, const std::string& request) {
  Json::Value parsed = ledger_json::ParseLenient(request);
  if (!parsed.isNull() && !parsed.isObject()) throw std::invalid_argument("the request must be a JSON object");
  db_table::List rows;
  std::string msg;
  int r = table.select(boost::any(parsed), rows, msg);
  if (IsDbFailure(r)) return CodeMsg(r, msg);
  Json::Value v(Json::objectValue);
  v["code"] = 0;
  v["data"] = AnyRowsToJson<Record>(rows);
  return v;
}

// Deletes every key of the list with one call under the transaction lock.
int DeleteKeys(db_table& table, const db_table::List& keys, std::string& msg) {
  std::lock_guard<std::mutex> lock(TransactionLock());
  return table._delete_items(keys, msg);
}

uint64_t ReadU64(const Json::Value& v) { return v.asUInt64(); }

}  // namespace

// ---- download_folder ----

Json::Value DownloadFolderTableOperator::addItems(const std::string& request) {
  return Guarded([&] {
    auto rows = ReadRows<download_folder_table_data>(request);
    std::string msg;
    int r = InsertInTransaction<download_folder_table_data>(*m_table, std::move(rows), nullptr, msg);
    return IsDbFailure(r) ? CodeMsg(r, msg) : CodeMsg(0, "");
  });
}

Json::Value DownloadFolderTableOperator::getAllItems() {
  return Guarded([&] { return SelectAllRows<download_folder_table_data>(*m_table); });
}

Json::Value DownloadFolderTableOperator::deleteItems(const std::string& request) {
  return Guarded([&] {
    auto keys = ReadKeys<uint64_t>(request, "xid", ReadU64);
    std::string msg;
    int r = DeleteKeys(*m_table, keys, msg);
    return CodeMsg(r, msg);
  });
}

// ---- download_folder_parse ----

Json::Value DownloadFolderParseTableOperator::insertItems(const std::string& request) {
  return Guarded([&] {
    auto rows = ReadRows<download_folder_parse_table_data>(request);
    std::string msg;
    db_table::List stored;
    int r = InsertInTransaction<download_folder_parse_table_data>(
        *m_table, std::move(rows),
        [](download_folder_parse_table_data& row) {
          row.ID = IDGeneratorMgr::GetInstance().generateDownloadFolderParseTableID();
        },
        msg, stored);
    if (IsDbFailure(r)) return CodeMsg(r, msg);
    Json::Value v(Json::objectValue);
    v["code"] = 0;
    v["data"] = AnyRowsToJson<download_folder_parse_table_data>(stored);
    return v;
  });
}

Json::Value DownloadFolderParseTableOperator::deleteItems(const std::string& request) {
  return Guarded([&] {
    auto keys = ReadKeys<uint64_t>(request, "ID", ReadU64);
    std::string msg;
    int r = DeleteKeys(*m_table, keys, msg);
    return IsDbFailure(r) ? CodeMsg(r, msg) : CodeMsg(0, "");
  });
}

Json::Value DownloadFolderParseTableOperator::getItems(const std::string& request) {
  return Guarded([&] { return SelectParsed<download_folder_parse_table_data>(*m_table, request); });
}

// ---- upload_folder ----

Json::Value UploadFolderTableOperator::addItems(const std::string& request) {
  return Guarded([&] {
    auto rows = ReadRows<upload_folder_table_data>(request);
    std::string msg;
    int r = InsertInTransaction<upload_folder_table_data>(*m_table, std::move(rows), nullptr, msg);
    return IsDbFailure(r) ? CodeMsg(r, msg) : CodeMsg(0, "");
  });
}

Json::Value UploadFolderTableOperator::getAllItems() {
  return Guarded([&] {
    db_table::List rows;
    std::string msg;
    int r = m_table->select_all(rows, msg);
    if (IsDbFailure(r)) return CodeMsg(r, msg);
    Json::Value v;  // the null value when there is no row
    for (const auto& any : rows) v["data"].append(boost::any_cast<const upload_folder_table_data&>(any).toJson());
    return v;
  });
}

Json::Value UploadFolderTableOperator::getMaxID() {
  return Guarded([&] {
    uint64_t n = 0;
    std::string msg;
    int r = m_table->get_max_id(n, msg);
    if (IsDbFailure(r)) return CodeMsg(r, msg);
    Json::Value v(Json::objectValue);
    v["code"] = 0;
    v["data"]["ID"] = static_cast<Json::UInt64>(n);
    return v;
  });
}

Json::Value UploadFolderTableOperator::deleteItem(const std::string& request) {
  return Guarded([&] {
    Json::Value v = ledger_json::ParseLenient(request);
    std::string path = v["path"].asString();
    std::string msg;
    int r = m_table->delete_item(boost::any(path), msg);
    return CodeMsg(r, msg);
  });
}

Json::Value UploadFolderTableOperator::deleteAll() {
  return Guarded([&] {
    std::string msg;
    int r = m_table->delete_all(msg);
    return IsDbFailure(r) ? CodeMsg(r, msg) : CodeMsg(0, "");
  });
}

// ---- upload_folder_parse ----

Json::Value UploadFolderParseTableOperator::insertItems(const std::string& request) {
  return Guarded([&] {
    auto rows = ReadRows<upload_folder_parse_table_data>(request);
    std::string msg;
    db_table::List stored;
    int r = InsertInTransaction<upload_folder_parse_table_data>(
        *m_table, std::move(rows),
        [](upload_folder_parse_table_data& row) {
          row.id = IDGeneratorMgr::GetInstance().generateUploadFolderParseTableID();
        },
        msg, stored);
    if (IsDbFailure(r)) return CodeMsg(r, msg);
    Json::Value v(Json::objectValue);
    v["code"] = 0;
    v["data"] = AnyRowsToJson<upload_folder_parse_table_data>(stored);
    return v;
  });
}

Json::Value UploadFolderParseTableOperator::getItems(const std::string& request) {
  return Guarded([&] { return SelectParsed<upload_folder_parse_table_data>(*m_table, request); });
}

Json::Value UploadFolderParseTableOperator::deleteItem(const std::string& request) {
  return Guarded([&] {
    Json::Value v = ledger_json::ParseLenient(request);
    uint64_t id = v["id"].asUInt64();
    std::string msg;
    int r = m_table->delete_item(boost::any(id), msg);
    return CodeMsg(IsDbFailure(r) ? r : 0, msg);
  });
}

Json::Value UploadFolderParseTableOperator::deleteAll() {
  return Guarded([&] {
    std::string msg;
    int r = m_table->delete_all(msg);
    if (IsDbFailure(r)) return CodeMsg(r, msg);
    Json::Value v(Json::objectValue);
    v["code"] = 0;
    return v;
  });
}
