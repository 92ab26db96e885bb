// The combo box's drop box: a popup window that borrows the combo's items
// while it is open and gives them back when it closes.
#include <algorithm>

#include "kernel/Monitor.h"
#include "ui/UICommonControls.h"
#include "ui/UIList.h"
#include "ui/UIManager.h"
#include "ui/UIPopupWnd.h"
#include "ui/UIRender.h"

namespace DuiLib {

namespace {
constexpr int kDropScrollBarWidth = 16;
bool IsPress(UINT msg) {
  return msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_LBUTTONDBLCLK || msg == WM_NCLBUTTONDOWN;
}

int TextWidth(CPaintManagerUI* pm, const CDuiString& text, int font) {
  if (text.empty()) return 0;
  return static_cast<int>(CRenderEngine::GetTextSize(pm, text, font, DT_SINGLELINE).cx);
}

// The width an item needs to show all of itself: its fixed width, else its
// text with its padding, else (a row of controls) its parts side by side.
// Parts hidden until the pointer is over the row count too, so the row does
// not cut its text when they appear.
int NaturalWidth(CControlUI* item, CComboUI* owner, CPaintManagerUI* pm) {
  if (item->GetFixedWidth() > 0) return item->GetFixedWidth();
  if (item->GetInterface(L"ListLabelElement") != nullptr) {
    const TListInfoUI* info = owner->GetListInfo();
    return TextWidth(pm, item->GetText(), info->nFont) + info->rcTextPadding.left + info->rcTextPadding.right;
  }
  if (auto* label = static_cast<CLabelUI*>(item->GetInterface(L"Label"))) {
    const RECT pad = label->GetTextPadding();
    return TextWidth(pm, label->GetText(), label->GetFont()) + pad.left + pad.right;
  }
  if (auto* box = static_cast<CContainerUI*>(item->GetInterface(L"Container"))) {
    const bool vertical = box->GetInterface(L"VerticalLayout") != nullptr;
    int width = 0, parts = 0;
    for (int i = 0; i < box->GetCount(); ++i) {
      CControlUI* part = box->GetItemAt(i);
      if (part == nullptr || part->IsFloat()) continue;
      const RECT pad = part->GetPadding();
      const int w = NaturalWidth(part, owner, pm) + pad.left + pad.right;
      width = vertical ? std::max(width, w) : width + w;
      ++parts;
    }
    if (!vertical && parts > 1) width += box->GetChildPadding() * (parts - 1);
    const RECT inset = box->GetInset();
    return width + inset.left + inset.right;
  }
  return 0;
}
}  // namespace

class CComboWnd : public CPopupWnd {
 public:
  explicit CComboWnd(CComboUI* owner) : m_pOwner(owner) {}
  ~CComboWnd() override { GiveItemsBack(); }
  LPCTSTR GetWindowClassName() const override { return L"ComboWnd"; }

  bool Open();
  // Runs until the box closes; answers nothing, the choice went to the combo.
  void Run();

 protected:
  bool PopupMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;

 private:
  void GiveItemsBack();

  CComboUI* m_pOwner;
  CVerticalLayoutUI* m_pLayout = nullptr;
  bool m_bDone = false;
};

bool CComboWnd::Open() {
  CPaintManagerUI* ownerPm = m_pOwner->GetManager();
  HWND ownerWnd = ownerPm != nullptr ? ownerPm->GetPaintWindow() : nullptr;
  if (ownerWnd == nullptr) return false;
  RECT rc = m_pOwner->GetPos();
  const SIZE box = m_pOwner->MeasureDropBox();
  const int width = static_cast<int>(box.cx), height = static_cast<int>(box.cy);
  POINT pt{m_pOwner->IsDropBoxRightAligned() ? rc.right - width : rc.left, rc.bottom};
  ::ClientToScreen(ownerWnd, &pt);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  ::GetMonitorInfo(::MonitorFromWindow(ownerWnd, MONITOR_DEFAULTTONEAREST), &mi);
  if (pt.y + height > mi.rcWork.bottom) {
    POINT top{rc.left, rc.top};
    ::ClientToScreen(ownerWnd, &top);
    pt.y = top.y - height;
  }
  if (pt.x + width > mi.rcWork.right) pt.x = mi.rcWork.right - width;
  if (pt.x < mi.rcWork.left) pt.x = mi.rcWork.left;
  if (Create(ownerWnd, L"", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST | kExNoActivate, pt.x, pt.y, width, height) ==
      nullptr)
    return false;
  m_pLayout = new CVerticalLayoutUI();
  m_pLayout->SetAutoDestroy(false);  // the items stay the combo's
  m_pLayout->SetBkColor(0xFFFFFFFF);
  m_pLayout->SetBorderColor(0xFF7A7A7A);
  m_pLayout->SetBorderSize(1);
  m_pLayout->SetInset(MakeRect(1, 1, 1, 1));
  for (int i = 0; i < m_pOwner->GetCount(); ++i) m_pLayout->Add(m_pOwner->GetItemAt(i));
  m_pLayout->EnableScrollBar();
  m_pm.AttachDialog(m_pLayout);
  ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);
  return true;
}

void CComboWnd::GiveItemsBack() {
  if (m_pLayout == nullptr) return;
  std::vector<CControlUI*> items;
  for (int i = 0; i < m_pLayout->GetCount(); ++i) items.push_back(m_pLayout->GetItemAt(i));
  m_pLayout->RemoveAll();
  for (CControlUI* item : items) item->SetManager(m_pOwner->GetManager(), m_pOwner, false);
  m_pLayout = nullptr;  // the paint manager frees the layout itself
  m_pOwner->Invalidate();
}

bool CComboWnd::PopupMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  switch (uMsg) {
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE || wParam == VK_RETURN) {
        m_bDone = true;
      } else if (wParam == VK_UP || wParam == VK_DOWN) {
        TEventUI ev;
        ev.Type = UIEVENT_KEYDOWN;
        ev.chKey = static_cast<wchar_t>(wParam);
        ev.pSender = m_pOwner;
        m_pOwner->DoEvent(ev);
      }
      lRes = 0;
      return true;
    case WM_LBUTTONUP:
      m_pm.MessageHandler(uMsg, wParam, lParam, lRes);
      m_bDone = true;  // the press chose the item under it
      lRes = 0;
      return true;
    default:
      return false;
  }
}

void CComboWnd::Run() {
  HWND ownerWnd = m_pOwner->GetManager()->GetPaintWindow();
  bool wasForeground = ::GetForegroundWindow() == ownerWnd;
  while (!m_bDone && ::IsWindow(m_hWnd)) {
    if (wasForeground && ::GetForegroundWindow() != ownerWnd) break;
    MSG msg{};
    // A press outside closes the box.
    const PopupTurn turn =
        TakePopupMessage(msg, [this](const MSG& m) { return IsPress(m.message) && m.hwnd != m_hWnd; });
    if (turn == PopupTurn::kEnd) break;
    if (turn == PopupTurn::kIdle) continue;
    bool ours = msg.hwnd == m_hWnd;
    switch (msg.message) {
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_LBUTTONDBLCLK:
      case WM_NCLBUTTONDOWN:
        if (!ours) {  // came in after the look above: hand it on
          if (msg.hwnd != nullptr) ::PostMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
          m_bDone = true;
          continue;
        }
        break;
      case WM_KEYDOWN:
      case WM_KEYUP:
      case WM_CHAR:
        msg.hwnd = m_hWnd;  // the box has the keys while it is open
        break;
      case WM_MOUSEMOVE:
      case WM_MOUSEWHEEL:
        if (!ours && msg.message == WM_MOUSEMOVE) continue;
        break;
      default:
        break;
    }
    ::DispatchMessage(&msg);
  }
}

void RunComboDropDown(CComboUI* pOwner) {
  if (pOwner == nullptr || pOwner->GetManager() == nullptr || pOwner->GetCount() == 0) return;
  auto wnd = std::make_unique<CComboWnd>(pOwner);
  pOwner->m_pWindow = wnd.get();
  if (wnd->Open()) wnd->Run();
  if (wnd->GetHWND() != nullptr) ::ShowWindow(wnd->GetHWND(), SW_HIDE);
  pOwner->m_pWindow = nullptr;
  // ~CComboWnd gives the items back before the window and its manager go.
}

CComboUI::~CComboUI() = default;

SIZE CComboUI::MeasureDropBox() {
  const RECT rc = GetPos();
  const int comboWidth = rc.right - rc.left;
  int height = 2, widest = 0;
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* item = GetItemAt(i);
    if (item == nullptr || !item->IsVisible()) continue;
    height += item->EstimateSize(SIZE{comboWidth, 0}).cy;
    widest = std::max(widest, NaturalWidth(item, this, GetManager()));
  }
  const bool scrolls = height > GetDropBoxHeight();
  height = std::max(2, std::min(height, GetDropBoxHeight()));
  // Border on both sides, and the scroll bar when the rows do not all fit.
  const int itemsWidth = widest + 2 + (scrolls ? kDropScrollBarWidth : 0);
  return SIZE{std::max({comboWidth, GetDropBoxWidth(), itemsWidth}), height};
}

int CComboUI::GetItemWidth(CControlUI* item) { return item != nullptr ? NaturalWidth(item, this, GetManager()) : 0; }

HWND CComboUI::GetDropWindow() const { return m_pWindow != nullptr ? m_pWindow->GetHWND() : nullptr; }

}  // namespace DuiLib
