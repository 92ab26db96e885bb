// The program's items on the X11 CLIPBOARD between two clients of a private
// Xvfb, as between two running programs: what this program copies another
// client reads (its own target, the drop effect, no file list it could not
// give), and what another client offers this program reads and empties.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <X11/Xatom.h>
#include "ParamStream.h"
#include "XTestDisplay.h"  // last: X11's macros
#include "kernel/Display.h"

namespace {

using namespace std::chrono;

bool WaitFor(const std::function<bool()>& done) {
  const auto end = steady_clock::now() + seconds(5);
  while (!done() && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(10));
  return done();
}

CairnInfoPtr Item(uint64_t parent, uint64_t xid, const std::wstring& name) {
  auto r = std::make_shared<CairnInfo>();
  r->parent_xid = parent;
  r->xid = xid;
  r->name = name;
  r->sha1 = "0123456789abcdef0123456789abcdef01234567";
  return r;
}

// Another client of the same server: reads the clipboard, or owns it with
// formats of its own (answering on a thread of its own until destroyed).
class OtherClient {
 public:
  OtherClient() {
    m_dpy = XOpenDisplay(nullptr);
    if (m_dpy != nullptr) m_win = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 1, 1, 0, 0, 0);
  }
  ~OtherClient() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_dpy != nullptr) XCloseDisplay(m_dpy);
  }
  bool ok() const { return m_dpy != nullptr; }
  Atom A(const char* name) { return XInternAtom(m_dpy, name, False); }

  // The bytes (format 8) or atom names (format 32) of one target; false when
  // refused or no answer came.
  bool Read(const char* target, std::string& bytes, std::vector<std::string>* atoms = nullptr) {
    const Atom clipboard = A("CLIPBOARD"), prop = A("OTHER_CLIENT");
    XConvertSelection(m_dpy, clipboard, A(target), prop, m_win, CurrentTime);
    XFlush(m_dpy);
    const auto end = steady_clock::now() + seconds(5);
    while (steady_clock::now() < end) {
      if (XPending(m_dpy) == 0) {
        std::this_thread::sleep_for(milliseconds(5));
        continue;
      }
      XEvent ev;
      XNextEvent(m_dpy, &ev);
      if (ev.type != SelectionNotify) continue;
      if (ev.xselection.property == None) return false;
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(m_dpy, m_win, prop, 0, 1 << 22, True, AnyPropertyType, &type, &format, &count, &after,
                             &data) != Success)
        return false;
      if (format == 8) bytes.assign(reinterpret_cast<char*>(data), count);
      if (format == 32 && atoms != nullptr) {
        const long* items = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
          char* name = XGetAtomName(m_dpy, static_cast<Atom>(items[i]));
          atoms->emplace_back(name);
          XFree(name);
        }
      }
      if (data != nullptr) XFree(data);
      return true;
    }
    return false;
  }

  // Takes the clipboard with these formats and answers requests for them.
  void Own(std::map<std::string, std::string> formats) {
    for (auto& [name, bytes] : formats) m_formats[A(name.c_str())] = bytes;
    XSetSelectionOwner(m_dpy, A("CLIPBOARD"), m_win, CurrentTime);
    XFlush(m_dpy);
    const Atom targets = A("TARGETS");
    m_thread = std::thread([this, targets] {
      while (!m_stop) {
        if (XPending(m_dpy) == 0) {
          std::this_thread::sleep_for(milliseconds(5));
          continue;
        }
        XEvent ev;
        XNextEvent(m_dpy, &ev);
        if (ev.type != SelectionRequest) continue;
        const XSelectionRequestEvent& r = ev.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = m_dpy;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = None;
        if (r.target == targets) {
          std::vector<Atom> list{targets};
          for (auto& f : m_formats) list.push_back(f.first);
          XChangeProperty(m_dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
          reply.property = r.property;
        } else if (auto it = m_formats.find(r.target); it != m_formats.end()) {
          // In pieces, so that a property larger than one request can be
          // built (as a client may, instead of the incremental protocol).
          const std::string& bytes = it->second;
          const long units =
              XExtendedMaxRequestSize(m_dpy) != 0 ? XExtendedMaxRequestSize(m_dpy) : XMaxRequestSize(m_dpy);
          const size_t piece = std::min<size_t>(static_cast<size_t>(units) * 4 - 1024, size_t{8} << 20);
          for (size_t at = 0; at == 0 || at < bytes.size(); at += piece)
            XChangeProperty(m_dpy, r.requestor, r.property, r.target, 8, at == 0 ? PropModeReplace : PropModeAppend,
                            reinterpret_cast<const unsigned char*>(bytes.data() + at),
                            static_cast<int>(std::min(piece, bytes.size() - at)));
          reply.property = r.property;
        }
        XSendEvent(m_dpy, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(m_dpy);
      }
    });
  }
  Window Owner() { return XGetSelectionOwner(m_dpy, A("CLIPBOARD")); }

 private:
  Display* m_dpy = nullptr;
  Window m_win = 0;
  std::map<Atom, std::string> m_formats;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
};

class ClipboardDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { x_.Start("800x600x24"); }
  static void TearDownTestSuite() { x_.Stop(); }
  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(x_.started());
    ASSERT_TRUE(display::IsActive());
  }
  void TearDown() override { display::ClearClipboard(); }
  static inline apptest::XTestDisplay x_;
};

// A cut here is read by another client: the item stream under the program's
// own target and the drop effect 2; no file list is offered.
TEST_F(ClipboardDisplayTest, AnotherClientReadsWhatThisProgramCut) {
  CDropFileSource source;
  source.SetRecords({Item(5, 9, L"报告.docx"), Item(6, 10, L"b.txt")});
  ASSERT_EQ(source.CopyToClipboard(true), CLIP_S_OK);
  OtherClient other;
  ASSERT_TRUE(other.ok());
  std::string bytes;
  std::vector<std::string> targets;
  ASSERT_TRUE(other.Read("TARGETS", bytes, &targets));
  EXPECT_EQ(targets, (std::vector<std::string>{"TARGETS", kDropEffectClipboardFormat, kItemClipboardFormat}));
  EXPECT_FALSE(other.Read(kFileListClipboardFormat, bytes));
  ASSERT_TRUE(other.Read(kItemClipboardFormat, bytes));
  std::vector<CairnInfoPtr> records;
  ASSERT_EQ(ReadItemStream(bytes, records), CLIP_S_OK);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->name, L"报告.docx");
  EXPECT_EQ(records[1]->xid, 10u);
  ASSERT_TRUE(other.Read(kDropEffectClipboardFormat, bytes));
  EXPECT_EQ(bytes, std::string("\x02\x00\x00\x00", 4));
  // Text set afterwards replaces the items.
  ASSERT_TRUE(display::SetClipboardText("plain"));
  EXPECT_FALSE(other.Read(kItemClipboardFormat, bytes));
  ASSERT_TRUE(other.Read("UTF8_STRING", bytes));
  EXPECT_EQ(bytes, "plain");
}

// Items another program copied are read here over X; emptying the
// clipboard after the paste leaves it without owner. A stream cut short from
// another client is an error, not a crash.
TEST_F(ClipboardDisplayTest, ItemsOfAnotherClientAreReadAndEmptied) {
  const std::string stream = WriteItemStream({Item(5, 9, L"a.txt")});
  {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    other.Own({{kItemClipboardFormat, stream}, {kDropEffectClipboardFormat, std::string("\x01\x00\x00\x00", 4)}});
    EXPECT_TRUE(ClipboardHasItems());
    std::string block;
    ASSERT_TRUE(display::GetClipboardData(kItemClipboardFormat, block));
    std::vector<CairnInfoPtr> records;
    ASSERT_EQ(ReadItemStream(block, records), CLIP_S_OK);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->name, L"a.txt");
    int32_t effect = 0;
    ASSERT_EQ(ReadPreferredDropEffect(effect), CLIP_S_OK);
    EXPECT_EQ(effect, 1);
    display::ClearClipboard();
    EXPECT_TRUE(WaitFor([&] { return other.Owner() == None; }));
    EXPECT_FALSE(ClipboardHasItems());
  }
  {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    other.Own({{kItemClipboardFormat, stream.substr(0, stream.size() - 10)},
               {kFileListClipboardFormat, "file:///tmp/x\r\n"}});
    std::vector<std::string> targets;
    ASSERT_TRUE(display::GetClipboardTargets(targets));
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{kItemClipboardFormat, kFileListClipboardFormat}));
    std::string block;
    ASSERT_TRUE(display::GetClipboardData(kItemClipboardFormat, block));
    std::vector<CairnInfoPtr> records;
    EXPECT_THROW(ReadItemStream(block, records), CParamStreamException);
    int32_t effect = 0;
    EXPECT_EQ(ReadPreferredDropEffect(effect), CLIP_DV_E_FORMATETC);  // not offered
  }
}

// A text from another client is taken only whole: one longer than the
// reader's limit is no text at all, never its first part, and one of many
// requests' length below the limit comes whole.
TEST_F(ClipboardDisplayTest, ATextLongerThanTheReadLimitIsNotTakenCutShort) {
  std::string below(3 * 1024 * 1024 + 17, 'b');
  below.back() = 'e';
  {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    other.Own({{"UTF8_STRING", below}});
    std::string got;
    ASSERT_TRUE(display::GetClipboardData("UTF8_STRING", got, 60000));
    EXPECT_EQ(got.size(), below.size());
    EXPECT_TRUE(got == below);
  }
  {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    other.Own({{"UTF8_STRING", std::string(display::kMaxClipboardData + 4096, 'x')}});
    std::string got = "untouched";
    // Time enough for the whole answer on a loaded machine, so that it is
    // refused for its length and not for want of an answer.
    EXPECT_FALSE(display::GetClipboardData("UTF8_STRING", got, 120000));
    EXPECT_TRUE(got == "untouched") << got.size() << " bytes taken";
  }
}

}  // namespace
