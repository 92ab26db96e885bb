// The database file: the exact schema of a new file, every column holding its
// own field through insert and select, the one upgrade of an older file, the
// file's permissions, and files that cannot be used.
#include <sys/stat.h>

#include <initializer_list>
#include <string>

#include "DBFolderTables.h"
#include "LedgerFixture.h"
#include "TempHome.h"

namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

using Schema = LedgerFixture;

// Rows are listed in creation order, with columns parted by a bar and SQL nulls shown as NULL.
// SQLite keeps the statement text as written, so spellings and blanks count too. The autoindex
// rows come from primary keys that are not a single INTEGER column. Each trigger keeps the highest
// id deleted from its table: deleting 9 and then 4 leaves max(9, 4) = 9. The coalesce matters for
// upload_folder_parse, whose id may be null while max_id may not.
const char* const kNewFileSchema =
    "table|complete_file|CREATE TABLE complete_file (TASKID INTEGER PRIMARY KEY NOT NULL, TASK_CTIME INTEGER, "
    "FILE_XID INTEGER, PARENT_XID INTEGER, FILE_VER INTEGER, FILE_SHA_FLAG VACHAR(42) COLLATE NOCASE, "
    "LOCAL_PATH varchar(2048), NAME varchar(256), SPACE_TYPE INTEGER, FILE_TYPE INTEGER, STATUS INTEGER, "
    "FILE_SIZE INTEGER, TRANSFER_SIZE INTEGER, ERROR_CODE INTEGER, CTASK_TYPE INTEGER)\n"
    "table|download_file|CREATE TABLE download_file (TASKID INTEGER PRIMARY KEY NOT NULL, TASK_CTIME INTEGER, "
    "FILE_XID INTEGER, PARENT_XID INTEGER, FILE_VER INTEGER, LOCAL_PATH varchar(2048), NAME varchar(256), "
    "SPACE_TYPE INTEGER, FILE_TYPE INTEGER, STATUS INTEGER, FILE_SIZE INTEGER, TRANSFER_SIZE INTEGER, "
    "ERROR_CODE INTEGER, TOKEN varchar(2048), TEMP_MERGE_FILE varchar(2048))\n"
    "table|download_folder|CREATE TABLE download_folder (XID INTEGER PRIMARY KEY NOT NULL, C_TIME INTEGER, "
    "PXID INTEGER, NAME varchar(256), LOCAL_PATH varchar(2048), SPACE_TYPE INTEGER, STATUS INTEGER, "
    "TOKEN varchar(2048), ERROR_CODE INTEGER)\n"
    "table|download_folder_parse|CREATE TABLE download_folder_parse (ID INTEGER PRIMARY KEY NOT NULL, "
    "C_TIME INTEGER, PXID INTEGER, XID INTEGER, ROOT_XID INTEGER, NAME varchar(256), LOCAL_PATH varchar(2048), "
    "SPACE_TYPE INTEGER, TOKEN varchar(2048), STATUS INTEGER, ERROR_CODE INTEGER)\n"
    "table|file_change_message|CREATE TABLE file_change_message (ID INTEGER PRIMARY KEY, P_XID INTEGER, "
    "XID INTEGER, SPACE_TYPE INTEGER, NAME VACHAR(260) COLLATE NOCASE, OP_TIME INTEGER, FILE_TYPE INTEGER, "
    "OP_TYPE INTEGER, CONTENT VACHAR(260), OPERATOR VACHAR(260), STATE INTEGER)\n"
    "table|upload_file|CREATE TABLE upload_file (TASKID INTEGER PRIMARY KEY NOT NULL, C_TIME INTEGER, "
    "PARENT_XID INTEGER, LOCAL_PATH varchar(2048), NAME varchar(256), SPACE_TYPE INTEGER, FILE_TYPE INTEGER, "
    "STATUS INTEGER, FILE_SIZE INTEGER, TRANSFER_SIZE INTEGER, ERROR_CODE INTEGER, REMOTE_PATH varchar(256), "
    "TASK_ROOT_LOCAL_PATH varchar(256))\n"
    "table|upload_file_parse|CREATE TABLE upload_file_parse (task_id INTEGER PRIMARY KEY NOT NULL, "
    "parent_xid INTEGER, space_type INTEGER, root_folder varchar(2048), full_item_path varchar(2048))\n"
    "table|upload_folder|CREATE TABLE upload_folder( path  varchar(2048) NOT NULL, ctime INTEGER, "
    "root_xid INTEGER,parent_xid INTEGER, name varchar(128), space_type INT, PRIMARY KEY (path,parent_xid))\n"
    "index|sqlite_autoindex_upload_folder_1|NULL\n"
    "table|upload_folder_parse|CREATE TABLE upload_folder_parse ( id INTEGER, root_xid INTEGER, "
    "space_type INTEGER, folder_name varchar(256), local_path varchar(2048), remote_path varchar(2048) , "
    "root_path varchar(2048))\n"
    "table|online_edit_file|CREATE TABLE online_edit_file (file_xid INTEGER PRIMARY KEY NOT NULL, "
    "file_ver INTEGER, local_path varchar(2048), edit_status INTEGER, need_unlock INTEGER, sha1 varchar(256))\n"
    "table|id_high_water|CREATE TABLE id_high_water (table_name varchar(64) PRIMARY KEY NOT NULL, "
    "max_id INTEGER NOT NULL)\n"
    "index|sqlite_autoindex_id_high_water_1|NULL\n"
    "trigger|complete_file_id_high_water|CREATE TRIGGER complete_file_id_high_water AFTER DELETE ON "
    "complete_file BEGIN INSERT INTO id_high_water (table_name, max_id) VALUES ('complete_file', "
    "coalesce(old.TASKID, 0)) ON CONFLICT(table_name) DO UPDATE SET max_id = max(max_id, excluded.max_id); END\n"
    "trigger|upload_file_id_high_water|CREATE TRIGGER upload_file_id_high_water AFTER DELETE ON upload_file "
    "BEGIN INSERT INTO id_high_water (table_name, max_id) VALUES ('upload_file', coalesce(old.TASKID, 0)) "
    "ON CONFLICT(table_name) DO UPDATE SET max_id = max(max_id, excluded.max_id); END\n"
    "trigger|download_file_id_high_water|CREATE TRIGGER download_file_id_high_water AFTER DELETE ON "
    "download_file BEGIN INSERT INTO id_high_water (table_name, max_id) VALUES ('download_file', "
    "coalesce(old.TASKID, 0)) ON CONFLICT(table_name) DO UPDATE SET max_id = max(max_id, excluded.max_id); END\n"
    "trigger|download_folder_parse_id_high_water|CREATE TRIGGER download_folder_parse_id_high_water AFTER "
    "DELETE ON download_folder_parse BEGIN INSERT INTO id_high_water (table_name, max_id) VALUES "
    "('download_folder_parse', coalesce(old.ID, 0)) ON CONFLICT(table_name) DO UPDATE SET max_id = "
    "max(max_id, excluded.max_id); END\n"
    "trigger|upload_folder_parse_id_high_water|CREATE TRIGGER upload_folder_parse_id_high_water AFTER DELETE "
    "ON upload_folder_parse BEGIN INSERT INTO id_high_water (table_name, max_id) VALUES "
    "('upload_folder_parse', coalesce(old.id, 0)) ON CONFLICT(table_name) DO UPDATE SET max_id = "
    "max(max_id, excluded.max_id); END\n"
    "trigger|file_change_message_id_high_water|CREATE TRIGGER file_change_message_id_high_water AFTER DELETE "
    "ON file_change_message BEGIN INSERT INTO id_high_water (table_name, max_id) VALUES "
    "('file_change_message', coalesce(old.ID, 0)) ON CONFLICT(table_name) DO UPDATE SET max_id = "
    "max(max_id, excluded.max_id); END\n";

// Ordering by rowid makes the creation order part of the test, so moving a create statement
// changes the result even when the objects are the same.
const char kSchemaQuery[] = "select type, name, sql from sqlite_master order by rowid";

// The second Open must succeed on a file that already has all its objects, and must add, drop or
// reorder none of them.
TEST_F(Schema, NewFileHoldsExactlyTheseObjectsAndReopeningChangesNothing) {
  EXPECT_EQ(kNewFileSchema, Raw(kSchemaQuery));
  ASSERT_EQ(0, Open()) << openMsg;
  EXPECT_EQ(kNewFileSchema, Raw(kSchemaQuery));
}

// Records from JSON text, without the keys in `drop`.
template <typename Record>
Record From(const std::string& json, std::initializer_list<const char*> drop = {}) {
  Json::Value v = ledger_json::ParseLenient(json);
  // A dropped key reads as zero or an empty string in fromJson. This is how the tests build the
  // record expected back from a table that does not store that field.
  for (const char* key : drop) v.removeMember(key);
  Record r;
  r.fromJson(v);
  return r;
}

// Every field of a record as one text.
template <typename Record>
std::string Fields(const Record& r) {
  return ledger_json::WriteFast(r.toJson());
}
// This plain function is chosen over the template for the record type. It adds STATUS because
// toJson leaves it out, and a lost STATUS would otherwise go unnoticed.
std::string Fields(const download_folder_parse_table_data& r) {
  return ledger_json::WriteFast(r.toJson()) + " STATUS " + std::to_string(r.STATUS);
}
// This record is spelled out member by member instead of through JSON, so a new field has to be
// added here to be compared.
std::string Fields(const upload_file_parse_table_data& r) {
  return std::to_string(r.task_id) + " " + std::to_string(r.parent_xid) + " " + std::to_string(r.space_type) + " " +
         r.root_folder + " " + r.full_item_path;
}

// Check looks at both sides of a table object: the raw row shows which column each field was bound
// to, and the select shows which field each column is read into. One side alone would miss a pair
// of columns swapped in both directions.
class RoundTrip : public LedgerFixture {
 protected:
  // Inserts `row` through its table object, then compares the stored row
  // (every column in the schema's order) with `stored`, and the record that
  // a select reads back with `readBack`.
  template <typename Record>
  void Check(const std::string& table, const Record& row, const std::string& stored, const Record& readBack) {
    SCOPED_TRACE(table);
    auto t = db->getTable(table);
    std::string msg;
    ASSERT_EQ(0, t->insert(boost::any(row), msg)) << msg;
    // The table must be empty beforehand, because the whole content is expected to be this one
    // row. Raw ends each row with a line end, hence the one added here.
    EXPECT_EQ(stored + "\n", Raw("select * from " + table));
    db_table::List rows;
    ASSERT_EQ(0, t->select_all(rows, msg)) << msg;
    // This stops the check before rows[0] is touched when nothing came back.
    ASSERT_EQ(1u, rows.size());
    // The cast throws if the select put any other type into the list, so it also checks that the
    // table returns its own record type.
    EXPECT_EQ(Fields(readBack), Fields(boost::any_cast<const Record&>(rows[0])));
  }
};

// One record per table with every field a distinct value: each column holds
// its own field, and the fields a table does not store read back as defaults.
TEST_F(RoundTrip, EveryColumnHoldsItsOwnFieldThroughInsertAndSelect) {
  // The values number the schema's columns: 10000000001 goes to the first, "/p4" to the fourth and
  // -11 to the eleventh. The large ones exceed 2^32, so a column bound or read as 32 bits would
  // show a different number. Values in the nineties mark fields that this table has no column for.
  const std::string up =
      R"({"ID":10000000001,"CTIME":10000000002,"P_XID":10000000003,"PATH":"/p4","NAME":"n5","SPACE_TYPE":6,)"
      R"("FILE_TYPE":7,"STATUS":8,"FILE_SIZE":10000000009,"TRANSFER_SIZE":10000000010,"ERROR_CODE":-11,)"
      R"("REMOTE_PATH":"/r12","TASK_ROOT_LOCAL_PATH":"/t13","XID":91,"VERSION":92,"SHA1":"s93","MTIME":94})";
  // The table has no columns for XID, VERSION, SHA1 and MTIME, so the record expected back is
  // built without them.
  Check(dbtables::upload_file, From<upload_file_table_data>(up),
        "10000000001|10000000002|10000000003|/p4|n5|6|7|8|10000000009|10000000010|-11|/r12|/t13",
        From<upload_file_table_data>(up, {"XID", "VERSION", "SHA1", "MTIME"}));

  // VERSION is negative here to show that it is stored and read as a signed number. The token key
  // is lowercase, unlike its column TOKEN.
  const std::string down =
      R"({"ID":10000000001,"CTIME":10000000002,"XID":10000000003,"P_XID":10000000004,"VERSION":-10000000005,)"
      R"("PATH":"/p6","NAME":"n7","SPACE_TYPE":8,"FILE_TYPE":9,"STATUS":10,"FILE_SIZE":10000000011,)"
      R"("TRANSFER_SIZE":10000000012,"ERROR_CODE":13,"token":"k14","TEMP_MERGE_FILE":"/m15","SHA1":"s91"})";
  // SHA1 is the one JSON field of a download that its table does not keep.
  Check(dbtables::download_file, From<download_file_table_data>(down),
        "10000000001|10000000002|10000000003|10000000004|-10000000005|/p6|n7|8|9|10|10000000011|10000000012|13|"
        "k14|/m15",
        From<download_file_table_data>(down, {"SHA1"}));

  // STATUS 11 and CTASK_TYPE 15 are column positions, not real states. Insert stores them as given
  // and does not put the usual completed values in their place.
  const std::string done =
      R"({"ID":10000000001,"CTIME":10000000002,"XID":10000000003,"P_XID":10000000004,"VERSION":-10000000005,)"
      R"("SHA1":"s6","PATH":"/p7","NAME":"n8","SPACE_TYPE":9,"FILE_TYPE":10,"STATUS":11,"FILE_SIZE":10000000012,)"
      R"("TRANSFER_SIZE":10000000013,"ERROR_CODE":14,"CTASK_TYPE":15,"MTIME":91})";
  Check(dbtables::complete_file, From<complete_file_table_data>(done),
        "10000000001|10000000002|10000000003|10000000004|-10000000005|s6|/p7|n8|9|10|11|10000000012|10000000013|"
        "14|15",
        From<complete_file_table_data>(done, {"MTIME"}));

  // The name column is always written empty.
  const std::string folder =
      R"({"FULL_PATH":"/f1","CTIME":10000000002,"ROOT_XID":10000000003,"P_XID":10000000004,"NAME":"n5",)"
      R"("SPACE_TYPE":6,"ID":91,"XID":92})";
  // The two bars in a row before the 6 are the empty name column, although the record carried
  // "n5". NAME is therefore dropped from the expected record together with ID and XID, which have
  // no columns.
  Check(dbtables::upload_folder, From<upload_folder_table_data>(folder), "/f1|10000000002|10000000003|10000000004||6",
        From<upload_folder_table_data>(folder, {"NAME", "ID", "XID"}));

  const std::string folderParse =
      R"({"id":10000000001,"root_xid":10000000002,"space_type":3,"name":"n4","local_path":"/l5",)"
      R"("remote_path":"/r6","root_path":"/t7"})";
  // All seven fields have columns, so the same record is expected back unchanged.
  Check(dbtables::upload_folder_parse, From<upload_folder_parse_table_data>(folderParse),
        "10000000001|10000000002|3|n4|/l5|/r6|/t7", From<upload_folder_parse_table_data>(folderParse));

  // The braces fill the members by position, so reordering the struct's fields would change what
  // this test inserts, without a compile error where the types still fit.
  const upload_file_parse_table_data fileParse{10000000001, 10000000002, 3, "/f4", "/i5"};
  Check(dbtables::upload_file_parse, fileParse, "10000000001|10000000002|3|/f4|/i5", fileParse);

  const std::string downFolder =
      R"({"XID":10000000001,"CTIME":10000000002,"PXID":10000000003,"NAME":"n4","LOCAL_PATH":"/l5",)"
      R"("SPACE_TYPE":6,"STATUS":7,"TOKEN":"k8","ERROR_CODE":9})";
  // This table is keyed by XID and has no separate ID, so the first column holds XID.
  Check(dbtables::download_folder, From<download_folder_table_data>(downFolder),
        "10000000001|10000000002|10000000003|n4|/l5|6|7|k8|9", From<download_folder_table_data>(downFolder));

  // STATUS has no JSON key; it is set on the record.
  auto downParse = From<download_folder_parse_table_data>(
      R"({"ID":10000000001,"CTIME":10000000002,"PXID":10000000003,"XID":10000000004,"ROOT_XID":10000000005,)"
      R"("NAME":"n6","LOCAL_PATH":"/l7","SPACE_TYPE":8,"TOKEN":"k9","ERROR_CODE":11})");
  // STATUS is the tenth column, hence the 10 between "k9" and 11 in the expected row. The Fields
  // overload for this record makes the read-back comparison see it too.
  downParse.STATUS = 10;
  Check(dbtables::download_folder_parse, downParse,
        "10000000001|10000000002|10000000003|10000000004|10000000005|n6|/l7|8|k9|10|11", downParse);

  // Both xid and ver are negative and beyond 32 bits, which shows that they are signed 64-bit
  // values all the way through. The locker field is stored in the need_unlock column.
  const std::string edit = R"({"xid":-10000000001,"ver":-10000000002,"path":"/p3","status":4,"locker":5,"sha1":"s6"})";
  Check(dbtables::online_edit_file, From<online_edit_file_table_data>(edit), "-10000000001|-10000000002|/p3|4|5|s6",
        From<online_edit_file_table_data>(edit));

  const std::string message =
      R"({"ID":10000000001,"P_XID":10000000002,"XID":10000000003,"SPACE_TYPE":4,"NAME":"n5","OP_TIME":10000000006,)"
      R"("FILE_TYPE":7,"OP_TYPE":8,"CONTENT":"c9","OPERATOR":"o10","STATE":11})";
  Check(dbtables::file_change_message, From<file_change_message_table_data>(message),
        "10000000001|10000000002|10000000003|4|n5|10000000006|7|8|c9|o10|11",
        From<file_change_message_table_data>(message));
}

// The file, and the write-ahead log and its index beside it, are the
// owner's alone; commits go to the log, synced at checkpoints only.
TEST_F(Schema, FileAndItsLogAreReadableByTheirOwnerOnly) {
  // A write comes first so that the log and its index exist beside the file before they are looked
  // up. An empty object is enough to make a row.
  ASSERT_EQ(0, UploadFileTableOperator(*db).insertItems("[{}]")["code"].asInt());
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(0, ::stat((dbPath() + suffix).c_str(), &st)) << suffix;
    // The mask drops the file type bits of st_mode and leaves the permissions; 0600 is read and
    // write for the owner and nothing for anyone else.
    EXPECT_EQ(0600u, st.st_mode & 0777) << suffix;
  }
  std::string mode, sync;
  // Both settings are asked through the database's own connection. In SQLite the synchronous level
  // belongs to a connection and is not stored in the file, so a separate connection would report
  // its own value. If a callback never ran, its string would stay empty and fail the comparison
  // below.
  ASSERT_EQ(0, db->connection().query_bound(
                   "PRAGMA journal_mode", nullptr, [&](sqlite3_stmt* s) { mode = sqlbind::ColText(s, 0); }, false));
  ASSERT_EQ(0, db->connection().query_bound(
                   "PRAGMA synchronous", nullptr, [&](sqlite3_stmt* s) { sync = sqlbind::ColText(s, 0); }, false));
  EXPECT_EQ("wal", mode);
  EXPECT_EQ("1", sync);  // NORMAL
}

// The column's NOCASE collation makes = match "abcd" with 'ABCD', but LIKE does not use a column's
// collation. SQLite's LIKE ignores ASCII case by default, so finding no row shows that the
// connection was set to compare case there.
TEST_F(Schema, LikeDistinguishesCaseAndShaFlagsCompareWithoutCase) {
  EXPECT_EQ(0, CompleteFileTableOperator(*db).insertItem(R"({"ID":1,"SHA1":"abcd"})")["code"].asInt());
  db_table::List rows;
  std::string msg;
  auto table = db->getTable(dbtables::complete_file);
  ASSERT_EQ(0, table->select_by_sql("select * from complete_file where FILE_SHA_FLAG = 'ABCD'", rows, msg));
  EXPECT_EQ(1u, rows.size());
  // The list is emptied so that the next count can come from the second query alone.
  rows.clear();
  ASSERT_EQ(0, table->select_by_sql("select * from complete_file where FILE_SHA_FLAG like 'ABCD'", rows, msg));
  EXPECT_EQ(0u, rows.size());
}

TEST_F(Schema, TablesByNameAndUnknownNames) {
  // A known name gives the same table object on each call, so callers share it.
  EXPECT_EQ(db->getTable("complete_file").get(), db->getTable("complete_file").get());
  auto unknown = db->getTable("no_such_table");
  // An unknown name gets a new object per call. The first one is still held in `unknown`, so the
  // two addresses cannot coincide through reuse of freed memory.
  EXPECT_NE(unknown.get(), db->getTable("no_such_table").get());
  std::string msg;
  int count = 0;
  // The lookup itself does not fail or return null; the object it gives answers the failure when
  // it is used, with the requested name at the end of the message.
  EXPECT_EQ(kDbUnknownTable, unknown->query_count(count, msg));
  EXPECT_EQ("没有找到数据表：no_such_table", msg);

  bool exists = false;
  // The return value is SQLITE_ROW whether or not the table exists, so callers have to look at
  // `exists` for the answer.
  EXPECT_EQ(SQLITE_ROW, db->tableExists("upload_file", exists, msg));
  EXPECT_TRUE(exists);
  // The name must be compared as a plain value. Pasted into the statement, these quotes would turn
  // the condition into one that is true for any table.
  EXPECT_EQ(SQLITE_ROW, db->tableExists("x' or '1'='1", exists, msg));
  EXPECT_FALSE(exists);
}

// A file made before the download table had TEMP_MERGE_FILE.
class OldFile : public ::testing::Test {
 protected:
  testsupport::TempHome home;
  // Members are initialised in the order they are declared, so home has to stay above path.
  std::string path = home.file("old.db");

  // The file is built with plain SQLite calls, so it holds only what an older file held: a
  // download table ending at TOKEN, with one row in it. The other tables are absent.
  void SetUp() override {
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &raw));
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(raw,
                           "CREATE TABLE download_file (TASKID INTEGER PRIMARY KEY NOT NULL, TASK_CTIME INTEGER, "
                           "FILE_XID INTEGER, PARENT_XID INTEGER, FILE_VER INTEGER, LOCAL_PATH varchar(2048), "
                           "NAME varchar(256), SPACE_TYPE INTEGER, FILE_TYPE INTEGER, STATUS INTEGER, "
                           "FILE_SIZE INTEGER, TRANSFER_SIZE INTEGER, ERROR_CODE INTEGER, TOKEN varchar(2048));"
                           "INSERT INTO download_file VALUES (7, 1, 2, 3, 4, '/d', 'old.bin', 0, 0, 0, 10, 5, 0, 't');",
                           nullptr, nullptr, nullptr));
    // The handle is closed before a test opens the file through the database class, so no second
    // connection can hold a lock on it.
    sqlite3_close(raw);
  }

  // The statement is read through a fresh connection, so the result is what the file holds and not
  // what an open database object remembers.
  std::string DownloadSql() {
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "select sql from sqlite_master where name='download_file'", -1, &stmt, nullptr);
    std::string sql;
    // The text is copied into the string before the statement is finalized, because SQLite's
    // pointer is no longer valid after that. If there is no such table the string stays empty, and
    // the comparison fails instead of crashing.
    if (sqlite3_step(stmt) == SQLITE_ROW) sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return sql;
  }
};

TEST_F(OldFile, GainsTheMergeFileColumnOnceAndKeepsItsRows) {
  std::string msg;
  {
    // The inner scope destroys this database before the file is opened again, which makes the
    // second open a real restart.
    UseDBImplV0 db;
    ASSERT_EQ(0, db.initializeDb(path, msg)) << msg;
  }
  // SQLite's ADD COLUMN appends the new column to the stored statement, so an upgraded table ends
  // up with the same text as the one in a new file.
  const std::string upgraded =
      "CREATE TABLE download_file (TASKID INTEGER PRIMARY KEY NOT NULL, TASK_CTIME INTEGER, FILE_XID INTEGER, "
      "PARENT_XID INTEGER, FILE_VER INTEGER, LOCAL_PATH varchar(2048), NAME varchar(256), SPACE_TYPE INTEGER, "
      "FILE_TYPE INTEGER, STATUS INTEGER, FILE_SIZE INTEGER, TRANSFER_SIZE INTEGER, ERROR_CODE INTEGER, "
      "TOKEN varchar(2048), TEMP_MERGE_FILE varchar(2048))";
  EXPECT_EQ(upgraded, DownloadSql());

  // A second start finds the column: a second ALTER would fail and the open with it.
  UseDBImplV0 db;
  ASSERT_EQ(0, db.initializeDb(path, msg)) << msg;
  EXPECT_EQ(upgraded, DownloadSql());

  db_table::List rows;
  // The any must hold a std::string. A bare literal would be stored as a character pointer, which
  // is a different type to any_cast.
  ASSERT_EQ(0,
            db.getTable(dbtables::download_file)->select(boost::any(std::string(R"({"id":0,"count":10})")), rows, msg));
  ASSERT_EQ(1u, rows.size());
  const auto& row = boost::any_cast<const download_file_table_data&>(rows[0]);
  EXPECT_EQ(7u, row.ID);
  EXPECT_EQ("old.bin", row.NAME);
  // The old row has a null in the added column, since the column was given no default, and the
  // select turns that null into an empty string.
  EXPECT_EQ("", row.TEMP_MERGE_FILE);
}

TEST(UnusableFile, CorruptFileIsReportedAndLeftAsItWas) {
  testsupport::TempHome home;
  std::string path = home.file("corrupt.db");
  // The file must not be empty, because SQLite takes an empty file for a new database and would
  // simply fill it.
  std::string garbage(8192, '\x5a');
  // An SQLite file begins with a fixed 16-byte text. Replacing the first 20 bytes with other words
  // makes the start plainly not that text.
  garbage.replace(0, 20, "definitely not sqlit");
  WriteAll(path, garbage);

  UseDBImplV0 db;
  std::string msg;
  EXPECT_EQ(SQLITE_NOTADB, db.initializeDb(path, msg));
  EXPECT_EQ("file is not a database", msg);

  // Every operation answers a failure; nothing crashes and the file keeps its bytes.
  EXPECT_EQ(kDbUnknownTable, UploadFileTableOperator(db).getCount()["code"].asInt());
  // The exact code is left open here; what matters is that the insert reports a failure with a
  // message, unlike getCount, which fails at the table lookup.
  Json::Value insert = DownloadFileTableOperator(db).insertItems(R"([{"NAME":"a"}])");
  EXPECT_NE(0, insert["code"].asInt());
  EXPECT_FALSE(insert["msg"].asString().empty());
  std::string answer;
  ItemUploadCompleteOperator(db).DoHandle(R"({"ID":1})", answer);
  EXPECT_NE(0, ledger_json::ParseLenient(answer)["code"].asInt()) << answer;
  // Comparing the bytes after the failed open and the failed calls shows that none of them wrote a
  // header, a table or a row into the file.
  EXPECT_EQ(garbage, ReadAll(path));
}

// SQLite creates a missing file but not a missing folder, so the open itself has to fail and the
// code is handed on unchanged.
TEST(UnusableFile, MissingFolderGivesCannotOpen) {
  testsupport::TempHome home;
  UseDBImplV0 db;
  std::string msg;
  EXPECT_EQ(SQLITE_CANTOPEN, db.initializeDb(home.file("no/such/folder/x.db"), msg));
  EXPECT_FALSE(msg.empty());
}

// Two kinds of failure appear when no file was opened. Inserts and the DoHandle calls answer code
// 21 with "database not open", while getCount and getMaxID answer -1000 because no table objects
// are there to be found.
TEST(UnusableFile, NeverOpenedDatabaseFailsEveryCall) {
  UseDBImplV0 db;  // as when SystemContext.dat could not be read
  // 21 is SQLite's own SQLITE_MISUSE code. The text has no line end; WriteFast and the DoHandle
  // answers add one, hence the "\n" in the comparisons.
  const std::string notOpen = R"({"code":21,"msg":"database not open"})";
  EXPECT_EQ(notOpen + "\n", ledger_json::WriteFast(UploadFileTableOperator(db).insertItems(R"([{"NAME":"a"}])")));
  Json::Value count = UploadFileTableOperator(db).getCount();
  EXPECT_EQ(-1000, count["code"].asInt());
  // The message is the one an unknown name gets, although upload_file is a real table: tables can
  // only be found once a file has been opened.
  EXPECT_EQ("没有找到数据表：upload_file", count["msg"].asString());
  EXPECT_EQ(-1000, UploadFolderTableOperator(db).getMaxID()["code"].asInt());
  std::string answer;
  ItemDownloadCompleteOperator(db).DoHandle(R"({"ID":1})", answer);
  EXPECT_EQ(notOpen + "\n", answer);
  // An empty list leaves nothing to insert, yet the answer is still the failure, so a caller
  // cannot mistake an unopened database for a successful empty call.
  AddUploadFoldersOperator(db).DoHandle("[]", answer);
  EXPECT_EQ(notOpen + "\n", answer);
}

}  // namespace
