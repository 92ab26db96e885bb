#pragma once
// Image controls that keep a picture's aspect ratio inside a control of any
// size (never enlarging it): CImageUI (file icons, captcha and QR pictures)
// and CImageCoreCtrl (the picture viewer's canvas, with GIF frames played on
// their own delays and rotation about the centre). Pictures come from the
// skin or from a file on disk; one that cannot be read leaves the control
// without a picture, and it then draws nothing of its own.
#include <memory>
#include <string>
#include <vector>

#include "ui/UIlib.h"

// Posted (no arguments) to the control's window when a CImageUI is pressed.
constexpr UINT WM_UM_IMAGE_CLICKED = 1090;

// The bytes of one file of the module's skin (folder or archive, names
// compared without case); false when it is not there.
bool ReadSkinFile(const DuiLib::CDuiString& path, std::string& bytes);
// A skin picture as premultiplied ARGB frames: a GIF keeps every frame and
// its delays, other pictures give one frame (through the paint manager's
// image cache when one is given). Null when missing, undecodable or empty.
std::unique_ptr<DuiLib::TImageFramesUI> LoadSkinBitmap(const DuiLib::CDuiString& path, DuiLib::CPaintManagerUI* pm);

class CImageUI : public DuiLib::CLabelUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"ImageUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void SetAttribute(const DuiLib::CDuiString& name, const DuiLib::CDuiString& value) override;
  void DoEvent(DuiLib::TEventUI& event) override;
  void PaintBkImage(cairo_t* cr) override;

  void SetImageFile(const DuiLib::CDuiString& path, bool fromSkin);
  const DuiLib::CDuiString& GetImagePath() const { return m_path; }
  bool HasImage() const { return m_image != nullptr; }

 protected:
  DuiLib::CDuiString m_path;
  std::unique_ptr<DuiLib::TImageFramesUI> m_image;
};

class CImageCoreCtrl : public DuiLib::CControlUI {
 public:
  static constexpr UINT kAnimationTimer = 1153;

  ~CImageCoreCtrl() override;
  DuiLib::LPCTSTR GetClass() const override { return L"ImageCoreCtrlUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void SetAttribute(const DuiLib::CDuiString& name, const DuiLib::CDuiString& value) override;
  void DoEvent(DuiLib::TEventUI& event) override;
  void PaintBkImage(cairo_t* cr) override;

  void SetImageFile(bool fromSkin, const std::wstring& path);
  void SetRotation(int degrees) {
    m_angle = degrees;
    Invalidate();
  }
  int GetRotation() const { return m_angle; }
  bool HasImage() const { return m_image != nullptr; }
  bool IsAnimating() const { return m_frameCount > 1; }
  int GetFrameIndex() const { return m_frameIndex; }
  int GetFrameCount() const { return m_frameCount; }
  // The timer period for a frame's delay (hundredths; 0 plays at 100 ms).
  static UINT DelayMillis(int hundredths) { return hundredths == 0 ? 100u : static_cast<UINT>(hundredths) * 10u; }

 private:
  void StopAnimation();

  std::wstring m_path;
  std::unique_ptr<DuiLib::TImageFramesUI> m_image;
  int m_frameIndex = 0;
  int m_frameCount = 0;
  int m_angle = 0;
};
