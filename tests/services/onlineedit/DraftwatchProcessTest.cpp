// Draftwatch as a real process: the stand-in file service over HTTP, Ledgerd
// for the edit rows, a listener in place of the interface program, and a
// recorder as the desktop's "open" ($CORVANTA_OPENER).
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "ChildProcess.h"
#include "FileServiceProcess.h"
#include "HomeTest.h"
#include "InvokeRecorder.h"
#include "RpcEnvelope.h"
#include "ServicePortMgr.h"
#include "TestData.h"
#include "rpc/rpc.h"

namespace fs = std::filesystem;
using namespace std::chrono;
using testsupport::BinPath;
using testsupport::ChildProcess;

namespace {

Json::Value Parse(const std::string& text) {
  Json::Value v;
  rpc_envelope::ReadStrict(text, v);
  return v;
}

// The interface program's stand-in: records every notice; the progress
// notice is answered with the current cancel choice.
struct UiListener : testsupport::InvokeRecorder {
  std::atomic<bool> cancel{false};

  UiListener()
      : InvokeRecorder([this](const Json::Value& call) -> std::string {
          if (call["func"].asString() != "online_edit_update_pro") return {};
          return cancel ? R"({"code":0,"data":{"cancel":true}})" : R"({"code":0,"data":{"cancel":false}})";
        }) {}
  // The status changes that follow uploads back.
  std::vector<Json::Value> UploadStatuses() {
    std::vector<Json::Value> out;
    for (auto& d : Named("online_edit_status_change"))
      if (d["IsUpload"].asBool()) out.push_back(d);
    return out;
  }
};

bool WaitUntil(const std::function<bool()>& done, milliseconds limit = seconds(30)) {
  auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return done();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class DraftwatchProcess : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs_.ok()) << fs_.error();
    token_ = fs_.Login("demo", "demo123");
    ASSERT_FALSE(token_.empty());
    home_xid_ = Api("/v1/account/info", Json::Value(Json::objectValue))["data"]["cage_home"].asUInt64();
    ASSERT_GT(home_xid_, 0u);

    testsupport::WriteAll(home.file("config.ini"),
                          "[CorvantaApp]\nport=" + std::to_string(ui_.port()) +
                              "\n[Ledgerd]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) +
                              "\n[Draftwatch]\nport=" + std::to_string(testsupport::FreeLoopbackPort()) + "\n");
    // The desktop's "open": a recorder that appends its argument to a file.
    opened_file_ = home.file("opened.txt");
    std::string opener = home.file("opener.sh");
    testsupport::WriteAll(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_file_ + "'\n");
    ::chmod(opener.c_str(), 0755);
    ::setenv("CORVANTA_OPENER", opener.c_str(), 1);

    ChildProcess mk({BinPath("make-system-context"), home.file("SystemContext.dat"), "account=demo", "domain_id=demo",
                     "device_id=dev-1"});
    ASSERT_EQ(mk.Wait(seconds(10)), 0);
    ledgerd_ = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("Ledgerd")});
    ASSERT_TRUE(WaitUntil([&] { return AllLogs().find("数据库服务写入端口号：") != std::string::npos; }))
        << "Ledgerd did not publish its port";
    StartDraftwatch();
  }

  void TearDown() override {
    if (HasFailure()) {
      std::string logs = AllLogs();
      std::cerr << "---- logs (last 6000 bytes) ----\n" << logs.substr(logs.size() > 6000 ? logs.size() - 6000 : 0);
    }
    if (draftwatch_) {
      draftwatch_->CloseStdin();
      EXPECT_EQ(draftwatch_->Wait(seconds(20)), 0) << "Draftwatch did not stop cleanly";
    }
    if (ledgerd_) {
      ledgerd_->CloseStdin();
      ledgerd_->Wait(seconds(20));
    }
  }

  void StartDraftwatch() {
    size_t before = ui_.Named("serviceInitialized").size();
    draftwatch_ = std::make_unique<ChildProcess>(std::vector<std::string>{BinPath("Draftwatch")});
    ASSERT_TRUE(WaitUntil([&] { return ui_.Named("serviceInitialized").size() > before; })) << "no serviceInitialized";
    EXPECT_EQ(ui_.Named("serviceInitialized").back()["ServiceName"].asString(), "Draftwatch");
    int port = ServicePortMgr::PortFromText(testsupport::ReadAll(home.file("config.ini")), "Draftwatch", 0);
    client_ = std::make_unique<rpc::rpc_client>("127.0.0.1", port);
    Json::Value ctx;
    ctx["clientVersion"] = "1.0.0";
    ctx["deviceId"] = "dev-1";
    ctx["module_path"] = home.path();
    ASSERT_EQ(Invoke("init_client_context", ctx)["code"].asInt(), 0);
    Json::Value user;
    user["use_https"] = false;
    user["host_api"] = fs_.api_host();
    user["up_blk_host"] = fs_.host_slashes();
    user["down_blk_host"] = fs_.host_slashes();
    user["private_home_xid"] = Json::UInt64(home_xid_);
    user["token"] = token_;
    user["CrytoType"] = 0;
    ASSERT_EQ(Invoke("init_user_info", user)["code"].asInt(), 0);
  }

  Json::Value Invoke(const std::string& func, const Json::Value& data) {
    RPC_COMMON_CALL call;
    call.func = func;
    call.m_InputData = data;
    rpc::rpc_request req(call.ToJsonString());
    rpc::rpc_response resp;
    client_->invoke("invoke", req, resp, 30);
    return Parse(resp.getContent());
  }

  Json::Value Api(const std::string& path, Json::Value body) {
    body["token"] = token_;
    return fs_.Api(path, body);
  }

  // A new file in demo's personal space, as the server's item object.
  Json::Value Seed(const std::string& name, const std::string& content) {
    Json::Value h;
    h["action"] = "import";
    h["parent"] = Json::UInt64(home_xid_);
    h["name"] = name;
    h["content"] = content;
    Json::Value r = fs_.Hook(h);
    EXPECT_EQ(r["code"].asInt(), 0) << r.toStyledString();
    return ServerItem(r["data"]["xid"].asUInt64());
  }
  Json::Value ServerItem(uint64_t xid) {
    Json::Value b;
    b["xid"] = Json::UInt64(xid);
    return Api("/v1/cairn/info", b)["data"];
  }
  // A colleague's new version of the same item.
  void ColleagueSaves(const Json::Value& item, const std::string& content) {
    Json::Value h;
    h["action"] = "import";
    h["parent"] = item["parent_xid"];
    h["name"] = item["name"];
    h["content"] = content;
    ASSERT_EQ(fs_.Hook(h)["code"].asInt(), 0);
  }

  // Opens the item for editing and waits for the "opened" status change;
  // the working path.
  std::string Edit(const Json::Value& item, bool useLocal = false) {
    Json::Value req = item;
    req["IsNeedUnlock"] = true;
    req["IsUseLocalFile"] = useLocal;
    size_t before = ui_.Named("online_edit_status_change").size();
    EXPECT_EQ(Invoke("online_edit_download_file", req)["code"].asInt(), 0);
    EXPECT_TRUE(WaitUntil([&] { return ui_.Named("online_edit_status_change").size() > before; }));
    auto statuses = ui_.Named("online_edit_status_change");
    if (statuses.size() <= before) return {};
    const Json::Value& st = statuses.back();
    EXPECT_EQ(st["Code"].asInt(), 0) << st.toStyledString();
    EXPECT_TRUE(st["IsOnlyRemoveCache"].asBool());
    EXPECT_TRUE(st["NeedUnlock"].asBool());
    return st["FilePathName"].asString();
  }

  size_t WaitUploads(size_t n, milliseconds limit = seconds(30)) {
    WaitUntil([&] { return ui_.UploadStatuses().size() >= n; }, limit);
    return ui_.UploadStatuses().size();
  }

  std::string Opened() { return testsupport::FileExists(opened_file_) ? testsupport::ReadAll(opened_file_) : ""; }

  testsupport::FileServiceProcess fs_;
  UiListener ui_;
  std::string token_;
  uint64_t home_xid_ = 0;
  std::string opened_file_;
  std::unique_ptr<ChildProcess> ledgerd_;
  std::unique_ptr<ChildProcess> draftwatch_;
  std::unique_ptr<rpc::rpc_client> client_;
};

TEST_F(DraftwatchProcess, AnEditDownloadsOpensAndUploadsEachSettledSaveOnce) {
  Json::Value item = Seed("plan.txt", "first version");
  std::string path = Edit(item);
  ASSERT_EQ(path, home.path() + "Data/edit/" + item["xid"].asString() + "/plan.txt");
  EXPECT_EQ(testsupport::ReadAll(path), "first version");
  struct stat copy {};
  ASSERT_EQ(::stat(path.c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mode & 0777, 0600u) << "the working copy is not the user's alone";
  // The opener is a program of its own: it may write its line after the status came.
  EXPECT_TRUE(WaitUntil([&] { return Opened().find(path + "\n") != std::string::npos; }));
  auto ends = ui_.Named("online_edit_end_pro");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["code_status"].asInt(), 0);
  EXPECT_FALSE(ends[0]["bIsUpload"].asBool());
  // The role travels back as the server's mask.
  EXPECT_EQ(ends[0]["role"].asInt64(), item["role"].asInt64());
  int64_t v1 = ServerItem(item["xid"].asUInt64())["file_version"].asInt64();

  // A save in place: several writes, one upload once they settle.
  for (int i = 0; i < 5; ++i) WriteFile(path, "second version " + std::to_string(i));
  ASSERT_EQ(WaitUploads(1), 1u);
  Json::Value st = ui_.UploadStatuses()[0];
  EXPECT_EQ(st["Code"].asInt(), 0);
  EXPECT_FALSE(st["NeedUnlock"].asBool());
  EXPECT_FALSE(st.isMember("IsOnlyRemoveCache"));
  Json::Value server = ServerItem(item["xid"].asUInt64());
  EXPECT_EQ(server["sha1"].asString(), testsupport::Sha1Hex("second version 4"));
  EXPECT_EQ(server["file_version"].asInt64(), v1 + 1);
  EXPECT_EQ(st["Data"]["file_version"].asInt64(), v1 + 1);
  EXPECT_EQ(st["Data"]["sha1"].asString(), testsupport::Sha1Hex("second version 4"));
  bool showUp = false, progressUp = false, endUp = false;
  for (auto& s : ui_.Named("online_edit_show_pro")) showUp |= s["bIsUpload"].asBool();
  for (auto& e : ui_.Named("online_edit_end_pro")) endUp |= e["bIsUpload"].asBool() && e["code_status"].asInt() == 0;
  for (auto& p : ui_.Named("online_edit_update_pro")) progressUp |= p["xid"] == item["xid"] && p["speed"].asInt() == 1;
  EXPECT_TRUE(showUp && progressUp && endUp);

  // A save by rename-over, as editors do: one more upload.
  WriteFile(path + ".~tmp", "third version");
  fs::rename(path + ".~tmp", path);
  ASSERT_EQ(WaitUploads(2), 2u);
  EXPECT_EQ(ServerItem(item["xid"].asUInt64())["sha1"].asString(), testsupport::Sha1Hex("third version"));

  // An unchanged save uploads nothing.
  WriteFile(path, "third version");
  std::this_thread::sleep_for(seconds(4));
  EXPECT_EQ(ui_.UploadStatuses().size(), 2u);
  EXPECT_EQ(ServerItem(item["xid"].asUInt64())["file_version"].asInt64(), v1 + 2);
}

TEST_F(DraftwatchProcess, ACancelAnswerStopsTheUploadAndTheNextSaveTriesAgain) {
  Json::Value item = Seed("cancel.txt", "base");
  std::string path = Edit(item);
  int64_t v1 = ServerItem(item["xid"].asUInt64())["file_version"].asInt64();
  ui_.cancel = true;
  WriteFile(path, "edited, then cancelled");
  ASSERT_EQ(WaitUploads(1), 1u);
  EXPECT_EQ(ui_.UploadStatuses()[0]["Code"].asInt(), 8);
  EXPECT_EQ(ServerItem(item["xid"].asUInt64())["file_version"].asInt64(), v1);
  ui_.cancel = false;
  WriteFile(path, "edited again");
  ASSERT_EQ(WaitUploads(2), 2u);
  EXPECT_EQ(ui_.UploadStatuses()[1]["Code"].asInt(), 0);
  EXPECT_EQ(ServerItem(item["xid"].asUInt64())["sha1"].asString(), testsupport::Sha1Hex("edited again"));
}

TEST_F(DraftwatchProcess, AColleaguesNewerVersionIsAConflictAndBothVersionsSurvive) {
  Json::Value item = Seed("shared.txt", "base");
  std::string path = Edit(item);
  ColleagueSaves(item, "colleague's version");
  WriteFile(path, "my version");
  ASSERT_EQ(WaitUploads(1), 1u);
  EXPECT_EQ(ui_.UploadStatuses()[0]["Code"].asInt(), 9106);
  EXPECT_EQ(ServerItem(item["xid"].asUInt64())["sha1"].asString(), testsupport::Sha1Hex("colleague's version"));
  EXPECT_EQ(testsupport::ReadAll(path), "my version");

  // Opening the item again keeps the edit that never reached the server.
  Edit(ServerItem(item["xid"].asUInt64()));
  EXPECT_EQ(testsupport::ReadAll(path), "my version");
}

TEST_F(DraftwatchProcess, APreviewIsReadOnlyAndReusesAnUnchangedCopy) {
  Json::Value item = Seed("look.txt", "preview me");
  Json::Value req = item;
  req["file_version"] = -1;
  auto downloads = [&] {
    int64_t n = 0;
    Json::Value c = fs_.Counters();
    for (const auto& k : c.getMemberNames())
      if (k.find("download") != std::string::npos) n += c[k].asInt64();
    return n;
  };
  EXPECT_EQ(Invoke("online_edit_preview_download_file", req)["code"].asInt(), 0);
  ASSERT_TRUE(WaitUntil([&] { return ui_.Named("online_edit_end_pro").size() == 1; }));
  std::string path = home.path() + "Data/preview/" + item["xid"].asString() + "/look.txt";
  EXPECT_EQ(ui_.Named("online_edit_end_pro")[0]["code_status"].asInt(), 0);
  EXPECT_EQ(testsupport::ReadAll(path), "preview me");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u) << "the preview copy is writable";
  EXPECT_EQ(st.st_mode & 077, 0u) << "the preview copy is open to others";
  ASSERT_TRUE(WaitUntil([&] { return Opened().find(path) != std::string::npos; }));

  int64_t before = downloads();
  EXPECT_EQ(Invoke("online_edit_preview_download_file", req)["code"].asInt(), 0);
  ASSERT_TRUE(WaitUntil([&] { return ui_.Named("online_edit_end_pro").size() == 2; }));
  EXPECT_EQ(ui_.Named("online_edit_show_pro").size(), 2u);
  EXPECT_EQ(ui_.Named("online_edit_end_pro")[1]["code_status"].asInt(), 0);
  EXPECT_EQ(downloads(), before);
  EXPECT_TRUE(ui_.Named("online_edit_status_change").empty());
}

TEST_F(DraftwatchProcess, ASaveMadeJustBeforeAKillIsUploadedAfterTheRestart) {
  Json::Value item = Seed("crash.txt", "before");
  std::string path = Edit(item);
  WriteFile(path, "saved just before the kill");
  ::kill(draftwatch_->pid(), SIGKILL);
  draftwatch_->Wait(seconds(10));
  EXPECT_TRUE(ui_.UploadStatuses().empty());
  StartDraftwatch();
  ASSERT_EQ(WaitUploads(1), 1u);
  EXPECT_EQ(ui_.UploadStatuses()[0]["Code"].asInt(), 0);
  EXPECT_EQ(ServerItem(item["xid"].asUInt64())["sha1"].asString(), testsupport::Sha1Hex("saved just before the kill"));
}

// Killed at several points of an upload back and started again: the edit
// reaches the server once, the record and the status name the version the
// server stored (not the one an earlier create announced), and a
// colleague's newer version is still a conflict for the next save.
TEST_F(DraftwatchProcess, AnUploadBackCutByAKillRecordsTheVersionTheServerStored) {
  const char* points[] = {"/v1/cairn/file/tiny/upload/create", "/block/upload", "/v1/cairn/file/tiny/upload/commit"};
  int n = 0;
  for (const char* point : points) {
    SCOPED_TRACE(point);
    const std::string tag = std::to_string(n++);
    Json::Value item = Seed("killed-" + tag + ".txt", "base " + tag);
    const uint64_t xid = item["xid"].asUInt64();
    std::string path = Edit(item);
    ASSERT_FALSE(path.empty());
    // The request at this point is held for a while; the kill comes meanwhile.
    ASSERT_TRUE(fs_.ResetHooks());
    ASSERT_TRUE(fs_.Delay(point, 2500));
    const std::string edit = "my edit " + tag;
    WriteFile(path, edit);
    ASSERT_TRUE(WaitUntil([&] { return fs_.Counter(point) > 0; })) << "the upload back never got there";
    ::kill(draftwatch_->pid(), SIGKILL);
    draftwatch_->Wait(seconds(10));
    std::this_thread::sleep_for(milliseconds(3000));  // the held request has run on the server
    ASSERT_TRUE(fs_.ResetHooks());

    // Every earlier item's working copy is checked again at the start too:
    // only this item's statuses count here.
    auto statuses = [&] {
      std::vector<Json::Value> mine;
      for (auto& st : ui_.UploadStatuses())
        if (st["Data"]["xid"].asUInt64() == xid) mine.push_back(st);
      return mine;
    };
    StartDraftwatch();
    ASSERT_TRUE(WaitUntil([&] { return statuses().size() == 1; }));
    Json::Value st = statuses().back();
    Json::Value server = ServerItem(xid);
    EXPECT_EQ(st["Code"].asInt(), 0) << st.toStyledString();
    EXPECT_EQ(server["sha1"].asString(), testsupport::Sha1Hex(edit));
    EXPECT_EQ(st["Data"]["file_version"].asInt64(), server["file_version"].asInt64());

    // A colleague's newer version: the next save is a conflict, not an overwrite.
    ColleagueSaves(item, "colleague " + tag);
    WriteFile(path, "my second edit " + tag);
    ASSERT_TRUE(WaitUntil([&] { return statuses().size() == 2; }));
    EXPECT_EQ(statuses().back()["Code"].asInt(), 9106);
    EXPECT_EQ(ServerItem(xid)["sha1"].asString(), testsupport::Sha1Hex("colleague " + tag));
  }
}

// An open that fails is reported as a failure with its code, and the copy
// is not taken as being edited: its saves upload nothing, also after a
// restart.
TEST_F(DraftwatchProcess, AFailedOpenIsAFailureAndTheCopyIsNotWatched) {
  Json::Value item = Seed("unopened.txt", "server copy");
  auto openAndWait = [&](bool useLocal) {
    Json::Value req = item;
    req["IsNeedUnlock"] = true;
    req["IsUseLocalFile"] = useLocal;
    size_t before = ui_.Named("online_edit_status_change").size();
    EXPECT_EQ(Invoke("online_edit_download_file", req)["code"].asInt(), 0);
    EXPECT_TRUE(WaitUntil([&] { return ui_.Named("online_edit_status_change").size() > before; }));
    return ui_.Named("online_edit_status_change").back();
  };
  // The local copy asked for is not there: nothing to open.
  Json::Value st = openAndWait(true);
  EXPECT_EQ(st["Code"].asInt(), 12) << st.toStyledString();
  EXPECT_FALSE(st.isMember("IsOnlyRemoveCache"));

  // An opener that cannot be started: the download works, the open does not.
  draftwatch_->CloseStdin();
  ASSERT_EQ(draftwatch_->Wait(seconds(20)), 0);
  ::setenv("CORVANTA_OPENER", home.file("no-such-opener").c_str(), 1);
  StartDraftwatch();
  st = openAndWait(false);
  EXPECT_EQ(st["Code"].asInt(), 801) << st.toStyledString();
  EXPECT_FALSE(st.isMember("IsOnlyRemoveCache"));
  const std::string path = home.path() + "Data/edit/" + item["xid"].asString() + "/unopened.txt";
  EXPECT_EQ(testsupport::ReadAll(path), "server copy");
  EXPECT_EQ(Opened(), "");

  // Not being edited: a save uploads nothing, now or after a restart.
  WriteFile(path, "edited all the same");
  std::this_thread::sleep_for(seconds(3));
  draftwatch_->CloseStdin();
  ASSERT_EQ(draftwatch_->Wait(seconds(20)), 0);
  StartDraftwatch();
  std::this_thread::sleep_for(seconds(3));
  EXPECT_TRUE(ui_.UploadStatuses().empty());
  EXPECT_EQ(ServerItem(item["xid"].asUInt64())["sha1"].asString(), testsupport::Sha1Hex("server copy"));
}

// A program or a script is never handed to the desktop, whatever its name:
// the failure notice carries the code of a refused type, so the user is
// told why. A data file of a name that programs take too is opened.
TEST_F(DraftwatchProcess, AProgramIsNotOpenedWhateverItsNameAndTheNoticeSaysWhy) {
  const struct {
    const char* name;
    const char* content;
  } refused[] = {{"install.sh", "echo hello\n"},
                 {"tool.bin",
                  "\x7f"
                  "ELF\x02\x01\x01"},
                 {"notes.txt", "#!/bin/sh\necho hello\n"}};
  for (const auto& r : refused) {
    Json::Value req = Seed(r.name, r.content);
    req["IsNeedUnlock"] = true;
    req["IsUseLocalFile"] = false;
    const size_t before = ui_.Named("online_edit_status_change").size();
    EXPECT_EQ(Invoke("online_edit_download_file", req)["code"].asInt(), 0);
    ASSERT_TRUE(WaitUntil([&] { return ui_.Named("online_edit_status_change").size() > before; })) << r.name;
    EXPECT_EQ(ui_.Named("online_edit_status_change").back()["Code"].asInt(), 9117) << r.name;
  }
  EXPECT_EQ(Opened(), "");

  const std::string path = Edit(Seed("firmware.bin", "\x01\x02\x03 image"));
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(WaitUntil([&] { return Opened() == path + "\n"; })) << Opened();
}

TEST_F(DraftwatchProcess, RequestsThatCannotBeReadOrNamesThatLeaveTheFolderFailWithoutAFile) {
  // An item id given as text.
  Json::Value bad;
  bad["xid"] = "12";
  bad["name"] = "a.txt";
  EXPECT_EQ(Invoke("online_edit_download_file", bad)["code"].asInt(), 0);
  ASSERT_TRUE(WaitUntil([&] { return ui_.Named("online_edit_status_change").size() == 1; }));
  Json::Value st = ui_.Named("online_edit_status_change")[0];
  EXPECT_EQ(st["Code"].asInt(), 9);
  EXPECT_EQ(st["FilePathName"].asString(), "");
  EXPECT_FALSE(st.isMember("IsOnlyRemoveCache"));

  // A name that would leave the edit folder, and a script (refused as a
  // type that is never opened, which the user is told as such).
  Json::Value item = Seed("ok.txt", "x");
  for (const auto& [name, code] : {std::pair{"../../escape.txt", 9}, std::pair{"run.sh", 9117}}) {
    Json::Value req = item;
    req["name"] = name;
    size_t before = ui_.Named("online_edit_status_change").size();
    Invoke("online_edit_download_file", req);
    ASSERT_TRUE(WaitUntil([&] { return ui_.Named("online_edit_status_change").size() > before; }));
    EXPECT_EQ(ui_.Named("online_edit_status_change").back()["Code"].asInt(), code) << name;
  }
  EXPECT_FALSE(testsupport::FileExists(home.path() + "escape.txt"));
  EXPECT_TRUE(ui_.Named("online_edit_show_pro").empty());
  EXPECT_EQ(Opened(), "");

  // A preview request that cannot be read ends with 9 and the process lives on.
  EXPECT_EQ(Invoke("online_edit_preview_download_file", bad)["code"].asInt(), 0);
  ASSERT_TRUE(WaitUntil([&] { return ui_.Named("online_edit_end_pro").size() == 1; }));
  EXPECT_EQ(ui_.Named("online_edit_end_pro")[0]["code_status"].asInt(), 9);
  EXPECT_TRUE(draftwatch_->running());

  // Hand-overs with a member of the wrong type are refused with -1 and a
  // message naming it, and change nothing.
  const char* handOvers[][2] = {{"init_user_info", R"({"token":5})"},
                                {"init_user_info", R"({"xid":"seven"})"},
                                {"init_user_info", R"({"CrytoType":"1"})"},
                                {"init_client_context", R"({"module_path":["/"]})"},
                                {"init_client_context", "[1]"}};
  for (auto& h : handOvers) {
    SCOPED_TRACE(h[1]);
    Json::Value got = Invoke(h[0], Parse(h[1]));
    EXPECT_EQ(got["code"].asInt(), -1);
    EXPECT_TRUE(got["msg"].isString() && !got["msg"].asString().empty()) << got.toStyledString();
  }
  EXPECT_EQ(Edit(item), home.path() + "Data/edit/" + item["xid"].asString() + "/ok.txt");
}

// A file already at the working path that no session knows of is kept
// beside the fresh download; a later request for the local copy opens it
// without any transfer.
TEST_F(DraftwatchProcess, ACopyOfUnknownOriginIsKeptAsideAndTheLocalCopyOpensWithoutTransfer) {
  Json::Value item = Seed("found.txt", "server contents");
  std::string folder = home.path() + "Data/edit/" + item["xid"].asString() + "/";
  fs::create_directories(folder);
  WriteFile(folder + "found.txt", "left here by someone");
  std::string path = Edit(item);
  EXPECT_EQ(testsupport::ReadAll(path), "server contents");
  std::vector<std::string> aside;
  for (auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind("found.txt.local-", 0) == 0) aside.push_back(e.path().string());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testsupport::ReadAll(aside[0]), "left here by someone");

  size_t shows = ui_.Named("online_edit_show_pro").size();
  EXPECT_EQ(Edit(item, /*useLocal=*/true), path);
  EXPECT_EQ(ui_.Named("online_edit_show_pro").size(), shows);
  // Nothing changed, so nothing is uploaded.
  std::this_thread::sleep_for(seconds(3));
  EXPECT_TRUE(ui_.UploadStatuses().empty());
}

}  // namespace
