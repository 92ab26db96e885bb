/*
 * Runs a tree of controls inside a window. Messages enter through MessageHandler and become events
 * for the control under the mouse, the pressed one or the focused one; layout is brought up to
 * date before mouse handling and painting. Hover, press, focus, timers, names, option groups and
 * queued notifications hold plain pointers to controls, which ReapObjects clears when a control
 * goes. Controls to be deleted wait in a queue until the outermost message has ended, so that
 * handlers can discard controls still in use further up the stack. Fonts and images are cached per
 * manager.
 */
#include "ui/UIManager.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "StringHelper.h"
#include "kernel/Display.h"
#include "ui/UICommonControls.h"
#include "ui/UIResource.h"
#include "ui/UISurface.h"

namespace DuiLib {

namespace {

// Adds p unless the list holds it already; false when it did.
template <class T>
bool AddOnce(std::vector<T*>& list, T* p) {
  if (std::find(list.begin(), list.end(), p) != list.end()) return false;
  list.push_back(p);
  return true;
}

// Removes p from the list; false when it was not there.
template <class T>
bool RemoveOnce(std::vector<T*>& list, T* p) {
  auto it = std::find(list.begin(), list.end(), p);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// One list per thread: FromWindow and TranslateMessage see only managers initialised on the
// calling thread. The key state below is shared by the whole process.
thread_local std::vector<CPaintManagerUI*> t_managers;
std::atomic<unsigned> g_keyState{0};

// Accepts whatever control it is offered first, so the search flags alone (hit test, visible,
// topmost first) decide the result.
CControlUI* FindFirstProc(CControlUI* pControl, void*) { return pControl; }

struct NameRegistration {
  std::unordered_map<CDuiString, CControlUI*>* names;
};
// The first control in the walk keeps a name and later ones with the same name are passed over,
// unlike NameControl, which overwrites. Returning null keeps the walk going through the tree.
CControlUI* RegisterNameProc(CControlUI* pControl, void* pData) {
  auto* reg = static_cast<NameRegistration*>(pData);
  const CDuiString& name = pControl->GetName();
  if (!name.empty() && reg->names->find(name) == reg->names->end()) reg->names->emplace(name, pControl);
  return nullptr;
}

struct NameLookup {
  const CDuiString* name;
};
CControlUI* FindNameProc(CControlUI* pControl, void* pData) {
  return pControl->GetName() == *static_cast<NameLookup*>(pData)->name ? pControl : nullptr;
}

struct ClassLookup {
  const CDuiString* cls;
  int index;
};
CControlUI* FindClassProc(CControlUI* pControl, void* pData) {
  auto* s = static_cast<ClassLookup*>(pData);
  // The index is counted down only on a class match, because && stops before it otherwise. An
  // index of 2 therefore finds the third control of the class.
  if (*s->cls == pControl->GetClass() && s->index-- == 0) return pControl;
  return nullptr;
}

// The focus stops of a tree in tree order: tab stops that are shown, enabled
// and take up room on the form (a control of no size cannot be seen taking
// the focus).
CControlUI* TabProc(CControlUI* pControl, void* pData) {
  auto* stops = static_cast<std::vector<CControlUI*>*>(pData);
  if ((pControl->GetControlFlags() & UIFLAG_TABSTOP) == 0 || !pControl->IsEnabled()) return nullptr;
  if (IsRectEmptyUI(pControl->GetPos())) return nullptr;
  stops->push_back(pControl);
  // Null on each path, so the search does not end at the first stop but collects them.
  return nullptr;
}

// Shown and enabled, and so is every container it lies in.
bool CanTakeFocus(const CControlUI* pControl) {
  for (const CControlUI* p = pControl; p != nullptr; p = p->GetParent()) {
    if (!p->IsVisible() || !p->IsEnabled()) return false;
  }
  return true;
}

// An empty face becomes Sans and a size of 0 or less becomes 12. tmHeight is not set here, since
// measuring needs the font to be reachable through a manager; the callers see to it.
std::unique_ptr<TFontInfo> MakeFont(const CDuiString& face, int size, bool bold, bool underline, bool italic) {
  auto f = std::make_unique<TFontInfo>();
  f->sFontName = face.empty() ? CDuiString(L"Sans") : face;
  f->iSize = size > 0 ? size : 12;
  f->bBold = bold;
  f->bUnderline = underline;
  f->bItalic = italic;
  f->desc = pango_font_description_new();
  // Pango takes a comma-separated list of families, so Sans steps in where the wanted face is not
  // installed.
  std::string family = WideToUtf8(f->sFontName) + ",Sans";
  pango_font_description_set_family(f->desc, family.c_str());
  // An absolute size is in device units and not in points, scaled by PANGO_SCALE: size 12 is
  // passed as 12 * 1024 = 12288.
  pango_font_description_set_absolute_size(f->desc, f->iSize * PANGO_SCALE);
  pango_font_description_set_weight(f->desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(f->desc, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return f;
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() { m_defaultFont = MakeFont(L"Sans", 12, false, false, false); }

CPaintManagerUI::~CPaintManagerUI() {
  // Leaves the thread's list first, so that nothing run by the destructors below can find this
  // manager by its window.
  t_managers.erase(std::remove(t_managers.begin(), t_managers.end(), this), t_managers.end());
  RemoveAllTimers();
  DoDelayedCleanup();
  CControlUI* root = m_pRoot;
  // Cleared before the delete, so that code called from the controls' destructors finds no root
  // instead of one half destroyed.
  m_pRoot = nullptr;
  delete root;
  // The tree's own destructors may hand controls over for later (a list
  // letting its rows go): later is now.
  DoDelayedCleanup();
  m_names.clear();
}

void CPaintManagerUI::Init(HWND hWnd, CResourceUI* pResource, const CDuiString& name) {
  m_hWndPaint = hWnd;
  m_pResource = pResource;
  m_sName = name;
  if (hWnd != nullptr) display::Start();  // once per process; headless without DISPLAY
  // Init may be called again with other values without entering the manager twice.
  if (std::find(t_managers.begin(), t_managers.end(), this) == t_managers.end()) t_managers.push_back(this);
}

CResourceUI* CPaintManagerUI::GetResource() const {
  return m_pResource != nullptr ? m_pResource : &CResourceUI::Default();
}

CPaintManagerUI* CPaintManagerUI::FromWindow(HWND hWnd) {
  for (CPaintManagerUI* m : t_managers) {
    if (m->m_hWndPaint == hWnd) return m;
  }
  return nullptr;
}

unsigned CPaintManagerUI::GetKeyState() { return g_keyState.load(); }
void CPaintManagerUI::SetKeyState(unsigned state) { g_keyState.store(state); }

// ---------------------------------------------------------------- tree

bool CPaintManagerUI::AttachDialog(CControlUI* pControl) {
  if (pControl == nullptr) return false;
  // Focus goes first, while the old tree is still whole, so its control gets the usual kill-focus
  // event. Hover and press are simply forgotten, without events.
  SetFocus(nullptr);
  m_pEventHover = m_pEventClick = m_pEventKey = nullptr;
  // Attaching the present root again must not delete it. Another old root is only queued, as this
  // call may come from a handler of one of its own controls.
  if (m_pRoot != nullptr && m_pRoot != pControl) {
    CControlUI* old = m_pRoot;
    m_pRoot = nullptr;
    AddDelayedCleanup(old);
  }
  m_pRoot = pControl;
  m_bUpdateNeeded = true;
  // Makes the next UpdateLayout announce WINDOWINIT once the tree has its positions.
  m_bFirstLayout = true;
  return InitControls(pControl);
}

bool CPaintManagerUI::InitControls(CControlUI* pControl, CControlUI* pParent) {
  if (pControl == nullptr) return false;
  // Without a parent given, the control keeps the one it has.
  pControl->SetManager(this, pParent != nullptr ? pParent : pControl->GetParent(), true);
  NameRegistration reg{&m_names};
  pControl->FindControl(RegisterNameProc, &reg, UIFIND_ALL);
  return true;
}

void CPaintManagerUI::NameControl(CControlUI* pControl) {
  if (pControl != nullptr && !pControl->GetName().empty()) m_names[pControl->GetName()] = pControl;
}

// Removes the places where the manager still points at a control. It has to run while the control
// is alive, because its name is read here; a pointer kept in a new member of the manager needs
// clearing here too.
void CPaintManagerUI::ReapObjects(CControlUI* pControl) {
  if (pControl == m_pEventKey) m_pEventKey = nullptr;
  if (pControl == m_pEventHover) m_pEventHover = nullptr;
  if (pControl == m_pEventClick) m_pEventClick = nullptr;
  if (pControl == m_pFocus) m_pFocus = nullptr;
  KillTimer(pControl);
  if (!m_names.empty()) {
    auto it = m_names.find(pControl->GetName());
    // The name may belong to another control by now, whose entry must stay.
    if (it != m_names.end() && it->second == pControl) m_names.erase(it);
  }
  for (auto& group : m_optionGroups) {
    auto& v = group.second;
    v.erase(std::remove(v.begin(), v.end(), pControl), v.end());
  }
  for (auto& n : m_asyncNotify) {
    // The entry stays in the queue with a null sender, and FlushNotifications passes over it.
    if (n.pSender == pControl) n.pSender = nullptr;
  }
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
  if (m_pRoot == nullptr) return nullptr;
  return m_pRoot->FindControl(FindFirstProc, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindControl(const CDuiString& name) const {
  auto it = m_names.find(name);
  if (it != m_names.end()) return it->second;
  if (m_pRoot == nullptr) return nullptr;
  NameLookup s{&name};
  CControlUI* p = m_pRoot->FindControl(FindNameProc, &s, UIFIND_ALL);
  // Remembers what the walk found, so the next lookup of this name is answered from the map. That
  // is why a const method writes here.
  if (p != nullptr) const_cast<CPaintManagerUI*>(this)->m_names.emplace(name, p);
  return p;
}

CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* pParent, POINT pt) const {
  // Without a parent the whole tree is searched.
  if (pParent == nullptr) pParent = m_pRoot;
  if (pParent == nullptr) return nullptr;
  return pParent->FindControl(FindFirstProc, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* pParent, const CDuiString& name) const {
  if (pParent == nullptr) pParent = m_pRoot;
  if (pParent == nullptr) return nullptr;
  NameLookup s{&name};
  return pParent->FindControl(FindNameProc, &s, UIFIND_ALL);
}

CControlUI* CPaintManagerUI::FindSubControlByClass(CControlUI* pParent, const CDuiString& className, int iIndex) {
  if (pParent == nullptr) pParent = m_pRoot;
  if (pParent == nullptr) return nullptr;
  ClassLookup s{&className, iIndex};
  return pParent->FindControl(FindClassProc, &s, UIFIND_ALL);
}

void CPaintManagerUI::AddDelayedCleanup(CControlUI* pControl) {
  if (pControl == nullptr) return;
  // Cuts the control from its parent but leaves it this manager. From here on the queue owns it,
  // so it must not be queued or deleted a second time.
  pControl->SetManager(this, nullptr, false);
  m_delayedCleanup.push_back(pControl);
  if (m_hWndPaint == nullptr && !m_bInCleanup && m_asyncNotify.empty()) {
    // No message will come to clean up after: a window-less manager (tests,
    // measuring) frees at the next explicit DoDelayedCleanup or destruction.
  }
}

// Destructors may queue further controls or call this again. The batch is swapped out before
// deleting, so additions land in a fresh list that the loop takes next, and the flag turns a
// nested call away. A list that queues three rows as it dies has them deleted in the second round.
void CPaintManagerUI::DoDelayedCleanup() {
  if (m_bInCleanup) return;
  m_bInCleanup = true;
  while (!m_delayedCleanup.empty()) {
    std::vector<CControlUI*> items;
    items.swap(m_delayedCleanup);
    for (CControlUI* p : items) delete p;
  }
  m_bInCleanup = false;
}

// ---------------------------------------------------------------- layout

SIZE CPaintManagerUI::GetClientSize() const {
  // Once SetClientSize has been called, its size counts and the window is no longer asked.
  if (m_hWndPaint != nullptr && !m_bClientSizeSet) {
    RECT rc{};
    if (::GetClientRect(m_hWndPaint, &rc)) return {rc.right - rc.left, rc.bottom - rc.top};
  }
  return m_szClient;
}

void CPaintManagerUI::SetClientSize(SIZE sz) {
  m_szClient = sz;
  m_bClientSizeSet = true;
  m_bUpdateNeeded = true;
}

void CPaintManagerUI::UpdateLayout() {
  if (m_pRoot == nullptr) return;
  // Cheap to call at any time: without a pending request from the manager or the root nothing
  // happens.
  if (!m_bUpdateNeeded && !m_pRoot->IsUpdateNeeded()) return;
  SIZE sz = GetClientSize();
  // Cleared before SetPos, so that a request made during the layout is kept for the next one.
  m_bUpdateNeeded = false;
  m_pRoot->SetPos(MakeRect(0, 0, sz.cx, sz.cy), false);
  if (m_bFirstLayout) {
    // Cleared before the notification, because its handler may cause another layout, which must
    // not announce the window again.
    m_bFirstLayout = false;
    SendNotify(m_pRoot, DUI_MSGTYPE_WINDOWINIT);
  }
}

void CPaintManagerUI::Paint(cairo_t* cr, const RECT& rcPaint) {
  UpdateLayout();
  if (m_pRoot == nullptr || cr == nullptr) return;
  // The save and restore pair keeps the corner clip from reaching what the caller draws
  // afterwards.
  cairo_save(cr);
  SIZE sz = GetClientSize();
  if (m_szRoundCorner.cx > 0 || m_szRoundCorner.cy > 0) {
    CRenderEngine::RoundRectPath(cr, MakeRect(0, 0, sz.cx, sz.cy), m_szRoundCorner.cx, m_szRoundCorner.cy);
    cairo_clip(cr);
  }
  m_pRoot->DoPaint(cr, rcPaint);
  cairo_restore(cr);
}

void CPaintManagerUI::Invalidate(const RECT& rc) {
  if (m_hWndPaint != nullptr) ::InvalidateRect(m_hWndPaint, &rc, FALSE);
}

// ---------------------------------------------------------------- fonts, images, styles

void CPaintManagerUI::SetDefaultFont(const CDuiString& face, int size, bool bold, bool underline, bool italic) {
  m_defaultFont = MakeFont(face, size, bold, underline, italic);
  // The font is stored before it is measured, since the measuring call gets the manager and an id
  // and not the font itself.
  m_defaultFont->tmHeight = CRenderEngine::GetTextSize(this, L"Ag", -1, DT_SINGLELINE).cy;
}

void CPaintManagerUI::AddFont(int id, const CDuiString& face, int size, bool bold, bool underline, bool italic) {
  // An earlier font with this id is destroyed here, so pointers from GetFontInfo must not be kept
  // across the call.
  m_fonts[id] = MakeFont(face, size, bold, underline, italic);
  m_fonts[id]->tmHeight = CRenderEngine::GetTextSize(this, L"Ag", id, DT_SINGLELINE).cy;
}

// An unknown id gives the default font, so the result is not null.
TFontInfo* CPaintManagerUI::GetFontInfo(int id) {
  auto it = m_fonts.find(id);
  TFontInfo* f = it != m_fonts.end() ? it->second.get() : m_defaultFont.get();
  // The default font made by the constructor has not been measured yet, so that is done at its
  // first use. While measuring, a nested call finds a height other than 0 and returns at once
  // instead of recursing.
  if (f->tmHeight == 0 && f == m_defaultFont.get()) {
    f->tmHeight = -1;  // guards the measuring call below
    f->tmHeight = CRenderEngine::GetTextSize(this, L"Ag", -1, DT_SINGLELINE).cy;
  }
  return f;
}

const TImageInfo* CPaintManagerUI::GetImage(const CDuiString& bitmap) {
  auto it = m_images.find(bitmap);
  return it == m_images.end() ? nullptr : it->second.get();
}

namespace {

// The cache's key of a file: the same file with a mask colour is another image.
CDuiString ImageKey(const CDuiString& bitmap, uint32_t mask) {
  CDuiString key = bitmap;
  if (mask != 0) {
    wchar_t buf[16];
    // Image a.png with mask 0xFF00FF gets the key a.png|00FF00FF.
    swprintf(buf, 16, L"|%08X", static_cast<unsigned>(mask));
    key += buf;
  }
  return key;
}

// "image/a.png" -> "image/a@2x.png"; empty for a name without an extension.
CDuiString LargerImageName(const CDuiString& name) {
  const size_t dot = name.find_last_of(L'.');
  const size_t folder = name.find_last_of(L"/\\");
  // A dot that belongs to a folder is no extension: skin.v2/back yields an empty name.
  if (dot == CDuiString::npos || (folder != CDuiString::npos && dot < folder)) return CDuiString();
  return name.substr(0, dot) + L"@2x" + name.substr(dot);
}

}  // namespace

// Looks in the cache, then in the list of known failures, and only then reads the file. Data that
// loads but cannot be decoded counts as missing too. The returned image belongs to the cache.
const TImageInfo* CPaintManagerUI::GetImageEx(const CDuiString& bitmap, const CDuiString& type, uint32_t mask) {
  const CDuiString key = ImageKey(bitmap, mask);
  const TImageInfo* cached = GetImage(key);
  if (cached != nullptr) return cached;
  if (m_missingImages.count(key) != 0) return nullptr;  // do not read a missing file on every paint
  std::string bytes;
  const TImageInfo* info = GetResource()->LoadFile(bitmap, bytes) ? AddImage(key, bytes, mask) : nullptr;
  if (info == nullptr) {
    m_missingImages.insert(key);
    return nullptr;
  }
  const_cast<TImageInfo*>(info)->sResType = type;
  return info;
}

const TImageInfo* CPaintManagerUI::AddImage(const CDuiString& bitmap, const std::string& bytes, uint32_t mask) {
  std::unique_ptr<TImageInfo> info = CRenderEngine::LoadImage(bytes, mask);
  if (!info) return nullptr;
  TImageInfo* raw = info.get();
  // Replaces an image with the same key and destroys it, so earlier pointers to it end here. A key
  // once noted as missing still works after this, because the cache is asked first.
  m_images[bitmap] = std::move(info);
  return raw;
}

const TImageInfo* CPaintManagerUI::GetImageForScale(const CDuiString& bitmap, const CDuiString& type, uint32_t mask,
                                                    double scale) {
  // The normal picture is needed in any case: it is the fallback, and its size is what the larger
  // one is checked against.
  const TImageInfo* normal = GetImageEx(bitmap, type, mask);
  const CDuiString larger = LargerImageName(bitmap);
  if (normal == nullptr || scale <= 1.0 || larger.empty()) return normal;
  const CDuiString key = ImageKey(larger, mask);
  if (const TImageInfo* cached = GetImage(key)) return cached;
  if (m_missingImages.count(key) != 0) return normal;
  std::string bytes;
  std::unique_ptr<TImageInfo> info =
      GetResource()->LoadFile(larger, bytes) ? CRenderEngine::LoadImage(bytes, mask) : nullptr;
  // Only a picture of exactly twice the pixels is the same picture.
  if (!info || info->nX != 2 * normal->nX || info->nY != 2 * normal->nY) {
    // A larger picture of the wrong size is noted like an absent one, so it is not decoded again
    // at each paint.
    m_missingImages.insert(key);
    return normal;
  }
  // It reports the size of the normal picture, so code that works with sizes sees no difference. A
  // 32 by 32 file beside a 16 by 16 one is stored as 16 by 16 with a density of 2.
  info->nX = normal->nX;
  info->nY = normal->nY;
  info->nDensity = 2;
  info->sResType = type;
  TImageInfo* raw = info.get();
  m_images[key] = std::move(info);
  return raw;
}

bool CPaintManagerUI::RemoveImage(const CDuiString& bitmap) {
  m_missingImages.erase(bitmap);
  // Its picture for high-density screens goes with it.
  const CDuiString larger = LargerImageName(bitmap);
  if (!larger.empty()) {
    m_missingImages.erase(larger);
    m_images.erase(larger);
  }
  return m_images.erase(bitmap) != 0;
}
void CPaintManagerUI::RemoveAllImages() {
  m_images.clear();
  m_missingImages.clear();
}

void CPaintManagerUI::AddDefaultAttributeList(const CDuiString& controlName, const CDuiString& attrs) {
  CDuiString key = controlName;
  // Lowered here and in the lookup, so the case of control names does not matter. Style names, by
  // contrast, are compared as written.
  ToLowerW(key);
  m_defaultAttrs[key] = attrs;
}

CDuiString CPaintManagerUI::GetDefaultAttributeList(const CDuiString& controlName) const {
  CDuiString key = controlName;
  ToLowerW(key);
  auto it = m_defaultAttrs.find(key);
  return it == m_defaultAttrs.end() ? CDuiString() : it->second;
}

void CPaintManagerUI::AddStyle(const CDuiString& name, const CDuiString& attrs) { m_styles[name] = attrs; }

CDuiString CPaintManagerUI::GetStyle(const CDuiString& name) const {
  auto it = m_styles.find(name);
  return it == m_styles.end() ? CDuiString() : it->second;
}

void CPaintManagerUI::SetRoundCorner(int cx, int cy) {
  m_szRoundCorner = {cx, cy};
  // The display is told before the window is first shown: the window's
  // pixels may need alpha for the corners.
  if (m_hWndPaint != nullptr) display::SetRoundCorners(m_hWndPaint, m_szRoundCorner, GetClientSize());
}

// Names must match exactly, in lower case; an unknown one is ignored.
void CPaintManagerUI::SetWindowAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"size") {
    SIZE sz = ParseSize(value);
    SetInitSize(sz.cx, sz.cy);
  } else if (name == L"sizebox") {
    SetSizeBox(ParseRect(value));
  } else if (name == L"caption") {
    SetCaptionRect(ParseRect(value));
  } else if (name == L"roundcorner") {
    SIZE sz = ParseSize(value);
    SetRoundCorner(sz.cx, sz.cy);
  } else if (name == L"mininfo") {
    SIZE sz = ParseSize(value);
    SetMinInfo(sz.cx, sz.cy);
  } else if (name == L"maxinfo") {
    SIZE sz = ParseSize(value);
    SetMaxInfo(sz.cx, sz.cy);
  } else if (name == L"defaultfontcolor") {
    SetDefaultFontColor(ParseColor(value));
  } else if (name == L"disabledfontcolor") {
    SetDefaultDisabledColor(ParseColor(value));
  } else if (name == L"linkfontcolor") {
    SetDefaultLinkFontColor(ParseColor(value));
  } else if (name == L"linkhoverfontcolor") {
    SetDefaultLinkHoverFontColor(ParseColor(value));
  } else if (name == L"selectedcolor") {
    SetDefaultSelectedBkColor(ParseColor(value));
  }
}

// ---------------------------------------------------------------- option groups

bool CPaintManagerUI::AddOptionGroup(const CDuiString& group, CControlUI* pControl) {
  auto& v = m_optionGroups[group];
  if (std::find(v.begin(), v.end(), pControl) != v.end()) return false;
  v.push_back(pControl);
  return true;
}

// Points into the map, so it holds only until the group is erased, which RemoveOptionGroup does
// when the last member leaves. ReapObjects may leave a group empty but present.
std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(const CDuiString& group) {
  auto it = m_optionGroups.find(group);
  return it == m_optionGroups.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(const CDuiString& group, CControlUI* pControl) {
  auto it = m_optionGroups.find(group);
  if (it == m_optionGroups.end()) return;
  auto& v = it->second;
  v.erase(std::remove(v.begin(), v.end(), pControl), v.end());
  if (v.empty()) m_optionGroups.erase(it);
}

// ---------------------------------------------------------------- focus, capture

void CPaintManagerUI::SetFocus(CControlUI* pControl) {
  // Setting the same control again sends no events.
  if (pControl == m_pFocus) return;
  // A control of another manager, or one hidden or disabled itself or through a container, is
  // refused, and the present focus stays where it is.
  if (pControl != nullptr && (pControl->GetManager() != this || !CanTakeFocus(pControl))) return;
  if (m_hWndPaint != nullptr && pControl != nullptr && ::GetFocus() != m_hWndPaint && ::IsWindow(m_hWndPaint))
    ::SetFocus(m_hWndPaint);
  CControlUI* old = m_pFocus;
  // While the old control handles its loss nobody has the focus. wParam tells it which control
  // comes next, or null.
  m_pFocus = nullptr;
  if (old != nullptr) {
    TEventUI ev;
    MakeEvent(ev, UIEVENT_KILLFOCUS, old, m_ptLastMouse, 0, 0);
    ev.wParam = reinterpret_cast<WPARAM>(pControl);
    old->Event(ev);
    SendNotify(old, DUI_MSGTYPE_KILLFOCUS);
  }
  // Asked again because the handlers just run may have taken the control out of this manager.
  if (pControl != nullptr && pControl->GetManager() == this) {
    m_pFocus = pControl;
    SendEvent(pControl, UIEVENT_SETFOCUS, m_ptLastMouse, 0, 0);
    SendNotify(pControl, DUI_MSGTYPE_SETFOCUS);
  }
}

void CPaintManagerUI::SetFocusNeeded(CControlUI* pControl) {
  // Giving up the focus first gets the second call past its test for the same control, so a
  // control that already had the focus is sent the events anew.
  SetFocus(nullptr);
  if (pControl != nullptr) m_bFocusNeeded = true;
  SetFocus(pControl);
}

bool CPaintManagerUI::SetNextTabControl(bool bForward) {
  if (m_pRoot == nullptr) return false;
  // TabProc leaves out controls without an area, so positions must be current before the stops are
  // collected.
  UpdateLayout();
  std::vector<CControlUI*> stops;
  m_pRoot->FindControl(TabProc, &stops, UIFIND_VISIBLE | UIFIND_ENABLED);
  // Tree order within one tab order; lower orders first.
  std::stable_sort(stops.begin(), stops.end(),
                   [](const CControlUI* a, const CControlUI* b) { return a->GetTabOrder() < b->GetTabOrder(); });
  if (stops.empty()) return false;
  const auto at = std::find(stops.begin(), stops.end(), m_pFocus);
  const size_t n = stops.size();
  // Going back adds n - 1 instead of subtracting 1, as size_t cannot go below 0: from stop 0 of 4,
  // (0 + 3) % 4 is 3. If the focus is on none of the stops, the first or last one is taken.
  size_t target = 0;
  if (at == stops.end())
    target = bForward ? 0 : n - 1;
  else
    target = (static_cast<size_t>(at - stops.begin()) + (bForward ? 1 : n - 1)) % n;
  SetFocus(stops[target]);
  return true;
}

// Climbs from the focused control to the root, so it catches the focus on pControl itself as well
// as on something inside it.
void CPaintManagerUI::DropFocusWithin(const CControlUI* pControl) {
  for (const CControlUI* p = m_pFocus; p != nullptr; p = p->GetParent()) {
    if (p == pControl) {
      SetFocus(nullptr);
      return;
    }
  }
}

void CPaintManagerUI::SetCapture() {
  if (m_hWndPaint != nullptr) ::SetCapture(m_hWndPaint);
  // The flag is set without a window too, so the state is the same when running headless.
  m_bMouseCapture = true;
}

void CPaintManagerUI::ReleaseCapture() {
  // Capture that has passed to another window is left alone.
  if (m_hWndPaint != nullptr && ::GetCapture() == m_hWndPaint) ::ReleaseCapture();
  m_bMouseCapture = false;
}

// ---------------------------------------------------------------- timers

bool CPaintManagerUI::SetTimer(CControlUI* pControl, UINT nTimerID, UINT uElapse) {
  if (pControl == nullptr || m_hWndPaint == nullptr) return false;
  // Two controls may use the same local id, so the pair of control and id identifies a timer.
  // Setting it again only changes the interval of the running one.
  for (TimerInfo& t : m_timers) {
    if (t.pSender == pControl && t.nLocalID == nTimerID) {
      t.bKilled = false;
      return ::SetTimer(m_hWndPaint, t.uWinTimer, uElapse, nullptr) != 0;
    }
  }
  // The window's own timer id comes from a counter, and WM_TIMER uses it to get back to the
  // control and its local id.
  UINT_PTR id = ++m_uNextTimerID;
  if (::SetTimer(m_hWndPaint, id, uElapse, nullptr) == 0) return false;
  m_timers.push_back({pControl, nTimerID, id, false});
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* pControl, UINT nTimerID) {
  for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
    if (it->pSender == pControl && it->nLocalID == nTimerID) {
      if (m_hWndPaint != nullptr) ::KillTimer(m_hWndPaint, it->uWinTimer);
      m_timers.erase(it);
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::KillTimer(CControlUI* pControl) {
  for (auto it = m_timers.begin(); it != m_timers.end();) {
    if (it->pSender == pControl) {
      if (m_hWndPaint != nullptr) ::KillTimer(m_hWndPaint, it->uWinTimer);
      it = m_timers.erase(it);
    } else {
      ++it;
    }
  }
}

void CPaintManagerUI::RemoveAllTimers() {
  for (TimerInfo& t : m_timers) {
    if (m_hWndPaint != nullptr) ::KillTimer(m_hWndPaint, t.uWinTimer);
  }
  m_timers.clear();
}

// ---------------------------------------------------------------- notifications

bool CPaintManagerUI::AddNotifier(INotifyUI* pNotifier) { return AddOnce(m_notifiers, pNotifier); }

bool CPaintManagerUI::RemoveNotifier(INotifyUI* pNotifier) { return RemoveOnce(m_notifiers, pNotifier); }

void CPaintManagerUI::SendNotify(CControlUI* pControl, const CDuiString& type, WPARAM wParam, LPARAM lParam,
                                 bool bAsync) {
  TNotifyUI msg;
  msg.pSender = pControl;
  msg.sType = type;
  msg.wParam = wParam;
  msg.lParam = lParam;
  SendNotify(msg, bAsync);
}

// Fills in mouse position and time even for queued messages, so a listener sees the values from
// when it was sent and not from when it is delivered.
void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool bAsync) {
  msg.ptMouse = m_ptLastMouse;
  msg.dwTimestamp = GetTickCount();
  if (msg.pSender != nullptr && msg.sVirtualWnd.empty()) msg.sVirtualWnd = msg.pSender->GetVirtualWnd();
  if (bAsync) {
    m_asyncNotify.push_back(msg);
    return;
  }
  if (msg.pSender != nullptr && msg.pSender->OnNotify) {
    // The sender's own handler comes first, and false from it keeps the message from the
    // notifiers.
    if (!msg.pSender->OnNotify(&msg)) return;
  }
  // Works on a copy because a handler may add or remove notifiers. The search in the live list
  // then skips one that was removed on the way.
  std::vector<INotifyUI*> notifiers = m_notifiers;
  for (INotifyUI* n : notifiers) {
    if (std::find(m_notifiers.begin(), m_notifiers.end(), n) != m_notifiers.end()) n->Notify(msg);
  }
}

void CPaintManagerUI::FlushNotifications() {
  while (!m_asyncNotify.empty()) {
    TNotifyUI msg = m_asyncNotify.front();
    // Taken off the queue before delivery, so handlers may queue more, which this same loop then
    // delivers.
    m_asyncNotify.pop_front();
    if (msg.pSender == nullptr) continue;  // its control went away
    if (msg.pSender->OnNotify && !msg.pSender->OnNotify(&msg)) continue;
    std::vector<INotifyUI*> notifiers = m_notifiers;
    for (INotifyUI* n : notifiers) n->Notify(msg);
  }
}

// ---------------------------------------------------------------- filters

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* p) { return AddOnce(m_preFilters, p); }
bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* p) { return RemoveOnce(m_preFilters, p); }
bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* p) { return AddOnce(m_filters, p); }
bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* p) { return RemoveOnce(m_filters, p); }
bool CPaintManagerUI::AddTranslateAccelerator(ITranslateAccelerator* p) { return AddOnce(m_accelerators, p); }
bool CPaintManagerUI::RemoveTranslateAccelerator(ITranslateAccelerator* p) { return RemoveOnce(m_accelerators, p); }

// ---------------------------------------------------------------- messages

void CPaintManagerUI::MakeEvent(TEventUI& ev, int type, CControlUI* sender, POINT pt, WPARAM wParam, LPARAM lParam) {
  ev.Type = type;
  ev.pSender = sender;
  ev.ptMouse = pt;
  ev.wParam = wParam;
  ev.lParam = lParam;
  ev.wKeyState = static_cast<uint16_t>(GetKeyState());
  ev.dwTimestamp = GetTickCount();
}

void CPaintManagerUI::SendEvent(CControlUI* to, int type, POINT pt, WPARAM wParam, LPARAM lParam) {
  TEventUI ev;
  MakeEvent(ev, type, to, pt, wParam, lParam);
  to->Event(ev);
}

void CPaintManagerUI::SetHover(CControlUI* pNew, POINT pt, WPARAM wParam, LPARAM lParam) {
  if (pNew == m_pEventHover) return;
  CControlUI* old = m_pEventHover;
  // Set before the leave event, so its handler already sees the new state.
  m_pEventHover = pNew;
  if (old != nullptr) {
    SendEvent(old, UIEVENT_MOUSELEAVE, pt, wParam, lParam);
  }
  // The leave handler may have moved the hover on or removed the new control, which ReapObjects
  // shows as null. The enter event is then dropped.
  if (pNew != nullptr && pNew == m_pEventHover) {
    SendEvent(pNew, UIEVENT_MOUSEENTER, pt, wParam, lParam);
  }
}

bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  // Iterates over a temporary copy, so a filter may unregister itself from its handler. The first
  // to report the message as handled ends the round.
  for (IMessageFilterUI* f : std::vector<IMessageFilterUI*>(m_preFilters)) {
    bool handled = false;
    LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
    if (handled) {
      lRes = r;
      return true;
    }
  }
  // Tab moves the focus unless the focused control has UIFLAG_WANTRETURN, in which case the key
  // goes on to it. The message counts as handled even when there is no stop to go to.
  if (uMsg == WM_KEYDOWN && wParam == VK_TAB && m_pFocus != nullptr &&
      (m_pFocus->GetControlFlags() & UIFLAG_WANTRETURN) == 0) {
    SetNextTabControl((GetKeyState() & MK_SHIFT) == 0);
    return true;
  }
  return false;
}

bool CPaintManagerUI::HandleMouse(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  if (uMsg == WM_MOUSEWHEEL) {
    // Wheel messages carry screen coordinates, unlike the other mouse messages, whose point is
    // already in client coordinates.
    if (m_hWndPaint != nullptr) ::ScreenToClient(m_hWndPaint, &pt);
  } else {
    // Mouse messages carry the key state.
    unsigned keys = GetKeyState() & ~static_cast<unsigned>(MK_SHIFT | MK_CONTROL);
    // Only shift and control are taken from the message; the other bits, Alt among them, stay as
    // HandleKey left them.
    SetKeyState(keys | static_cast<unsigned>(wParam & (MK_SHIFT | MK_CONTROL)));
  }
  m_ptLastMouse = pt;
  // The hit tests below rely on current positions.
  UpdateLayout();
  switch (uMsg) {
    case WM_MOUSEMOVE: {
      CControlUI* pNew = FindControl(pt);
      if (pNew != nullptr && pNew->GetManager() != this) pNew = nullptr;
      SetHover(pNew, pt, wParam, lParam);
      // While a button is held, moves go to the pressed control even outside it, which dragging
      // needs. Hover still follows the mouse.
      CControlUI* target = m_pEventClick != nullptr ? m_pEventClick : pNew;
      if (target != nullptr) {
        SendEvent(target, UIEVENT_MOUSEMOVE, pt, wParam, lParam);
      }
      return true;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      CControlUI* pControl = FindControl(pt);
      if (pControl == nullptr || pControl->GetManager() != this) return false;
      // Set before the focus moves: if a focus handler destroys the control, ReapObjects clears
      // this pointer, and the comparison below notices.
      m_pEventClick = pControl;
      pControl->SetFocus();
      SetCapture();
      if (m_pEventClick != pControl) return true;  // the focus change removed it
      SendEvent(pControl, uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK, pt, wParam, lParam);
      return true;
    }
    case WM_LBUTTONUP: {
      // The release goes to the control that was pressed, wherever the mouse is now. It is copied
      // first because the member is cleared before the event is sent.
      CControlUI* pControl = m_pEventClick;
      ReleaseCapture();
      m_pEventClick = nullptr;
      if (pControl == nullptr) return false;
      SendEvent(pControl, UIEVENT_BUTTONUP, pt, wParam, lParam);
      return true;
    }
    case WM_RBUTTONDOWN: {
      CControlUI* pControl = FindControl(pt);
      if (pControl == nullptr || pControl->GetManager() != this) return false;
      pControl->SetFocus();
      SendEvent(pControl, UIEVENT_RBUTTONDOWN, pt, wParam, lParam);
      return true;
    }
    case WM_RBUTTONUP: {
      // The context menu follows the right button's release.
      CControlUI* pControl = FindControl(pt);
      if (pControl == nullptr || pControl->GetManager() != this) return false;
      // The event carries both kinds of coordinates: the client point as the mouse position and
      // the screen point packed into lParam, as in WM_CONTEXTMENU.
      POINT screen = pt;
      if (m_hWndPaint != nullptr) ::ClientToScreen(m_hWndPaint, &screen);
      SendEvent(pControl, UIEVENT_CONTEXTMENU, pt, reinterpret_cast<WPARAM>(m_hWndPaint),
                MAKELPARAM(static_cast<unsigned>(screen.x), static_cast<unsigned>(screen.y)));
      return true;
    }
    case WM_MOUSEWHEEL: {
      CControlUI* pControl = FindControl(pt);
      if (pControl == nullptr || pControl->GetManager() != this) return false;
      SendEvent(pControl, UIEVENT_SCROLLWHEEL, pt, wParam, lParam);
      return true;
    }
    default:
      return false;
  }
}

bool CPaintManagerUI::HandleKey(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Modifier keys are tracked before the focus is looked at, so the key state stays right when no
  // control has it.
  unsigned bit = 0;
  if (wParam == VK_SHIFT)
    bit = MK_SHIFT;
  else if (wParam == VK_CONTROL)
    bit = MK_CONTROL;
  else if (wParam == VK_MENU)
    bit = UI_MK_ALT;
  if (bit != 0) {
    if (uMsg == WM_KEYDOWN || uMsg == WM_SYSKEYDOWN)
      SetKeyState(GetKeyState() | bit);
    else if (uMsg == WM_KEYUP || uMsg == WM_SYSKEYUP)
      SetKeyState(GetKeyState() & ~bit);
  }
  CControlUI* target = m_pFocus;
  if (target == nullptr) return false;
  int type = UIEVENT_KEYDOWN;
  if (uMsg == WM_KEYUP)
    type = UIEVENT_KEYUP;
  else if (uMsg == WM_CHAR)
    type = UIEVENT_CHAR;
  else if (uMsg == WM_SYSKEYDOWN)
    type = UIEVENT_SYSKEY;
  m_pEventKey = target;
  TEventUI ev;
  MakeEvent(ev, type, target, m_ptLastMouse, wParam, lParam);
  ev.chKey = static_cast<wchar_t>(wParam);
  target->Event(ev);
  m_pEventKey = nullptr;
  return true;
}

// Filters come first and may end the message, in which case neither the queue nor the cleanup
// runs. Otherwise the message is dispatched, queued notifications are delivered and discarded
// controls are deleted, in that order. False lets the caller go on with its own handling.
bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  for (IMessageFilterUI* f : std::vector<IMessageFilterUI*>(m_filters)) {
    bool handled = false;
    LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
    if (handled) {
      lRes = r;
      return true;
    }
  }
  // Counts nested messages on this thread across its managers, since a handler can cause further
  // messages before the outer one returns.
  static thread_local int depth = 0;
  ++depth;
  bool handled = false;
  lRes = 0;
  switch (uMsg) {
    case WM_PAINT:
      UpdateLayout();
      // Pixels are only made for a window the display shows; headless the
      // layout is all a paint needs.
      if (display::IsShown(m_hWndPaint)) {
        // Its paint is clipped to the skin's round corners; the window's
        // shape leaves them to what lies behind.
        display::SetRoundCorners(m_hWndPaint, m_szRoundCorner, GetClientSize());
        PresentSurface(m_hWndPaint, *RenderWindow(*this));
      }
      handled = true;
      break;
    case WM_SIZE:
      // Only marks the layout as stale; the next paint or mouse message does the work, so a run of
      // size changes is not laid out one by one.
      if (m_pRoot != nullptr) m_pRoot->NeedUpdate();
      m_bUpdateNeeded = true;
      if (m_pFocus != nullptr) {
        SendEvent(m_pFocus, UIEVENT_WINDOWSIZE, m_ptLastMouse, wParam, lParam);
      }
      break;
    case WM_TIMER:
      // The copy lets the handler set or kill timers. Window ids are unique within the manager, so
      // the loop ends at the first match.
      for (TimerInfo t : std::vector<TimerInfo>(m_timers)) {
        if (t.uWinTimer == wParam && !t.bKilled) {
          SendEvent(t.pSender, UIEVENT_TIMER, m_ptLastMouse, t.nLocalID, lParam);
          handled = true;
          break;
        }
      }
      break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MOUSEWHEEL:
      handled = HandleMouse(uMsg, wParam, lParam);
      break;
    case WM_MOUSELEAVE:
      // The mouse has left the window, so the hovered control gets its leave event with the last
      // known position.
      SetHover(nullptr, m_ptLastMouse, wParam, lParam);
      break;
    case WM_CONTEXTMENU: {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (m_hWndPaint != nullptr) ::ScreenToClient(m_hWndPaint, &pt);
      CControlUI* pControl = FindControl(pt);
      if (pControl != nullptr && pControl->GetManager() == this) {
        SendEvent(pControl, UIEVENT_CONTEXTMENU, pt, wParam, lParam);
        handled = true;
      }
      break;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
      handled = HandleKey(uMsg, wParam, lParam);
      break;
    case WM_SETCURSOR:
      // Only a hovered control that asks for it by flag sets the cursor; otherwise the message
      // stays unhandled.
      if (m_pEventHover != nullptr && (m_pEventHover->GetControlFlags() & UIFLAG_SETCURSOR) != 0) {
        SendEvent(m_pEventHover, UIEVENT_SETCURSOR, m_ptLastMouse, wParam, lParam);
        handled = true;
      }
      break;
    case WM_CAPTURECHANGED:
      m_bMouseCapture = false;
      break;
    case WM_DESTROY:
      RemoveAllTimers();
      break;
    default:
      break;
  }
  // Delivered before the cleanup, while senders waiting to be deleted still exist.
  FlushNotifications();
  if (--depth == 0) DoDelayedCleanup();  // never while an outer message still runs
  return handled;
}

void CPaintManagerUI::MessageLoop() {
  MSG msg{};
  // GetMessage returns 0 for WM_QUIT and -1 for an error, and both end the loop.
  while (::GetMessage(&msg, nullptr, 0, 0) > 0) {
    if (!TranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessage(&msg);
    }
  }
}

// Offers a message to the manager that owns its window before it is dispatched: accelerators
// first, then the manager's own PreMessageHandler. True means the message is used up and must not
// be dispatched.
bool CPaintManagerUI::TranslateMessage(const MSG* pMsg) {
  if (pMsg == nullptr || pMsg->hwnd == nullptr) return false;
  for (CPaintManagerUI* m : std::vector<CPaintManagerUI*>(t_managers)) {
    HWND w = m->GetPaintWindow();
    if (w == nullptr) continue;
    // A message for a child window belongs to the manager of the window around it. The first
    // manager that fits decides, and the rest are not asked.
    if (w != pMsg->hwnd && !::IsChild(w, pMsg->hwnd)) continue;
    for (ITranslateAccelerator* a : std::vector<ITranslateAccelerator*>(m->m_accelerators)) {
      if (a->TranslateAccelerator(const_cast<MSG*>(pMsg)) == 1) return true;  // S_OK
    }
    LRESULT lRes = 0;
    if (m->PreMessageHandler(pMsg->message, pMsg->wParam, pMsg->lParam, lRes)) return true;
    return false;
  }
  return false;
}

}  // namespace DuiLib
