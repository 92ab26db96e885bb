// The table-data records: exact keys and JSON types written, lenient reading,
// the completed-row constructors.
#include <gtest/gtest.h>

#include <functional>

#include "LedgerJson.h"
#include "TableData.h"

namespace {

std::string W(const Json::Value& v) { return ledger_json::WriteCompact(v); }
Json::Value P(const std::string& text) { return ledger_json::ParseLenient(text); }

TEST(Records, NewRecordsWriteEveryKeyWithTheirDefaults) {
  struct Case {
    const char* record;
    std::function<Json::Value()> write;
    const char* json;
  };
  const Case cases[] = {
      {"upload", [] { return upload_file_table_data().toJson(); },
       R"({"CTIME":0,"ERROR_CODE":0,"FILE_SIZE":0,"FILE_TYPE":0,"ID":0,"MTIME":0,"NAME":"","PATH":"","P_XID":0,)"
       R"("REMOTE_PATH":"","SHA1":"","SPACE_TYPE":0,"STATUS":0,"TASK_ROOT_LOCAL_PATH":"","TRANSFER_SIZE":0,"VERSION":0,"XID":0})"},
      {"download", [] { return download_file_table_data().toJson(); },
       R"({"CTIME":0,"ERROR_CODE":0,"FILE_SIZE":0,"FILE_TYPE":0,"ID":0,"NAME":"","PATH":"","P_XID":0,"SHA1":"",)"
       R"("SPACE_TYPE":0,"STATUS":0,"TEMP_MERGE_FILE":"","TRANSFER_SIZE":0,"VERSION":0,"XID":0,"token":""})"},
      {"complete", [] { return complete_file_table_data().toJson(); },
       R"({"CTASK_TYPE":0,"CTIME":0,"ERROR_CODE":0,"FILE_SIZE":0,"FILE_TYPE":0,"ID":0,"MTIME":0,"NAME":"","PATH":"",)"
       R"("P_XID":0,"SHA1":"","SPACE_TYPE":0,"STATUS":3,"TRANSFER_SIZE":0,"VERSION":0,"XID":0})"},
      {"upload folder", [] { return upload_folder_table_data().toJson(); },
       R"({"CTIME":0,"FULL_PATH":"","ID":0,"NAME":"","P_XID":0,"ROOT_XID":0,"SPACE_TYPE":0,"XID":0})"},
      {"download folder", [] { return download_folder_table_data().toJson(); },
       R"({"CTIME":0,"ERROR_CODE":0,"LOCAL_PATH":"","NAME":"","PXID":0,"SPACE_TYPE":0,"STATUS":1,"TOKEN":"","XID":0})"},
      {"download folder parse", [] { return download_folder_parse_table_data().toJson(); },
       R"({"CTIME":0,"ERROR_CODE":0,"ID":0,"LOCAL_PATH":"","NAME":"","PXID":0,"ROOT_XID":0,"SPACE_TYPE":-1,"TOKEN":"","XID":0})"},
      {"upload folder parse", [] { return upload_folder_parse_table_data().toJson(); },
       R"({"id":0,"local_path":"","name":"","remote_path":"","root_path":"","root_xid":0,"space_type":-1})"},
      {"change message", [] { return file_change_message_table_data().toJson(); },
       R"({"CONTENT":"","FILE_TYPE":0,"ID":0,"NAME":"","OPERATOR":"","OP_TIME":0,"OP_TYPE":0,"P_XID":0,"SPACE_TYPE":0,"STATE":0,"XID":0})"},
      {"online edit", [] { return online_edit_file_table_data().toJson(); },
       R"({"locker":1,"path":"","sha1":"","status":0,"ver":0,"xid":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.json, W(c.write())) << c.record;
}

TEST(Records, ReadingAnEmptyObjectGivesZeroesEvenWhereDefaultsDiffer) {
  complete_file_table_data complete;
  complete.fromJson(P("{}"));
  EXPECT_EQ(0, complete.STATUS);
  download_folder_table_data folder;
  folder.fromJson(P("{}"));
  EXPECT_EQ(0, folder.STATUS);
  online_edit_file_table_data edit;
  edit.fromJson(P("{}"));
  EXPECT_EQ(0, edit.locker);
  edit.fromJson(P(R"({"locker":0,"xid":-4})"));
  EXPECT_EQ(0, edit.locker);
  EXPECT_EQ(-4, edit.xid);
  download_folder_parse_table_data parse;
  parse.STATUS = 7;  // not carried in JSON, so reading leaves it
  parse.fromJson(P("{}"));
  EXPECT_EQ(7, parse.STATUS);
  EXPECT_EQ(0, parse.SPACE_TYPE);
}

TEST(Records, ExtremeNumbersRoundTrip) {
  upload_file_table_data up;
  up.ID = 18446744073709551615ull;
  up.VERSION = -1;
  std::string text = W(up.toJson());
  EXPECT_NE(std::string::npos, text.find(R"("ID":18446744073709551615)"));
  EXPECT_NE(std::string::npos, text.find(R"("VERSION":-1)"));
  upload_file_table_data back;
  back.fromJson(P(text));
  EXPECT_EQ(18446744073709551615ull, back.ID);
  EXPECT_EQ(-1, back.VERSION);
}

TEST(Records, KeysAreCaseSensitive) {
  upload_folder_parse_table_data parse;
  parse.fromJson(P(R"({"ID":5,"NAME":"x","id":0})"));
  EXPECT_EQ(0u, parse.id);
  EXPECT_EQ("", parse.name);
  download_file_table_data down;
  down.fromJson(P(R"({"TOKEN":"upper","token":"lower","MTIME":9})"));
  EXPECT_EQ("lower", down.token);
  EXPECT_EQ(0u, down.MTIME);
}

TEST(Records, CompletedRowsFromFinishedTransfers) {
  download_file_table_data down;
  down.fromJson(P(R"({"ID":7,"PATH":"C:\\d","NAME":"a.txt","SHA1":"ff","CTIME":12,"TOKEN":"t","XID":3})"));
  complete_file_table_data c = complete_file_table_data::fromDownload(down);
  EXPECT_EQ("C:\\d/a.txt", c.PATH);
  EXPECT_EQ("", c.SHA1);
  EXPECT_EQ(1, c.CTASK_TYPE);
  EXPECT_EQ(3, c.STATUS);
  EXPECT_EQ(12u, c.CTIME);
  EXPECT_EQ(7u, c.ID);

  upload_file_table_data up;
  up.fromJson(P(R"({"ID":8,"PATH":"/l/f","NAME":"f","SHA1":"AB","MTIME":4,"STATUS":5,"ERROR_CODE":9})"));
  complete_file_table_data u = complete_file_table_data::fromUpload(up);
  EXPECT_EQ("/l/f", u.PATH);
  EXPECT_EQ("AB", u.SHA1);
  EXPECT_EQ(4u, u.MTIME);
  EXPECT_EQ(0, u.CTASK_TYPE);
  EXPECT_EQ(3, u.STATUS);
  EXPECT_EQ(0, u.ERROR_CODE);
}

TEST(Records, WrongTypesAreRejectedWithoutEndingTheProcess) {
  upload_file_table_data up;
  EXPECT_THROW(up.fromJson(P(R"({"FILE_SIZE":"big"})")), Json::Exception);
  EXPECT_THROW(up.fromJson(P(R"({"ID":-1})")), Json::Exception);
  EXPECT_THROW(up.fromJson(P("[1,2]")), Json::Exception);
  online_edit_file_table_data edit;
  EXPECT_THROW(edit.fromJson(P("7")), Json::Exception);
}

TEST(Records, AnswerTextIsCompactSortedWithOneLineEnd) {
  Json::Value v;
  v["msg"] = "";
  v["code"] = 0;
  EXPECT_EQ("{\"code\":0,\"msg\":\"\"}\n", ledger_json::WriteFast(v));
  EXPECT_EQ("null\n", ledger_json::WriteFast(Json::Value()));
  EXPECT_TRUE(ledger_json::ParseLenient("not json").isNull());
  // Nesting deeper than the reader's limit is unreadable text too, not an exception.
  EXPECT_TRUE(ledger_json::ParseLenient(std::string(5000, '[') + std::string(5000, ']')).isNull());
}

}  // namespace
