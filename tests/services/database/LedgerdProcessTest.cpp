// Ledgerd as a real process in a temporary home, called over real RPC.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "ChildProcess.h"
#include "HomeTest.h"
#include "InvokeRecorder.h"
#include "JsonCovers.h"
#include "LedgerJson.h"
#include "RPCService/LedgerdRPCServer.h"
#include "ServicePortMgr.h"
#include "rpc/rpc.h"

using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;

namespace {

using testsupport::Covers;

class LedgerdProcess : public testsupport::HomeTest {
 protected:
  rpc::rpc_init init;
  testsupport::InvokeRecorder ui;  // the interface program's stand-in
  int configured_port = 0;

  void SetUp() override {
    configured_port = testsupport::FreeLoopbackPort();
    ASSERT_GT(configured_port, 0);
    testsupport::WriteAll(home.file("config.ini"), "[CorvantaApp]\nport=" + std::to_string(ui.port()) +
                                                       "\n[Ledgerd]\nport=" + std::to_string(configured_port) + "\n");
  }

  void MakeContext(const std::string& account = "alice", const std::string& domain = "demo") {
    ChildProcess mk({BinPath("make-system-context"), home.file("SystemContext.dat"), "account=" + account,
                     "domain_id=" + domain, "token=secret-token", "device_id=dev-1"});
    ASSERT_EQ(mk.Wait(seconds(10)), 0);
  }

  std::string RunLog() { return testsupport::ReadAll(home.file("LogWrenkit/LedgerdRun.log")); }
  static constexpr const char* kHeld = "held by another process, waiting for it";
  // Waits until the run log holds `line` more than `before` times; the
  // deadline is one only a hang reaches.
  bool LogGrows(const char* line, size_t before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && Count(RunLog(), line) <= before)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Count(RunLog(), line) > before;
  }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  // Starts Ledgerd and waits until it has published its port.
  std::unique_ptr<ChildProcess> Start() {
    size_t before = Count(RunLog(), "数据库服务写入端口号：");
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("Ledgerd")});
    auto deadline = steady_clock::now() + seconds(20);
    while (steady_clock::now() < deadline && Count(RunLog(), "数据库服务写入端口号：") == before)
      std::this_thread::sleep_for(milliseconds(20));
    EXPECT_GT(Count(RunLog(), "数据库服务写入端口号："), before) << "Ledgerd did not publish its port";
    client = std::make_unique<rpc::rpc_client>("127.0.0.1", PublishedPort());
    return child;
  }

  int PublishedPort() {
    return ServicePortMgr::PortFromText(testsupport::ReadAll(home.file("config.ini")), "Ledgerd", 0);
  }

  // The answer text; "<failed>" when no answer came.
  std::string Call(const std::string& name, const std::string& request, int timeout = 30) {
    rpc::rpc_request req(request);
    rpc::rpc_response resp;
    if (!client->invoke(name, req, resp, timeout)) return "<failed>";
    return resp.getContent();
  }
  Json::Value CallJson(const std::string& name, const std::string& request = "") {
    return ledger_json::ParseLenient(Call(name, request));
  }

  std::unique_ptr<rpc::rpc_client> client;
};

struct Step {
  const char* name;
  const char* request;
  const char* expected;  // members the answer must hold; "null" for the null answer
};

// Every name, in an order that builds on what earlier steps stored.
const Step kSteps[] = {
    {"insertToDownloadFile", R"([{"NAME":"d1","XID":11},{"NAME":"d2"},{"NAME":"d3"}])", R"({"code":0,"msg":""})"},
    {"getFromDownloadFile", R"({"id":0,"count":2})", R"({"code":0,"data":[{"ID":1,"NAME":"d1","XID":11},{"ID":2}]})"},
    {"getFromDownloadFile", R"({"id":3,"count":2})", R"({"code":0,"data":null})"},
    {"deleteInDownloadFile", R"({"id":3})", R"({"code":0})"},
    {"deleteInDownloadFile", R"({"id":999})", R"({"code":0})"},
    {"deleteInDownloadFile", "not json", R"({"code":-1})"},
    {"deleteItemsInDownloadFile", R"([{"taskid":2}])", R"({"code":0,"msg":""})"},
    {"getMaxIDFromDownloadFile", "", R"({"code":0,"data":{"ID":1}})"},
    {"getDownloadTaskCount", "", R"({"code":0,"data":{"count":1},"msg":""})"},
    {"deleteAllInDownloadFile", "", R"({"code":0,"msg":""})"},
    {"getDownloadTaskCount", "", R"({"code":0,"data":{"count":0},"msg":""})"},
    {"getFromDownloadFile", R"({"id":"x"})", R"({"code":-1})"},
    {"insertToDownloadFolder", R"([{"XID":500,"NAME":"F","LOCAL_PATH":"/tmp/F"}])", R"({"code":0,"msg":""})"},
    {"getFromDownloadFolder", "", R"({"code":0,"data":[{"XID":500,"NAME":"F","LOCAL_PATH":"/tmp/F"}]})"},
    {"deleteInDownloadFolder", R"([{"xid":500}])", R"({"code":0})"},
    {"getFromDownloadFolder", "", R"({"code":0,"data":null})"},
    {"insertToDownloadFolderParse", R"([{"XID":7,"NAME":"p"}])", R"({"code":0,"data":[{"ID":1,"XID":7}]})"},
    {"getMaxIDFromDownloadFolderParse", "", R"({"code":-1,"msg":"not provided"})"},
    {"getFromDownloadFolderParse", R"({"ID":0,"MaxCount":5})", R"({"code":0,"data":[{"ID":1,"NAME":"p"}]})"},
    {"deleteInDownloadFolderParse", R"([{"ID":1}])", R"({"code":0,"msg":""})"},
    {"insertToUploadFile", R"([{"NAME":"u1","PATH":"/l/u1"},{"NAME":"u2"},{"NAME":"u3"}])", R"({"code":0,"msg":""})"},
    {"getFromUploadFile", R"({"id":1,"count":10})", R"({"code":0,"data":[{"ID":2},{"ID":3}]})"},
    {"updateUploadFileStatus", R"({"id":2,"status":5,"code":9})", R"({"code":0,"msg":""})"},
    {"getFromUploadFile", R"({"id":1,"count":1})", R"({"code":0,"data":[{"ID":2,"STATUS":5,"ERROR_CODE":9}]})"},
    {"deleteInUploadFile", R"({"taskid":3})", R"({"code":0})"},
    {"deleteItemsInUploadFile", R"([{"taskid":2}])", R"({"code":0,"msg":""})"},
    {"getMaxIDFromUploadFile", "", R"({"code":0,"data":{"ID":1}})"},
    {"getUploadTaskCount", "", R"({"code":0,"data":{"count":1},"msg":""})"},
    {"initializeTaskCount", "", R"({"code":0,"data":{"download_count":0,"upload_count":1}})"},
    {"itemUploadComplete", R"({"ID":1,"NAME":"u1","PATH":"/l/u1"})", R"({"code":0,"data":{"ID":1,"NAME":"u1"}})"},
    {"getUploadTaskCount", "", R"({"code":0,"data":{"count":0},"msg":""})"},
    {"deleteAllInUploadFile", "", R"({"code":0,"msg":""})"},
    {"insertToUploadFolder", R"([{"FULL_PATH":"/l/dir","NAME":"dir","XID":9}])", R"({"code":0,"msg":""})"},
    {"getFromUploadFolder", "", R"({"data":[{"FULL_PATH":"/l/dir"}]})"},
    {"getMaxIDFromUploadFolder", "", R"({"code":0,"data":{"ID":0}})"},
    {"deleteFromUploadFolder", R"({"path":"/l/dir"})", R"({"code":0})"},
    {"getFromUploadFolder", "", "null"},
    {"insertToUploadFolderParse", R"([{"name":"x","root_path":"/r"}])", R"({"code":0,"data":[{"id":1,"name":"x"}]})"},
    {"getFromUploadFolderParse", R"({"id":0,"rootPath":"/r","MaxCount":5})", R"({"code":0,"data":[{"id":1}]})"},
    {"getMaxIDFromUploadFolderParse", "", R"({"code":-1,"msg":"not provided"})"},
    {"deleteFromUploadFolderParse", R"({"id":1})", R"({"code":0})"},
    {"getFromUploadFolderParse", R"({"id":0,"rootPath":"/r","MaxCount":5})", R"({"code":0,"data":null})"},
    {"insertToCompleteFile", R"({"ID":100,"NAME":"c100"})", R"({"code":0})"},
    {"getFromCompleteFile", R"({"taskid":1000,"count":10})", R"({"code":0,"data":[{"ID":100},{"ID":1,"NAME":"u1"}]})"},
    {"getMaxIDFromCompleteFile", "", R"({"code":0,"data":{"id":100}})"},
    {"deleteItemInCompleteFile", R"({"taskid":100})", R"({"code":0})"},
    {"deleteItemsInCompleteFile", R"([{"taskid":1}])", R"({"code":0})"},
    {"insertToCompleteFile", R"({"ID":5,"NAME":"c5"})", R"({"code":0})"},
    {"deleteAllInCompleteFile", "", R"({"code":0,"msg":""})"},
    {"getFromCompleteFile", R"({"taskid":1000,"count":10})", R"({"code":0,"data":null})"},
    {"insertToDownloadFile", R"([{"NAME":"d4"},{"NAME":"d5"}])", R"({"code":0,"msg":""})"},
    {"itemDownloadComplete", R"({"ID":4,"NAME":"d4"})", R"({"code":0,"data":{"NAME":"d4"}})"},
    // Finished uploads moved in one go: the rows named leave the task table,
    // each lands in the completed table under a new key, in request order.
    {"insertToUploadFile", R"([{"NAME":"u4"},{"NAME":"u5"},{"NAME":"u6"}])", R"({"code":0,"msg":""})"},
    {"itemsUploadComplete", R"([{"ID":4,"NAME":"u4","SHA1":"A4"},{"ID":6,"NAME":"u6"}])",
     R"({"code":0,"data":[{"ID":3,"NAME":"u4","SHA1":"A4","STATUS":3},{"ID":4,"NAME":"u6","STATUS":3}]})"},
    {"itemsUploadComplete", "[]", R"({"code":0,"data":null})"},
    {"itemsUploadComplete", R"({"ID":5})", R"({"code":-1})"},
    {"getFromUploadFile", R"({"id":0,"count":10})", R"({"code":0,"data":[{"ID":5,"NAME":"u5"}]})"},
    {"deleteInUploadFile", R"({"taskid":5})", R"({"code":0})"},
    {"deleteItemsInCompleteFile", R"([{"taskid":3},{"taskid":4}])", R"({"code":0})"},
    {"updateDownloadFileTempMergeFile", R"({"id":5,"file":"/t/it's \"x\".part"})", R"({"code":0,"msg":""})"},
    {"updateDownloadFileTempMergeFile", R"({"id":999,"file":"/t/none"})", R"({"code":0,"msg":""})"},
    {"getFromDownloadFile", R"({"id":0,"count":5})",
     R"({"code":0,"data":[{"ID":5,"TEMP_MERGE_FILE":"/t/it's \"x\".part"}]})"},
    {"updateDownloadFileStatus", R"({"id":5,"status":4,"code":8})", R"({"code":0,"msg":""})"},
    {"updateDownloadFileStatus", R"({"id":"5","status":0})", R"({"code":-1})"},
    {"getFromDownloadFile", R"({"id":0,"count":5})", R"({"code":0,"data":[{"ID":5,"STATUS":4,"ERROR_CODE":8}]})"},
    // A list of statuses is one transaction: a bad element changes nothing.
    {"updateDownloadFileStatus", R"([{"id":5,"status":1,"code":0},{"id":5,"status":"x"}])", R"({"code":-1})"},
    {"updateDownloadFileStatus", R"([{"id":5,"status":5,"code":7},{"id":999,"status":1}])", R"({"code":0,"msg":""})"},
    {"getFromDownloadFile", R"({"id":0,"count":5})", R"({"code":0,"data":[{"ID":5,"STATUS":5,"ERROR_CODE":7}]})"},
    // Statuses read in place as they are read through a parsed request:
    // values beyond the int range, a missing "id" or "status" and text after
    // the request are refused, and change nothing.
    {"updateDownloadFileStatus", R"({"id":5,"status":2147483648})", R"({"code":-1})"},
    {"updateDownloadFileStatus", R"({"id":5,"status":4,"code":2147483648})", R"({"code":-1})"},
    {"updateDownloadFileStatus", R"({"status":4})", R"({"code":-1})"},
    {"updateDownloadFileStatus", R"([{"id":5,"status":4},{"id":5}])", R"({"code":-1})"},
    {"updateDownloadFileStatus", R"({"id":5,"status":4} {"id":5,"status":3})", R"({"code":-1})"},
    {"getFromDownloadFile", R"({"id":0,"count":5})", R"({"code":0,"data":[{"ID":5,"STATUS":5,"ERROR_CODE":7}]})"},
    {"updateDownloadFileStatus", R"([ { "id" : 5, "status" : 6.0 } ])", R"({"code":0,"msg":""})"},
    {"getFromDownloadFile", R"({"id":0,"count":5})", R"({"code":0,"data":[{"ID":5,"STATUS":6,"ERROR_CODE":0}]})"},
    {"updateDownloadFileStatus", R"({"code":7,"status":5,"id":5,"note":"x"})", R"({"code":0,"msg":""})"},
    {"getFromDownloadFile", R"({"id":0,"count":5})", R"({"code":0,"data":[{"ID":5,"STATUS":5,"ERROR_CODE":7}]})"},
    // A call made once: its repeat (same id) gets the first answer and adds
    // no row; another id runs again.
    {"callOnce", "{\"func\":\"insertToDownloadFile\",\"id\":\"r-1\"}\n[{\"NAME\":\"d6\"}]", R"({"code":0,"msg":""})"},
    {"callOnce", "{\"func\":\"insertToDownloadFile\",\"id\":\"r-1\"}\n[{\"NAME\":\"d6\"}]", R"({"code":0,"msg":""})"},
    {"getFromDownloadFile", R"({"id":5,"count":5})", R"({"code":0,"data":[{"ID":6,"NAME":"d6"}]})"},
    {"callOnce", "{\"func\":\"deleteInDownloadFile\",\"id\":\"r-2\"}\n{\"id\":6}", R"({"code":0})"},
    {"callOnce", "{\"func\":\"nothing\",\"id\":\"r-3\"}\n", R"({"code":-1,"msg":"function not found: nothing"})"},
    {"callOnce", R"({"func":"insertToDownloadFile","id":"r-4"})",
     R"({"code":-1,"msg":"bad request: not a call made once"})"},
    {"insertToDownloadFolder", R"([{"XID":501,"NAME":"G"}])", R"({"code":0,"msg":""})"},
    {"insertToDownloadFolderParse", R"([{"XID":8,"NAME":"q"}])", R"({"code":0,"data":[{"ID":2}]})"},
    {"cancelAllDownloadTasks", "", R"({"code":0,"msg":""})"},
    {"getFromDownloadFolder", "", R"({"code":0,"data":null})"},
    {"getFromDownloadFolderParse", R"({"ID":0,"MaxCount":5})", R"({"code":0,"data":null})"},
    {"getDownloadTaskCount", "", R"({"code":0,"data":{"count":1},"msg":""})"},
    {"insertToFileChangeMessage", R"([{"NAME":"m1","CONTENT":"c"},{"NAME":"m2"}])",
     R"({"code":0,"data":[{"NAME":"m1","CONTENT":"c"},{"NAME":"m2"}]})"},
    {"loadItemsInFileChangeMessage", R"({"count":1})", R"({"code":0,"data":[{"NAME":"m2"}]})"},
    {"deleteItemInFileChangeMessage", R"({"id":0})", R"({"code":0})"},
    {"deleteAllInFileChangeMessage", "", R"({"code":0,"msg":""})"},
    {"loadItemsInFileChangeMessage", R"({"count":5})", R"({"code":0,"data":null})"},
    {"addUploadFolders",
     R"([{"folder":{"FULL_PATH":"/l/a","NAME":"a"},"folder_parse":{"name":"a","root_path":"/l"},"file":{"NAME":"f"}}])",
     R"({"code":0,"msg":""})"},
    {"getUploadTaskCount", "", R"({"code":0,"data":{"count":1},"msg":""})"},
    {"cancleAllUploadCairns", "", R"({"code":0,"msg":""})"},
    {"getUploadTaskCount", "", R"({"code":0,"data":{"count":0},"msg":""})"},
    {"getFromUploadFolder", "", "null"},
    {"insertToDownloadFolder", R"([{"XID":600,"NAME":"H"}])", R"({"code":0,"msg":""})"},
    {"expandDownloadFolderParse",
     R"({"ID":999,"folders":[{"XID":10,"ROOT_XID":600,"NAME":"s"}],"files":[{"NAME":"f1"}]})",
     R"({"code":0,"data":[{"XID":10,"ROOT_XID":600,"NAME":"s"}]})"},
    {"expandDownloadFolderParse", R"({"folders":[]})", R"({"code":-1})"},
    {"failDownloadFolderParse", R"({"ID":999,"ROOT_XID":600,"code":4003})", R"({"code":0,"msg":""})"},
    {"getFromDownloadFolder", "", R"({"code":0,"data":[{"XID":600,"STATUS":5,"ERROR_CODE":4003}]})"},
    {"expandUploadFolderParse", R"({"id":999,"folders":[{"name":"y","root_path":"/r2"}],"files":[{"NAME":"uf"}]})",
     R"({"code":0,"data":[{"name":"y","root_path":"/r2"}]})"},
    {"getFromUploadFolderParse", R"({"id":0,"rootPath":"/r2","MaxCount":5})", R"({"code":0,"data":[{"name":"y"}]})"},
    {"insertToOnlineEditFile", R"([{"xid":77,"ver":1,"path":"/e/a.docx"}])", R"({"code":0,"msg":""})"},
    {"getFromOnlineEditFile", R"({"file_xid":77})", R"({"code":0,"data":[{"xid":77,"path":"/e/a.docx"}]})"},
    {"deleteFromOnlineEditFile", R"({"file_xid":77})", R"({"code":0})"},
    {"getFromOnlineEditFile", R"({"file_xid":77})", R"({"code":0,"data":null})"},
};

TEST_F(LedgerdProcess, EveryNameAnswersOverRpc) {
  MakeContext();
  auto ledgerd = Start();
  std::set<std::string> called;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(std::string(s.name) + " " + s.request);
    std::string text = Call(s.name, s.request);
    ASSERT_NE(text, "<failed>");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    Json::Value want;
    ASSERT_TRUE(Json::Reader().parse(s.expected, want)) << s.expected;
    std::string where;
    EXPECT_TRUE(Covers(want, ledger_json::ParseLenient(text), where)) << where << "\nanswer: " << text;
    called.insert(s.name);
  }
  for (const std::string& name : LedgerdRPCServer::FunctionNames()) EXPECT_TRUE(called.count(name)) << name;
  // The text a peer gets through the command-line caller is the same.
  ChildProcess cli({BinPath("rpc-call"), std::to_string(PublishedPort()), "getMaxIDFromCompleteFile"});
  std::string line;
  ASSERT_TRUE(cli.ReadLine(line, seconds(30)));
  EXPECT_EQ(line, R"({"code":0,"data":{"id":2}})");  // the row itemDownloadComplete made
  EXPECT_TRUE(ui.Calls().empty());                   // nothing to complain about
  // The database file is named after the context and readable by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat(home.file("demo_alice.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// kill -9 while a large batch and a stream of single rows are written: a
// batch is stored whole or not at all, every answered row and batch is
// there after the restart, and keys go on after the largest ever stored.
TEST_F(LedgerdProcess, KilledWhileWritingKeepsEveryAnsweredRowAndAllOrNothingOfABatch) {
  MakeContext();
  constexpr int kBatch = 20000;
  Json::Value rows(Json::arrayValue);
  for (int i = 0; i < kBatch; ++i) {
    Json::Value r;
    r["NAME"] = "batch-" + std::to_string(i);
    r["PATH"] = "/data/batch/" + std::to_string(i);
    rows.append(r);
  }
  const std::string batch = ledger_json::WriteFast(rows);
  int expected = 0;
  bool batchAnswered = false;
  uint64_t max_id = 0;
  int singlesAnswered = 0;
  int rounds = 0;
  bool killed_mid_batch = false;
  for (int delay_ms : {2, 40, 150, 400, 2000}) {
    SCOPED_TRACE("kill after " + std::to_string(delay_ms) + " ms");
    auto ledgerd = Start();
    // Rows and IDs are where the last run left them.
    Json::Value count = CallJson("getDownloadTaskCount");
    int now = count["data"]["count"].asInt();
    if (batchAnswered) {
      EXPECT_EQ(now, expected + kBatch) << "an answered batch was lost";
    } else {
      ASSERT_TRUE(now == expected || now == expected + kBatch) << now;
    }
    if (now == expected + kBatch) max_id += kBatch;
    expected = now;
    int singles = CallJson("getUploadTaskCount")["data"]["count"].asInt();
    EXPECT_GE(singles, singlesAnswered) << "an answered row was lost";
    EXPECT_LE(singles, singlesAnswered + rounds);  // at most the one in flight at each kill
    singlesAnswered = singles;
    ++rounds;
    ASSERT_EQ(CallJson("insertToDownloadFile", R"([{"NAME":"single"}])")["code"], 0);
    Json::Value got = CallJson("getFromDownloadFile", "{\"id\":" + std::to_string(max_id) + ",\"count\":2}");
    ASSERT_EQ(got["data"].size(), 1u) << ledger_json::WriteFast(got);
    EXPECT_GT(got["data"][0]["ID"].asUInt64(), max_id);
    max_id = got["data"][0]["ID"].asUInt64();
    ++expected;

    std::atomic<bool> answered{false};
    std::thread insert([&] {
      rpc::rpc_client c("127.0.0.1", PublishedPort());
      rpc::rpc_request req(batch);
      rpc::rpc_response resp;
      answered =
          c.invoke("insertToDownloadFile", req, resp, 60) && ledger_json::ParseLenient(resp.getContent())["code"] == 0;
    });
    std::atomic<int> singlesNow{0};
    std::thread single([&] {
      rpc::rpc_client c("127.0.0.1", PublishedPort());
      for (;;) {
        rpc::rpc_request req(R"([{"NAME":"one"}])");
        rpc::rpc_response resp;
        if (!c.invoke("insertToUploadFile", req, resp, 10) || ledger_json::ParseLenient(resp.getContent())["code"] != 0)
          return;
        ++singlesNow;
      }
    });
    std::this_thread::sleep_for(milliseconds(delay_ms));
    ::kill(ledgerd->pid(), SIGKILL);
    insert.join();
    single.join();
    ledgerd->Kill();
    batchAnswered = answered;
    singlesAnswered += singlesNow;
    if (!answered) killed_mid_batch = true;
  }
  auto ledgerd = Start();
  int now = CallJson("getDownloadTaskCount")["data"]["count"].asInt();
  if (batchAnswered)
    EXPECT_EQ(now, expected + kBatch);
  else
    EXPECT_TRUE(now == expected || now == expected + kBatch) << now;
  EXPECT_GE(CallJson("getUploadTaskCount")["data"]["count"].asInt(), singlesAnswered);
  EXPECT_TRUE(killed_mid_batch) << "no kill landed inside a batch";
}

// Rows of download_file in the database file itself, with whatever
// write-ahead log lies beside it left unread; -1 when it cannot be read.
int RowsInTheFileAlone(const std::string& path) {
  sqlite3* db = nullptr;
  int n = -1;
  const std::string uri = "file:" + path + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "select count(*) from download_file", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      n = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return n;
}

// However its supervisor or a terminal ends it (SIGTERM, SIGINT, the end of
// its input), Ledgerd copies its write-ahead log into the file and removes
// it: the file alone holds every row. While it runs, the log has no
// shared-memory index beside it (it is the file's only user). A kill -9
// leaves the log behind, and the next start loses none of its rows.
TEST_F(LedgerdProcess, EveryEndLeavesOnlyTheFileHoldingEveryRow) {
  MakeContext();
  namespace fs = std::filesystem;
  const std::string db = home.file("demo_alice.db");
  struct End {
    const char* name;
    std::function<void(ChildProcess&)> end;
    bool clean;
  };
  const End ends[] = {
      {"SIGTERM", [](ChildProcess& c) { ::kill(c.pid(), SIGTERM); }, true},
      {"SIGINT", [](ChildProcess& c) { ::kill(c.pid(), SIGINT); }, true},
      {"end of input", [](ChildProcess& c) { c.CloseStdin(); }, true},
      {"kill -9", [](ChildProcess& c) { ::kill(c.pid(), SIGKILL); }, false},
      {"end of input after a kill -9", [](ChildProcess& c) { c.CloseStdin(); }, true},
  };
  int rows = 0;
  for (const End& e : ends) {
    SCOPED_TRACE(e.name);
    auto ledgerd = Start();
    EXPECT_EQ(CallJson("getDownloadTaskCount")["data"]["count"].asInt(), rows);
    ASSERT_EQ(CallJson("insertToDownloadFile", R"([{"NAME":"a"},{"NAME":"b"}])")["code"], 0);
    rows += 2;
    ASSERT_EQ(CallJson("updateDownloadFileStatus", R"({"id":1,"status":4,"code":0})")["code"], 0);
    EXPECT_TRUE(fs::exists(db + "-wal"));
    EXPECT_FALSE(fs::exists(db + "-shm"));
    e.end(*ledgerd);
    if (!e.clean) {
      EXPECT_EQ(ledgerd->Wait(seconds(20)), -1);  // killed
      continue;
    }
    EXPECT_EQ(ledgerd->Wait(seconds(20)), 0);
    EXPECT_FALSE(fs::exists(db + "-wal"));
    EXPECT_FALSE(fs::exists(db + "-shm"));
    EXPECT_EQ(RowsInTheFileAlone(db), rows);
  }
  EXPECT_EQ(Count(RunLog(), "info : database closed"), 4u);
}

// Another process holds the task database open (a read-only reader) while
// Ledgerd starts: Ledgerd waits for the file instead of taking it for one
// without tables, ends when told to meanwhile, and once the reader closes it
// serves the file's rows; no message box tells the user of a failure.
TEST_F(LedgerdProcess, AFileHeldByAReaderAtTheStartIsWaitedFor) {
  MakeContext();
  {
    auto first = Start();
    ASSERT_EQ(CallJson("insertToUploadFile", R"([{"NAME":"kept"}])")["code"], 0);
    first->CloseStdin();
    ASSERT_EQ(first->Wait(seconds(20)), 0);
  }
  // A reader as the sqlite3 shell opens one: read-only, one query run, open.
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(home.file("demo_alice.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> reader(raw, &sqlite3_close);
  ASSERT_EQ(opened, SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader.get(), "select count(*) from upload_file", nullptr, nullptr, nullptr), SQLITE_OK);
  const size_t published = Count(RunLog(), "数据库服务写入端口号：");
  ui.Clear();

  // Told to end while it waits, it ends at once and cleanly.
  {
    ChildProcess waiting({BinPath("Ledgerd")});
    EXPECT_TRUE(LogGrows(kHeld, 0)) << RunLog();
    EXPECT_EQ(Count(RunLog(), "数据库服务写入端口号："), published) << "it served a file it could not read";
    waiting.CloseStdin();
    EXPECT_EQ(waiting.Wait(seconds(5)), 0);
  }

  const size_t held = Count(RunLog(), kHeld);
  auto ledgerd = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("Ledgerd")});
  EXPECT_TRUE(LogGrows(kHeld, held)) << RunLog();
  EXPECT_EQ(Count(RunLog(), "数据库服务写入端口号："), published);
  reader.reset();
  ASSERT_TRUE(LogGrows("数据库服务写入端口号：", published)) << RunLog();
  client = std::make_unique<rpc::rpc_client>("127.0.0.1", PublishedPort());
  const Json::Value count = CallJson("getUploadTaskCount");
  EXPECT_EQ(count["code"].asInt(), 0) << ledger_json::WriteCompact(count);
  EXPECT_EQ(count["data"]["count"].asInt(), 1);
  Json::Value rows = CallJson("getFromUploadFile", R"({"id":0,"count":5})");
  ASSERT_EQ(rows["data"].size(), 1u) << ledger_json::WriteCompact(rows);
  EXPECT_EQ(rows["data"][0]["NAME"].asString(), "kept");
  // New rows take keys after the file's own.
  ASSERT_EQ(CallJson("insertToUploadFile", R"([{"NAME":"new"}])")["code"], 0);
  EXPECT_EQ(CallJson("getMaxIDFromUploadFile")["data"]["ID"].asInt(), 2);
  EXPECT_TRUE(ui.Calls().empty()) << "a message box for a file that was only busy";
  ledgerd->CloseStdin();
  EXPECT_EQ(ledgerd->Wait(seconds(20)), 0);
}

TEST_F(LedgerdProcess, WithoutContextItTellsTheUserAndKeepsServing) {
  auto ledgerd = Start();
  auto calls = ui.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["func"], "show_msg_box");
  EXPECT_EQ(calls[0]["data"]["msg"], "加载SystemContext失败!");
  EXPECT_NE(RunLog().find("error : LoadSystemContextFromFile error : "), std::string::npos);
  // It serves: a database that is not open answers its code, not success.
  Json::Value a = CallJson("insertToDownloadFile", R"([{"NAME":"lost"}])");
  EXPECT_NE(a["code"].asInt(), 0);
  EXPECT_EQ(CallJson("getMaxIDFromUploadFile")["code"].asInt(), -1000);
  ledgerd->CloseStdin();
  EXPECT_EQ(ledgerd->Wait(seconds(10)), 0);
}

TEST_F(LedgerdProcess, DatabaseThatCannotBeOpenedIsReported) {
  MakeContext();
  std::filesystem::create_directory(home.file("demo_alice.db"));  // not a file
  auto ledgerd = Start();
  auto calls = ui.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["data"]["msg"], "数据库初始化失败");
  EXPECT_NE(RunLog().find("error : initializeDb error ret = "), std::string::npos);
  EXPECT_NE(RunLog().find("db file : demo_alice.db"), std::string::npos);
  EXPECT_NE(CallJson("getDownloadTaskCount")["code"].asInt(), 0);
}

TEST_F(LedgerdProcess, NamesFromTheContextStayInsideTheHomeAndFilesAreNarrowed) {
  MakeContext("../../evil/x y", "dom/ain");
  const std::string name = "dom%2Fain_..%2F..%2Fevil%2Fx%20y.db";
  testsupport::WriteAll(home.file(name), "");
  ::chmod(home.file(name).c_str(), 0644);
  auto ledgerd = Start();
  EXPECT_EQ(CallJson("insertToUploadFile", R"([{"NAME":"kept"}])")["code"], 0);
  struct stat st {};
  ASSERT_EQ(::stat(home.file(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(st.st_size, 0);
  EXPECT_FALSE(std::filesystem::exists(home.path() + "../evil"));
  EXPECT_TRUE(ui.Calls().empty());
}

// Runs `program` with its input at its end and its standard error read into
// `err`, until it ends; its exit code, or -1 when it did not end within
// `limit` (it is killed then) or died by a signal.
int RunToEnd(const std::string& program, std::string& err, milliseconds limit) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  const auto until = steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    err.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A runtime folder that is not the user's own (a link to a folder elsewhere,
// one that another user made open to all, with $XDG_RUNTIME_DIR unset) is
// never used: the service says which folder and why, and stops before it
// puts a lock or a key there or publishes a port.
TEST_F(LedgerdProcess, AnUntrustedRuntimeFolderIsNeverUsed) {
  MakeContext();
  testsupport::TempEnvDir cache("XDG_CACHE_HOME", "corvanta-cache-", false);
  const std::string elsewhere = runtime.path() + "/elsewhere";
  struct Case {
    const char* name;
    bool needs_root;
    std::string folder;
    std::function<void()> make;
    const char* why;
    std::string looked_at;  // stays empty
  } cases[] = {
      {"a link under $XDG_RUNTIME_DIR", false, runtime.path() + "/corvanta",
       [&] {
         // The key the test's own RPC made there goes: the link's target
         // starts empty.
         std::filesystem::remove_all(runtime.path() + "/corvanta");
         ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), (runtime.path() + "/corvanta").c_str()), 0);
       },
       "is not a folder of its own", elsewhere},
      {"another user's folder under the cache", true, cache.path() + "/corvanta/run",
       [&] {
         ::unsetenv("XDG_RUNTIME_DIR");
         const std::string run = cache.path() + "/corvanta/run";
         ASSERT_TRUE(std::filesystem::create_directories(run));
         ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
         ASSERT_EQ(::chmod(run.c_str(), 0777), 0);
       },
       "belongs to another user", cache.path() + "/corvanta/run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("skipped \"%s\": giving a folder to another user needs root\n", c.name);
      continue;
    }
    c.make();
    std::string err;
    EXPECT_EQ(RunToEnd(BinPath("Ledgerd"), err, seconds(30)), 3) << err;
    EXPECT_NE(err.find("the runtime folder " + c.folder + " " + c.why), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_empty(c.looked_at));
    EXPECT_EQ(Count(RunLog(), "数据库服务写入端口号："), 0u) << RunLog();
    EXPECT_TRUE(ui.Calls().empty());
  }
}

TEST_F(LedgerdProcess, TakenPortMovesUpAndIsWrittenBack) {
  MakeContext();
  rpc::rpc_service empty;
  rpc::rpc_server squatter("127.0.0.1", configured_port);
  squatter.bindService(empty, "");
  squatter.start();
  auto ledgerd = Start();
  EXPECT_GT(PublishedPort(), configured_port);
  EXPECT_LE(PublishedPort(), configured_port + 1000);
  EXPECT_EQ(Count(RunLog(), "RPC服务启动失败，端口：" + std::to_string(configured_port)), 1u);
  EXPECT_EQ(CallJson("getUploadTaskCount")["code"], 0);
  // A number on its input ends it as well as the end of the input.
  ASSERT_TRUE(ledgerd->WriteStdin("1\n"));
  EXPECT_EQ(ledgerd->Wait(seconds(10)), 0);
  // Every statement was finalised, so the connection closed cleanly.
  EXPECT_EQ(Count(RunLog(), "info : database closed"), 1u);
  EXPECT_EQ(RunLog().find("database close failed"), std::string::npos);
}

}  // namespace
