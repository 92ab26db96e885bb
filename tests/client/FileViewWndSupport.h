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
#include "FileListItemUI.h"
#include "FileListViewUI.h"
#include "FileViewContainer.h"
#include "FileViewWnd.h"
#include "FileViewWorld.h"
#include "FormTestSupport.h"
#include "GcContainer.h"
#include "RecorderWindow.h"
#include "StringHelper.h"
#include "ui/UIlib.h"

namespace fileviewtest {

using apptest::Recorder;

inline std::vector<std::wstring> NamesOf(IFileViewUI* view) {
  std::vector<std::wstring> names;
  if (view == nullptr) return names;
  for (int i = 0; i < view->GetItemCount(); ++i)
    if (CairnInfoPtr item = view->GetItemAt(i)) names.push_back(item->name);
  std::sort(names.begin(), names.end());
  return names;
}

class FileViewWndWorld : public FileViewWorld {
 protected:
  using FileViewWorld::FileViewWorld;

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
  // way, no call of it waits for its answer, and the posted answers are
  // handled.
  bool Settle(int millis = 60000) {
    auto idle = [this] {
      intptr_t a = 0, b = 0;
      GetGcContainer()->GetNumber(GC_ID_PRIVATE_OP_RUNNING, a);
      GetGcContainer()->GetNumber(GC_ID_SHARE_OP_RUNNING, b);
      return a == 0 && b == 0 && channel.Unanswered() == 0;
    };
    // The tasks of the control report by posting; a quiet spell after the
    // last one means the window has everything (a call still under way, a
    // batch move polling its job, say, is no quiet spell however long).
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
  CFileListViewUI* List() { return dynamic_cast<CFileListViewUI*>(wnd->ListView()); }
  // The ids selected in the list view.
  std::set<uint64_t> Selected() {
    std::vector<FileItemInfo> items;
    wnd->ListView()->GetSelectedItems(items);
    std::set<uint64_t> ids;
    for (const FileItemInfo& i : items) ids.insert(i.item->xid);
    return ids;
  }
  // Selects the item of that name only.
  void Select(const std::wstring& name) {
    IFileViewUI* view = wnd->ListView();
    for (int i = 0; i < view->GetItemCount(); ++i)
      if (view->GetItemAt(i)->name == name) view->SelectItem(i);
  }
  // Selects exactly these items of the list view.
  void SelectOnly(std::initializer_list<const wchar_t*> names) {
    IFileViewUI* view = wnd->ListView();
    auto* list = List();
    list->UnSelectAllItems();
    bool first = true;
    for (const wchar_t* name : names)
      for (int i = 0; i < view->GetItemCount(); ++i)
        if (view->GetItemAt(i)->name == name) {
          if (first)
            view->SelectItem(i);
          else
            list->SelectMultiItem(i, true);
          first = false;
        }
  }
  // Goes into the folder of that name, as a double click does.
  void Enter(const wchar_t* folder) {
    ASSERT_NE(Shown(folder), nullptr) << WideToUtf8(folder);
    wnd->OnFileViewClick(Shown(folder));
    ASSERT_TRUE(Settle());
  }
  // The client point of the middle of a list row, and of the empty list
  // below the rows.
  POINT RowPoint(const std::wstring& name) {
    IFileViewUI* view = wnd->ListView();
    wnd->GetPaintManager().UpdateLayout();
    for (int i = 0; i < view->GetItemCount(); ++i)
      if (view->GetItemAt(i)->name == name) {
        if (auto* line = List()->LineAt(i)) {
          const RECT rc = line->GetPos();
          return POINT{rc.left + 200, (rc.top + rc.bottom) / 2};
        }
        RECT list = view->GetViewControl()->GetPos();
        // Rows of 40 under a header of 36.
        POINT p{list.left + 200, list.top + 36 + 40 * i + 20};
        return p;
      }
    return POINT{0, 0};
  }
  POINT OverRow(const wchar_t* name) {
    SelectOnly({name});
    return RowPoint(name);
  }
  POINT EmptyPoint() {
    RECT list = wnd->ListView()->GetViewControl()->GetPos();
    return POINT{list.left + 200, list.bottom - 10};
  }
  void RightClick(POINT client) {
    const LPARAM at = MAKELPARAM(client.x, client.y);
    ::SendMessage(wnd->GetHWND(), WM_RBUTTONDOWN, MK_RBUTTON, at);
    ::SendMessage(wnd->GetHWND(), WM_RBUTTONUP, 0, at);
  }

  RecordingChannel channel;
  CFileViewWnd* wnd = nullptr;
  std::vector<std::wstring> boxes;
};

}  // namespace fileviewtest
