// The controller's clipboard watch on a private Xvfb: the test owns the
// CLIPBOARD selection and hands out a text; while the watch is on and the
// explorer is open the text reaches the explorer, otherwise nothing does.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "LoginTestSupport.h"
#include "MainDlg.h"
#include "context/ClientContext.h"

// Xlib last: its macros (None, Bool, Status) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

// Owns CLIPBOARD on its own connection and answers text requests.
class ClipboardOwner {
 public:
  // Each step that fails returns early and leaves the thread unstarted, which ok() reports as
  // false. The window is never mapped; it exists because a selection has to be owned by a window.
  explicit ClipboardOwner(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
    // The pipe exists before the thread starts because Serve polls its read end from the first
    // round.
    if (pipe(stop_) != 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  // The byte wakes Serve out of poll. The join has to come before the closes, since the thread
  // uses both the pipe and the display until it returns.
  ~ClipboardOwner() {
    if (thread_.joinable()) {
      const char c = 0;
      (void)!write(stop_[1], &c, 1);
      thread_.join();
    }
    for (int fd : stop_)
      if (fd >= 0) close(fd);
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ && thread_.joinable(); }
  // Takes the clipboard with `text` and waits until the watcher asked for
  // it (false when nobody did within 5 s).
  bool Copy(const std::string& text) {
    int before;
    {
      std::lock_guard<std::mutex> lk(mu_);
      // served_ is never reset, so Copy compares it with the count from before the change. Holding
      // the lock over the text and the ownership keeps Serve from answering with a half-written
      // string.
      before = served_;
      text_ = text;
      XSetSelectionOwner(dpy_, clipboard_, win_, CurrentTime);
      // Serve may be sleeping in poll, so the ownership request is sent at once instead of waiting
      // in Xlib's output buffer.
      XFlush(dpy_);
    }
    for (int i = 0; i < 500; ++i) {
      {
        // The lock is dropped before each sleep; Serve needs it to answer the request this loop
        // waits for.
        std::lock_guard<std::mutex> lk(mu_);
        if (served_ > before) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  void Serve() {
    for (;;) {
      {
        // The one mutex guards the text, the counter and the Xlib calls that both threads make on
        // this connection.
        std::lock_guard<std::mutex> lk(mu_);
        while (XPending(dpy_) > 0) {
          XEvent ev;
          XNextEvent(dpy_, &ev);
          if (ev.type != SelectionRequest) continue;
          XSelectionRequestEvent& rq = ev.xselectionrequest;
          XEvent reply{};
          reply.xselection.type = SelectionNotify;
          reply.xselection.requestor = rq.requestor;
          reply.xselection.selection = rq.selection;
          reply.xselection.target = rq.target;
          reply.xselection.time = rq.time;
          // A property of None tells the requestor that the conversion was refused. It stays so
          // for targets other than UTF8_STRING and is replaced below once the text is written.
          reply.xselection.property = None;
          if (rq.target == utf8_ && rq.property != None) {
            XChangeProperty(dpy_, rq.requestor, rq.property, utf8_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
            reply.xselection.property = rq.property;
          }
          // With an empty event mask the event goes to the client that created the requestor
          // window.
          XSendEvent(dpy_, rq.requestor, False, 0, &reply);
          XFlush(dpy_);
          // Refused requests count too, so Copy returns true on the first request of whatever
          // target.
          ++served_;
        }
      }
      // Polled without the lock, so Copy can run meanwhile. Events already in Xlib's queue don't
      // make the socket readable; the one second timeout brings the loop back to XPending for
      // them.
      pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(fds, 2, 1000) < 0) continue;
      if (fds[1].revents) return;
    }
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  Atom clipboard_ = None;
  Atom utf8_ = None;
  int stop_[2] = {-1, -1};
  std::mutex mu_;
  std::string text_;
  int served_ = 0;
  std::thread thread_;
};

class ControllerClipboard : public apptest::AppHomeTest {
 protected:
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    // With -displayfd 1 the server picks a free display and prints its number on stdout, so "7"
    // becomes ":7" below. -noreset keeps it from resetting when its last client leaves.
    server = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten", "tcp", "-noreset"});
    std::string number;
    ASSERT_TRUE(server->running());
    ASSERT_TRUE(server->ReadLine(number, 30s));
    display = ":" + number;
    Keep("DISPLAY", display.c_str());
    Keep("CORVANTA_HEADLESS", "1");  // the windows stay headless; only the clipboard is the display's
    logintest::LoadStrings();
    ClientContext::GetInstance().set_modulePath(Utf8ToWide(home.path()));
    ASSERT_TRUE(created = dlg.Create());
  }
  // Also runs after a skip or a failed SetUp, hence the checks on created and server. The dialog
  // goes before the X server does.
  void TearDown() override {
    if (created) dlg.Destroy();
    Pump(0ms);
    // Newest first, so a name kept twice ends with its oldest value.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
    if (server && server->running()) {
      kill(server->pid(), SIGTERM);
      if (server->Wait(5s) == -1) server->Kill();
    }
  }
  // The old value is copied because setenv may invalidate getenv's pointer; nullopt records that
  // the variable was unset.
  void Keep(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::make_optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value, 1);
  }
  // Runs the controller's messages for `wait`, or until the explorer got a text.
  void Pump(std::chrono::milliseconds wait) {
    const size_t before = received.size();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The body runs at least once, so Pump(0ms) still empties the queue.
    do {
      MSG msg;
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message != WM_QUIT && msg.message != WM_UM_LOGIN) DispatchMessage(&msg);
      if (received.size() > before) return;
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < deadline);
  }

  std::unique_ptr<testsupport::ChildProcess> server;
  std::string display;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  bool explorerOpen = true;
  std::vector<std::wstring> received;
  // Declared after explorerOpen and received, which its callbacks use through this, so they
  // outlive it. The flag is read at each call, so a test can flip it midway.
  CMainDlg dlg{nullptr, [this] {
                 CMainDlgSeams seams;
                 seams.explorerOpen = [this] { return explorerOpen; };
                 seams.clipboardText = [this](const std::wstring& text) { received.push_back(text); };
                 return seams;
               }()};
  bool created = false;
};

}  // namespace

TEST_F(ControllerClipboard, CopiedTextReachesTheExplorerOnlyWhileWatchedAndOpen) {
  // Local to the test, so its connection closes before TearDown stops the server.
  ClipboardOwner owner(display);
  ASSERT_TRUE(owner.ok());

  ASSERT_TRUE(owner.Copy("https://share.example/s/分享abc"));
  Pump(5s);
  ASSERT_EQ(received, (std::vector<std::wstring>{L"https://share.example/s/分享abc"}));

  // Watch off (the explorer's own clipboard work): the change is ignored.
  PostMessage(dlg.GetHWND(), WM_UM_CLIPBOARD_WATCH_OFF, 0, 0);
  // Lets the controller handle the message before the clipboard changes.
  Pump(50ms);
  // Copy succeeding shows the text was still requested with the watch off; it just must not be
  // handed on.
  ASSERT_TRUE(owner.Copy("while off"));
  Pump(200ms);
  EXPECT_EQ(received.size(), 1u);

  // Explorer closed: nothing to hand the text to.
  PostMessage(dlg.GetHWND(), WM_UM_CLIPBOARD_WATCH_ON, 0, 0);
  explorerOpen = false;
  Pump(50ms);
  ASSERT_TRUE(owner.Copy("no explorer"));
  Pump(200ms);
  EXPECT_EQ(received.size(), 1u);

  // Empty text: nothing.
  explorerOpen = true;
  ASSERT_TRUE(owner.Copy(""));
  Pump(200ms);
  EXPECT_EQ(received.size(), 1u);

  // Shows that the watch still works, so the silence above came from the conditions tested.
  ASSERT_TRUE(owner.Copy("again"));
  Pump(5s);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1], L"again");
}
