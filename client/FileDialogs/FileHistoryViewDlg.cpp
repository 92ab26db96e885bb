/*
 * Shows a file's versions as list rows, edits their remarks in place and hands version downloads
 * over. InitWindow starts the read; its answer fills m_versions, and FillList builds the rows and
 * keeps a copy of each version in m_rows under the row index. That index ties the parts together:
 * a row reports downloads and remarks through IEventObj with it, and StoreRemark and OnDownload
 * find the version by it. List clicks come through Notify, hover and edit events through the row.
 * A remark can be committed from either side, and the row's m_editing flag keeps one edit from
 * being stored twice.
 */
#include "FileHistoryViewDlg.h"

#include <algorithm>

#include "AppSettings.h"
#include "ErrorText.h"
#include "FileViewControl.h"
#include "FileViewSession.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "StringHelper.h"
#include "Tools.h"
#include "kernel/FolderBrowser.h"

namespace {

std::function<uint64_t()>& ClickClock() {
  static std::function<uint64_t()> clock = [] { return static_cast<uint64_t>(::GetTickCount()); };
  return clock;
}

bool Inside(const RECT& rc, POINT pt) {
  return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

}  // namespace

// ---------------------------------------------------------------- the row

void CFileHistoryViewListItemUI::SetClock(std::function<uint64_t()> clock) {
  ClickClock() = clock ? std::move(clock) : [] { return static_cast<uint64_t>(::GetTickCount()); };
}

// The result is a void*, so each name must give exactly the pointer type its caller casts back to:
// the list interface is a base at its own address, while Row and FillList cast the second name to
// this class.
void* CFileHistoryViewListItemUI::GetInterface(const DuiLib::CDuiString& name) {
  if (name == L"ListItem") return static_cast<DuiLib::IListItemUI*>(this);
  if (name == L"FileHistoryViewItemUI") return this;
  return CListContainerElementUI::GetInterface(name);
}

DuiLib::CControlUI* CFileHistoryViewListItemUI::Part(const wchar_t* name) const {
  return const_cast<CFileHistoryViewListItemUI*>(this)->FindSubControl(name);
}

void CFileHistoryViewListItemUI::DoInit() {
  m_verNum = FindSubControl(L"fileVerNum");
  m_download = FindSubControl(L"fileVerdownload");
  m_time = FindSubControl(L"modifyTime");
  m_editor = FindSubControl(L"fileVerEditor");
  m_commentLabel = FindSubControl(L"fileVerCommentLable");
  DuiLib::CControlUI* edit = FindSubControl(L"fileVerCommentEdit");
  m_commentEdit = edit ? static_cast<DuiLib::CEditUI*>(edit->GetInterface(L"Edit")) : nullptr;
  m_commentInfo = FindSubControl(L"fileVerCommentInfo");
  if (m_download)
    m_download->OnNotify += [this](void* p) { return OnDownloadNotify(*static_cast<DuiLib::TNotifyUI*>(p)); };
  if (m_commentEdit) {
    m_commentEdit->OnNotify += [this](void* p) { return OnEditNotify(*static_cast<DuiLib::TNotifyUI*>(p)); };
    m_commentEdit->SetMaxChar(30);
    if (m_commentLabel) m_commentEdit->SetText(m_commentLabel->GetText());
  }
}

void CFileHistoryViewListItemUI::Fill(const FileHistoryItemInfo& version, int i, int count) {
  // Row 0 is the newest and takes the highest number: of 3 versions, i = 0 shows V3 and i = 2
  // shows V1. The server's file_version is not shown here.
  if (m_verNum) m_verNum->SetText(L" V" + std::to_wstring(count - i));
  if (m_time) m_time->SetText(Utf8ToWide(Tools::FormatTime(version.ctime)));
  if (m_editor) m_editor->SetText(Utf8ToWide(version.who));
  const std::wstring remark = Utf8ToWide(version.remark);
  if (m_commentLabel) m_commentLabel->SetText(remark.empty() ? filedlg::Str(L"STR_FILE_HISTORY_ADD") : remark);
  if (m_commentInfo && !remark.empty()) m_commentInfo->SetToolTip(remark);
  if (m_commentEdit) m_commentEdit->SetText(remark);
}

bool CFileHistoryViewListItemUI::OnDownloadNotify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK) return true;
  const uint64_t now = ClickClock()();
  // Only an accepted press moves m_lastClick. With presses at 1000, 1150 and 1210 ms the second is
  // swallowed (150 < 200) and the third accepted (210). m_clickedOnce lets the first press through
  // even when the clock reads below 200. When the 32-bit tick count wraps, the unsigned difference
  // becomes huge and the press is accepted.
  if (m_clickedOnce && now - m_lastClick < kDownloadRepeatMs) return true;  // a double press: one download
  m_clickedOnce = true;
  m_lastClick = now;
  if (m_sink) m_sink->OnDownload(m_rowIndex);
  return true;
}

bool CFileHistoryViewListItemUI::OnEditNotify(DuiLib::TNotifyUI& msg) {
  // Losing the focus and Enter both commit, and hiding the edit box can itself cause a focus loss.
  // CloseRemarkEditor clears m_editing first, so such a second notification stops here.
  if (m_commentEdit == nullptr || !m_commentEdit->IsVisible() || !m_editing) return true;
  if (msg.sType == DUI_MSGTYPE_KILLFOCUS || msg.sType == DUI_MSGTYPE_RETURN) {
    CloseRemarkEditor(true);
    if (m_sink) m_sink->OnRemarkChanged(m_rowIndex, EditText());
  } else if (msg.sType == DUI_MSGTYPE_ESC) {
    CloseRemarkEditor(false);
  }
  return true;
}

void CFileHistoryViewListItemUI::DoEvent(DuiLib::TEventUI& event) {
  // Taken before the base class handles the event, since that can clear the hot state on a leave.
  const bool wasHot = IsHot();
  CListContainerElementUI::DoEvent(event);
  if (!IsMouseEnabled() || m_sink == nullptr) return;
  if (event.Type == DuiLib::UIEVENT_MOUSEENTER && IsEnabled()) {
    m_sink->OnHover(this, true);
  } else if (event.Type == DuiLib::UIEVENT_MOUSELEAVE && wasHot) {
    // Moving onto the row's own download button is no leaving.
    if (m_download == nullptr || !Inside(m_download->GetPos(), event.ptMouse)) m_sink->OnHover(this, false);
  }
}

void CFileHistoryViewListItemUI::ShowDownloadButton(bool show) {
  if (m_download) m_download->SetVisible(show);
}

bool CFileHistoryViewListItemUI::IsDownloadButtonShown() const { return m_download && m_download->IsVisible(); }

// While the remark is edited the label is hidden, so this is false and a click on the row makes
// Notify close the editor instead of opening it again.
bool CFileHistoryViewListItemUI::IsPointInRemark(POINT pt) const {
  return m_commentLabel != nullptr && m_commentLabel->IsVisible() && Inside(m_commentLabel->GetPos(), pt);
}

std::wstring CFileHistoryViewListItemUI::EditText() const {
  return m_commentEdit ? std::wstring(m_commentEdit->GetText()) : std::wstring();
}

void CFileHistoryViewListItemUI::OpenRemarkEditor() {
  if (m_commentEdit == nullptr || m_commentLabel == nullptr) return;
  std::wstring text(m_commentLabel->GetText());
  if (text == filedlg::Str(L"STR_FILE_HISTORY_ADD")) text.clear();
  m_editing = true;
  m_commentLabel->SetVisible(false);
  m_commentEdit->SetVisible(true);
  m_commentEdit->SetText(text);
  m_commentEdit->SetFocus();
  m_commentEdit->SetSelAll();
}

// Without commit the label is untouched, so it shows the earlier remark again; the box keeps the
// dropped text until OpenRemarkEditor refills it from the label.
void CFileHistoryViewListItemUI::CloseRemarkEditor(bool commit) {
  m_editing = false;
  if (m_commentEdit == nullptr || m_commentLabel == nullptr) return;
  if (commit) {
    const std::wstring text = EditText();
    if (text.empty()) {
      m_commentLabel->SetText(filedlg::Str(L"STR_FILE_HISTORY_ADD"));
    } else {
      m_commentLabel->SetText(text);
      if (m_commentInfo) m_commentInfo->SetToolTip(text);
    }
  }
  m_commentEdit->SetVisible(false);
  m_commentLabel->SetVisible(true);
}

// ---------------------------------------------------------------- the dialog

DuiLib::CControlUI* CFileHistoryViewDlg::CreateControl(DuiLib::LPCTSTR pstrClass) {
  if (std::wstring(pstrClass) == L"FileHistoryViewItem") return new CFileHistoryViewListItemUI();
  return nullptr;
}

void CFileHistoryViewDlg::InitWindow() {
  InitWindowTitle(L"STR_FILE_HISTORY_RECORD", m_item.get());
  // The controls must be found before LoadVersions: starting the request calls OnBusyChanged(true)
  // at once, and that hides the list and shows the loading text.
  m_list = FindControl<DuiLib::CListUI>(L"file_history_list");
  m_errorLayout = FindControl(L"errorLayout");
  if (m_item)
    LoadVersions();
  else
    FillList();
  CenterWindow();
}

void CFileHistoryViewDlg::OnBusyChanged(bool busy) {
  // The end of the request needs nothing here, because its answer calls FillList, which sets the
  // text and the visibility anew. After the first load a busy change leaves the list alone.
  if (!busy || m_loaded) return;
  // Until the versions are there the list's place says that they come.
  if (m_list) m_list->SetVisible(false);
  if (m_errorLayout) m_errorLayout->SetVisible(true);
  if (DuiLib::CControlUI* text = FindControl(L"errorText")) text->SetText(filedlg::Str(L"STR_FD_LOADING"));
}

void CFileHistoryViewDlg::LoadVersions() {
  const uint64_t xid = m_item->xid;
  const std::string token = CurrentFileViewSession().token;
  RunRequest<std::vector<FileHistoryItemInfo>>(
      [xid, token] {
        CFileHistoryInfoFetch fetch;
        const ErrorNo result = fetch.GetFileHistoryListInfo(token, std::string(), xid);
        if (result != Err_None)
          LogTools::LogPrintf("CFileHistoryViewDlg: the versions of xid=%llu could not be read (%d)",
                              static_cast<unsigned long long>(xid), static_cast<int>(result));
        std::vector<FileHistoryItemInfo> versions = fetch.m_historyList;
        // Newest first; versions of the same second by their number, so the
        // order does not change from one opening to the next.
        std::sort(versions.begin(), versions.end(), [](const FileHistoryItemInfo& a, const FileHistoryItemInfo& b) {
          // Example: (ctime 50, version 2), (50, 3) and (40, 1) come out as versions 3, 2, 1.
          if (a.ctime != b.ctime) return a.ctime > b.ctime;
          return a.file_version > b.file_version;
        });
        return versions;
      },
      [this](std::vector<FileHistoryItemInfo>& versions) {
        m_versions = std::move(versions);
        m_loaded = true;
        FillList();
      });
}

void CFileHistoryViewDlg::FillList() {
  if (m_list == nullptr) return;
  if (DuiLib::CControlUI* text = FindControl(L"errorText")) text->SetText(filedlg::Str(L"STR_FD_HISTORY_EMPTY"));
  if (m_versions.empty()) {
    if (m_errorLayout) m_errorLayout->SetVisible(true);
    m_list->SetVisible(false);
    return;
  }
  if (m_errorLayout) m_errorLayout->SetVisible(false);
  m_list->SetVisible(true);
  // One builder: the row markup is parsed once for all rows.
  static DuiLib::CDialogBuilder builder;
  const int count = static_cast<int>(m_versions.size());
  for (int i = 0; i < count; ++i) {
    DuiLib::CControlUI* built = builder.IsLoaded() ? builder.Create(this, &m_pm)
                                                   : builder.Create(L"filehistoryviewlistitem.xml", L"", this, &m_pm);
    auto* row =
        built ? static_cast<CFileHistoryViewListItemUI*>(built->GetInterface(L"FileHistoryViewItemUI")) : nullptr;
    if (row == nullptr) {
      LogTools::LogPrintf("CFileHistoryViewDlg: a version row cannot be built");
      delete built;
      continue;
    }
    m_list->Add(row);  // runs the row's DoInit
    row->SetSink(this);
    row->SetRowIndex(i);
    // Fill must follow Add: the part pointers are null until DoInit has found them, and Fill would
    // silently write nothing.
    row->Fill(m_versions[i], i, count);
    m_rows[i] = m_versions[i];
  }
}

const FileHistoryItemInfo* CFileHistoryViewDlg::StoredVersion(int index) const {
  auto it = m_rows.find(index);
  return it == m_rows.end() ? nullptr : &it->second;
}

CFileHistoryViewListItemUI* CFileHistoryViewDlg::Row(int index) const {
  if (m_list == nullptr || index < 0 || index >= m_list->GetCount()) return nullptr;
  DuiLib::CControlUI* c = m_list->GetItemAt(index);
  return c ? static_cast<CFileHistoryViewListItemUI*>(c->GetInterface(L"FileHistoryViewItemUI")) : nullptr;
}

void CFileHistoryViewDlg::HideAllDownloadButtons() {
  if (m_list == nullptr) return;
  for (int i = 0; i < m_list->GetCount(); ++i)
    if (CFileHistoryViewListItemUI* row = Row(i)) row->ShowDownloadButton(false);
}

void CFileHistoryViewDlg::OnHover(CFileHistoryViewListItemUI* row, bool show) {
  // Every button is hidden first, so at most one shows; leaving a row also takes away the button
  // that selecting it had brought.
  HideAllDownloadButtons();
  if (row) row->ShowDownloadButton(show);
}

void CFileHistoryViewDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender->GetName() == L"btnclose") {
    EndModal(2);
    return;
  }
  if (m_list == nullptr) return;
  CFileHistoryViewListItemUI* selected = Row(m_list->GetCurSel());
  const bool fromList = msg.pSender == m_list;
  const bool onSelectedRow = selected != nullptr && msg.pSender == selected;
  // Two notifications go on to the remark step: a new selection reported by the list, and a click
  // on the row already selected. All others end here.
  if (msg.sType == DUI_MSGTYPE_ITEMSELECT && fromList) {
    HideAllDownloadButtons();
    if (selected == nullptr) return;
    selected->ShowDownloadButton(true);
  } else if (!(msg.sType == DUI_MSGTYPE_ITEMCLICK && onSelectedRow)) {
    return;
  }
  // A click on the selected row: on its remark it opens the editor,
  // anywhere else it closes an open editor and stores what it holds. The
  // editor opens once the click is done: the list takes the focus for the
  // row after this notification, and would close it again at once.
  if (selected->IsPointInRemark(msg.ptMouse)) {
    const int index = m_list->GetCurSel();
    PostCallToForm(this, [this, index] {
      // The call runs later, when another row may have been selected; then no editor is opened.
      // The row is looked up again rather than kept.
      if (m_list != nullptr && m_list->GetCurSel() == index)
        if (CFileHistoryViewListItemUI* row = Row(index)) row->OpenRemarkEditor();
    });
  } else if (selected->IsEditingRemark()) {
    // The store is called here directly: closing clears m_editing, so OnEditNotify ignores the
    // focus loss and would not report the text. If the focus loss came first, m_editing is already
    // false and this branch is skipped.
    selected->CloseRemarkEditor(true);
    StoreRemark(selected->GetRowIndex(), selected->EditText());
  }
  if (m_pm.GetRoot()) m_pm.GetRoot()->Invalidate();
}

LRESULT CFileHistoryViewDlg::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  // Escape closes the history as it closes the program's other windows;
  // in the remark editor (which has the focus then) it ends the edit only.
  if (uMsg == WM_KEYDOWN && wParam == VK_ESCAPE && DropsKey(wParam, m_pm.GetFocus())) {
    bHandled = true;
    EndModal(2);
    return 0;
  }
  return CFileDialogBase::MessageHandler(uMsg, wParam, lParam, bHandled);
}

void CFileHistoryViewDlg::OnRemarkChanged(int index, const std::wstring& text) { StoreRemark(index, text); }

int CFileHistoryViewDlg::StoreRemark(int index, const std::wstring& text) {
  if (m_list == nullptr || index < 0 || index >= m_list->GetCount()) return 9;
  auto it = m_rows.find(index);
  if (it == m_rows.end()) return 5;
  const std::string remark = WideToUtf8(text);
  if (remark == it->second.remark) return 0;
  // m_item is not tested because m_rows has entries only after versions were loaded, which
  // InitWindow does only for an item. The call holds the window thread until its result is there.
  CFileHistoryInfoFetch fetch;
  const ErrorNo result = fetch.SetRemarkToFileHistory(CurrentFileViewSession().token, m_item->xid,
                                                      static_cast<int64_t>(it->second.file_version), remark);
  if (result == Err_None) {
    // The server holds the new remark now: changing it back is a change.
    it->second.remark = remark;
  } else {
    // The old remark stays in m_rows, so committing the same text again sends the request again.
    LogTools::LogPrintf("CFileHistoryViewDlg: the remark of version %llu was not stored (%d)",
                        static_cast<unsigned long long>(it->second.file_version), static_cast<int>(result));
  }
  return static_cast<int>(result);
}

void CFileHistoryViewDlg::OnDownload(int index) {
  const FileHistoryItemInfo* version = StoredVersion(index);
  if (version == nullptr || !m_item) return;
  // A copy: the file list keeps showing the file's current version.
  auto copy = std::make_shared<CairnInfo>(*m_item);
  copy->file_version = static_cast<int64_t>(version->file_version);
  if (version->size != 0) copy->xsize = version->size;

  win32::BrowseFolderRequest request;
  request.owner = ::GetActiveWindow();
  request.title = WideToUtf8(filedlg::Str(L"STR_FD_CHOOSE_DOWNLOAD_DIR"));
  request.startFolder = WideToUtf8(GetBindPath());
  std::string target;
  if (!win32::BrowseForFolder(request, target) || target.empty()) return;
  // The transfer service joins the folder and the name itself.
  if (target.size() > 1 && target.back() == '/') target.pop_back();
  std::vector<CairnInfoPtr> refused;
  const int code = CFileViewControl::DownloadItemsTo(target, {copy}, {}, CurrentFileViewSession(), &refused, m_channel);
  if (code != 0)
    ShowMessageBox(filedlg::Str(L"STR_FD_DOWNLOAD_FAILED") + ErrorCodeToText(code), m_hWnd,
                   filedlg::Str(L"STR_APPNAME"), 16);
}

int ShowFileHistory(const CairnInfoPtr& item, bool fromCommand, HWND fileWindow, CFileViewChannel& channel) {
  if (fromCommand) {
    // The open dialog keeps the file it was made for; `item` is not passed to it.
    if (CFormUI* open = CFormUI::FindFormByName(L"FileHistoryViewDlg")) {
      open->BringToFront();
      return 0;
    }
  }
  auto* dlg = new CFileHistoryViewDlg(channel);
  dlg->SetItem(item);
  dlg->SetForceForeground(fromCommand);
  // Owned by the window the file window lies on (the explorer): without an
  // owner the dialog would be a task-bar entry of its own and leave that
  // window enabled behind it.
  HWND owner = ::GetActiveWindow();
  // GA_ROOTOWNER walks up parents and owners from the file window, so even a child window given
  // here leads to the window at the top.
  if (fromCommand && fileWindow != nullptr) owner = ::GetAncestor(fileWindow, GA_ROOTOWNER);
  const int result = dlg->DoModal(owner, filedlg::Str(L"STR_FILE_HISTORY_RECORD").c_str());
  // A negative result means the window was never made, so no window teardown can free the dialog
  // and it is deleted here. After any other result dlg is not touched again.
  if (result < 0) delete dlg;
  return result;
}
