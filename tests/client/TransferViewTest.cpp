// The transfer window, headless, with the language packages: the transfer
// service's pushes as the RPC server posts them, the lines they show, the
// commands the window sends back, the paths it opens, and snapshots in both
// languages.
#include <gtest/gtest.h>

#include <json/json.h>

#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "ErrorText.h"
#include "FormTestSupport.h"
#include "HomeTest.h"
#include "RecorderWindow.h"
#include "RpcService.h"
#include "ServiceManager.h"
#include "StringHelper.h"
#include "TFViewContainer.h"
#include "TestData.h"
#include "Tools.h"
#include "TransferListItemUI.h"
#include "TransferView.h"
#include "VornHoldProgressUI.h"
#include "context/GLobalData.h"
#include "http/ErrorNo.h"
#include "kernel/MessagePayload.h"

namespace fs = std::filesystem;
using namespace tfview;

namespace {

std::wstring Str(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

using apptest::Recorder;

class TransferViewTest : public testsupport::HomeTest {
 protected:
  void SetUp() override {
    setenv("CORVANTA_HEADLESS", "1", 1);
    LoadLanguage("zh-cn");
    TransferPageActions a;
    a.send = [this](const std::string& request, std::function<void(const RpcResult&)> done) {
      sent.push_back(Json::Value());
      Json::Reader().parse(request, sent.back());
      if (done) done(RpcResult::FromAnswer(answer));
    };
    a.open = [this](const std::string& path) {
      opened.push_back(path);
      return true;
    };
    a.warn = [this](const std::wstring& text) { warnings.push_back(text); };
    view = new TransferView(a);
    view->SetServiceReady([this] { return generation; });
    ASSERT_TRUE(view->CreateHidden(nullptr, RECT{0, 0, 780, 520}));
    Pump();
  }
  void TearDown() override {
    if (view != nullptr && view->GetHWND() != nullptr) ::DestroyWindow(view->GetHWND());
    formtest::Pump(nullptr, 20);
  }
  static void LoadLanguage(const std::string& name) {
    DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
    ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + name + ".zip", true));
    ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
  }
  static void Pump(int millis = 30) { formtest::Pump(nullptr, millis); }

  // A push as the RPC server delivers it.
  void Push(WPARAM kind, const Json::Value& v) {
    PostPayload(view->GetHWND(), WM_UM_TF_EVENT, kind, std::make_unique<Json::Value>(v));
    Pump();
    view->FlushRedraw();
    view->GetPaintManager().UpdateLayout();
  }
  static Json::Value Row(uint64_t id, const std::string& name, uint64_t size, int status = 0) {
    Json::Value r(Json::objectValue);
    r["ID"] = Json::UInt64(id);
    r["XID"] = Json::UInt64(9000 + id);
    r["P_XID"] = Json::UInt64(77);
    r["NAME"] = name;
    r["PATH"] = "/tmp/" + name;
    r["FILE_SIZE"] = Json::UInt64(size);
    r["TRANSFER_SIZE"] = 0;
    r["STATUS"] = status;
    r["SPACE_TYPE"] = 0;
    return r;
  }
  void Insert(int serviceType, const std::vector<Json::Value>& rows) {
    Json::Value v(Json::objectValue);
    v["type"] = serviceType;
    v["data"] = Json::Value(Json::arrayValue);
    for (const auto& r : rows) v["data"].append(r);
    Push(0, v);
  }
  void Progress(int serviceType, uint64_t id, double now, double speed, int progressType = 0, double total = 0) {
    Json::Value v(Json::objectValue);
    v["taskid"] = Json::UInt64(id);
    v["type"] = serviceType;
    v["now"] = now;
    v["speed"] = speed;
    v["total"] = total;
    v["progressType"] = progressType;
    Push(1, v);
  }
  // One "complete_tf_item"; `key` names a member it carries besides.
  void Status(int serviceType, uint64_t id, int status, int code = 0, const char* key = nullptr, int value = 0) {
    Json::Value v(Json::objectValue);
    v["taskid"] = Json::UInt64(id);
    v["type"] = serviceType;
    v["status"] = status;
    v["code"] = code;
    if (key != nullptr) v[key] = value;
    Push(2, v);
  }
  // The state and time of every line in view can be read in full (names
  // are the user's and end in an ellipsis with a tip).
  void ExpectTextsFit(const std::string& language) {
    DuiLib::CPaintManagerUI& pm = view->GetPaintManager();
    pm.UpdateLayout();
    TransferPageUI* page = view->Page(view->CurrentTab());
    for (int i = 0; i < page->GetList()->GetCount(); ++i) {
      auto* line = static_cast<TransferListItemUI*>(page->GetList()->GetItemAt(i)->GetInterface(L"TransferListItem"));
      if (line == nullptr || !line->IsVisible()) continue;
      for (const wchar_t* part : {L"state_speed_info", L"rest_time"}) {
        auto* label = static_cast<DuiLib::CLabelUI*>(line->Part(part)->GetInterface(L"Label"));
        if (!label->IsVisible() || label->GetText().empty()) continue;
        const RECT rc = label->GetPos();
        const SIZE need = DuiLib::CRenderEngine::GetTextSize(&pm, label->GetText(), label->GetFont(), 0);
        EXPECT_LE(need.cx, rc.right - rc.left) << language << ": " << WideToUtf8(label->GetText());
      }
    }
  }
  // The line control that shows task `id` on a page, while in view.
  TransferListItemUI* Line(int page, uint64_t id) {
    TransferPageUI* p = view->Page(page);
    int index = p->FindRecord(id);
    if (index < 0) return nullptr;
    DuiLib::CControlUI* row = p->GetItemAt(index);
    return row ? static_cast<TransferListItemUI*>(row->GetInterface(L"TransferListItem")) : nullptr;
  }
  std::wstring PartText(TransferListItemUI* line, const wchar_t* name) {
    DuiLib::CControlUI* c = line ? line->Part(name) : nullptr;
    return c ? std::wstring(c->GetText()) : L"<none>";
  }
  void Show() {
    view->ShowAndSelectTab(true);
    Pump();
    view->GetPaintManager().UpdateLayout();
  }
  // `count` uploads (ids from 1), shown on their page.
  TransferPageUI* ShowUploads(uint64_t count) {
    std::vector<Json::Value> rows;
    for (uint64_t i = 1; i <= count; ++i) rows.push_back(Row(i, "file" + std::to_string(i) + ".txt", 1000));
    Insert(1, rows);
    Show();
    return view->Page(PAGE_UPLOAD);
  }

  TransferView* view = nullptr;
  std::vector<Json::Value> sent;
  std::vector<std::string> opened;
  std::vector<std::wstring> warnings;
  std::string answer = "{\"code\":0,\"data\":null}";
  unsigned generation = 1;  // of the transfer service, as the supervisor counts them
};

TEST_F(TransferViewTest, RegistersAsTheTransferWindowAndStartsTheService) {
  EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_TRANSFERS), view->GetHWND());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["func"].asString(), "startCairnTransferService");
  EXPECT_TRUE(sent[0]["data"].isNull());
  // The program's word that the same service is ready, after the window's
  // own: the service is not started twice.
  ::PostMessage(view->GetHWND(), WM_UM_TRANSFER_SERVICE_READY, 0, 0);
  Pump();
  EXPECT_EQ(sent.size(), 1u);
  generation = 0;
  ::PostMessage(view->GetHWND(), WM_UM_TRANSFER_SERVICE_READY, 0, 0);
  Pump();
  EXPECT_EQ(sent.size(), 1u);  // not ready: nothing goes out
}

// A service that was started again (its process ended and came back) lists
// again what it resumes; a line of the old one whose end was never reported
// would otherwise stay for good. The finished page keeps its lines.
TEST_F(TransferViewTest, AServiceStartedAgainReplacesTheRunningLinesAndKeepsTheFinished) {
  Insert(0, {Row(1, "a.bin", 100), Row(2, "b.bin", 100)});
  Insert(1, {Row(3, "c.bin", 100)});
  Insert(2, {Row(4, "d.bin", 100, 3)});
  ASSERT_EQ(view->Page(PAGE_DOWNLOAD)->TaskCount(), 2);
  ASSERT_EQ(view->Page(PAGE_UPLOAD)->TaskCount(), 1);
  const int finished = view->Page(PAGE_COMPLETE)->TaskCount();
  ASSERT_GE(finished, 1);

  // The same service announced again changes nothing: its lines stay.
  ::PostMessage(view->GetHWND(), WM_UM_TRANSFER_SERVICE_READY, 0, 0);
  Pump();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(view->Page(PAGE_DOWNLOAD)->TaskCount(), 2);
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->TaskCount(), 1);

  ++generation;
  ::PostMessage(view->GetHWND(), WM_UM_TRANSFER_SERVICE_READY, 0, 0);
  Pump();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["func"].asString(), "startCairnTransferService");
  EXPECT_EQ(view->Page(PAGE_DOWNLOAD)->TaskCount(), 0);
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->TaskCount(), 0);
  EXPECT_EQ(view->Page(PAGE_COMPLETE)->TaskCount(), finished);

  // What the new service lists shows once.
  Insert(0, {Row(2, "b.bin", 100)});
  EXPECT_EQ(view->Page(PAGE_DOWNLOAD)->TaskCount(), 1);
  EXPECT_NE(view->Page(PAGE_DOWNLOAD)->Find(2), nullptr);
}

// A transfer of a name with a right-to-left override shows the override
// visibly and the icon of the extension as shown; one with a zero-width
// space does not pass for the name without it.
TEST_F(TransferViewTest, HostileNamesShowTheirHiddenCharacters) {
  Insert(0, {Row(1, "\xe2\x80\xaetxt.exe", 100), Row(2, "plain.exe", 100), Row(3, "\xe2\x80\x8bzero.txt", 100)});
  Show();
  TransferListItemUI* line = Line(PAGE_DOWNLOAD, 1);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(PartText(line, L"down_name"), L"[U+202E]txt.exe");
  EXPECT_EQ(line->Part(L"down_name")->GetToolTip(), L"[U+202E]txt.exe");
  EXPECT_EQ(line->Part(L"file_ico")->GetBkImage(), Line(PAGE_DOWNLOAD, 2)->Part(L"file_ico")->GetBkImage());
  ASSERT_NE(Line(PAGE_DOWNLOAD, 3), nullptr);
  EXPECT_EQ(PartText(Line(PAGE_DOWNLOAD, 3), L"down_name"), L"[U+200B]zero.txt");
}

TEST_F(TransferViewTest, ProgressShowsSizesSpeedRemainingTimeAndBar) {
  Insert(0, {Row(1, "report.docx", 10 * 1024 * 1024), Row(2, "zero.bin", 0)});
  Show();
  ASSERT_EQ(view->CurrentTab(), PAGE_DOWNLOAD);
  TransferListItemUI* line = Line(PAGE_DOWNLOAD, 1);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(PartText(line, L"down_name"), L"report.docx");
  EXPECT_EQ(PartText(line, L"state_speed_info"), Str(L"STR_TASK_STATUS_WAITING"));
  EXPECT_EQ(line->Part(L"file_ico")->GetBkImage(), L"image_new/SmallIconNew/word.png");

  // The notice's total is ignored in favour of the record's size.
  Progress(0, 1, 2.5 * 1024 * 1024, 1024 * 1024, 0, 1.0);
  EXPECT_EQ(PartText(line, L"down_size"), FormatSizePair(2621440, 10485760));
  EXPECT_EQ(PartText(line, L"state_speed_info"), Utf8ToWide(Tools::FormatSize(1048576)) + L"/s");
  EXPECT_EQ(PartText(line, L"rest_time"), L"00:00:07");
  EXPECT_EQ(line->Progress()->GetValue(), 25);

  // Speed 0 (a stall): the state text, no time left that can be known, the
  // bar still moves.
  Progress(0, 1, 5 * 1024 * 1024, 0);
  EXPECT_EQ(PartText(line, L"state_speed_info"), Str(L"STR_TASK_STATUS_TRANSFER"));
  EXPECT_EQ(PartText(line, L"rest_time"), L"--:--:--");
  EXPECT_EQ(line->Progress()->GetValue(), 50);

  // A size of 0 never divides: sizes and speed change, bar and time do not.
  TransferListItemUI* zero = Line(PAGE_DOWNLOAD, 2);
  ASSERT_NE(zero, nullptr);
  Progress(0, 2, 100, 50);
  EXPECT_EQ(zero->Progress()->GetValue(), 0);
  EXPECT_EQ(PartText(zero, L"rest_time"), L"");
  Progress(0, 2, 100, 50, 1);  // hashing
  EXPECT_EQ(PartText(zero, L"rest_time"), FormatCount(Str(L"STR_TASK_HASH_FORMAT"), 0) + L"%");

  // Another kind, or a task without a line: nothing.
  Progress(2, 1, 9 * 1024 * 1024, 1);
  Progress(1, 1, 9 * 1024 * 1024, 1);
  EXPECT_EQ(line->Progress()->GetValue(), 50);
}

TEST_F(TransferViewTest, FinishedTasksLeaveAndTheEmptiedPageSelectsFinished) {
  Insert(1, {Row(5, "a.txt", 10), Row(6, "b.txt", 10)});
  Show();
  EXPECT_EQ(view->CurrentTab(), PAGE_UPLOAD);
  Status(1, 5, TASK_DONE);
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->TaskCount(), 1);
  EXPECT_EQ(view->CurrentTab(), PAGE_UPLOAD);
  Status(0, 6, TASK_CANCELLED);  // a download of that id: not this page's
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->TaskCount(), 1);
  Status(1, 6, TASK_CANCELLED);
  Pump();
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->TaskCount(), 0);
  EXPECT_EQ(view->CurrentTab(), PAGE_COMPLETE);
}

TEST_F(TransferViewTest, FailedTaskShowsItsTextAndCanBeStartedAgain) {
  Insert(1, {Row(8, "big.iso", 100), Row(9, "old.iso", 100, TASK_FAILED)});
  Show();
  Status(1, 8, TASK_FAILED, 9113);
  TransferListItemUI* line = Line(PAGE_UPLOAD, 8);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(PartText(line, L"state_speed_info"), ErrorCodeToText(9113));
  EXPECT_EQ(static_cast<DuiLib::CLabelUI*>(line->Part(L"state_speed_info"))->GetTextColor(), kErrorTextColor);
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->Find(8)->buttonState, BUTTON_PAUSED);
  // Inserted as failed or paused: offers start too.
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->Find(9)->buttonState, BUTTON_PAUSED);
  Insert(1, {Row(10, "held.iso", 100, TASK_PAUSED)});
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->Find(10)->buttonState, BUTTON_PAUSED);
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->Find(10)->stateText, Str(L"STR_STATE_PAUSE_TRANSFTER"));

  sent.clear();
  view->Page(PAGE_UPLOAD)->OnLineButton(8, L"btn_pause_resume", 10000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["func"].asString(), "startUploadFiles");
  EXPECT_EQ(sent[0]["data"][0]["taskid"].asUInt64(), 8u);
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->Find(8)->stateText, Str(L"STR_TASK_STATUS_WAITING"));

  // 2001: the login has expired, the controller is told.
  Recorder main(APP_WND_MAIN_DLG);
  Status(1, 9, TASK_FAILED, 2001);
  Pump();
  auto cmds = main.Of(WM_COMMAND);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(LOWORD(cmds[0].w), ID_CMD_SWITCH_ACCOUNT);
}

// A failure 3 with the HTTP status behind it says what the server did: a
// refused request its status, a gateway's time-out a time-out, a rate limit
// or an overload (429, 503) that the server asked to wait (as the tip while
// its retry is due); a proxy's refusal (49) says the proxy refused,
// with its status, or that it asks for credentials (407), that its user or
// password is wrong, or that it wants a Kerberos sign-in and there is no
// ticket; any other status
// or code keeps the code's text.
TEST_F(TransferViewTest, AFailureSaysWhatItsHttpStatusMeans) {
  const std::wstring refused = Str(L"STR_TF_HTTP_REFUSED"), timedOut = Str(L"STR_TF_HTTP_TIMEOUT");
  const std::wstring busy = Str(L"STR_TF_HTTP_BUSY");
  const std::wstring proxy = Str(L"STR_PROXY_REFUSED_FMT"), credentials = Str(L"STR_PROXY_CREDENTIALS_FMT");
  const std::wstring wrong = Str(L"STR_PROXY_WRONG_CREDENTIALS_FMT"), noTicket = Str(L"STR_PROXY_NO_TICKET_FMT");
  auto with = [](const std::wstring& format, int status) { return FormatCount(format, status); };
  struct Case {
    int code, status, retryIn;
    std::wstring text;  // the state text, or the tip while a retry is due
    // "credentials_refused": the proxy refused the user and password sent.
    bool credentialsRefused = false;
    // "ticket_missing": the proxy wants a Kerberos sign-in and there is no ticket.
    bool ticketMissing = false;
  };
  const std::vector<Case> cases = {
      {3, 413, 0, with(refused, 413)},
      {3, 403, 0, with(refused, 403)},
      {3, 404, 0, with(refused, 404)},
      {3, 504, 0, with(timedOut, 504)},
      {3, 504, 5, with(timedOut, 504)},
      {3, 503, 5, with(busy, 503)},
      {3, 429, 0, with(busy, 429)},
      {3, 502, 5, ErrorCodeToText(3)},
      {3, 0, 0, ErrorCodeToText(3)},
      {13, 404, 0, ErrorCodeToText(13)},
      {49, 403, 0, with(proxy, 403)},
      {49, 407, 0, with(credentials, 407)},
      {49, 0, 0, ErrorCodeToText(49)},
      {48, 0, 0, ErrorCodeToText(48)},
      {49, 407, 0, with(wrong, 407), true},
      {49, 403, 0, with(proxy, 403), true},
      {49, 407, 0, with(noTicket, 407), false, true},
  };
  ASSERT_NE(proxy.find(L"%d"), std::wstring::npos);
  ASSERT_NE(credentials.find(L"%d"), std::wstring::npos);
  ASSERT_NE(wrong.find(L"%d"), std::wstring::npos);
  ASSERT_NE(noTicket.find(L"%d"), std::wstring::npos);
  ASSERT_NE(refused.find(L"%d"), std::wstring::npos);
  ASSERT_NE(timedOut.find(L"%d"), std::wstring::npos);
  ASSERT_NE(busy.find(L"%d"), std::wstring::npos);
  std::vector<Json::Value> rows;
  for (size_t i = 0; i < cases.size(); ++i) rows.push_back(Row(20 + i, "f" + std::to_string(i) + ".bin", 100));
  Insert(0, rows);
  // Tall enough for every case's line to be in view.
  ::MoveWindow(view->GetHWND(), 0, 0, 780, 1100, FALSE);
  Show();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    Json::Value v(Json::objectValue);
    v["taskid"] = Json::UInt64(20 + i);
    v["type"] = 0;
    v["status"] = TASK_FAILED;
    v["code"] = c.code;
    if (c.retryIn > 0) v["retry_in"] = c.retryIn;
    if (c.status > 0) v["http_status"] = c.status;
    if (c.credentialsRefused) v["credentials_refused"] = true;
    if (c.ticketMissing) v["ticket_missing"] = true;
    Push(2, v);
    const TransferTask* t = view->Page(PAGE_DOWNLOAD)->Find(20 + i);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(c.retryIn > 0 ? t->stateTip : t->stateText, c.text);
    if (c.retryIn == 0) {
      EXPECT_EQ(PartText(Line(PAGE_DOWNLOAD, 20 + i), L"state_speed_info"), c.text);
    }
  }
}

// A line waiting out a network that diverts its requests (the service's
// retry of a redirect elsewhere, or of a page in place of an answer or a
// block) says that it is diverted as its state and what it waits for as its
// tip; one waiting out a server that asked to wait (429, 503) says so; the
// same codes without a retry keep their own text. A CA file that cannot be
// used names the file the settings give.
TEST_F(TransferViewTest, ALineSaysWhatItWaitsForAndNamesAnUnusableCaFile) {
  const std::string caFile = home.file("company-ca.pem");
  GLobalData::GetInstance().SetCaFile(caFile);
  const std::wstring diverted = Str(L"STR_TF_DIVERTED");
  const std::wstring divertedState = Str(L"STR_TASK_DIVERTED_FORMAT"), netState = Str(L"STR_TASK_RETRY_FORMAT");
  const std::wstring busyState = Str(L"STR_TASK_SERVER_WAIT_FORMAT");
  const std::wstring caText = FormatStringW(Str(L"STR_CA_FILE_UNUSABLE_FMT").c_str(), Utf8ToWide(caFile).c_str());
  struct Case {
    int code, retryIn;
    std::wstring tip;    // the tip while a retry is due, else the state text
    std::wstring state;  // the state's text before its number, while a retry is due
    int status = 0;
  };
  const std::vector<Case> cases = {
      {47, 5, diverted, divertedState},
      {13, 5, diverted, divertedState},
      {9000, 5, diverted, divertedState},
      {1, 5, ErrorCodeToText(1), netState},
      {47, 0, ErrorCodeToText(47), L""},
      {13, 0, ErrorCodeToText(13), L""},
      {51, 0, caText, L""},
      {3, 30, FormatStringW(Str(L"STR_TF_HTTP_BUSY").c_str(), 429), busyState, 429},
      {3, 30, FormatStringW(Str(L"STR_TF_HTTP_BUSY").c_str(), 503), busyState, 503},
      {3, 5, ErrorCodeToText(3, 502), netState, 502},
  };
  ASSERT_NE(caText.find(Utf8ToWide(caFile)), std::wstring::npos);
  std::vector<Json::Value> rows;
  for (size_t i = 0; i < cases.size(); ++i) rows.push_back(Row(40 + i, "w" + std::to_string(i) + ".bin", 100));
  Insert(0, rows);
  Show();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    Json::Value v(Json::objectValue);
    v["taskid"] = Json::UInt64(40 + i);
    v["type"] = 0;
    v["status"] = TASK_FAILED;
    v["code"] = c.code;
    if (c.retryIn > 0) v["retry_in"] = c.retryIn;
    if (c.status > 0) v["http_status"] = c.status;
    Push(2, v);
    const TransferTask* t = view->Page(PAGE_DOWNLOAD)->Find(40 + i);
    ASSERT_NE(t, nullptr);
    if (c.retryIn == 0) {
      EXPECT_EQ(t->stateText, c.tip);
      continue;
    }
    EXPECT_EQ(t->stateTip, c.tip);
    EXPECT_EQ(t->stateText.substr(0, c.state.find(L"%d")), c.state.substr(0, c.state.find(L"%d")));
  }
  GLobalData::GetInstance().SetCaFile("");
}

TEST_F(TransferViewTest, PauseButtonTakesOneOfTwoQuickClicks) {
  Insert(0, {Row(3, "c.bin", 100)});
  TransferPageUI* page = view->Page(PAGE_DOWNLOAD);
  sent.clear();
  page->OnLineButton(3, L"btn_pause_resume", 1000);
  page->OnLineButton(3, L"btn_pause_resume", 1300);  // 300 ms later: dropped
  page->OnLineButton(3, L"btn_pause_resume", 1400);  // taken again
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["func"].asString(), "pauseDownloadFiles");
  EXPECT_EQ(sent[1]["func"].asString(), "startDownloadFiles");
}

TEST_F(TransferViewTest, CommandsGoToTheServiceByCurrentTab) {
  Insert(1, {Row(11, "u1", 10), Row(12, "u2", 10)});
  Insert(0, {Row(21, "d1", 10)});
  view->SelectTab(PAGE_UPLOAD);
  sent.clear();
  // The "all" buttons act on the current tab whichever bar they sit in.
  auto& pm = view->GetPaintManager();
  pm.SendNotify(pm.FindControl(L"cmp_all_cancel_btn"), DUI_MSGTYPE_CLICK);
  pm.SendNotify(pm.FindControl(L"up_all_pause_btn"), DUI_MSGTYPE_CLICK);
  Pump();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["func"].asString(), "cancelAllUploadFiles");
  EXPECT_EQ(sent[1]["func"].asString(), "pauseAllUploadFiles");
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->TaskCount(), 2);  // lines go when the service says so

  // Start all: a good answer puts every line back to waiting.
  view->Page(PAGE_UPLOAD)->Find(11)->status = TASK_PAUSED;
  sent.clear();
  view->OnAllCommand(1);
  Pump();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["func"].asString(), "startAllUploadFiles");
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->Find(11)->status, TASK_WAITING);
  answer = "not json";
  view->Page(PAGE_UPLOAD)->Find(11)->status = TASK_PAUSED;
  view->OnAllCommand(1);
  Pump();
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->Find(11)->status, TASK_PAUSED);

  // Menu commands on the selection, one request per line; the menu offers
  // what the selection allows.
  view->SelectTab(PAGE_DOWNLOAD);
  EXPECT_FALSE(view->MenuState()[L"menu_delete"]);
  view->Page(PAGE_DOWNLOAD)->SelectItem(0);
  auto menu = view->MenuState();
  EXPECT_TRUE(menu[L"menu_pause"]);
  EXPECT_FALSE(menu[L"menu_start"]);
  EXPECT_TRUE(menu[L"menu_Firstly"]);
  EXPECT_TRUE(menu[L"menu_delete"] && menu[L"menu_open_dir"] && menu[L"menu_open_list_folder"]);
  sent.clear();
  ::PostMessage(view->GetHWND(), WM_COMMAND, ID_CMD_TF_PAUSE, 0);
  ::PostMessage(view->GetHWND(), WM_COMMAND, ID_CMD_TF_DELETE, 0);
  Pump();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["func"].asString(), "pauseDownloadFiles");
  EXPECT_EQ(sent[1]["func"].asString(), "cancelDownloadFiles");
  EXPECT_EQ(sent[1]["data"][0]["taskid"].asUInt64(), 21u);
  EXPECT_TRUE(view->Page(PAGE_DOWNLOAD)->HasPausedSelected());
  EXPECT_TRUE(view->MenuState()[L"menu_start"]);

  // Shown in the file list: the explorer switches space, the file window
  // gets the item.
  Recorder explorer(APP_WND_EXPLORER), personal(APP_WND_PERSONAL_FILES);
  view->OnMenuCommand(ID_CMD_TF_OPEN_IN_LIST);
  Pump();
  ASSERT_EQ(explorer.Of(WM_UM_SELECT_SPACE).size(), 1u);
  EXPECT_EQ(explorer.Of(WM_UM_SELECT_SPACE)[0].w, 0u);
  ASSERT_EQ(personal.Of(WM_UM_LOCATE_ITEM).size(), 1u);
  EXPECT_EQ(personal.Of(WM_UM_LOCATE_ITEM)[0].data["XID"].asUInt64(), 9021u);
}

TEST_F(TransferViewTest, CompletedPageKeepsTheNewest200AndAnnouncesUploads) {
  Recorder company(APP_WND_COMPANY_FILES);
  std::vector<Json::Value> rows;
  for (uint64_t i = 1; i <= 250; ++i) {
    Json::Value r = Row(i, "f" + std::to_string(i), 10);
    r["CTASK_TYPE"] = i == 250 ? 0 : 1;
    r["SPACE_TYPE"] = 1;
    if (i == 250) {
      r["NAME"] = "季度报告.docx";
      r["VERSION"] = 3;
      r["SHA1"] = "ab12";
      r["MTIME"] = 1700000001;
    }
    rows.push_back(r);
  }
  Insert(2, rows);
  Pump();
  TransferPageUI* page = view->Page(PAGE_COMPLETE);
  EXPECT_EQ(page->TaskCount(), 200);
  EXPECT_EQ(page->CompletedCount(), 250);
  EXPECT_EQ(page->TaskAt(0).id, 250u);
  EXPECT_EQ(page->TaskAt(199).id, 51u);
  auto announced = company.Of(WM_UM_TF_UPLOAD_FINISHED);
  ASSERT_EQ(announced.size(), 1u);
  ASSERT_TRUE(announced[0].item);
  const CairnInfo& item = *announced[0].item;
  EXPECT_EQ(item.xid, 9250u);
  EXPECT_EQ(item.parent_xid, 77u);
  EXPECT_EQ(item.name, L"季度报告.docx");
  EXPECT_EQ(item.is_share, 1);
  EXPECT_EQ(item.is_folder, 0);
  EXPECT_EQ(item.file_version, 3);
  EXPECT_EQ(item.sha1, "ab12");
  EXPECT_EQ(item.xsize, 10u);
  EXPECT_EQ(item.mtime, 1700000001u);

  // Deleting a line: the count falls to the number of lines.
  page->OnLineButton(250, L"transfer_del", 0);
  Pump();
  EXPECT_EQ(page->TaskCount(), 199);
  EXPECT_EQ(page->CompletedCount(), 199);
  view->SelectTab(PAGE_COMPLETE);
  EXPECT_EQ(view->GetPaintManager().FindControl(L"tf_complete_count")->GetText(),
            FormatCount(Str(L"STR_FINISH_COUNT_FORMAT"), 199));
  view->OnAllCommand(2);
  EXPECT_EQ(page->TaskCount(), 0);
  EXPECT_EQ(page->CompletedCount(), 0);

  // The service sends one finished row alone, not in an array.
  Json::Value one(Json::objectValue);
  one["type"] = 2;
  one["data"] = Row(300, "single.txt", 10);
  Push(0, one);
  ASSERT_EQ(page->TaskCount(), 1);
  EXPECT_EQ(page->TaskAt(0).name, "single.txt");
}

TEST_F(TransferViewTest, CountsReachTheExplorerAndTheBadge) {
  Recorder explorer(APP_WND_EXPLORER);
  Json::Value up(Json::objectValue);
  up["type"] = 1;
  up["count"] = 3;
  Push(4, up);
  Json::Value down(Json::objectValue);
  down["type"] = 0;
  down["count"] = 7;
  Push(4, down);
  Pump();
  auto counts = explorer.Of(WM_UM_TF_COUNT);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[1].w, 10u);
  EXPECT_EQ(view->GetPaintManager().FindControl(L"tf_upload_count")->GetText(),
            FormatCount(Str(L"STR_UPLOAD_COUNT_FORMAT"), 3));

  // A reset empties everything and posts no count.
  Insert(1, {Row(1, "x", 1)});
  explorer.got.clear();
  ::PostMessage(view->GetHWND(), WM_UM_TRANSFER_ACCOUNT_SWITCH, 0, 0);
  Pump();
  EXPECT_EQ(view->UploadCount(), 0);
  EXPECT_EQ(view->Page(PAGE_UPLOAD)->TaskCount(), 0);
  EXPECT_TRUE(explorer.Of(WM_UM_TF_COUNT).empty());
}

TEST_F(TransferViewTest, MalformedPushesChangeNothing) {
  Insert(1, {Row(1, "ok", 10)});
  const std::vector<std::pair<WPARAM, std::string>> bad = {
      {9, R"({"type":1})"},
      {0, R"({"type":1,"data":[{"ID":"seven","NAME":"bad"},{"ID":2,"NAME":"good"}]})"},
      {0, R"({"type":5,"data":[{"ID":3}]})"},
      {1, R"({"taskid":"1","type":1,"now":5})"},
      {2, R"({"taskid":1,"type":1,"status":"done"})"},
      {3, R"({"type":1,"data":"none"})"},
      {4, R"({"type":1,"count":"many"})"},
      {0, R"([1,2,3])"},
  };
  for (const auto& [kind, text] : bad) {
    Json::Value v;
    Json::Reader().parse(text, v);
    Push(kind, v);
  }
  TransferPageUI* page = view->Page(PAGE_UPLOAD);
  ASSERT_EQ(page->TaskCount(), 2);  // the good row of the mixed batch
  EXPECT_EQ(page->TaskAt(1).name, "good");
  EXPECT_EQ(page->Find(1)->transferSize, 0u);
  EXPECT_EQ(view->UploadCount(), 0);
}

TEST_F(TransferViewTest, PathsOpenAsTheyAreAndProgramsAreNotRun) {
  const std::string dir = home.file("Mixed Case/Sub Dir");
  fs::create_directories(dir);
  const std::string doc = dir + "/Report Q1.PDF";
  const std::string script = dir + "/setup.sh";
  testsupport::WriteAll(doc, "%PDF");
  testsupport::WriteAll(script, "#!/bin/sh\necho hi\n");
  TransferPageUI* page = view->Page(PAGE_UPLOAD);
  EXPECT_TRUE(page->OpenLocalPath(doc, false));
  EXPECT_TRUE(page->OpenLocalPath(doc, true));
  EXPECT_TRUE(page->OpenLocalPath(script, false));
  EXPECT_FALSE(page->OpenLocalPath(dir + "/gone.txt", false));
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0], doc);  // case and spaces kept, one argument
  EXPECT_EQ(opened[1], dir);
  EXPECT_EQ(opened[2], dir);  // the script is shown, not run
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], Str(L"STR_MSG_OPENFILE_NOT_EXIST"));

  // A download not yet on disk: its nearest existing folder.
  Json::Value r = Row(4, "later.bin", 10);
  r["PATH"] = dir + "/not/yet/later.bin";
  Insert(0, {r});
  view->SelectTab(PAGE_DOWNLOAD);
  view->Page(PAGE_DOWNLOAD)->SelectItem(0);
  view->OnMenuCommand(ID_CMD_TF_OPEN_DIR);
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[3], dir);

  // The upload and completed pages hand the path over to be shown in its
  // folder as it is, gone or not, and warn of nothing themselves.
  for (int page : {PAGE_UPLOAD, PAGE_COMPLETE}) {
    Json::Value gone = Row(page == PAGE_UPLOAD ? 5 : 6, "gone.bin", 10);
    gone["PATH"] = dir + "/moved away/gone.bin";
    Insert(page == PAGE_UPLOAD ? 1 : 2, {gone});
    view->SelectTab(page);
    view->Page(page)->SelectItem(0);
    const size_t before = opened.size();
    view->OnMenuCommand(ID_CMD_TF_OPEN_DIR);
    ASSERT_EQ(opened.size(), before + 1) << page;
    EXPECT_EQ(opened.back(), dir + "/moved away") << page;
  }
  EXPECT_EQ(warnings.size(), 1u);
}

// A right-button-down with Ctrl toggles the line's selection while at most
// one line is selected; with more selected, or without Ctrl, a right click
// keeps a selection it falls inside and otherwise selects its line alone.
TEST_F(TransferViewTest, CtrlWithARightClickTogglesALinesSelection) {
  Insert(1, {Row(1, "a", 10), Row(2, "b", 10), Row(3, "c", 10)});
  Show();
  TransferPageUI* page = view->Page(PAGE_UPLOAD);
  auto rightDown = [&](uint64_t id, bool ctrl) {
    TransferListItemUI* line = Line(PAGE_UPLOAD, id);
    ASSERT_NE(line, nullptr) << id;
    DuiLib::TEventUI e;
    e.Type = DuiLib::UIEVENT_RBUTTONDOWN;
    e.pSender = line;
    e.wKeyState = ctrl ? static_cast<uint16_t>(MK_CONTROL) : uint16_t{0};
    line->DoEvent(e);
  };
  auto selected = [&] {
    std::set<uint64_t> ids;
    for (TransferTask* t : page->SelectedTasks()) ids.insert(t->id);
    return ids;
  };
  struct Step {
    uint64_t id;
    bool ctrl;
    std::set<uint64_t> after;
  } steps[] = {
      {1, true, {1}},                        // none selected: taken in
      {1, true, {}},                         // the one selected: let go
      {1, false, {1}},                       // without Ctrl: selected
      {2, true, {1, 2}},                     // one other selected: added
      {3, true, {3}},                        // two selected, outside them: the line alone
      {2, true, {2, 3}}, {3, true, {2, 3}},  // two selected, inside them: kept for the menu
      {1, false, {1}},
  };
  for (const Step& s : steps) {
    rightDown(s.id, s.ctrl);
    EXPECT_EQ(selected(), s.after) << "line " << s.id << (s.ctrl ? " with Ctrl" : "");
  }
}

// The pause/resume button tells what it does by the page's texts: a running
// line's button "STR_TASK_STATUS_PAUSED", a paused one's "STR_TOOLTIP_START".
TEST_F(TransferViewTest, ThePauseResumeButtonsTooltipFollowsItsState) {
  Insert(0, {Row(7, "run.bin", 100), Row(8, "held.bin", 100, TASK_PAUSED)});
  Show();
  view->SelectTab(PAGE_DOWNLOAD);
  Pump();
  view->GetPaintManager().UpdateLayout();
  for (const auto& [id, tip] : {std::pair{7, L"STR_TASK_STATUS_PAUSED"}, std::pair{8, L"STR_TOOLTIP_START"}}) {
    TransferListItemUI* line = Line(PAGE_DOWNLOAD, id);
    ASSERT_NE(line, nullptr);
    ASSERT_NE(line->Part(L"btn_pause_resume"), nullptr);
    EXPECT_EQ(std::wstring(line->Part(L"btn_pause_resume")->GetToolTip()), Str(tip)) << id;
  }
}

// More lines than the page shows need its scroll bar; as they finish the
// bar goes, and the buttons of the lines left stay where the user aims at
// them: the lines are as wide with the bar as without it.
TEST_F(TransferViewTest, TheLinesButtonsStayPutWhenTheScrollBarGoes) {
  TransferPageUI* page = ShowUploads(12);
  DuiLib::CScrollBarUI* bar = page->GetVerticalScrollBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->IsVisible()) << "12 lines fit the page: the case is not shown";
  auto xOf = [&](const wchar_t* part) {
    TransferListItemUI* line = Line(PAGE_UPLOAD, 1);
    return line != nullptr ? line->Part(part)->GetPos().left : -1;
  };
  const wchar_t* const parts[] = {L"btn_pause_resume", L"transfer_del"};
  std::vector<LONG> before;
  for (const wchar_t* part : parts) before.push_back(xOf(part));
  for (uint64_t i = 3; i <= 12; ++i) Status(1, i, TASK_DONE);
  Pump();
  view->GetPaintManager().UpdateLayout();
  ASSERT_EQ(page->TaskCount(), 2);
  EXPECT_FALSE(bar->IsVisible());
  for (size_t i = 0; i < std::size(parts); ++i) {
    EXPECT_GE(before[i], 0);
    EXPECT_EQ(xOf(parts[i]), before[i]) << WideToUtf8(parts[i]) << " moved";
  }
}

TEST_F(TransferViewTest, TenThousandLinesCostOnlyTheLinesInView) {
  TransferPageUI* page = ShowUploads(10000);
  EXPECT_EQ(page->GetCount(), 10000);
  EXPECT_LT(page->GetList()->GetCount(), 20);  // row controls
  Status(1, 5000, TASK_DONE);
  EXPECT_EQ(page->FindRecord(5001), 4999);
}

// Mid-transfer, in both languages: looked at by a person.
TEST_F(TransferViewTest, SnapshotsMidTransfer) {
  const std::string out = std::string(CORVANTA_BIN_DIR) + "/../tests/snapshots";
  fs::create_directories(out);
  for (const char* language : {"zh-cn", "english"}) {
    LoadLanguage(language);
    ::DestroyWindow(view->GetHWND());
    Pump();
    TransferPageActions a;
    a.send = [](const std::string&, std::function<void(const RpcResult&)>) {};
    view = new TransferView(a);
    view->SetServiceReady([] { return false; });
    ASSERT_TRUE(view->CreateHidden(nullptr, RECT{0, 0, 780, 520}));
    Pump();
    Json::Value count(Json::objectValue);
    count["type"] = 1;
    count["count"] = 5;
    Push(4, count);
    Json::Value folder = Row(5, "项目资料 Project files", 0);
    folder["FILE_TYPE"] = 1;
    Insert(1, {Row(1, "季度报告 Quarterly report 2026.docx", 48 * 1024 * 1024),
               Row(2, "design-mockups-final-version-with-a-very-long-name.psd", 220 * 1024 * 1024),
               Row(3, "notes.txt", 12000, TASK_PAUSED), Row(4, "archive.zip", 3 * 1024 * 1024), folder});
    Show();
    Progress(1, 1, 17.5 * 1024 * 1024, 2.4 * 1024 * 1024);
    Progress(1, 2, 2 * 1024 * 1024, 0.8 * 1024 * 1024);
    Progress(1, 4, 1 * 1024 * 1024, 0, 1);
    Status(1, 4, TASK_FAILED, 15);
    // Files of a folder upload whose names the server cannot hold: the line
    // says so in short, its tip how to mend it.
    Insert(1, {Row(6, "lat1 caf\xEF\xBF\xBD.txt", 800), Row(7, "back\\slash.txt", 300)});
    Status(1, 6, TASK_FAILED, Err_Local_Name_Not_Utf8);
    Status(1, 7, TASK_FAILED, Err_File_Name_Invalid);
    for (const auto& [id, line] :
         {std::pair{6, L"STR_TF_NAME_NOT_UTF8_LINE"}, std::pair{7, L"STR_TF_NAME_INVALID_LINE"}}) {
      const TransferTask* t = view->Page(PAGE_UPLOAD)->Find(id);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->stateText, Str(line));
      EXPECT_EQ(t->stateTip, ErrorCodeToText(t->errorCode));
    }
    view->Page(PAGE_UPLOAD)->SelectItem(1);
    view->GetPaintManager().UpdateLayout();
    ExpectTextsFit(language);
    EXPECT_TRUE(DuiLib::SaveWindowPng(view->GetHWND(), out + "/transfer_view_" + language + ".png"));

    // Downloads: one running, one paused, one waiting for the service's
    // retry after a network failure, one the server refused.
    Insert(0, {Row(11, "预算 budget 2026.xlsx", 30 * 1024 * 1024), Row(12, "training-video.mp4", 80 * 1024 * 1024),
               Row(13, "backup.tar", 5 * 1024 * 1024)});
    view->SelectTab(PAGE_DOWNLOAD);
    Progress(0, 11, 9 * 1024 * 1024, 1.2 * 1024 * 1024);
    Progress(0, 12, 20 * 1024 * 1024, 0.5 * 1024 * 1024);
    Status(0, 12, TASK_PAUSED);
    Status(0, 13, TASK_FAILED, 6, "retry_in", 300);
    // One refused by the server, with the status.
    Insert(0, {Row(14, "photos-2026.zip", 9 * 1024 * 1024)});
    Status(0, 14, TASK_FAILED, 3, "http_status", 413);
    // A name the folder's file system refuses, and a folder of a folder
    // download too deep to make.
    Json::Value deep = Row(16, "L17-design-archive-2019-2026", 0, TASK_FAILED);
    deep["FILE_TYPE"] = 1;
    deep["ERROR_CODE"] = 9112;
    // A download folder on a stick that was pulled: which folder.
    Json::Value gone = Row(17, "handbook.pdf", 2 * 1024 * 1024);
    gone["PATH"] = "/media/demo/STICK/Downloads";
    Insert(0, {Row(15, "minutes 10:30.txt", 4096), deep, gone});
    Status(0, 15, TASK_FAILED, 801, "local_cause", Cause_Name_Refused);
    Status(0, 17, TASK_FAILED, Err_Download_Folder_Missing);
    {
      // The line names the folder, its tip the whole path.
      const TransferTask* t = view->Page(PAGE_DOWNLOAD)->Find(17);
      ASSERT_NE(t, nullptr);
      EXPECT_NE(t->stateText.find(L"Downloads"), std::wstring::npos) << WideToUtf8(t->stateText);
      EXPECT_NE(t->stateTip.find(L"/media/demo/STICK/Downloads"), std::wstring::npos) << WideToUtf8(t->stateTip);
    }
    view->GetPaintManager().UpdateLayout();
    ExpectTextsFit(language);
    EXPECT_TRUE(DuiLib::SaveWindowPng(view->GetHWND(), out + "/transfer_view_down_" + language + ".png"));
    // The supervisor gave the transfer service up.
    ::PostMessage(view->GetHWND(), WM_UM_TRANSFER_SERVICE_GIVEN_UP, 0, 0);
    Pump();
    view->GetPaintManager().UpdateLayout();
    ExpectTextsFit(language);
    EXPECT_TRUE(DuiLib::SaveWindowPng(view->GetHWND(), out + "/transfer_view_given_up_" + language + ".png"));

    std::vector<Json::Value> done;
    for (uint64_t i = 1; i <= 4; ++i) {
      Json::Value r = Row(100 + i, i % 2 ? "合同扫描件 contract.pdf" : "holiday-video.mp4", i * 5 * 1024 * 1024);
      r["CTASK_TYPE"] = static_cast<int>(i % 2);
      done.push_back(r);
    }
    Json::Value doneFolder = Row(105, "项目资料 Project files", 0);
    doneFolder["FILE_TYPE"] = 1;
    doneFolder["CTASK_TYPE"] = 0;
    done.push_back(doneFolder);
    Insert(2, done);
    view->SelectTab(PAGE_COMPLETE);
    view->GetPaintManager().UpdateLayout();
    ExpectTextsFit(language);
    EXPECT_TRUE(DuiLib::SaveWindowPng(view->GetHWND(), out + "/transfer_view_done_" + language + ".png"));
  }
  LoadLanguage("zh-cn");
}

}  // namespace

namespace {

// The badge on its own paint manager, built from its skin.
TEST(TransferBadgeTest, CountTextPictureAndPadding) {
  setenv("CORVANTA_HEADLESS", "1", 1);
  DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
  ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip", true));
  ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
  DuiLib::CPaintManagerUI pm;
  pm.Init(nullptr, &res);
  auto* root = new DuiLib::CHorizontalLayoutUI;
  auto* badge = new CTransferNumOption;
  root->Add(badge);
  pm.AttachDialog(root);
  auto* label = static_cast<DuiLib::CLabelUI*>(pm.FindSubControlByName(badge, L"tf_count_overlap_btn"));
  ASSERT_NE(label, nullptr);
  struct Case {
    int n;
    const wchar_t* text;
    const wchar_t* image;
    LONG padLeft;
  };
  for (const Case& c :
       {Case{3, L"3", L"image_new/msg/msg1.png", 0}, Case{10, L"10", L"image_new/msg/msg2.png", 0},
        Case{99, L"99", L"image_new/msg/msg2.png", 0}, Case{120, L"99+", L"image_new/msg/msg2.png", 1}}) {
    badge->SetCount(c.n);
    EXPECT_EQ(label->GetText(), c.text) << c.n;
    EXPECT_EQ(label->GetBkImage(), c.image) << c.n;
    EXPECT_EQ(label->GetTextPadding().left, c.padLeft) << c.n;
  }
}

}  // namespace

namespace {

// The explorer's container: it makes the transfer window over its own area,
// moves it with the layout, shows and hides it, and ends it.
TEST(TransferContainerTest, HostsTheTransferWindowOverItsArea) {
  setenv("CORVANTA_HEADLESS", "1", 1);
  DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
  ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip", true));
  ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
  Recorder explorer(APP_WND_EXPLORER);
  auto manager = std::make_unique<DuiLib::CPaintManagerUI>();
  DuiLib::CPaintManagerUI& pm = *manager;
  pm.Init(explorer.GetHWND(), &res);
  auto* root = new DuiLib::CHorizontalLayoutUI;
  auto* container = new CTFViewContainer;
  root->Add(container);
  pm.AttachDialog(root);
  TransferView* view = container->View();
  ASSERT_NE(view, nullptr);
  HWND hwnd = view->GetHWND();
  EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_TRANSFERS), hwnd);
  EXPECT_FALSE(::IsWindowVisible(hwnd));

  container->SetPos(RECT{200, 100, 900, 600});
  RECT rc{};
  ::GetWindowRect(hwnd, &rc);
  RECT host{};
  ::GetWindowRect(explorer.GetHWND(), &host);
  EXPECT_EQ(rc.left - host.left, 200);
  EXPECT_EQ(rc.top - host.top, 100);
  EXPECT_EQ(rc.right - rc.left, 700);
  EXPECT_EQ(rc.bottom - rc.top, 500);

  container->ShowTransferView(true);
  formtest::Pump(nullptr, 20);
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  ASSERT_EQ(explorer.Of(WM_UM_SELECTION_COUNT).size(), 1u);
  EXPECT_EQ(explorer.Of(WM_UM_SELECTION_COUNT)[0].w, 0u);
  container->ShowTransferView(false);
  EXPECT_FALSE(::IsWindowVisible(hwnd));

  manager.reset();  // the explorer's controls go, the container with them
  formtest::Pump(nullptr, 20);
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_EQ(GetWindowRegistry().Lookup(APP_WND_TRANSFERS), nullptr);
}

}  // namespace
