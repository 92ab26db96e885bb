#pragma once
// CSettingDlg: the modal form in which the user chooses the default download
// folder. "OK" creates a new folder when needed and stores it as
// user/"BindPath" and common/"DownLoadPath" of config.ini and as the client
// identity's download folder, so the next download uses it without a
// restart. Local paths are compared exactly (case matters here).
//
// Modal results: 1 saved (or nothing to save), 2 cancelled or closed.
#include <string>

#include "FormUI.h"

class CSettingDlg : public CFormUI {
 public:
  CSettingDlg() = default;

  DuiLib::CDuiString GetFormName() const override { return L"SettingDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"settingdlg.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  void OnOK();
  void OnBrowse();

  // The folder chooser's start folder: from the first "browse" on, the
  // folder the edit showed then, for the rest of the process's life.
  static std::wstring BrowseStartFolder();
  static void ResetBrowseStartFolder();

 private:
  DuiLib::CEditUI* m_bindPath = nullptr;
};
