/*
 * Describes two SQLite tables to the shared base db_record_table and supplies the statements in
 * which the online-edit table differs from it. Each layout ties a column's name and SQL type to a
 * member of the row struct. The online-edit table names file_xid in its own select and deletes, so
 * its layout sets neither keyColumn nor selectColumn; the change-message table sets both and
 * overrides no statement.
 */
#include "DBEditMessageTables.h"

#include "JsonPullReader.h"

// ---- online_edit_file ----

const DBOnLineEditTable::Layout& DBOnLineEditTable::layout() const {
  using R = online_edit_file_table_data;
  // Built once, on the first call, and shared by every object of the class, so it must hold
  // nothing that depends on one instance.
  static const Layout kLayout = {.columns = {{"file_xid", "INTEGER", &R::xid, "PRIMARY KEY NOT NULL"},
                                             {"file_ver", "INTEGER", &R::ver},
                                             {"local_path", "varchar(2048)", &R::path},
                                             {"edit_status", "INTEGER", &R::status},
                                             {"need_unlock", "INTEGER", &R::locker},
                                             {"sha1", "varchar(256)", &R::sha1}}};
  return kLayout;
}

int DBOnLineEditTable::_select(const boost::any& request, List& out, std::string& msg) {
  Json::Value v = ledger_json::ParseRequest(boost::any_cast<const std::string&>(request));
  // A missing file_xid reads as 0 in JsonCpp, and the query then looks for the row with key 0.
  // Reading it before the lock keeps the JSON work out of the time the lock is held.
  int64_t xid = v["file_xid"].asInt64();
  std::lock_guard<std::mutex> lock(StatementLock());
  return _query(
      "select * from online_edit_file where file_xid = ?", [&](sqlite3_stmt* s) { return sqlbind::I64(s, 1, xid); },
      out, msg);
}

// The single delete takes a signed key, the batch delete unsigned ones.
int DBOnLineEditTable::_delete_item(const boost::any& key, std::string& msg) {
  std::lock_guard<std::mutex> lock(StatementLock());
  // The any must hold exactly an int64_t: any_cast converts nothing, so a plain int or a uint64_t
  // throws bad_any_cast.
  return delete_where("file_xid", boost::any_cast<int64_t>(key), msg);
}

int DBOnLineEditTable::_delete_by_key(const boost::any& key, std::string& msg) {
  // SQLite integers are signed 64-bit, so the key is reinterpreted: 18446744073709551615 becomes
  // -1, while keys up to 9223372036854775807 keep their value.
  return delete_where("file_xid", static_cast<int64_t>(boost::any_cast<uint64_t>(key)), msg);
}

// ---- file_change_message ----

// The key is declared without NOT NULL.
const DBFileChangeMessageTable::Layout& DBFileChangeMessageTable::layout() const {
  using R = file_change_message_table_data;
  // On an empty table max(ID) still yields one row, holding NULL. XID is not unique, so selecting
  // by it can return several messages for one item.
  static const Layout kLayout = {.columns = {{"ID", "INTEGER", &R::ID, "PRIMARY KEY"},
                                             {"P_XID", "INTEGER", &R::P_XID},
                                             {"XID", "INTEGER", &R::XID},
                                             {"SPACE_TYPE", "INTEGER", &R::SPACE_TYPE},
                                             {"NAME", "VACHAR(260)", &R::NAME, "COLLATE NOCASE"},
                                             {"OP_TIME", "INTEGER", &R::OP_TIME},
                                             {"FILE_TYPE", "INTEGER", &R::FILE_TYPE},
                                             {"OP_TYPE", "INTEGER", &R::OP_TYPE},
                                             {"CONTENT", "VACHAR(260)", &R::CONTENT},
                                             {"OPERATOR", "VACHAR(260)", &R::OPERATOR},
                                             {"STATE", "INTEGER", &R::STATE}},
                                 .maxQuery = "select max(ID) from ",
                                 .keyColumn = "ID",
                                 .selectColumn = "xid"};
  return kLayout;
}
