// A file dropped on the file window from another X client through XDND, on a
// private Xvfb: the window takes local files over its views and refuses the
// drag elsewhere; what it takes is uploaded through Shuttled to the stand-in.
#include <atomic>
#include <thread>

#include "FileViewWndSupport.h"
#include "kernel/DragDrop.h"
#include "XTestDisplay.h"  // last: X11's macros

namespace fileviewtest {
namespace {

// The drag source, a client of its own on the same server, as the desktop's
// file manager is: offers "text/uri-list", moves to a point and drops when
// the target accepts.
struct XdndSource {
  std::string uriList;
  Window target = 0;
  int x = 0, y = 0;
  bool statusSeen = false, accepted = false, finished = false, finishedAccepted = false;

  void Run() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
               drop = atom("XdndDrop"), leave = atom("XdndLeave"), finishedAtom = atom("XdndFinished"),
               selection = atom("XdndSelection"), uri = atom("text/uri-list"), copy = atom("XdndActionCopy");
    Window src = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, src, CurrentTime);
    auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
      XClientMessageEvent m{};
      m.type = ClientMessage;
      m.display = d;
      m.window = target;
      m.message_type = type;
      m.format = 32;
      m.data.l[0] = static_cast<long>(src);
      m.data.l[1] = l1;
      m.data.l[2] = l2;
      m.data.l[3] = l3;
      m.data.l[4] = l4;
      XSendEvent(d, target, False, NoEventMask, reinterpret_cast<XEvent*>(&m));
      XFlush(d);
    };
    send(enter, 5L << 24, static_cast<long>(uri), 0, 0);
    send(position, 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(copy));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool dropped = false;
    while (!finished && std::chrono::steady_clock::now() < end) {
      if (XPending(d) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == ClientMessage && ev.xclient.message_type == status && !statusSeen) {
        statusSeen = true;
        accepted = (ev.xclient.data.l[1] & 1) != 0;
        if (!accepted) {
          send(leave, 0, 0, 0, 0);
          break;
        }
        send(drop, 0, CurrentTime, 0, 0);
        dropped = true;
      } else if (ev.type == ClientMessage && ev.xclient.message_type == finishedAtom && dropped) {
        finished = true;
        finishedAccepted = (ev.xclient.data.l[1] & 1) != 0;
      } else if (ev.type == SelectionRequest) {
        const XSelectionRequestEvent& r = ev.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = None;
        if (r.target == uri) {
          XChangeProperty(d, r.requestor, r.property, uri, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(uriList.data()), static_cast<int>(uriList.size()));
          reply.property = r.property;
        }
        XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
      }
    }
    XDestroyWindow(d, src);
    XCloseDisplay(d);
  }
};

class FileViewDropTest : public FileViewWndWorld {
 protected:
  static void SetUpTestSuite() { x_.Start("1024x768x24"); }
  static void TearDownTestSuite() { x_.Stop(); }
  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(x_.started());
    FileViewWndWorld::SetUp();
  }

  // Drags `uriList` to the screen point and drops it when accepted, while
  // this thread runs the window.
  XdndSource Drag(const std::string& uriList, int x, int y) {
    XdndSource source;
    source.uriList = uriList;
    source.target = display::NativeWindow(wnd->GetHWND());
    source.x = x;
    source.y = y;
    EXPECT_NE(source.target, 0u);
    std::atomic<bool> done{false};
    std::thread t([&] {
      source.Run();
      done = true;
    });
    PumpUntil([&] { return done.load(); }, 30000);
    t.join();
    return source;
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
  XdndSource refused = Drag(list, 450, 24);
  EXPECT_TRUE(refused.statusSeen);
  EXPECT_FALSE(refused.accepted);
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(channel.Calls("uploadFiles").empty());

  // Over the view it is taken, and the file goes up into the folder shown.
  XdndSource taken = Drag(list, 450, 350);
  EXPECT_TRUE(taken.accepted);
  EXPECT_TRUE(taken.finished);
  EXPECT_TRUE(taken.finishedAccepted);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(channel.Calls("uploadFiles").size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return !Child(cage, "dropped file.txt", 0).isNull(); }, std::chrono::seconds(60)));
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
