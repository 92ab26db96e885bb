#include "ShuttledWorld.h"

#include <filesystem>
#include <thread>

#include "HandOverJson.h"
#include "LedgerJson.h"
#include "ServicePortMgr.h"
#include "TempHome.h"

using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;

namespace shuttledtest {

std::vector<UiListener::Call> UiListener::Calls() {
  std::vector<Call> out;
  for (const auto& c : recorder_.Calls()) out.push_back({c["func"].asString(), c["data"]});
  return out;
}

std::vector<UiListener::Call> UiListener::Calls(const std::string& func) {
  std::vector<Call> out;
  for (auto& c : Calls())
    if (c.func == func) out.push_back(c);
  return out;
}

bool UiListener::WaitFor(const std::function<bool(const std::vector<Call>&)>& pred, milliseconds timeout) {
  // The recorder's own list is ignored; each check rebuilds it through Calls(), so pred sees the
  // split func/data form.
  return recorder_.WaitFor([&](const std::vector<Json::Value>&) { return pred(Calls()); }, timeout);
}

std::vector<Json::Value> UiListener::Ends() {
  std::vector<Json::Value> ends;
  for (auto& c : Calls()) {
    if (c.func == "complete_tf_item") ends.push_back(c.data);
    // Both tests are needed: other calls are skipped, and so is a list call whose "data" is not an
    // array.
    if (c.func != "complete_tf_items" || !c.data["data"].isArray()) continue;
    for (Json::Value one : c.data["data"]) {
      if (one["status"].asInt() != 3) continue;
      // In a list call the type stands once beside the array, so it is copied into each entry to
      // give it the shape Completed() filters on. The loop variable is a copy, which leaves the
      // call itself untouched. A list of type 1 with statuses 3 and 5 yields one end, of type 1.
      one["type"] = c.data["type"];
      ends.push_back(one);
    }
  }
  return ends;
}

// List entries reach this filter only with status 3, so any other status can match single ends
// alone.
std::vector<uint64_t> UiListener::Completed(int type, int status) {
  std::vector<uint64_t> ids;
  for (auto& e : Ends())
    if (e["type"].asInt() == type && e["status"].asInt() == status) ids.push_back(e["taskid"].asUInt64());
  return ids;
}

void UiListener::Clear() { recorder_.Clear(); }

void UiListener::OnCall(std::function<void(const Json::Value&)> hook) {
  // The recorder callback copies the hook under this lock and runs it after release, so a hook may
  // itself call OnCall. A call already past the copy still runs the earlier hook.
  std::lock_guard<std::mutex> lock(hookLock_);
  hook_ = std::move(hook);
}

void World::SetUp() {
  fs = std::make_unique<testsupport::FileServiceProcess>(standIn);
  ASSERT_TRUE(fs->ok()) << fs->error();
  StandInStarted();
  ui = std::make_unique<UiListener>();
  token = fs->Login("demo", "demo123");
  ASSERT_FALSE(token.empty());
  Json::Value who;
  who["token"] = token;
  Json::Value info = fs->Api("/v1/account/info", who);
  home_ = info["data"]["cage_home"].asUInt64();
  userXid = info["data"]["xid"].asUInt64();
  domainId = info["data"]["domain_id"].asUInt64();
  // A missing field reads as 0, so this stops the setup when the account answer held no root id.
  ASSERT_NE(home_, 0u);
  const int ledgerdPort = testsupport::FreeLoopbackPort();
  const int shuttledPort = testsupport::FreeLoopbackPort();
  testsupport::WriteAll(home.file("config.ini"),
                        "[CorvantaApp]\nport=" + std::to_string(ui->port()) + "\n[Ledgerd]\nport=" +
                            std::to_string(ledgerdPort) + "\n[Shuttled]\nport=" + std::to_string(shuttledPort) + "\n" +
                            (fs->ca_file().empty() ? "" : "[common]\nca_file=" + fs->ca_file() + "\n"));
  ChildProcess mk({BinPath("make-system-context"), home.file("SystemContext.dat"), "account=demo", "domain_id=demo",
                   "token=t", "device_id=dev-1"});
  ASSERT_EQ(mk.Wait(seconds(10)), 0);
  downloadDir = home.file("downloads");
  uploadDir = home.file("uploads");
  std::filesystem::create_directories(downloadDir);
  std::filesystem::create_directories(uploadDir);
  StartLedgerd();
}

void World::TearDown() {
  // Either child may be null: not every test starts Shuttled, and gtest runs TearDown even after a
  // fatal failure in SetUp. Closing stdin asks for an orderly exit; any result but 0 ends in Kill.
  if (shuttled) {
    shuttled->CloseStdin();
    if (shuttled->Wait(seconds(20)) != 0) shuttled->Kill();
  }
  if (ledgerd) {
    ledgerd->CloseStdin();
    if (ledgerd->Wait(seconds(10)) != 0) ledgerd->Kill();
  }
}

static size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Searching on from p + 1 counts overlapping matches too: "aa" occurs twice in "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

void World::StartLedgerd() {
  const std::string log = home.file("LogWrenkit/LedgerdRun.log");
  // Counted before the launch, because the log may hold lines from an earlier start. With one such
  // line present, the loop waits for a second instead of accepting the old one.
  size_t before = CountOf(testsupport::ReadAll(log), "数据库服务写入端口号：");
  ledgerd = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("Ledgerd")});
  auto deadline = steady_clock::now() + seconds(20);
  while (steady_clock::now() < deadline && CountOf(testsupport::ReadAll(log), "数据库服务写入端口号：") == before)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_GT(CountOf(testsupport::ReadAll(log), "数据库服务写入端口号："), before) << "Ledgerd did not start";
}

std::string World::RunLog() const { return testsupport::ReadAll(home.file("LogWrenkit/ShuttledRun.log")); }

void World::StartShuttled() {
  size_t before = CountOf(RunLog(), "传输服务写入端口号：");
  shuttled = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("Shuttled")});
  auto deadline = steady_clock::now() + seconds(20);
  while (steady_clock::now() < deadline && CountOf(RunLog(), "传输服务写入端口号：") == before)
    std::this_thread::sleep_for(milliseconds(20));
  ASSERT_GT(CountOf(RunLog(), "传输服务写入端口号："), before) << "Shuttled did not start";
}

void World::KillShuttled() {
  if (shuttled) shuttled->Kill();
  // Dropping the pointer makes TearDown skip the killed process and leaves room for another
  // StartShuttled.
  shuttled.reset();
}

// Read afresh for each call, so a port published by a restarted Shuttled is picked up.
int World::ShuttledPort() {
  return ServicePortMgr::PortFromText(testsupport::ReadAll(home.file("config.ini")), "Shuttled", 0);
}

// Everything travels through the single rpc function "invoke", with the wanted name in "func";
// Db() instead calls the rpc function by its own name.
Json::Value World::Invoke(const std::string& func, const Json::Value& data) {
  rpc::rpc_client client("127.0.0.1", ShuttledPort());
  Json::Value call(Json::objectValue);
  call["func"] = func;
  call["data"] = data;
  rpc::rpc_request req(ledger_json::WriteFast(call));
  rpc::rpc_response resp;
  if (!client.invoke("invoke", req, resp, 60)) return Json::Value();
  return ledger_json::ParseLenient(resp.getContent());
}

Json::Value World::Db(const std::string& name, const std::string& request) {
  int port = ServicePortMgr::PortFromText(testsupport::ReadAll(home.file("config.ini")), "Ledgerd", 0);
  rpc::rpc_client client("127.0.0.1", port);
  rpc::rpc_request req(request);
  rpc::rpc_response resp;
  if (!client.invoke(name, req, resp, 60)) return Json::Value();
  return ledger_json::ParseLenient(resp.getContent());
}

Json::Value World::UserInfo() const { return testsupport::UserInfoJson(*fs, {token, home_, 0, userXid, domainId}); }

Json::Value World::ClientContext() const { return testsupport::ClientContextJson(home.path()); }

void World::HandOver() {
  EXPECT_EQ(Invoke("init_client_context", ClientContext())["code"].asInt(), 0);
  EXPECT_EQ(Invoke("init_user_info", UserInfo())["code"].asInt(), 0);
}

void World::HandOverAndStart() {
  HandOver();
  // Here -1 is the expected answer to the start, unlike the 0 of the two hand-over calls.
  EXPECT_EQ(Invoke("startCairnTransferService")["code"].asInt(), -1);
}

World::Remote World::Import(const std::string& name, const std::string& bytes) {
  const std::string path = home.file("import-" + name);
  testsupport::WriteAll(path, bytes);
  Json::Value hook;
  hook["action"] = "import";
  hook["parent"] = Json::UInt64(home_);
  hook["name"] = name;
  hook["local_path"] = path;
  Json::Value answer = fs->Hook(hook);
  // This check does not end the test; if the answer lacks the ids, the returned Remote holds
  // zeros.
  EXPECT_EQ(answer["code"].asInt(), 0) << answer.toStyledString();
  std::filesystem::remove(path);
  return {answer["data"]["xid"].asUInt64(), answer["data"]["file_version"].asUInt64()};
}

std::map<std::string, Json::Value> World::RootItems() {
  std::map<std::string, Json::Value> items;
  // Reads at most 20 pages of 1000 items. With 2500 items, pages 0 and 1 are full and page 2,
  // holding 500, ends the loop; with exactly 1000, an empty page 1 does.
  for (int page = 0; page < 20; ++page) {
    Json::Value body;
    body["token"] = token;
    body["xid"] = Json::UInt64(home_);
    body["pageMax"] = 1000;
    body["pageIdx"] = page;
    Json::Value answer = fs->Api("/v1/cairn/dir/cage/page/list", body);
    const Json::Value& data = answer["data"];
    for (const auto& item : data) {
      const std::string name = item["name"].asString();
      // After two items named "a", both "a" and "a#dup" hold the later one, and the map is one
      // entry larger than the set of names. A third overwrites both again.
      if (items.count(name)) items[name + "#dup"] = item;  // a second item of one name shows up
      items[name] = item;
    }
    if (data.size() < 1000) break;
  }
  return items;
}

}  // namespace shuttledtest
