/*
 * Describes five SQLite tables of folder and file transfers to the shared base db_record_table,
 * and adds paged reads for two of them. Each layout is a static object that ties columns to
 * members of a row struct and names the key column. The two tables that page by id override
 * _select and leave selectColumn unset; the other three set it and define no select here. A paged
 * read takes the statement lock, reads its cursor and limit from a JSON request, and has _query
 * bind them and fill the list.
 */
#include "DBFolderTables.h"

namespace {

// Gives a reference into the any, not a copy, so the request must outlive its use. An any that
// holds another type, such as a string of JSON text, throws bad_any_cast.
const Json::Value& JsonRequest(const boost::any& request) { return boost::any_cast<const Json::Value&>(request); }

}  // namespace

// ---- upload_folder ----

// The name column is always written empty.
const DBUploadFolderTable::Layout& DBUploadFolderTable::layout() const {
  using R = upload_folder_table_data;
  // The key is the pair of path and parent_xid, so one path may be stored under parents 1 and 2 at
  // once. keyColumn names path alone, and a match on it can therefore cover several rows. The
  // columns are spelled out both in the list and in createBody: a change to one must be made in
  // the other.
  static const Layout kLayout = {
      .columns = {{"path", "varchar(2048)", &R::FULL_PATH, "NOT NULL"},
                  {"ctime", "INTEGER", &R::CTIME},
                  {"root_xid", "INTEGER", &R::ROOT_XID},
                  {"parent_xid", "INTEGER", &R::P_XID},
                  {"name", "varchar(128)", &R::NAME, "", true},
                  {"space_type", "INT", &R::SPACE_TYPE}},
      .tableConstraints = "PRIMARY KEY (path,parent_xid)",
      .createBody =
          "( path  varchar(2048) NOT NULL, ctime INTEGER, root_xid INTEGER,parent_xid INTEGER, "
          "name varchar(128), space_type INT, PRIMARY KEY (path,parent_xid))",
      .keyColumn = "path",
      .textKey = true,
      .selectColumn = "path"};
  return kLayout;
}

// ---- upload_folder_parse ----

// No column is a key: two rows may carry the same id.
const DBUploadFolderParseTable::Layout& DBUploadFolderParseTable::layout() const {
  using R = upload_folder_parse_table_data;
  // "if not exists" leaves a table that is already there untouched, so a column added here does
  // not appear in an existing database by itself. With no rows, MAX(id) yields NULL.
  static const Layout kLayout = {.columns = {{"id", "INTEGER", &R::id},
                                             {"root_xid", "INTEGER", &R::root_xid},
                                             {"space_type", "INTEGER", &R::space_type},
                                             {"folder_name", "varchar(256)", &R::name},
                                             {"local_path", "varchar(2048)", &R::local_path},
                                             {"remote_path", "varchar(2048)", &R::remote_path},
                                             {"root_path", "varchar(2048)", &R::root_path}},
                                 .maxQuery = "select MAX(id) from ",
                                 .createHead = "create table if not exists ",
                                 .createBody =
                                     " ( id INTEGER, root_xid INTEGER, space_type INTEGER, folder_name varchar(256), "
                                     "local_path varchar(2048), remote_path varchar(2048) , root_path varchar(2048))",
                                 .keyColumn = "id"};
  return kLayout;
}

int DBUploadFolderParseTable::_select(const boost::any& request, List& out, std::string& msg) {
  // Held until the return, so the query runs under it; lock_guard also releases it when a wrongly
  // typed field makes JsonCpp throw.
  std::lock_guard<std::mutex> lock(StatementLock());
  const Json::Value& v = JsonRequest(request);
  uint64_t id = v["id"].asUInt64();
  std::string rootPath = v["rootPath"].asString();
  // Unsigned on purpose of the limit: SQLite takes a negative limit as no limit, and asUInt
  // refuses negative numbers. A missing MaxCount reads as 0 and gives no rows.
  unsigned maxCount = v["MaxCount"].asUInt();
  // Pages by cursor: the caller passes the last id it has seen, or 0 to start with the ids above
  // 0. With ids 3, 5 and 9 under one root_path, id 3 and MaxCount 1 give row 5, and id 5 then
  // gives row 9. The binds must follow the order of the question marks: id, root path, limit.
  return _query(
      "select * from " + m_name + " where id > ? and root_path = ? order by id ASC limit ?",
      [&](sqlite3_stmt* s) { return sqlbind::Seq(s).put(sqlbind::U64Bound(s, 1, id)).text(rootPath).i64(maxCount).rc; },
      out, msg);
}

// ---- upload_file_parse ----

const DBUploadFileParseTable::Layout& DBUploadFileParseTable::layout() const {
  using R = upload_file_parse_table_data;
  // The column is INTEGER although textKey is set. SQLite applies the column's integer affinity to
  // text compared with it, so the text "42" matches a stored 42.
  static const Layout kLayout = {.columns = {{"task_id", "INTEGER", &R::task_id, "PRIMARY KEY NOT NULL"},
                                             {"parent_xid", "INTEGER", &R::parent_xid},
                                             {"space_type", "INTEGER", &R::space_type},
                                             {"root_folder", "varchar(2048)", &R::root_folder},
                                             {"full_item_path", "varchar(2048)", &R::full_item_path}},
                                 .keyColumn = "task_id",
                                 .textKey = true,
                                 .selectColumn = "task_id"};
  return kLayout;
}

// ---- download_folder ----

const DBDownloadFolderTable::Layout& DBDownloadFolderTable::layout() const {
  using R = download_folder_table_data;
  // XID is both the primary key and the select column, so one XID matches at most one row. The
  // lower-case "xid" names the same column, as SQLite ignores case in column names.
  static const Layout kLayout = {.columns = {{"XID", "INTEGER", &R::XID, "PRIMARY KEY NOT NULL"},
                                             {"C_TIME", "INTEGER", &R::CTIME},
                                             {"PXID", "INTEGER", &R::PXID},
                                             {"NAME", "varchar(256)", &R::NAME},
                                             {"LOCAL_PATH", "varchar(2048)", &R::LOCAL_PATH},
                                             {"SPACE_TYPE", "INTEGER", &R::SPACE_TYPE},
                                             {"STATUS", "INTEGER", &R::STATUS},
                                             {"TOKEN", "varchar(2048)", &R::TOKEN},
                                             {"ERROR_CODE", "INTEGER", &R::ERROR_CODE}},
                                 .keyColumn = "XID",
                                 .selectColumn = "xid"};
  return kLayout;
}

// ---- download_folder_parse ----

const DBDownloadFolderParseTable::Layout& DBDownloadFolderParseTable::layout() const {
  using R = download_folder_parse_table_data;
  // Rows are told apart by ID alone; the same XID may stand in several rows. The letter case of
  // the insert names does not change which columns SQLite writes.
  static const Layout kLayout = {.columns = {{"ID", "INTEGER", &R::ID, "PRIMARY KEY NOT NULL"},
                                             {"C_TIME", "INTEGER", &R::CTIME},
                                             {"PXID", "INTEGER", &R::PXID},
                                             {"XID", "INTEGER", &R::XID},
                                             {"ROOT_XID", "INTEGER", &R::ROOT_XID},
                                             {"NAME", "varchar(256)", &R::NAME},
                                             {"LOCAL_PATH", "varchar(2048)", &R::LOCAL_PATH},
                                             {"SPACE_TYPE", "INTEGER", &R::SPACE_TYPE},
                                             {"TOKEN", "varchar(2048)", &R::TOKEN},
                                             {"STATUS", "INTEGER", &R::STATUS},
                                             {"ERROR_CODE", "INTEGER", &R::ERROR_CODE}},
                                 .maxQuery = "select MAX(ID) from ",
                                 .lowerCaseInsertNames = true,
                                 .keyColumn = "ID"};
  return kLayout;
}

int DBDownloadFolderParseTable::_select(const boost::any& request, List& out, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  const Json::Value& v = JsonRequest(request);
  uint64_t id = v["ID"].asUInt64();
  unsigned maxCount = v["MaxCount"].asUInt();
  // Returns rows with an ID strictly above the cursor, lowest first, so passing the last ID
  // received continues without repeating it: with IDs 1 to 5, ID 2 and MaxCount 2 give 3 and 4.
  // Unlike the upload read, it does not filter by root, so a page can mix items of different
  // ROOT_XID.
  return _query(
      "select * from " + m_name + " where ID > ? order by ID ASC limit ?",
      [&](sqlite3_stmt* s) { return sqlbind::Seq(s).put(sqlbind::U64Bound(s, 1, id)).i64(maxCount).rc; }, out, msg);
}
