/*
 * Turns JSON requests on the four folder-transfer tables into table calls and shapes the results
 * as JSON answers. Requested folders are stored with the keys they arrive with, whereas parse rows
 * get new ids from the shared generator before they are inserted. The answer's shape differs
 * between operators, so a helper that builds it cannot simply be swapped for another.
 */
#include "FolderTableOperators.h"

#include <stdexcept>

#include "DBFolderTables.h"
#include "IDGenerator/IDGenerator.h"
#include "OperatorSupport.h"

using namespace ledger_op;

namespace {

// A select whose request the table reads as a parsed JSON value.
template <typename Record>
Json::Value SelectParsed(db_table& table, const std::string& request) {
  // These tables expect a Json::Value inside the any, not the request text. A null request is let
  // through, while an array or a plain value is refused here, before the table looks up members by
  // name.
  Json::Value parsed = ParseRequest(request);
  if (!parsed.isNull() && !parsed.isObject()) throw std::invalid_argument("the request must be a JSON object");
  return SelectRows<Record>(table, boost::any(parsed));
}

}  // namespace

// ---- download_folder ----

Json::Value DownloadFolderTableOperator::addItems(const std::string& request) {
  return Guarded([&] { return InsertRows<download_folder_table_data>(*m_table, request); });
}

Json::Value DownloadFolderTableOperator::getAllItems() {
  return Guarded([&] { return SelectAllRows<download_folder_table_data>(*m_table); });
}

Json::Value DownloadFolderTableOperator::deleteItems(const std::string& request) {
  return Guarded([&] { return DeleteListedKeys(*m_table, request, "xid", CodeMsg); });
}

// ---- download_folder_parse ----

Json::Value DownloadFolderParseTableOperator::insertItems(const std::string& request) {
  return Guarded([&] {
    return InsertRowsAnswerRows<download_folder_parse_table_data>(
        *m_table, request, [this](std::vector<download_folder_parse_table_data>& rows) {
          // One generator call covers the batch, and the rows are numbered in sequence: three rows
          // starting at 10 become 10, 11 and 12.
          Consecutive(rows, &download_folder_parse_table_data::ID,
                      m_ids.generateDownloadFolderParseTableIDs(rows.size()));
        });
  });
}

// Looks for "ID" and answers through DbAnswer, where download_folder uses "xid" and CodeMsg.
Json::Value DownloadFolderParseTableOperator::deleteItems(const std::string& request) {
  return Guarded([&] { return DeleteListedKeys(*m_table, request, "ID", DbAnswer); });
}

Json::Value DownloadFolderParseTableOperator::getItems(const std::string& request) {
  return Guarded([&] { return SelectParsed<download_folder_parse_table_data>(*m_table, request); });
}

// ---- upload_folder ----

Json::Value UploadFolderTableOperator::addItems(const std::string& request) {
  return Guarded([&] { return InsertRows<upload_folder_table_data>(*m_table, request); });
}

// A successful answer carries no "code" member, so callers can tell a failure by its presence. The
// first append turns the null value into an object with a "data" array.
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
  return Guarded([&] { return MaxIdAnswer(*m_table, "ID"); });
}

Json::Value UploadFolderTableOperator::deleteItem(const std::string& request) {
  return Guarded([&] {
    Json::Value v = ParseRequest(request);
    // The key is the path as a std::string, not a number as in the parse tables. A missing "path"
    // reads as empty text.
    std::string path = v["path"].asString();
    std::string msg;
    int r = m_table->delete_item(boost::any(path), msg);
    return CodeMsg(r, msg);
  });
}

Json::Value UploadFolderTableOperator::deleteAll() {
  return Guarded([&] { return DeleteAllRows(*m_table); });
}

// ---- upload_folder_parse ----

Json::Value UploadFolderParseTableOperator::insertItems(const std::string& request) {
  return Guarded([&] {
    return InsertRowsAnswerRows<upload_folder_parse_table_data>(
        *m_table, request, [this](std::vector<upload_folder_parse_table_data>& rows) {
          Consecutive(rows, &upload_folder_parse_table_data::id, m_ids.generateUploadFolderParseTableIDs(rows.size()));
        });
  });
}

Json::Value UploadFolderParseTableOperator::getItems(const std::string& request) {
  return Guarded([&] { return SelectParsed<upload_folder_parse_table_data>(*m_table, request); });
}

Json::Value UploadFolderParseTableOperator::deleteItem(const std::string& request) {
  return Guarded([&] {
    Json::Value v = ParseRequest(request);
    // A missing id reads as 0, and jsoncpp throws on a negative one.
    return DeleteKey(*m_table, boost::any(v["id"].asUInt64()));
  });
}

// Calls the table directly instead of using DeleteAllRows, because this answer is built by
// CodeOnly.
Json::Value UploadFolderParseTableOperator::deleteAll() {
  return Guarded([&] {
    std::string msg;
    int r = m_table->delete_all(msg);
    return CodeOnly(r, msg);
  });
}
