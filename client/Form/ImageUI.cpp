/*
 * Loads pictures as lists of frames and paints them fitted into two kinds of control. Skin
 * pictures other than GIFs are copied out of the paint manager's cache; GIFs are decoded from the
 * skin's bytes, and disk files go straight to the decoder. Both controls change their picture in
 * SetImageFile and draw it in PaintBkImage. The animated one also runs a timer that is killed and
 * set again for each frame, because each frame has a delay of its own.
 */
#include "ImageUI.h"

#include <cairo.h>

#include "StringHelper.h"

using namespace DuiLib;

namespace {

bool IsGifPath(const CDuiString& path) {
  size_t dot = path.rfind(L'.');
  if (dot == CDuiString::npos) return false;
  CDuiString ext = path.substr(dot + 1);
  // Setting bit 0x20 turns an ASCII capital into its small letter: "G" is 0x47 and becomes 0x67,
  // "g". So "a.GIF" passes, while "a.gifx" fails on its length.
  return ext.size() == 3 && (ext[0] | 0x20) == L'g' && (ext[1] | 0x20) == L'i' && (ext[2] | 0x20) == L'f';
}

// One frame holding a copy of a cached picture.
std::unique_ptr<TImageFramesUI> FramesFromSurface(cairo_surface_t* src) {
  int w = cairo_image_surface_get_width(src), h = cairo_image_surface_get_height(src);
  if (w <= 0 || h <= 0) return nullptr;
  // A copy of its own, so the frames do not depend on how long the cache keeps the picture.
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(copy);
  cairo_set_source_surface(cr, src, 0, 0);
  // SOURCE replaces the target's pixels, alpha included, instead of blending over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  auto frames = std::make_unique<TImageFramesUI>();
  frames->nWidth = w;
  frames->nHeight = h;
  frames->frames.push_back(copy);
  frames->delays.push_back(0);
  return frames;
}

std::unique_ptr<TImageFramesUI> LoadDiskImage(const CDuiString& path) {
  auto frames = LoadImageFramesFile(WideToUtf8(path));
  // A result without a size or frames counts as no picture; the paint code relies on this when it
  // takes the first frame unchecked.
  if (frames && (frames->nWidth <= 0 || frames->nHeight <= 0 || frames->frames.empty())) return nullptr;
  return frames;
}

}  // namespace

bool ReadSkinFile(const CDuiString& path, std::string& bytes) {
  bytes.clear();
  return CResourceUI::Default().LoadFile(path, bytes);
}

std::unique_ptr<TImageFramesUI> LoadSkinBitmap(const CDuiString& path, CPaintManagerUI* pm) {
  if (path.empty()) return nullptr;
  // The cache path gives one surface, which would lose the further frames of a GIF.
  if (!IsGifPath(path) && pm != nullptr) {
    const TImageInfo* info = pm->GetImageEx(path);
    if (info == nullptr || info->surface == nullptr) return nullptr;
    return FramesFromSurface(info->surface);
  }
  std::string bytes;
  if (!ReadSkinFile(path, bytes)) return nullptr;
  auto frames = LoadImageFrames(bytes);
  if (frames && (frames->nWidth <= 0 || frames->nHeight <= 0 || frames->frames.empty())) return nullptr;
  return frames;
}

// ---------------------------------------------------------------- CImageUI

void* CImageUI::GetInterface(const CDuiString& name) {
  if (name == L"ImageUI") return static_cast<CImageUI*>(this);
  return CLabelUI::GetInterface(name);
}

void CImageUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"image")
    SetImageFile(value, true);
  else
    CLabelUI::SetAttribute(name, value);
}

void CImageUI::SetImageFile(const CDuiString& path, bool fromSkin) {
  m_path = path;
  m_image.reset();
  if (path.empty())
    m_image.reset();
  else
    m_image = fromSkin ? LoadSkinBitmap(path, m_pManager) : LoadDiskImage(path);
  Invalidate();
}

void CImageUI::DoEvent(TEventUI& event) {
  // Posted, so the window handles the click after this event has run to its end and may then
  // replace the picture.
  if (event.Type == UIEVENT_BUTTONDOWN && m_pManager != nullptr && m_pManager->GetPaintWindow() != nullptr)
    ::PostMessage(m_pManager->GetPaintWindow(), WM_UM_IMAGE_CLICKED, 0, 0);
  CLabelUI::DoEvent(event);
}

void CImageUI::PaintBkImage(cairo_t* cr) {
  // Without a picture of its own it draws its skin background (the paint
  // manager's cached image), as any label does.
  if (m_path.empty() || !m_image) {
    CLabelUI::PaintBkImage(cr);
    return;
  }
  DrawImageFitted(cr, m_image->frames.front(), m_rcItem, 0);
}

// ---------------------------------------------------------------- CImageCoreCtrl

CImageCoreCtrl::~CImageCoreCtrl() { StopAnimation(); }

void* CImageCoreCtrl::GetInterface(const CDuiString& name) {
  if (name == L"ImageCoreCtrl") return static_cast<CImageCoreCtrl*>(this);
  return CControlUI::GetInterface(name);
}

void CImageCoreCtrl::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"image")
    SetImageFile(true, value);
  else
    CControlUI::SetAttribute(name, value);
}

void CImageCoreCtrl::StopAnimation() {
  // The timer is only set for more than one frame, so the old count must still be there when this
  // runs.
  if (m_frameCount > 1 && m_pManager != nullptr) m_pManager->KillTimer(this, kAnimationTimer);
  m_frameIndex = 0;
  m_frameCount = 0;
}

void CImageCoreCtrl::SetImageFile(bool fromSkin, const std::wstring& path) {
  m_path = path;
  // Stops the old animation before the new picture sets its own frame count.
  if (m_image) {
    StopAnimation();
    m_image.reset();
  }
  if (path.empty())
    m_image.reset();
  else
    m_image = fromSkin ? LoadSkinBitmap(path, m_pManager) : LoadDiskImage(path);
  if (m_image && m_image->frames.size() > 1) {
    m_frameIndex = 0;
    m_frameCount = static_cast<int>(m_image->frames.size());
    if (m_pManager != nullptr) m_pManager->SetTimer(this, kAnimationTimer, DelayMillis(m_image->delays.front()));
  }
  Invalidate();
}

void CImageCoreCtrl::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_TIMER && event.wParam == kAnimationTimer) {
    // The timer is left running here, so play goes on from the same frame at the first tick after
    // the control is shown again.
    if (!IsVisible() || !m_image || m_frameCount <= 1) return;  // paused while hidden
    m_pManager->KillTimer(this, kAnimationTimer);
    // The frame shown now stays for its own delay; then the next one comes.
    int shown = (m_frameIndex + 1) % m_frameCount;
    // With three frames, index 2 is followed by (2 + 1) % 3 = 0, the first frame again.
    m_frameIndex = shown;
    // A delay list shorter than the frames gives 0, which DelayMillis turns into 100 ms; a delay
    // of 7 gives 70 ms.
    int delay = shown < static_cast<int>(m_image->delays.size()) ? m_image->delays[shown] : 0;
    m_pManager->SetTimer(this, kAnimationTimer, DelayMillis(delay));
    Invalidate();
    return;
  }
  CControlUI::DoEvent(event);
}

void CImageCoreCtrl::PaintBkImage(cairo_t* cr) {
  if (!m_image) return;
  int index = m_frameIndex < static_cast<int>(m_image->frames.size()) ? m_frameIndex : 0;
  DrawImageFitted(cr, m_image->frames[index], m_rcItem, m_angle);
}
