/*
 * Binds a record to the controls of one tile, chooses its picture and paints its state.
 * InitControls has to run before Show, because Show fills only the parts already found and passes
 * over null ones. UpdateLook derives the colours and border from the selection and the hover flag,
 * so a change to either must be followed by a call to it. The end of a rename and the opening of a
 * picture are handed to the view.
 */
#include "TileItemUI.h"

#include <cwctype>

#include "FileViewRename.h"
#include "FileViewText.h"
#include "IconViewUI.h"
#include "ImageUI.h"
#include "ShownName.h"
#include "StringHelper.h"

using namespace DuiLib;

namespace {

// "#AARRGGBB" (leading blanks and one "#" skipped) as a colour.
uint32_t ReadColor(const CDuiString& text) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  if (i < text.size() && text[i] == L'#') ++i;
  // Eight digits fill all four channels; a six-digit text such as "#D9F2FD" leaves the alpha byte
  // 0. Text without hex digits gives 0.
  return static_cast<uint32_t>(std::wcstoul(text.c_str() + i, nullptr, 16));
}

}  // namespace

void* TileItemUI::GetInterface(const CDuiString& name) {
  if (name == L"TileItemUI") return this;
  return CListContainerElementUI::GetInterface(name);
}

void TileItemUI::SetAttribute(const CDuiString& name, const CDuiString& value) {
  if (name == L"normalbkcolor")
    m_normalColor = ReadColor(value);
  else if (name == L"selectedbkcolor")
    m_selectedColor = ReadColor(value);
  else if (name == L"hotbkcolor")
    m_hotColor = ReadColor(value);
  else
    CListContainerElementUI::SetAttribute(name, value);
}

void TileItemUI::InitControls() {
  if (auto* c = Part(L"file_ico")) m_icon = static_cast<CImageUI*>(c->GetInterface(L"ImageUI"));
  m_lock = Part(L"lockIcon");
  FindNameParts(L"file_name", L"file_name_search");
  m_nameBox = Part(L"parentVerLayout");
  UpdateLook();
}

void TileItemUI::OnRenameEnd(bool accept) {
  if (m_view != nullptr) m_view->OnTileRenameEnd(this, accept);
}

std::wstring TileItemUI::Name() const {
  // The record comes first because the label holds the ShownName form, not the name itself.
  if (m_item) return m_item->name;
  return m_name ? std::wstring(m_name->GetText()) : std::wstring();
}

void TileItemUI::Show(const CairnInfoPtr& item, const std::string& thumbnail) {
  // A null record is stored too: the controls then keep their earlier content, and Name() falls
  // back to the label.
  m_item = item;
  if (!item) return;
  const CairnInfo& r = *item;
  SetName(r.name);
  if (m_name) m_name->SetText(ShownName(r.name));
  if (m_nameSearch) m_nameSearch->SetText(EscapeHtmlText(ShownName(r.name)));
  if (m_nameBox) m_nameBox->SetToolTip(ShownName(r.name));
  if (m_lock) m_lock->SetVisible(r.locked == 1);
  if (m_icon) {
    std::wstring image;
    bool fromSkin = true;
    if (!thumbnail.empty() && r.is_folder != 1) {
      image = Utf8ToWide(thumbnail);
      fromSkin = false;
    } else {
      image = fileview::TileIconOf(r);
      if (r.cut_mark != 0) image = fileview::CutIconName(image);
    }
    // Reloads only when the image changes. Each branch clears the other source first, so that an
    // icon and a thumbnail are not set together.
    if (image != m_shownImage) {
      // A skin icon is drawn from the paint manager's image cache; a
      // thumbnail is read from disk.
      if (fromSkin) {
        m_icon->SetImageFile(L"", false);
        m_icon->SetBkImage(image);
      } else {
        m_icon->SetBkImage(L"");
        m_icon->SetImageFile(image, false);
      }
      m_shownImage = image;
    }
  }
  // During a rename the box holds the user's typing, which a repeated Show must not overwrite.
  if (!m_editing && m_edit) m_edit->SetText(r.name);
}

void TileItemUI::UpdateLook() {
  // Selection is tested before hover, so a selected tile keeps its colours under the pointer.
  if (IsSelected()) {
    SetBkColor(m_selectedColor);
    SetBorderSize(1);
    SetBorderColor(0xFFABD6EA);
  } else if (m_hot) {
    SetBkColor(m_hotColor);
    SetBorderSize(1);
    SetBorderColor(0xFFD9F2FD);
  } else {
    SetBkColor(m_normalColor);
    SetBorderSize(0);
  }
  SetBorderRound({3, 3});
}

void TileItemUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_MOUSEENTER) {
    m_hot = IsEnabled();
    UpdateLook();
  } else if (event.Type == UIEVENT_MOUSELEAVE) {
    // A leave event whose point is still inside the tile does not end the hover.
    if (!PtInRectUI(m_rcItem, event.ptMouse)) {
      m_hot = false;
      UpdateLook();
    }
  }
  CListContainerElementUI::DoEvent(event);
}

bool TileItemUI::Activate() {
  if (m_editing) return false;
  // When the view does not open the picture, the base class's activation runs instead.
  if (m_view && m_item && fileview::IsPictureName(m_item->name) && m_view->OpenPicture(this)) return true;
  return CListContainerElementUI::Activate();
}

void TileItemUI::EndRenameVisual() {
  m_editing = false;
  if (m_edit) m_edit->SetVisible(false);
  if (m_name) m_name->SetVisible(true);
}
