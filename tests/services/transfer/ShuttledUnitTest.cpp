// The transfer service's parts in the test process: the two clients against
// scripted RPC servers, the serial worker, the "invoke" dispatcher, the end
// status rule, the local target check and the text conversions.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "ChildProcess.h"
#include "HomeTest.h"
#include "LedgerJson.h"
#include "OnceCall.h"
#include "RPCService/ShuttledRPCServer.h"
#include "RpcClient/CorvantaAppRpcClient.h"
#include "RpcClient/DataBaseRpcClient.h"
#include "RpcClient/RpcClientHolder.h"
#include "ServiceSession.h"
#include "ShuttledText.h"
#include "SingleThreadWorker/SigleThreadWorker.h"
#include "TaskStatus.h"
#include "ThreadPool/ThreadPoolV2.h"
#include "TransferControl/RetryTimer.h"
#include "TransferControl/TransferMgr.h"
#include "TransferControl/UploadDoneRecorder.h"
#include "context/ClientContext.h"
#include "http/ErrorNo.h"
#include "http/HttpOutcome.h"
#include "rpc/rpc.h"
#include "task/TaskData.h"

using namespace std::chrono;

namespace {

// An RPC server that answers every call of any name with the next scripted
// text (the last one again when the script ends) and records the requests.
class Scripted {
 public:
  explicit Scripted(std::vector<std::string> answers, std::vector<std::string> names = {"invoke"})
      : answers_(std::move(answers)) {
    for (auto& n : names)
      service_.regFunction(n, [this, n](const rpc::rpc_request& q, rpc::rpc_response& r) {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back({n, q.getContent()});
        size_t i = std::min(requests_.size() - 1, answers_.size() - 1);
        r.setContent(answers_[i]);
      });
    port_ = testsupport::FreeLoopbackPort();
    server_ = std::make_unique<rpc::rpc_server>("127.0.0.1", port_);
    server_->bindService(service_, "");
    server_->start();
  }
  int port() const { return port_; }
  std::vector<std::pair<std::string, std::string>> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  rpc::rpc_init init_;
  std::vector<std::string> answers_;
  rpc::rpc_service service_;
  std::unique_ptr<rpc::rpc_server> server_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> requests_;
  int port_ = 0;
};

class Clients : public testsupport::HomeTest {};

struct RetryCase {
  std::vector<std::string> answers;
  size_t calls;
  int code;
  std::string msg;
};

// The retry rule of the task database client, code form: a readable code 0
// ends at once; anything else (a failing code, no text, no JSON, no code) is
// tried four times and gives the last code with the last message.
TEST_F(Clients, DatabaseClientRetriesUntilACodeZeroOrFourCalls) {
  const RetryCase cases[] = {
      {{R"({"code":0,"data":[]})"}, 1, 0, "keep"},
      // Read leniently: comments, and whatever follows the value, are left.
      {{R"(/* page */ {"code":0,"data":[]} and more)"}, 1, 0, "keep"},
      {{R"({"code":5,"msg":"busy"})"}, 4, 5, "busy"},
      {{R"({"code":5,"msg":"busy"})", R"({"code":0})"}, 2, 0, "busy"},
      {{""}, 4, DataBaseRpcClient::kNoAnswer, "no answer from the task database"},
      {{"not json"}, 4, DataBaseRpcClient::kNoAnswer, "unreadable answer from the task database"},
      {{R"({"data":[]})"}, 4, DataBaseRpcClient::kNoAnswer, "unreadable answer from the task database"},
  };
  for (const auto& c : cases) {
    for (const char* name : {"getFromUploadFolderParse", "insertToUploadFile"}) {
      Scripted server(c.answers, {name, ledger_once::kFunction});
      DataBaseRpcClient client(server.port());
      client.setRetryPause(milliseconds(1));
      std::string msg = "keep";
      EXPECT_EQ(client._invoke(name, "[]", msg), c.code) << c.answers[0];
      EXPECT_EQ(server.requests().size(), c.calls) << c.answers[0];
      EXPECT_EQ(msg, c.msg) << c.answers[0];
    }
  }
}

// A row's status goes out as the text the compact JSON writer gives for it,
// whatever the numbers.
TEST(DatabaseClientText, StatusTextIsTheCompactWritersText) {
  const DataBaseRpcClient::StatusChange cases[] = {
      {0, 0, 0}, {7, 4, 1}, {123456789, -1, -2147483647 - 1}, {18446744073709551615ull, 2147483647, 20}};
  for (const auto& c : cases) {
    Json::Value v(Json::objectValue);
    v["id"] = Json::UInt64(c.taskId);
    v["status"] = c.status;
    v["code"] = c.code;
    EXPECT_EQ(DataBaseRpcClient::StatusText(c), ledger_json::WriteCompact(v));
  }
}

// A read goes out as it is. A call that changes the database goes through
// "callOnce" with a request id: every attempt of one call carries the same
// id and the request unchanged, and the next call a new id.
TEST_F(Clients, DatabaseClientSendsEveryAttemptOfAWriteWithOneRequestId) {
  Scripted server({"", R"({"code":0,"msg":""})"}, {"getFromDownloadFile", ledger_once::kFunction});
  DataBaseRpcClient client(server.port());
  client.setRetryPause(milliseconds(1));
  std::string msg;
  ASSERT_EQ(client._invoke("insertToDownloadFile", R"([{"NAME":"a"}])", msg), 0);  // the first answer is lost
  ASSERT_EQ(client._invoke("deleteInDownloadFile", R"({"id":1})", msg), 0);
  TaskPageRequest page;
  std::vector<download_file_table_data> rows;
  ASSERT_EQ(client.getFromDownloadFile(page, rows, msg), 0);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  std::string func[3], id[3], request[3];
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reqs[i].first, ledger_once::kFunction);
    ASSERT_TRUE(ledger_once::Unwrap(reqs[i].second, func[i], id[i], request[i])) << reqs[i].second;
  }
  EXPECT_EQ(func[0], "insertToDownloadFile");
  EXPECT_EQ(func[1], "insertToDownloadFile");
  EXPECT_EQ(request[1], R"([{"NAME":"a"}])");
  EXPECT_EQ(id[0], id[1]);
  EXPECT_EQ(func[2], "deleteInDownloadFile");
  EXPECT_NE(id[2], id[0]);
  EXPECT_EQ(reqs[3].first, "getFromDownloadFile");
  EXPECT_EQ(reqs[3].second, page.ToJsonString());
}

// A page's rows are read straight from the answer's text: the records are
// those a reader of the parsed answer gets from each element with fromJson,
// an element fromJson refuses is left out, and a failed answer gives no rows
// and its code and text.
TEST_F(Clients, DatabaseClientReadsPageRowsAsTheParsedAnswerGivesThem) {
  struct Case {
    const char* answer;
    int code;
    const char* msg;
  };
  const Case cases[] = {
      {R"({"code":0,"data":[{"ID":1,"NAME":"a \"q\" \u4e2d\ud83d\ude00","XID":18446744073709551615},)"
       R"({"ID":"x"},7,null,{"ID":3,"STATUS":5,"NAME":"x","NAME":"last"},[1],{"ERROR_CODE":2147483648},)"
       R"({ "ID" : 4 , "token" : "t\n" , "CTIME" : 1e3 , "unknown" : {"a":[1]} }],"msg":""})",
       0, ""},
      {R"({"code":0,"data":null})", 0, ""},
      {R"({"code":0})", 0, ""},
      {R"({"code":0,"data":{"ID":1}})", 0, ""},
      {R"({"data":[{"ID":1}],"code":0,"data":[{"ID":2}]})", 0, ""},
      {R"({"code":0,"data":[]} trailing)", 0, ""},
      {R"({"code":5,"msg":"database is locked","data":[{"ID":1}]})", 5, "database is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Scripted server({c.answer}, {"getFromDownloadFile"});
    DataBaseRpcClient client(server.port());
    client.setRetryPause(milliseconds(1));
    std::vector<download_file_table_data> rows(2);  // what it held before goes
    std::string msg;
    EXPECT_EQ(client.getFromDownloadFile(TaskPageRequest(), rows, msg), c.code);
    EXPECT_EQ(msg, c.msg);
    std::vector<std::string> expected;
    const Json::Value tree = ledger_json::ParseLenient(c.answer);
    if (c.code == 0 && tree["data"].isArray())
      for (const Json::Value& e : tree["data"]) {
        download_file_table_data r;
        try {
          r.fromJson(e);
        } catch (const std::exception&) {
          continue;
        }
        expected.push_back(ledger_json::WriteCompact(r.toJson()));
      }
    std::vector<std::string> got;
    for (const auto& r : rows) got.push_back(ledger_json::WriteCompact(r.toJson()));
    EXPECT_EQ(got, expected);
  }
  // Not JSON at all: no rows, and the answer counts as none.
  Scripted server({"{\"code\":0,\"data\":[{\"ID\":1}"}, {"getFromDownloadFile"});
  DataBaseRpcClient client(server.port());
  client.setRetryPause(milliseconds(1));
  std::vector<download_file_table_data> rows(1);
  std::string msg;
  EXPECT_EQ(client.getFromDownloadFile(TaskPageRequest(), rows, msg), DataBaseRpcClient::kNoAnswer);
  EXPECT_TRUE(rows.empty());
}

TEST_F(Clients, DatabaseClientAnswerFormAndItsRequests) {
  Scripted server({R"({"code":0,"data":{"count":3}})"}, {"getDownloadTaskCount", ledger_once::kFunction});
  DataBaseRpcClient client(server.port());
  EXPECT_EQ(client.getDownloadTaskCount()["data"]["count"].asInt(), 3);
  std::string msg;
  EXPECT_EQ(client.updateDownloadFileTempMergeFile(7, "/d/a b.bin", msg), 0);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].second, "");
  std::string func, id, request;
  ASSERT_TRUE(ledger_once::Unwrap(reqs[1].second, func, id, request));
  EXPECT_EQ(func, "updateDownloadFileTempMergeFile");
  Json::Value v = ledger_json::ParseLenient(request);
  EXPECT_TRUE(v["id"].isIntegral());
  EXPECT_EQ(v["id"].asUInt64(), 7u);
  EXPECT_EQ(v["file"].asString(), "/d/a b.bin");
}

// A database service that moved to another port after a failed call is found
// there: the port is read again from config.ini.
TEST_F(Clients, DatabaseClientFindsAMovedDatabaseService) {
  const int dead = testsupport::FreeLoopbackPort();
  testsupport::WriteAll(home.file("config.ini"), "[Ledgerd]\nport=" + std::to_string(dead) + "\n");
  DataBaseRpcClient client;
  client.setRetryPause(milliseconds(1));
  Scripted moved({R"({"code":0,"msg":""})"}, {ledger_once::kFunction});
  testsupport::WriteAll(home.file("config.ini"), "[Ledgerd]\nport=" + std::to_string(moved.port()) + "\n");
  std::string msg;
  EXPECT_EQ(client._invoke("insertToDownloadFile", "[]", msg), 0);
  EXPECT_EQ(moved.requests().size(), 1u);
}

TEST_F(Clients, InterfaceClientNotificationShapes) {
  Scripted ui({R"({"code":0,"data":null})"});
  CorvantaAppRpcClient client(ui.port());
  upload_file_table_data up;
  up.ID = 12;
  EXPECT_EQ(client.updateUploadItem(1, up, 100, 50, 25), 0);
  EXPECT_EQ(client.completeDownloadItems({}), 0);
  EXPECT_EQ(client.serviceInitialized(), 0);
  auto reqs = ui.requests();
  ASSERT_EQ(reqs.size(), 3u);
  Json::Value u = ledger_json::ParseLenient(reqs[0].second);
  EXPECT_EQ(u["func"].asString(), "update_tf_item");
  EXPECT_TRUE(u["data"]["taskid"].isIntegral());
  EXPECT_EQ(u["data"]["taskid"].asUInt64(), 12u);
  EXPECT_TRUE(u["data"]["total"].isDouble());
  EXPECT_EQ(u["data"]["now"].asDouble(), 50.0);
  EXPECT_EQ(u["data"]["speed"].asDouble(), 25.0);
  EXPECT_EQ(u["data"]["type"].asInt(), 1);
  EXPECT_EQ(u["data"]["progressType"].asInt(), 1);
  Json::Value e = ledger_json::ParseLenient(reqs[1].second);
  EXPECT_EQ(e["data"], ledger_json::ParseLenient(R"({"type":0})"));
  Json::Value s = ledger_json::ParseLenient(reqs[2].second);
  EXPECT_EQ(s["func"].asString(), "serviceInitialized");
  EXPECT_EQ(s["data"]["ServiceName"].asString(), "Shuttled");
}

TEST_F(Clients, InterfaceClientRetriesUnreadableAnswers) {
  Scripted bad({"not json"});
  CorvantaAppRpcClient client(bad.port());
  client.setRetryPause(milliseconds(1));
  EXPECT_EQ(client.taskCountChanged(Json::Value()), -1);
  EXPECT_EQ(bad.requests().size(), 4u);
}

// ---------------------------------------------------------------------------

class Recorder : public WorkOperation {
 public:
  Recorder(std::vector<std::string>& log, std::mutex& mu, std::string name, std::function<void()> body = {})
      : log_(log), mu_(mu), name_(std::move(name)), body_(std::move(body)) {}
  void run() override {
    if (body_) body_();
    std::lock_guard<std::mutex> lock(mu_);
    log_.push_back(name_ + (isCanceled() ? "(cancelled)" : ""));
  }

 private:
  std::vector<std::string>& log_;
  std::mutex& mu_;
  std::string name_;
  std::function<void()> body_;
};

bool WaitUntil(const std::function<bool()>& pred) {
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(milliseconds(10));
  return pred();
}

TEST(SerialWorker, RunsInPostingOrderAndCancelAllEndsWithTheCallback) {
  std::vector<std::string> log;
  std::mutex mu;
  auto size = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return log.size();
  };
  SigleThreadWorker w("W");
  // Posted before start, run after it in order; one posts another to its own worker.
  w.post(std::make_shared<Recorder>(log, mu, "a"));
  w.post(std::make_shared<Recorder>(log, mu, "b", [&] { w.post(std::make_shared<Recorder>(log, mu, "d")); }));
  w.post(std::make_shared<Recorder>(log, mu, "c"));
  w.start();
  ASSERT_TRUE(WaitUntil([&] { return size() == 4; }));
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "d"}));

  // cancelAll while one runs: it and the queued one see the mark, then the callback.
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> running{false};
  w.setCompletionCallback([&] {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back("done");
  });
  w.post(std::make_shared<Recorder>(log, mu, "slow", [&] {
    running = true;
    gate.wait();
  }));
  w.post(std::make_shared<Recorder>(log, mu, "queued"));
  ASSERT_TRUE(WaitUntil([&] { return running.load(); }));
  w.cancelAll();
  release.set_value();
  ASSERT_TRUE(WaitUntil([&] { return size() == 7; }));
  EXPECT_EQ(std::vector<std::string>(log.begin() + 4, log.end()),
            (std::vector<std::string>{"slow(cancelled)", "queued(cancelled)", "done"}));

  // Without a callback the cancel-all step runs and calls nothing.
  SigleThreadWorker bare;
  bare.start();
  bare.cancelAll();
  ASSERT_TRUE(WaitUntil([&] { return bare.pending() == 0; }));
}

// Rows that end a little apart are recorded together: the first row waits
// for the others (here up to a minute), and flush() and stop() record what
// has gathered at once.
TEST(UploadDone, RowsEndingApartGatherIntoOneBatchUntilAFlush) {
  std::mutex mu;
  std::vector<size_t> batches;
  UploadDoneRecorder rec(
      [&](const UploadDoneRecorder::Rows& rows) {
        std::lock_guard<std::mutex> lock(mu);
        batches.push_back(rows.size());
      },
      nullptr, milliseconds(250), seconds(60));
  auto row = [](uint64_t id) {
    auto r = std::make_shared<upload_file_table_data>();
    r->ID = id;
    return r;
  };
  rec.push(row(1));
  std::this_thread::sleep_for(milliseconds(100));  // the next uploads end later
  for (uint64_t id = 2; id <= 5; ++id) rec.push(row(id));
  const auto t0 = steady_clock::now();
  rec.flush();
  EXPECT_LT(steady_clock::now() - t0, seconds(30));
  rec.push(row(6));
  rec.push(row(7));
  rec.stop();
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(batches, (std::vector<size_t>{5, 2}));
}

// What follows the records runs at most once per period however many batches
// come, and always once after the last batch.
TEST(UploadDone, SettlesAtMostOncePerPeriodAndAfterTheLastBatch) {
  using Clock = std::chrono::steady_clock;
  std::atomic<int> batches{0}, settles{0};
  std::atomic<int64_t> lastRecord{0}, lastSettle{0};
  auto stamp = [] { return Clock::now().time_since_epoch().count(); };
  UploadDoneRecorder rec(
      [&](const UploadDoneRecorder::Rows&) {
        std::this_thread::sleep_for(milliseconds(1));
        ++batches;
        lastRecord = stamp();
      },
      [&] {
        ++settles;
        lastSettle = stamp();
      },
      milliseconds(100));
  const auto start = Clock::now();
  std::vector<std::thread> pushers;
  for (int t = 0; t < 3; ++t)
    pushers.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        auto r = std::make_shared<upload_file_table_data>();
        r->ID = static_cast<uint64_t>(t * 1000 + i);
        rec.push(r);
        std::this_thread::sleep_for(milliseconds(2));
      }
    });
  for (auto& t : pushers) t.join();
  rec.flush();
  const double periods = std::chrono::duration<double>(Clock::now() - start).count() / 0.1;
  ASSERT_TRUE(WaitUntil([&] { return lastSettle.load() > lastRecord.load(); })) << "no settle after the last batch";
  EXPECT_GT(batches.load(), 3 * settles.load()) << "settled after most batches";
  EXPECT_LE(settles.load(), static_cast<int>(periods) + 2);
  EXPECT_GE(settles.load(), 2);
  // Nothing more to settle: no further runs.
  const int settled = settles.load();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(settles.load(), settled);
}

// Finished uploads from several pool threads: every row recorded exactly
// once, each thread's rows in the order it pushed them, several rows to a
// batch while a record is slow; a stop records what is still pending, and a
// row pushed after the stop is recorded by its caller.
TEST(UploadDone, RecordsEveryRowOnceInBatchesAndDrainsOnStop) {
  std::mutex mu;
  std::vector<uint64_t> recorded;
  std::vector<size_t> batches;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<bool> blocking{false}, inRecord{false};
  UploadDoneRecorder rec([&](const UploadDoneRecorder::Rows& rows) {
    inRecord = true;
    if (blocking) gate.wait();
    std::this_thread::sleep_for(milliseconds(2));  // a database commit
    std::lock_guard<std::mutex> lock(mu);
    batches.push_back(rows.size());
    for (const auto& r : rows) recorded.push_back(r->ID);
  });
  auto row = [](uint64_t id) {
    auto r = std::make_shared<upload_file_table_data>();
    r->ID = id;
    return r;
  };
  constexpr int kThreads = 3, kEach = 300;
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t)
    pushers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) rec.push(row(static_cast<uint64_t>(t) * 100000 + i));
    });
  for (auto& t : pushers) t.join();
  rec.flush();
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(recorded.size(), static_cast<size_t>(kThreads * kEach));
    std::vector<uint64_t> next(kThreads, 0);
    for (uint64_t id : recorded) {
      const size_t t = id / 100000;
      ASSERT_LT(t, static_cast<size_t>(kThreads));
      EXPECT_EQ(id % 100000, next[t]++) << "out of order or twice";
    }
    EXPECT_LT(batches.size(), recorded.size()) << "never more than one row per record";
    for (size_t b : batches) EXPECT_LE(b, UploadDoneRecorder::kMaxBatch);
  }

  // Rows pending behind a record that is still running are recorded by stop().
  blocking = true;
  inRecord = false;
  rec.push(row(900000));
  ASSERT_TRUE(WaitUntil([&] { return inRecord.load(); }));
  for (int i = 1; i <= 4; ++i) rec.push(row(900000 + i));
  auto stopped = std::async(std::launch::async, [&] { rec.stop(); });
  EXPECT_EQ(stopped.wait_for(milliseconds(100)), std::future_status::timeout);
  release.set_value();
  stopped.get();
  rec.push(row(999999));  // after the stop: recorded at once by this thread
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_GE(recorded.size(), 6u);
  EXPECT_EQ(std::vector<uint64_t>(recorded.end() - 6, recorded.end()),
            (std::vector<uint64_t>{900000, 900001, 900002, 900003, 900004, 999999}));
}

// ---------------------------------------------------------------------------

class Dispatcher : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    db = std::make_unique<Scripted>(std::vector<std::string>{R"({"code":0,"msg":""})"},
                                    std::vector<std::string>{ledger_once::kFunction});
    RpcClientHolder::instance().set(std::make_shared<DataBaseRpcClient>(db->port()),
                                    std::make_shared<CorvantaAppRpcClient>(testsupport::FreeLoopbackPort()));
  }
  void TearDown() override { RpcClientHolder::instance().set(nullptr, nullptr); }
  static Json::Value Call(const std::string& func, const std::string& data = "null") {
    return ledger_json::ParseLenient(ShuttledRPCServer::_invoke("{\"func\":\"" + func + "\",\"data\":" + data + "}"));
  }
  std::unique_ptr<Scripted> db;
};

TEST_F(Dispatcher, AnswersEachCommandWithItsCode) {
  const Json::Value ok = ledger_json::ParseLenient(R"({"code":0,"data":null})");
  EXPECT_EQ(Call("pauseDownloadFiles", R"([{"taskid":5}])"), ok);
  EXPECT_EQ(Call("noSuchCommand")["code"].asInt(), 10000);
  EXPECT_EQ(ledger_json::ParseLenient(ShuttledRPCServer::_invoke("not json"))["code"].asInt(), 10000);
  EXPECT_EQ(Call("set_tf_thread_count", R"({"upload":2,"download":2})"),
            ledger_json::ParseLenient(R"({"code":-1,"data":null})"));
  // Before the transfer work starts, the folder commands have no parser.
  EXPECT_EQ(Call("cancelAllUploadFiles")["code"].asInt(), 9113);
  EXPECT_EQ(Call("uploadFolders", R"([{"p_xid":1,"space_type":0,"path":"/x"}])")["code"].asInt(), 9113);
  EXPECT_EQ(Call("cancelAllDownloadFiles")["code"].asInt(), 9114);
  EXPECT_EQ(Call("downloadFolders", "[]")["code"].asInt(), 9114);
  // An empty upload list is answered 0 without a database call.
  EXPECT_EQ(Call("uploadFiles", "[]")["code"].asInt(), 0);
  EXPECT_TRUE(db->requests().empty());
  EXPECT_EQ(Call("uploadFiles", R"([{"NAME":"a"}])")["code"].asInt(), 0);
  EXPECT_EQ(db->requests().size(), 1u);
  // Wrongly typed data of a known command gets an answer, not a crash: the
  // session and identity commands refuse it, naming the member, and keep
  // what they had; the task commands answer 0 whatever their data.
  EXPECT_EQ(Call("init_user_info", R"({"xid":7,"token":"t-7"})")["code"].asInt(), 0);
  for (const char* data : {R"({"xid":"abc"})", R"({"xid":"12","token":"t-8"})", R"({"xid":8,"token":5})",
                           R"({"xid":8,"CrytoType":"x"})", R"({"xid":-8})", "[1]"}) {
    SCOPED_TRACE(data);
    Json::Value got = Call("init_user_info", data);
    EXPECT_EQ(got["code"].asInt(), -1);
    EXPECT_FALSE(got["msg"].asString().empty());
    EXPECT_EQ(ServiceSession::Current()->userXid, 7u);
    EXPECT_EQ(ServiceSession::Current()->token, "t-7");
  }
  EXPECT_NE(Call("init_user_info", R"({"xid":"abc"})")["msg"].asString().find("xid"), std::string::npos);
  EXPECT_EQ(Call("init_client_context", R"({"clientVersion":"1.0","deviceId":"d"})")["code"].asInt(), 0);
  EXPECT_EQ(Call("init_client_context", R"({"clientVersion":"9.9","module_path":7})")["code"].asInt(), -1);
  EXPECT_EQ(ClientContext::GetInstance().clientVersion(), "1.0");
  EXPECT_EQ(Call("set_tf_thread_count", R"({"upload":"many"})")["msg"].asString().empty(), false);
  EXPECT_EQ(Call("pauseUploadFiles", R"({"taskid":"x"})")["code"].asInt(), 0);
  // Failures say what failed.
  for (const std::string& text : {std::string("not json"), std::string(R"({"func":"noSuchCommand"})"),
                                  std::string(R"({"func":"cancelAllUploadFiles"})")}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ledger_json::ParseLenient(ShuttledRPCServer::_invoke(text))["msg"].asString().empty());
  }
  // The direct "uploadFolders" answers {"code","msg"} as well.
  EXPECT_EQ(ledger_json::ParseLenient(ShuttledRPCServer::_uploadFolders(R"([{"xid":1,"path":"/x"}])"))["code"].asInt(),
            9113);
  // The direct "uploadFiles" answers {"code","msg"}.
  EXPECT_EQ(ledger_json::ParseLenient(ShuttledRPCServer::_uploadFiles(R"([{"NAME":"b"}])")),
            ledger_json::ParseLenient(R"({"code":0,"msg":""})"));
}

// ---------------------------------------------------------------------------

TEST(TaskEnd, StatusFollowsTheResultAndKeepsLaterCommands) {
  struct Case {
    int before;
    int result;
    int after;
  } cases[] = {
      {1, 0, 3}, {1, 8, 5}, {4, 0, 3}, {4, 8, 4}, {6, 8, 6}, {0, 8, 0},
  };
  for (const auto& c : cases) {
    download_file_table_data row;
    row.STATUS = c.before;
    FinishStatus(row, c.result);
    EXPECT_EQ(row.STATUS, c.after) << c.before << " " << c.result;
  }
}

TEST(LocalTarget, NamesThatLeaveTheFolderAreRefused) {
  struct Case {
    const char* path;
    std::string name;
    bool ok;
  } cases[] = {
      {"/home/u/dl", "a.txt", true}, {"/home/u/dl", "..a", true},
      {"/home/u/dl", "..", false},   {"/home/u/dl", ".", false},
      {"/home/u/dl", "", false},     {"/home/u/dl", "a/b", false},
      {"/home/u/dl", "a\\b", false}, {"/home/u/dl", std::string("a\0b", 3), false},
      {"dl", "a.txt", false},        {"/home/u/dl", "\xe2\x80\xaetxt.exe", false},
      {"/home/u/dl", " ", false},    {"/home/u/dl", "a\nb", false},
  };
  for (const auto& c : cases) {
    download_file_table_data row;
    row.PATH = c.path;
    row.NAME = c.name;
    EXPECT_EQ(CheckLocalTarget(row).empty(), c.ok) << c.path << " " << c.name;
  }
  download_file_table_data row;
  row.PATH = "/d/files";
  row.NAME = "a.txt";
  EXPECT_EQ(Utf16ToUtf8(download_task_data(std::make_shared<download_file_table_data>(row)).getLocalFilePath()),
            "/d/files/a.txt");
}

// The retry rule of the transfer manager: which results are network
// failures (tried again), and the waits before the retries.
TEST(RetryRule, NetworkFailuresAreTriedAgainAndNothingElse) {
  struct Case {
    const char* what;
    int code;
    bool retried;
  } cases[] = {
      {"no answer", Err_Http_No_return, true},
      {"unreadable transfer or HTTP failure", Err_Curl_ReturnDataErr, true},
      {"connection refused", Err_Curl_CouldntConnect, true},
      {"host not resolved", Err_Curl_CouldntResolveHost, true},
      {"time-out", Err_Curl_Operation_Timedout, true},
      {"curl: couldn't connect", HttpOutcome::FromCurlCode(CURLE_COULDNT_CONNECT), true},
      {"curl: couldn't resolve", HttpOutcome::FromCurlCode(CURLE_COULDNT_RESOLVE_HOST), true},
      {"curl: time-out", HttpOutcome::FromCurlCode(CURLE_OPERATION_TIMEDOUT), true},
      {"curl: partial file", HttpOutcome::FromCurlCode(CURLE_PARTIAL_FILE), true},
      {"curl: empty reply", HttpOutcome::FromCurlCode(CURLE_GOT_NOTHING), true},
      {"curl: send error", HttpOutcome::FromCurlCode(CURLE_SEND_ERROR), true},
      {"curl: receive error", HttpOutcome::FromCurlCode(CURLE_RECV_ERROR), true},
      {"curl: HTTP/2 stream", HttpOutcome::FromCurlCode(CURLE_HTTP2_STREAM), true},
      {"success", Err_None, false},
      {"curl: aborted by the user", HttpOutcome::FromCurlCode(CURLE_ABORTED_BY_CALLBACK), false},
      {"user cancel", Err_UserCancel, false},
      {"parameter", Err_ParamError, false},
      {"local file system", Err_Local_FileSystem, false},
      {"malformed answer", Err_Server_Unknown, false},
      {"unparsable result", Err_Parse_ServerResultError, false},
      {"no space", Err_Local_No_Enough_Space, false},
      {"HTTP 400", Err_Curl_PageNotFound, false},
      {"local read", Err_Local_Read, false},
      {"block count", Err_Down_BlockCount, false},
      {"changed file", Err_Local_FileChanged, false},
      {"bad data", Err_DATA_BAD_INOPERABLE, false},
      {"login required", Err_Login_Required, false},
      {"not found on the server", Err_File_Not_Exists_Server, false},
      {"not a regular file", Err_Local_Not_Regular, false},
      {"RPC time-out", Err_Rpc_Timeout, false},
  };
  for (const Case& c : cases) EXPECT_EQ(TransferMgr::IsNetworkFailure(c.code), c.retried) << c.what << " " << c.code;
}

TEST(RetryRule, WaitsDoubleFromFiveSecondsUpToFiveMinutes) {
  const int expected[] = {5, 10, 20, 40, 80, 160, 300, 300, 300, 300, 300, 300};
  for (int made = 0; made < static_cast<int>(std::size(expected)); ++made)
    EXPECT_EQ(TransferMgr::RetryWaitSeconds(made), expected[made]) << made;
  EXPECT_EQ(TransferMgr::RetryWaitSeconds(1000), 300);
}

// The retry timer runs each callback once its delay has passed, the earliest
// first, also one scheduled while the loop already waits for a later one.
TEST(RetryTimer, RunsEachCallbackAfterItsDelayEarliestFirst) {
  std::mutex mu;
  std::vector<std::pair<std::string, steady_clock::time_point>> ran;
  auto note = [&](const char* what) {
    return [&, what] {
      std::lock_guard<std::mutex> lock(mu);
      ran.emplace_back(what, steady_clock::now());
    };
  };
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return ran.size();
  };
  RetryTimer timer;
  const auto start = steady_clock::now();
  timer.schedule(milliseconds(400), note("late"));
  timer.schedule(milliseconds(200), note("middle"));
  timer.schedule(milliseconds(0), note("soon"));
  ASSERT_TRUE(WaitUntil([&] { return count() == 3; }));
  ASSERT_EQ(ran[0].first, "soon");
  ASSERT_EQ(ran[1].first, "middle");
  ASSERT_EQ(ran[2].first, "late");
  EXPECT_GE(ran[1].second - start, milliseconds(200));
  EXPECT_GE(ran[2].second - start, milliseconds(400));
}

// stop() while the loop waits for a retry that is not due yet: the waiting
// callbacks are dropped unrun, stop() returns without waiting for them, and
// nothing scheduled later runs. The list the loop waits on is cleared under
// it, so the wait must not keep reading it (a sanitizer build sees that).
// The pauses give stop() before the loop waits as well as during the wait,
// with and without a callback run before.
TEST(RetryTimer, StopWhileTheLoopWaitsDropsTheWaitingRetries) {
  for (const auto pause : {milliseconds(0), milliseconds(1), milliseconds(20), milliseconds(50)}) {
    for (const bool ranOne : {false, true}) {
      SCOPED_TRACE("pause " + std::to_string(pause.count()) + " ms" + (ranOne ? ", one run before" : ""));
      std::atomic<int> late{0};
      std::promise<void> first;
      RetryTimer timer;
      if (ranOne) timer.schedule(milliseconds(0), [&] { first.set_value(); });
      timer.schedule(hours(1), [&] { ++late; });
      timer.schedule(hours(2), [&] { ++late; });
      if (ranOne) {
        ASSERT_EQ(first.get_future().wait_for(seconds(30)), std::future_status::ready);
      }
      std::this_thread::sleep_for(pause);
      const auto t0 = steady_clock::now();
      timer.stop();
      EXPECT_LT(steady_clock::now() - t0, seconds(30));
      timer.schedule(milliseconds(0), [&] { ++late; });
      timer.stop();
      EXPECT_EQ(late.load(), 0);
    }
  }
}

TEST(Text, FourByteCharactersRoundTrip) {
  const std::string name = "\xF0\x9F\x98\x80 файл 文件 \xF0\x90\x8D\x88";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(name)), name);
}

// Growing the pool starts threads at once; shrinking lets the surplus end
// after its task, never below the new count.
TEST(Pool, SetThreadCountGrowsAtOnceAndShrinksBetweenTasks) {
  CThreadPoolV2 pool(1);
  std::atomic<int> concurrent{0}, peak{0};
  std::promise<void> go;
  auto gate = go.get_future().share();
  auto task = [&] {
    int now = ++concurrent;
    int p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    gate.wait();
    --concurrent;
  };
  pool.SetThreadCount(4);
  for (int i = 0; i < 4; ++i) pool.AsyncRun(task);
  ASSERT_TRUE(WaitUntil([&] { return concurrent.load() == 4; }));
  EXPECT_EQ(pool.QueuedCount(), 0);
  pool.SetThreadCount(2);
  go.set_value();
  ASSERT_TRUE(WaitUntil([&] { return concurrent.load() == 0; }));
  std::promise<void> go2;
  auto gate2 = go2.get_future().share();
  std::atomic<int> running{0}, finished{0};
  for (int i = 0; i < 4; ++i)
    pool.AsyncRun([&] {
      ++running;
      gate2.wait();
      ++finished;
    });
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_LE(running.load(), 2);
  EXPECT_GE(running.load(), 1);
  go2.set_value();
  // Every task is past its gate before the gate and the counters go with this
  // scope (an empty queue alone does not say so).
  ASSERT_TRUE(WaitUntil([&] { return finished.load() == 4; }));
  EXPECT_EQ(pool.QueuedCount(), 0);
  EXPECT_EQ(peak.load(), 4);
}

}  // namespace
