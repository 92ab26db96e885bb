#include "DBTransferTables.h"

#include "LedgerJson.h"

namespace {

const char kNineTabs[] = "\t\t\t\t\t\t\t\t\t";

uint64_t TaskKey(const boost::any& key) { return boost::any_cast<uint64_t>(key); }

// Reads a selection request {"<idKey>": n, "count": n} given as JSON text.
void ReadPageRequest(const boost::any& request, const char* idKey, uint64_t& id, int& count) {
  Json::Value v = ledger_json::ParseLenient(boost::any_cast<const std::string&>(request));
  id = v[idKey].asUInt64();
  count = v["count"].asInt();
}

}  // namespace

// ---- upload_file ----

void DBUploadFileTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                " (TASKID INTEGER PRIMARY KEY NOT NULL, C_TIME INTEGER, PARENT_XID INTEGER, "
                "LOCAL_PATH varchar(2048), NAME varchar(256), SPACE_TYPE INTEGER, FILE_TYPE INTEGER, "
                "STATUS INTEGER, FILE_SIZE INTEGER, TRANSFER_SIZE INTEGER, ERROR_CODE INTEGER, "
                "REMOTE_PATH varchar(256), TASK_ROOT_LOCAL_PATH varchar(256))";
  m_deleteAllSql = "delete from " + t;
  m_maxSql = "select MAX(TASKID) from " + t;
}

std::string DBUploadFileTable::_insert_sql() const {
  return "insert into " + m_name +
         " (TASKID, C_TIME, PARENT_XID, LOCAL_PATH, NAME, SPACE_TYPE,  FILE_TYPE, STATUS, FILE_SIZE, "
         "TRANSFER_SIZE, ERROR_CODE, REMOTE_PATH, TASK_ROOT_LOCAL_PATH ) " +
         kNineTabs + "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
}

int DBUploadFileTable::bind_insert(sqlite3_stmt* s, const upload_file_table_data& r) const {
  return sqlbind::Seq(s)
      .u64(r.ID).u64(r.CTIME).u64(r.P_XID).text(r.PATH).text(r.NAME)
      .i32(r.SPACE_TYPE).i32(r.FILE_TYPE).i32(r.STATUS).u64(r.FILE_SIZE).u64(r.TRANSFER_SIZE)
      .i32(r.ERROR_CODE).text(r.REMOTE_PATH).text(r.TASK_ROOT_LOCAL_PATH)
      .rc;
}

void DBUploadFileTable::read_row(sqlite3_stmt* s, upload_file_table_data& r) const {
  sqlbind::Cols c(s);
  r.ID = c.u64();
  r.CTIME = c.u64();
  r.P_XID = c.u64();
  r.PATH = c.text();
  r.NAME = c.text();
  r.SPACE_TYPE = c.i32();
  r.FILE_TYPE = c.i32();
  r.STATUS = c.i32();
  r.FILE_SIZE = c.u64();
  r.TRANSFER_SIZE = c.u64();
  r.ERROR_CODE = c.i32();
  r.REMOTE_PATH = c.text();
  r.TASK_ROOT_LOCAL_PATH = c.text();
}

int DBUploadFileTable::_select(const boost::any& request, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  uint64_t id = 0;
  int count = 0;
  ReadPageRequest(request, "id", id, count);
  return _query("select * from upload_file where TASKID > ? order by taskid ASC limit ?",
                [&](sqlite3_stmt* s) { return sqlbind::Seq(s).put(sqlbind::U64Bound(s, 1, id)).i32(count).rc; }, out,
                msg);
}

int DBUploadFileTable::_delete_by_key(const boost::any& key, std::string& msg) {
  uint64_t id = TaskKey(key);
  return run_bound("delete from " + m_name + " where TASKID = ?", [&](sqlite3_stmt* s) { return sqlbind::U64(s, 1, id); },
                   msg);
}

// ---- download_file ----

void DBDownloadFileTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                " (TASKID INTEGER PRIMARY KEY NOT NULL, TASK_CTIME INTEGER, FILE_XID INTEGER, PARENT_XID INTEGER, "
                "FILE_VER INTEGER, LOCAL_PATH varchar(2048), NAME varchar(256), SPACE_TYPE INTEGER, "
                "FILE_TYPE INTEGER, STATUS INTEGER, FILE_SIZE INTEGER, TRANSFER_SIZE INTEGER, ERROR_CODE INTEGER, "
                "TOKEN varchar(2048), TEMP_MERGE_FILE varchar(2048))";
  m_deleteAllSql = "delete from " + t;
  m_maxSql = "select MAX(TASKID) from " + t;
}

std::string DBDownloadFileTable::_insert_sql() const {
  return "insert into " + m_name +
         "(TASKID, TASK_CTIME, FILE_XID, PARENT_XID, FILE_VER, LOCAL_PATH, NAME, SPACE_TYPE, FILE_TYPE, STATUS, "
         "FILE_SIZE, TRANSFER_SIZE, ERROR_CODE, TOKEN,TEMP_MERGE_FILE)" +
         kNineTabs + "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
}

int DBDownloadFileTable::bind_insert(sqlite3_stmt* s, const download_file_table_data& r) const {
  return sqlbind::Seq(s)
      .u64(r.ID).u64(r.CTIME).u64(r.XID).u64(r.P_XID).i64(r.VERSION).text(r.PATH).text(r.NAME)
      .i32(r.SPACE_TYPE).i32(r.FILE_TYPE).i32(r.STATUS).u64(r.FILE_SIZE).u64(r.TRANSFER_SIZE)
      .i32(r.ERROR_CODE).text(r.token).text(r.TEMP_MERGE_FILE)
      .rc;
}

void DBDownloadFileTable::read_row(sqlite3_stmt* s, download_file_table_data& r) const {
  sqlbind::Cols c(s);
  r.ID = c.u64();
  r.CTIME = c.u64();
  r.XID = c.u64();
  r.P_XID = c.u64();
  r.VERSION = c.i64();
  r.PATH = c.text();
  r.NAME = c.text();
  r.SPACE_TYPE = c.i32();
  r.FILE_TYPE = c.i32();
  r.STATUS = c.i32();
  r.FILE_SIZE = c.u64();
  r.TRANSFER_SIZE = c.u64();
  r.ERROR_CODE = c.i32();
  r.token = c.text();
  r.TEMP_MERGE_FILE = c.text();
}

int DBDownloadFileTable::_select(const boost::any& request, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  uint64_t id = 0;
  int count = 0;
  ReadPageRequest(request, "id", id, count);
  return _query("select * from download_file where taskid > ? order by taskid ASC limit ?",
                [&](sqlite3_stmt* s) { return sqlbind::Seq(s).put(sqlbind::U64Bound(s, 1, id)).i32(count).rc; }, out,
                msg);
}

int DBDownloadFileTable::_delete_by_key(const boost::any& key, std::string& msg) {
  uint64_t id = TaskKey(key);
  return run_bound("delete from " + m_name + " where TASKID = ?", [&](sqlite3_stmt* s) { return sqlbind::U64(s, 1, id); },
                   msg);
}

// ---- complete_file ----

void DBCompleteFileTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                " (TASKID INTEGER PRIMARY KEY NOT NULL, TASK_CTIME INTEGER, FILE_XID INTEGER, PARENT_XID INTEGER, "
                "FILE_VER INTEGER, FILE_SHA_FLAG VACHAR(42) COLLATE NOCASE, LOCAL_PATH varchar(2048), "
                "NAME varchar(256), SPACE_TYPE INTEGER, FILE_TYPE INTEGER, STATUS INTEGER, FILE_SIZE INTEGER, "
                "TRANSFER_SIZE INTEGER, ERROR_CODE INTEGER, CTASK_TYPE INTEGER)";
  m_deleteAllSql = "delete from " + t;
  m_maxSql = "select MAX(TASKID) from " + t;
}

std::string DBCompleteFileTable::_insert_sql() const {
  return "insert into " + m_name +
         "(TASKID, TASK_CTIME, FILE_XID, PARENT_XID, FILE_VER, FILE_SHA_FLAG, LOCAL_PATH, NAME, SPACE_TYPE, "
         "FILE_TYPE, STATUS, FILE_SIZE, TRANSFER_SIZE, ERROR_CODE,CTASK_TYPE) " +
         kNineTabs + "values(?, ?, ?, ?, ?, ?,?, ?, ?, ?, ?, ?, ?, ?,?)";
}

int DBCompleteFileTable::bind_insert(sqlite3_stmt* s, const complete_file_table_data& r) const {
  return sqlbind::Seq(s)
      .u64(r.ID).u64(r.CTIME).u64(r.XID).u64(r.P_XID).i64(r.VERSION).text(r.SHA1).text(r.PATH).text(r.NAME)
      .i32(r.SPACE_TYPE).i32(r.FILE_TYPE).i32(r.STATUS).u64(r.FILE_SIZE).u64(r.TRANSFER_SIZE)
      .i32(r.ERROR_CODE).i32(r.CTASK_TYPE)
      .rc;
}

void DBCompleteFileTable::read_row(sqlite3_stmt* s, complete_file_table_data& r) const {
  sqlbind::Cols c(s);
  r.ID = c.u64();
  r.CTIME = c.u64();
  r.XID = c.u64();
  r.P_XID = c.u64();
  r.VERSION = c.i64();
  r.SHA1 = c.text();
  r.PATH = c.text();
  r.NAME = c.text();
  r.SPACE_TYPE = c.i32();
  r.FILE_TYPE = c.i32();
  r.STATUS = c.i32();
  r.FILE_SIZE = c.u64();
  r.TRANSFER_SIZE = c.u64();
  r.ERROR_CODE = c.i32();
  r.CTASK_TYPE = c.i32();
}

int DBCompleteFileTable::_select(const boost::any& request, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  uint64_t taskid = 0;
  int count = 0;
  ReadPageRequest(request, "taskid", taskid, count);
  return _query("select * from " + m_name + " where TASKID < ? order by taskid DESC limit ?",
                [&](sqlite3_stmt* s) { return sqlbind::Seq(s).put(sqlbind::U64Bound(s, 1, taskid)).i32(count).rc; },
                out, msg);
}

int DBCompleteFileTable::_delete_by_key(const boost::any& key, std::string& msg) {
  uint64_t id = TaskKey(key);
  return run_bound("delete from " + m_name + " where TASKID = ?", [&](sqlite3_stmt* s) { return sqlbind::U64(s, 1, id); },
                   msg);
}
