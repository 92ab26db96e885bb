// Every operator's answer for a request, as the peers read it: a table of
// request text in, answer text out, run in order on one fresh database.
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "LedgerFixture.h"
#include "OperatorSupport.h"
#include "RPCService/LedgerdRPCServer.h"
#include "RPCService/RecentAnswers.h"
#include "RunLog.h"
#include "StringHelper.h"
#include "win32/JsonText.h"

namespace {

using Operators = LedgerFixture;

// One row of the table in AnswerShapes. The rows share one database and run from top to bottom, so
// a row's answer depends on what the rows above it stored or deleted.
struct Step {
  // Printed when the answer differs, and used for nothing else: `call` decides what runs, so some
  // rows carry a label here that is no RPC name.
  const char* name;  // the RPC name that calls the operator
  std::function<std::string(const std::string&)> call;
  const char* request;
  // A std::string and not a const char*, because some expected answers are put together at run
  // time with UploadRow.
  std::string answer;  // without the final line end
};

// Every table operator over the test's database, built when the test starts.
struct AllOperators {
  // The operators all get the same database, so a row stored through one is seen by the others and
  // by Raw.
  explicit AllOperators(user_db& db)
      : upload(db),
        download(db),
        complete(db),
        downloadFolder(db),
        downloadParse(db),
        uploadFolder(db),
        uploadParse(db),
        messages(db),
        edits(db) {}
  // The order of these members matters: the tests unpack the struct with a structured binding,
  // which goes by position and not by name. A member added or moved here needs the same change in
  // each binding.
  UploadFileTableOperator upload;
  DownloadFileTableOperator download;
  CompleteFileTableOperator complete;
  DownloadFolderTableOperator downloadFolder;
  DownloadFolderParseTableOperator downloadParse;
  UploadFolderTableOperator uploadFolder;
  UploadFolderParseTableOperator uploadParse;
  FileChangeMessageTableOperator messages;
  OnLineEditFileTableOperator edits;
};

// An operator of several tables as a call from request text to answer text.
template <typename Op>
std::function<std::string(const std::string&)> Handler(Op op) {
  // The operator is copied into the closure, so the returned function can outlive the argument.
  // `mutable` lets DoHandle be called on that copy even if it is not a const method.
  return [op](const std::string& request) mutable {
    std::string answer;
    op.DoHandle(request, answer);
    return answer;
  };
}

// The "ID" of every row of an answer, as "1,2,".
std::string RowIds(const Json::Value& answer) {
  // A null or absent "data" has no elements and gives "". A refused request therefore looks like
  // an empty page here, and a test that means to tell them apart has to look at "code" as well.
  std::string out;
  for (const auto& row : answer["data"]) out += std::to_string(row["ID"].asUInt64()) + ",";
  return out;
}

// Upload, download and completed rows with every key, as the operators answer them.
std::string UploadRow(int id, const char* name, const char* path) {
  // The keys stand in byte order, as jsoncpp's objects keep them ("PATH" before "P_XID", since 'A'
  // sorts before '_'), because the answer is compared as text. The name and path go in unescaped,
  // so they must hold no quote or backslash.
  return std::string(R"({"CTIME":0,"ERROR_CODE":0,"FILE_SIZE":0,"FILE_TYPE":0,"ID":)") + std::to_string(id) +
         R"(,"MTIME":0,"NAME":")" + name + R"(","PATH":")" + path +
         R"(","P_XID":0,"REMOTE_PATH":"","SHA1":"","SPACE_TYPE":0,"STATUS":0,"TASK_ROOT_LOCAL_PATH":"","TRANSFER_SIZE":0,"VERSION":0,"XID":0})";
}

// Compares whole answers as text, so a key added, dropped or reordered, or a number that turns
// into a string, fails here even when a parsed comparison of chosen members would pass.
TEST_F(Operators, AnswerShapes) {
  AllOperators all(*db);
  // Bound by reference: the lambdas below work on the operators inside `all`, not on copies.
  auto& [upload, download, complete, downloadFolder, downloadParse, uploadFolder, uploadParse, messages, edits] = all;
  auto text = [](const Json::Value& v) { return ledger_json::WriteFast(v); };
  // Operators that span several tables hand back finished text through DoHandle, so they skip
  // `text` and go through Handler instead.
  auto multi = [](auto op) { return Handler(std::move(op)); };

  // The three uploads take the keys 1, 2 and 3. A page after key 1 with a count of 1 is then just
  // the row with key 2.
  const std::string u2 = "{\"code\":0,\"data\":[" + UploadRow(2, "u2", "") + "]}";
  // Keys follow from the order of the rows. u1, u2 and u3 become uploads 1, 2 and 3; two are
  // deleted, and addUploadFolders stores "ff" as 4 although its request says 1. itemUploadComplete
  // then takes 4 out of the uploads and answers it as completed row 1, and the finished download
  // becomes completed row 2. A row put in between can shift the keys expected after it.
  const Step steps[] = {
      {"insertToDownloadFile", [&](auto r) { return text(download.insertItems(r)); },
       R"([{"ID":99,"NAME":"a","PATH":"/d","token":"tk","CTIME":5},{"NAME":"b"}])", R"({"code":0,"msg":""})"},
      {"getDownloadTaskCount", [&](auto) { return text(download.getCount()); }, "",
       R"({"code":0,"data":{"count":2},"msg":""})"},
      {"deleteItemsInDownloadFile", [&](auto r) { return text(download.deleteItems(r)); }, R"([{"taskid":1}])",
       R"({"code":0,"msg":""})"},
      {"deleteAllInDownloadFile", [&](auto) { return text(download.deleteAll()); }, "", R"({"code":0,"msg":""})"},
      {"insertToUploadFile", [&](auto r) { return text(upload.insertItems(r)); },
       R"([{"NAME":"u1","PATH":"/p"},{"NAME":"u2"},{"NAME":"u3"}])", R"({"code":0,"msg":""})"},
      {"getFromUploadFile", [&](auto r) { return text(upload.getItems(r)); }, R"({"id":1,"count":1})", u2},
      {"getFromUploadFile", [&](auto r) { return text(upload.getItems(r)); }, R"({"id":3,"count":5})",
       R"({"code":0,"data":null})"},
      {"deleteInUploadFile", [&](auto r) { return text(upload.deleteItem(r)); }, R"({"taskid":1})",
       R"({"code":0,"msg":""})"},
      {"deleteItemsInUploadFile", [&](auto r) { return text(upload.deleteItems(r)); }, R"([{"taskid":2}])",
       R"({"code":0,"msg":""})"},
      {"getUploadTaskCount", [&](auto) { return text(upload.getCount()); }, "",
       R"({"code":0,"data":{"count":1},"msg":""})"},
      {"insertToDownloadFolder", [&](auto r) { return text(downloadFolder.addItems(r)); },
       R"([{"XID":7,"NAME":"f","TOKEN":"t"}])", R"({"code":0,"msg":""})"},
      {"getFromDownloadFolder", [&](auto) { return text(downloadFolder.getAllItems()); }, "",
       R"({"code":0,"data":[{"CTIME":0,"ERROR_CODE":0,"LOCAL_PATH":"","NAME":"f","PXID":0,"SPACE_TYPE":0,"STATUS":0,"TOKEN":"t","XID":7}]})"},
      {"deleteInDownloadFolder", [&](auto r) { return text(downloadFolder.deleteItems(r)); }, R"([{"xid":7}])",
       R"({"code":0,"msg":""})"},
      {"getFromDownloadFolder", [&](auto) { return text(downloadFolder.getAllItems()); }, "",
       R"({"code":0,"data":null})"},
      {"insertToDownloadFolderParse", [&](auto r) { return text(downloadParse.insertItems(r)); },
       R"([{"NAME":"x","ID":50},{"NAME":"y"}])",
       R"({"code":0,"data":[{"CTIME":0,"ERROR_CODE":0,"ID":1,"LOCAL_PATH":"","NAME":"x","PXID":0,"ROOT_XID":0,"SPACE_TYPE":0,"TOKEN":"","XID":0},)"
       R"({"CTIME":0,"ERROR_CODE":0,"ID":2,"LOCAL_PATH":"","NAME":"y","PXID":0,"ROOT_XID":0,"SPACE_TYPE":0,"TOKEN":"","XID":0}]})"},
      {"getFromDownloadFolderParse", [&](auto r) { return text(downloadParse.getItems(r)); },
       R"({"ID":1,"MaxCount":10})",
       R"({"code":0,"data":[{"CTIME":0,"ERROR_CODE":0,"ID":2,"LOCAL_PATH":"","NAME":"y","PXID":0,"ROOT_XID":0,"SPACE_TYPE":0,"TOKEN":"","XID":0}]})"},
      {"getFromDownloadFolderParse", [&](auto r) { return text(downloadParse.getItems(r)); },
       R"({"ID":0,"MaxCount":0})", R"({"code":0,"data":null})"},
      {"deleteInDownloadFolderParse", [&](auto r) { return text(downloadParse.deleteItems(r)); },
       R"([{"ID":1},{"ID":2}])", R"({"code":0,"msg":""})"},
      {"insertToDownloadFolderParse", [&](auto r) { return text(downloadParse.insertItems(r)); }, "[]",
       R"({"code":0,"data":null})"},
      {"insertToUploadFolder", [&](auto r) { return text(uploadFolder.addItems(r)); },
       R"([{"FULL_PATH":"/a","P_XID":1,"NAME":"dropped","ID":4}])", R"({"code":0,"msg":""})"},
      {"getFromUploadFolder", [&](auto) { return text(uploadFolder.getAllItems()); }, "",
       R"({"data":[{"CTIME":0,"FULL_PATH":"/a","ID":0,"NAME":"","P_XID":1,"ROOT_XID":0,"SPACE_TYPE":0,"XID":0}]})"},
      {"getMaxIDFromUploadFolder", [&](auto) { return text(uploadFolder.getMaxID()); }, "",
       R"({"code":0,"data":{"ID":0}})"},
      {"deleteFromUploadFolder", [&](auto r) { return text(uploadFolder.deleteItem(r)); }, R"({"path":"/a"})",
       R"({"code":0,"msg":""})"},
      {"getFromUploadFolder", [&](auto) { return text(uploadFolder.getAllItems()); }, "", "null"},
      {"insertToUploadFolderParse", [&](auto r) { return text(uploadParse.insertItems(r)); },
       R"([{"name":"n","root_path":"/r","id":77}])",
       R"({"code":0,"data":[{"id":1,"local_path":"","name":"n","remote_path":"","root_path":"/r","root_xid":0,"space_type":0}]})"},
      {"getFromUploadFolderParse", [&](auto r) { return text(uploadParse.getItems(r)); },
       R"({"id":0,"rootPath":"/r","MaxCount":100})",
       R"({"code":0,"data":[{"id":1,"local_path":"","name":"n","remote_path":"","root_path":"/r","root_xid":0,"space_type":0}]})"},
      {"getFromUploadFolderParse", [&](auto r) { return text(uploadParse.getItems(r)); },
       R"({"id":0,"rootPath":"/R","MaxCount":100})", R"({"code":0,"data":null})"},
      {"deleteFromUploadFolderParse", [&](auto r) { return text(uploadParse.deleteItem(r)); }, R"({"id":1})",
       R"({"code":0,"msg":""})"},
      {"cancleAllUploadCairns (upload_folder_parse)", [&](auto) { return text(uploadParse.deleteAll()); }, "",
       R"({"code":0})"},
      {"cancleAllUploadCairns (upload_folder)", [&](auto) { return text(uploadFolder.deleteAll()); }, "",
       R"({"code":0,"msg":""})"},
      {"insertToCompleteFile", [&](auto r) { return text(complete.insertItem(r)); }, R"({"ID":10,"NAME":"c10"})",
       R"({"code":0,"msg":""})"},
      {"insertToCompleteFile", [&](auto r) { return text(complete.insertItem(r)); }, R"({"ID":11,"NAME":"c11"})",
       R"({"code":0,"msg":""})"},
      {"getFromCompleteFile", [&](auto r) { return text(complete.getItems(r)); }, R"({"taskid":11,"count":5})",
       R"({"code":0,"data":[{"CTASK_TYPE":0,"CTIME":0,"ERROR_CODE":0,"FILE_SIZE":0,"FILE_TYPE":0,"ID":10,"MTIME":0,"NAME":"c10","PATH":"","P_XID":0,"SHA1":"","SPACE_TYPE":0,"STATUS":0,"TRANSFER_SIZE":0,"VERSION":0,"XID":0}]})"},
      {"deleteItemInCompleteFile", [&](auto r) { return text(complete.deleteItem(r)); }, R"({"taskid":10})",
       R"({"code":0,"msg":""})"},
      {"deleteItemsInCompleteFile", [&](auto r) { return text(complete.deleteItems(r)); }, R"([{"taskid":11}])",
       R"({"code":0,"msg":""})"},
      {"(no name: the base insert)", [&](auto r) { return text(complete.insertItems(r)); }, "[]",
       R"({"code":-1,"msg":"insertItems not implement"})"},
      {"insertToFileChangeMessage", [&](auto r) { return text(messages.insertItems(r)); },
       R"([{"NAME":"m1","ID":40},{"NAME":"m2"}])",
       R"({"code":0,"data":[{"CONTENT":"","FILE_TYPE":0,"ID":1,"NAME":"m1","OPERATOR":"","OP_TIME":0,"OP_TYPE":0,"P_XID":0,"SPACE_TYPE":0,"STATE":0,"XID":0},)"
       R"({"CONTENT":"","FILE_TYPE":0,"ID":2,"NAME":"m2","OPERATOR":"","OP_TIME":0,"OP_TYPE":0,"P_XID":0,"SPACE_TYPE":0,"STATE":0,"XID":0}],"msg":""})"},
      {"loadItemsInFileChangeMessage", [&](auto r) { return text(messages.loadItems(r)); }, R"({"count":1})",
       R"({"code":0,"data":[{"CONTENT":"","FILE_TYPE":0,"ID":2,"NAME":"m2","OPERATOR":"","OP_TIME":0,"OP_TYPE":0,"P_XID":0,"SPACE_TYPE":0,"STATE":0,"XID":0}],"msg":""})"},
      {"loadItemsInFileChangeMessage", [&](auto r) { return text(messages.loadItems(r)); }, "{}",
       R"({"code":0,"data":null,"msg":""})"},
      {"deleteItemInFileChangeMessage", [&](auto r) { return text(messages.deleteItem(r)); }, R"({"id":2})",
       R"({"code":0,"msg":""})"},
      {"deleteAllInFileChangeMessage", [&](auto) { return text(messages.deleteAll()); }, "", R"({"code":0,"msg":""})"},
      {"insertToFileChangeMessage", [&](auto r) { return text(messages.insertItems(r)); }, "[]",
       R"({"code":0,"data":null,"msg":""})"},
      {"insertToOnlineEditFile", [&](auto r) { return text(edits.insertItems(r)); },
       R"([{"xid":5,"ver":-2,"path":"/e","sha1":"s","locker":1}])", R"({"code":0,"msg":""})"},
      {"getFromOnlineEditFile", [&](auto r) { return text(edits.getItems(r)); }, R"({"file_xid":5})",
       R"({"code":0,"data":[{"locker":1,"path":"/e","sha1":"s","status":0,"ver":-2,"xid":5}]})"},
      {"deleteFromOnlineEditFile", [&](auto r) { return text(edits.deleteItem(r)); }, R"({"file_xid":5})",
       R"({"code":0,"msg":""})"},
      {"getFromOnlineEditFile", [&](auto r) { return text(edits.getItems(r)); }, R"({"file_xid":5})",
       R"({"code":0,"data":null})"},
      {"addUploadFolders", multi(AddUploadFoldersOperator(*db)),
       R"([{"folder":{"FULL_PATH":"/f","P_XID":2},"folder_parse":{"name":"fp","root_path":"/f"},"file":{"ID":1,"NAME":"ff","PATH":"/f/ff"}}])",
       R"({"code":0,"msg":""})"},
      {"getFromUploadFile", [&](auto r) { return text(upload.getItems(r)); }, R"({"id":3,"count":5})",
       "{\"code\":0,\"data\":[" + UploadRow(4, "ff", "/f/ff") + "]}"},
      {"itemUploadComplete", multi(ItemUploadCompleteOperator(*db)),
       R"({"ID":4,"NAME":"ff","PATH":"/f/ff","SHA1":"AB"})",
       R"({"code":0,"data":{"CTASK_TYPE":0,"CTIME":0,"ERROR_CODE":0,"FILE_SIZE":0,"FILE_TYPE":0,"ID":1,"MTIME":0,"NAME":"ff","PATH":"/f/ff","P_XID":0,"SHA1":"AB","SPACE_TYPE":0,"STATUS":3,"TRANSFER_SIZE":0,"VERSION":0,"XID":0}})"},
      {"getFromUploadFile", [&](auto r) { return text(upload.getItems(r)); }, R"({"id":3,"count":5})",
       R"({"code":0,"data":null})"},
      {"itemDownloadComplete", multi(ItemDownloadCompleteOperator(*db)),
       R"({"ID":1,"NAME":"a.txt","PATH":"/d","CTIME":9,"SHA1":"x"})",
       R"({"code":0,"data":{"CTASK_TYPE":1,"CTIME":9,"ERROR_CODE":0,"FILE_SIZE":0,"FILE_TYPE":0,"ID":2,"MTIME":0,"NAME":"a.txt","PATH":"/d/a.txt","P_XID":0,"SHA1":"","SPACE_TYPE":0,"STATUS":3,"TRANSFER_SIZE":0,"VERSION":0,"XID":0}})"},
      {"getFromCompleteFile", [&](auto r) { return text(complete.getItems(r)); }, R"({"taskid":3,"count":1})",
       R"({"code":0,"data":[{"CTASK_TYPE":1,"CTIME":9,"ERROR_CODE":0,"FILE_SIZE":0,"FILE_TYPE":0,"ID":2,"MTIME":0,"NAME":"a.txt","PATH":"/d/a.txt","P_XID":0,"SHA1":"","SPACE_TYPE":0,"STATUS":3,"TRANSFER_SIZE":0,"VERSION":0,"XID":0}]})"},
      // Requests of the wrong shape are refused, not thrown.
      {"insertToDownloadFile", [&](auto r) { return text(download.insertItems(r)); }, R"({"NAME":"x"})",
       R"({"code":-1,"msg":"bad request: the request must be a JSON array"})"},
      {"deleteInUploadFile", [&](auto r) { return text(upload.deleteItem(r)); }, R"({"taskid":-3})",
       R"({"code":-1,"msg":"bad request: LargestInt out of UInt64 range"})"},
      {"insertToDownloadFile", [&](auto r) { return text(download.insertItems(r)); }, "not json",
       R"({"code":-1,"msg":"bad request: the request is not JSON: a value expected at offset 0"})"},
      {"insertToDownloadFile", [&](auto r) { return text(download.insertItems(r)); }, R"([{"NAME":"a"},{"NAME")",
       R"({"code":-1,"msg":"bad request: the request is not JSON: ':' expected at offset 21"})"},
      {"deleteItemsInUploadFile", [&](auto r) { return text(upload.deleteItems(r)); }, "",
       R"({"code":-1,"msg":"bad request: the request is not JSON: a value expected, the text ended at offset 0"})"},
  };
  // A wrong answer does not stop the loop. Since later rows build on earlier ones, one failure can
  // bring others after it, and the first one reported is the one to look at.
  for (const auto& s : steps) {
    // The line end that closes each answer is added here, which keeps it out of the table.
    EXPECT_EQ(s.answer + "\n", s.call(s.request)) << s.name << " " << s.request;
  }
  // The second addUploadFolders row landed in all three tables.
  EXPECT_EQ("/f|2\n", Raw("select path, parent_xid from upload_folder"));
  // The key is 2 because "n" had key 1 earlier in the table: deleting that row, and then emptying
  // the table, did not free its key.
  EXPECT_EQ("2|fp\n", Raw("select id, folder_name from upload_folder_parse"));
}

// The two kinds of list page in opposite directions. Uploads come in rising key order, starting
// after the given key; completed rows come in falling order, starting below it. In both, the given
// key itself is left out, so a caller passes the last key it received to get the next page.
TEST_F(Operators, PagingForwardAndBackward) {
  UploadFileTableOperator upload(*db);
  // An empty object is a valid row with default values, so this stores five rows with the keys 1
  // to 5.
  ASSERT_EQ(0, upload.insertItems(R"([{},{},{},{},{}])")["code"].asInt());
  auto ids = [&](const std::string& request) { return RowIds(upload.getItems(request)); };
  EXPECT_EQ("1,2,", ids(R"({"id":0,"count":2})"));
  EXPECT_EQ("3,4,", ids(R"({"id":2,"count":2})"));
  EXPECT_EQ("5,", ids(R"({"id":4,"count":2})"));
  EXPECT_EQ("", ids(R"({"id":5,"count":2})"));
  EXPECT_EQ("1,2,3,4,5,", ids(R"({"id":0,"count":-1})"));  // a negative limit is no limit
  // The code is checked and not the keys, because RowIds gives "" for a refused request just as it
  // does for an empty page.
  EXPECT_EQ(-1, upload.getItems("not json")["code"].asInt());

  CompleteFileTableOperator complete(*db);
  // Unlike uploads, completed rows stored this way keep the key from the request. The gaps between
  // the keys show that a page is cut by key value and not by position.
  for (int id : {3, 5, 7, 9}) ASSERT_EQ(0, complete.insertItem("{\"ID\":" + std::to_string(id) + "}")["code"].asInt());
  auto done = [&](const std::string& request) { return RowIds(complete.getItems(request)); };
  // 100 lies above every stored key, so the page starts at the newest row.
  EXPECT_EQ("9,7,", done(R"({"taskid":100,"count":2})"));
  // 7 is left out and two rows lie below it, so a count of 5 gives just 5 and 3.
  EXPECT_EQ("5,3,", done(R"({"taskid":7,"count":5})"));
  // The largest unsigned 64-bit number does not fit SQLite's signed integers. Bound as it stands
  // it would turn into -1, which lies below every key, and the page would be empty; the answer has
  // to hold every row.
  EXPECT_EQ("9,7,5,3,", done(R"({"taskid":18446744073709551615,"count":9})"));
}

TEST_F(Operators, MultiRowInsertIsOneTransactionRolledBackOnAConstraintFailure) {
  DownloadFolderTableOperator folders(*db);
  // The third element repeats the XID of the first, so the failure comes after two rows have gone
  // in.
  Json::Value a = folders.addItems(R"([{"XID":1},{"XID":2},{"XID":1}])");
  // A failure inside the database is answered with SQLite's own result code, while a request that
  // cannot be read gets -1. Callers can tell the two apart by this.
  EXPECT_EQ(SQLITE_CONSTRAINT, a["code"].asInt());
  EXPECT_NE(std::string::npos, a["msg"].asString().find("UNIQUE constraint failed")) << a["msg"];
  // An empty result means that rows 1 and 2 went too, and not only the one that clashed.
  EXPECT_EQ("", Raw("select XID from download_folder"));

  OnLineEditFileTableOperator edits(*db);
  // The same rule on a second table, whose xid must be unique as well.
  EXPECT_EQ(SQLITE_CONSTRAINT, edits.insertItems(R"([{"xid":1},{"xid":1}])")["code"].asInt());
  EXPECT_EQ("", Raw("select file_xid from online_edit_file"));

  // Two elements whose folders repeat path and parent: nothing of either stays.
  std::string answer;
  // The first element is complete and writes a folder and a file before the second one clashes on
  // path and parent. The rollback therefore has to reach across several tables and back over a
  // whole element.
  AddUploadFoldersOperator(*db).DoHandle(
      R"([{"folder":{"FULL_PATH":"/x","P_XID":1},"file":{"NAME":"one"}},{"folder":{"FULL_PATH":"/x","P_XID":1},"file":{"NAME":"two"}}])",
      answer);
  Json::Value v = ledger_json::ParseLenient(answer);
  EXPECT_EQ(SQLITE_CONSTRAINT, v["code"].asInt()) << answer;
  EXPECT_NE(std::string::npos, v["msg"].asString().find("UNIQUE constraint failed"));
  // One row with the three counts, so that a row left in just one of the tables shows which one it
  // is.
  EXPECT_EQ("0|0|0\n", Raw("select (select count(*) from upload_folder), (select count(*) from upload_folder_parse), "
                           "(select count(*) from upload_file)"));
  // The keys spent on the rolled-back element are not handed out again.
  UploadFileTableOperator upload(*db);
  ASSERT_EQ(0, upload.insertItems(R"([{"NAME":"after"}])")["code"].asInt());
  // "one" had taken key 1 before the rollback, and "two" failed on its folder before it took a
  // key, so the next row gets 2. A counter that was rolled back with the rows would hand out 1
  // again.
  EXPECT_EQ("2|after\n", Raw("select TASKID, NAME from upload_file"));
}

TEST_F(Operators, TextWithQuotesIsStoredAndReadBackIntact) {
  // The single quote would end a text literal if the name were pasted into the SQL, and the rest
  // would then be read as statements. The value has to travel as a bound parameter to come back
  // unchanged.
  const std::string name = R"(John's "file" '); DROP TABLE upload_file; --)";
  // The request is built as a JSON value and then written out, which leaves the escaping of the
  // double quotes to the writer.
  Json::Value rows(Json::arrayValue);
  Json::Value row;
  row["NAME"] = name;
  row["PATH"] = "/home/o'neil/\"q\"";
  rows.append(row);
  UploadFileTableOperator upload(*db);
  ASSERT_EQ(R"({"code":0,"msg":""})"
            "\n",
            W(upload.insertItems(ledger_json::WriteCompact(rows))));
  Json::Value got = upload.getItems(R"({"id":0,"count":10})");
  ASSERT_EQ(1u, got["data"].size());
  EXPECT_EQ(name, got["data"][0]["NAME"].asString());
  EXPECT_EQ("/home/o'neil/\"q\"", got["data"][0]["PATH"].asString());

  // A crafted root path or folder path matches only itself.
  UploadFolderParseTableOperator parse(*db);
  ASSERT_EQ(0, parse.insertItems(R"([{"root_path":"/r"},{"root_path":"/it's"}])")["code"].asInt());
  // Two root paths are stored and one of them holds a quote. Just that row may come back.
  EXPECT_EQ(1u, parse.getItems(R"({"id":0,"rootPath":"/it's","MaxCount":9})")["data"].size());
  // Pasted into the SQL, this text would make the condition true for every row and return both. As
  // a value it equals no stored path, so "data" is null.
  EXPECT_TRUE(parse.getItems(R"({"id":0,"rootPath":"' or '1'='1","MaxCount":9})")["data"].isNull());
  UploadFolderTableOperator folders(*db);
  ASSERT_EQ(0, folders.addItems(R"([{"FULL_PATH":"/keep","P_XID":1}])")["code"].asInt());
  // A delete that matches no row still answers 0, so the code alone proves nothing; the look at
  // the table below does.
  EXPECT_EQ(0, folders.deleteItem(R"({"path":"x' or '1'='1"})")["code"].asInt());
  EXPECT_EQ("/keep\n", Raw("select path from upload_folder"));
}

// Batch after batch on one thread, with fewer rows, fewer keys or a refused
// row in between: each stores and answers only what its own text holds.
TEST_F(Operators, EachBatchStoresOnlyItsOwnRows) {
  DownloadFileTableOperator download(*db);
  // Every field differs from its default, so anything left over from one of these rows would show
  // up in a later row that does not set it.
  const std::string full =
      R"({"NAME":"a-name-longer-than-a-short-text","PATH":"/a/path/longer/than/a/short/text","CTIME":7,"XID":8,)"
      R"("P_XID":9,"VERSION":10,"SPACE_TYPE":1,"FILE_TYPE":2,"STATUS":3,"FILE_SIZE":4,"TRANSFER_SIZE":5,)"
      R"("ERROR_CODE":6,"token":"a-token-longer-than-a-short-text","TEMP_MERGE_FILE":"/a/merge/file/name"})";
  // The values stand in the column order of `cols`, not in the key order of the JSON: CTIME 7, XID
  // 8, P_XID 9 and VERSION 10 come first, then path and name, then the numbers 1 to 6.
  const std::string fullStored =
      "7|8|9|10|/a/path/longer/than/a/short/text|a-name-longer-than-a-short-text|1|2|3|4|5|6|"
      "a-token-longer-than-a-short-text|/a/merge/file/name\n";
  // TASKID is left out so that equal rows give equal text whatever their keys are. The space at
  // the end lets a where clause be appended.
  const std::string cols =
      "select TASK_CTIME, FILE_XID, PARENT_XID, FILE_VER, LOCAL_PATH, NAME, SPACE_TYPE, FILE_TYPE, STATUS, "
      "FILE_SIZE, TRANSFER_SIZE, ERROR_CODE, TOKEN, TEMP_MERGE_FILE from download_file ";
  ASSERT_EQ(0, download.insertItems("[" + full + "," + full + "," + full + "]")["code"].asInt());
  // A refused batch stores nothing and leaves nothing for the next one.
  EXPECT_EQ(-1, download.insertItems("[" + full + R"(,{"FILE_SIZE":"big"}])")["code"].asInt());
  // Fewer rows than the batch before, with one key or none. A null element counts as an empty row
  // and is not skipped.
  ASSERT_EQ(0, download.insertItems(R"([{"NAME":"n"},null])")["code"].asInt());
  EXPECT_EQ(fullStored + fullStored + fullStored, Raw(cols + "where TASKID <= 3 order by TASKID"));
  // These rows are picked by name, and SQL's "not like" drops a row whose NAME is NULL. That the
  // second row appears at all shows that an absent text is stored as '' and not as NULL.
  EXPECT_EQ("0|0|0|0||n|0|0|0|0|0|0||\n0|0|0|0|||0|0|0|0|0|0||\n",
            Raw(cols + "where NAME not like 'a-name%' order by TASKID"));
  // Three rows from the first batch and two from the last one; the refused batch adds none, not
  // even its valid first element.
  EXPECT_EQ("5\n", Raw("select count(*) from download_file"));
  // A full row followed by empty ones within the same batch: the values must not carry over from
  // one element to the next either.
  ASSERT_EQ(0, download.insertItems("[" + full + ",{},{},{}]")["code"].asInt());
  // "TASKID > 5" cuts off the earlier rows only because the refused batch used up no keys, which
  // leaves the five stored rows on 1 to 5.
  EXPECT_EQ(fullStored + "0|0|0|0|||0|0|0|0|0|0||\n0|0|0|0|||0|0|0|0|0|0||\n0|0|0|0|||0|0|0|0|0|0||\n",
            Raw(cols + "where TASKID > 5 order by TASKID"));

  // The same for a table whose answer holds the stored rows.
  DownloadFolderParseTableOperator parse(*db);
  // This insert answers with the stored rows, so leftovers could show in the answer as well as in
  // the table. The first batch has two rows and long values, the second a single empty row.
  Json::Value first = parse.insertItems(R"([{"NAME":"a-name-longer-than-a-short-text","TOKEN":"t","XID":3},{}])");
  ASSERT_EQ(2u, first["data"].size()) << W(first);
  Json::Value second = parse.insertItems("[{}]");
  // A second element here would be a row left over from the batch before.
  ASSERT_EQ(1u, second["data"].size()) << W(second);
  EXPECT_EQ("", second["data"][0]["NAME"].asString());
  EXPECT_EQ("", second["data"][0]["TOKEN"].asString());
  EXPECT_EQ(0u, second["data"][0]["XID"].asUInt64());
}

TEST_F(Operators, StatementsAreLoggedWithoutTheirValues) {
  // The log goes to a file in the test's own home, where it can be read back below.
  InitRunLog(Utf8ToWide(home.file("LogWrenkit/LedgerdRun.log")));
  DownloadFileTableOperator download(*db);
  ASSERT_EQ(0, download.insertItems(R"([{"NAME":"n","token":"SECRET-TOKEN-4711"}])")["code"].asInt());
  // Read right after the insert returns, so the lines have to be in the file by then.
  std::string log = testsupport::ReadAll(home.file("LogWrenkit/LedgerdRun.log"));
  // The logger outlives this test. Its appender is taken off here so that tests running later in
  // the same process do not write into this home.
  GetRunLogger().removeAppender("Quillmark");
  // This check and the next one show that the statement really was logged. Without them, an empty
  // log would pass the search for the token below.
  EXPECT_NE(std::string::npos, log.find("info : exec_sql:insert into download_file(TASKID, TASK_CTIME")) << log;
  EXPECT_NE(std::string::npos, log.find("info : begin_transaction"));
  // The column names may appear in the log, but the values bound to them may not.
  EXPECT_EQ(std::string::npos, log.find("SECRET-TOKEN-4711"));
}

// sqlite3_step can end with an error as well as with a row or the end of the rows. A loop that
// stops at anything but a row, and then reports success, would pass off a broken read as a short
// result.
TEST_F(Operators, AStepErrorIsReturnedNotTakenForTheEndOfTheRows) {
  ASSERT_EQ(0, UploadFileTableOperator(*db).insertItems("[{},{}]")["code"].asInt());
  db_table::List rows;
  std::string msg;
  // For key 1 the difference is -9223372036854775808, whose absolute value does not fit 64 bits,
  // and SQLite's abs() raises an error for it. The statement itself compiles, so the error appears
  // only while the rows are being read.
  int r = db->getTable(dbtables::upload_file)
              ->select_by_sql("select * from upload_file where abs(-9223372036854775807 - TASKID) > 0", rows, msg);
  EXPECT_EQ(SQLITE_ERROR, r);
  EXPECT_EQ("integer overflow", msg);
}

// Requests of every wrong shape and type reach every operator: each answers
// with a "code", nothing throws, and no lock or transaction is left behind.
TEST_F(Operators, OddRequestsAreAnsweredAndLeaveNoLockBehind) {
  AllOperators all(*db);
  // Unpacked by position, like the binding in AnswerShapes.
  auto& [upload, download, complete, downloadFolder, downloadParse, uploadFolder, uploadParse, messages, edits] = all;
  auto multi = [](auto op) {
    // The text answer is parsed again so that every entry of `ops` returns a Json::Value. A
    // std::function can be called from a const lambda although the one inside it is mutable.
    return [handle = Handler(std::move(op))](const std::string& request) {
      return ledger_json::ParseLenient(handle(request));
    };
  };
  // A table of calls that read a request. getFromUploadFolder is not among them: it takes none,
  // and its answer has no "code", which the check below asks for.
  const std::pair<const char*, std::function<Json::Value(const std::string&)>> ops[] = {
      {"insertToUploadFile", [&](auto r) { return upload.insertItems(r); }},
      {"getFromUploadFile", [&](auto r) { return upload.getItems(r); }},
      {"deleteInUploadFile", [&](auto r) { return upload.deleteItem(r); }},
      {"deleteItemsInUploadFile", [&](auto r) { return upload.deleteItems(r); }},
      {"insertToDownloadFile", [&](auto r) { return download.insertItems(r); }},
      {"deleteItemsInDownloadFile", [&](auto r) { return download.deleteItems(r); }},
      {"insertToCompleteFile", [&](auto r) { return complete.insertItem(r); }},
      {"getFromCompleteFile", [&](auto r) { return complete.getItems(r); }},
      {"deleteItemsInCompleteFile", [&](auto r) { return complete.deleteItems(r); }},
      {"insertToDownloadFolder", [&](auto r) { return downloadFolder.addItems(r); }},
      {"deleteInDownloadFolder", [&](auto r) { return downloadFolder.deleteItems(r); }},
      {"insertToDownloadFolderParse", [&](auto r) { return downloadParse.insertItems(r); }},
      {"deleteInDownloadFolderParse", [&](auto r) { return downloadParse.deleteItems(r); }},
      {"getFromDownloadFolderParse", [&](auto r) { return downloadParse.getItems(r); }},
      {"insertToUploadFolder", [&](auto r) { return uploadFolder.addItems(r); }},
      {"deleteFromUploadFolder", [&](auto r) { return uploadFolder.deleteItem(r); }},
      {"insertToUploadFolderParse", [&](auto r) { return uploadParse.insertItems(r); }},
      {"getFromUploadFolderParse", [&](auto r) { return uploadParse.getItems(r); }},
      {"deleteFromUploadFolderParse", [&](auto r) { return uploadParse.deleteItem(r); }},
      {"insertToFileChangeMessage", [&](auto r) { return messages.insertItems(r); }},
      {"loadItemsInFileChangeMessage", [&](auto r) { return messages.loadItems(r); }},
      {"deleteItemInFileChangeMessage", [&](auto r) { return messages.deleteItem(r); }},
      {"insertToOnlineEditFile", [&](auto r) { return edits.insertItems(r); }},
      {"getFromOnlineEditFile", [&](auto r) { return edits.getItems(r); }},
      {"deleteFromOnlineEditFile", [&](auto r) { return edits.deleteItem(r); }},
      {"addUploadFolders", multi(AddUploadFoldersOperator(*db))},
      {"itemUploadComplete", multi(ItemUploadCompleteOperator(*db))},
      {"itemDownloadComplete", multi(ItemDownloadCompleteOperator(*db))},
  };
  // Nearly all of these are valid JSON with the wrong shape: scalars for lists, objects for
  // numbers, negative numbers for unsigned keys, a number beyond any integer. The last is 3000
  // brackets that never close, which would drive a parser that recurses without a limit just as
  // deep.
  const std::string requests[] = {"7",
                                  "\"text\"",
                                  "[1]",
                                  "[[]]",
                                  R"({"a":1})",
                                  R"({"id":"x","count":{}})",
                                  R"({"taskid":-1,"file_xid":"x"})",
                                  R"({"ID":-7,"MaxCount":-1,"rootPath":[]})",
                                  R"({"path":{},"count":1e300})",
                                  R"([{"taskid":"a","xid":-5,"ID":[]}])",
                                  R"([{"NAME":{},"ID":-3,"folder":5}])",
                                  R"([{"folder":{"P_XID":-1},"file":[]}])",
                                  std::string(3000, '[')};
  // Every call gets every request on the same database. Some of the odd requests may be accepted
  // and store rows, so the check asks for a "code" but not for a certain value.
  for (const auto& [name, call] : ops) {
    for (const auto& request : requests) {
      Json::Value answer;
      // The request is cut to 60 characters so that the 3000 brackets do not flood the output.
      EXPECT_NO_THROW(answer = call(request)) << name << " " << request.substr(0, 60);
      // isObject has to come first: jsoncpp does not allow isMember on a value that is neither an
      // object nor null.
      EXPECT_TRUE(answer.isObject() && answer.isMember("code"))
          << name << " " << request.substr(0, 60) << " " << answer;
    }
  }
  // Every lock was let go: a transaction begins and ends at once on another thread.
  std::thread other([&] {
    // On a second thread, because a recursive lock would let the thread that already holds it in
    // again and hide the leftover. A lock still held would block here, and the test would hang in
    // join.
    ASSERT_EQ(0, db->begin_transaction());
    // Ends the empty transaction, so that the insert below can begin its own.
    EXPECT_EQ(0, db->commit_transaction());
  });
  other.join();
  // After all the refusals an ordinary insert still works on the first thread, with the same
  // operator object.
  EXPECT_EQ(R"({"code":0,"msg":""})"
            "\n",
            W(upload.insertItems("[{}]")));
}

// Every name that reads a request answers a text it cannot read with an
// error code and a message, and changes nothing; the names that take no
// request do not look at it.
TEST_F(Operators, UnreadableRequestsAreRefusedByEveryNameThatReadsOne) {
  // Calls go in by name through the server object, without a client or a connection.
  LedgerdRPCServer server(*db, 0);
  // Rows for a wrongly accepted delete to hit. On empty tables, "changes nothing" would hold
  // whatever the calls did.
  for (const char* name : {"insertToDownloadFile", "insertToUploadFile"})
    ASSERT_EQ(R"({"code":0,"msg":""})"
              "\n",
              server.Call(name, R"([{"NAME":"kept"}])"));
  ASSERT_EQ(R"({"code":0,"msg":""})"
            "\n",
            server.Call("insertToDownloadFolder", R"([{"XID":1,"NAME":"kept"}])"));
  // The content of all nine tables as one text. Each part starts with its table's name, so a row
  // that moved from one table to another also makes a difference.
  const auto snapshot = [&] {
    std::string all;
    for (const std::string* t :
         {&dbtables::upload_file, &dbtables::download_file, &dbtables::complete_file, &dbtables::download_folder,
          &dbtables::download_folder_parse, &dbtables::upload_folder, &dbtables::upload_folder_parse,
          &dbtables::file_change_message, &dbtables::online_edit_file})
      all += *t + ":" + Raw("select * from " + *t);
    return all;
  };
  const std::string before = snapshot();

  // Every name not listed here is taken to read its request. A new name that takes none has to be
  // added, or the loop below will expect it to refuse bad text.
  const std::set<std::string> noRequest = {"getMaxIDFromDownloadFile",
                                           "deleteAllInDownloadFile",
                                           "getDownloadTaskCount",
                                           "getFromDownloadFolder",
                                           "getMaxIDFromDownloadFolderParse",
                                           "getMaxIDFromUploadFile",
                                           "deleteAllInUploadFile",
                                           "getUploadTaskCount",
                                           "getFromUploadFolder",
                                           "getMaxIDFromUploadFolder",
                                           "getMaxIDFromUploadFolderParse",
                                           "deleteAllInCompleteFile",
                                           "getMaxIDFromCompleteFile",
                                           "deleteAllInFileChangeMessage",
                                           "cancleAllUploadCairns",
                                           "initializeTaskCount",
                                           "cancelAllDownloadTasks"};
  // Several of these start with something usable, such as {"id":1} with text after it. A parser
  // that stops at the first complete value would accept it and delete the stored row with key 1.
  // Others are cut short, blank, or break a detail of the grammar: a leading zero, a misspelt
  // null.
  const std::string unreadable[] = {"not json",
                                    "",
                                    "  ",
                                    R"([{"NAME":"x"})",
                                    R"({"id":1,"taskid":1)",
                                    R"({"id":1} trailing)",
                                    R"([{"NAME":"x"}] [])",
                                    R"({"id":01})",
                                    "[nul]"};
  size_t reading = 0;
  for (const std::string& name : LedgerdRPCServer::FunctionNames()) {
    if (noRequest.count(name)) continue;
    ++reading;
    for (const std::string& request : unreadable) {
      SCOPED_TRACE(name + " " + request);
      Json::Value answer;
      // The refusal must itself be strict JSON. The messages describe broken input, so this also
      // covers how they are written out.
      ASSERT_TRUE(jsontext::ParseStrict(server.Call(name, request), answer));
      EXPECT_NE(0, answer["code"].asInt());
      // Position 0, so the message has to begin with this text and not merely contain it.
      EXPECT_EQ(0u, answer["msg"].asString().find("bad request: the request is not JSON: ")) << answer;
    }
  }
  // Guards the loop itself: it would also pass if names vanished from FunctionNames or slipped
  // into the list above. Adding a name that reads a request means raising this number.
  EXPECT_EQ(39u, reading);  // every name but the seventeen above
  // Compared once, after all the names and texts; a difference says that some call changed a
  // table, but not which one.
  EXPECT_EQ(before, snapshot());
  // A name without a request answers the same whatever text comes with it.
  for (const std::string& name : noRequest) {
    if (name == "deleteAllInDownloadFile" || name == "deleteAllInUploadFile" || name == "cancleAllUploadCairns" ||
        name == "cancelAllDownloadTasks" || name == "deleteAllInCompleteFile" || name == "deleteAllInFileChangeMessage")
      continue;  // these empty their tables: answered once below
    // The two calls follow each other with nothing stored in between, so a difference would point
    // to the text that came with the second.
    EXPECT_EQ(server.Call(name, ""), server.Call(name, "not json")) << name;
  }
  // One emptying call is tried with unreadable text, and it succeeds: the text is ignored, not
  // refused. It comes after the snapshot comparison, which it would otherwise break.
  EXPECT_EQ(R"({"code":0,"msg":""})"
            "\n",
            server.Call("deleteAllInDownloadFile", "not json"));
}

// Pages of task rows and the rows of finished uploads are written straight
// from their records: the same text the compact writer makes of the answer.
TEST_F(Operators, RowAnswersAreTheTextTheCompactWriterWrites) {
  // The server and the operators share one database, so the same rows can be answered along both
  // paths and compared byte by byte.
  LedgerdRPCServer server(*db, 0);
  AllOperators all(*db);
  const std::string rows = R"([{"NAME":"a \"q\" \\ \u0001 中","PATH":"/p","XID":18446744073709551615},{"NAME":"b"}])";
  ASSERT_EQ(0, all.download.insertItems(rows)["code"].asInt());
  ASSERT_EQ(0, all.upload.insertItems(rows)["code"].asInt());
  // A full page, a page from the middle, one past the last row, whose "data" is null, and a
  // request that is refused. The directly written text has to agree in each case.
  for (const char* page : {R"({"id":0,"count":10})", R"({"id":1,"count":1})", R"({"id":9,"count":10})", "not json"}) {
    SCOPED_TRACE(page);
    // The expected text takes the long way: rows are selected into a JSON value and then written
    // by the compact writer.
    EXPECT_EQ(W(ledger_op::Guarded([&] {
                return ledger_op::SelectRows<download_file_table_data>(*db->getTable(dbtables::download_file),
                                                                       boost::any(std::string(page)));
              })),
              server.Call("getFromDownloadFile", page));
    EXPECT_EQ(W(all.upload.getItems(page)), server.Call("getFromUploadFile", page));
  }
  // Read before the uploads are completed, since completing them takes the rows out of the upload
  // table.
  const Json::Value stored = all.upload.getItems(R"({"id":0,"count":10})")["data"];
  Json::Value expected(Json::objectValue);
  expected["code"] = 0;
  for (const auto& row : stored) {
    upload_file_table_data up;
    up.fromJson(row);
    complete_file_table_data done = complete_file_table_data::fromUpload(up);
    // The completed table is empty, so it hands out 1 and 2, which happen to be the keys of the
    // two uploads. Storing a completed row earlier in this test would break that match.
    done.ID = row["ID"].asUInt64();  // the completed table's first keys
    expected["data"].append(done.toJson());
  }
  // The rows go back as the request exactly as they were answered, so the special characters also
  // have to survive being read again.
  EXPECT_EQ(W(expected), server.Call("itemsUploadComplete", W(stored)));
}

// The answers of calls made once: a repeat gets the first answer without a
// run of its own, also while the first still runs; a failed run is not
// kept, so its repeat runs again.
TEST(RecentAnswersTest, ARepeatGetsTheFirstAnswerAndAFailureRunsAgain) {
  RecentAnswers answers;
  // Counts the runs of `ok` and `failing` together. `ok` puts the number into its answer, which
  // tells a kept answer from a fresh one.
  int runs = 0;
  auto ok = [&] {
    ++runs;
    return std::string("{\"code\":0,\"n\":") + std::to_string(runs) + "}\n";
  };
  EXPECT_EQ(answers.Answer("a", ok), "{\"code\":0,\"n\":1}\n");
  EXPECT_EQ(answers.Answer("a", ok), "{\"code\":0,\"n\":1}\n");
  // n is 2 and not 3, so the repeat of "a" did not run its function.
  EXPECT_EQ(answers.Answer("b", ok), "{\"code\":0,\"n\":2}\n");
  EXPECT_EQ(runs, 2);
  // A "code" other than 0 marks the run as failed. This is the third run.
  auto failing = [&] {
    ++runs;
    return std::string("{\"code\":5,\"msg\":\"busy\"}\n");
  };
  answers.Answer("c", failing);
  // The same id with a function that now succeeds: n is 4, so the failed answer was not handed out
  // again.
  EXPECT_EQ(answers.Answer("c", ok), "{\"code\":0,\"n\":4}\n");
  // One each for "a", "b" and "c"; the failed run of "c" left no entry of its own.
  EXPECT_EQ(answers.Kept(), 3u);

  std::promise<void> started, release;
  std::thread first([&] {
    // This run stops halfway until it is released, and it does not touch `runs`.
    answers.Answer("d", [&] {
      started.set_value();
      release.get_future().wait();
      return std::string("first\n");
    });
  });
  // Waits until the first call is inside its run. Otherwise the repeat could arrive first and run
  // `ok` itself.
  started.get_future().wait();
  // std::launch::async forces a thread of its own. A deferred call would not start until get(),
  // and wait_for would report "deferred" instead of a timeout.
  auto repeat = std::async(std::launch::async, [&] { return answers.Answer("d", ok); });
  // No answer within 50 ms means that the repeat waits for the first call. A slow machine cannot
  // make this fail, since a repeat that has not started yet has no answer either.
  EXPECT_EQ(repeat.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Has to come before the join: the first thread cannot end until it is released.
  release.set_value();
  first.join();
  EXPECT_EQ(repeat.get(), "first\n");
  // Still 4: the repeat took the text of the first call and never ran `ok`.
  EXPECT_EQ(runs, 4);
}

}  // namespace
