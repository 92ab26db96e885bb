/*
 * Draws the notice rows, supplies them from a tab's list of shared notices and shows an opened
 * notice as a local web page. The list asks the source for rows and binds them by index; a row
 * then copies the notice's texts and read state into its controls, so a later change to the notice
 * reaches the screen only when the row is bound or styled again. For an open notice, the view is
 * given kind, title, issuer and content first, then ShowContent writes the file, makes the web
 * panel if needed and navigates to it.
 */
#include "NoticeUI.h"

#include <ctime>
#include <filesystem>

#include "StringHelper.h"

using namespace DuiLib;

namespace {

// The panel of a notice page: the browser runs no scripts (so the page has
// no host object either) and opens local files only in the pages' folder.
class CNoticeWebPanel : public CWebCtrl {
 public:
  explicit CNoticeWebPanel(std::string localRoot) : m_localRoot(std::move(localRoot)) {}
  DuiLib::CDuiString GetFormName() const override { return L"NoticeWebCtrl"; }
  // The limits are set as soon as the base class has made the browser control, ahead of the
  // Navigate2 call in ShowContent. Other controls lack the WebBrowser interface and pass through
  // unchanged.
  CControlUI* CreateControl(LPCTSTR pstrClass) override {
    CControlUI* control = CWebCtrl::CreateControl(pstrClass);
    if (auto* browser =
            control != nullptr ? static_cast<CWebBrowserUI*>(control->GetInterface(L"WebBrowser")) : nullptr) {
      browser->SetScriptsEnabled(false);
      browser->SetLocalRoot(m_localRoot);
    }
    return control;
  }

 private:
  std::string m_localRoot;
};

// Resolves links and dot parts, also when the last parts of the path do not exist yet. Both the
// browser's local root and the page's path go through here, so the two are spelled alike even if
// the folder is reached through a link. On an error the path is returned as given.
std::string Canonical(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(folder, ec);
  return ec ? folder : p.string();
}

std::wstring FileUri(const std::string& path) { return Utf8ToWide("file://" + PercentEncode(path, "/._-~")); }

}  // namespace

// The result is empty when the time cannot be converted. With a four-digit year the text has
// exactly 19 characters, as in 2024-01-02 03:04:05, and longer ones are cut there.
std::wstring FormatNoticeTime(uint64_t ctime) {
  const time_t t = static_cast<time_t>(ctime);
  struct tm local {};
  char buf[32] = {};
  if (localtime_r(&t, &local) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local) == 0) return {};
  return Utf8ToWide(std::string(buf).substr(0, 19));
}

// ---------------------------------------------------------------- rows

void* CNoticeItemUI::GetInterface(const CDuiString& name) {
  if (name == L"NoticeItem") return this;
  return CListContainerElementUI::GetInterface(name);
}

// Finds the row's controls by their skin names, then shows the notice. Binding and DoInit may come
// in either order: Show does nothing until both the notice and the labels are there, and each of
// the two calls it.
void CNoticeItemUI::DoInit() {
  if (m_pManager == nullptr) return;
  m_title = m_pManager->FindSubControlByName(this, L"noticeitemtitle");
  m_text = m_pManager->FindSubControlByName(this, L"noticeitemtext");
  m_time = m_pManager->FindSubControlByName(this, L"noticeitemtime");
  CControlUI* check = m_pManager->FindSubControlByName(this, L"noticecheckbox");
  m_check = check != nullptr ? static_cast<CCheckBoxUI*>(check->GetInterface(L"CheckBox")) : nullptr;
  m_unreadTip = m_pManager->FindSubControlByName(this, L"noticeunreadtip");
  Show();
  Tick();
}

void CNoticeItemUI::SetNotice(NoticePtr notice) {
  m_notice = std::move(notice);
  Show();
  Tick();
}

void CNoticeItemUI::Show() {
  if (!m_notice || m_time == nullptr || m_title == nullptr) return;
  m_time->SetText(FormatNoticeTime(m_notice->ctime));
  // The answers fill no text: the summary stands in for it.
  if (m_text != nullptr) m_text->SetText(m_notice->text.empty() ? m_notice->summary : m_notice->text);
  m_title->SetText(m_notice->title);
  m_title->SetToolTip(m_notice->title);
  SetReadStyle(m_notice->read);
}

// Changes styles only and leaves the notice's read flag alone, so a caller that marks a notice
// read must set the flag as well; otherwise the next Show brings the unread style back.
void CNoticeItemUI::SetReadStyle(bool read) {
  if (m_unreadTip == nullptr || !m_notice || m_time == nullptr || m_title == nullptr) return;
  const wchar_t* style = read ? L"notice_read_style" : L"notice_unread_style";
  for (CControlUI* c : {m_text, m_time, m_title})
    if (c != nullptr) c->ApplyStyle(style);
  m_unreadTip->ApplyStyle(read ? L"tip_read_style" : L"tip_unread_style");
}

void CNoticeItemUI::Tick() {
  // The box follows the selection, not the other way round. Comparing first avoids needless
  // redraws, and false keeps SetCheck from sending a notification of its own.
  if (m_check != nullptr && m_check->GetCheck() != IsSelected()) m_check->SetCheck(IsSelected(), false);
}

void CNoticeItemUI::DoEvent(TEventUI& event) {
  // Press and double click are handled entirely here and do not reach the base class. The
  // selection changes before the notification goes out, so its receiver finds the new state; it is
  // sent for a Ctrl press that unselects the row too.
  if ((event.Type == UIEVENT_BUTTONDOWN || event.Type == UIEVENT_DBLCLICK) && IsEnabled()) {
    IListOwnerUI* owner = GetOwner();
    if (owner != nullptr) {
      if ((event.wKeyState & MK_CONTROL) != 0 && IsSelected())
        owner->UnSelectItem(GetIndex());
      else
        owner->SelectItem(GetIndex(), true);
    }
    if (m_pManager != nullptr) m_pManager->SendNotify(this, kClickNotification);
    return;
  }
  CListContainerElementUI::DoEvent(event);
}

// ---------------------------------------------------------------- source

void CNoticeListSource::BindRow(CControlUI* row, int index) {
  auto* item = static_cast<CNoticeItemUI*>(row->GetInterface(L"NoticeItem"));
  if (item != nullptr) item->SetNotice(m_items[index].notice);
}

int CNoticeListSource::FindRecord(uint64_t id) const {
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i].serial == id) return static_cast<int>(i);
  return -1;
}

// Each notice goes in above the earlier ones: adding A, B, C lists C, B, A with serials 3, 2, 1.
// All existing indexes shift by one, while serials stay with their entries and are not given out
// again, even after Clear().
void CNoticeListSource::AddTop(NoticePtr notice) {
  m_items.insert(m_items.begin(), Entry{m_nextSerial++, std::move(notice)});
}

// Compares the object, not the notice id. A notice fetched again is a new object, so a pointer
// kept from before a reload gives -1 although an entry with the same id may be listed.
int CNoticeListSource::IndexOf(const NoticeInfo* notice) const {
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i].notice.get() == notice) return static_cast<int>(i);
  return -1;
}

NoticePtr CNoticeListSource::At(int index) const {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
  return m_items[index].notice;
}

bool CNoticeListSource::Remove(const NoticeInfo* notice) {
  const int i = IndexOf(notice);
  if (i < 0) return false;
  m_items.erase(m_items.begin() + i);
  return true;
}

// Matches by the daemon's ids, unlike Remove, so it also works for ids that came without notice
// objects. Ids that are not listed are ignored.
int CNoticeListSource::RemoveIds(const std::set<int32_t>& ids) {
  const size_t before = m_items.size();
  std::erase_if(m_items, [&](const Entry& e) { return ids.count(e.notice->id) != 0; });
  return static_cast<int>(before - m_items.size());
}

// Counted afresh from the read flags at each call, so setting a shared notice's flag is enough and
// there is no counter to keep in step.
int CNoticeListSource::Unread() const {
  int n = 0;
  for (const Entry& e : m_items) n += e.notice->read ? 0 : 1;
  return n;
}

// ---------------------------------------------------------------- web page

CWebPanelUI* CNoticeWebContainer::MakePanel() { return new CNoticeWebPanel(Canonical(m_pageFolder)); }

// The container's own DoInit is empty, so the base version that makes the panel runs here on first
// need. The control was laid out before the panel existed, hence its position is set once more. If
// no panel came about, m_panel is still null and the next call tries again.
bool CNoticeWebContainer::EnsurePanel() {
  if (m_panel == nullptr) {
    CWebPanelContainerUI::DoInit();
    SetPos(GetPos());
  }
  return m_panel != nullptr;
}

// ---------------------------------------------------------------- view

void* CNoticeViewUI::GetInterface(const CDuiString& name) {
  if (name == L"NoticeView") return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

CControlUI* CNoticeViewUI::CreateControl(LPCTSTR pstrClass) {
  if (pstrClass != nullptr && CDuiString(pstrClass) == L"WebViewContainer")
    return new CNoticeWebContainer(m_pageFolder);
  return nullptr;
}

void CNoticeViewUI::DoInit() {
  // The skin is built into this control once. Building calls back CreateControl above, which makes
  // the web container; the cast to CNoticeWebContainer below relies on that class being used
  // there.
  if (m_pManager != nullptr && m_web == nullptr) {
    m_builder.Create(L"NoticeView.xml", L"", this, m_pManager, this);
    CControlUI* web = m_pManager->FindSubControlByName(this, L"NoticeWeb");
    m_web = web != nullptr ? static_cast<CNoticeWebContainer*>(web->GetInterface(L"WebCtrlContainer")) : nullptr;
    m_titleLabel = m_pManager->FindSubControlByName(this, L"NoticeTitle");
    m_ownerLabel = m_pManager->FindSubControlByName(this, L"NoticeOwner");
  }
  CHorizontalLayoutUI::DoInit();
}

void CNoticeViewUI::SetTitle(const std::wstring& title) {
  m_title = title;
  if (m_titleLabel != nullptr) {
    m_titleLabel->SetText(title);
    m_titleLabel->SetToolTip(title);
  }
}

void CNoticeViewUI::SetOwnerLine(const std::wstring& issuer, uint64_t ctime) {
  if (m_ownerLabel != nullptr) m_ownerLabel->SetText(issuer + L"    " + FormatNoticeTime(ctime));
}

bool CNoticeViewUI::ShowContent() {
  // The file comes first, so that a failed write leaves the path and the web view untouched. Kind
  // and content must have been set by then. From here on the result is true even if no panel can
  // be made, since it reports the file and not the display.
  const std::string path =
      WriteNoticePage(m_pageFolder, m_system ? NoticeKind::System : NoticeKind::Company, m_content);
  if (path.empty()) return false;
  m_pagePath = path;
  if (m_web == nullptr) return true;
  m_web->SetVisible(true);
  if (!m_web->EnsurePanel()) return true;
  if (CWebBrowserUI* browser = m_web->GetPanel()->GetBrowser()) browser->Navigate2(FileUri(Canonical(path)));
  return true;
}

// The panel is a window of its own, so it has to be hidden separately from the control.
// SW_SHOWNOACTIVATE shows it without taking the activation from the current window. Before the
// first page there is no panel window and the call does nothing.
void CNoticeViewUI::ShowWeb(bool show) {
  if (m_web == nullptr || m_web->GetPanelWindow() == nullptr) return;
  ::ShowWindow(m_web->GetPanelWindow(), show ? SW_SHOWNOACTIVATE : SW_HIDE);
}

void CNoticeViewUI::HideWeb() {
  if (m_web == nullptr) return;
  m_web->SetVisible(false);
  ShowWeb(false);
}

bool CNoticeViewUI::IsWebShown() const {
  // IsWindowVisible also looks at the parent windows, so this is false while a parent is hidden,
  // even if the panel itself was last told to show.
  return m_web != nullptr && m_web->GetPanelWindow() != nullptr && ::IsWindowVisible(m_web->GetPanelWindow());
}
