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
}

std::string DBUploadFolderTable::_insert_sql() const {
  return "insert into " + m_name + " (path, ctime, root_xid, parent_xid, name, space_type) values(?, ?, ?, ?, ?, ?)";
}

const DBUploadFolderTable::Columns& DBUploadFolderTable::columns() const {
  using R = upload_folder_table_data;
  // The name column is always written empty.
  static const Columns kColumns = {{&R::FULL_PATH}, {&R::CTIME}, {&R::ROOT_XID}, {&R::P_XID}, {&R::NAME, true},
                                   {&R::SPACE_TYPE}};
  return kColumns;
}

int DBUploadFolderTable::_select(const boost::any& request, List& out, std::string& msg) {
  return select_where("path", boost::any_cast<const std::string&>(request), out, msg);
}

int DBUploadFolderTable::_delete_by_key(const boost::any& key, std::string& msg) {
  return delete_where("path", boost::any_cast<const std::string&>(key), msg);
}

// ---- upload_folder_parse ----

void DBUploadFolderParseTable::_build_sql(const std::string& t) {
  m_createSql = "create table if not exists " + t +
                " ( id INTEGER, root_xid INTEGER, space_type INTEGER, folder_name varchar(256), "
                "local_path varchar(2048), remote_path varchar(2048) , root_path varchar(2048))";
  m_maxSql = "select MAX(id) from " + t;
}

std::string DBUploadFolderParseTable::_insert_sql() const {
  return "insert into " + m_name + " values ( ?, ?, ?, ?, ?, ?, ?)";
}

const DBUploadFolderParseTable::Columns& DBUploadFolderParseTable::columns() const {
  using R = upload_folder_parse_table_data;
  static const Columns kColumns = {{&R::id}, {&R::root_xid}, {&R::space_type}, {&R::name}, {&R::local_path},
                                   {&R::remote_path}, {&R::root_path}};
  return kColumns;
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
  return delete_where("id", boost::any_cast<uint64_t>(key), msg);
}

// ---- upload_file_parse ----

void DBUploadFileParseTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                " (task_id INTEGER PRIMARY KEY NOT NULL, parent_xid INTEGER, space_type INTEGER, "
                "root_folder varchar(2048), full_item_path varchar(2048))";
}

std::string DBUploadFileParseTable::_insert_sql() const {
  return std::string("insert into upload_file_parse(task_id, parent_xid, space_type, root_folder, full_item_path) ") +
         kNineTabs + "values(?, ?, ?, ?, ?)";
}

const DBUploadFileParseTable::Columns& DBUploadFileParseTable::columns() const {
  using R = upload_file_parse_table_data;
  static const Columns kColumns = {{&R::task_id}, {&R::parent_xid}, {&R::space_type}, {&R::root_folder},
                                   {&R::full_item_path}};
  return kColumns;
}

// The table is keyed by task_id; its single-row select and delete use it.
int DBUploadFileParseTable::_select(const boost::any& request, List& out, std::string& msg) {
  return select_where("task_id", boost::any_cast<const std::string&>(request), out, msg);
}

int DBUploadFileParseTable::_delete_by_key(const boost::any& key, std::string& msg) {
  return delete_where("task_id", boost::any_cast<const std::string&>(key), msg);
}

// ---- download_folder ----

void DBDownloadFolderTable::_build_sql(const std::string&) {
  m_createSql =
      "CREATE TABLE IF NOT EXISTS download_folder (XID INTEGER PRIMARY KEY NOT NULL, C_TIME INTEGER, PXID INTEGER, "
      "NAME varchar(256), LOCAL_PATH varchar(2048), SPACE_TYPE INTEGER, STATUS INTEGER, TOKEN varchar(2048), "
      "ERROR_CODE INTEGER)";
}

std::string DBDownloadFolderTable::_insert_sql() const {
  return "insert into " + m_name + "(XID, C_TIME, PXID, NAME, LOCAL_PATH,SPACE_TYPE, STATUS, TOKEN,ERROR_CODE) " +
         kNineTabs + "values(?, ?, ?, ?, ?, ?, ?, ?,?)";
}

const DBDownloadFolderTable::Columns& DBDownloadFolderTable::columns() const {
  using R = download_folder_table_data;
  static const Columns kColumns = {{&R::XID}, {&R::CTIME}, {&R::PXID}, {&R::NAME}, {&R::LOCAL_PATH},
                                   {&R::SPACE_TYPE}, {&R::STATUS}, {&R::TOKEN}, {&R::ERROR_CODE}};
  return kColumns;
}

int DBDownloadFolderTable::_select(const boost::any& request, List& out, std::string& msg) {
  return select_where("xid", boost::any_cast<const std::string&>(request), out, msg);
}

int DBDownloadFolderTable::_delete_by_key(const boost::any& key, std::string& msg) {
  return delete_where("XID", boost::any_cast<uint64_t>(key), msg);
}

// ---- download_folder_parse ----

void DBDownloadFolderParseTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                " (ID INTEGER PRIMARY KEY NOT NULL, C_TIME INTEGER, PXID INTEGER, XID INTEGER, ROOT_XID INTEGER, "
                "NAME varchar(256), LOCAL_PATH varchar(2048), SPACE_TYPE INTEGER, TOKEN varchar(2048), "
                "STATUS INTEGER, ERROR_CODE INTEGER)";
  m_maxSql = "select MAX(ID) from " + t;
}

std::string DBDownloadFolderParseTable::_insert_sql() const {
  return "insert into " + m_name +
         "(id, c_time, pxid, xid, root_xid, name, local_path,space_type,token,status,error_code) " + kNineTabs +
         "values(?, ?, ?, ?, ?, ?, ?, ?,?,?,?)";
}

const DBDownloadFolderParseTable::Columns& DBDownloadFolderParseTable::columns() const {
  using R = download_folder_parse_table_data;
  static const Columns kColumns = {{&R::ID}, {&R::CTIME}, {&R::PXID}, {&R::XID}, {&R::ROOT_XID}, {&R::NAME},
                                   {&R::LOCAL_PATH}, {&R::SPACE_TYPE}, {&R::TOKEN}, {&R::STATUS}, {&R::ERROR_CODE}};
  return kColumns;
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
  return delete_where("ID", boost::any_cast<uint64_t>(key), msg);
}
