#pragma once
// The picture viewer: a full-screen, topmost, modal window that shows the
// pictures of a folder one at a time, large, with a strip of nine
// thumbnails below, arrows to go left and right, quarter turns and a
// download. The pictures come from the thumbnail loader at 1024 x 768; the
// large picture and the thumbnail of a picture are the same cache file.
//
// The strip: with more than nine pictures it shows nine of them around the
// current one (slots 0 to 8); with nine or fewer it shows all of them,
// centred, and the slots left and right of them are disabled.
//
// Threads: the viewer lives on the window thread. A finished load arrives on
// a loader thread and only posts WM_UM_PICTURE_LOADED (lParam: the xid) to
// the viewer's window, through a link that the viewer cuts (under the same
// lock) when it closes, so a late answer never reaches a viewer that is gone.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CairnInfo.h"
#include "FormUI.h"
#include "ThumbnailLoader.h"
#include "ui/UIlib.h"

class CImageCoreCtrl;

constexpr UINT WM_UM_PICTURE_SLOT_CLICK = 6001;  // wParam: slot number
constexpr UINT WM_UM_PICTURE_LOADED = 6002;      // lParam: the picture's xid

// Which pictures the strip shows and where: pictures first..last sit in the
// slots offset..lastSlot.
struct PictureStrip {
  int first = 0;
  int last = 0;
  int offset = 0;
  int lastSlot = 0;
  bool operator==(const PictureStrip&) const = default;
};

// The strip for `count` pictures (at least 1) with `current` shown.
PictureStrip LayoutPictureStrip(int count, int current);

// One slot of the strip: a button that draws its picture fitted and centred
// and tells its window when it is clicked.
class CThumbnailUI : public DuiLib::CButtonUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"ThumbnailUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;
  void DoEvent(DuiLib::TEventUI& event) override;
  void PaintBkImage(cairo_t* cr) override;

  void SetSlot(int slot) { m_slot = slot; }
  int GetSlot() const { return m_slot; }
  const ThumbnailImagePtr& GetRecord() const { return m_record; }
  void SetRecord(ThumbnailImagePtr record) { m_record = std::move(record); }
  // Loads the record's file (dropping the old picture); false when it does
  // not decode.
  bool LoadImage();
  void DropImage();
  bool HasImage() const { return m_image != nullptr; }

 private:
  int m_slot = 0;
  ThumbnailImagePtr m_record;
  std::unique_ptr<DuiLib::TImageFramesUI> m_image;
};

class CPictureViewDlg : public CFormUI, public DuiLib::IDialogBuilderCallback {
 public:
  static constexpr int kSlots = 9;
  static constexpr int kPictureWidth = 1024;
  static constexpr int kPictureHeight = 768;

  // Saves a picture into a local folder (UTF-8); the explorer hands the file
  // browser's download here.
  using Downloader = std::function<void(const CairnInfoPtr& picture, const std::string& folder)>;

  explicit CPictureViewDlg(CThumbnailLoader& loader);
  ~CPictureViewDlg() override;

  // Set by the opener before the window is made: the pictures (at least
  // one) in the view's order and the index of the one to show.
  void SetPictures(std::vector<CairnInfoPtr> pictures, int current);
  // The session token for the loader (default: the current session's).
  void SetToken(std::string token) { m_token = std::move(token); }
  void SetDownloader(Downloader downloader) { m_downloader = std::move(downloader); }

  DuiLib::CDuiString GetFormName() const override { return L"PictureViewDlg"; }
  DuiLib::CDuiString GetSkinFile() const override { return L"PictureView.xml"; }
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  bool ProcessWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) override;
  LRESULT OnDestroy(bool& bHandled) override;

  // The viewer's actions (buttons, keys and slot clicks come here).
  void ShowPrevious();
  void ShowNext();
  void RotateLeft();
  void RotateRight();
  void OnSlotClick(int slot);
  void OnDownload();
  // Cancels the pending loads and ends the modal run with 2.
  void CloseViewer();

  int GetCurrent() const { return m_current; }
  int GetCount() const { return static_cast<int>(m_pictures.size()); }
  const PictureStrip& GetStrip() const { return m_strip; }
  int GetSlotAngle(int slot) const { return m_angles[slot]; }
  CThumbnailUI* GetSlotControl(int slot) const { return m_slotCtrls[slot]; }
  CImageCoreCtrl* GetLargePicture() const { return m_large; }
  // Pictures of the strip whose file has not arrived.
  size_t PendingCount() const;
  size_t LoadedSlotCount() const;

 private:
  // What a loader thread may touch: the window to post to (null once the
  // viewer closed) and the pending map, under one lock.
  struct Link {
    std::mutex lock;
    HWND hwnd = nullptr;
    std::map<uint64_t, int> pending;  // xid -> slot
    std::map<uint64_t, ThumbnailImagePtr> records;
  };

  void LayoutWindow();
  void LoadWindowThumbnails();
  void CancelPending();
  void ShowCurrent();
  void UpdateButtons();
  // Shows the picture the current one has moved to; at the edge of the
  // thumbnail strip, with more pictures beyond it, the strip moves first.
  void ShowMovedTo(bool atStripEdge);
  void UpdateTitle();
  void OnPictureLoaded(uint64_t xid);
  int SlotOfPicture(int index) const { return m_strip.offset + (index - m_strip.first); }

  CThumbnailLoader& m_loader;
  std::shared_ptr<Link> m_link = std::make_shared<Link>();
  std::vector<CairnInfoPtr> m_pictures;
  int m_current = 0;
  PictureStrip m_strip;
  int m_angles[kSlots] = {};
  CThumbnailUI* m_slotCtrls[kSlots] = {};
  CImageCoreCtrl* m_large = nullptr;
  DuiLib::CControlUI* m_btnLeft = nullptr;
  DuiLib::CControlUI* m_btnRight = nullptr;
  DuiLib::CControlUI* m_title = nullptr;
  std::string m_token;
  Downloader m_downloader;
};
