#pragma once
// One tile of the icon view ("FileIconItem.xml"): the large icon, or the
// picture's thumbnail once loaded, with the name under it and the rename box.
// Like a line of the list view it is a control only for a tile in view and
// shows whichever record the view binds to it.
#include <string>

#include "CairnInfo.h"
#include "FileItemUI.h"
#include "ui/UIlib.h"

class CIconViewUI;
class CImageUI;

class TileItemUI : public CFileItemUI {
 public:
  explicit TileItemUI(CIconViewUI* view) : m_view(view) {}
  DuiLib::LPCTSTR GetClass() const override { return L"TileItemUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void SetAttribute(const DuiLib::CDuiString& name, const DuiLib::CDuiString& value) override;
  void DoEvent(DuiLib::TEventUI& event) override;
  bool Activate() override;

  void InitControls();
  // Shows `item`; `thumbnail` is the local path of its loaded thumbnail (UTF-8, empty: the icon).
  void Show(const CairnInfoPtr& item, const std::string& thumbnail);
  std::wstring Name() const;

  void EndRenameVisual() override;
  // The image shown ("" before the first Show).
  const std::wstring& ShownImage() const { return m_shownImage; }

 private:
  void ShowSelection() override { UpdateLook(); }
  void UpdateLook();
  void OnRenameEnd(bool accept) override;

  CIconViewUI* m_view;
  bool m_hot = false;
  uint32_t m_normalColor = 0, m_selectedColor = 0, m_hotColor = 0;
  std::wstring m_shownImage;
  CImageUI* m_icon = nullptr;
  DuiLib::CControlUI* m_lock = nullptr;
  DuiLib::CControlUI* m_nameBox = nullptr;
};
