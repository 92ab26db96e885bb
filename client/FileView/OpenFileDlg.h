#pragma once
// COpenFileDlg: the upload picker. Unlike the desktop's open dialog it lets
// the user pick files and folders together: folders selected in the list are
// returned beside the files selected there or typed in the name box, and OK
// closes the dialog with both. Double-clicking a folder (or typing a folder
// and Enter in the path box) opens it; a file typed there opens its folder
// with the file chosen; "Up" goes to the parent folder. A typed path may
// begin with "~" for the home folder, and relative paths are taken from the
// folder shown.
// Entries whose names begin with a dot are hidden, as the desktop hides them.
//
// Result (like the system dialog's multiple selection): the folder shown and
// the chosen names; Pick joins them and splits the paths into folders and
// files for the upload.
//
// Window thread only.
#include <string>
#include <vector>

#include "FormUI.h"

namespace DuiLib {
class CListUI;
class CEditUI;
}  // namespace DuiLib

class COpenFileDlg : public CFormUI {
 public:
  // What OK hands back (UTF-8): the folder, and each name chosen in it.
  struct Result {
    bool ok = false;
    std::string folder;
    std::vector<std::string> names;
  };
  // One entry of the folder shown.
  struct Entry {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
    int64_t mtime = 0;
  };

  // `result` (the caller's) is filled when the user confirms.
  COpenFileDlg(std::wstring title, std::string startFolder, Result* result);

  DuiLib::CDuiString GetFormName() const override { return L"OpenFileDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"openfiledlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  // Shows a folder (UTF-8: absolute, or "~" and below); false, and the
  // folder shown stays, when it is no readable directory.
  bool ShowFolder(const std::string& folder);
  const std::string& CurrentFolder() const { return m_folder; }
  const std::vector<Entry>& Entries() const { return m_entries; }
  DuiLib::CListUI* List() const { return m_list; }
  DuiLib::CEditUI* NameBox() const { return m_nameBox; }
  // OK: builds the result and ends the dialog; false (the dialog stays)
  // when no folder is shown, or nothing is selected and nothing typed.
  bool OnOk();

  // The names of a name-box text: one name as typed, or a list of quoted
  // names separated by blanks.
  static std::vector<std::string> SplitNameBox(const std::string& text);
  // The listing of a folder, folders first, then by name (dot entries left out).
  static bool ListFolder(const std::string& folder, std::vector<Entry>& entries);

  // The upload button's picker: runs the dialog modal over `owner`, starting
  // in the folder used last (settings "common"/"last_dir_open", else the
  // home folder); on OK the chosen paths that exist are split into folders
  // and files and the folder is remembered. False when cancelled or nothing
  // usable was chosen.
  static bool Pick(HWND owner, std::vector<std::string>& folders, std::vector<std::string>& files);

 private:
  void FillList();
  void OnSelectionChanged();

  std::wstring m_title;
  std::string m_folder;
  std::string m_start;
  Result* m_result;
  std::vector<Entry> m_entries;
  DuiLib::CListUI* m_list = nullptr;
  DuiLib::CEditUI* m_nameBox = nullptr;
  DuiLib::CEditUI* m_pathBox = nullptr;
};
