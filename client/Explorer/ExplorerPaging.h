#pragma once
// The explorer's paging through a file window's sub-files display: the state
// the four buttons change, what a press asks for, and which buttons a loaded
// page enables. Plain data; the explorer window does the loading and boxes.
#include <cstdint>
#include <string>

struct PagingButtons {
  bool first = false;
  bool prev = false;
  bool next = false;
  bool last = false;
  bool operator==(const PagingButtons&) const = default;
};

class ExplorerPaging {
 public:
  static constexpr int kPageSize = 255;
  enum class Button { kFirst, kPrev, kNext, kLast };
  enum class Press {
    kLoad,      // load page `Index()` in `Direction()`
    kFrontEnd,  // already on the first page: the front-end box, nothing loads
    kLastEnd,   // already on the last page: the last-end box, nothing loads
  };

  // Sort key 1, direction 1 (counted from the first page), index 0, count 0.
  void Reset();
  // A button press; on kLoad the index and direction are the page to load
  // and the loaded page's count is 0 until it arrives.
  Press OnButton(Button button);
  // The loaded page had `count` items: the buttons to enable.
  PagingButtons OnPageLoaded(int count);

  int SortKey() const { return m_sortKey; }
  void SetSortKey(int key) { m_sortKey = key; }
  int Direction() const { return m_direction; }
  int Index() const { return m_index; }
  int Count() const { return m_count; }

 private:
  int m_sortKey = 1;
  int m_direction = 1;
  int m_index = 0;
  int m_count = 0;
};
