/*
 * Keeps the page position as an index counted from the end that the direction names, so the last
 * page can be asked for without knowing the total.
 */
#include "ExplorerPaging.h"

void ExplorerPaging::Reset() {
  m_sortKey = 1;
  m_direction = 1;
  m_index = 0;
  m_count = 0;
}

ExplorerPaging::Press ExplorerPaging::OnButton(Button button) {
  switch (button) {
    case Button::kFirst:
      m_index = 0;
      m_direction = 1;
      break;
    case Button::kLast:
      m_index = 0;
      m_direction = -1;
      break;
    case Button::kPrev:
      if (m_direction == 1) {
        if (m_index == 0) return Press::kFrontEnd;
        --m_index;
      } else {
        // Counted from the back, an earlier page has the higher index: kLast gives 0, and kPrev
        // then gives 1.
        ++m_index;
      }
      break;
    case Button::kNext:
      if (m_direction == -1) {
        if (m_index == 0) return Press::kLastEnd;
        --m_index;
      } else {
        ++m_index;
      }
      break;
  }
  if (m_index < 0) m_index = 0;
  m_count = 0;
  return Press::kLoad;
}

PagingButtons ExplorerPaging::OnPageLoaded(int count) {
  m_count = count;
  PagingButtons b;
  if (count <= 0) {
    // With 510 items, index 2 from the front loads empty; first, last and the way back are
    // enabled.
    if (m_index > 0) {
      b.first = b.last = true;
      b.prev = m_direction == 1;
      b.next = m_direction == -1;
    }
    return b;
  }
  // Only a full page, 255 items or more, suggests another page beyond it.
  const bool full = count >= kPageSize;
  if (m_direction == 1) {
    b.first = b.prev = m_index != 0;
    b.next = b.last = full;
  } else {
    b.first = b.prev = full;
    b.next = b.last = m_index != 0;
  }
  return b;
}
