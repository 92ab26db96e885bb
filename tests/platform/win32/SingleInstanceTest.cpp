// One instance per user: the lock, and the hand-over channel of a later start.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempHome.h"
#include "win32/ProgramHome.h"
#include "win32/SingleInstance.h"

using namespace std::chrono_literals;
using win32::SingleInstance;

namespace {

// Collects what the listener's callback delivers; the mutex lets Add run on another thread while
// the test polls Get.
struct Received {
  void Add(const std::string& m) {
    std::lock_guard<std::mutex> lk(mu);
    messages.push_back(m);
  }
  // Returns a copy, so the caller can compare it without holding the lock.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lk(mu);
    return messages;
  }
  std::mutex mu;
  std::vector<std::string> messages;
};

}  // namespace

TEST(SingleInstanceTest, ALaterStartFindsTheLockAndHandsItsMessageOver) {
  testsupport::RuntimeDir rt;
  Received got;
  SingleInstance first("AppUnderTest");
  ASSERT_TRUE(first.Acquire());
  // Nobody listens yet: a later start gives up after its wait.
  const auto t0 = std::chrono::steady_clock::now();
  // The message is not kept for a later listener: "early" is absent from the list compared below.
  EXPECT_FALSE(SingleInstance::Send("AppUnderTest", "early", 200));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);

  ASSERT_TRUE(first.Listen([&](const std::string& m) { got.Add(m); }));
  SingleInstance second("AppUnderTest");
  EXPECT_FALSE(second.Acquire());
  EXPECT_TRUE(SingleInstance::Send("AppUnderTest", "web_large:{\"file\":{}}", 1000));
  EXPECT_TRUE(SingleInstance::Send("AppUnderTest", "", 1000));
  // One byte over the limit is refused as a whole, not cut short.
  EXPECT_FALSE(SingleInstance::Send("AppUnderTest", std::string(SingleInstance::kMaxMessage + 1, 'x'), 1000));
  // The callback may run after Send has returned, so wait up to 100 times 10 ms for both messages.
  for (int i = 0; i < 100 && got.Get().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(got.Get(), (std::vector<std::string>{"web_large:{\"file\":{}}", ""}));

  struct stat st {};
  ASSERT_EQ(::stat(SingleInstance::SocketPath("AppUnderTest").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  first.Release();
  // Release removes the socket file as well as freeing the lock.
  EXPECT_FALSE(testsupport::FileExists(SingleInstance::SocketPath("AppUnderTest")));
  EXPECT_TRUE(second.Acquire());  // the lock is free again
}

TEST(SingleInstanceTest, AnotherUserIsRefusedEvenWhenTheFolderLetsItThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testsupport::RuntimeDir rt;
  Received got;
  SingleInstance first("AppUnderTest");
  ASSERT_TRUE(first.Acquire());
  ASSERT_TRUE(first.Listen([&](const std::string& m) { got.Add(m); }));
  const std::string sock = SingleInstance::SocketPath("AppUnderTest");
  // Open the way on purpose, so that only the peer check stands.
  ASSERT_EQ(::chmod(rt.path().c_str(), 0755), 0);
  // To connect, the other user needs search permission on the folders and write permission on the
  // socket.
  ASSERT_EQ(::chmod(win32::RuntimeDir().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(sock.c_str(), 0666), 0);

  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, because after setuid the process may no longer change it. Codes 3 and
    // 4 keep a failed setup apart from a refusal.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    ::signal(SIGPIPE, SIG_IGN);  // the listener may close before we wrote
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(4);
    // The message is a four-byte length, lowest byte first, here 5, followed by the five bytes
    // "evil!".
    unsigned char msg[] = {5, 0, 0, 0, 'e', 'v', 'i', 'l', '!'};
    if (::write(fd, msg, sizeof msg) != static_cast<ssize_t>(sizeof msg)) _exit(1);
    unsigned char answer = 9;
    ssize_t n = ::read(fd, &answer, 1);
    // Exits 0 only if the listener answered with byte 1; a closed connection or another answer
    // gives 1, which the parent expects.
    _exit(n == 1 && answer == 1 ? 0 : 1);  // 1: refused
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Gives a wrongly accepted message time to reach the callback before the list is checked for
  // being empty.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(got.Get().empty());
  // The user's own start still gets through.
  EXPECT_TRUE(SingleInstance::Send("AppUnderTest", "activate", 1000));
}
