/*
 * Runs a full-screen picture viewer on top of a loader that delivers pictures asynchronously. A
 * move changes m_current and then either calls ShowCurrent, when the picture is well inside the
 * strip, or lays the strip out anew and requests its files again. Each request ends in a posted
 * message, and OnPictureLoaded fills the slot and refreshes the large view if that picture is the
 * current one. The link object carries the window handle and the xid-to-slot map between threads,
 * so its lock guards each access. Layout has to come before loading, because m_strip decides which
 * picture belongs to which slot.
 */
#include "PictureViewDlg.h"
#include "ShownName.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "FileViewControl.h"
#include "FileViewSession.h"
#include "FormText.h"
#include "ImageUI.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "kernel/FolderBrowser.h"

using namespace DuiLib;

namespace {

// The first stands in the large view while the current picture has no file, the second in a slot
// whose load has been requested.
const wchar_t* const kEmptyBig = L"image_new/pictureview/empty_big.png";
const wchar_t* const kEmptyImage = L"image_new/pictureview/empty_image.png";

using form_text::Str;

// The folder the last download went to: the next folder browser starts
// there (the process's working folder stays as it is).
std::mutex g_lastFolderLock;
std::string g_lastFolder;

// Returns a copy taken under the lock. Before any download it falls back to the working folder,
// and to an empty string when getcwd fails.
std::string StartFolder() {
  std::lock_guard<std::mutex> g(g_lastFolderLock);
  if (!g_lastFolder.empty()) return g_lastFolder;
  char buf[4096];
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

}  // namespace

// Keeps the current picture in the middle slot 4 where it can. With 20 pictures and current 10 the
// strip is 6 to 14; with current 2 it stays at 0 to 8, and with current 16 it stops at 11 to 19,
// which puts the current one in slot 5.
PictureStrip LayoutPictureStrip(int count, int current) {
  PictureStrip s;
  if (count <= 0) return s;
  current = std::clamp(current, 0, count - 1);
  if (count > CPictureViewDlg::kSlots) {
    s.offset = 0;
    s.lastSlot = CPictureViewDlg::kSlots - 1;
    if (current <= 4) {
      s.first = 0;
    } else if (current + 4 >= count) {
      s.first = count - CPictureViewDlg::kSlots;
    } else {
      s.first = current - 4;
    }
    s.last = s.first + CPictureViewDlg::kSlots - 1;
  } else {
    s.first = 0;
    s.last = count - 1;
    // Centres a short strip around slot 4: 4 pictures get offset 2 and slots 2 to 5, 1 picture
    // gets slot 4, and 9 pictures get offset 0 and fill the strip.
    s.offset = 4 - count / 2;
    s.lastSlot = s.offset + count - 1;
  }
  return s;
}

// --------------------------------------------------------------- CThumbnailUI

void* CThumbnailUI::GetInterface(const CDuiString& name) {
  // InitWindow relies on this answer to tell a real thumbnail from some other control that carries
  // the same name.
  if (name == L"ThumbnailUI") return static_cast<CThumbnailUI*>(this);
  return CButtonUI::GetInterface(name);
}

void CThumbnailUI::DoInit() {
  CButtonUI::DoInit();
  SetBorderRound(SIZE{2, 2});
  SetBorderColor(0xFFFFFFFF);
}

void CThumbnailUI::DoEvent(TEventUI& event) {
  // The click is posted, not handled here, so the strip is changed only after the button has
  // finished with this event. Disabled slots beside a centred strip send nothing.
  if (event.Type == UIEVENT_BUTTONUP && IsEnabled() && m_pManager != nullptr &&
      m_pManager->GetPaintWindow() != nullptr) {
    ::PostMessage(m_pManager->GetPaintWindow(), WM_UM_PICTURE_SLOT_CLICK, static_cast<WPARAM>(m_slot), 0);
  }
  CButtonUI::DoEvent(event);
}

bool CThumbnailUI::LoadImage() {
  // The old picture goes first, so each failure below leaves the slot without one. The background
  // image is replaced only on success, which keeps the placeholder visible when the file is absent
  // or does not decode.
  DropImage();
  if (!m_record) return false;
  const std::string path = m_record->LocalPath();
  if (path.empty()) return false;
  auto frames = LoadImageFramesFile(path);
  if (!frames || frames->nWidth <= 0 || frames->nHeight <= 0 || frames->frames.empty()) return false;
  m_image = std::move(frames);
  SetBkImage(L"");
  Invalidate();
  return true;
}

void CThumbnailUI::DropImage() {
  m_image.reset();
  Invalidate();
}

void CThumbnailUI::PaintBkImage(cairo_t* cr) {
  if (!m_image) {
    CButtonUI::PaintBkImage(cr);
    return;
  }
  // Scaled down by the larger of the two ratios when it does not fit,
  // never enlarged, centred in the slot.
  DrawImageFitted(cr, m_image->frames.front(), m_rcItem, 0);
}

// ----------------------------------------------------------- CPictureViewDlg

CPictureViewDlg::CPictureViewDlg(CThumbnailLoader& loader) : CFormUI(false), m_loader(loader) { SetHasShadow(false); }

// The loader may still hold records after the viewer is gone; marking them cancelled stops their
// callbacks, and the callbacks themselves hold only a weak pointer to the link.
CPictureViewDlg::~CPictureViewDlg() { CancelPending(); }

void CPictureViewDlg::SetPictures(std::vector<CairnInfoPtr> pictures, int current) {
  // Null entries are dropped before the index is clamped, so the other methods can dereference any
  // entry and m_current is a valid index unless the list is empty.
  m_pictures.clear();
  for (auto& p : pictures)
    if (p) m_pictures.push_back(std::move(p));
  m_current = m_pictures.empty() ? 0 : std::clamp(current, 0, static_cast<int>(m_pictures.size()) - 1);
}

CControlUI* CPictureViewDlg::CreateControl(LPCTSTR pstrClass) {
  const std::wstring cls = pstrClass;
  // Class names are compared without regard to case, and the size test comes first so that
  // std::equal cannot read past the end of name.
  auto same = [&](const wchar_t* name) {
    return cls.size() == wcslen(name) &&
           std::equal(cls.begin(), cls.end(), name, [](wchar_t a, wchar_t b) { return towlower(a) == towlower(b); });
  };
  if (same(L"ThumbnailUI")) return new CThumbnailUI();
  if (same(L"ImageCoreCtrl")) return new CImageCoreCtrl();
  return nullptr;
}

void CPictureViewDlg::InitWindow() {
  const int cx = ::GetSystemMetrics(SM_CXSCREEN), cy = ::GetSystemMetrics(SM_CYSCREEN);
  if (cx > 0 && cy > 0) {
    m_pm.SetMaxInfo(cx, cy);
    LONG_PTR style = ::GetWindowLongPtr(m_hWnd, GWL_STYLE);
    ::SetWindowLongPtr(m_hWnd, GWL_STYLE, (style & 0x3F3FFFFF) | WS_POPUP);
    LONG_PTR ex = ::GetWindowLongPtr(m_hWnd, GWL_EXSTYLE);
    ::SetWindowLongPtr(m_hWnd, GWL_EXSTYLE, (ex & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)) | WS_EX_TOPMOST);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, cx, cy, SWP_NOACTIVATE);
  }
  m_btnLeft = FindControl(L"btnLeft");
  m_btnRight = FindControl(L"btnRight");
  m_title = FindControl(L"pic_count");
  m_large = static_cast<CImageCoreCtrl*>(m_pm.FindControl(L"imge_show_ctrl"));
  for (int i = 0; i < kSlots; ++i) {
    // Control names count from 1 and slots from 0, so imge_thumbnail_1 is slot 0. A missing
    // control leaves a null entry, which the loops over the slots skip.
    CControlUI* c = FindControl(L"imge_thumbnail_" + std::to_wstring(i + 1));
    m_slotCtrls[i] = c != nullptr ? static_cast<CThumbnailUI*>(c->GetInterface(L"ThumbnailUI")) : nullptr;
    if (m_slotCtrls[i] != nullptr) m_slotCtrls[i]->SetSlot(i);
  }
  // The cast above is unchecked; a control of another class is turned into null here, before
  // anything uses it as a picture control.
  if (m_large != nullptr && m_large->GetInterface(L"ImageCoreCtrl") == nullptr) m_large = nullptr;
  {
    std::lock_guard<std::mutex> g(m_link->lock);
    // Must be set before LoadWindowThumbnails: a cached file is answered during the request
    // itself, and without a window handle that answer would be lost.
    m_link->hwnd = m_hWnd;
  }
  if (m_token.empty()) m_token = CurrentFileViewSession().token;
  // An empty list has to stop here, because its default strip still names picture 0 and the load
  // loop would index into an empty vector.
  if (m_pictures.empty()) return;
  UpdateButtons();
  LayoutWindow();
  LoadWindowThumbnails();
  UpdateTitle();
}

LRESULT CPictureViewDlg::OnDestroy(bool& bHandled) {
  // Repeats what CloseViewer does, for a window that is destroyed by another route. A second pass
  // finds empty maps and changes nothing.
  CancelPending();
  {
    std::lock_guard<std::mutex> g(m_link->lock);
    m_link->hwnd = nullptr;
  }
  return CFormUI::OnDestroy(bHandled);
}

// Marks the records for the loader and empties the map for this window: a load message that was
// already posted then finds no entry and is ignored by OnPictureLoaded.
void CPictureViewDlg::CancelPending() {
  std::lock_guard<std::mutex> g(m_link->lock);
  for (auto& [xid, record] : m_link->records) record->cancelled = true;
  m_link->records.clear();
  m_link->pending.clear();
}

void CPictureViewDlg::CloseViewer() {
  CancelPending();
  {
    std::lock_guard<std::mutex> g(m_link->lock);
    // Cleared before the window ends. The callback posts while holding this lock, so no post to
    // the old handle can follow.
    m_link->hwnd = nullptr;
  }
  if (IsModal())
    EndModal(2);
  else
    Close();
}

void CPictureViewDlg::LayoutWindow() {
  m_strip = LayoutPictureStrip(GetCount(), m_current);
  const bool few = GetCount() <= kSlots;
  for (int i = 0; i < kSlots; ++i) {
    if (m_slotCtrls[i] == nullptr) continue;
    // With more than nine pictures each slot is in use; otherwise only offset to lastSlot are
    // enabled, for example slots 2 to 5 for four pictures.
    m_slotCtrls[i]->SetEnabled(!few || (i >= m_strip.offset && i <= m_strip.lastSlot));
  }
}

void CPictureViewDlg::LoadWindowThumbnails() {
  // The old loads are cancelled before the slots are reused, so a late file cannot land in a slot
  // that now belongs to another picture.
  CancelPending();
  for (CThumbnailUI* slot : m_slotCtrls) {
    if (slot == nullptr) continue;
    slot->DropImage();
    slot->SetRecord(nullptr);
    slot->SetBkImage(L"");
    slot->SetBorderSize(0);
  }
  if (m_large != nullptr) m_large->SetImageFile(true, kEmptyBig);

  // Each load gets a record of its own: a cancelled record stays cancelled
  // for a download still running on it.
  std::weak_ptr<Link> link = m_link;
  for (int i = m_strip.first; i <= m_strip.last; ++i) {
    const int s = SlotOfPicture(i);
    if (s < 0 || s >= kSlots || m_slotCtrls[s] == nullptr) continue;
    auto record = std::make_shared<ThumbnailImage>(m_pictures[i]->xid, m_pictures[i]->file_version, kPictureWidth,
                                                   kPictureHeight);
    CThumbnailUI* slot = m_slotCtrls[s];
    slot->SetRecord(record);
    slot->SetBorderSize(0);
    {
      // The entry must exist before Request, since the answer may come at once. The lock must also
      // be released by then: for a cached file the callback runs on this same thread and takes
      // this mutex, which is not recursive.
      std::lock_guard<std::mutex> g(m_link->lock);
      m_link->pending[record->xid] = s;
      m_link->records[record->xid] = record;
    }
    slot->SetBkImage(kEmptyImage);
    // ImageLoadComplete: on a loader thread (or here, for a cached file).
    record->done = [link](uint64_t xid, int result) {
      if (result != Err_None) {
        LogTools::LogErrorLineW(L"下载缩略图失败", "PictureView/PictureViewDlg", "CPictureViewDlg::ImageLoadComplete",
                                __LINE__);
        return;
      }
      auto l = link.lock();
      if (!l) return;
      std::lock_guard<std::mutex> g(l->lock);
      if (l->hwnd != nullptr) ::PostMessage(l->hwnd, WM_UM_PICTURE_LOADED, 0, static_cast<LPARAM>(xid));
    };
    m_loader.Request(m_token, 0, record);
  }
}

void CPictureViewDlg::OnPictureLoaded(uint64_t xid) {
  int slot = -1;
  {
    std::lock_guard<std::mutex> g(m_link->lock);
    auto it = m_link->pending.find(xid);
    if (it == m_link->pending.end()) return;  // the strip moved on
    slot = it->second;
  }
  if (slot < 0 || slot >= kSlots || m_slotCtrls[slot] == nullptr) return;
  m_slotCtrls[slot]->LoadImage();
  // The large view follows the slot's own file, so it is refreshed only when the arriving picture
  // is the current one.
  if (m_current < GetCount() && m_pictures[m_current]->xid == xid) ShowCurrent();
}

void CPictureViewDlg::ShowCurrent() {
  for (CThumbnailUI* slot : m_slotCtrls)
    if (slot != nullptr) slot->SetBorderSize(0);
  const int s = SlotOfPicture(m_current);
  if (s >= 0 && s < kSlots && m_slotCtrls[s] != nullptr) {
    CThumbnailUI* slot = m_slotCtrls[s];
    slot->SetBorderSize(2);
    // An empty path means the file has not arrived; the large view then shows the placeholder
    // until OnPictureLoaded calls this again.
    const std::wstring path = slot->GetRecord() ? Utf8ToWide(slot->GetRecord()->LocalPath()) : std::wstring();
    if (m_large != nullptr) {
      if (!path.empty()) {
        m_large->SetRotation(m_angles[s]);
        m_large->SetImageFile(false, path);
      } else {
        m_large->SetImageFile(true, kEmptyBig);
      }
    }
  }
  UpdateTitle();
}

void CPictureViewDlg::UpdateTitle() {
  if (m_title == nullptr || m_pictures.empty()) return;
  wchar_t count[64];
  swprintf(count, 64, L" (%d/%d)", m_current + 1, GetCount());
  m_title->SetText(ShownName(m_pictures[m_current]->name) + count);
}

void CPictureViewDlg::UpdateButtons() {
  if (m_btnLeft != nullptr) m_btnLeft->SetEnabled(m_current > 0);
  if (m_btnRight != nullptr) m_btnRight->SetEnabled(m_current < GetCount() - 1);
}

void CPictureViewDlg::ShowPrevious() {
  if (m_current <= 0) return;
  const int old = m_current;
  m_current = old - 1;
  // Tests whether the step lands on the first picture of the strip while others lie before it.
  // With strip 6 to 14, going from 7 to 6 moves the strip to 2 to 10.
  ShowMovedTo(old == m_strip.first + 1 && m_strip.first > 0);
}

void CPictureViewDlg::ShowNext() {
  if (m_current >= GetCount() - 1) return;
  m_current = m_current + 1;
  // The mirror case: with 20 pictures and strip 6 to 14, arriving at 14 moves the strip to 10 to
  // 18.
  ShowMovedTo(m_current == m_strip.last && m_strip.last < GetCount() - 1);
}

void CPictureViewDlg::ShowMovedTo(bool atStripEdge) {
  if (atStripEdge) {
    LayoutWindow();
    // ShowCurrent is not called on this path; the arrival of the current picture's file triggers
    // it and draws the border and the large view.
    LoadWindowThumbnails();
    UpdateTitle();
  } else {
    ShowCurrent();
  }
  UpdateButtons();
}

void CPictureViewDlg::OnSlotClick(int slot) {
  // Inverse of SlotOfPicture. With four pictures and offset 2, a click on slot 3 gives picture 1.
  const int a = slot + m_strip.first - m_strip.offset;
  if (a < 0 || a >= GetCount() || a == m_current) return;
  // Neighbours go through the arrow methods, which decide whether the strip must move. Other
  // clicks strictly inside the strip keep it, and clicks on its ends lay it out around the new
  // picture.
  if (a == m_current + 1) {
    ShowNext();
  } else if (a == m_current - 1) {
    ShowPrevious();
  } else if (a > m_strip.first && a < m_strip.last) {
    m_current = a;
    ShowCurrent();
    UpdateButtons();
  } else {
    m_current = a;
    LayoutWindow();
    LoadWindowThumbnails();
    UpdateTitle();
    UpdateButtons();
  }
}

void CPictureViewDlg::RotateLeft() {
  const int s = SlotOfPicture(m_current);
  if (s < 0 || s >= kSlots) return;
  // The remainder keeps its sign, so left turns run 0, -90, -180, -270 and back to 0.
  m_angles[s] = (m_angles[s] - 90) % 360;
  if (m_large != nullptr) m_large->SetRotation(m_angles[s]);
}

void CPictureViewDlg::RotateRight() {
  const int s = SlotOfPicture(m_current);
  if (s < 0 || s >= kSlots) return;
  m_angles[s] = (m_angles[s] + 90) % 360;
  if (m_large != nullptr) m_large->SetRotation(m_angles[s]);
}

void CPictureViewDlg::OnDownload() {
  if (m_pictures.empty()) return;
  // Picked before the folder browser opens, so the download concerns the picture that was current
  // when the button was pressed.
  CairnInfoPtr picture = m_pictures[m_current];
  win32::BrowseFolderRequest request;
  request.owner = ::GetActiveWindow();
  request.title = WideToUtf8(Str(L"STR_SELECTF_FOLDER_DLG_TITLE"));
  request.startFolder = StartFolder();
  std::string chosen;
  if (!win32::BrowseForFolder(request, chosen) || chosen.empty()) return;
  {
    std::lock_guard<std::mutex> g(g_lastFolderLock);
    g_lastFolder = chosen;
  }
  if (m_downloader) {
    m_downloader(picture, chosen);
  } else {
    CFileViewControl::DownloadItemsTo(chosen, {picture}, {}, CurrentFileViewSession());
  }
}

size_t CPictureViewDlg::PendingCount() const {
  size_t waiting = 0;
  std::lock_guard<std::mutex> g(m_link->lock);
  // Entries stay in the map after their file arrives, hence the HasImage test. Slot numbers were
  // range-checked when they were stored.
  for (const auto& [xid, slot] : m_link->pending)
    if (m_slotCtrls[slot] != nullptr && !m_slotCtrls[slot]->HasImage()) ++waiting;
  return waiting;
}

size_t CPictureViewDlg::LoadedSlotCount() const {
  size_t n = 0;
  for (CThumbnailUI* slot : m_slotCtrls)
    if (slot != nullptr && slot->HasImage()) ++n;
  return n;
}

void CPictureViewDlg::Notify(TNotifyUI& msg) {
  if (msg.pSender == nullptr || msg.sType != DUI_MSGTYPE_CLICK) return;
  const std::wstring name = msg.pSender->GetName();
  if (name == L"btnclose")
    CloseViewer();
  else if (name == L"btnLeft")
    ShowPrevious();
  else if (name == L"btnRight")
    ShowNext();
  else if (name == L"btnRotateLeft")
    RotateLeft();
  else if (name == L"btnRotateRifht")
    RotateRight();
  else if (name == L"btnDownload")
    OnDownload();
  // "btnDelete": nothing yet; the viewer deletes nothing.
}

bool CPictureViewDlg::ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  switch (uMsg) {
    // The arrow keys count as handled even at either end of the list, where the move does nothing;
    // other keys go on to the base class.
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE)
        CloseViewer();
      else if (wParam == VK_LEFT)
        ShowPrevious();
      else if (wParam == VK_RIGHT)
        ShowNext();
      else
        break;
      lRes = 0;
      return true;
    case WM_UM_PICTURE_SLOT_CLICK:
      OnSlotClick(static_cast<int>(wParam));
      lRes = 0;
      return true;
    case WM_UM_PICTURE_LOADED:
      OnPictureLoaded(static_cast<uint64_t>(lParam));
      lRes = 0;
      return true;
    default:
      break;
  }
  return CFormUI::ProcessWindowMessage(uMsg, wParam, lParam, lRes);
}
