#include "DBTransferTables.h"

#include "LedgerJson.h"

namespace {
const char kNineTabs[] = "\t\t\t\t\t\t\t\t\t";
}  // namespace

template <typename Record>
int db_task_table<Record>::select_page(const boost::any& request, const char* idKey, const std::string& sql, List& out,
                                       std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  Json::Value v = ledger_json::ParseLenient(boost::any_cast<const std::string&>(request));
  uint64_t id = v[idKey].asUInt64();
  int count = v["count"].asInt();
  return this->_query(sql, [&](sqlite3_stmt* s) { return sqlbind::Seq(s).put(sqlbind::U64Bound(s, 1, id)).i32(count).rc; },
                      out, msg);
}

// ---- upload_file ----

void DBUploadFileTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                " (TASKID INTEGER PRIMARY KEY NOT NULL, C_TIME INTEGER, PARENT_XID INTEGER, "
                "LOCAL_PATH varchar(2048), NAME varchar(256), SPACE_TYPE INTEGER, FILE_TYPE INTEGER, "
                "STATUS INTEGER, FILE_SIZE INTEGER, TRANSFER_SIZE INTEGER, ERROR_CODE INTEGER, "
                "REMOTE_PATH varchar(256), TASK_ROOT_LOCAL_PATH varchar(256))";
  m_maxSql = "select MAX(TASKID) from " + t;
}

std::string DBUploadFileTable::_insert_sql() const {
  return "insert into " + m_name +
         " (TASKID, C_TIME, PARENT_XID, LOCAL_PATH, NAME, SPACE_TYPE,  FILE_TYPE, STATUS, FILE_SIZE, "
         "TRANSFER_SIZE, ERROR_CODE, REMOTE_PATH, TASK_ROOT_LOCAL_PATH ) " +
         kNineTabs + "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
}

const DBUploadFileTable::Columns& DBUploadFileTable::columns() const {
  using R = upload_file_table_data;
  static const Columns kColumns = {{&R::ID}, {&R::CTIME}, {&R::P_XID}, {&R::PATH}, {&R::NAME},
                                   {&R::SPACE_TYPE}, {&R::FILE_TYPE}, {&R::STATUS}, {&R::FILE_SIZE},
                                   {&R::TRANSFER_SIZE}, {&R::ERROR_CODE}, {&R::REMOTE_PATH},
                                   {&R::TASK_ROOT_LOCAL_PATH}};
  return kColumns;
}

int DBUploadFileTable::_select(const boost::any& request, List& out, std::string& msg) {
  return select_page(request, "id", "select * from upload_file where TASKID > ? order by taskid ASC limit ?", out, msg);
}

// ---- download_file ----

void DBDownloadFileTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                " (TASKID INTEGER PRIMARY KEY NOT NULL, TASK_CTIME INTEGER, FILE_XID INTEGER, PARENT_XID INTEGER, "
                "FILE_VER INTEGER, LOCAL_PATH varchar(2048), NAME varchar(256), SPACE_TYPE INTEGER, "
                "FILE_TYPE INTEGER, STATUS INTEGER, FILE_SIZE INTEGER, TRANSFER_SIZE INTEGER, ERROR_CODE INTEGER, "
                "TOKEN varchar(2048), TEMP_MERGE_FILE varchar(2048))";
  m_maxSql = "select MAX(TASKID) from " + t;
}

std::string DBDownloadFileTable::_insert_sql() const {
  return "insert into " + m_name +
         "(TASKID, TASK_CTIME, FILE_XID, PARENT_XID, FILE_VER, LOCAL_PATH, NAME, SPACE_TYPE, FILE_TYPE, STATUS, "
         "FILE_SIZE, TRANSFER_SIZE, ERROR_CODE, TOKEN,TEMP_MERGE_FILE)" +
         kNineTabs + "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
}

const DBDownloadFileTable::Columns& DBDownloadFileTable::columns() const {
  using R = download_file_table_data;
  static const Columns kColumns = {{&R::ID}, {&R::CTIME}, {&R::XID}, {&R::P_XID}, {&R::VERSION},
                                   {&R::PATH}, {&R::NAME}, {&R::SPACE_TYPE}, {&R::FILE_TYPE},
                                   {&R::STATUS}, {&R::FILE_SIZE}, {&R::TRANSFER_SIZE}, {&R::ERROR_CODE},
                                   {&R::token}, {&R::TEMP_MERGE_FILE}};
  return kColumns;
}

int DBDownloadFileTable::_select(const boost::any& request, List& out, std::string& msg) {
  return select_page(request, "id", "select * from download_file where taskid > ? order by taskid ASC limit ?", out,
                     msg);
}

// ---- complete_file ----

void DBCompleteFileTable::_build_sql(const std::string& t) {
  m_createSql = "CREATE TABLE IF NOT EXISTS " + t +
                " (TASKID INTEGER PRIMARY KEY NOT NULL, TASK_CTIME INTEGER, FILE_XID INTEGER, PARENT_XID INTEGER, "
                "FILE_VER INTEGER, FILE_SHA_FLAG VACHAR(42) COLLATE NOCASE, LOCAL_PATH varchar(2048), "
                "NAME varchar(256), SPACE_TYPE INTEGER, FILE_TYPE INTEGER, STATUS INTEGER, FILE_SIZE INTEGER, "
                "TRANSFER_SIZE INTEGER, ERROR_CODE INTEGER, CTASK_TYPE INTEGER)";
  m_maxSql = "select MAX(TASKID) from " + t;
}

std::string DBCompleteFileTable::_insert_sql() const {
  return "insert into " + m_name +
         "(TASKID, TASK_CTIME, FILE_XID, PARENT_XID, FILE_VER, FILE_SHA_FLAG, LOCAL_PATH, NAME, SPACE_TYPE, "
         "FILE_TYPE, STATUS, FILE_SIZE, TRANSFER_SIZE, ERROR_CODE,CTASK_TYPE) " +
         kNineTabs + "values(?, ?, ?, ?, ?, ?,?, ?, ?, ?, ?, ?, ?, ?,?)";
}

const DBCompleteFileTable::Columns& DBCompleteFileTable::columns() const {
  using R = complete_file_table_data;
  static const Columns kColumns = {{&R::ID}, {&R::CTIME}, {&R::XID}, {&R::P_XID}, {&R::VERSION},
                                   {&R::SHA1}, {&R::PATH}, {&R::NAME}, {&R::SPACE_TYPE}, {&R::FILE_TYPE},
                                   {&R::STATUS}, {&R::FILE_SIZE}, {&R::TRANSFER_SIZE}, {&R::ERROR_CODE},
                                   {&R::CTASK_TYPE}};
  return kColumns;
}

int DBCompleteFileTable::_select(const boost::any& request, List& out, std::string& msg) {
  return select_page(request, "taskid", "select * from " + m_name + " where TASKID < ? order by taskid DESC limit ?",
                     out, msg);
}
