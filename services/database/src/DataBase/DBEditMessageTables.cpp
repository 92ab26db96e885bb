#include "DBEditMessageTables.h"

#include "LedgerJson.h"

namespace {
const char kNineTabs[] = "\t\t\t\t\t\t\t\t\t";
}

// ---- online_edit_file ----

void DBOnLineEditTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                " (file_xid INTEGER PRIMARY KEY NOT NULL, file_ver INTEGER, local_path varchar(2048), "
                "edit_status INTEGER, need_unlock INTEGER, sha1 varchar(256))";
}

std::string DBOnLineEditTable::_insert_sql() const {
  return "insert into " + m_name + " (file_xid, file_ver, local_path, edit_status, need_unlock ,sha1) " + kNineTabs +
         "values(?, ?, ?, ?, ?, ?)";
}

const DBOnLineEditTable::Columns& DBOnLineEditTable::columns() const {
  using R = online_edit_file_table_data;
  static const Columns kColumns = {{&R::xid}, {&R::ver}, {&R::path}, {&R::status}, {&R::locker}, {&R::sha1}};
  return kColumns;
}

int DBOnLineEditTable::_select(const boost::any& request, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  Json::Value v = ledger_json::ParseLenient(boost::any_cast<const std::string&>(request));
  int64_t xid = v["file_xid"].asInt64();
  return _query("select * from online_edit_file where file_xid = ?",
                [&](sqlite3_stmt* s) { return sqlbind::I64(s, 1, xid); }, out, msg);
}

// The single delete takes a signed key, the batch delete unsigned ones.
int DBOnLineEditTable::_delete_item(const boost::any& key, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  return delete_where("file_xid", boost::any_cast<int64_t>(key), msg);
}

int DBOnLineEditTable::_delete_by_key(const boost::any& key, std::string& msg) {
  return delete_where("file_xid", static_cast<int64_t>(boost::any_cast<uint64_t>(key)), msg);
}

// ---- file_change_message ----

void DBFileChangeMessageTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                " (ID INTEGER PRIMARY KEY, P_XID INTEGER, XID INTEGER, SPACE_TYPE INTEGER, "
                "NAME VACHAR(260) COLLATE NOCASE, OP_TIME INTEGER, FILE_TYPE INTEGER, OP_TYPE INTEGER, "
                "CONTENT VACHAR(260), OPERATOR VACHAR(260), STATE INTEGER)";
  m_maxSql = "select max(ID) from " + t;
}

std::string DBFileChangeMessageTable::_insert_sql() const {
  return "insert into " + m_name + " (ID,P_XID,XID,SPACE_TYPE,NAME,OP_TIME,FILE_TYPE,OP_TYPE,CONTENT,OPERATOR,STATE) " +
         kNineTabs + "values(?, ?, ?, ?, ?, ?, ?, ?, ?,?,?)";
}

const DBFileChangeMessageTable::Columns& DBFileChangeMessageTable::columns() const {
  using R = file_change_message_table_data;
  static const Columns kColumns = {{&R::ID}, {&R::P_XID}, {&R::XID}, {&R::SPACE_TYPE}, {&R::NAME}, {&R::OP_TIME},
                                   {&R::FILE_TYPE}, {&R::OP_TYPE}, {&R::CONTENT}, {&R::OPERATOR}, {&R::STATE}};
  return kColumns;
}

int DBFileChangeMessageTable::_select(const boost::any& request, List& out, std::string& msg) {
  return select_where("xid", boost::any_cast<const std::string&>(request), out, msg);
}

int DBFileChangeMessageTable::_delete_by_key(const boost::any& key, std::string& msg) {
  return delete_where("ID", boost::any_cast<uint64_t>(key), msg);
}
