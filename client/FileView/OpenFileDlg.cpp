/*
 * A modal dialog that picks existing files and folders. ShowFolder reads a folder into m_entries
 * and FillList adds one row for each entry in the same order, so a row index is also an entry
 * index. Selecting rows writes file names into the name box; OnOk joins the names in that box with
 * the selected folders and copies them to the caller's Result. Pick runs the dialog, turns the
 * names into full paths and sorts them into folders and files.
 */
#include "OpenFileDlg.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "AppSettings.h"
#include "FileViewText.h"
#include "FormText.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "Tools.h"
#include "ui/UIList.h"
#include "ui/UIResource.h"

namespace {

namespace fs = std::filesystem;

using form_text::Str;

// stat follows symbolic links, so a link to a folder counts as a folder. A path that can't be read
// gives false.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? std::string(home) : std::string("/");
}

// A typed "~" or "~/..." means the home folder, as in every shell and file
// manager; blanks around a typed path do not count.
std::string Typed(std::string text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  // substr(1) drops the "~" and keeps the slash: with HOME=/home/u, "~/a" becomes "/home/u/a". A
  // form such as "~x" stays as typed.
  if (text == "~" || text.rfind("~/", 0) == 0) text = HomeFolder() + text.substr(1);
  return text;
}

std::string Join(const std::string& folder, const std::string& typed) {
  const std::string name = Typed(typed);
  if (!name.empty() && name.front() == '/') return name;  // a full path typed in the name box
  // Keeps the root folder from giving a double slash: "/" and "etc" make "/etc".
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

COpenFileDlg::COpenFileDlg(std::wstring title, std::string startFolder, Result* result)
    : m_title(std::move(title)), m_start(std::move(startFolder)), m_result(result) {}

void COpenFileDlg::InitWindow() {
  m_list = FindControl<DuiLib::CListUI>(L"file_list");
  m_nameBox = FindControl<DuiLib::CEditUI>(L"file_name");
  m_pathBox = FindControl<DuiLib::CEditUI>(L"folder_path");
  if (auto* title = FindControl(L"title")) title->SetText(m_title);
  ::SetWindowText(m_hWnd, m_title.c_str());
  if (m_list) m_list->SetMultiSelect(true);
  CenterWindow();
  // ShowFolder returns false for a start folder that is gone or can't be read; the home folder is
  // then shown instead.
  if (m_start.empty() || !ShowFolder(m_start)) ShowFolder(HomeFolder());
}

// Fills entries with the folder's content, folders first, leaving out names that begin with a dot.
// Returns false when the folder can't be opened.
bool COpenFileDlg::ListFolder(const std::string& folder, std::vector<Entry>& entries) {
  entries.clear();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const fs::directory_entry& e : it) {
    Entry entry;
    entry.name = e.path().filename().string();
    if (entry.name.empty() || entry.name.front() == '.') continue;
    // A failed type check must not throw or end the listing: the entry then counts as a file.
    std::error_code kind;
    entry.folder = e.is_directory(kind);
    if (!entry.folder) {
      struct stat st {};
      // Fails for a link whose target is gone; the entry is still listed, with its size and time
      // left at their initial values.
      if (::stat(e.path().c_str(), &st) == 0) {
        entry.size = static_cast<uint64_t>(st.st_size);
        entry.mtime = st.st_mtime;
      }
    }
    entries.push_back(std::move(entry));
  }
  // Folders come before files, and case is ignored within each group: folder "b", then files
  // "A.txt" and "c.txt".
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  return true;
}

// Opens a typed or joined path. Everything that can fail comes before the members are changed, so
// on false the dialog still shows the previous folder with matching rows.
bool COpenFileDlg::ShowFolder(const std::string& typed) {
  const std::string folder = Typed(typed);
  if (folder.empty()) return false;
  std::error_code ec;
  // Resolves "." and ".." by text alone, without following links: "/a/b/../c/" becomes "/a/c/",
  // and the step below drops the last slash. The root keeps its slash.
  const fs::path absolute = fs::absolute(folder, ec).lexically_normal();
  if (ec) return false;
  std::string path = absolute.string();
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  std::vector<Entry> entries;
  if (!IsDirectory(path) || !ListFolder(path, entries)) return false;
  m_folder = path;
  m_entries = std::move(entries);
  if (m_pathBox) m_pathBox->SetText(Utf8ToWide(m_folder));
  // Names belong to the folder shown; one left from the previous folder would be joined to the new
  // path by OnOk.
  if (m_nameBox) m_nameBox->SetText(L"");
  FillList();
  return true;
}

void COpenFileDlg::FillList() {
  if (!m_list) return;
  // Rows and m_entries must stay in step, since the handlers use a row's index to look up its
  // entry. Sorting or filtering only one of them would pick the wrong file.
  m_list->RemoveAll();
  for (const Entry& e : m_entries) {
    auto* row = new DuiLib::CListTextElementUI();
    m_list->Add(row);
    row->SetText(0, Utf8ToWide(e.name));
    row->SetText(1, e.folder ? Str(L"STR_OFD_FOLDER") : Tools::FormatSizeW(e.size));
    row->SetText(2, e.folder ? std::wstring() : fileview::TimeText(static_cast<uint64_t>(e.mtime)));
  }
  // The rows' layout only marks the window for an update: the list is drawn
  // again here, whatever showed the folder (a key in the location box too,
  // which repaints nothing else).
  m_list->Invalidate();
}

void COpenFileDlg::OnSelectionChanged() {
  if (!m_list || !m_nameBox) return;
  // The selected files go into the name box, as the system dialog does:
  // one name as it is, several quoted.
  std::vector<std::string> files;
  for (int index : m_list->GetSelectedItems())
    if (index >= 0 && index < static_cast<int>(m_entries.size()) && !m_entries[index].folder)
      files.push_back(m_entries[index].name);
  // Selected folders are left out of the text, and OnOk takes them from the list instead. With
  // only folders selected the box becomes empty.
  std::string text;
  if (files.size() == 1) {
    text = files.front();
  } else {
    for (const std::string& f : files) text += (text.empty() ? "\"" : " \"") + f + "\"";
  }
  m_nameBox->SetText(Utf8ToWide(text));
}

// Reads back what OnSelectionChanged writes: "a.txt" "b.txt" in quotes gives two names. Text that
// doesn't begin with a quote is a single name, blanks included; empty quotes and anything between
// quoted names are dropped.
std::vector<std::string> COpenFileDlg::SplitNameBox(const std::string& text) {
  std::vector<std::string> names;
  if (text.empty()) return names;
  if (text.front() != '"') {
    names.push_back(text);
    return names;
  }
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('"', at);
    if (open == std::string::npos) break;
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) {
      // An unclosed quote: the rest is the name.
      if (open + 1 < text.size()) names.push_back(text.substr(open + 1));
      break;
    }
    if (close > open + 1) names.push_back(text.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return names;
}

// Gathers the result and ends the dialog. With neither a name nor a selected folder it returns
// false and the dialog stays open. Names from the box are not looked up here; Pick skips those
// that don't exist.
bool COpenFileDlg::OnOk() {
  if (m_folder.empty()) return false;
  Result result;
  result.folder = m_folder;
  std::vector<std::string> folders;
  if (m_list) {
    for (int index : m_list->GetSelectedItems()) {
      if (index < 0 || index >= static_cast<int>(m_entries.size())) continue;
      const Entry& e = m_entries[index];
      if (e.folder && IsDirectory(Join(m_folder, e.name))) folders.push_back(e.name);
    }
  }
  const std::string typed = m_nameBox ? WideToUtf8(m_nameBox->GetText()) : std::string();
  std::vector<std::string> names = SplitNameBox(typed);
  if (names.empty() && folders.empty()) return false;
  // A folder may be both selected and typed; it is entered once.
  for (const std::string& f : folders)
    if (std::find(names.begin(), names.end(), f) == names.end()) names.push_back(f);
  result.names = std::move(names);
  result.ok = true;
  // Copied out before the dialog ends, because Pick reads its own Result after DoModal and not the
  // dialog.
  if (m_result) *m_result = result;
  EndModal(1);
  return true;
}

void COpenFileDlg::Notify(DuiLib::TNotifyUI& msg) {
  const std::wstring& type = msg.sType;
  const std::wstring name = msg.pSender ? std::wstring(msg.pSender->GetName()) : std::wstring();
  if (type == DUI_MSGTYPE_CLICK) {
    if (name == L"btnok")
      OnOk();
    else if (name == L"btncancel" || name == L"btnclose")
      Close();
    else if (name == L"btnup")
      ShowFolder(fs::path(m_folder).parent_path().string());
    return;
  }
  if (type == DUI_MSGTYPE_ITEMSELECT && msg.pSender == m_list) {
    OnSelectionChanged();
    return;
  }
  if (type == DUI_MSGTYPE_ITEMACTIVATE && m_list) {
    const int index = m_list->GetCurSel();
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return;
    // A double click or similar activation goes into a folder, but accepts the dialog on a file.
    if (m_entries[index].folder)
      ShowFolder(Join(m_folder, m_entries[index].name));
    else
      OnOk();
    return;
  }
  if (type == DUI_MSGTYPE_RETURN) {
    if (msg.pSender == m_pathBox) {
      // A folder opens; a file opens its folder with the file in the name
      // box; anything else gives the box back the folder shown.
      const std::string path = Join(m_folder, WideToUtf8(m_pathBox->GetText()));
      struct stat st {};
      if (ShowFolder(path)) return;
      // ShowFolder stands last in the condition because it changes the dialog: it runs only once
      // the path is known to be a regular file.
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ShowFolder(fs::path(path).parent_path().string())) {
        const std::string name = fs::path(path).filename().string();
        for (size_t i = 0; i < m_entries.size(); ++i)
          if (m_entries[i].name == name && m_list) m_list->SelectItem(static_cast<int>(i));
        // Set after ShowFolder, which clears the box, and after the selection, whose handler may
        // write to it.
        if (m_nameBox) m_nameBox->SetText(Utf8ToWide(name));
        return;
      }
      m_pathBox->SetText(Utf8ToWide(m_folder));
    } else if (msg.pSender == m_nameBox) {
      // A folder typed in the name box opens it; anything else is OK.
      const std::vector<std::string> names = SplitNameBox(WideToUtf8(m_nameBox->GetText()));
      // A single name that is a folder is opened rather than returned; several quoted names go to
      // OnOk even when some are folders.
      if (names.size() == 1 && IsDirectory(Join(m_folder, names.front())))
        ShowFolder(Join(m_folder, names.front()));
      else
        OnOk();
    }
    return;
  }
}

// Returns true when at least one picked path exists. Both lists are emptied first, so after a
// cancel they hold nothing from an earlier call.
bool COpenFileDlg::Pick(HWND owner, std::vector<std::string>& folders, std::vector<std::string>& files) {
  folders.clear();
  files.clear();
  Result result;
  auto* dlg = new COpenFileDlg(Str(L"STR_OPEN_FILE_DLG_TITLE"), WideToUtf8(GetLastDirOpen()), &result);
  const int code =
      dlg->DoModal(owner != nullptr ? owner : ::GetActiveWindow(), Str(L"STR_OPEN_FILE_DLG_TITLE").c_str());
  // In this case alone the dialog object is deleted here.
  if (code == -1) {
    delete dlg;
    return false;
  }
  // OnOk is what sets ok, so a cancelled dialog returns here and the remembered folder stays as it
  // was.
  if (!result.ok) return false;
  for (const std::string& name : result.names) {
    const std::string path = Join(result.folder, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // gone or mistyped: skipped
    (S_ISDIR(st.st_mode) ? folders : files).push_back(path);
  }
  // Remembered for the next start once OK was given, even if none of the names turned out to
  // exist.
  SetCommonValue(L"last_dir_open", Utf8ToWide(result.folder));
  return !folders.empty() || !files.empty();
}
