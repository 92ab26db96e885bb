/*
 * Keeps a path of folder records and shows it as one line of link markup. Each change of path or
 * size runs Fit, which folds folders after the root until the text is narrow enough and then finds
 * the link rectangles. Compose numbers the links from left to right, and GetNavItem turns such a
 * number back into a record using the same m_hidden. The bar around it passes link clicks and the
 * back button to the navigate callback; the path itself changes when ShowFolder is called.
 */
#include "NavFolderLinkUI.h"
#include "ShownName.h"

#include "FileListViewUI.h"
#include "IconViewUI.h"
#include "LogTools.h"
#include "ui/UIRender.h"

using namespace DuiLib;

namespace {
const wchar_t kSeparator[] = L" > ";
}

// ---------------------------------------------------------------- link text

void* CNavTextUI::GetInterface(const CDuiString& name) {
  if (name == L"NavText") return this;
  return CTextUI::GetInterface(name);
}

// The path index must be valid and its record non-null. A click is resolved by the link's position
// in the text, not by the id written here.
std::wstring CNavTextUI::Link(size_t i, bool underline) const {
  const std::wstring link =
      L"{a " + std::to_wstring(m_path[i]->xid) + L"}" + EscapeHtmlText(ShownName(m_path[i]->name)) + L"{/a}";
  return underline ? L"{u}" + link + L"{/u}" : link;
}

// With hidden = 2 and five folders the links are 0: folder 0, 1: "..." for folder 2, 2: folder 3,
// 3: folder 4. hover is such a link number, or -1 for no underline. A change to this numbering
// must be made in GetNavItem as well.
std::wstring CNavTextUI::Compose(int hidden, int hover) const {
  if (m_path.empty()) return std::wstring();
  std::wstring text = Link(0, hover == 0);
  int link = 1;
  if (hidden > 0) {
    const std::wstring more = L"{a " + std::to_wstring(m_path[hidden]->xid) + L"}...{/a}";
    text += kSeparator + (hover == 1 ? L"{u}" + more + L"{/u}" : more);
    link = 2;
  }
  for (size_t i = static_cast<size_t>(hidden) + 1; i < m_path.size(); ++i, ++link)
    text += kSeparator + Link(i, hover == link);
  return text;
}

void CNavTextUI::Relayout() {
  // The base class's SetText is called on purpose: the override here would replace m_fitted and
  // set the link count to zero.
  CLabelUI::SetText(Compose(0, -1));
  Fit(m_rcItem.right - m_rcItem.left - m_rcTextPadding.left - m_rcTextPadding.right);
  NeedParentUpdate();
}

void CNavTextUI::SetPath(const std::vector<CairnInfoPtr>& path) {
  m_path.clear();
  for (const auto& p : path)
    if (p) m_path.push_back(p);
  m_hover = -1;
  Relayout();
}

void CNavTextUI::DisplayNavLinkView(const CairnInfoPtr& folder) {
  if (!folder) {
    LogTools::LogPrintf("CNavTextUI::DisplayNavLinkView 异常，folderInfo为空");
    return;
  }
  for (size_t i = 0; i < m_path.size(); ++i) {
    if (m_path[i]->xid == folder->xid) {
      // With A > B > C shown and B given, the path is cut to A and the push below adds the new
      // record of B: A > B.
      m_path.resize(i);
      break;
    }
  }
  m_path.push_back(folder);
  m_hover = -1;
  Relayout();
}

// The reverse of Compose's numbering: with m_hidden = 2, link 1 gives folder 2 and link 2 gives
// folder 2 + 2 - 1 = 3. A number outside the path gives null.
CairnInfoPtr CNavTextUI::GetNavItem(int link) const {
  if (link < 0 || m_path.empty()) return nullptr;
  size_t i;
  if (link == 0)
    i = 0;
  else if (m_hidden == 0)
    i = static_cast<size_t>(link);
  else if (link == 1)
    i = static_cast<size_t>(m_hidden);
  else
    i = static_cast<size_t>(link + m_hidden - 1);
  return i < m_path.size() ? m_path[i] : nullptr;
}

// Shows plain text without links. The path is kept, so a later Fit puts the links back unless the
// path was emptied first.
void CNavTextUI::SetText(const CDuiString& text) {
  CLabelUI::SetText(text);
  m_fitted = text;
  m_nLinks = 0;
}

void CNavTextUI::Fit(int width) {
  if (m_path.empty()) {
    m_hidden = 0;
    m_fitted = m_sText;
    m_nLinks = 0;
    return;
  }
  int hidden = 0;
  for (;;) {
    const std::wstring text = Compose(hidden, -1);
    RECT rc = MakeRect(0, 0, 99999, 100);
    int n = 0;
    // Measures only: there is no drawing context, and DT_CALCRECT returns the needed size in rc.
    CRenderEngine::DrawHtmlText(nullptr, m_pManager, rc, text, 0, nullptr, nullptr, n,
                                (m_uTextStyle | DT_CALCRECT | DT_SINGLELINE) & ~DT_WORDBREAK, m_iFont);
    // Stops at the first fold that fits, or when only the root, "..." and the last folder are
    // left. Five folders fold at most three; if that is still too wide, the ellipsis style
    // shortens the text when drawn.
    if (static_cast<int>(m_path.size()) <= hidden + 2 || rc.right - rc.left <= width) break;
    ++hidden;
  }
  m_hidden = hidden;
  m_fitted = Compose(hidden, m_hover);
  // The link rectangles of the fitted text, for clicks and the pointer.
  FindLinks(m_fitted, (m_uTextStyle | DT_SINGLELINE | DT_END_ELLIPSIS) & ~DT_WORDBREAK);
}

void CNavTextUI::SetPos(RECT rc, bool bNeedInvalidate) {
  CLabelUI::SetPos(rc, bNeedInvalidate);
  // Must follow the base call, which sets the m_rcItem that the width is taken from.
  Fit(m_rcItem.right - m_rcItem.left - m_rcTextPadding.left - m_rcTextPadding.right);
}

void CNavTextUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_MOUSEMOVE || event.Type == UIEVENT_MOUSELEAVE) {
    const int hover = event.Type == UIEVENT_MOUSEMOVE && IsEnabled() ? HitTestLink(event.ptMouse) : -1;
    // Only a change of link composes the text again and repaints. The fold stays as Fit left it,
    // so link numbers keep their meaning.
    if (hover != m_hover) {
      m_hover = hover;
      m_fitted = Compose(m_hidden, m_hover);
      Invalidate();
    }
  }
  CTextUI::DoEvent(event);
}

void CNavTextUI::PaintText(cairo_t* cr) {
  if (m_fitted.empty()) return;
  const uint32_t color = StateTextColor();
  RECT rc = m_rcItem;
  rc.left += m_rcTextPadding.left;
  rc.top += m_rcTextPadding.top;
  rc.right -= m_rcTextPadding.right;
  rc.bottom -= m_rcTextPadding.bottom;
  // The same style as in Fit's FindLinks call; if the two differed, the clickable rectangles could
  // miss the drawn links.
  const unsigned style = (m_uTextStyle | DT_SINGLELINE | DT_END_ELLIPSIS) & ~DT_WORDBREAK;
  if (IsEnabled() && m_bShowHtml) {
    int n = 0;
    CRenderEngine::DrawHtmlText(cr, m_pManager, rc, m_fitted, color, nullptr, nullptr, n, style, m_iFont);
  } else {
    CRenderEngine::DrawText(cr, m_pManager, rc, m_fitted, color, m_iFont, style);
  }
}

// ---------------------------------------------------------------- the bar

void* CNavFolderLinkUI::GetInterface(const CDuiString& name) {
  if (name == L"NavFolderLink") return this;
  return CHorizontalLayoutUI::GetInterface(name);
}

void CNavFolderLinkUI::DoInit() {
  CHorizontalLayoutUI::DoInit();
  if (m_pManager == nullptr) return;
  if (CControlUI* c = m_pManager->FindSubControlByName(this, L"navLinkText"))
    m_text = static_cast<CNavTextUI*>(c->GetInterface(L"NavText"));
  m_back = m_pManager->FindSubControlByName(this, L"navBack");
  if (m_text) m_text->OnNotify += [this](void* p) { return OnTextNotify(p); };
  if (m_back) {
    // Disabled until ShowFolder finds more than one folder in the path.
    m_back->SetEnabled(false);
    m_back->OnNotify += [this](void* p) { return OnBackNotify(p); };
  }
}

void CNavFolderLinkUI::SetText(const CDuiString& text) {
  CHorizontalLayoutUI::SetText(text);
  if (m_text) m_text->SetText(text);
}

void CNavFolderLinkUI::ShowFolder(const CairnInfoPtr& folder) {
  if (!m_text) return;
  m_text->DisplayNavLinkView(folder);
  if (m_back) m_back->SetEnabled(m_text->Path().size() > 1);
}

void CNavFolderLinkUI::Reset() {
  // The path is emptied before the text is set, or the next layout would compose the old links
  // again.
  if (m_text) m_text->SetPath({});
  if (m_back) m_back->SetEnabled(false);
  SetText(L"");
}

bool CNavFolderLinkUI::OnTextNotify(void* param) {
  auto* msg = static_cast<TNotifyUI*>(param);
  if (msg->sType == DUI_MSGTYPE_LINK && m_navigate) {
    // wParam carries the link's number, which GetNavItem maps through the current fold.
    if (CairnInfoPtr folder = m_text->GetNavItem(static_cast<int>(msg->wParam))) m_navigate(folder);
  }
  return true;
}

bool CNavFolderLinkUI::OnBackNotify(void* param) {
  auto* msg = static_cast<TNotifyUI*>(param);
  if (msg->sType != DUI_MSGTYPE_CLICK || !m_navigate || !m_text) return true;
  const int n = static_cast<int>(m_text->Path().size());
  if (n < 2) return true;
  // The parent through the link that shows it.
  const int h = m_text->HiddenCount();
  // Wanted is folder n - 2. With n = 5 and h = 2 this is link 2, which GetNavItem maps to folder
  // 3; with h = 3 it is link 1, the "..." that stands for folder 3.
  const int link = h == 0 ? n - 2 : n - 1 - h;
  if (CairnInfoPtr parent = m_text->GetNavItem(link)) m_navigate(parent);
  return true;
}

DuiLib::CControlUI* CreateFileViewControl(DuiLib::LPCTSTR pstrClass, const FileViewHooks& hooks) {
  // pstrClass must not be null, since it is copied into a string.
  const std::wstring cls = pstrClass;
  if (cls == L"FileListView") return new CFileListViewUI(hooks);
  if (cls == L"FileTileView") return new CIconViewUI(hooks);
  if (cls == L"NavFolderLink") return new CNavFolderLinkUI();
  if (cls == L"NavText") return new CNavTextUI();
  return nullptr;
}
