// The explorer's paging through a file window's sub-files display.
#include <gtest/gtest.h>

#include "ExplorerPaging.h"

namespace {

using B = ExplorerPaging::Button;
using P = ExplorerPaging::Press;

TEST(ExplorerPaging, PressesMoveThePageOrHitTheEnds) {
  ExplorerPaging paging;
  // On the first page counted from the front, "previous" is the front end.
  EXPECT_EQ(paging.OnButton(B::kPrev), P::kFrontEnd);
  EXPECT_EQ(paging.Index(), 0);
  // Last, then previous: page 1 counted from the back.
  EXPECT_EQ(paging.OnButton(B::kLast), P::kLoad);
  EXPECT_EQ(paging.Direction(), -1);
  EXPECT_EQ(paging.OnButton(B::kPrev), P::kLoad);
  EXPECT_EQ(paging.Index(), 1);
  EXPECT_EQ(paging.Direction(), -1);
  EXPECT_EQ(paging.OnButton(B::kNext), P::kLoad);
  EXPECT_EQ(paging.Index(), 0);
  // On the last page counted from the back, "next" is the last end.
  EXPECT_EQ(paging.OnButton(B::kNext), P::kLastEnd);
  EXPECT_EQ(paging.OnButton(B::kFirst), P::kLoad);
  EXPECT_EQ(paging.Index(), 0);
  EXPECT_EQ(paging.Direction(), 1);
  EXPECT_EQ(paging.OnButton(B::kNext), P::kLoad);
  EXPECT_EQ(paging.Index(), 1);
  EXPECT_EQ(paging.Count(), 0);  // until the page arrives
  paging.Reset();
  EXPECT_EQ(paging.Index(), 0);
  EXPECT_EQ(paging.Direction(), 1);
  EXPECT_EQ(paging.SortKey(), 1);
}

TEST(ExplorerPaging, ALoadedPageEnablesTheButtonsThatLeadSomewhere) {
  struct Case {
    std::vector<B> presses;
    int count;
    PagingButtons enabled;
  };
  const Case cases[] = {
      {{}, 255, {false, false, true, true}},                  // a full first page: only onwards
      {{}, 12, {false, false, false, false}},                 // the only page
      {{}, 0, {false, false, false, false}},                  // an empty folder
      {{B::kNext}, 40, {true, true, false, false}},           // the last page from the front
      {{B::kNext}, 0, {true, true, false, true}},             // past the end from the front
      {{B::kLast}, 255, {true, true, false, false}},          // a full last page
      {{B::kLast, B::kPrev}, 255, {true, true, true, true}},  // in the middle from the back
      {{B::kLast, B::kPrev}, 0, {true, false, true, true}},   // past the front from the back
  };
  for (const Case& c : cases) {
    ExplorerPaging paging;
    for (B b : c.presses) paging.OnButton(b);
    const PagingButtons got = paging.OnPageLoaded(c.count);
    EXPECT_TRUE(got == c.enabled) << "count " << c.count << " after " << c.presses.size() << " presses: " << got.first
                                  << got.prev << got.next << got.last;
  }
}

}  // namespace
