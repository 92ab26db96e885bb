#pragma once
// The path bar of a file window: the folders from the space's root to the
// current one as links joined by " > ", and a back button to the parent.
// When the links do not fit, the folders after the root fold into one "..."
// link (to the last folded folder); the root, "..." and the current folder
// always stay, and a path of one or two folders never folds.
//
// Folder names are outside text: they are escaped before they go into the
// link markup. Window thread only.
#include <functional>
#include <string>
#include <vector>

#include "CairnInfo.h"
#include "ui/UIlib.h"

struct FileViewHooks;

class CNavTextUI : public DuiLib::CTextUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"NavTextUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void SetPos(RECT rc, bool bNeedInvalidate = true) override;
  void SetText(const DuiLib::CDuiString& text) override;
  void DoEvent(DuiLib::TEventUI& event) override;
  void PaintText(cairo_t* cr) override;

  void SetPath(const std::vector<CairnInfoPtr>& path);
  const std::vector<CairnInfoPtr>& Path() const { return m_path; }
  // Shows `folder`: an ancestor in the path cuts the path back to it (and
  // refreshes its record), any other folder is appended.
  void DisplayNavLinkView(const CairnInfoPtr& folder);
  // The record a link shows (link 0 the root, 1 "..." while folded).
  CairnInfoPtr GetNavItem(int link) const;
  int HiddenCount() const { return m_hidden; }
  // The text as fitted into the width at the last layout (markup).
  const std::wstring& FittedText() const { return m_fitted; }
  // Fits the path into `width` pixels (what a layout does).
  void Fit(int width);

 private:
  std::wstring Link(size_t i, bool underline) const;
  std::wstring Compose(int hidden, int hover) const;
  void Relayout();

  std::vector<CairnInfoPtr> m_path;
  int m_hidden = 0;
  int m_hover = -1;
  std::wstring m_fitted;
};

class CNavFolderLinkUI : public DuiLib::CHorizontalLayoutUI {
 public:
  using Navigate = std::function<void(const CairnInfoPtr& folder)>;
  DuiLib::LPCTSTR GetClass() const override { return L"NavFolderLink"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoInit() override;
  void SetText(const DuiLib::CDuiString& text) override;

  void SetNavigate(Navigate navigate) { m_navigate = std::move(navigate); }
  void ShowFolder(const CairnInfoPtr& folder);
  // Before a space root is shown: no path, back disabled, no text.
  void Reset();
  CNavTextUI* Text() const { return m_text; }
  DuiLib::CControlUI* Back() const { return m_back; }

 private:
  bool OnTextNotify(void* param);
  bool OnBackNotify(void* param);

  CNavTextUI* m_text = nullptr;
  DuiLib::CControlUI* m_back = nullptr;
  Navigate m_navigate;
};

// The controls of the file views that a skin names ("FileListView",
// "FileTileView", "NavFolderLink", "NavText"); null for any other class. The
// two views get `hooks`, the file window's callbacks, as they are made.
DuiLib::CControlUI* CreateFileViewControl(DuiLib::LPCTSTR pstrClass, const FileViewHooks& hooks);
