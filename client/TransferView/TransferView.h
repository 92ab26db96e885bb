#pragma once
// The transfer window (window id 5): the uploads, downloads and completed
// tasks of the transfer service on three pages ("TransferView.xml"), the two
// task counts the service reports, the "all" buttons and the menu commands
// back to the service.
//
// The transfer service's pushes reach it as WM_UM_TF_EVENT (the interface
// program's RPC server posts them, in the order they came), with a heap JSON
// value that this window frees whatever it does with it:
//   wParam 0 "insert_tf_items"   {"type": 0 download, 1 upload, 2 completed, "data": [rows] or one row}
//   wParam 1 "update_tf_item"    {"taskid", "total", "now", "speed", "type", "progressType"}
//   wParam 2 "complete_tf_item"  {"taskid", "type", "status", "code"}
//   wParam 3 "complete_tf_items" {"type", "data": [{"taskid", "status", "code"}]}
//   wParam 4 "taskCountChanged"  {"type": 1 uploads, else downloads, "count"}
//   wParam 5 the answer to a start of all, with "page_type" added
// A malformed value changes nothing.
//
// Progress comes many times a second per task: a push changes the record
// only, and the window repaints the lines in view at most every 40 ms.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "DuiMenu.h"
#include "FormUI.h"
#include "TransferPageUI.h"

class TransferView : public CFormUI, public DuiLib::IDialogBuilderCallback {
 public:
  // Window style: a borderless popup that sits over the explorer's area.
  static constexpr DWORD kStyle = WS_POPUP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;

  explicit TransferView(TransferPageActions actions = DefaultPageActions());

  // Creates the (hidden) window; false when the skin cannot be built.
  bool CreateHidden(HWND parent, const RECT& rc);

  DuiLib::CDuiString GetFormName() const override { return L"TransferView"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"TransferView.xml"; }
  DuiLib::LPCTSTR GetWindowClassName() const override { return L"TransferView"; }
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;
  void InitWindow() override;
  LRESULT OnDestroy(bool& bHandled) override;
  bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  bool IsCaptionDragEnabled() const override { return false; }

  // Shown: the tab with work on it comes forward (uploads only, downloads
  // only, or only completed tasks).
  void ShowAndSelectTab(bool show);
  void SelectTab(int tab);
  int CurrentTab() const { return m_tab; }
  int UploadCount() const { return m_uploadCount; }
  int DownloadCount() const { return m_downloadCount; }
  TransferPageUI* Page(int pageType) const;

  // The handlers (public for the window's own tests).
  void OnTransferEvent(WPARAM kind, const Json::Value& v);
  void OnAllCommand(int what);
  void OnMenuCommand(UINT id);
  void OnReset();
  void StartTransferService();
  void UpdateCountText();
  void PostTaskCount();
  // Repaints the lines whose records changed since the last repaint.
  void FlushRedraw();
  // The menu's items enabled as the selection and the tab allow (item name
  // -> enabled).
  std::map<std::wstring, bool> MenuState();
  // Opens the menu at the screen point (kept inside the work area).
  void ShowContextMenu(POINT pt);
  // The menu (loaded while it is open).
  CorvantaMenu* Menu() const { return m_menu.get(); }

  // Which generation of the transfer service is ready for
  // "startCairnTransferService", 0 while none is (the supervisor's count by
  // default). A new generation replaces the running lines; the same one
  // announced twice is started once.
  void SetServiceReady(std::function<unsigned()> ready) { m_serviceReady = std::move(ready); }

 private:
  static constexpr UINT_PTR kRedrawTimer = 4711;
  static constexpr UINT kRedrawMillis = 40;
  // While a line waits for a retry, its time left is shown anew each second.
  static constexpr UINT_PTR kRetryTimer = 4712;
  static constexpr UINT kRetryMillis = 1000;

  void AddRows(int pageType, const Json::Value& data, int serviceType);
  void AnnounceUpload(const tfview::TransferTask& t);
  void OnTabClick(const DuiLib::CDuiString& name);
  void ScheduleRedraw();
  void TickRetries();
  void OnServiceGivenUp();

  TransferPageActions m_actions;
  std::function<unsigned()> m_serviceReady;
  std::shared_ptr<CorvantaMenu> m_menu;
  TransferPageUI* m_pages[3] = {nullptr, nullptr, nullptr};
  DuiLib::CControlUI* m_countLabels[3] = {nullptr, nullptr, nullptr};
  int m_tab = 0;
  int m_uploadCount = 0;
  int m_downloadCount = 0;
  bool m_redrawPending = false;
  bool m_retryTimer = false;
  // Set once a start went to the service: a later ready message means a new
  // service process, which lists again what it resumes.
  unsigned m_startedGeneration = 0;  // 0: no service started from here yet
  bool m_dirty[3] = {false, false, false};
};
