#pragma once
// CTextExUI (skin class "TextEx"): a label that wraps its text and can draw
// it as markup with links. It remembers the link rectangles and texts of its
// last paint (up to 20) and the size it last estimated for an available
// size, so a layout that asks again for the same room is answered at once.
// Links send no notification; the hand cursor shows over a label that drew
// one. Window thread only.
#include "ui/UIlib.h"

class CTextExUI : public DuiLib::CLabelUI {
 public:
  static constexpr int kMaxLinks = 20;

  CTextExUI();
  DuiLib::LPCTSTR GetClass() const override { return L"TextUIEx"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  unsigned GetControlFlags() const override;
  void SetText(const DuiLib::CDuiString& text) override;
  void SetAttribute(const DuiLib::CDuiString& name, const DuiLib::CDuiString& value) override;
  SIZE EstimateSize(SIZE szAvailable) override;
  void PaintText(cairo_t* cr) override;

  int GetLinkCount() const { return m_nLinks; }
  RECT GetLinkRect(int i) const { return i >= 0 && i < m_nLinks ? m_rcLinks[i] : RECT{}; }
  DuiLib::CDuiString GetLinkText(int i) const { return i >= 0 && i < m_nLinks ? m_sLinks[i] : DuiLib::CDuiString(); }

 private:
  int m_nLinks = 0;
  RECT m_rcLinks[kMaxLinks]{};
  DuiLib::CDuiString m_sLinks[kMaxLinks];
  SIZE m_szCachedFor{-1, -1};
  SIZE m_szCached{-1, -1};
};
