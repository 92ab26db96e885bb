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
  m_deleteAllSql = "delete from " + t;
  m_maxSql.clear();
}

std::string DBOnLineEditTable::_insert_sql() const {
  return "insert into " + m_name + " (file_xid, file_ver, local_path, edit_status, need_unlock ,sha1) " + kNineTabs +
         "values(?, ?, ?, ?, ?, ?)";
}

int DBOnLineEditTable::bind_insert(sqlite3_stmt* s, const online_edit_file_table_data& r) const {
  return sqlbind::Seq(s).i64(r.xid).i64(r.ver).text(r.path).i32(r.status).i32(r.locker).text(r.sha1).rc;
}

void DBOnLineEditTable::read_row(sqlite3_stmt* s, online_edit_file_table_data& r) const {
  sqlbind::Cols c(s);
  r.xid = c.i64();
  r.ver = c.i64();
  r.path = c.text();
  r.status = c.i32();
  r.locker = c.i32();
  r.sha1 = c.text();
}

int DBOnLineEditTable::_select(const boost::any& request, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  Json::Value v = ledger_json::ParseLenient(boost::any_cast<const std::string&>(request));
  int64_t xid = v["file_xid"].asInt64();
  return _query("select * from online_edit_file where file_xid = ?",
                [&](sqlite3_stmt* s) { return sqlbind::I64(s, 1, xid); }, out, msg);
}

int DBOnLineEditTable::delete_xid(int64_t xid, std::string& msg) {
  return run_bound("delete from " + m_name + " where file_xid = ?", [&](sqlite3_stmt* s) { return sqlbind::I64(s, 1, xid); },
                   msg);
}

// The single delete takes a signed key, the batch delete unsigned ones.
int DBOnLineEditTable::_delete_item(const boost::any& key, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  return delete_xid(boost::any_cast<int64_t>(key), msg);
}

int DBOnLineEditTable::_delete_by_key(const boost::any& key, std::string& msg) {
  return delete_xid(static_cast<int64_t>(boost::any_cast<uint64_t>(key)), msg);
}

// ---- file_change_message ----

void DBFileChangeMessageTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                " (ID INTEGER PRIMARY KEY, P_XID INTEGER, XID INTEGER, SPACE_TYPE INTEGER, "
                "NAME VACHAR(260) COLLATE NOCASE, OP_TIME INTEGER, FILE_TYPE INTEGER, OP_TYPE INTEGER, "
                "CONTENT VACHAR(260), OPERATOR VACHAR(260), STATE INTEGER)";
  m_deleteAllSql = "delete from " + t;
  m_maxSql = "select max(ID) from " + t;
}

std::string DBFileChangeMessageTable::_insert_sql() const {
  return "insert into " + m_name + " (ID,P_XID,XID,SPACE_TYPE,NAME,OP_TIME,FILE_TYPE,OP_TYPE,CONTENT,OPERATOR,STATE) " +
         kNineTabs + "values(?, ?, ?, ?, ?, ?, ?, ?, ?,?,?)";
}

int DBFileChangeMessageTable::bind_insert(sqlite3_stmt* s, const file_change_message_table_data& r) const {
  return sqlbind::Seq(s).u64(r.ID).u64(r.P_XID).u64(r.XID).i32(r.SPACE_TYPE).text(r.NAME).u64(r.OP_TIME)
      .i32(r.FILE_TYPE).i32(r.OP_TYPE).text(r.CONTENT).text(r.OPERATOR).i32(r.STATE).rc;
}

void DBFileChangeMessageTable::read_row(sqlite3_stmt* s, file_change_message_table_data& r) const {
  sqlbind::Cols c(s);
  r.ID = c.u64();
  r.P_XID = c.u64();
  r.XID = c.u64();
  r.SPACE_TYPE = c.i32();
  r.NAME = c.text();
  r.OP_TIME = c.u64();
  r.FILE_TYPE = c.i32();
  r.OP_TYPE = c.i32();
  r.CONTENT = c.text();
  r.OPERATOR = c.text();
  r.STATE = c.i32();
}

int DBFileChangeMessageTable::_select(const boost::any& request, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  const std::string& xid = boost::any_cast<const std::string&>(request);
  return _query("select * from " + m_name + " where xid = ?", [&](sqlite3_stmt* s) { return sqlbind::Text(s, 1, xid); },
                out, msg);
}

int DBFileChangeMessageTable::_delete_by_key(const boost::any& key, std::string& msg) {
  uint64_t id = boost::any_cast<uint64_t>(key);
  return run_bound("delete from " + m_name + " where ID = ?", [&](sqlite3_stmt* s) { return sqlbind::U64(s, 1, id); },
                   msg);
}
