// The controller's side of the session hand-over, in this process against the
// stand-in, with RPC listeners in the place of the services: a service that
// announces itself is reconnected to the port it published and gets the user,
// then the client; the transfer service also gets pool sizes 2 and 2 and the
// start of its work; a token refresh reaches the daemon, the transfer and the
// online-edit services, and a failed one switches the account.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "ChildProcess.h"
#include "GcContainer.h"
#include "InvokeRecorder.h"
#include "LoginFormTestSupport.h"
#include "LoginTestSupport.h"
#include "MainDlg.h"
#include "ProgramWiring.h"
#include "RPC_Caller.h"
#include "RpcEnvelope.h"
#include "ServiceManager.h"
#include "SystemContext.h"
#include "WebTokenCache.h"
#include "rpc/rpc.h"
#include "session/AccountInfo.h"
#include "win32/JsonText.h"

using namespace std::chrono_literals;

namespace {

// A service's RPC server that records every "invoke" and answers 0.
struct Listener : testsupport::InvokeRecorder {
  std::vector<std::string> Funcs() {
    std::vector<std::string> out;
    for (auto& c : Calls()) out.push_back(c["func"].asString());
    return out;
  }
  bool WaitForCount(size_t n, std::chrono::milliseconds limit = 5s) {
    return WaitFor([n](const std::vector<Json::Value>& calls) { return calls.size() >= n; }, limit);
  }
};

class ControllerSession : public logintest::StandInHomeTest {
 protected:
  void SetUp() override {
    StandInHomeTest::SetUp();
    // The server information first, as the login does; it is saved for the
    // task database service.
    ASSERT_EQ(dlg.FetchServerInfo(), 0);
    EXPECT_FALSE(GLobalData::GetInstance().GetDownloadHost().empty());
    SystemContext saved;
    std::string error;
    ASSERT_TRUE(LoadSystemContext(saved, error)) << error;
    EXPECT_NE(saved.message_url.find("127.0.0.1"), std::string::npos);
    EXPECT_TRUE(saved.token.empty());
    CUserContext& uc = CUserContext::GetInstance();
    uc.setLoginInfo("demo", "demo", "demo123", 0);
    std::string message;
    ASSERT_EQ(uc.Login(fs.base_url() + "/api", false, message), Err_None);
    UserInfoFetch().FetchSessionUser();
    ASSERT_NE(uc.getUserInfo().xid, 0u);
    InitRpcLibrary();
    std::string config;
    for (auto& [section, l] : std::vector<std::pair<const char*, Listener*>>{
             {"Keeperd", &daemon}, {"Shuttled", &transfer}, {"Draftwatch", &editor}, {"Bulletind", &messages}})
      config += std::string("[") + section + "]\nport=" + std::to_string(l->port()) + "\n";
    testsupport::WriteAll(home.file("config.ini"), config);
    GetIniAppSettings().ClearCache();
    GetDaemonCaller().connect(daemon.port());
    GetTransferCaller().connect(transfer.port());
    GetEditorCaller().connect(editor.port());
    GetMessageCaller().connect(messages.port());
    ASSERT_TRUE(dlg.Create());
  }
  void TearDown() override {
    dlg.Destroy();
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Commands and messages the dialog posted to itself (not dispatched).
  std::vector<std::pair<UINT, WPARAM>> Posted() {
    std::vector<std::pair<UINT, WPARAM>> out;
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) out.emplace_back(msg.message, msg.wParam);
    return out;
  }

  Listener daemon, transfer, editor, messages;
  CMainDlg dlg{nullptr};
};

}  // namespace

TEST_F(ControllerSession, TheTransferServiceGetsTheSessionPoolSizesTwoAndTheStartOfItsWork) {
  ASSERT_EQ(SetCommonValue(L"Thread_Upload", L"5"), 0);
  ASSERT_EQ(SetCommonValue(L"Thread_Block_Download", L"4"), 0);
  dlg.OnServiceInitialized(SERVICE_TRANSFER);
  ASSERT_TRUE(transfer.WaitForCount(4));
  std::this_thread::sleep_for(200ms);  // nothing more comes
  auto calls = transfer.Calls();
  ASSERT_EQ(calls.size(), 4u);
  std::vector<std::string> session;
  for (auto& c : calls)
    if (c["func"].asString() != "set_tf_thread_count") session.push_back(c["func"].asString());
  EXPECT_EQ(session, (std::vector<std::string>{"init_user_info", "init_client_context", "startCairnTransferService"}));
  for (auto& c : calls) {
    if (c["func"].asString() == "set_tf_thread_count") {
      EXPECT_EQ(c["data"]["upload"].asInt(), 2);
      EXPECT_EQ(c["data"]["download"].asInt(), 2);
      EXPECT_EQ(c["data"]["upload_block_thread"].asInt(), 2);
      EXPECT_EQ(c["data"]["download_block_thread"].asInt(), 4);
    }
    if (c["func"].asString() == "init_user_info") {
      EXPECT_EQ(c["data"]["token"].asString(), CUserContext::GetInstance().getToken());
      EXPECT_EQ(c["data"]["xid"].asUInt64(), CUserContext::GetInstance().getUserInfo().xid);
      EXPECT_TRUE(c["data"].isMember("Env.client_key") && c["data"].isMember("HexKey"));
    }
  }
  EXPECT_EQ(GetCommonValue(L"Thread_Download"), L"2");  // empty ones are written as 2
  EXPECT_EQ(GetCommonValue(L"Thread_Upload"), L"5");
  EXPECT_TRUE(ServiceManager::GetInstance().IsTransferServiceReady());
  ServiceManager::GetInstance().SetTransferServiceReady(false);
  EXPECT_TRUE(daemon.Calls().empty());
}

TEST_F(ControllerSession, AServiceAnnouncingItselfAgainIsReconnectedAndGetsTheSessionAgain) {
  dlg.OnServiceInitialized(SERVICE_ONLINE_EDIT);
  EXPECT_EQ(editor.Funcs(), (std::vector<std::string>{"init_user_info", "init_client_context"}));
  // It came back on another port.
  Listener moved;
  testsupport::WriteAll(home.file("config.ini"), "[Draftwatch]\nport=" + std::to_string(moved.port()) + "\n");
  dlg.OnServiceInitialized(SERVICE_ONLINE_EDIT);
  EXPECT_EQ(moved.Funcs(), (std::vector<std::string>{"init_user_info", "init_client_context"}));
  EXPECT_EQ(editor.Calls().size(), 2u);
  // The message service gets nothing, the daemon the same pair.
  dlg.OnServiceInitialized(SERVICE_MESSAGE);
  EXPECT_TRUE(messages.Calls().empty());
  testsupport::WriteAll(home.file("config.ini"), "[Keeperd]\nport=" + std::to_string(daemon.port()) + "\n");
  dlg.OnServiceInitialized(SERVICE_DAEMON);
  EXPECT_EQ(daemon.Funcs(), (std::vector<std::string>{"init_user_info", "init_client_context"}));
  EXPECT_EQ(daemon.Calls()[1]["data"]["clientName"], Json::Value(ClientContext::GetInstance().clientName()));
}

TEST_F(ControllerSession, ARefreshedTokenReachesThreeServicesAndAFailedRefreshSwitchesTheAccount) {
  Posted();
  const std::string before = CUserContext::GetInstance().getToken();
  dlg.OnTokenWillWillExpires();
  const std::string after = CUserContext::GetInstance().getToken();
  ASSERT_FALSE(after.empty());
  for (Listener* l : {&daemon, &transfer, &editor}) {
    ASSERT_EQ(l->Funcs(), std::vector<std::string>{"init_user_info"});
    EXPECT_EQ(l->Calls()[0]["data"]["token"].asString(), after);
  }
  EXPECT_TRUE(messages.Calls().empty());
  EXPECT_TRUE(Posted().empty());

  // The server no longer takes the token: the refresh fails, the account
  // switch is asked for and nothing is handed over.
  ASSERT_TRUE(fs.ExpireToken());
  dlg.OnTokenWillWillExpires();
  EXPECT_EQ(Posted(), (std::vector<std::pair<UINT, WPARAM>>{{WM_COMMAND, ID_CMD_SWITCH_ACCOUNT}}));
  EXPECT_EQ(daemon.Calls().size(), 1u);
  (void)before;
}

TEST(WebStartRecord, ParsesTheFieldsAndRefusesWrongKinds) {
  WebDownloadUsrInfo info;
  EXPECT_EQ(
      CMainDlg::ParseWebDownloadUsrInfo(
          R"({"token":"t","agent":"a","type":1,"file":{"user_xid":18446744073709551615,"domain_id":7,"name":"x"}})",
          info),
      0);
  EXPECT_EQ(info.token, "t");
  EXPECT_EQ(info.agent, "a");
  EXPECT_EQ(info.type, 1);
  EXPECT_EQ(info.user_xid, 18446744073709551615ull);
  EXPECT_EQ(info.domain_id, 7);
  EXPECT_EQ(info.file["name"].asString(), "x");
  for (const char* bad :
       {"not json", R"({"type":"abc","file":{}})", R"({"file":{"user_xid":"x"}})", R"({"file":[1]})"}) {
    WebDownloadUsrInfo other;
    EXPECT_EQ(CMainDlg::ParseWebDownloadUsrInfo(bad, other), 1) << bad;
  }
}

// A web request while a user is logged in: the user is asked, and only a yes
// sends the item to the transfer service, into the default download folder;
// a name that would leave that folder is refused.
TEST_F(ControllerSession, AWebRequestIsDownloadedOnlyAfterTheUserSaidYes) {
  ClientContext::GetInstance().set_downloaddir(Utf8ToWide(home.file("Data/download")));
  std::vector<std::wstring> asked;
  bool answer = false;
  CMainDlgSeams seams;
  seams.confirmWebDownload = [&](const std::wstring& name, bool folder) {
    asked.push_back(name + (folder ? L"/" : L""));
    return answer;
  };
  CMainDlg web(nullptr, seams);
  const std::string request =
      R"({"token":"web-token","agent":"web","type":1,"file":{"xid":77,"parent_xid":5,"name":"季度报告.docx","file_version":3,"xsize":1234,"is_share":0,"user_xid":9,"domain_id":1}})";
  EXPECT_FALSE(web.AsyncWebDownloadTask(request));
  answer = true;
  EXPECT_FALSE(web.AsyncWebDownloadTask(request));
  ASSERT_TRUE(transfer.WaitForCount(1));
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(transfer.Calls().size(), 1u);  // the "no" sent nothing
  EXPECT_EQ(asked, (std::vector<std::wstring>{L"季度报告.docx", L"季度报告.docx"}));
  const auto calls = transfer.Calls();
  const std::string func = calls[0]["func"].asString();
  const Json::Value& rows = calls[0]["data"];
  EXPECT_EQ(func, "downloadFiles");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["XID"].asUInt64(), 77u);
  EXPECT_EQ(rows[0]["NAME"].asString(), "季度报告.docx");
  EXPECT_EQ(rows[0]["PATH"].asString(), home.file("Data/download"));
  EXPECT_EQ(rows[0]["VERSION"].asUInt64(), 3u);
  EXPECT_EQ(rows[0]["FILE_SIZE"].asUInt64(), 1234u);
  EXPECT_EQ(rows[0]["P_XID"].asUInt64(), 5u);

  // A folder goes as a folder download; a name that leaves the folder and an
  // unreadable request go nowhere.
  EXPECT_FALSE(
      web.AsyncWebDownloadTask(R"({"token":"t","type":1,"file":{"xid":78,"name":"资料","xtype":1,"user_xid":9}})"));
  ASSERT_TRUE(transfer.WaitForCount(2));
  EXPECT_EQ(transfer.Calls()[1]["func"].asString(), "downloadFolders");
  EXPECT_FALSE(
      web.AsyncWebDownloadTask(R"({"token":"t","type":1,"file":{"xid":79,"name":"../../.bashrc","user_xid":9}})"));
  EXPECT_TRUE(web.AsyncWebDownloadTask("not json"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(transfer.Calls().size(), 2u);
}

// With the program's wiring, a type-0 request's web token is exchanged
// through the web-token cache: once, and the second request is answered from
// the cache.
TEST_F(ControllerSession, ATypeZeroWebRequestGetsItsSessionThroughTheWebTokenCache) {
  CMainDlgSeams seams = ProgramSeams();
  seams.confirmWebDownload = [](const std::wstring&, bool) { return true; };
  CMainDlg withWiring(nullptr, seams);
  ClearCachedWebTokens();
  ClientContext::GetInstance().set_downloaddir(Utf8ToWide(home.file("Data/download")));
  const std::string web = fs.Login("demo", "demo123");
  ASSERT_FALSE(web.empty());
  const char kExchange[] = "/v1/account/auth/refresh_token";
  const int64_t before = fs.Counter(kExchange);
  const std::string request =
      R"({"token":")" + web +
      R"(","agent":"web","type":0,"file":{"xid":77,"parent_xid":5,"name":"a.docx","xsize":1,"user_xid":9}})";
  EXPECT_FALSE(withWiring.AsyncWebDownloadTask(request));
  ASSERT_TRUE(transfer.WaitForCount(1)) << AllLogs();
  EXPECT_EQ(fs.Counter(kExchange), before + 1);
  EXPECT_FALSE(withWiring.AsyncWebDownloadTask(request));
  ASSERT_TRUE(transfer.WaitForCount(2));
  EXPECT_EQ(fs.Counter(kExchange), before + 1);
  // A web token the server does not know: no session, nothing sent.
  EXPECT_FALSE(withWiring.AsyncWebDownloadTask(
      R"({"token":"unknown","agent":"web","type":0,"file":{"xid":78,"name":"b.docx","user_xid":9}})"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(transfer.Calls().size(), 2u);
  ClearCachedWebTokens();
}

namespace {

// A cold start: nobody is logged in when a web page starts the program with
// a request whose web token belongs to another user than the one it names.
class ColdWebStart : public logintest::LoginFormTest {
 protected:
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);
    LoginFormTest::SetUp();
    Json::Value who;
    who["token"] = fs.Login("demo", "demo123");
    demoXid = fs.Api("/v1/account/info", who)["data"]["xid"].asUInt64();
    aliceToken = fs.Login("alice", "alice123");
    ASSERT_NE(demoXid, 0u);
    ASSERT_FALSE(aliceToken.empty());
    InitRpcLibrary();
    GetTransferCaller().connect(transfer.port());
    ClientContext::GetInstance().set_downloaddir(Utf8ToWide(home.file("Data/download")));
    CUserContext::GetInstance().Clear();
  }
  void TearDown() override {
    GetGcContainer()->SetString(GC_ID_WEB_START_TEXT, "");
    LoginFormTest::TearDown();
  }

  Listener transfer;
  uint64_t demoXid = 0;
  std::string aliceToken;
};

}  // namespace

// With the login form (type 0) and without it (type 1): no session of either
// user is left, the request is dropped, and nothing is asked or downloaded
// even when the download step comes round later.
TEST_F(ColdWebStart, ATokenOfAnotherUserSetsUpNoSessionAndDownloadsNothing) {
  for (int type : {1, 0}) {
    SCOPED_TRACE(type);
    Json::Value request;
    request["token"] = aliceToken;
    request["agent"] = "web";
    request["type"] = type;
    request["file"]["xid"] = 77;
    request["file"]["parent_xid"] = 5;
    request["file"]["name"] = "a.docx";
    request["file"]["file_version"] = 1;
    request["file"]["xsize"] = 1;
    request["file"]["user_xid"] = Json::UInt64(demoXid);
    request["file"]["domain_id"] = 1;
    GetGcContainer()->SetString(GC_ID_WEB_START_TEXT, rpc_envelope::WriteLine(request));

    bool asked = false;
    CMainDlgSeams seams;
    seams.confirmWebDownload = [&](const std::wstring&, bool) { return asked = true; };
    seams.webTokenFor = [this](const std::string&, const std::string&) { return aliceToken; };
    CMainDlg dlg(nullptr, seams);
    if (type != 0) {
      // The refusal is told in a box; it is answered.
      driver_->PostWhen([] { return CFormUI::FindFormByName(L"MessageBox") != nullptr; },
                        [] { CFormUI::FindFormByName(L"MessageBox")->EndModal(1); }, 20000);
    } else {
      // The login form logs the token's own user in by itself and closes;
      // the controller keeps nothing of it. A form left open with an error
      // is a failure.
      driver_->PostWhen(
          [] {
            auto* f = static_cast<CLoginDlgEx*>(CFormUI::FindFormByName(L"LoginDlgEx"));
            return f != nullptr && Find(f, L"btnlogin")->IsEnabled();
          },
          [] {
            auto* f = static_cast<CLoginDlgEx*>(CFormUI::FindFormByName(L"LoginDlgEx"));
            ADD_FAILURE() << WideToUtf8(TextOf(f, L"errortip"));
            f->EndModal(-99);
          },
          20000);
    }
    EXPECT_EQ(dlg.OnLogin(0), 1);
    JoinWork();
    EXPECT_TRUE(CUserContext::GetInstance().getToken().empty());
    EXPECT_EQ(CUserContext::GetInstance().getUserInfo().xid, 0u);
    std::string pending;
    GetGcContainer()->GetString(GC_ID_WEB_START_TEXT, pending);
    EXPECT_TRUE(pending.empty()) << pending;

    dlg.DownloadWebTask();  // the step the transfer service's start would run
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(transfer.Calls().empty());
  }
}
