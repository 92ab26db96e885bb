// Keeperd as a real process in a temporary home: the stand-in file service
// over HTTPS, a recorder in place of the interface program, and every
// operation called over real RPC.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "HomeTest.h"
#include "InvokeRecorder.h"
#include "JsonCovers.h"
#include "ServicePortMgr.h"
#include "ZipReader.h"
#include "rpc/rpc.h"
#include "win32/JsonText.h"

using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;

namespace {

const char kParseFailure[] = R"({"code":-1 ,"msg":"fail to parse input Json data !"})";
const char kHexKey[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const char kClientKey[] = "client-key-never-logged";

Json::Value Parse(const std::string& text) {
  Json::Value v;
  if (!jsontext::ParseLenient(text, v)) return Json::Value();
  return v;
}

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

Json::Value U(uint64_t v) { return Json::Value(static_cast<Json::UInt64>(v)); }

using testsupport::Covers;
// The interface program's stand-in: records the "invoke" requests it gets.
using UiRecorder = testsupport::InvokeRecorder;

testsupport::FileServiceOptions Tls() {
  testsupport::FileServiceOptions o;
  o.tls = true;
  return o;
}

class KeeperdProcess : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs.ok()) << fs.error();
    configured_port = testsupport::FreeLoopbackPort();
    ASSERT_GT(configured_port, 0);
    testsupport::WriteAll(home.file("config.ini"), "[common]\nca_file=" + fs.ca_file() +
                                                       "\ncrash_report_url=" + fs.base_url() +
                                                       "/checkup\n[CorvantaApp]\nport=" + std::to_string(ui.port()) +
                                                       "\n[Keeperd]\nport=" + std::to_string(configured_port) + "\n");
  }

  // Starts Keeperd and waits for its "serviceInitialized".
  void Start() {
    size_t before = ui.Calls().size();
    keeperd = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("Keeperd")});
    ASSERT_TRUE(keeperd->running());
    auto deadline = steady_clock::now() + seconds(20 * testsupport::kStartSlowdown);
    while (steady_clock::now() < deadline && ui.Calls().size() == before) std::this_thread::sleep_for(milliseconds(20));
    ASSERT_GT(ui.Calls().size(), before) << "Keeperd did not announce itself";
    client = std::make_unique<rpc::rpc_client>("127.0.0.1", PublishedPort());
  }

  int PublishedPort() {
    return ServicePortMgr::PortFromText(testsupport::ReadAll(home.file("config.ini")), "Keeperd", 0);
  }

  // The answer text of one RPC call; "<failed>" when none came.
  std::string Raw(const std::string& func, const std::string& text, int timeout = 60) {
    // A Keeperd that never started leaves no client: fail, do not crash.
    if (!client) {
      ADD_FAILURE() << "no client: Keeperd was not started";
      return "<failed>";
    }
    rpc::rpc_request req(text);
    rpc::rpc_response resp;
    if (!client->invoke(func, req, resp, timeout)) return "<failed>";
    return resp.getContent();
  }
  std::string Invoke(const std::string& func, const Json::Value& data) {
    Json::Value call;
    call["func"] = func;
    call["data"] = data;
    return Raw("invoke", Compact(call));
  }
  Json::Value InvokeJson(const std::string& func, const Json::Value& data = Json::Value()) {
    return Parse(Invoke(func, data));
  }

  // The session as the interface program hands it over after a login.
  void HandOver(const std::string& login, const std::string& password) {
    token = fs.Login(login, password);
    ASSERT_FALSE(token.empty());
    Json::Value info = FsApi("/v1/account/info")["data"];
    me = info["xid"].asUInt64();
    cage = info["cage_home"].asUInt64();
    share = info["share_home"].asUInt64();
    ASSERT_NE(cage, 0u);
    ASSERT_EQ(Invoke("init_client_context", ClientContext()), "{\"code\":0,\"data\":null}\n");
    ASSERT_EQ(Invoke("init_user_info", UserInfo(fs.api_host(), token)), "{\"code\":0,\"data\":null}\n");
  }
  Json::Value ClientContext() {
    Json::Value ctx;
    ctx["clientVersion"] = "3.1.0";
    ctx["deviceId"] = "device-keeperd-test";
    ctx["clientName"] = "CorvantaApp";
    ctx["os_version"] = "Debian 12";
    ctx["User-Agent"] = "Corvanta/3.1.0";
    ctx["module_path"] = home.path();
    return ctx;
  }
  Json::Value UserInfo(const std::string& host, const std::string& tok) {
    Json::Value u;
    u["use_https"] = true;
    u["host_api"] = host;
    u["up_blk_host"] = fs.host_slashes();
    u["down_blk_host"] = fs.host_slashes();
    u["private_home_xid"] = U(cage);
    u["share_home_xid"] = U(share);
    u["xid"] = U(me);
    u["user_name"] = "demo";
    u["token"] = tok;
    u["CrytoType"] = 0;
    u["HexKey"] = kHexKey;
    u["Env.timestamp"] = U(1700000000);
    u["Env.client_key"] = kClientKey;
    u["Env.domain_id"] = 1;
    u["Env.user_xid"] = U(me);
    u["Env.xid"] = 5;
    return u;
  }

  // The stand-in's own API as the logged-in user.
  Json::Value FsApi(const std::string& path, Json::Value body = Json::Value(Json::objectValue)) {
    body["token"] = token;
    return fs.Api(path, body);
  }
  // The item of that name and type (1 folder, 0 file) in `parent`; null when none.
  Json::Value Item(uint64_t parent, const std::string& name, int xtype) {
    Json::Value b;
    b["xid"] = U(parent);
    b["name"] = name;
    b["xtype"] = xtype;
    Json::Value a = FsApi("/v1/cairn/level/match", b);
    return a["code"].asInt() == 0 ? a["data"] : Json::Value();
  }
  // The stand-in's details of an item (with "locked" and "subscribed").
  Json::Value Info(uint64_t xid) {
    Json::Value b;
    b["xid"] = U(xid);
    return FsApi("/v1/cairn/info", b)["data"];
  }
  uint64_t Child(uint64_t parent, const std::string& name, int xtype) {
    return Item(parent, name, xtype)["xid"].asUInt64();
  }
  uint64_t Import(uint64_t parent, const std::string& name, const std::string& content) {
    Json::Value rule;
    rule["action"] = "import";
    rule["parent"] = U(parent);
    rule["name"] = name;
    rule["content"] = content;
    Json::Value a = fs.Hook(rule);
    EXPECT_EQ(a["code"].asInt(), 0) << a.toStyledString();
    return a["data"]["xid"].asUInt64();
  }

  // Requests the stand-in got, by path, leaving out the test's own controls.
  Json::Value ApiCounters() {
    Json::Value c = fs.Counters();
    if (c.isObject()) c.removeMember("/__test/hooks");
    return c;
  }

  rpc::rpc_init init;
  testsupport::FileServiceProcess fs{Tls()};
  UiRecorder ui;
  int configured_port = 0;
  std::unique_ptr<ChildProcess> keeperd;
  std::unique_ptr<rpc::rpc_client> client;
  std::string token;
  uint64_t me = 0, cage = 0, share = 0;
};

TEST_F(KeeperdProcess, StartsAnnouncesItselfAndEndsWithItsInput) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto calls = ui.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Compact(calls[0]), R"({"data":{"ServiceName":"Keeperd"},"func":"serviceInitialized"})");
  EXPECT_EQ(PublishedPort(), configured_port);
  EXPECT_EQ(Raw("test_invoke", "anything at all"), "call test_invoke successfully!");
  EXPECT_EQ(Raw("test_invoke", ""), "call test_invoke successfully!");
  std::string log = AllLogs();
  EXPECT_NE(log.find("Keeperd begin run..."), std::string::npos);
  EXPECT_NE(log.find("通用服务写入端口号：" + std::to_string(configured_port) + "完毕"), std::string::npos);

  keeperd->CloseStdin();
  EXPECT_EQ(keeperd->Wait(seconds(10)), 0);
  EXPECT_NE(AllLogs().find("Keeperd exit！"), std::string::npos);
}

// A crash leaves a dump and sends the report: before the hand-over it names
// the program and no device, afterwards the session's user and the device.
TEST_F(KeeperdProcess, ACrashLeavesADumpAndSendsTheReportNamingTheSessionOnceKnown) {
  for (bool handedOver : {false, true}) {
    SCOPED_TRACE(handedOver);
    ASSERT_NO_FATAL_FAILURE(Start());
    if (handedOver) {
      ASSERT_NO_FATAL_FAILURE(HandOver("demo", "demo123"));
    }
    const Json::Value::ArrayIndex before = fs.Uploads().size();
    ASSERT_EQ(::kill(keeperd->pid(), SIGSEGV), 0);
    EXPECT_EQ(keeperd->Wait(seconds(10)), 1);
    Json::Value got;
    for (auto deadline = steady_clock::now() + seconds(30); steady_clock::now() < deadline && got.size() <= before;
         std::this_thread::sleep_for(milliseconds(100)))
      got = fs.Uploads();
    ASSERT_EQ(got.size(), before + 1);
    const Json::Value& query = got[before]["query"];
    EXPECT_EQ(query["u"], handedOver ? "demo" : "Keeperd");
    EXPECT_EQ(query["agent"], handedOver ? "device-keeperd-test" : "unkonwn_device");
    bool dumped = false;
    for (const auto& [name, bytes] : testsupport::ReadZip(got[before]["file"].asString()))
      dumped |= name.rfind("Dump_Keeperd_", 0) == 0;
    EXPECT_TRUE(dumped);
  }
}

TEST_F(KeeperdProcess, TakenPortsMoveItUpAndTheBoundPortIsWrittenBack) {
  // Two ports in a row held by other servers (tried afresh until both can be had).
  rpc::rpc_service empty;
  std::vector<std::unique_ptr<rpc::rpc_server>> squatters;
  for (int attempt = 0; attempt < 50 && squatters.size() < 2; ++attempt) {
    squatters.clear();
    configured_port = testsupport::FreeLoopbackPort();
    for (int p : {configured_port, configured_port + 1}) {
      auto server = std::make_unique<rpc::rpc_server>("127.0.0.1", p);
      server->bindService(empty, "");
      try {
        server->start();
      } catch (const std::exception&) {
        break;
      }
      squatters.push_back(std::move(server));
    }
  }
  ASSERT_EQ(squatters.size(), 2u);
  testsupport::WriteAll(home.file("config.ini"), "[CorvantaApp]\nport=" + std::to_string(ui.port()) +
                                                     "\n[Keeperd]\nport=" + std::to_string(configured_port) + "\n");
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_GE(PublishedPort(), configured_port + 2);
  std::string log = AllLogs();
  for (int p : {configured_port, configured_port + 1})
    EXPECT_NE(log.find("Keeperd Server start error on port [" + std::to_string(p) + "],retry port[" +
                       std::to_string(p + 1) + "]"),
              std::string::npos)
        << p;
  EXPECT_EQ(Raw("test_invoke", "{}"), "call test_invoke successfully!");
  // A number on its input ends it too.
  ASSERT_TRUE(keeperd->WriteStdin("1\n"));
  EXPECT_EQ(keeperd->Wait(seconds(10)), 0);
}

// One call of the table: `data` and `shape` are JSON texts in which ${name}
// stands for a value known or captured earlier; the answer must hold every
// member of `shape`. `capture` ("name=path", path members split by ".")
// keeps a value of the answer for later steps.
struct Step {
  const char* func;
  const char* data;
  const char* shape;
  const char* capture = nullptr;
};

// The enveloped operations answer exactly {"code","data"}; the others pass
// the file service's own answer on.
const std::set<std::string> kEnveloped = {
    "page_list_continue", "page_list",          "share_root_list_continue", "share_root_list",
    "cairn_delete",       "cairn_create_dir",   "cairn_create_public_root", "init_client_context",
    "init_user_info",     "cairn_batch_delete", "gloabal_content_search",   "get_root_create_limit_info"};

const Step kSteps[] = {
    // Folders in both spaces.
    {"cairn_create_dir", R"({"xid":${cage},"is_share":false,"name":"Reports 报告"})",
     R"({"code":0,"data":{"p_xid":${cage},"is_share":false,"name":"Reports 报告"}})", "A=data.new_xid"},
    {"cairn_create_dir", R"({"xid":${cage},"name":"Copies"})", R"({"code":0,"data":{"is_share":false}})",
     "C=data.new_xid"},
    {"cairn_create_dir", R"({"xid":${cage},"name":"Doomed"})", R"({"code":0})", "D=data.new_xid"},
    {"cairn_create_dir", R"({"xid":${cage},"name":"Reports 报告"})", R"({"code":4043,"data":{"new_xid":${A}}})"},
    {"cairn_create_dir", R"({"xid":${pub},"is_share":true,"name":"Team"})",
     R"({"code":0,"data":{"p_xid":${pub},"is_share":true}})", "T=data.new_xid"},
    // Item operations.
    {"cairn_rename", R"({"xid":${f1},"is_share":false,"name":"alpha renamed.txt"})", R"({"code":0})"},
    {"cairn_rename", R"({"xid":${t1},"is_share":true,"name":"team notes.txt"})", R"({"code":0})"},
    {"cairn_move", R"({"xid":${f1},"dstXid":${A},"is_share":false})", R"({"code":0})"},
    {"cairn_move", R"({"xid":${t1},"dstXid":${T},"is_share":true})", R"({"code":0})"},
    {"cairn_copy", R"({"xid":${f1},"dstXid":${C},"is_share":false})", R"({"code":0})"},
    {"cairn_copy", R"({"xid":${f1},"dstXid":${C},"is_share":false})", R"({"code":4010})"},
    {"cairn_batch_copy", R"({"xids":[${f2},${f3}],"dstXid":${C},"is_share":false})", R"({"code":0})"},
    {"cairn_batch_move", R"({"xids":[${f2}],"dstXid":${A},"is_share":false})", R"({"code":0})"},
    {"cairn_delete", R"({"xid":${f3},"is_share":false})", R"({"code":0,"data":null})"},
    {"cairn_batch_delete", R"({"xids":[${D}],"is_share":false})", R"({"code":0,"data":{"code":0}})"},
    {"cairn_batch_delete", R"({"xids":[]})", R"({"code":0,"data":null})"},
    // Locks and subscriptions.
    {"file_lock", R"({"xid":${f1}})", R"({"code":0})"},
    {"file_lock", R"({"xid":${f2}})", R"({"code":0})"},
    {"file_unlock", R"({"xid":${f2}})", R"({"code":0})"},
    {"folder_subscribe", R"({"xid":${A}})", R"({"code":0})"},
    {"folder_subscribe", R"({"xid":${C}})", R"({"code":0})"},
    {"folder_unsubscribe", R"({"xid":${C}})", R"({"code":0})"},
    // Listings with cursors.
    {"page_list", R"({"xid":${cage},"is_share":false,"sortBy":1,"order":1,"pageMax":2,"pageIdx":0})",
     R"({"code":0,"data":{"has_more":1}})", "cur=data.cursor"},
    {"page_list_continue", R"({"xid":${cage},"is_share":false,"sortBy":1,"order":1,"cursor":${cur}})", R"({"code":0})",
     "cur2=data.cursor"},
    {"page_list", R"({"xid":${T},"is_share":true,"sortBy":1,"order":1,"pageMax":100})",
     R"({"code":0,"data":{"has_more":0,"result":[{"name":"team notes.txt","xid":${t1}}]}})"},
    // The share root comes from the session, whatever the request names.
    {"share_root_list", R"({"sortBy":1,"order":1,"xid":987654321})",
     R"({"code":0,"data":{"result":[{"name":"Board"},{"name":"Public"}]}})", "rc=data.cursor"},
    {"share_root_list_continue", R"({"sortBy":1,"order":1,"cursor":${rc}})",
     R"({"code":0,"data":{"has_more":0,"result":[]}})"},
    // An empty cursor asks for the first batch.
    {"cairn_get_sub_items", R"({"xid":${A},"is_share":false,"sortBy":1,"order":1,"cursor":""})",
     R"({"code":0,"data":{"result":[{"name":"alpha renamed.txt"},{"name":"beta.txt"}]}})", "sc=data.cursor"},
    {"cairn_get_sub_items", R"({"xid":${A},"is_share":false,"cursor":${sc}})",
     R"({"code":0,"data":{"has_more":0,"result":[]}})"},
    {"cairn_get_sub_items", R"({"xid":${T},"is_share":true,"sortBy":1,"order":1})",
     R"({"code":0,"data":{"result":[{"name":"team notes.txt","xid":${t1}}]}})"},
    // Search.
    {"gloabal_content_search",
     R"({"name":"renamed","isShare":0,"start":0,"offset":10,"sortBy":1,"order":1,"xmime":""})",
     R"({"code":0,"data":[{"name":"alpha renamed.txt"},{"name":"alpha renamed.txt"}]})"},
    // Public roots.
    {"get_root_create_limit_info", R"({"user_xid":${me}})", R"({"code":0,"data":{"enable":true}})"},
    {"cairn_create_public_root", R"({"name":"Projects 项目","desc":"季度","perm":[]})", R"({"code":0,"data":null})"},
    // Notices: two announcements and one broadcast are waiting.
    {"system_notice_unread", R"({"cursor":0})", R"({"code":0,"data":[{},{}]})", "an=data.0.announce_id"},
    {"system_notice_read", R"({"announceId":${an}})", R"({"code":0,"data":{"announce_id":${an},"status":1}})"},
    {"system_notice_delete", R"({"announceId":${an}})", R"({"code":0})"},
    {"system_notice_id_list", "null", R"({"code":0,"data":[${an}]})"},
    {"system_notice_unread", R"({"cursor":0})", R"({"code":0,"data":[{}]})"},
    {"company_notice_unread", R"({"cursor":0})", R"({"code":0,"data":[{}]})", "bc=data.0.broadcast_id"},
    {"company_notice_read", R"({"broadcastId":${bc}})", R"({"code":0,"data":{"broadcast_id":${bc}}})"},
    {"company_notice_delete", R"({"broadcastId":${bc}})", R"({"code":0})"},
    {"company_notice_id_list", "{}", R"({"code":0,"data":[${bc}]})"},
    {"company_notice_unread", R"({"cursor":0})", R"({"code":0,"data":[]})"},
};

std::string Substitute(std::string text, const std::map<std::string, std::string>& vars) {
  for (size_t p; (p = text.find("${")) != std::string::npos;) {
    size_t end = text.find('}', p);
    std::string name = text.substr(p + 2, end - p - 2);
    auto it = vars.find(name);
    if (it == vars.end()) {
      ADD_FAILURE() << "no value for " << name;
      return text;
    }
    text.replace(p, end - p + 1, it->second);
  }
  return text;
}

Json::Value At(Json::Value v, const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (v.isArray())
      v = v.get(static_cast<Json::ArrayIndex>(std::stoul(part)), Json::Value());
    else if (v.isObject())
      v = v.get(part, Json::Value());
    else
      return Json::Value();
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return v;
}

TEST_F(KeeperdProcess, EveryOperationOverRpcChangesTheFileService) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(HandOver("demo", "demo123"));
  const uint64_t pub = Child(share, "Public", 1);
  ASSERT_NE(pub, 0u);
  std::map<std::string, std::string> vars = {
      {"cage", std::to_string(cage)},
      {"pub", std::to_string(pub)},
      {"me", std::to_string(me)},
      {"f1", std::to_string(Import(cage, "alpha.txt", "alpha"))},
      {"f2", std::to_string(Import(cage, "beta.txt", "beta"))},
      {"f3", std::to_string(Import(cage, "gamma.txt", "gamma"))},
      {"t1", std::to_string(Import(pub, "team.txt", "team"))},
  };
  std::map<std::string, Json::Value> answers;  // by step, for the paging check below
  std::set<std::string> called = {"init_client_context", "init_user_info"};
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& s = kSteps[i];
    std::string data = Substitute(s.data, vars);
    SCOPED_TRACE("step " + std::to_string(i) + ": " + s.func + " " + data);
    std::string text = Invoke(s.func, Parse(data));
    ASSERT_NE(text, "<failed>");
    Json::Value got = Parse(text);
    Json::Value want = Parse(Substitute(s.shape, vars));
    ASSERT_TRUE(want.isObject()) << s.shape;
    std::string where;
    EXPECT_TRUE(Covers(want, got, where)) << where << "\nanswer: " << text;
    if (kEnveloped.count(s.func)) {
      EXPECT_EQ(got.getMemberNames(), (std::vector<std::string>{"code", "data"})) << text;
    }
    if (s.capture) {
      std::string c = s.capture;
      auto eq = c.find('=');
      Json::Value v = At(got, c.substr(eq + 1));
      ASSERT_FALSE(v.isNull()) << "nothing at " << c;
      vars[c.substr(0, eq)] = Compact(v);
    }
    answers[std::to_string(i)] = got;
    called.insert(s.func);
  }
  EXPECT_EQ(called.size(), 30u);
  auto id = [&](const char* name) { return std::stoull(vars.at(name)); };
  const uint64_t A = id("A"), C = id("C"), f1 = id("f1"), f2 = id("f2"), f3 = id("f3");

  // Renamed, moved, copied and deleted where the stand-in keeps them.
  EXPECT_EQ(Child(cage, "alpha.txt", 0), 0u);
  EXPECT_EQ(Child(cage, "alpha renamed.txt", 0), 0u);
  EXPECT_EQ(Child(A, "alpha renamed.txt", 0), f1);
  EXPECT_EQ(Child(A, "beta.txt", 0), f2);
  EXPECT_EQ(Child(cage, "beta.txt", 0), 0u);
  for (const char* name : {"alpha renamed.txt", "beta.txt", "gamma.txt"}) {
    uint64_t copy = Child(C, name, 0);
    EXPECT_NE(copy, 0u) << name;
    EXPECT_TRUE(copy != f1 && copy != f2 && copy != f3) << name;
  }
  EXPECT_EQ(Child(cage, "gamma.txt", 0), 0u);
  EXPECT_EQ(Child(cage, "Doomed", 1), 0u);
  EXPECT_EQ(Child(id("T"), "team notes.txt", 0), id("t1"));
  EXPECT_NE(Child(share, "Projects 项目", 1), 0u);
  // Locks and subscriptions.
  EXPECT_EQ(Info(f1)["locked"].asInt(), 1);
  EXPECT_EQ(Info(f2)["locked"].asInt(), 0);
  EXPECT_EQ(Info(A)["subscribed"].asInt(), 1);
  EXPECT_EQ(Info(C)["subscribed"].asInt(), 0);

  // The two pages of the personal root hold its listing, in order.
  Json::Value v1;
  v1["xid"] = U(cage);
  v1["sortBy"] = 1;
  v1["order"] = 1;
  Json::Value all = FsApi("/v1/cairn/dir/cage/page/list", v1)["data"];
  std::vector<uint64_t> want, paged;
  for (const auto& item : all) want.push_back(item["xid"].asUInt64());
  int first = -1;
  for (size_t i = 0; i < std::size(kSteps); ++i)
    if (std::string(kSteps[i].func) == "page_list" && first < 0) first = static_cast<int>(i);
  ASSERT_GE(first, 0);
  for (int i : {first, first + 1})
    for (const auto& item : answers[std::to_string(i)]["data"]["result"]) paged.push_back(item["xid"].asUInt64());
  ASSERT_GT(want.size(), 2u);
  want.resize(std::min<size_t>(want.size(), paged.size()));
  EXPECT_EQ(paged, want);

  // Every call was logged; the token and the transfer key never were.
  std::string logs = AllLogs();
  EXPECT_NE(logs.find("CRpcService::invoke(cairn_rename)called，input data:"), std::string::npos);
  EXPECT_NE(logs.find("CRpcService::invoke(init_user_info)called"), std::string::npos);
  EXPECT_EQ(logs.find(token), std::string::npos);
  EXPECT_EQ(logs.find(kHexKey), std::string::npos);
  EXPECT_EQ(logs.find(kClientKey), std::string::npos);
}

TEST_F(KeeperdProcess, BadRequestsGetClearAnswersAndSendNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Before the hand-over there is no host: an answer all the same.
  Json::Value early = InvokeJson("page_list", Json::Value());
  EXPECT_NE(early["code"].asInt(), 0);
  EXPECT_TRUE(early["data"].isNull());
  Json::Value renamed = InvokeJson("cairn_rename", Json::Value());
  EXPECT_TRUE(renamed["code"].isInt()) << Compact(renamed);
  EXPECT_NE(renamed["code"].asInt(), 0);
  EXPECT_TRUE(renamed["msg"].isString());

  ASSERT_NO_FATAL_FAILURE(HandOver("demo", "demo123"));
  Json::Value before = ApiCounters();
  struct Case {
    std::string request;
    std::string exact;     // the whole answer, when given
    const char* mentions;  // else: code -1 and a "msg" naming this
  };
  const Case cases[] = {
      {"not json", kParseFailure, nullptr},
      {"", kParseFailure, nullptr},
      {"[1,2]", kParseFailure, nullptr},
      {R"({"func":7,"data":{}})", kParseFailure, nullptr},
      {R"({"func":"Cairn_Rename","data":{}})", "{\"code\":-1,\"data\":null,\"msg\":\"API not exist!\"}\n", nullptr},
      {R"({"func":"no_such_thing"})", "{\"code\":-1,\"data\":null,\"msg\":\"API not exist!\"}\n", nullptr},
      {R"({"func":"cairn_rename","data":{"xid":"12","name":"x"}})", "", "xid"},
      {R"({"func":"cairn_delete","data":{"xid":-5}})", "", "xid"},
      {R"({"func":"cairn_move","data":{"xid":1,"dstXid":[2]}})", "", "dstXid"},
      {R"({"func":"cairn_batch_copy","data":{"xids":[1,"2"],"dstXid":1}})", "", "xids"},
      {R"({"func":"cairn_create_dir","data":{"xid":1,"name":5}})", "", "name"},
      {R"({"func":"page_list","data":[1]})", "", "data"},
      {R"({"func":"system_notice_read","data":{"announceId":4294967296}})", "", "announceId"},
      {R"({"func":"company_notice_unread","data":{"cursor":"x"}})", "", "cursor"},
      {R"({"func":"cairn_get_sub_items","data":{"cursor":12}})", "", "cursor"},
      {R"({"func":"init_user_info","data":{"token":"stolen","host_api":"//evil","CrytoType":"x"}})", "", "CrytoType"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::string text = Raw("invoke", c.request);
    if (!c.exact.empty()) {
      EXPECT_EQ(text, c.exact);
      continue;
    }
    Json::Value got = Parse(text);
    EXPECT_EQ(got["code"].asInt(), -1) << text;
    EXPECT_NE(got["msg"].asString().find(c.mentions), std::string::npos) << text;
  }
  // None of them reached the file service, and the refused hand-over changed
  // nothing: the session still works.
  EXPECT_EQ(ApiCounters(), before);
  EXPECT_EQ(InvokeJson("page_list", Parse("{\"xid\":" + std::to_string(cage) + "}"))["code"].asInt(), 0);
  // A request to a name test_invoke answers alike whatever it holds.
  EXPECT_EQ(Raw("test_invoke", "not json"), "call test_invoke successfully!");
}

TEST_F(KeeperdProcess, FailuresOfTheFileServiceReachTheCaller) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(HandOver("demo", "demo123"));
  Json::Value page = Parse("{\"xid\":" + std::to_string(cage) + ",\"sortBy\":1,\"order\":1}");
  // An enveloped page that fails: its code, and no data for a first page,
  // even when the answer carries some.
  ASSERT_TRUE(fs.ForceCode("/v2/cairn/dir/cage/page/list", 28));
  EXPECT_EQ(Invoke("page_list", page), "{\"code\":28,\"data\":null}\n");
  ASSERT_TRUE(fs.ForceStatusBody("/v2/cairn/dir/share/root/list", 200, R"({"code":4003,"data":{"result":[]}})"));
  EXPECT_EQ(Invoke("share_root_list", page), "{\"code\":4003,\"data\":null}\n");
  // A continuation that fails keeps whatever data the answer had.
  ASSERT_TRUE(fs.ForceStatusBody("/v2/cairn/dir/cage/page/list/continue", 200,
                                 R"({"code":4001,"data":{"why":"cursor"},"msg":"bad cursor"})"));
  page["cursor"] = "whatever";
  EXPECT_EQ(Invoke("page_list_continue", page), "{\"code\":4001,\"data\":{\"why\":\"cursor\"}}\n");
  // A folder that cannot be made is still described.
  EXPECT_EQ(
      Invoke("cairn_create_dir", Parse(R"({"xid":999999,"is_share":false,"name":"n"})")),
      "{\"code\":4003,\"data\":{\"is_share\":false,\"mod_time\":0,\"name\":\"n\",\"new_xid\":0,\"p_xid\":999999}}\n");
  // A pass-through refusal is the file service's text, unchanged.
  std::string refused = Invoke("cairn_rename", Parse(R"({"xid":999999,"name":"x"})"));
  EXPECT_EQ(Parse(refused)["code"].asInt(), 4003) << refused;
  EXPECT_TRUE(Parse(refused).isMember("msg")) << refused;
  // A user who may not make public roots is told so.
  Json::Value ban;
  ban["action"] = "root_blacklist";
  ban["login"] = "demo";
  ban["on"] = true;
  ASSERT_EQ(fs.Hook(ban)["code"].asInt(), 0);
  EXPECT_EQ(Invoke("get_root_create_limit_info", Parse("{\"user_xid\":" + std::to_string(me) + "}")),
            "{\"code\":0,\"data\":{\"enable\":false}}\n");
  // An expired session: 2001 reaches the caller in both kinds of answer.
  ASSERT_TRUE(fs.ExpireToken(token));
  EXPECT_EQ(InvokeJson("page_list", page)["code"].asInt(), 2001);
  EXPECT_EQ(InvokeJson("system_notice_id_list")["code"].asInt(), 2001);
}

// A request the file service, or a gateway in front of it, refuses with a
// page of its own (401, 403, 410, 451) reaches the caller as the failure 3
// with the status, as a transfer's end carries it, never as an answer that
// cannot be read; so does a gateway's "not now". A redirect that cannot be
// followed ends with its own code, sent once.
TEST_F(KeeperdProcess, ARefusalReachesTheCallerWithItsStatus) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(HandOver("demo", "demo123"));
  const std::string page = "{\"xid\":" + std::to_string(cage) + "}";
  const std::string rename = "{\"xid\":" + std::to_string(Import(cage, "old.txt", "o")) + ",\"name\":\"new.txt\"}";
  const char* kPage = "<html><head><title>Refused</title></head><body><center>nginx</center></body></html>";
  // An API gateway's own JSON, which is no envelope of the service either.
  const char* kGateway = R"({"message":"Forbidden"})";
  struct Case {
    const char* func;
    const std::string& data;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"page_list", page, "/v2/cairn/dir/cage/page/list", 401, kPage},
      {"page_list", page, "/v2/cairn/dir/cage/page/list", 403, kPage},
      {"page_list", page, "/v2/cairn/dir/cage/page/list", 410, kPage},
      {"page_list", page, "/v2/cairn/dir/cage/page/list", 451, kPage},
      {"page_list", page, "/v2/cairn/dir/cage/page/list", 502, kPage},
      {"page_list", page, "/v2/cairn/dir/cage/page/list", 403, kGateway},
      {"cairn_rename", rename, "/v1/cairn/cage/rename", 403, kPage},
      {"cairn_rename", rename, "/v1/cairn/cage/rename", 451, kPage},
      {"cairn_rename", rename, "/v1/cairn/cage/rename", 403, kGateway},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.func) + " " + std::to_string(c.status) + " " + c.body);
    ASSERT_TRUE(fs.ForceStatusBody(c.path, c.status, c.body));
    const Json::Value got = InvokeJson(c.func, Parse(c.data));
    EXPECT_EQ(got["code"], Json::Value(3)) << Compact(got);
    EXPECT_EQ(got["http_status"], Json::Value(c.status)) << Compact(got);
    EXPECT_TRUE(got["data"].isNull()) << Compact(got);
  }
  // The service's own refusal with its envelope stays its code, alone.
  ASSERT_TRUE(fs.ForceStatusBody("/v2/cairn/dir/cage/page/list", 403, R"({"code":4002,"msg":"no"})"));
  Json::Value got = InvokeJson("page_list", Parse(page));
  EXPECT_EQ(got["code"], Json::Value(4002)) << Compact(got);
  EXPECT_FALSE(got.isMember("http_status")) << Compact(got);

  ASSERT_TRUE(fs.ResetHooks());
  ASSERT_TRUE(fs.RedirectLocation("/v2/cairn/dir/cage/page/list", std::nullopt));
  got = InvokeJson("page_list", Parse(page));
  EXPECT_EQ(got["code"], Json::Value(50)) << Compact(got);  // a redirect that cannot be followed
  EXPECT_EQ(fs.Counter("/v2/cairn/dir/cage/page/list"), 1);
  // And the next listing lists.
  EXPECT_EQ(InvokeJson("page_list", Parse(page))["code"], Json::Value(0));
}

// Answers of the file service that cannot be read reach the caller as the
// envelope with code 13, never as they came: random bytes, JSON cut short,
// an empty body and nesting far deeper than any reader allows. A page of
// HTML in place of the answer, over HTTPS checked for the server's name,
// is the server's own (a maintenance page, never a captive portal's): 13
// with "server_page", which the file window says as the server not
// answering normally; no other answer says so.
TEST_F(KeeperdProcess, MalformedAnswersOfTheFileServiceAre13) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(HandOver("demo", "demo123"));
  const std::string cage_ = std::to_string(cage);
  struct Op {
    const char* func;
    std::string data;
    const char* path;
  } ops[] = {
      {"cairn_get_sub_items", "{\"xid\":" + cage_ + "}", "/v2/cairn/dir/cage/file/page/list"},
      {"system_notice_unread", "{\"cursor\":0}", "/v1/announce/pop/list"},
      {"company_notice_unread", "{\"cursor\":0}", "/v1/broadcast/pop/list"},
      {"system_notice_id_list", "null", "/v1/announce/id/list"},
      {"page_list", "{\"xid\":" + cage_ + "}", "/v2/cairn/dir/cage/page/list"},
  };
  std::string random;
  for (int i = 0; i < 512; ++i) random += static_cast<char>((i * 7919 + 13) % 251 + 1);
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string page = "<!DOCTYPE html><html><head><title>Maintenance</title></head><body>Back soon</body></html>";
  const std::string bodies[] = {
      random, R"({"code":0,"data":{"result":[{"xid":1,"na)", "", deep, R"({"code":"0","data":[]})", page};
  for (const Op& op : ops) {
    for (const std::string& body : bodies) {
      SCOPED_TRACE(std::string(op.func) + " " + body.substr(0, 40));
      ASSERT_TRUE(fs.ForceStatusBody(op.path, 200, body));
      const std::string text = Invoke(op.func, Parse(op.data));
      Json::Value got;
      if (!jsontext::ParseStrict(text, got)) {
        ADD_FAILURE() << "no envelope: " << text.substr(0, 80);
        continue;
      }
      EXPECT_EQ(got["code"], Json::Value(13)) << text.substr(0, 200);
      EXPECT_TRUE(got["data"].isNull()) << text.substr(0, 200);
      EXPECT_EQ(got["server_page"], body == page ? Json::Value(true) : Json::Value()) << text.substr(0, 200);
    }
  }
  // The process lives on and a good answer still comes through unchanged.
  EXPECT_TRUE(keeperd->running());
  EXPECT_EQ(InvokeJson("system_notice_id_list")["code"].asInt(), 0);
}

// Answers that parse but lack the shape their operation reads never pass as
// a success: on every operation that asks the file service, each malformed
// answer is code 13 with a message naming the fault, and a well-formed one
// of the same kind, unusual members included, still passes with code 0.
TEST_F(KeeperdProcess, AnswersWithoutTheirOperationsShapeAre13OnEveryOperation) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(HandOver("demo", "demo123"));
  const std::string c = std::to_string(cage);

  // Malformed and well-formed "data" for each kind of answer.
  struct Kind {
    std::vector<std::string> bad;
    std::string good;
  };
  const std::string item = R"({"xid":7,"name":"a.txt","parent_xid":1,"mtime":null,"locked":true,"role":-1})";
  const std::map<std::string, Kind> kinds = {
      {"code", {{}, R"("anything")"}},
      {"item",
       {{R"("oops")", R"([{"op_version":1}])", R"({"op_version":"2"})", R"({"name":5})"}, R"({"op_version":3})"}},
      {"new", {{R"("oops")", "{}", R"([{"xid":1}])", R"({"xid":"12"})", R"({"xid":0})"}, item}},
      // A batch job's answer is only checked against a real job: its good case is the real one.
      {"job", {{R"("oops")", "{}", R"({"job":7})", R"([{"job":"j"}])"}, ""}},
      {"results", {{R"("oops")", R"({"job":7})", R"([{"xid":"1"}])", R"([5])"}, ""}},
      {"page",
       {{R"("oops")", "{}", R"([{"result":[],"has_more":0}])", R"({"result":"x","has_more":0})",
         R"({"result":[7],"has_more":0})", R"({"result":[{"xid":1,"name":5}],"has_more":0})",
         R"({"result":[{"xid":"1","name":"a"}],"has_more":0})", R"({"result":[{"name":"a"}],"has_more":0})",
         R"({"result":[],"has_more":1})", R"({"result":[],"has_more":"yes","cursor":"c"})",
         R"({"result":[],"has_more":1,"cursor":5})"},
        R"({"result":[)" + item + R"(],"has_more":true,"cursor":"next"})"}},
      {"hits",
       {{R"("oops")", "{}", R"([{"xid":1,"name":5}])", R"([{"xid":1,"name":"a","highlight":"x"}])",
         R"([[{"xid":1,"name":"a"}]])"},
        R"([{"xid":1,"name":"a","highlight":{"hname":"<em>a</em>","matches":2}}])"}},
      {"notices",
       {{R"("oops")", "{}", R"([{"announce_id":"1"}])", R"([{"broadcast_id":1,"title":5}])", R"([[]])", R"([{}])"},
        R"([{"announce_id":1,"title":"t","summary":null,"status":0}])"}},
      {"notice", {{R"("oops")", R"([{"content":"x"}])", R"({"content":5})"}, R"({"content":"<p>x</p>","status":1})"}},
      {"ids", {{R"("oops")", "{}", R"(["1"])", R"([[1]])"}, "[1,2]"}},
      {"limit", {{R"("oops")", "[]", R"({"blacklist":"x"})", R"({"blacklist":[{"xid":"1"}]})"}, R"({"blacklist":[]})"}},
  };
  struct Op {
    const char* func;
    std::string data;
    const char* path;  // the answer replaced
    const char* kind;
  };
  const std::string moved = std::to_string(Import(cage, "moved.txt", "m")),
                    copied = std::to_string(Import(cage, "copied.txt", "c")),
                    deleted = std::to_string(Import(cage, "deleted.txt", "d"));
  const Op ops[] = {
      {"cairn_rename", "{\"xid\":" + c + ",\"name\":\"n\"}", "/v1/cairn/cage/rename", "item"},
      {"folder_subscribe", "{\"xid\":" + c + "}", "/v1/cairn/subscribe", "code"},
      {"folder_unsubscribe", "{\"xid\":" + c + "}", "/v1/cairn/unsubscribe", "code"},
      {"file_lock", "{\"xid\":" + c + "}", "/v1/cairn/lock", "code"},
      {"file_unlock", "{\"xid\":" + c + "}", "/v1/cairn/lock", "code"},
      {"cairn_move", "{\"xid\":1,\"dstXid\":" + c + "}", "/v1/cairn/cage/move", "item"},
      {"cairn_copy", "{\"xid\":1,\"dstXid\":" + c + "}", "/v1/cairn/cage/file/copy", "item"},
      {"cairn_batch_move", "{\"xids\":[" + moved + "],\"dstXid\":" + c + "}", "/v2/cairn/cage/batch/move", "job"},
      {"cairn_batch_copy", "{\"xids\":[" + copied + "],\"dstXid\":" + c + "}", "/v2/cairn/cage/file/batch/copy",
       "results"},
      {"cairn_get_sub_items", "{\"xid\":" + c + "}", "/v2/cairn/dir/cage/file/page/list", "page"},
      {"system_notice_unread", "{\"cursor\":0}", "/v1/announce/pop/list", "notices"},
      {"system_notice_delete", "{\"announceId\":1}", "/v1/announce/delete", "code"},
      {"system_notice_read", "{\"announceId\":1}", "/v1/announce/read", "notice"},
      {"system_notice_id_list", "null", "/v1/announce/id/list", "ids"},
      {"company_notice_unread", "{\"cursor\":0}", "/v1/broadcast/pop/list", "notices"},
      {"company_notice_delete", "{\"broadcastId\":1}", "/v1/broadcast/delete", "code"},
      {"company_notice_read", "{\"broadcastId\":1}", "/v1/broadcast/read", "notice"},
      {"company_notice_id_list", "null", "/v1/broadcast/id/list", "ids"},
      {"page_list", "{\"xid\":" + c + "}", "/v2/cairn/dir/cage/page/list", "page"},
      {"page_list_continue", "{\"xid\":" + c + ",\"cursor\":\"x\"}", "/v2/cairn/dir/cage/page/list/continue", "page"},
      {"share_root_list", "{}", "/v2/cairn/dir/share/root/list", "page"},
      {"share_root_list_continue", "{\"cursor\":\"x\"}", "/v2/cairn/dir/share/root/list/continue", "page"},
      {"cairn_delete", "{\"xid\":1}", "/v1/cairn/cage/archive", "code"},
      {"cairn_create_dir", "{\"xid\":" + c + ",\"name\":\"n\"}", "/v1/cairn/dir/cage/create", "new"},
      {"cairn_create_public_root", R"({"name":"n","desc":"d","perm":[]})", "/v1/cairn/dir/share/root/create", "new"},
      {"cairn_batch_delete", "{\"xids\":[" + deleted + "]}", "/v2/cairn/cage/batch/archive", "job"},
      {"gloabal_content_search", R"({"name":"a"})", "/v2/cairn/global/search", "hits"},
      {"get_root_create_limit_info", "{\"user_xid\":" + std::to_string(me) + "}",
       "/v1/org/domain/share/root/xstaff/restriction/detail", "limit"},
  };
  // Faults of the envelope itself, the same for every operation.
  const std::vector<std::string> envelopes = {R"({"data":null,"msg":"no code"})", R"({"code":"0","data":null})",
                                              R"([{"code":0,"data":null}])", R"({"code":0.5,"data":null})"};
  auto call = [&](const Op& op, const std::string& body) {
    if (!body.empty()) {
      EXPECT_TRUE(fs.ForceStatusBody(op.path, 200, body));
    }
    return Invoke(op.func, Parse(op.data));
  };
  std::set<std::string> covered;
  for (const Op& op : ops) {
    const Kind& kind = kinds.at(op.kind);
    std::vector<std::string> bodies = envelopes;
    for (const std::string& data : kind.bad) bodies.push_back(R"({"code":0,"msg":"ok","data":)" + data + "}");
    for (const std::string& body : bodies) {
      SCOPED_TRACE(std::string(op.func) + " answered " + body);
      const std::string text = call(op, body);
      Json::Value got;
      ASSERT_TRUE(jsontext::ParseStrict(text, got) && got.isObject()) << text;
      EXPECT_EQ(got["code"], Json::Value(13)) << text;
      EXPECT_TRUE(got["data"].isNull()) << text;
      EXPECT_FALSE(got["msg"].asString().empty()) << text;
    }
    SCOPED_TRACE(std::string(op.func) + " well-formed");
    const std::string good = kind.good.empty() ? "" : R"({"code":0,"msg":"ok","data":)" + kind.good + "}";
    Json::Value got = Parse(call(op, good));
    EXPECT_EQ(got["code"], Json::Value(0)) << Compact(got);
    // Pass-through operations hand on the text unchanged.
    if (!kEnveloped.count(op.func) && !good.empty()) {
      EXPECT_EQ(Compact(got), Compact(Parse(good)));
    }
    covered.insert(op.func);
  }
  EXPECT_EQ(covered.size(), 28u);  // every operation but the two that ask no server

  // A batch copy's per-item results come from its job: a malformed result
  // there is 13 as well, and a refused job is its own code, not a success.
  const std::string batch = "{\"xids\":[" + std::to_string(Import(cage, "one.txt", "1")) + "],\"dstXid\":" + c + "}";
  ASSERT_TRUE(fs.ForceStatusBody("/v2/cairn/cage/file/batch/copy/check", 200,
                                 R"({"code":0,"data":{"status":"completed","result":"[{\"xid\":\"9\"}]"}})"));
  Json::Value got = InvokeJson("cairn_batch_copy", Parse(batch));
  EXPECT_EQ(got["code"], Json::Value(13)) << Compact(got);
  EXPECT_NE(got["msg"].asString().find("data[0].xid"), std::string::npos) << Compact(got);
  ASSERT_TRUE(fs.ForceCode("/v2/cairn/cage/file/batch/copy/check", 4002));
  got = InvokeJson("cairn_batch_copy", Parse(batch));
  EXPECT_EQ(got["code"], Json::Value(4002)) << Compact(got);
  EXPECT_TRUE(keeperd->running());
}

// Op versions take the whole unsigned 64 bits: a page holding items at
// 2^32 + 1, 2^53 + 1 (where a double loses the last digit) and 2^64 - 1
// lists, each value intact, and a public root the service made with such a
// version is reported made.
TEST_F(KeeperdProcess, OpVersionsOfAllSixtyFourBitsListAndCreate) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(HandOver("demo", "demo123"));
  const std::map<std::string, std::string> versions = {{"opv-2^32+1.txt", "4294967297"},
                                                       {"opv-2^53+1.txt", "9007199254740993"},
                                                       {"opv-2^64-1.txt", "18446744073709551615"}};
  for (const auto& [name, text] : versions) ASSERT_TRUE(fs.SetOpVersion(Import(cage, name, name), std::stoull(text)));

  Json::Value d;
  d["xid"] = U(cage);
  d["is_share"] = false;
  d["sortBy"] = 1;
  d["order"] = 1;
  const Json::Value page = InvokeJson("page_list", d);
  EXPECT_EQ(page["code"], Json::Value(0)) << Compact(page);
  std::map<std::string, std::string> listed;
  for (const Json::Value& item : page["data"]["result"])
    if (versions.count(item["name"].asString())) listed[item["name"].asString()] = Compact(item["op_version"]);
  EXPECT_EQ(listed, versions);

  Json::Value edit;
  edit["set"]["op_version"] = U(18446744073709551615ull);
  ASSERT_TRUE(fs.Rewrite("/v1/cairn/dir/share/root/create", edit));
  const Json::Value made =
      InvokeJson("cairn_create_public_root", Parse(R"({"name":"Top op root","desc":"d","perm":[]})"));
  EXPECT_EQ(made["code"], Json::Value(0)) << Compact(made);
  EXPECT_NE(Child(share, "Top op root", 1), 0u);
}

// A listing answer far longer than any page is refused as it arrives, with
// 13, on every listing operation, whether its length is announced or only
// found while reading, and Keeperd's memory stays near what it held before
// (parsed whole, each of these answers of some 12 MB took over 200 MB). A
// page of more items than the request asked for is refused too, short as
// it is.
TEST_F(KeeperdProcess, ListingsLongerThanAskedForAreRefusedUnread) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(HandOver("demo", "demo123"));
  const std::string c = std::to_string(cage);
  // About 300 bytes: 80 000 of them are three times the bound of a page
  // (1000 items of 8 KiB).
  const std::string item =
      R"({"xid":7,"parent_xid":1,"name":"quarterly-report-draft.docx","xsize":1048576,"mtime":1700000000,)"
      R"("ctime":1700000000,"op_version":3,"file_version":2,"role":4369,"status":0,"subscribe":0,"locked":0,)"
      R"("is_share":0,"xtype":0,"sha1":"0123456789abcdef0123456789abcdef01234567"})";
  const std::string page = R"({"code":0,"msg":"ok","data":{"has_more":0,"result":[)", pageEnd = "]}}";
  const std::string hits = R"({"code":0,"msg":"ok","data":[)", hitsEnd = "]}";
  struct Op {
    const char* func;
    std::string data;
    const char* path;
    const std::string& prefix;
    const std::string& suffix;
    bool chunked;  // no length announced
  } ops[] = {
      {"page_list", "{\"xid\":" + c + "}", "/v2/cairn/dir/cage/page/list", page, pageEnd, false},
      {"page_list", "{\"xid\":" + c + "}", "/v2/cairn/dir/cage/page/list", page, pageEnd, true},
      {"page_list_continue", "{\"xid\":" + c + ",\"cursor\":\"x\"}", "/v2/cairn/dir/cage/page/list/continue", page,
       pageEnd, true},
      {"share_root_list", "{}", "/v2/cairn/dir/share/root/list", page, pageEnd, false},
      {"share_root_list_continue", "{\"cursor\":\"x\"}", "/v2/cairn/dir/share/root/list/continue", page, pageEnd, true},
      {"cairn_get_sub_items", "{\"xid\":" + c + "}", "/v2/cairn/dir/cage/file/page/list", page, pageEnd, true},
      {"gloabal_content_search", R"({"name":"a","offset":100})", "/v2/cairn/global/search", hits, hitsEnd, false},
  };
  const long before = testsupport::PeakResidentKiB(keeperd->pid());
  ASSERT_GT(before, 0);
  for (const Op& op : ops) {
    SCOPED_TRACE(std::string(op.func) + (op.chunked ? " chunked" : ""));
    ASSERT_TRUE(fs.Bulk(op.path, op.prefix, item, 80000, op.suffix, 1, op.chunked));
    const Json::Value got = InvokeJson(op.func, Parse(op.data));
    EXPECT_EQ(got["code"], Json::Value(13)) << Compact(got).substr(0, 300);
    EXPECT_TRUE(got["data"].isNull()) << Compact(got).substr(0, 300);
  }
  EXPECT_TRUE(testsupport::PeakGrewLessThan(keeperd->pid(), before, 64 * 1024));

  // Short answers holding one item more than asked for.
  struct Short {
    const char* func;
    std::string data;
    const char* path;
    std::string body;
  } shorts[] = {
      {"page_list", "{\"xid\":" + c + ",\"pageMax\":2}", "/v2/cairn/dir/cage/page/list",
       page + item + "," + item + "," + item + pageEnd},
      {"gloabal_content_search", R"({"name":"a","offset":2})", "/v2/cairn/global/search",
       hits + item + "," + item + "," + item + hitsEnd},
  };
  for (const Short& s : shorts) {
    SCOPED_TRACE(s.func);
    ASSERT_TRUE(fs.ForceStatusBody(s.path, 200, s.body));
    const Json::Value got = InvokeJson(s.func, Parse(s.data));
    EXPECT_EQ(got["code"], Json::Value(13)) << Compact(got);
    EXPECT_NE(got["msg"].asString().find("more than the 2 asked for"), std::string::npos) << Compact(got);
  }
  // The process lives on, and a real page still lists.
  EXPECT_TRUE(keeperd->running());
  EXPECT_EQ(InvokeJson("page_list", Parse("{\"xid\":" + c + "}"))["code"], Json::Value(0));
}

// The longest honest search pages list: 100 hits of names of up to 255
// characters, each named three times, written by encoders that escape the
// highlight markup, and every character outside ASCII as well. Each answer
// is larger than 100 hits of 4 KiB and the envelope; the page of names of
// one CJK character, each character escaped and a hit of its own, is at the
// honest worst case (some 1.9 MB).
TEST_F(KeeperdProcess, TheLongestHonestSearchPagesList) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(HandOver("demo", "demo123"));
  // Each search finds only its own names.
  const uint64_t folder = Child(cage, "Documents", 1);
  ASSERT_NE(folder, 0u);
  for (const auto& search : testsupport::LongNameSearches()) {
    SCOPED_TRACE(search.what);
    ASSERT_TRUE(fs.PrepareLongNameSearch(folder, search));
    // What the stand-in writes for the search, by the same encoder.
    Json::Value ask;
    ask["token"] = token;
    ask["name"] = search.keyword;
    ask["offset"] = 100;
    ask["sortBy"] = 1;
    ask["order"] = 1;
    std::string written;
    ASSERT_EQ(fs.Request("POST", std::string("/api") + testsupport::kGlobalSearchPath, Compact(ask), &written), 200);
    EXPECT_GT(written.size(), 100u * 4096 + 65536);
    // At the worst case a page takes over twice what 100 items of a folder
    // listing may: a search bounded as a listing would refuse it.
    if (search.worstCase) {
      EXPECT_GT(written.size(), 2 * (100u * 8192 + 65536));
    }
    ASSERT_TRUE(fs.Escape(testsupport::kGlobalSearchPath, search.everyNonAscii));

    Json::Value d = ask;
    d.removeMember("token");
    d["isShare"] = false;
    d["start"] = 0;
    const Json::Value got = InvokeJson("gloabal_content_search", d);
    EXPECT_EQ(got["code"], Json::Value(0)) << written.size() << " bytes: " << Compact(got).substr(0, 300);
    EXPECT_EQ(got["data"].size(), 100u);
    if (got["data"].size() != 100u) continue;
    // Every hit as the service meant it, its markup unescaped.
    const Json::Value plain = Parse(written)["data"];
    ASSERT_EQ(plain.size(), 100u);
    for (Json::ArrayIndex i = 0; i < 100; ++i) {
      EXPECT_EQ(got["data"][i]["name"], plain[i]["name"]);
      EXPECT_EQ(got["data"][i]["highlight"], plain[i]["highlight"]);
    }
    EXPECT_EQ(got["data"][0]["name"].asString().rfind(search.prefix, 0), 0u);
    EXPECT_NE(got["data"][0]["highlight"]["hname"].asString().find("<em>" + search.keyword), std::string::npos);
  }
}

TEST_F(KeeperdProcess, ALongBatchDoesNotHoldUpOtherCalls) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(HandOver("demo", "demo123"));
  Json::Value slow;
  slow["action"] = "job_polls";
  slow["polls"] = 40;  // the job answers "in progress" for about 4 s
  ASSERT_EQ(fs.Hook(slow)["code"].asInt(), 0);
  const uint64_t file = Import(cage, "slow.txt", "slow");
  std::atomic<bool> batchDone{false};
  std::string batchAnswer;
  std::thread batch([&] {
    Json::Value d;
    d["xids"].append(U(file));
    d["dstXid"] = U(cage);
    batchAnswer = Invoke("cairn_batch_copy", d);
    batchDone = true;
  });
  std::this_thread::sleep_for(milliseconds(300));
  // A listing answers while the job runs.
  Json::Value got = InvokeJson("page_list", Parse("{\"xid\":" + std::to_string(cage) + "}"));
  EXPECT_EQ(got["code"].asInt(), 0);
  EXPECT_FALSE(batchDone) << "the listing waited for the batch";
  batch.join();
  EXPECT_EQ(Parse(batchAnswer)["code"].asInt(), 0) << batchAnswer;
}

// The interface program may send work before its hand-overs reach a freshly
// started daemon (it hands them over when the daemon announces itself, the
// user's first, then the identity): that work is refused with a clear answer
// and nothing leaves for the file service until both have come.
TEST_F(KeeperdProcess, WorkBeforeBothHandOversIsRefusedAndSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  token = fs.Login("demo", "demo123");
  ASSERT_FALSE(token.empty());
  const Json::Value info = FsApi("/v1/account/info")["data"];
  me = info["xid"].asUInt64();
  cage = info["cage_home"].asUInt64();
  share = info["share_home"].asUInt64();
  const Json::Value before = ApiCounters();
  const Json::Value listing = Parse("{\"xid\":" + std::to_string(cage) + "}");
  auto refused = [&](const char* when) {
    for (const char* func : {"page_list", "share_root_list", "cairn_rename", "system_notice_id_list"}) {
      const Json::Value got = InvokeJson(func, std::string(func) == "page_list" ? listing : Json::Value());
      EXPECT_EQ(got["code"].asInt(), 4) << when << ": " << func << " " << Compact(got);
      EXPECT_TRUE(got["data"].isNull()) << when << ": " << func;
      EXPECT_NE(got["msg"].asString().find("no session yet"), std::string::npos) << when << ": " << Compact(got);
    }
  };
  refused("before any hand-over");
  ASSERT_EQ(Invoke("init_user_info", UserInfo(fs.api_host(), token)), "{\"code\":0,\"data\":null}\n");
  refused("with the user but not the identity");
  EXPECT_EQ(ApiCounters(), before) << "a request reached the file service";
  ASSERT_EQ(Invoke("init_client_context", ClientContext()), "{\"code\":0,\"data\":null}\n");
  const Json::Value got = InvokeJson("page_list", listing);
  EXPECT_EQ(got["code"].asInt(), 0) << Compact(got);
  EXPECT_EQ(AllLogs().find("接口发生错误"), std::string::npos) << AllLogs();
}

TEST_F(KeeperdProcess, LaterHandOversChangeTheTokenButNotTheHosts) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(HandOver("demo", "demo123"));
  const std::string first = token;
  const std::string second = fs.Login("demo", "demo123");
  ASSERT_FALSE(second.empty());
  ASSERT_NE(second, first);
  ASSERT_EQ(Invoke("init_user_info", UserInfo("//127.0.0.1:1/api", second)), "{\"code\":0,\"data\":null}\n");
  ASSERT_TRUE(fs.ExpireToken(first));
  token = second;
  Json::Value got = InvokeJson("page_list", Parse("{\"xid\":" + std::to_string(cage) + "}"));
  EXPECT_EQ(got["code"].asInt(), 0) << Compact(got);
  EXPECT_EQ(AllLogs().find(second), std::string::npos);
}

// A request above Keeperd's size limit is refused at once with a clear code;
// those below it reach the log as bounded, escaped lines, never whole or as
// raw bytes.
TEST_F(KeeperdProcess, LargeRequestsAreRefusedAtOnceAndLoggedBounded) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(HandOver("demo", "demo123"));
  rpc::rpc_request huge(R"({"func":"cairn_rename","data":{"xid":1,"name":")" + std::string(100 << 20, 'n') + "\"}}");
  rpc::rpc_response refused;
  auto t0 = steady_clock::now();
  ASSERT_TRUE(client->invoke("invoke", huge, refused, 20));
  EXPECT_LT(steady_clock::now() - t0, seconds(2));
  EXPECT_EQ(Parse(refused.getContent())["code"].asInt(), 413) << refused.getContent();

  std::string bytes(3 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  const std::string json = R"({"func":"cairn_rename","data":{"xid":"1","name":")" + std::string(3 << 20, 'j') + "\"}}";
  for (const std::string* request : std::vector<const std::string*>{&bytes, &json}) {
    Json::Value answer = Parse(Raw("invoke", *request));
    EXPECT_EQ(answer["code"].asInt(), -1) << Compact(answer);
  }
  EXPECT_EQ(Raw("test_invoke", ""), "call test_invoke successfully!");
  keeperd->CloseStdin();
  EXPECT_EQ(keeperd->Wait(seconds(10)), 0);

  const std::string logs = AllLogs();
  EXPECT_LT(logs.size(), 1u << 20);
  EXPECT_EQ(logs.find(std::string(64 << 10, 'j')), std::string::npos);
  for (unsigned char c : logs) ASSERT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << "a raw byte " << int(c);
}

}  // namespace
