// A file dropped on the file window from another X client through XDND, on a
// private Xvfb: the window takes local files over its views and refuses the
// drag elsewhere; what it takes is uploaded through Shuttled to the stand-in.
// And what the window shows there after an item changed elsewhere.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "FileViewWndSupport.h"
#include "XDriver.h"
#include "kernel/DragDrop.h"

#include "XTestDisplay.h"  // last: X11's macros

#include <X11/Xutil.h>

namespace fileviewtest {
namespace {

class FileViewDropTest : public FileViewWndWorld {
 protected:
  static void SetUpTestSuite() { x_.Start("1024x768x24"); }
  static void TearDownTestSuite() { x_.Stop(); }
  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(x_.started());
    FileViewWndWorld::SetUp();
  }

  // Drags `uriList` to the screen point and drops it when accepted, from a
  // client of its own on the same server (as the desktop's file manager
  // is), while this thread runs the window.
  testsupport::XDriver::DragOutcome Drag(const std::string& uriList, int x, int y) {
    const unsigned long target = display::NativeWindow(wnd->GetHWND());
    EXPECT_NE(target, 0u);
    testsupport::XDriver::DragOutcome outcome;
    std::atomic<bool> done{false};
    std::thread t([&] {
      testsupport::XDriver source;
      outcome = source.DragUris(target, x, y, uriList, std::chrono::seconds(20));
      done = true;
    });
    PumpUntil([&] { return done.load(); }, 30000);
    t.join();
    return outcome;
  }

  // The pixels of a client rectangle of the window as the X server has them.
  std::vector<unsigned long> PixelsOf(const RECT& rc) {
    std::vector<unsigned long> out;
    const unsigned long native = display::NativeWindow(wnd->GetHWND());
    XImage* image = XGetImage(x_.probe(), native, rc.left, rc.top, static_cast<unsigned>(rc.right - rc.left),
                              static_cast<unsigned>(rc.bottom - rc.top), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x) out.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return out;
  }

  static inline apptest::XTestDisplay x_;
};

TEST_F(FileViewDropTest, AFileDroppedOnTheViewIsUploadedThere) {
  Open(0, Seams());
  ASSERT_TRUE(PumpUntil([&] { return display::NativeWindow(wnd->GetHWND()) != 0; }, 5000));
  const std::string local = home.file("dropped file.txt");
  testsupport::WriteAll(local, "dropped through XDND");
  std::string uri = "file://";
  for (char c : local) uri += c == ' ' ? std::string("%20") : std::string(1, c);
  const std::string list = "# from the file manager\r\n" + uri + "\r\n";

  // Over the tool bar the drag is refused and nothing is sent.
  const auto refused = Drag(list, 450, 24);
  EXPECT_TRUE(refused.statusSeen);
  EXPECT_FALSE(refused.accepted);
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(channel.Calls("uploadFiles").empty());

  // Over the view it is taken, and the file goes up into the folder shown.
  const auto taken = Drag(list, 450, 350);
  EXPECT_TRUE(taken.accepted);
  EXPECT_TRUE(taken.finished);
  EXPECT_TRUE(taken.finishedAccepted);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(channel.Calls("uploadFiles").size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return !Child(cage, "dropped file.txt", 0).isNull(); }, std::chrono::seconds(60)));
}

// After an online edit went up as a new version, the explorer posts the
// item to the file window, which asks the server for it: the row on the
// screen shows the new size at once, not when the pointer next passes over
// it.
TEST_F(FileViewDropTest, AnItemChangedElsewhereShowsItsNewSizeOnTheScreenAtOnce) {
  Open(0, Seams());
  ASSERT_TRUE(PumpUntil([&] { return display::NativeWindow(wnd->GetHWND()) != 0; }, 5000));
  ASSERT_TRUE(Settle());
  ASSERT_NE(Shown(L"readme.txt"), nullptr);
  const POINT at = RowPoint(L"readme.txt");
  RECT client{};
  ::GetClientRect(wnd->GetHWND(), &client);
  const RECT row{0, at.y - 12, client.right, at.y + 12};
  formtest::Pump(nullptr, 300);  // painted
  const std::vector<unsigned long> before = PixelsOf(row);
  ASSERT_GT(std::count_if(before.begin(), before.end(), [](unsigned long px) { return (px & 0xFFFFFF) < 0x808080; }),
            50)
      << "no text where the row should be";

  // A new version with other content (as an upload back leaves it), and
  // the item posted as the explorer posts an edit's end: its old record.
  const CairnInfoPtr edited = Import(cage, "readme.txt", std::string(5000, 'e'));
  const CairnInfo told = *Shown(L"readme.txt");
  ASSERT_NE(told.xsize, edited->xsize);
  PostItemRecord(wnd->GetHWND(), WM_UM_ITEM_CHANGED, told);
  ASSERT_TRUE(PumpUntil([&] { return Shown(L"readme.txt")->xsize == edited->xsize; }, 10000));
  formtest::Pump(nullptr, 500);
  EXPECT_NE(PixelsOf(row), before) << "the row on the screen still shows the old size";
}

// Only local files come through, decoded, in order.
TEST(DroppedUriList, LocalFilesOnly) {
  EXPECT_EQ(LocalPathsFromUriList("# comment\r\nfile:///home/u/a%20b.txt\r\nfile://localhost/tmp/%E6%96%87.txt\n"
                                  "http://example.com/x\nfile://other-host/etc/passwd\nfile:///bad%zz\n"
                                  "file:///nul%00x\nfile:///last"),
            (std::vector<std::string>{"/home/u/a b.txt", "/tmp/文.txt", "/last"}));
  EXPECT_TRUE(LocalPathsFromUriList("").empty());
}

}  // namespace
}  // namespace fileviewtest
