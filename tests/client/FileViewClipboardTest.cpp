// Copy, cut and paste of items against the stand-in through Keeperd: the
// file window's commands between folders and between spaces (refused where
// the copy-paste state says so), moves, the requests' grouping, a batch above
// 500 items split and paced, and local files pasted from the desktop,
// including the company root where a pasted folder becomes a public root.
#include "FileViewControlWorld.h"
#include "FileViewWndSupport.h"

#include <filesystem>

#include "CopyPasteState.h"
#include "FileViewDropTarget.h"
#include "ParamStream.h"
#include "StringHelper.h"
#include "kernel/Display.h"

namespace fileviewtest {
namespace {

std::wstring Str(const wchar_t* id) { return DuiLib::CStringResourceUI::GetString(id); }

class FileViewClipboardTest : public FileViewWndWorld {
 protected:
  void SetUp() override {
    FileViewWndWorld::SetUp();
    if (HasFatalFailure()) return;
    CopyPasteState::Instance().Reset();
    display::ClearClipboard();
  }
  void TearDown() override {
    CopyPasteState::Instance().Reset();
    display::ClearClipboard();
    FileViewWndWorld::TearDown();
  }
  void Into(const std::wstring& name) {
    ASSERT_NE(Shown(name), nullptr) << WideToUtf8(name);
    wnd->OnFileViewClick(Shown(name));
    ASSERT_TRUE(Settle());
  }
  void Back() {
    ::PostMessage(wnd->GetHWND(), WM_KEYDOWN, VK_BACK, 0);
    ASSERT_TRUE(Settle());
  }
  void SelectAll(std::initializer_list<const wchar_t*> names) {
    IFileViewUI* view = wnd->ListView();
    bool first = true;
    for (const wchar_t* name : names) {
      for (int i = 0; i < view->GetItemCount(); ++i) {
        if (view->GetItemAt(i)->name != name) continue;
        if (first)
          view->SelectItem(i);
        else
          List()->SelectMultiItem(i);
        first = false;
      }
    }
  }
  void Paste() {
    wnd->OnBtnPaste();
    ASSERT_TRUE(Settle());
  }
};

// A copy pastes into another folder once: the original stays, the copy
// shows in the folder; pasting into the items' own folder does nothing and
// keeps the clipboard; after the paste the clipboard is empty and a second
// paste is refused.
TEST_F(FileViewClipboardTest, CopyAndPasteBetweenFolders) {
  const uint64_t project = Folder(cage, false, "项目");
  const uint64_t dest = Folder(cage, false, "目标");
  Import(project, "a.txt", "aaa");
  Open(0, Seams());
  CopyPasteState::Instance().SetCurrentSpace(1);  // the explorer shows the personal files
  EXPECT_FALSE(wnd->CanPasteHere());
  Into(L"项目");
  Select(L"a.txt");
  // The copy command as the views and the menu give it.
  ::PostMessage(wnd->GetHWND(), WM_COMMAND, 1130, 0);
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(ClipboardHasItems());
  EXPECT_EQ(Shown(L"a.txt")->cut_mark, 0);  // a copy is not dimmed
  // Into the same folder: nothing is sent, the copy stays on offer.
  Paste();
  EXPECT_TRUE(channel.Calls("cairn_copy").empty());
  EXPECT_TRUE(ClipboardHasItems());
  EXPECT_TRUE(CopyPasteState::Instance().HoldsItems());

  Back();
  Into(L"目标");
  EXPECT_TRUE(wnd->CanPasteHere());
  // Ctrl+V.
  ::SendMessage(wnd->GetHWND(), WM_KEYDOWN, VK_CONTROL, 0);
  ::SendMessage(wnd->GetHWND(), WM_KEYDOWN, 'V', 0);
  ::SendMessage(wnd->GetHWND(), WM_KEYUP, VK_CONTROL, 0);
  ASSERT_TRUE(Settle());
  const auto copies = channel.Calls("cairn_copy");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].data["dstXid"].asUInt64(), dest);
  EXPECT_EQ(copies[0].data["is_share"].asBool(), false);
  EXPECT_EQ(copies[0].timeout, 200);
  EXPECT_FALSE(Child(dest, "a.txt", 0).isNull());
  EXPECT_FALSE(Child(project, "a.txt", 0).isNull());
  EXPECT_NE(Shown(L"a.txt"), nullptr) << copies[0].answer;
  // Pasted once.
  EXPECT_FALSE(ClipboardHasItems());
  EXPECT_FALSE(wnd->CanPasteHere());
  Paste();
  EXPECT_EQ(channel.Calls("cairn_copy").size(), 1u);
}

// A cut of two items moves them in one batch; the cut rows are dimmed, the
// moved items show in the target with the target as parent. Items of two
// folders go in two groups, in ascending parent order (a single item with
// the single request).
TEST_F(FileViewClipboardTest, CutAndPasteMovesGroupedByParent) {
  const uint64_t project = Folder(cage, false, "项目");
  const uint64_t dest = Folder(cage, false, "目标");
  Import(project, "a.txt", "aaa");
  Import(project, "b.txt", "bb");
  Open(0, Seams());
  CopyPasteState::Instance().SetCurrentSpace(1);
  Into(L"项目");
  SelectAll({L"a.txt", L"b.txt"});
  ASSERT_EQ(Selected().size(), 2u);
  wnd->OnBtnCut();
  EXPECT_EQ(Shown(L"a.txt")->cut_mark, 1);
  EXPECT_EQ(Shown(L"b.txt")->cut_mark, 1);
  Back();
  Into(L"目标");
  Paste();
  const auto moves = channel.Calls("cairn_batch_move");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].data["xids"].size(), 2u);
  EXPECT_EQ(moves[0].data["dstXid"].asUInt64(), dest);
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"a.txt", L"b.txt"}));
  for (const wchar_t* n : {L"a.txt", L"b.txt"}) EXPECT_EQ(Shown(n)->parent_xid, dest);
  EXPECT_TRUE(Child(project, "a.txt", 0).isNull());
  EXPECT_FALSE(Child(dest, "b.txt", 0).isNull());

  // Two parents: one item from the lower id, two from the higher.
  const uint64_t low = Folder(cage, false, "low");
  const uint64_t high = Folder(cage, false, "high");
  ASSERT_LT(low, high);
  CDropFileSource source;
  source.SetRecords({Import(high, "h1.txt", "1"), Import(low, "l1.txt", "1"), Import(high, "h2.txt", "2")});
  ASSERT_EQ(source.CopyToClipboard(true), CLIP_S_OK);
  CopyPasteState::Instance().RecordCopy({1});
  channel.Clear();
  Paste();
  std::vector<std::string> order;
  for (const auto& c : channel.Calls())
    if (c.func == "cairn_move" || c.func == "cairn_batch_move") order.push_back(c.func);
  EXPECT_EQ(order, (std::vector<std::string>{"cairn_move", "cairn_batch_move"}));
  EXPECT_EQ(channel.Calls("cairn_move")[0].timeout, 200);
  for (const char* n : {"h1.txt", "l1.txt", "h2.txt"}) EXPECT_FALSE(Child(dest, n, 0).isNull()) << n;
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"a.txt", L"b.txt", L"h1.txt", L"h2.txt", L"l1.txt"}));
}

// Items moved in a batch show in the target with the op version they had,
// the largest ones among them: the answer made for the moved items is read
// back by the record's own rule.
TEST_F(FileViewClipboardTest, MovedItemsKeepOpVersionsAbove31Bits) {
  const uint64_t project = Folder(cage, false, "项目");
  const uint64_t dest = Folder(cage, false, "目标");
  const std::vector<std::pair<const wchar_t*, uint32_t>> versions = {
      {L"a.txt", 0x80000000u}, {L"b.txt", 0xFFFFFFFFu}, {L"c.txt", 7u}};
  std::vector<CairnInfoPtr> records;
  for (const auto& [name, version] : versions) {
    records.push_back(Import(project, WideToUtf8(name), "x"));
    records.back()->op_version = version;
  }
  Open(0, Seams());
  CopyPasteState::Instance().SetCurrentSpace(1);
  Into(L"目标");
  CDropFileSource source;
  source.SetRecords(records);
  ASSERT_EQ(source.CopyToClipboard(true), CLIP_S_OK);
  CopyPasteState::Instance().RecordCopy({1});
  Paste();
  ASSERT_EQ(channel.Calls("cairn_batch_move").size(), 1u);
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"a.txt", L"b.txt", L"c.txt"}));
  for (const auto& [name, version] : versions) {
    SCOPED_TRACE(WideToUtf8(name));
    const CairnInfoPtr shown = Shown(name);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->op_version, version);
    EXPECT_EQ(shown->parent_xid, dest);
  }
}

// In the company space a copy is pasted only under the root folder it came
// from, not after switching to the personal files, and never into a copied
// folder or below it.
TEST_F(FileViewClipboardTest, CompanyPastesStayUnderTheirRootAndSpace) {
  Json::Value made;
  made["name"] = "Team";
  ASSERT_EQ(Api("/v1/cairn/dir/share/root/create", made)["code"].asInt(), 0);
  const uint64_t publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
  const uint64_t sharedDocs = Child(publicRoot, "Shared Docs", 1)["xid"].asUInt64();
  Import(publicRoot, "plan.doc", "p");
  Open(1, Seams());
  CopyPasteState& state = CopyPasteState::Instance();
  state.SetCurrentSpace(0);
  Into(L"Public");
  Select(L"plan.doc");
  wnd->OnBtnCopy();
  Back();
  Into(L"Team");
  EXPECT_FALSE(wnd->CanPasteHere());  // another root folder
  Back();
  Into(L"Public");
  Into(L"Shared Docs");
  EXPECT_TRUE(wnd->CanPasteHere());
  state.SetCurrentSpace(1);
  EXPECT_FALSE(wnd->CanPasteHere());  // the explorer shows the personal files
  state.SetCurrentSpace(0);
  Paste();
  ASSERT_EQ(channel.Calls("cairn_copy").size(), 1u);
  EXPECT_EQ(channel.Calls("cairn_copy")[0].data["is_share"].asBool(), true);
  EXPECT_FALSE(Child(sharedDocs, "plan.doc", 0).isNull());

  // A copied folder: not into itself, nor below it.
  Back();
  Select(L"Shared Docs");
  wnd->OnBtnCopy();
  EXPECT_TRUE(wnd->CanPasteHere());  // its parent (the paste itself changes nothing there)
  Into(L"Shared Docs");
  EXPECT_TRUE(state.IsTargetInCopiedItems());
  EXPECT_FALSE(wnd->CanPasteHere());
}

// A viewer (role 2) of the folder shown may not paste into it, by any way
// in: the menus offer no paste, Ctrl+V and the paste command send nothing
// and the copy stays on offer; an editor (role 3) pastes.
TEST_F(FileViewClipboardTest, AViewerMayNotPasteAnEditorMay) {
  const uint64_t publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
  const uint64_t sharedDocs = Child(publicRoot, "Shared Docs", 1)["xid"].asUInt64();
  Import(publicRoot, "plan.doc", "p");
  Open(1, Seams());
  CopyPasteState::Instance().SetCurrentSpace(0);
  Into(L"Public");
  Select(L"plan.doc");
  wnd->OnBtnCopy();
  Into(L"Shared Docs");
  auto ctrlV = [&] {
    ::SendMessage(wnd->GetHWND(), WM_KEYDOWN, VK_CONTROL, 0);
    ::SendMessage(wnd->GetHWND(), WM_KEYDOWN, 'V', 0);
    ::SendMessage(wnd->GetHWND(), WM_KEYUP, VK_CONTROL, 0);
    ASSERT_TRUE(Settle());
  };
  auto command = [&] {
    ::PostMessage(wnd->GetHWND(), WM_COMMAND, ID_CMD_FILEVIEW_PASTE, 0);
    ASSERT_TRUE(Settle());
  };
  struct Case {
    int role;
    bool pastes;
  };
  for (const Case& c : {Case{2, false}, Case{3, true}}) {
    SCOPED_TRACE(c.role);
    wnd->CurrentFolder()->SetRoleLevel(c.role);
    GetFolderRoleTable().SetRole(sharedDocs, c.role);
    EXPECT_EQ(wnd->EmptyMenuState()[L"menu_paste"], c.pastes);
    EXPECT_EQ(wnd->CanPasteHere(), c.pastes);
    for (const auto& way : {std::function<void()>(ctrlV), std::function<void()>(command)}) {
      if (!c.pastes) {
        way();
        EXPECT_TRUE(channel.Calls("cairn_copy").empty());
        EXPECT_TRUE(ClipboardHasItems());
      }
    }
    if (c.pastes) ctrlV();
  }
  ASSERT_EQ(channel.Calls("cairn_copy").size(), 1u);
  EXPECT_EQ(channel.Calls("cairn_copy")[0].data["dstXid"].asUInt64(), sharedDocs);
  EXPECT_TRUE(WaitUntil([&] { return !Child(sharedDocs, "plan.doc", 0).isNull(); }));
}

// Local files copied in the desktop's file manager are uploaded as a drop
// would be, and the user's clipboard stays; a folder pasted on the company
// root becomes a public root with its contents; where the user may not
// upload the paste is refused with the folder's name.
TEST_F(FileViewClipboardTest, PastedLocalFilesAreUploadedAndTheClipboardStays) {
  const std::string local = home.file("to paste/report.txt");
  std::filesystem::create_directories(home.file("to paste"));
  testsupport::WriteAll(local, "pasted content");
  FileViewWndSeams seams = Seams();
  seams.control.messageBox = seams.messageBox;
  seams.control.publicRootWizard = [](HWND, const CairnInfoPtr&, const std::wstring& initial,
                                      ShareSettingResult& result) {
    result.name = WideToUtf8(initial);
    result.selection = Json::Value(Json::arrayValue);
    return true;
  };
  Open(1, std::move(seams));
  const uint64_t publicRoot = Child(share, "Public", 1)["xid"].asUInt64();
  Into(L"Public");
  // The uri-list is percent-encoded as file managers write it.
  const std::string encoded = "file://" + home.file("to%20paste/report.txt") + "\r\n";
  ASSERT_TRUE(display::SetClipboardFormats({{"text/uri-list", encoded}}));
  // The menus offer Paste, and Ctrl+V sends the files up.
  EXPECT_TRUE(wnd->EmptyMenuState()[L"menu_paste"]);
  ::SendMessage(wnd->GetHWND(), WM_KEYDOWN, VK_CONTROL, 0);
  ::SendMessage(wnd->GetHWND(), WM_KEYDOWN, 'V', 0);
  ::SendMessage(wnd->GetHWND(), WM_KEYUP, VK_CONTROL, 0);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(channel.Calls("uploadFiles").size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return !Child(publicRoot, "report.txt", 0).isNull(); }, std::chrono::seconds(60)));
  std::string still;
  EXPECT_TRUE(display::GetClipboardData("text/uri-list", still));
  EXPECT_EQ(still, encoded);

  // On the company root: one folder becomes a root with its contents.
  Back();
  ASSERT_TRUE(display::SetClipboardFormats({{"text/uri-list", "file://" + home.file("to%20paste") + "\r\n"}}));
  wnd->Control().OnPaste();
  ASSERT_TRUE(Settle());
  const Json::Value root = Child(share, "to paste", 1);
  ASSERT_FALSE(root.isNull());
  EXPECT_TRUE(
      WaitUntil([&] { return !Child(root["xid"].asUInt64(), "report.txt", 0).isNull(); }, std::chrono::seconds(60)));

  // A folder the user may only view: refused, nothing uploaded.
  auto viewOnly = std::make_shared<CairnInfo>();
  viewOnly->is_folder = 1;
  viewOnly->is_share = 1;
  viewOnly->xid = 555555;  // no role recorded for it
  viewOnly->parent_xid = share;
  viewOnly->name = L"<b>只读</b>";
  viewOnly->SetRoleLevel(1);
  wnd->Control().SetCurrentFolder(viewOnly);
  const size_t uploads = channel.Calls("uploadFiles").size();
  boxes.clear();
  ASSERT_TRUE(display::SetClipboardFormats({{"text/uri-list", encoded}}));
  wnd->Control().OnPaste();
  ASSERT_TRUE(Settle());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], FormatStringW(Str(L"STR_WARNING_NODROP_POWER").c_str(), L"<b>只读</b>"));
  EXPECT_EQ(channel.Calls("uploadFiles").size(), uploads);
}

// The control on a clock of the test's own: time moves only while the
// pacing waits, so how long a request takes on this machine does not count.
class PasteBatchTest : public FileViewControlWorld {
 protected:
  void SetUp() override {
    FileViewControlWorld::SetUp();
    if (HasFatalFailure()) return;
    CFileViewControl::Seams seams;
    seams.pasteClock = [this] { return Time(); };
    seams.pasteWait = [this](steady_clock::duration d) {
      std::lock_guard<std::mutex> lock(timeLock);
      now += d;
    };
    control = std::make_unique<CFileViewControl>(channel, seams);
    control->Init(nullptr, nullptr, owner.hwnd(), nullptr);
    channel.clock = [this] { return Time(); };
  }
  steady_clock::time_point Time() {
    std::lock_guard<std::mutex> lock(timeLock);
    return now;
  }

  std::mutex timeLock;
  steady_clock::time_point now = steady_clock::time_point() + hours(1);
};

// 1001 items of one folder go as batches of 500, 499 and 2, half a second
// apart; each answer shows the moved items under the target (folders with
// xtype 1); only the last carries the batch's overall code.
TEST_F(PasteBatchTest, ABatchAbove500IsSplitAndPaced) {
  const uint64_t many = Folder(cage, false, "many");
  const uint64_t dest = Folder(cage, false, "dest");
  ImportMany(many, "f", 1000);
  Folder(many, false, "sub");
  std::vector<CairnInfoPtr> records;
  for (const Json::Value& item : Children(many, false)) records.push_back(Record(item));
  ASSERT_EQ(records.size(), 1001u);
  const CairnInfoPtr target = Record(Info(dest));  // the control keeps a weak reference
  control->SetCurrentFolder(target);
  ASSERT_TRUE(control->PasteItems(records, true));
  ASSERT_TRUE(owner.PumpFor(WM_UM_LIST_LOAD_END, 1, std::chrono::seconds(180)));

  const auto calls = channel.Calls("cairn_batch_move");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].data["xids"].size(), 500u);
  EXPECT_EQ(calls[1].data["xids"].size(), 499u);
  EXPECT_EQ(calls[2].data["xids"].size(), 2u);
  for (size_t i = 1; i < calls.size(); ++i) {
    // On the test's clock a request takes no time: the gap is the pacing's
    // wait alone, and without pacing it is none.
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(calls[i].sent - calls[i - 1].sent);
    EXPECT_EQ(gap.count(), 500) << i;
  }
  const auto answers = owner.Of(WM_UM_ASYNC_CALL_DONE);
  ASSERT_EQ(answers.size(), 3u);
  bool sawFolder = false;
  for (size_t i = 0; i < 3; ++i) {
    const AsyncCallResult& r = *answers[i].record;
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.hasBatchCode, i == 2) << i;
    ASSERT_EQ(r.data.size(), calls[i].data["xids"].size());
    for (const Json::Value& e : r.data) {
      EXPECT_EQ(e["parent_xid"].asUInt64(), dest);
      if (e["name"].asString() == "sub") {
        sawFolder = true;
        EXPECT_EQ(e["xtype"].asUInt(), 1u);
      }
    }
  }
  EXPECT_TRUE(sawFolder);
  EXPECT_EQ(answers[2].record->batchCode, 0);
  EXPECT_EQ(Children(dest, false).size(), 1001u);
  EXPECT_TRUE(Children(many, false).empty());
}

// A batch that fails hands its code to the window on the last answer.
TEST_F(PasteBatchTest, AFailedBatchCarriesItsCodeOnTheLastAnswer) {
  const uint64_t from = Folder(cage, false, "from");
  std::vector<CairnInfoPtr> records = {Import(from, "a.txt", "a"), Import(from, "b.txt", "b")};
  const CairnInfoPtr target = Record(Info(Folder(cage, false, "to")));
  control->SetCurrentFolder(target);
  Json::Value h;
  h["action"] = "force_code";
  h["path"] = "/v2/cairn/cage/file/batch/copy";
  h["code"] = 4003;
  h["times"] = 1;
  ASSERT_EQ(fs.Hook(h)["code"].asInt(), 0);
  ASSERT_TRUE(control->PasteItems(records, false));
  ASSERT_TRUE(owner.PumpFor(WM_UM_LIST_LOAD_END, 1));
  const auto answers = owner.Of(WM_UM_ASYNC_CALL_DONE);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].record->function, "cairn_batch_copy");
  EXPECT_NE(answers[0].record->code, 0);
  EXPECT_TRUE(answers[0].record->hasBatchCode);
  EXPECT_EQ(answers[0].record->batchCode, answers[0].record->code);
}

}  // namespace
}  // namespace fileviewtest
