/*
 * Paints the bar after recomputing the stretch flag, since the filled width changes with value and
 * size; a right edge of 3 still cuts, 4 stretches.
 */
#include "VornHoldProgressUI.h"

void* CVornHoldProgressUI::GetInterface(const DuiLib::CDuiString& name) {
  if (name == L"VornHoldProgress") return this;
  return CProgressUI::GetInterface(name);
}

void CVornHoldProgressUI::UpdateStretch() {
  // Set directly: SetStretchForeImage would invalidate on every paint.
  m_bStretchForeImage = GetForeRect().right > 3;
}

void CVornHoldProgressUI::PaintStatusImage(cairo_t* cr) {
  UpdateStretch();
  CProgressUI::PaintStatusImage(cr);
}
