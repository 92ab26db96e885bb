#pragma once
// The transfer service as the interface program meets it: Ledgerd and
// Shuttled as real processes in a temporary home, the stand-in file service
// with a seeded folder tree, and a small RPC server in place of the
// interface program that answers every push with code 0
// (testsupport::InvokeRecorder).
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "HomeTest.h"
#include "InvokeRecorder.h"
#include "LedgerJson.h"
#include "ServicePortMgr.h"
#include "ServiceSession.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "operations/ItemOperations.h"
#include "rpc/rpc.h"

namespace folders_test {

using namespace std::chrono;
using J = Json::Value;
using testsupport::BinPath;
using testsupport::ChildProcess;
namespace fs = std::filesystem;

// relative path ("a/b/f.bin", folders end in "/") -> SHA-1 (empty for folders)
using Tree = std::map<std::string, std::string>;

class FolderService : public testsupport::HomeTest {
 protected:
  static testsupport::FileServiceOptions Options(const std::string& tree) {
    testsupport::FileServiceOptions o;
    o.extra_args = {"--seed-tree", tree};
    return o;
  }

  explicit FolderService(const std::string& tree = "2:300") : fsvc(Options(tree)) {}

  void SetUp() override {
    ASSERT_TRUE(fsvc.ok()) << fsvc.error();
    token = fsvc.Login("demo", "demo123");
    ASSERT_FALSE(token.empty());
    J info = Api("/v1/account/info", J(Json::objectValue))["data"];
    cage = info["cage_home"].asUInt64();
    share = info["share_home"].asUInt64();
    treeXid = Find(cage, "Tree");
    ASSERT_NE(treeXid, 0u);
    // The session of this test process, for the core calls it makes. The
    // core library keeps the API host it was first given until it is reset,
    // as at a logout; each test has its own stand-in.
    GLobalData::GetInstance().Reset();
    GLobalData::GetInstance().InitGlobalData(false, fsvc.api_host(), fsvc.host_slashes(), fsvc.host_slashes());
    SessionSnapshot s;
    s.token = token;
    s.privateHome = cage;
    s.shareHome = share;
    ServiceSession::Publish(s);

    ledgerPort = testsupport::FreeLoopbackPort();
    shuttledPort = testsupport::FreeLoopbackPort();
    testsupport::WriteAll(home_file("config.ini"), "[CorvantaApp]\nport=" + std::to_string(ui.port()) +
                                                       "\n[Ledgerd]\nport=" + std::to_string(ledgerPort) +
                                                       "\n[Shuttled]\nport=" + std::to_string(shuttledPort) + "\n");
    ChildProcess mk({BinPath("make-system-context"), home_file("SystemContext.dat"), "account=demo", "domain_id=demo",
                     "device_id=dev-1"});
    ASSERT_EQ(mk.Wait(seconds(10)), 0);
    ledgerd = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("Ledgerd")});
    ASSERT_TRUE(WaitFor([&] { return RunLogHas("LedgerdRun.log", "数据库服务写入端口号："); }, seconds(20)));
    ledgerPort = ServicePortMgr::PortFromText(testsupport::ReadAll(home_file("config.ini")), "Ledgerd", 0);
    ledger = std::make_unique<rpc::rpc_client>("127.0.0.1", ledgerPort);
    StartShuttled();
  }

  void TearDown() override {
    if (HasFailure()) {
      // The service's own account of what went wrong.
      std::string log = testsupport::ReadAll(home_file("LogWrenkit/ShuttledRun.log"));
      std::string errors;
      for (size_t p = 0, n = 0; (p = log.find("error : ", p)) != std::string::npos && n < 40; ++p, ++n)
        errors += log.substr(p, log.find('\n', p) - p) + "\n";
      std::printf("ShuttledRun.log errors:\n%s", errors.c_str());
    }
    if (shuttled) shuttled->Kill();
    if (ledgerd) ledgerd->Kill();
  }

  std::string home_file(const std::string& n) const { return home_path() + n; }
  std::string home_path() const { return HomeTest::home.path(); }

  bool RunLogHas(const std::string& log, const std::string& text) {
    return testsupport::ReadAll(home_file("LogWrenkit/" + log)).find(text) != std::string::npos;
  }

  template <typename Pred>
  static bool WaitFor(Pred p, milliseconds limit) {
    auto end = steady_clock::now() + limit;
    while (steady_clock::now() < end) {
      if (p()) return true;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return p();
  }

  // Starts Shuttled and hands it the session, as the interface program does.
  void StartShuttled() {
    int before = ui.Count("serviceInitialized");
    shuttled = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("Shuttled")});
    ASSERT_TRUE(WaitFor([&] { return ui.Count("serviceInitialized") > before; }, seconds(20)));
    int port = ServicePortMgr::PortFromText(testsupport::ReadAll(home_file("config.ini")), "Shuttled", 0);
    service = std::make_unique<rpc::rpc_client>("127.0.0.1", port);
    J user(Json::objectValue);
    user["use_https"] = 0;
    user["host_api"] = fsvc.api_host();
    user["up_blk_host"] = fsvc.host_slashes();
    user["down_blk_host"] = fsvc.host_slashes();
    user["private_home_xid"] = J(Json::UInt64(cage));
    user["share_home_xid"] = J(Json::UInt64(share));
    user["token"] = token;
    user["CrytoType"] = 0;
    user["user_name"] = "demo";
    ASSERT_EQ(Invoke("init_user_info", user)["code"].asInt(), 0);
    J ctx(Json::objectValue);
    ctx["module_path"] = home_path();
    ctx["clientVersion"] = "1.0.0";
    ASSERT_EQ(Invoke("init_client_context", ctx)["code"].asInt(), 0);
    Invoke("startCairnTransferService", J());
  }

  J Invoke(const std::string& func, const J& data) {
    J call(Json::objectValue);
    call["func"] = func;
    call["data"] = data;
    rpc::rpc_request req(ledger_json::WriteCompact(call));
    rpc::rpc_response resp;
    if (!service->invoke("invoke", req, resp, 60)) return J();
    return ledger_json::ParseLenient(resp.getContent());
  }

  J Ledger(const std::string& name, const std::string& request = "") {
    rpc::rpc_request req(request);
    rpc::rpc_response resp;
    if (!ledger->invoke(name, req, resp, 30)) return J("<failed>");
    return ledger_json::ParseLenient(resp.getContent());
  }

  J Api(const std::string& path, J body) {
    body["token"] = token;
    return fsvc.Api(path, body);
  }

  J ListAll(uint64_t xid) {
    J body(Json::objectValue);
    body["xid"] = J(Json::UInt64(xid));
    body["pageMax"] = 1000;
    return Api("/v1/cairn/dir/cage/page/list", body)["data"];
  }

  // A folder made on the stand-in directly: the server code (0, 4043 ...).
  int MakeRemoteFolder(uint64_t parent, const std::string& name, uint64_t* xid = nullptr) {
    J body(Json::objectValue);
    body["xid"] = J(Json::UInt64(parent));
    body["name"] = name;
    J a = Api("/v1/cairn/dir/cage/create", body);
    if (xid) *xid = a["data"]["xid"].asUInt64();
    return a["code"].asInt();
  }

  uint64_t Find(uint64_t parent, const std::string& name) {
    const J items = ListAll(parent);
    for (const J& item : items)
      if (item["name"].asString() == name) return item["xid"].asUInt64();
    return 0;
  }

  // The server tree below `xid` with the SHA-1 of each file.
  void RemoteTree(uint64_t xid, const std::string& prefix, Tree& out) {
    const J items = ListAll(xid);
    for (const J& item : items) {
      const std::string name = item["name"].asString();
      if (item["xtype"].asInt() == 1) {
        out[prefix + name + "/"] = "";
        RemoteTree(item["xid"].asUInt64(), prefix + name + "/", out);
      } else {
        out[prefix + name] = item["sha1"].asString();
      }
    }
  }

  static Tree LocalTree(const std::string& root) {
    Tree out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code sec;
      if (it->is_symlink(sec)) continue;  // links are not uploaded
      // Lexically: a download's part file may vanish while the tree is read.
      std::string rel = it->path().lexically_relative(root).string();
      if (it->is_directory(sec))
        out[rel + "/"] = "";
      else
        out[rel] = testsupport::Sha1Hex(testsupport::ReadAll(it->path().string()));
    }
    return out;
  }

  // Three levels: root, two folders, two folders in each; `files` files
  // spread over them, and one empty folder.
  std::string MakeLocalTree(const std::string& name, int files) {
    const std::string root = home_file("up/" + name);
    std::vector<std::string> dirs = {root};
    for (int a = 0; a < 2; ++a) {
      std::string d = root + "/L1-" + std::to_string(a);
      dirs.push_back(d);
      for (int b = 0; b < 2; ++b) dirs.push_back(d + "/L2-" + std::to_string(b));
    }
    for (auto& d : dirs) fs::create_directories(d);
    fs::create_directories(root + "/L1-0/empty");
    for (int i = 0; i < files; ++i)
      testsupport::WriteAll(dirs[i % dirs.size()] + "/file" + std::to_string(i) + ".bin",
                            testsupport::Bytes(100 + (i * 131) % 9000, i + 1));
    return root;
  }

  // The first 50 rows of the folder download walk ("data": null without).
  J DownloadParseRows() {
    J req(Json::objectValue);
    req["ID"] = 0;
    req["MaxCount"] = 50;
    return Ledger("getFromDownloadFolderParse", ledger_json::WriteCompact(req))["data"];
  }

  // Folder rows of the task database, for the cancel checks.
  bool FolderTablesEmpty(const std::string& uploadRoot) {
    J up(Json::objectValue);
    up["id"] = 0;
    up["MaxCount"] = 50;
    up["rootPath"] = uploadRoot;
    return Ledger("getFromDownloadFolder")["data"].isNull() && DownloadParseRows().isNull() &&
           Ledger("getFromUploadFolder").isNull() &&
           Ledger("getFromUploadFolderParse", ledger_json::WriteCompact(up))["data"].isNull();
  }

  // The bytes of the first page of 250 items of `folder` as the stand-in
  // writes them; empty when it did not answer 200.
  std::string FirstPageAsWritten(uint64_t folder) {
    J ask(Json::objectValue);
    ask["token"] = token;
    ask["xid"] = J(Json::UInt64(folder));
    ask["pageMax"] = 250;
    ask["pageIdx"] = 0;
    std::string written;
    const int status =
        fsvc.Request("POST", "/api/v1/cairn/dir/cage/page/list", ledger_json::WriteCompact(ask), &written);
    EXPECT_EQ(status, 200) << written.substr(0, 400);
    return status == 200 ? written : std::string();
  }

  // The rows of a "downloadFolders" call for one folder of the cage (the
  // tree made by the fixture unless named).
  J DownloadRequest(const std::string& target, uint64_t folder = 0, const std::string& name = "Tree") {
    J row(Json::objectValue);
    row["XID"] = J(Json::UInt64(folder != 0 ? folder : treeXid));
    row["PXID"] = J(Json::UInt64(cage));
    row["NAME"] = name;
    row["LOCAL_PATH"] = target;
    row["SPACE_TYPE"] = 0;
    J rows(Json::arrayValue);
    rows.append(row);
    return rows;
  }

  J UploadRequest(const std::string& root) {
    J f(Json::objectValue);
    f["p_xid"] = J(Json::UInt64(cage));
    f["space_type"] = 0;
    f["path"] = root;
    J rows(Json::arrayValue);
    rows.append(f);
    return rows;
  }

  // The completed rows of the task database: local path -> how often.
  std::map<std::string, int> Completed(int type) {
    J req(Json::objectValue);
    req["taskid"] = J(Json::UInt64(1ull << 62));
    req["count"] = 100000;
    std::map<std::string, int> out;
    const J rows = Ledger("getFromCompleteFile", ledger_json::WriteCompact(req))["data"];
    for (const J& r : rows)
      if (r["CTASK_TYPE"].asInt() == type) ++out[r["PATH"].asString() + "|" + r["NAME"].asString()];
    return out;
  }

  rpc::rpc_init init;
  testsupport::InvokeRecorder ui;  // the interface program's stand-in
  testsupport::FileServiceProcess fsvc;
  std::string token;
  uint64_t cage = 0, share = 0, treeXid = 0;
  int ledgerPort = 0, shuttledPort = 0;
  std::unique_ptr<ChildProcess> ledgerd, shuttled;
  std::unique_ptr<rpc::rpc_client> ledger, service;
};

}  // namespace folders_test
