#pragma once
// The progress bar of a transfer line. Its fore image is stretched over the
// filled part only once that part is more than 3 pixels long; shorter, the
// image is cut instead, so a bar that has just begun shows the image's start
// rather than the whole image squeezed into a sliver.
#include "ui/UIlib.h"

class CVornHoldProgressUI : public DuiLib::CProgressUI {
 public:
  DuiLib::LPCTSTR GetClass() const override { return L"VornHoldProgressUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void PaintStatusImage(cairo_t* cr) override;
  // Sets the stretch flag by the rule for the bar's current value and size.
  void UpdateStretch();
};
