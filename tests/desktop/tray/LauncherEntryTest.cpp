// The launcher-entry signal as a desktop's task bar hears it on a private
// session bus: the program's desktop entry, the progress and whether it
// shows; the newest state wins and the last one leaves before the object
// goes; without a bus nothing is sent and nothing waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "LauncherWatch.h"
#include "TempHome.h"
#include "tray/LauncherEntry.h"

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class LauncherEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!launchertest::LauncherWatch::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(watch.Start()) << "no private session bus";
  }
  launchertest::LauncherWatch watch;
};

TEST_F(LauncherEntryTest, TheBarShowsTheProgressOfTheProgramsEntryAndGoes) {
  {
    tray::LauncherEntry entry("CorvantaApp.desktop", watch.Address());
    ASSERT_TRUE(entry.HasBus());
    struct Step {
      double given;  // < 0: cleared
      double shown;
      bool visible;
    };
    const Step steps[] = {{0.4, 0.4, true}, {1.7, 1.0, true}, {-0.5, 0, true}, {-1, 0, false}};
    size_t seen = 0;
    for (const Step& s : steps) {
      if (s.given == -1)
        entry.ClearProgress();
      else
        entry.SetProgress(s.given);
      ASSERT_TRUE(WaitFor([&] { return watch.Updates().size() > seen; })) << s.given;
      const launchertest::LauncherUpdate u = watch.Updates().back();
      seen = watch.Updates().size();
      EXPECT_EQ(u.appUri, "application://CorvantaApp.desktop");
      EXPECT_EQ(u.path, tray::LauncherEntry::kObjectPath);
      EXPECT_DOUBLE_EQ(u.progress, s.shown) << s.given;
      ASSERT_TRUE(u.hasVisible);
      EXPECT_EQ(u.visible, s.visible) << s.given;
    }
    // Many at once, the object gone right after: the newest still leaves,
    // and it is the last one.
    for (int i = 1; i <= 50; ++i) entry.SetProgress(i / 100.0);
  }
  // Every one of the fifty is visible: wait for the newest itself, then let
  // anything sent after it arrive before checking it is still the last.
  ASSERT_TRUE(WaitFor([&] {
    const auto updates = watch.Updates();
    return !updates.empty() && updates.back().visible && updates.back().progress == 0.5;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_DOUBLE_EQ(watch.Updates().back().progress, 0.5);
}

TEST_F(LauncherEntryTest, WithoutABusNothingIsSentAndNothingWaits) {
  {
    tray::LauncherEntry none("CorvantaApp.desktop", "");
    EXPECT_FALSE(none.HasBus());
    none.SetProgress(0.5);
    none.ClearProgress();
    // A bus that is not there: the attempt is logged, nothing hangs.
    tray::LauncherEntry gone("CorvantaApp.desktop", "unix:path=/nonexistent/corvanta-test-bus");
    gone.SetProgress(0.5);
  }
  // A signal sent now is the first one the bus has seen.
  tray::LauncherEntry entry("CorvantaApp.desktop", watch.Address());
  entry.SetProgress(0.25);
  ASSERT_TRUE(WaitFor([&] { return !watch.Updates().empty(); }));
  EXPECT_EQ(watch.Updates().size(), 1u);
  EXPECT_DOUBLE_EQ(watch.Updates().front().progress, 0.25);
}

// Handed no address, the program finds the user's bus where the desktop's
// login starts one, at $XDG_RUNTIME_DIR/bus (the path written as a D-Bus
// address); without that socket there is no bus, and a given address wins.
TEST(LauncherSessionBus, TheUsersBusInTheRuntimeFolderServesWhenNoAddressIsGiven) {
  if (!launchertest::LauncherWatch::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
  const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  struct Restore {
    std::string old;
    bool had;
    ~Restore() {
      if (had)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", old.c_str(), 1);
      else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  } restore{given != nullptr ? given : "", given != nullptr};
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  testsupport::TempEnvDir runtime("XDG_RUNTIME_DIR", "corvanta run-", false);
  EXPECT_EQ(tray::SessionBusAddress(), "") << "no socket, no bus";

  std::string address = "unix:path=";
  for (char c : runtime.path() + "/bus") address += c == ' ' ? std::string("%20") : std::string(1, c);
  launchertest::LauncherWatch watch;
  ASSERT_TRUE(watch.Start(address)) << "no bus at " << address;
  EXPECT_EQ(tray::SessionBusAddress(), address);
  {
    tray::LauncherEntry entry("CorvantaApp.desktop", tray::SessionBusAddress());
    entry.SetProgress(0.3);
  }
  ASSERT_TRUE(WaitFor([&] { return !watch.Updates().empty(); }));
  EXPECT_DOUBLE_EQ(watch.Updates().front().progress, 0.3);

  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/elsewhere/bus", 1);
  EXPECT_EQ(tray::SessionBusAddress(), "unix:path=/elsewhere/bus");
}

}  // namespace
