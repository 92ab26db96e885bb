/*
 * Makes an out link or an inner link to one item and then offers it for copying, each kind on its
 * own page. A click reaches Notify, which starts a request through RunRequest; its first function
 * does the calls from copied values, its second puts the Answer into the controls. Success hides
 * the page's step 1 container and shows step 2, and that visibility is the state that turns the
 * same button from making into copying. The item and the personal space flag must be set before
 * the window opens, since InitWindow reads them.
 */
#include "MakeShareLinkDlg.h"
#include "ShownName.h"

#include <algorithm>

#include <json/value.h>

#include "AppSettings.h"
#include "FormText.h"
#include "LogTools.h"
#include "MessageBox.h"
#include "PublicRootFolderCreateWizardDlg.h"
#include "RpcEnvelope.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "operations/FolderInfo.h"
#include "operations/ShareLinks.h"

using namespace DuiLib;

namespace {

using form_text::Str;

// Caption and value differ in their normal colour but share one colour when the field is bad.
constexpr uint32_t kGoodCaption = 0xFFCCCCCC;
constexpr uint32_t kGoodValue = 0xFF2B325D;
constexpr uint32_t kBadField = 0xFFFA8B84;

void SetColour(CControlUI* c, uint32_t colour) {
  // GetInterface gives null for a control that is no label, so a missing or different control in
  // the skin is skipped.
  if (auto* label = c != nullptr ? static_cast<CLabelUI*>(c->GetInterface(L"Label")) : nullptr)
    label->SetTextColor(colour);
}

// Overwrites a secret's bytes before its memory is given back.
void Wipe(std::string& s) {
  std::fill(s.begin(), s.end(), '\0');
  s.clear();
}
void Wipe(std::wstring& s) {
  std::fill(s.begin(), s.end(), L'\0');
  s.clear();
}

}  // namespace

// The session is taken once, when the dialog is constructed; both kinds of request use its token.
MakeShareLinkDlg::MakeShareLinkDlg() : m_session(CurrentFileViewSession()) {}

int MakeShareLinkDlg::Box(const std::wstring& text, int type) {
  const std::wstring caption = Str(L"STR_APPNAME");
  if (m_seams.messageBox) return m_seams.messageBox(text, m_hWnd, caption, type);
  return ShowMessageBox(text, m_hWnd, caption, type);
}

std::wstring MakeShareLinkDlg::TextOf(const wchar_t* name) {
  CControlUI* c = FindControl(name);
  return c != nullptr ? std::wstring(c->GetText()) : std::wstring();
}

// The password comes back in plain text, so callers wipe f.password as soon as they are done with
// it.
share::OutLinkFields MakeShareLinkDlg::Fields() {
  share::OutLinkFields f;
  f.password = TextOf(L"edit_passWord");
  f.lifetime = TextOf(L"edit_expiryDate");
  f.downloadLimit = TextOf(L"edit_downloadcount");
  return f;
}

void MakeShareLinkDlg::InitWindow() {
  ::SetWindowText(m_hWnd, Str(L"STR_SHARE_LINK_TITLE").c_str());
  InstallKeyFilter();
  // In the personal space only the out link is offered: the switch to the inner page is hidden.
  if (m_personalSpace)
    if (CControlUI* inner = FindControl(L"op_shareinnerlink")) inner->SetVisible(false);
  // The page sizes come from the skin, as the fixed sizes of two controls that serve as measures.
  if (CControlUI* c = FindControl(L"outsize")) m_outSize = {c->GetFixedWidth(), c->GetFixedHeight()};
  if (CControlUI* c = FindControl(L"innersize")) m_innerSize = {c->GetFixedWidth(), c->GetFixedHeight()};
  CenterWindow();

  // Without an item the icon and name stay empty, and both make handlers return at once.
  const std::wstring icon = m_item ? filedlg::ItemIconImage(*m_item) : std::wstring();
  const std::wstring name = m_item ? ShownName(m_item->name) : std::wstring();
  for (const wchar_t* c : {L"OutTitlefileIcon", L"InnerTitlefileIcon"})
    if (CControlUI* ctl = FindControl(c)) ctl->SetBkImage(icon);
  for (const wchar_t* c : {L"OutTitleFileName", L"InnerTitleFileName"})
    if (CControlUI* ctl = FindControl(c)) {
      ctl->SetText(name);
      ctl->SetToolTip(name);
    }
  // Brings the colours and the out button in line with the texts the skin starts with, before the
  // user types anything.
  OnFieldsChanged();
}

void MakeShareLinkDlg::Notify(TNotifyUI& msg) {
  if (msg.pSender == nullptr) return;
  const CDuiString& name = msg.pSender->GetName();
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (name == L"btnclose") {
      EndModal(2);
    } else if ((name == L"btn_makeout" || name == L"btn_copyout") && !Busy()) {
      // Step 2 is visible only after a link was made, so a further click copies that link instead
      // of making a second one.
      CControlUI* done = FindControl(L"out_step2_container");
      if (done != nullptr && done->IsVisible())
        CopyLink(false);
      else
        OnMakeOutLink();
    } else if (name == L"btn_makeinner" && !Busy()) {
      CControlUI* done = FindControl(L"inner_step2_container");
      if (done != nullptr && done->IsVisible())
        CopyLink(true);
      else
        OnMakeInnerLink();
    } else if (name == L"op_shareoutlink") {
      // Changing the page, like closing, is not held back by a running request; only the make and
      // copy buttons are.
      ShowLinkPage(0);
    } else if (name == L"op_shareinnerlink") {
      ShowLinkPage(1);
    }
  } else if (msg.sType == DUI_MSGTYPE_TEXTCHANGED &&
             (name == L"edit_passWord" || name == L"edit_expiryDate" || name == L"edit_downloadcount")) {
    OnFieldsChanged();
  }
}

void MakeShareLinkDlg::ResizeTo(SIZE size) {
  // A zero or negative side, as from a measure without a fixed size, leaves the window as it is.
  if (m_hWnd == nullptr || size.cx <= 0 || size.cy <= 0) return;
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MakeShareLinkDlg::ShowLinkPage(int page) {
  // Anything but 1 selects the out page, so m_page is 0 or 1: a call with 7 gives 0.
  m_page = page == 1 ? 1 : 0;
  ResizeTo(m_page == 0 ? m_outSize : m_innerSize);
  if (auto* tab = FindControl<CTabLayoutUI>(L"sharelink_tab")) tab->SelectItem(m_page);
}

// Runs at start-up, on every change of the three edits and after a request that made no out link.
// Each field is coloured by its own check, while the button needs the combined one: a bad lifetime
// alone turns its caption and value to the bad colour and switches the button off.
void MakeShareLinkDlg::OnFieldsChanged() {
  share::OutLinkFields f = Fields();
  const share::OutLinkCheck check = share::CheckOutLinkFields(f);
  Wipe(f.password);
  SetColour(FindControl(L"downdloadtips"), check.downloadLimit ? kGoodCaption : kBadField);
  SetColour(FindControl(L"downloadcount"), check.downloadLimit ? kGoodValue : kBadField);
  SetColour(FindControl(L"expirydatetips"), check.lifetime ? kGoodCaption : kBadField);
  SetColour(FindControl(L"expiryDate"), check.lifetime ? kGoodValue : kBadField);
  SetColour(FindControl(L"passwordtips"), check.password ? kGoodCaption : kBadField);
  SetMainButtonEnabled(FindControl(L"btn_makeout"), check.Acceptable());
}

void MakeShareLinkDlg::OnBusyChanged(bool busy) {
  // While a link is being made its button takes no second press.
  if (busy) {
    SetMainButtonEnabled(FindControl(L"btn_makeout"), false);
    SetMainButtonEnabled(FindControl(L"btn_makeinner"), false);
    return;
  }
  // Once the out link exists the button only copies, so the fields, with the password emptied by
  // then, must not decide whether it is on. Before that they do.
  CControlUI* outDone = FindControl(L"out_step2_container");
  if (outDone != nullptr && outDone->IsVisible())
    SetMainButtonEnabled(FindControl(L"btn_makeout"), true);
  else
    OnFieldsChanged();
  SetMainButtonEnabled(FindControl(L"btn_makeinner"), true);
}

void MakeShareLinkDlg::OnMakeOutLink() {
  if (!m_item || Busy()) return;
  share::OutLinkFields f = Fields();
  if (!share::CheckOutLinkFields(f).Acceptable()) {
    Wipe(f.password);
    return;  // the button is off then; a stray click sends nothing
  }
  const share::OutLinkRequest req = share::OutLinkRequestOf(f);
  // The password is shared through a pointer so that copies of the request function refer to one
  // string, and the Wipe after the call clears it for all of them. A string captured by value
  // would also be const inside the lambda and could not be wiped.
  auto password = std::make_shared<std::string>(WideToUtf8(share::TrimBlanks(f.password)));
  Wipe(f.password);
  struct Answer {
    // Starts as a failure, so an Answer that was never filled in is not taken for a link.
    ErrorNo code = Err_Error;
    std::string link;
  };
  // Token and id are copied so that the request function works without touching the dialog.
  const std::string token = m_session.token;
  const uint64_t xid = m_item->xid;
  RunRequest<Answer>(
      [token, xid, password, req] {
        Answer a;
        CPublishFileLink publish;
        a.code = publish.MakeFileOutLink(token, xid, *password, req.lifeDays, req.maxCount);
        Wipe(*password);
        a.link = publish.link;
        return a;
      },
      [this](Answer& a) { OnOutLinkMade(a.code, a.link); });
}

void MakeShareLinkDlg::OnOutLinkMade(ErrorNo code, const std::string& linkCode) {
  // A refusal leaves step 1 and the typed password in place, so the user can try again with the
  // same button.
  if (code != Err_None) {
    LogTools::LogPrintf("MakeShareLinkDlg::OnMakeOutLink: the out link was refused: %d", static_cast<int>(code));
    Box(Str(L"STR_FAILD_TO_MAKE_OUTLINK"), 16);
    return;
  }
  // The link is made: the password has done its work and leaves the edit.
  if (auto* pwd = FindControl<CEditUI>(L"edit_passWord")) pwd->SetText(L"");
  const std::string link = share::LinkAddress(GLobalData::GetInstance().IsUseHttps(),
                                              WideToUtf8(GetCommonValue(L"web_site")), false, linkCode);
  if (CControlUI* result = FindControl(L"edit_outlink_result")) result->SetText(Utf8ToWide(link));
  // From this switch on, Notify treats a click on the button as a copy.
  if (CControlUI* c = FindControl(L"out_step1_container")) c->SetVisible(false);
  if (CControlUI* c = FindControl(L"out_step2_container")) c->SetVisible(true);
  if (CControlUI* make = FindControl(L"btn_makeout")) {
    make->SetText(Str(L"STR_COPY_LINK_BTN"));
    SetMainButtonEnabled(make, true);
  }
  // The larger or smaller step 2 size replaces the stored one, so returning from the inner page
  // through ShowLinkPage restores this size and not that of step 1.
  if (CControlUI* c = FindControl(L"outcopysize")) m_outSize = {c->GetFixedWidth(), c->GetFixedHeight()};
  ResizeTo(m_outSize);
}

void MakeShareLinkDlg::OnMakeInnerLink() {
  if (!m_item || Busy()) return;
  struct Answer {
    ErrorNo code = Err_Error;
    std::string link;
    std::string local;
  };
  const std::string token = m_session.token;
  const uint64_t xid = m_item->xid;
  RunRequest<Answer>(
      [token, xid] {
        Answer a;
        CPublishFileLink publish;
        a.code = publish.MakeFileInnerLink(token, xid);
        // Without a link the ancestors are of no use, so the second call is skipped.
        if (a.code != Err_None) return a;
        a.link = publish.inside_link;
        ErrorNo ancestorCode = Err_Error;
        CFileAncestorInfoFetch ancestors(xid, token);
        const std::string answer = ancestors.GetInfo(ancestorCode);
        // The ancestors only serve the local address. If fetching them fails, a.code stays
        // Err_None and the web link is still shown, with nothing after the local label.
        if (ancestorCode == Err_None) {
          Json::Value parsed;
          rpc_envelope::ReadStrict(answer, parsed);
          const Json::Value* data = parsed.isObject() ? parsed.find("data", "data" + 4) : nullptr;
          a.local = share::LocalLinkAddress(data != nullptr ? *data : Json::Value());
        } else {
          LogTools::LogPrintf("MakeShareLinkDlg::OnMakeInnerLink: no ancestors: %d", static_cast<int>(ancestorCode));
        }
        return a;
      },
      [this](Answer& a) {
        if (a.code != Err_None) {
          LogTools::LogPrintf("MakeShareLinkDlg::OnMakeInnerLink: the inner link was refused: %d",
                              static_cast<int>(a.code));
          Box(Str(L"STR_FAILD_TO_MAKE_OUTLINK"), 16);
          return;
        }
        const std::string web = share::LinkAddress(GLobalData::GetInstance().IsUseHttps(),
                                                   WideToUtf8(GetCommonValue(L"web_site")), true, a.link);
        // The result is two labelled lines, web address first, then local address. CopyLink takes
        // the edit's text whole, so the labels go to the clipboard too.
        const std::wstring text = Str(L"STR_WEB_LINK_ADDRESS") + Utf8ToWide(web) + L"\r\n" +
                                  Str(L"STR_LOCAL_LINK_ADDRESS") + Utf8ToWide(a.local);
        if (CControlUI* result = FindControl(L"edit_innerlink_result")) result->SetText(text);
        if (CControlUI* c = FindControl(L"inner_step1_container")) c->SetVisible(false);
        if (CControlUI* c = FindControl(L"inner_step2_container")) c->SetVisible(true);
        if (CControlUI* make = FindControl(L"btn_makeinner")) make->SetText(Str(L"STR_COPY_LINK_BTN"));
      });
}

// Copies what the result edit shows, not a stored link, so the edit must be filled before step 2
// becomes visible. The finish message appears only when the clipboard took the text.
void MakeShareLinkDlg::CopyLink(bool inner) {
  CControlUI* result = FindControl(inner ? L"edit_innerlink_result" : L"edit_outlink_result");
  if (result == nullptr) return;
  const std::wstring text = std::wstring(result->GetText());
  const bool copied = m_seams.clipboard ? m_seams.clipboard(text) : SetClipboardText(text);
  if (!copied) return;  // no clipboard: the link stays in its edit
  if (CControlUI* msg = FindControl(inner ? L"inner_link_msg" : L"out_link_msg"))
    msg->SetText(Str(inner ? L"STR_INNER_LINK_COPY_FINISH_MSG" : L"STR_LINK_COPY_FINISH_MSG"));
}

void OpenMakeShareLinkDlg(HWND owner, const CairnInfoPtr& item, bool personalSpace) {
  // One such dialog at a time: an open one comes to the front and keeps its own item, and the
  // `item` passed here is dropped.
  if (CFormUI* open = CFormUI::FindFormByName(L"MakeShareLinkDlg")) {
    open->BringToFront();
    return;
  }
  auto* dlg = new MakeShareLinkDlg();
  dlg->SetItem(item);
  dlg->SetPersonalSpace(personalSpace);
  // A negative result is the one case in which the dialog is deleted here; after any other result
  // this function must not touch `dlg` again.
  if (dlg->DoModal(owner, L"") < 0) delete dlg;
}
