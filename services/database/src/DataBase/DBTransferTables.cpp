#include "DBTransferTables.h"

#include "JsonPullReader.h"

template <typename Record>
int db_task_table<Record>::select_page(const boost::any& request, const char* idKey, const std::string& sql, List& out,
                                       std::string& msg) {
  Json::Value v = ledger_json::ParseRequest(boost::any_cast<const std::string&>(request));
  uint64_t id = v[idKey].asUInt64();
  int count = v["count"].asInt();
  std::lock_guard<std::mutex> lock(StatementLock());
  return this->_query(
      sql, [&](sqlite3_stmt* s) { return sqlbind::Seq(s).put(sqlbind::U64Bound(s, 1, id)).i32(count).rc; }, out, msg);
}

namespace {

template <typename R>
std::vector<db_column<R>> Concat(std::vector<db_column<R>> head, std::initializer_list<db_column<R>> tail) {
  head.insert(head.end(), tail);
  return head;
}

// A task table's columns: its own first ones, then the eight every task
// table has, then its own last ones.
template <typename R>
std::vector<db_column<R>> TaskColumns(std::vector<db_column<R>> head, std::initializer_list<db_column<R>> tail) {
  return Concat(Concat(std::move(head), {{"LOCAL_PATH", "varchar(2048)", &R::PATH},
                                         {"NAME", "varchar(256)", &R::NAME},
                                         {"SPACE_TYPE", "INTEGER", &R::SPACE_TYPE},
                                         {"FILE_TYPE", "INTEGER", &R::FILE_TYPE},
                                         {"STATUS", "INTEGER", &R::STATUS},
                                         {"FILE_SIZE", "INTEGER", &R::FILE_SIZE},
                                         {"TRANSFER_SIZE", "INTEGER", &R::TRANSFER_SIZE},
                                         {"ERROR_CODE", "INTEGER", &R::ERROR_CODE}}),
                tail);
}

// The first columns of the tables of a known server file's tasks.
template <typename R>
std::vector<db_column<R>> ServerFileColumns() {
  return {{"TASKID", "INTEGER", &R::ID, "PRIMARY KEY NOT NULL"},
          {"TASK_CTIME", "INTEGER", &R::CTIME},
          {"FILE_XID", "INTEGER", &R::XID},
          {"PARENT_XID", "INTEGER", &R::P_XID},
          {"FILE_VER", "INTEGER", &R::VERSION}};
}

}  // namespace

// ---- upload_file ----

const DBUploadFileTable::Layout& DBUploadFileTable::layout() const {
  using R = upload_file_table_data;
  static const Layout kLayout = {
      .columns = TaskColumns<R>({{"TASKID", "INTEGER", &R::ID, "PRIMARY KEY NOT NULL"},
                                 {"C_TIME", "INTEGER", &R::CTIME},
                                 {"PARENT_XID", "INTEGER", &R::P_XID}},
                                {{"REMOTE_PATH", "varchar(256)", &R::REMOTE_PATH},
                                 {"TASK_ROOT_LOCAL_PATH", "varchar(256)", &R::TASK_ROOT_LOCAL_PATH}}),
      .maxQuery = "select MAX(TASKID) from ",
      .keyColumn = "TASKID"};
  return kLayout;
}

int DBUploadFileTable::_select(const boost::any& request, List& out, std::string& msg) {
  return select_page(request, "id", "select * from upload_file where TASKID > ? order by taskid ASC limit ?", out, msg);
}

// ---- download_file ----

const DBDownloadFileTable::Layout& DBDownloadFileTable::layout() const {
  using R = download_file_table_data;
  static const Layout kLayout = {
      .columns = TaskColumns<R>(ServerFileColumns<R>(), {{"TOKEN", "varchar(2048)", &R::token},
                                                         {"TEMP_MERGE_FILE", "varchar(2048)", &R::TEMP_MERGE_FILE}}),
      .maxQuery = "select MAX(TASKID) from ",
      .keyColumn = "TASKID"};
  return kLayout;
}

int DBDownloadFileTable::_select(const boost::any& request, List& out, std::string& msg) {
  return select_page(request, "id", "select * from download_file where taskid > ? order by taskid ASC limit ?", out,
                     msg);
}

// ---- complete_file ----

const DBCompleteFileTable::Layout& DBCompleteFileTable::layout() const {
  using R = complete_file_table_data;
  static const Layout kLayout = {
      .columns =
          TaskColumns<R>(Concat(ServerFileColumns<R>(), {{"FILE_SHA_FLAG", "VACHAR(42)", &R::SHA1, "COLLATE NOCASE"}}),
                         {{"CTASK_TYPE", "INTEGER", &R::CTASK_TYPE}}),
      .maxQuery = "select MAX(TASKID) from ",
      .keyColumn = "TASKID"};
  return kLayout;
}

int DBCompleteFileTable::_select(const boost::any& request, List& out, std::string& msg) {
  return select_page(request, "taskid", "select * from " + m_name + " where TASKID < ? order by taskid DESC limit ?",
                     out, msg);
}
