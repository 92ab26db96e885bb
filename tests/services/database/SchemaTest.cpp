// The database file: the exact schema of a new file, the one upgrade of an
// older file, the file's permissions, and files that cannot be used.
#include <sys/stat.h>

#include "LedgerFixture.h"
#include "TempHome.h"

namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

using Schema = LedgerFixture;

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

const char kSchemaQuery[] = "select type, name, sql from sqlite_master order by rowid";

TEST_F(Schema, NewFileHoldsExactlyTheseObjectsAndReopeningChangesNothing) {
  EXPECT_EQ(kNewFileSchema, Raw(kSchemaQuery));
  ASSERT_EQ(0, Open()) << openMsg;
  EXPECT_EQ(kNewFileSchema, Raw(kSchemaQuery));
}

TEST_F(Schema, FileIsReadableByItsOwnerOnly) {
  struct stat st {};
  ASSERT_EQ(0, ::stat(dbPath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(Schema, LikeDistinguishesCaseAndShaFlagsCompareWithoutCase) {
  EXPECT_EQ(0, CompleteFileTableOperator(*db).insertItem(R"({"ID":1,"SHA1":"abcd"})")["code"].asInt());
  db_table::List rows;
  std::string msg;
  auto table = db->getTable(dbtables::complete_file);
  ASSERT_EQ(0, table->select_by_sql("select * from complete_file where FILE_SHA_FLAG = 'ABCD'", rows, msg));
  EXPECT_EQ(1u, rows.size());
  rows.clear();
  ASSERT_EQ(0, table->select_by_sql("select * from complete_file where FILE_SHA_FLAG like 'ABCD'", rows, msg));
  EXPECT_EQ(0u, rows.size());
}

TEST_F(Schema, TablesByNameAndUnknownNames) {
  EXPECT_EQ(db->getTable("complete_file").get(), db->getTable("complete_file").get());
  auto unknown = db->getTable("no_such_table");
  EXPECT_NE(unknown.get(), db->getTable("no_such_table").get());
  std::string msg;
  int count = 0;
  EXPECT_EQ(kDbUnknownTable, unknown->query_count(count, msg));
  EXPECT_EQ("没有找到数据表：no_such_table", msg);

  bool exists = false;
  EXPECT_EQ(SQLITE_ROW, db->tableExists("upload_file", exists, msg));
  EXPECT_TRUE(exists);
  EXPECT_EQ(SQLITE_ROW, db->tableExists("x' or '1'='1", exists, msg));
  EXPECT_FALSE(exists);
}

// A file made before the download table had TEMP_MERGE_FILE.
class OldFile : public ::testing::Test {
 protected:
  testsupport::TempHome home;
  std::string path = home.file("old.db");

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
    sqlite3_close(raw);
  }

  std::string DownloadSql() {
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw, "select sql from sqlite_master where name='download_file'", -1, &stmt, nullptr);
    std::string sql;
    if (sqlite3_step(stmt) == SQLITE_ROW) sql = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return sql;
  }
};

TEST_F(OldFile, GainsTheMergeFileColumnOnceAndKeepsItsRows) {
  std::string msg;
  {
    UseDBImplV0 db;
    ASSERT_EQ(0, db.initializeDb(path, msg)) << msg;
  }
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
  ASSERT_EQ(0, db.getTable(dbtables::download_file)->select(boost::any(std::string(R"({"id":0,"count":10})")), rows, msg));
  ASSERT_EQ(1u, rows.size());
  const auto& row = boost::any_cast<const download_file_table_data&>(rows[0]);
  EXPECT_EQ(7u, row.ID);
  EXPECT_EQ("old.bin", row.NAME);
  EXPECT_EQ("", row.TEMP_MERGE_FILE);
}

TEST(UnusableFile, CorruptFileIsReportedAndLeftAsItWas) {
  testsupport::TempHome home;
  std::string path = home.file("corrupt.db");
  std::string garbage(8192, '\x5a');
  garbage.replace(0, 20, "definitely not sqlit");
  WriteAll(path, garbage);

  IDGeneratorMgr::GetInstance().reset();
  UseDBImplV0 db;
  std::string msg;
  EXPECT_EQ(SQLITE_NOTADB, db.initializeDb(path, msg));
  EXPECT_EQ("file is not a database", msg);

  // Every operation answers a failure; nothing crashes and the file keeps its bytes.
  EXPECT_EQ(kDbUnknownTable, UploadFileTableOperator(db).getCount()["code"].asInt());
  Json::Value insert = DownloadFileTableOperator(db).insertItems(R"([{"NAME":"a"}])");
  EXPECT_NE(0, insert["code"].asInt());
  EXPECT_FALSE(insert["msg"].asString().empty());
  std::string answer;
  ItemUploadCompleteOperator(db).DoHandle(R"({"ID":1})", answer);
  EXPECT_NE(0, ledger_json::ParseLenient(answer)["code"].asInt()) << answer;
  EXPECT_EQ(garbage, ReadAll(path));
}

TEST(UnusableFile, MissingFolderGivesCannotOpen) {
  testsupport::TempHome home;
  UseDBImplV0 db;
  std::string msg;
  EXPECT_EQ(SQLITE_CANTOPEN, db.initializeDb(home.file("no/such/folder/x.db"), msg));
  EXPECT_FALSE(msg.empty());
}

TEST(UnusableFile, NeverOpenedDatabaseFailsEveryCall) {
  IDGeneratorMgr::GetInstance().reset();
  UseDBImplV0 db;  // as when SystemContext.dat could not be read
  const std::string notOpen = R"({"code":21,"msg":"database not open"})";
  EXPECT_EQ(notOpen + "\n", ledger_json::WriteFast(UploadFileTableOperator(db).insertItems(R"([{"NAME":"a"}])")));
  Json::Value count = UploadFileTableOperator(db).getCount();
  EXPECT_EQ(-1000, count["code"].asInt());
  EXPECT_EQ("没有找到数据表：upload_file", count["msg"].asString());
  EXPECT_EQ(-1000, UploadFolderTableOperator(db).getMaxID()["code"].asInt());
  std::string answer;
  ItemDownloadCompleteOperator(db).DoHandle(R"({"ID":1})", answer);
  EXPECT_EQ(notOpen + "\n", answer);
  AddUploadFoldersOperator(db).DoHandle("[]", answer);
  EXPECT_EQ(notOpen + "\n", answer);
}

}  // namespace
