#pragma once
// A list of the message window whose line up and line down scroll by a
// fixed number of pixels (about one row of its skin) instead of the list's
// own step.
#include "ui/UIlib.h"

template <int Step>
class CStepListUI : public DuiLib::CListUI {
 public:
  static constexpr int kLineStep = Step;
  void LineUp() override { ScrollBy(-kLineStep); }
  void LineDown() override { ScrollBy(kLineStep); }

 private:
  void ScrollBy(int dy) {
    SIZE pos = GetScrollPos();
    pos.cy += dy;
    SetScrollPos(pos);
  }
};
