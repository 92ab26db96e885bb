// The program's windows on a real X server (a private Xvfb). The settings
// form with the desktop's folder chooser: a click made through the X server
// opens the chooser program, keys typed into it cancel it or pick the folder
// it starts in, and the form's edit follows; the second browse starts where
// the first one did. The log export asks with the toolkit's save dialog (and
// without a display saves to the download folder). The tray menu opens at the pointer and closes on Escape
// and on a click elsewhere on the screen. Windows carry their name, class and
// icon for the desktop.
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>

#include "AppSettings.h"
#include "AppTestSupport.h"
#include "ExportLogTask.h"
#include "FormTestSupport.h"
#include "LoginTestSupport.h"
#include "PrivateXvfb.h"
#include "ProgramWiring.h"
#include "SettingDlg.h"
#include "SkinIcon.h"
#include "TrayIcon.h"
#include "XDriver.h"
#include "kernel/Display.h"
#include "kernel/FolderBrowser.h"
// X11 last: its macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include "XTestDisplay.h"

namespace {

// One X server for every suite: the display layer connects once per process.
apptest::XTestDisplay& X() {
  static apptest::XTestDisplay x;
  return x;
}
class XServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!testsupport::PrivateXvfb::Find().empty()) X().Start("1024x768x24");
  }
  void TearDown() override { X().Stop(); }
};
const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new XServerEnvironment);

class SettingsOnX : public apptest::AppHomeTest {
 protected:
  void SetUp() override {
    if (testsupport::PrivateXvfb::Find().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    ASSERT_TRUE(x_.started()) << "no X server to show the form on";
    logintest::LoadStrings();
    ASSERT_TRUE(
        DuiLib::CResourceUI::Default().SetResourceZipFile(std::string(CORVANTA_BIN_DIR) + "/locales/zh-cn.zip", true));
    setenv("CORVANTA_FOLDER_CHOOSER", testsupport::BinPath("corvanta-folder-chooser").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);  // no session bus here
    driver_ = std::make_unique<formtest::Driver>();
  }
  void TearDown() override {
    // The driver goes first: steps still queued after a failed wait refer to
    // the finished test's locals and must not run while the queue is pumped.
    driver_.reset();
    formtest::Pump(nullptr, 20);
    formtest::CloseAllForms();
    formtest::Pump(nullptr, 20);
    unsetenv("CORVANTA_FOLDER_CHOOSER");
    CSettingDlg::ResetBrowseStartFolder();
  }

  void ClickOn(DuiLib::CControlUI* control) { x_.ClickOn(control); }
  // The chooser program's mapped top-level window (WM_CLASS name
  // "corvanta-folder-chooser"), or 0.
  static Window Chooser() {
    Window root = DefaultRootWindow(x_.probe()), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(x_.probe(), root, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      XClassHint hint{};
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(x_.probe(), children[i], &attrs) && attrs.map_state == IsViewable &&
          XGetClassHint(x_.probe(), children[i], &hint)) {
        if (hint.res_name != nullptr && std::string(hint.res_name) == "corvanta-folder-chooser") found = children[i];
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  // Moves the pointer into the chooser (the keyboard follows the pointer
  // without a window manager) and presses the key.
  static void KeyToChooser(KeySym key) {
    Window w = Chooser();
    XWindowAttributes attrs{};
    if (w == 0 || !XGetWindowAttributes(x_.probe(), w, &attrs)) return;
    XSetInputFocus(x_.probe(), w, RevertToPointerRoot, CurrentTime);
    XTestFakeMotionEvent(x_.probe(), -1, attrs.x + attrs.width / 2, attrs.y + 12, CurrentTime);
    KeyCode code = XKeysymToKeycode(x_.probe(), key);
    XTestFakeKeyEvent(x_.probe(), code, True, CurrentTime);
    XTestFakeKeyEvent(x_.probe(), code, False, CurrentTime);
    XFlush(x_.probe());
  }

  // Key presses go to the chooser again until it is gone: the first may
  // reach it before its file list is ready (at most one press per half
  // second, so none is left over for the form). A chooser that does not go
  // is disconnected from the server, which ends it.
  void PressUntilGone(KeySym key) {
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    driver_->PostWhen(
        [key, last] {
          if (Chooser() == 0) return true;
          auto now = std::chrono::steady_clock::now();
          if (now - *last >= std::chrono::milliseconds(500)) {
            *last = now;
            KeyToChooser(key);
          }
          return false;
        },
        [] {}, 20000,
        [] {
          if (Window w = Chooser()) XKillClient(x_.probe(), w);
          XFlush(x_.probe());
        });
  }

  std::unique_ptr<formtest::Driver> driver_;
  static inline apptest::XTestDisplay& x_ = X();
};

TEST_F(SettingsOnX, TheFolderChooserCancelsOrPicksTheFolderItStartsIn) {
  const std::string start = home.file("start");
  std::filesystem::create_directories(start);
  auto* f = new CSettingDlg();
  auto edit = [f] { return f->GetPaintManager().FindControl(L"bindpath"); };
  auto text = [edit] { return WideToUtf8(std::wstring(edit()->GetText())); };
  // Key presses go to the chooser again until it is gone: the first may
  // reach it before its file list is ready.
  // (At most one press per half second, so none is left over for the form.)
  auto pressUntilGone = [&](KeySym key) {
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    driver_->PostWhen(
        [key, last] {
          if (Chooser() == 0) return true;
          auto now = std::chrono::steady_clock::now();
          if (now - *last >= std::chrono::milliseconds(500)) {
            *last = now;
            KeyToChooser(key);
          }
          return false;
        },
        [] {}, formtest::kDriverHangMs, [f] { f->EndModal(-99); });
  };
  driver_->PostWhen([&] { return ::IsWindowVisible(f->GetHWND()) != FALSE; },
                    [&] {
                      edit()->SetText(Utf8ToWide(start));
                      ClickOn(f->GetPaintManager().FindControl(L"btnbrowse"));
                    });
  driver_->PostWhen([] { return Chooser() != 0; }, [] {}, formtest::kDriverHangMs, [f] { f->EndModal(-99); });
  pressUntilGone(XK_Escape);
  // The form is enabled again once the browse has returned.
  driver_->PostWhen([f] { return ::IsWindowEnabled(f->GetHWND()) != FALSE; },
                    [&] {
                      EXPECT_EQ(text(), start) << "cancelled: the edit keeps its text";
                      edit()->SetText(L"/elsewhere");
                      ClickOn(f->GetPaintManager().FindControl(L"btnbrowse"));
                    });
  driver_->PostWhen([] { return Chooser() != 0; }, [] {}, formtest::kDriverHangMs, [f] { f->EndModal(-99); });
  pressUntilGone(XK_Return);
  driver_->PostWhen([&] { return text() != "/elsewhere"; },
                    [&] {
                      EXPECT_EQ(text(), start) << "the second browse starts where the first did";
                      f->EndModal(2);
                    },
                    formtest::kDriverHangMs, [f] { f->EndModal(-99); });
  EXPECT_EQ(f->DoModal(nullptr, L"settings"), 2);
}

// The desktop's chooser as the program runs it, in each of the program's
// languages (whatever the environment says): it comes up over the asking
// window, centred on it and transient for it, in the folder it was given;
// a path typed into it and Return is the folder chosen; and it says
// nothing on the terminal.
TEST_F(SettingsOnX, TheChooserSpeaksTheProgramsLanguageOverItsOwnerAndTakesATypedPath) {
  testsupport::XDriver keys(DisplayString(x_.probe()));
  ASSERT_TRUE(keys.ok());
  // The chooser's standard error, kept: a wrapper runs it.
  const std::string err = home.file("chooser.err");
  const std::string wrapper = home.file("chooser.sh");
  const std::string chooser = testsupport::BinPath("corvanta-folder-chooser");
  testsupport::WriteAll(wrapper, "#!/bin/sh\nexec '" + chooser + "' \"$@\" 2>>'" + err + "'\n");
  ::chmod(wrapper.c_str(), 0755);
  setenv("CORVANTA_FOLDER_CHOOSER", wrapper.c_str(), 1);
  unsetenv("GSETTINGS_BACKEND");  // the chooser sees to it itself
  const char* oldLanguage = std::getenv("LANGUAGE");
  setenv("LANGUAGE", "fr", 1);  // the environment says otherwise
  // The chooser's button row as each language draws it: its words come from
  // the desktop's translations, so the two rows differ only when the chooser
  // speaks the language it was given.
  std::map<std::string, std::vector<unsigned long>> buttonRows;
  for (const char* language : {"zh_CN", "en_US"}) {
    win32::SetDesktopDialogLanguage(language);
    CSettingDlg::ResetBrowseStartFolder();
    const std::string start = home.file(std::string("start-") + language);
    const std::string typed = home.file(std::string("typed-") + language + "/deeper");
    std::filesystem::create_directories(start);
    std::filesystem::create_directories(typed);
    auto* f = new CSettingDlg();
    auto edit = [f] { return f->GetPaintManager().FindControl(L"bindpath"); };
    driver_->PostWhen([&] { return ::IsWindowVisible(f->GetHWND()) != FALSE; },
                      [&, f] {
                        edit()->SetText(Utf8ToWide(start));
                        ClickOn(f->GetPaintManager().FindControl(L"btnbrowse"));
                      });
    driver_->PostWhen([] { return Chooser() != 0; },
                      [&, f, language] {
                        const Window chooser = Chooser();
                        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // its list and first paint
                        XWindowAttributes a{};
                        ASSERT_TRUE(XGetWindowAttributes(x_.probe(), chooser, &a));
                        RECT owner{};
                        ::GetWindowRect(f->GetHWND(), &owner);
                        EXPECT_NEAR(a.x + a.width / 2, (owner.left + owner.right) / 2, 4) << "centred on its owner";
                        EXPECT_NEAR(a.y + a.height / 2, (owner.top + owner.bottom) / 2, 4) << "centred on its owner";
                        Window transientFor = 0;
                        EXPECT_TRUE(XGetTransientForHint(x_.probe(), chooser, &transientFor));
                        EXPECT_EQ(transientFor, display::NativeWindow(f->GetHWND()));
                        const std::string shots = std::string(CORVANTA_BIN_DIR) + "/../shell-forms-display";
                        std::filesystem::create_directories(shots);
                        EXPECT_TRUE(keys.SaveScreen(shots + "/folder-chooser-" + language + ".png"));
                        XImage* row = XGetImage(x_.probe(), chooser, a.width / 2, a.height - 48, a.width / 2, 40,
                                                AllPlanes, ZPixmap);
                        if (row != nullptr) {
                          for (int y = 0; y < row->height; ++y)
                            for (int x = 0; x < row->width; ++x) buttonRows[language].push_back(XGetPixel(row, x, y));
                          XDestroyImage(row);
                        }
                        XSetInputFocus(x_.probe(), chooser, RevertToPointerRoot, CurrentTime);
                        XFlush(x_.probe());
                        keys.Type(typed);
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                        keys.Key("Return");
                      },
                      formtest::kDriverHangMs, [f] { f->EndModal(-99); });
    driver_->PostWhen([&] { return WideToUtf8(std::wstring(edit()->GetText())) != start; }, [f] { f->EndModal(2); },
                      20000,
                      [f] {
                        if (Window w = Chooser()) XKillClient(x_.probe(), w);
                        f->EndModal(-99);
                      });
    EXPECT_EQ(f->DoModal(nullptr, L"settings"), 2) << language;
    EXPECT_EQ(WideToUtf8(std::wstring(edit()->GetText())), typed) << language;
    formtest::Pump([] { return Chooser() == 0; }, 5000);
  }
  ASSERT_EQ(buttonRows.size(), 2u);
  ASSERT_EQ(buttonRows["zh_CN"].size(), buttonRows["en_US"].size());
  EXPECT_NE(buttonRows["zh_CN"], buttonRows["en_US"]) << "the chooser spoke the same language both times";
  if (oldLanguage != nullptr)
    setenv("LANGUAGE", oldLanguage, 1);
  else
    unsetenv("LANGUAGE");
  win32::SetDesktopDialogLanguage("");
  const std::string said = testsupport::FileExists(err) ? testsupport::ReadAll(err) : std::string();
  EXPECT_EQ(said.find("CRITICAL"), std::string::npos) << said;
  EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
}

using TrayMenuOnX = SettingsOnX;

// The mapped override-redirect window of the given width (the open menu), or 0.
Window MappedPopup(int width) {
  Display* d = X().probe();
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable && attrs.override_redirect &&
        attrs.width == width)
      found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

TEST_F(TrayMenuOnX, TheMenuOpensAtThePointerInsideTheScreenAndClosesOnEscapeOrAClickElsewhere) {
  Display* d = X().probe();
  constexpr int kMenuWidth = 160, kMenuHeight = 304;  // tray_menu.xml
  CTrayIcon tray(driver_->GetHWND());
  struct Case {
    const char* what;
    int pointerX, pointerY;
    int menuX, menuY;  // where the menu must be
    bool escape;       // else a click on the empty screen
  } cases[] = {
      {"pointer in the middle, Escape", 600, 300, 600, 300, true},
      {"pointer at the bottom right corner, click outside", 1000, 700, 1024 - kMenuWidth, 700 - kMenuHeight, false},
      {"pointer near the top left, Escape", 5, 5, 5, 5, true},
  };
  for (const Case& c : cases) {
    XTestFakeMotionEvent(d, -1, c.pointerX, c.pointerY, CurrentTime);
    XSync(d, False);
    bool seen = false;
    driver_->PostWhen([&] { return MappedPopup(kMenuWidth) != 0; },
                      [&] {
                        seen = true;
                        XWindowAttributes attrs{};
                        ASSERT_TRUE(XGetWindowAttributes(d, MappedPopup(kMenuWidth), &attrs));
                        EXPECT_EQ(attrs.x, c.menuX) << c.what;
                        EXPECT_EQ(attrs.y, c.menuY) << c.what;
                        if (c.escape) {
                          // Nobody of ours has the keyboard focus: the menu takes the key.
                          XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
                          const KeyCode esc = XKeysymToKeycode(d, XK_Escape);
                          XTestFakeKeyEvent(d, esc, True, CurrentTime);
                          XTestFakeKeyEvent(d, esc, False, CurrentTime);
                        } else {
                          XTestFakeMotionEvent(d, -1, 40, 40, CurrentTime);  // the bare screen
                          XTestFakeButtonEvent(d, 1, True, CurrentTime);
                          XTestFakeButtonEvent(d, 1, False, CurrentTime);
                        }
                        XFlush(d);
                      },
                      formtest::kDriverHangMs, [] { ::PostQuitMessage(0); });
    driver_->PostWhen([] { return MappedPopup(kMenuWidth) == 0; }, [] {}, formtest::kDriverHangMs,
                      [] { ::PostQuitMessage(0); });
    EXPECT_TRUE(tray.OnTrayMessage(WM_RBUTTONUP)) << c.what;
    EXPECT_TRUE(seen) << c.what;
    formtest::Pump(nullptr, 50);
    EXPECT_EQ(MappedPopup(kMenuWidth), 0u) << c.what << ": the menu closed";
  }
}

using WindowsOnX = SettingsOnX;

// What the desktop reads from a shown window of ours.
void CheckWindowProperties(HWND hwnd) {
  Display* d = X().probe();
  const Window w = display::NativeWindow(hwnd);
  ASSERT_NE(w, 0u);
  const std::string title = WideToUtf8(GetWindowTextString(hwnd));
  ASSERT_FALSE(title.empty());
  // WM_NAME decodes to the title (it is not raw UTF-8 bytes in a STRING).
  XTextProperty name{};
  ASSERT_TRUE(XGetWMName(d, w, &name));
  char** list = nullptr;
  int count = 0;
  ASSERT_EQ(Xutf8TextPropertyToTextList(d, &name, &list, &count), Success);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(list[0]), title);
  XFreeStringList(list);
  XFree(name.value);
  // _NET_WM_NAME holds the UTF-8 title.
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(d, "UTF8_STRING", False), &type, &format, &items, &after, &data),
            Success);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), items), title);
  XFree(data);
  // WM_CLASS: the program's file name.
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    EXPECT_STREQ(hint.res_name, program_invocation_short_name);
    EXPECT_STREQ(hint.res_class, program_invocation_short_name);
    XFree(hint.res_name);
    XFree(hint.res_class);
  } else {
    ADD_FAILURE() << "no WM_CLASS";
  }
  // _NET_WM_ICON: the skin's logo at 64 and 32 pixels, not see-through.
  data = nullptr;
  ASSERT_EQ(XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL, &type,
                               &format, &items, &after, &data),
            Success);
  ASSERT_NE(data, nullptr) << "no _NET_WM_ICON";
  const auto* icon = reinterpret_cast<const unsigned long*>(data);
  EXPECT_EQ(items, 2 + 64 * 64 + 2 + 32 * 32);
  if (items == 2 + 64 * 64 + 2 + 32 * 32) {
    EXPECT_EQ(icon[0], 64u);
    EXPECT_EQ(icon[1], 64u);
    EXPECT_EQ(icon[2 + 64 * 64], 32u);
    EXPECT_EQ(icon[2 + 64 * 64 + 1], 32u);
    EXPECT_EQ((icon[2 + 32 * 64 + 32] >> 24) & 0xFF, 0xFFu) << "the logo's middle is opaque";
  }
  XFree(data);
}

TEST_F(WindowsOnX, AWindowCarriesItsTitleClassAndTheProgramsIcon) {
  SetProgramWindowIcon();
  auto* f = new CSettingDlg();
  driver_->PostWhen([f] { return display::IsShown(f->GetHWND()); },
                    [f] {
                      CheckWindowProperties(f->GetHWND());
                      f->EndModal(2);
                    },
                    formtest::kDriverHangMs, [f] { f->EndModal(-99); });
  EXPECT_EQ(f->DoModal(nullptr, L"settings"), 2);
  display::SetProgramIcon({});
}

using ExportOnX = SettingsOnX;

TEST_F(ExportOnX, TheLogExportAsksWithTheDesktopsSaveDialogOrSavesToTheDownloadFolderWithoutADisplay) {
  const std::string downloads = home.file("Data/download");
  std::filesystem::create_directories(downloads);
  SetCommonValue(L"DownLoadPath", Utf8ToWide(downloads));
  testsupport::WriteAll(home.file("LogWrenkit/CorvantaApp.log"), "a line of the log\n");
  InstallAppRuntimeHooks();
  auto archives = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(downloads)) found.push_back(e.path().string());
    return found;
  };
  struct Case {
    const char* what;
    KeySym key;       // pressed in the dialog; 0: no display at all
    int result;       // the task's: 0 cancelled
    size_t archives;  // in the download folder afterwards
  } cases[] = {
      {"Escape cancels", XK_Escape, 0, 0},
      {"Return saves under the proposed name in the download folder", XK_Return, 1, 1},
      {"without a display the archive goes to the download folder", 0, 1, 1},
  };
  for (const Case& c : cases) {
    for (const std::string& f : archives()) std::filesystem::remove(f);
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    if (c.key != 0) {
      driver_->PostWhen([] { return Chooser() != 0; }, [] {}, 20000);
      PressUntilGone(c.key);
    } else {
      unsetenv("DISPLAY");  // the chooser program finds no display
    }
    CExportLogTask task;
    EXPECT_EQ(task.Run(), c.result) << c.what;
    setenv("DISPLAY", display.c_str(), 1);
    formtest::Pump([&] { return Chooser() == 0; }, 2000);
    const std::vector<std::string> found = archives();
    ASSERT_EQ(found.size(), c.archives) << c.what;
    if (c.archives == 1) {
      EXPECT_EQ(found[0], WideToUtf8(task.Target())) << c.what;
      EXPECT_NE(found[0].find("Corvanta日志_"), std::string::npos) << c.what;
      EXPECT_EQ(testsupport::ReadAll(found[0]).substr(0, 2), "PK") << c.what;
    }
  }
}

}  // namespace
