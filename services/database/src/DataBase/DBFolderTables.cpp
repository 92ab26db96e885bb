#include "DBFolderTables.h"

namespace {

const char kNineTabs[] = "\t\t\t\t\t\t\t\t\t";

const Json::Value& JsonRequest(const boost::any& request) { return boost::any_cast<const Json::Value&>(request); }

}  // namespace

// ---- upload_folder ----

void DBUploadFolderTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                "( path  varchar(2048) NOT NULL, ctime INTEGER, root_xid INTEGER,parent_xid INTEGER, "
                "name varchar(128), space_type INT, PRIMARY KEY (path,parent_xid))";
  m_deleteAllSql = "delete from " + t;
  m_maxSql.clear();
}

std::string DBUploadFolderTable::_insert_sql() const {
  return "insert into " + m_name + " (path, ctime, root_xid, parent_xid, name, space_type) values(?, ?, ?, ?, ?, ?)";
}

int DBUploadFolderTable::bind_insert(sqlite3_stmt* s, const upload_folder_table_data& r) const {
  static const std::string kEmptyName;  // the name column is always written empty
  return sqlbind::Seq(s).text(r.FULL_PATH).u64(r.CTIME).u64(r.ROOT_XID).u64(r.P_XID).text(kEmptyName)
      .i32(r.SPACE_TYPE).rc;
}

void DBUploadFolderTable::read_row(sqlite3_stmt* s, upload_folder_table_data& r) const {
  sqlbind::Cols c(s);
  r.FULL_PATH = c.text();
  r.CTIME = c.u64();
  r.ROOT_XID = c.u64();
  r.P_XID = c.u64();
  r.NAME = c.text();
  r.SPACE_TYPE = c.i32();
}

int DBUploadFolderTable::_select(const boost::any& request, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  const std::string& path = boost::any_cast<const std::string&>(request);
  return _query("select * from " + m_name + " where path = ?", [&](sqlite3_stmt* s) { return sqlbind::Text(s, 1, path); },
                out, msg);
}

int DBUploadFolderTable::_delete_by_key(const boost::any& key, std::string& msg) {
  const std::string& path = boost::any_cast<const std::string&>(key);
  return run_bound("delete from " + m_name + " where path = ?", [&](sqlite3_stmt* s) { return sqlbind::Text(s, 1, path); },
                   msg);
}

// ---- upload_folder_parse ----

void DBUploadFolderParseTable::_build_sql(const std::string& t) {
  m_createSql = "create table if not exists " + t +
                " ( id INTEGER, root_xid INTEGER, space_type INTEGER, folder_name varchar(256), "
                "local_path varchar(2048), remote_path varchar(2048) , root_path varchar(2048))";
  m_deleteAllSql = "delete from " + t;
  m_maxSql = "select MAX(id) from " + t;
}

std::string DBUploadFolderParseTable::_insert_sql() const {
  return "insert into " + m_name + " values ( ?, ?, ?, ?, ?, ?, ?)";
}

int DBUploadFolderParseTable::bind_insert(sqlite3_stmt* s, const upload_folder_parse_table_data& r) const {
  return sqlbind::Seq(s).u64(r.id).u64(r.root_xid).i32(r.space_type).text(r.name).text(r.local_path)
      .text(r.remote_path).text(r.root_path).rc;
}

void DBUploadFolderParseTable::read_row(sqlite3_stmt* s, upload_folder_parse_table_data& r) const {
  sqlbind::Cols c(s);
  r.id = c.u64();
  r.root_xid = c.u64();
  r.space_type = c.i32();
  r.name = c.text();
  r.local_path = c.text();
  r.remote_path = c.text();
  r.root_path = c.text();
}

int DBUploadFolderParseTable::_select(const boost::any& request, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  const Json::Value& v = JsonRequest(request);
  uint64_t id = v["id"].asUInt64();
  std::string rootPath = v["rootPath"].asString();
  unsigned maxCount = v["MaxCount"].asUInt();
  return _query("select * from " + m_name + " where id > ? and root_path = ? order by id ASC limit ?",
                [&](sqlite3_stmt* s) {
                  return sqlbind::Seq(s).put(sqlbind::U64Bound(s, 1, id)).text(rootPath).i64(maxCount).rc;
                },
                out, msg);
}

int DBUploadFolderParseTable::_delete_by_key(const boost::any& key, std::string& msg) {
  uint64_t id = boost::any_cast<uint64_t>(key);
  return run_bound("delete from " + m_name + " where id = ?", [&](sqlite3_stmt* s) { return sqlbind::U64(s, 1, id); },
                   msg);
}

// ---- upload_file_parse ----

void DBUploadFileParseTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                " (task_id INTEGER PRIMARY KEY NOT NULL, parent_xid INTEGER, space_type INTEGER, "
                "root_folder varchar(2048), full_item_path varchar(2048))";
  m_deleteAllSql = "delete from " + t;
  m_maxSql.clear();
}

std::string DBUploadFileParseTable::_insert_sql() const {
  return std::string("insert into upload_file_parse(task_id, parent_xid, space_type, root_folder, full_item_path) ") +
         kNineTabs + "values(?, ?, ?, ?, ?)";
}

int DBUploadFileParseTable::bind_insert(sqlite3_stmt* s, const upload_file_parse_table_data& r) const {
  return sqlbind::Seq(s).u64(r.task_id).u64(r.parent_xid).i32(r.space_type).text(r.root_folder)
      .text(r.full_item_path).rc;
}

void DBUploadFileParseTable::read_row(sqlite3_stmt* s, upload_file_parse_table_data& r) const {
  sqlbind::Cols c(s);
  r.task_id = c.u64();
  r.parent_xid = c.u64();
  r.space_type = c.i32();
  r.root_folder = c.text();
  r.full_item_path = c.text();
}

// The table is keyed by task_id; its single-row select and delete use it.
int DBUploadFileParseTable::_select(const boost::any& request, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  const std::string& key = boost::any_cast<const std::string&>(request);
  return _query("select * from " + m_name + " where task_id = ?",
                [&](sqlite3_stmt* s) { return sqlbind::Text(s, 1, key); }, out, msg);
}

int DBUploadFileParseTable::_delete_by_key(const boost::any& key, std::string& msg) {
  const std::string& id = boost::any_cast<const std::string&>(key);
  return run_bound("delete from " + m_name + " where task_id = ?", [&](sqlite3_stmt* s) { return sqlbind::Text(s, 1, id); },
                   msg);
}

// ---- download_folder ----

void DBDownloadFolderTable::_build_sql(const std::string& t) {
  m_createSql =
      "CREATE TABLE IF NOT EXISTS download_folder (XID INTEGER PRIMARY KEY NOT NULL, C_TIME INTEGER, PXID INTEGER, "
      "NAME varchar(256), LOCAL_PATH varchar(2048), SPACE_TYPE INTEGER, STATUS INTEGER, TOKEN varchar(2048), "
      "ERROR_CODE INTEGER)";
  m_deleteAllSql = "delete from " + t;
  m_maxSql.clear();
}

std::string DBDownloadFolderTable::_insert_sql() const {
  return "insert into " + m_name + "(XID, C_TIME, PXID, NAME, LOCAL_PATH,SPACE_TYPE, STATUS, TOKEN,ERROR_CODE) " +
         kNineTabs + "values(?, ?, ?, ?, ?, ?, ?, ?,?)";
}

int DBDownloadFolderTable::bind_insert(sqlite3_stmt* s, const download_folder_table_data& r) const {
  return sqlbind::Seq(s).u64(r.XID).u64(r.CTIME).u64(r.PXID).text(r.NAME).text(r.LOCAL_PATH).i32(r.SPACE_TYPE)
      .i32(r.STATUS).text(r.TOKEN).i32(r.ERROR_CODE).rc;
}

void DBDownloadFolderTable::read_row(sqlite3_stmt* s, download_folder_table_data& r) const {
  sqlbind::Cols c(s);
  r.XID = c.u64();
  r.CTIME = c.u64();
  r.PXID = c.u64();
  r.NAME = c.text();
  r.LOCAL_PATH = c.text();
  r.SPACE_TYPE = c.i32();
  r.STATUS = c.i32();
  r.TOKEN = c.text();
  r.ERROR_CODE = c.i32();
}

int DBDownloadFolderTable::_select(const boost::any& request, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  const std::string& xid = boost::any_cast<const std::string&>(request);
  return _query("select * from " + m_name + " where xid = ?", [&](sqlite3_stmt* s) { return sqlbind::Text(s, 1, xid); },
                out, msg);
}

int DBDownloadFolderTable::_delete_by_key(const boost::any& key, std::string& msg) {
  uint64_t xid = boost::any_cast<uint64_t>(key);
  return run_bound("delete from " + m_name + " where XID = ?", [&](sqlite3_stmt* s) { return sqlbind::U64(s, 1, xid); },
                   msg);
}

// ---- download_folder_parse ----

void DBDownloadFolderParseTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                " (ID INTEGER PRIMARY KEY NOT NULL, C_TIME INTEGER, PXID INTEGER, XID INTEGER, ROOT_XID INTEGER, "
                "NAME varchar(256), LOCAL_PATH varchar(2048), SPACE_TYPE INTEGER, TOKEN varchar(2048), "
                "STATUS INTEGER, ERROR_CODE INTEGER)";
  m_deleteAllSql = "delete from " + t;
  m_maxSql = "select MAX(ID) from " + t;
}

std::string DBDownloadFolderParseTable::_insert_sql() const {
  return "insert into " + m_name +
         "(id, c_time, pxid, xid, root_xid, name, local_path,space_type,token,status,error_code) " + kNineTabs +
         "values(?, ?, ?, ?, ?, ?, ?, ?,?,?,?)";
}

int DBDownloadFolderParseTable::bind_insert(sqlite3_stmt* s, const download_folder_parse_table_data& r) const {
  return sqlbind::Seq(s).u64(r.ID).u64(r.CTIME).u64(r.PXID).u64(r.XID).u64(r.ROOT_XID).text(r.NAME)
      .text(r.LOCAL_PATH).i32(r.SPACE_TYPE).text(r.TOKEN).i32(r.STATUS).i32(r.ERROR_CODE).rc;
}

void DBDownloadFolderParseTable::read_row(sqlite3_stmt* s, download_folder_parse_table_data& r) const {
  sqlbind::Cols c(s);
  r.ID = c.u64();
  r.CTIME = c.u64();
  r.PXID = c.u64();
  r.XID = c.u64();
  r.ROOT_XID = c.u64();
  r.NAME = c.text();
  r.LOCAL_PATH = c.text();
  r.SPACE_TYPE = c.i32();
  r.TOKEN = c.text();
  r.STATUS = c.i32();
  r.ERROR_CODE = c.i32();
}

int DBDownloadFolderParseTable::_select(const boost::any& request, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  const Json::Value& v = JsonRequest(request);
  uint64_t id = v["ID"].asUInt64();
  unsigned maxCount = v["MaxCount"].asUInt();
  return _query("select * from " + m_name + " where ID > ? order by ID ASC limit ?",
                [&](sqlite3_stmt* s) { return sqlbind::Seq(s).put(sqlbind::U64Bound(s, 1, id)).i64(maxCount).rc; },
                out, msg);
}

int DBDownloadFolderParseTable::_delete_by_key(const boost::any& key, std::string& msg) {
  uint64_t id = boost::any_cast<uint64_t>(key);
  return run_bound("delete from " + m_name + " where ID = ?", [&](sqlite3_stmt* s) { return sqlbind::U64(s, 1, id); },
                   msg);
}
