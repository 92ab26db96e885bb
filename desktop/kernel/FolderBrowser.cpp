/*
 * Asks the user for a folder or a save path by running a separate chooser program and reading its
 * answer from a pipe. Both requests build their arguments with ChooserArguments and end in
 * RunChooserProgram, which keeps the calling thread's messages moving until the program closes its
 * output; only the folder request can be diverted to an installed replacement. The replacement and
 * the dialog language are shared between threads under one mutex.
 */
#include "FolderBrowser.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "win32/ProgramHome.h"

extern char** environ;

namespace win32 {

namespace {

std::mutex g_lock;
FolderBrowser g_browser;
std::string g_language;

// A bare name without a slash is taken relative to the current directory, because posix_spawn,
// unlike posix_spawnp, does not search PATH.
std::string ChooserProgram() {
  const char* set = std::getenv("CORVANTA_FOLDER_CHOOSER");
  if (set != nullptr && *set != '\0') return set;
  std::string exe = ExecutablePath();
  size_t slash = exe.rfind('/');
  return (slash == std::string::npos ? std::string() : exe.substr(0, slash + 1)) + "corvanta-folder-chooser";
}

// Dispatches this thread's messages; false once WM_QUIT was seen (posted
// again for the loops outside).
bool PumpOnce() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return true;
}

// Runs the chooser program with `args` (after its own name) while the
// calling thread's messages are dispatched and `owner` is disabled.
ChooserAnswer RunChooserProgram(HWND owner, std::vector<std::string> args, std::string& chosen) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return ChooserAnswer::kUnavailable;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = ChooserProgram();
  // The program name must go in before the pointers are collected: inserting moves the strings,
  // which would leave earlier pointers dangling.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return ChooserAnswer::kUnavailable;
  }
  // Remembered so that an owner that was already disabled stays disabled afterwards.
  const bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  std::string text;
  bool quit = false;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    // The ten milliseconds bound how long messages wait while the chooser is silent.
    int n = ::poll(&p, 1, 10);
    if (n < 0 && errno != EINTR) break;
    if (n > 0) {
      char buf[4096];
      ssize_t got = ::read(out[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      // Zero is the end of the output. It can arrive because the parent has closed its own copy of
      // the write end.
      if (got <= 0) break;
      text.append(buf, static_cast<size_t>(got));
      continue;
    }
    // After a quit the pumping stops, or the WM_QUIT just posted again would be taken here once
    // more; reading goes on until the output ends.
    if (!quit && !PumpOnce()) quit = true;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (ownerWasEnabled) EnableWindow(owner, TRUE);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // An exit code other than 0 wins over any text printed, so a chooser without a display counts as
  // unavailable, not as cancelled.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ChooserAnswer::kUnavailable;
  if (quit || text.empty()) return ChooserAnswer::kCancelled;
  chosen = text;
  return ChooserAnswer::kChosen;
}

}  // namespace

void SetDesktopDialogLanguage(const std::string& locale) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_language = locale;
}

std::string DesktopDialogLanguage() {
  std::lock_guard<std::mutex> lk(g_lock);
  return g_language;
}

std::vector<std::string> ChooserArguments(HWND owner, std::vector<std::string> rest) {
  std::vector<std::string> args;
  const std::string language = DesktopDialogLanguage();
  if (!language.empty()) args.insert(args.end(), {"--lang", language});
  // The property is kept on top-level windows, so a control given as owner is first traced to its
  // root.
  HWND top = owner != nullptr ? GetAncestor(owner, GA_ROOT) : nullptr;
  const auto xid = reinterpret_cast<uintptr_t>(top != nullptr ? GetProp(top, kNativeWindowProp) : nullptr);
  if (xid != 0) args.insert(args.end(), {"--transient-for", std::to_string(xid)});
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

void SetFolderBrowser(FolderBrowser browser) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_browser = std::move(browser);
}

bool BrowseForFolder(const BrowseFolderRequest& request, std::string& chosen) {
  FolderBrowser browser;
  {
    // Copied under the lock but called outside it, so a replacement may itself call
    // SetFolderBrowser or change the language.
    std::lock_guard<std::mutex> lk(g_lock);
    browser = g_browser;
  }
  if (browser) return browser(request, chosen);
  return RunChooserProgram(request.owner, ChooserArguments(request.owner, {request.title, request.startFolder}),
                           chosen) == ChooserAnswer::kChosen;
}

ChooserAnswer BrowseForSaveFile(const SaveFileRequest& request, std::string& chosen) {
  return RunChooserProgram(
      request.owner,
      ChooserArguments(request.owner, {"--save", request.title, request.startFolder, request.proposedName}), chosen);
}

}  // namespace win32
