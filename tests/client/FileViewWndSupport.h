#pragma once
// A file window fed by the stand-in through the real services (the world of
// FileViewWorld.h), built headless from the program's language package, with
// a recorder in place of the controller and the explorer and the message
// boxes written down instead of shown.
#include <json/json.h>

#include <algorithm>
#include <string>
#include <vector>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "FileViewContainer.h"
#include "FileViewWnd.h"
#include "FileViewWorld.h"
#include "FormTestSupport.h"
#include "GcContainer.h"
#include "ui/UIlib.h"

namespace fileviewtest {

// A window registered under an id that keeps the messages posted to it.
class Recorder : public DuiLib::CWindowWnd {
 public:
  explicit Recorder(int id) : id_(id) {
    Create(nullptr, L"recorder", WS_POPUP, 0, 0, 0, 1, 1);
    GetWindowRegistry().Register(id_, m_hWnd);
  }
  ~Recorder() override {
    GetWindowRegistry().Unregister(id_, m_hWnd);
    ::DestroyWindow(m_hWnd);
  }
  LRESULT HandleMessage(UINT m, WPARAM w, LPARAM l) override {
    if ((m >= WM_USER && m < WM_APP) || m == WM_COMMAND) {
      got.push_back({m, w});
      return 0;
    }
    return CWindowWnd::HandleMessage(m, w, l);
  }
  size_t Count(UINT m, WPARAM w) const {
    return static_cast<size_t>(
        std::count_if(got.begin(), got.end(), [&](const std::pair<UINT, WPARAM>& g) { return g.first == m && g.second == w; }));
  }
  std::vector<std::pair<UINT, WPARAM>> got;

 private:
  int id_;
};

inline std::vector<std::wstring> NamesOf(IFileViewUI* view) {
  std::vector<std::wstring> names;
  if (view == nullptr) return names;
  for (int i = 0; i < view->GetItemCount(); ++i)
    if (CairnInfoPtr item = view->GetItemAt(i)) names.push_back(item->name);
  std::sort(names.begin(), names.end());
  return names;
}

// A plain record list in place of a view (until the views are in the
// program): records in order, a selection by id.
class RecordView : public DuiLib::CVerticalLayoutUI, public IFileViewUI {
 public:
  void RemoveAllItems(bool) override {
    items.clear();
    selected.clear();
  }
  void AddItem(const CairnInfoPtr& item) override { AddOrUpdateItem(item, false); }
  void GetSelectedFilesAndFolders(std::vector<FileItemInfo>& files, std::vector<FileItemInfo>& folders) override {
    std::vector<FileItemInfo> all;
    GetSelectedItems(all);
    for (auto& f : all) (f.item->is_folder == 1 ? folders : files).push_back(f);
  }
  void GetSelectedItems(std::vector<FileItemInfo>& out) override {
    for (auto& i : items)
      if (i->xid != 0 && selected.count(i->xid)) out.push_back({i, 1});
  }
  bool IsItemControl(DuiLib::CControlUI*) override { return false; }
  void SetSortState(int by, bool desc) override {
    sortBy = by;
    descending = desc;
  }
  void RemoveItem(const CairnInfoPtr& item) override {
    items.erase(std::remove_if(items.begin(), items.end(), [&](const CairnInfoPtr& i) { return i->xid == item->xid; }),
                items.end());
    selected.erase(item->xid);
  }
  int AddOrUpdateItem(const CairnInfoPtr& item, bool addNew) override {
    if (!addNew) {
      const int at = UpdateItem(item);
      if (at >= 0) return at;
    }
    items.push_back(item);
    return static_cast<int>(items.size()) - 1;
  }
  void InsertItemAt(const CairnInfoPtr& item, int index) override {
    items.insert(items.begin() + std::clamp(index, 0, static_cast<int>(items.size())), item);
  }
  int UpdateItem(const CairnInfoPtr& item) override {
    for (size_t i = 0; i < items.size(); ++i)
      if (item->xid != 0 && items[i]->xid == item->xid) {
        items[i] = item;
        return static_cast<int>(i);
      }
    return -1;
  }
  void CreateNewFolderItem(const CairnInfoPtr&) override {}
  void InsertNamedFolder(const CairnInfoPtr&, const std::wstring&) override {}
  void EnterEditMode(int) override {}
  bool HasOtherItemNamed(const CairnInfoPtr&, const std::wstring&) override { return false; }
  void FocusView() override {}
  bool IsEmpty() override { return items.empty(); }
  void ShowHoverButtons(DuiLib::CControlUI*, bool) override {}
  void ToggleCheckAll() override { ++toggles; }
  void AppendItem(const CairnInfoPtr& item, const std::set<std::wstring>&) override { items.push_back(item); }
  int GetItemCount() override { return static_cast<int>(items.size()); }
  CairnInfoPtr GetItemAt(int i) override {
    return i >= 0 && i < static_cast<int>(items.size()) ? items[static_cast<size_t>(i)] : nullptr;
  }
  void SelectItem(int i) override {
    selected.clear();
    if (CairnInfoPtr item = GetItemAt(i)) selected.insert(item->xid);
  }
  void RequestMissingThumbnails() override {}
  DuiLib::CControlUI* GetViewControl() override { return this; }

  std::vector<CairnInfoPtr> items;
  std::set<uint64_t> selected;
  int sortBy = 0;
  bool descending = false;
  int toggles = 0;
};

class FileViewWndWorld : public FileViewWorld {
 protected:
  void SetUp() override {
    FileViewWorld::SetUp();
    if (HasFatalFailure()) return;
    LoadLanguage("zh-cn");
    GetGcContainer()->SetNumber(GC_ID_SESSION_CLOSED, 0);
    GetGcContainer()->SetNumber(GC_ID_PRIVATE_OP_RUNNING, 0);
    GetGcContainer()->SetNumber(GC_ID_SHARE_OP_RUNNING, 0);
    GetFolderRoleTable().Clear();
  }
  void TearDown() override {
    if (wnd != nullptr && wnd->GetHWND() != nullptr) ::DestroyWindow(wnd->GetHWND());
    wnd = nullptr;
    formtest::Pump(nullptr, 20);
    FileViewWorld::TearDown();
  }

  static void LoadLanguage(const std::string& name) {
    DuiLib::CResourceUI& res = DuiLib::CResourceUI::Default();
    ASSERT_TRUE(res.SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/" + name + ".zip", true));
    ASSERT_TRUE(DuiLib::CStringResourceUI::Load(res, L"strings.xml"));
  }

  FileViewWndSeams Seams() {
    FileViewWndSeams s;
    s.channel = &channel;
    s.makeControl = [](const std::wstring& cls) -> DuiLib::CControlUI* {
      if (cls == L"filelistview" || cls == L"filetileview") return new RecordView();
      return nullptr;
    };
    s.messageBox = [this](const std::wstring& text, HWND, const std::wstring&, int type) {
      boxes.push_back(text);
      return type == 33 ? 1 : 1;  // OK on every question
    };
    return s;
  }

  // A window over (0, 0, 900, 580) showing `space` (0 personal, 1 company).
  void Open(int space, FileViewWndSeams seams) {
    wnd = new CFileViewWnd(std::move(seams));
    ASSERT_TRUE(wnd->CreateOver(nullptr, RECT{0, 0, 900, 580}));
    wnd->SetSpaceType(space);
    ASSERT_TRUE(Settle());
  }

  // Runs the window thread until no listing or task of the window is under
  // way and the posted answers are handled.
  bool Settle(int millis = 60000) {
    auto idle = [this] {
      intptr_t a = 0, b = 0;
      GetGcContainer()->GetNumber(GC_ID_PRIVATE_OP_RUNNING, a);
      GetGcContainer()->GetNumber(GC_ID_SHARE_OP_RUNNING, b);
      return a == 0 && b == 0;
    };
    // The tasks of the control report by posting; a quiet spell after the
    // last one means the window has everything.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    size_t quiet = 0;
    size_t calls = channel.Calls().size();
    while (std::chrono::steady_clock::now() < end) {
      formtest::Pump(nullptr, 50);
      const size_t now = channel.Calls().size();
      if (idle() && now == calls) {
        if (++quiet >= 6) return true;
      } else {
        quiet = 0;
      }
      calls = now;
    }
    return false;
  }
  bool PumpUntil(const std::function<bool()>& done, int millis = 60000) { return formtest::Pump(done, millis); }

  DuiLib::CControlUI* Control(const wchar_t* name) { return wnd->GetPaintManager().FindControl(name); }
  bool Enabled(const wchar_t* name) { return Control(name) != nullptr && Control(name)->IsEnabled(); }
  bool Visible(const wchar_t* name) { return Control(name) != nullptr && Control(name)->IsVisible(); }
  CairnInfoPtr Shown(const std::wstring& name) {
    IFileViewUI* view = wnd->ListView();
    for (int i = 0; view != nullptr && i < view->GetItemCount(); ++i)
      if (CairnInfoPtr item = view->GetItemAt(i); item && item->name == name) return item;
    return nullptr;
  }
  std::vector<std::wstring> Names() { return NamesOf(wnd->ListView()); }
  RecordView* List() { return dynamic_cast<RecordView*>(wnd->ListView()); }

  RecordingChannel channel;
  CFileViewWnd* wnd = nullptr;
  std::vector<std::wstring> boxes;
};

}  // namespace fileviewtest
