// The landing of many small downloaded files on a disk, against a plain
// writer that syncs the same way, over several rounds. Each side lands N
// files (default 2000) of SIZE bytes (default 4096) into a fresh folder
// with THREADS threads (default 3, as many as the transfer service runs
// downloads), each file of its own bytes; the sides take turns by 20 files
// (which one starts alternates by round), so that both meet the same
// moments of a disk that other programs use too:
//   landing: the small-file engine's own steps after the fetch, as Perform
//            runs them (CTinyFileDownload): the folder and the name checked,
//            the space and the folder's right to be written asked, the data
//            file claimed, locked and pre-sized, the folder asked how it
//            keeps a name, the content written, its data synced, the file
//            renamed to its final name without replacing, the folder synced;
//   writer:  each file created under a name of its own, written, its data
//            synced (fdatasync), renamed to the final name without replacing
//            (renameat2 RENAME_NOREPLACE) and the folder synced (fsync).
// Both sides make each file durable the same way: its data before the
// rename, the folder after. Every landed file is checked byte for byte; a
// wrong or missing file ends the benchmark with exit status 2. For scale
// only, the same writer without any sync runs once per round as well.
// Printed per round: files per second of each side and the ratio landing /
// writer; then per side the median (min-max) and the ratio's median
// (min-max), the goal (median >= 0.85), the folder's file system and the
// load average. Exit status 1 when the median ratio misses the goal.
// Usage: landing_bench [--files N] [--size BYTES] [--threads T] [--rounds R] [--dir FOLDER]
//        (2000, 4096, 3, 9, a fresh folder under TMPDIR or /tmp: a disk, not
//        tmpfs, for the syncs to mean anything)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../common/Rounds.h"
#include "LogTools.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "transfer/download/TinyFileDownload.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int g_files = 2000, g_threads = 3, g_rounds = 9;
// Files a side lands before the other side takes its turn.
constexpr int kChunk = 20;
size_t g_size = 4096;

// The small-file engine with its fetch left out: the landing of content
// already checked, through the engine's own steps in Perform's order.
class Landing : public VRFILE_UPDOWN::CTinyFileDownload {
 public:
  ErrorNo Land(const std::string& content) {
    m_hlp.request = &m_request;
    m_hlp.BuildPaths();
    ErrorNo rc = m_hlp.FolderThere();
    if (rc == Err_None) rc = m_hlp.NameFits();
    if (rc == Err_None) rc = SafeCheck();
    if (rc == Err_None) rc = m_hlp.PrepareFile(VRFILE_UPDOWN::CDownFileHlp::kDataFile);
    if (rc == Err_None) rc = ReserveTargetName("CTinyFileDownload");
    if (rc == Err_None) rc = FlushCache(content);
    if (rc == Err_None) rc = Finish();
    m_hlp.Release();
    return rc;
  }
};

std::string Content(int i, int round) { return testsupport::Bytes(g_size, static_cast<uint32_t>(round * 100000 + i)); }
std::string NameOf(int i) { return "f" + std::to_string(i) + ".bin"; }

bool LandOne(const std::string& folder, int i, const std::string& content) {
  VRFILE_UPDOWN::DlInfo info;
  info.xid = static_cast<uint64_t>(i) + 1;
  info.fileVersion = 1;
  info.fileSize = content.size();
  info.targetPath = Utf8ToWide(folder + "/" + NameOf(i));
  info.taskId = static_cast<uint64_t>(i) + 1;
  info.neverReplace = true;
  info.userFolder = true;
  Landing engine;
  engine.Init(info);
  return engine.Land(content) == Err_None;
}

bool WriteOne(const std::string& folder, int i, const std::string& content, bool durable) {
  const std::string part = folder + "/" + NameOf(i) + ".part", final = folder + "/" + NameOf(i);
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  if (durable) ok = ok && ::fdatasync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0;
  if (ok && durable) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
  }
  return ok;
}

// One side: every file of it landed by `one`, `threads` at a time, into
// its folder.
struct SideRun {
  std::string folder;
  std::function<bool(const std::string&, int, const std::string&)> one;
  std::vector<std::string> contents;
  double seconds = 0;
  int failed = 0;
};

// Lands the files [from, to) of `side` with the benchmark's threads; adds
// the wall time to the side's.
void Chunk(SideRun& side, int from, int to) {
  std::atomic<int> next{from}, failed{0};
  const auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < g_threads; ++t)
    threads.emplace_back([&] {
      for (int i; (i = next++) < to;)
        if (!side.one(side.folder, i, side.contents[static_cast<size_t>(i)])) ++failed;
    });
  for (auto& t : threads) t.join();
  side.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  side.failed += failed.load();
}

void Prepare(SideRun& side, int round) {
  fs::remove_all(side.folder);
  fs::create_directories(side.folder);
  side.contents.clear();
  for (int i = 0; i < g_files; ++i) side.contents.push_back(Content(i, round));
  side.seconds = 0;
  side.failed = 0;
  // The empty folder is on the disk before the clock starts.
  const int dir = ::open(side.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::syncfs(dir);
    ::close(dir);
  }
}

// Files per second of the side, once every file is checked; negative when
// a file failed or is not its bytes.
double Finish(SideRun& side) {
  int wrong = 0;
  for (int i = 0; i < g_files; ++i)
    if (testsupport::ReadAll(side.folder + "/" + NameOf(i)) != side.contents[static_cast<size_t>(i)]) ++wrong;
  size_t names = 0;
  for (auto it = fs::directory_iterator(side.folder); it != fs::directory_iterator(); ++it) ++names;
  fs::remove_all(side.folder);
  if (side.failed != 0 || wrong != 0 || names != static_cast<size_t>(g_files)) {
    std::fprintf(stderr, "%s: %d failed, %d not their bytes, %zu names for %d files\n", side.folder.c_str(),
                 side.failed, wrong, names, g_files);
    return -1;
  }
  return g_files / side.seconds;
}

std::string FileSystemOf(const std::string& folder) {
  struct statfs s {};
  if (::statfs(folder.c_str(), &s) != 0) return "unknown";
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x01021994:
      return "tmpfs (the syncs cost nothing there)";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "type 0x%lx", static_cast<unsigned long>(s.f_type));
      return hex;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--files")
      g_files = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--size")
      g_size = static_cast<size_t>(std::max(0, std::atoi(argv[i + 1])));
    else if (a == "--threads")
      g_threads = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--rounds")
      g_rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--dir")
      dir = argv[i + 1];
  }
  LogTools::SetDebugLogEnabled(false);
  const std::string root =
      (dir.empty() ? testsupport::TempRoot() : dir) + "/landing-bench-" + std::to_string(::getpid());
  fs::create_directories(root);
  std::printf(
      "%d files of %zu bytes per side, %d threads, %d rounds, sides taking turns by %d files; %s on %s; load average "
      "%s\n",
      g_files, g_size, g_threads, g_rounds, kChunk, root.c_str(), FileSystemOf(root).c_str(),
      benchrounds::LoadAverage().c_str());
  std::vector<double> landing, writer, bare, ratio;
  int status = 0;
  SideRun land{root + "/landing", LandOne, {}, 0, 0};
  SideRun write{root + "/writer",
                [](const std::string& f, int i, const std::string& c) { return WriteOne(f, i, c, true); },
                {},
                0,
                0};
  SideRun plain{root + "/bare",
                [](const std::string& f, int i, const std::string& c) { return WriteOne(f, i, c, false); },
                {},
                0,
                0};
  for (int r = 0; r < g_rounds && status == 0; ++r) {
    Prepare(land, r);
    Prepare(write, r);
    // The sides take turns by chunks of files, so that both meet the same
    // moments of a disk other programs use too; which one starts alternates.
    for (int from = 0; from < g_files; from += kChunk) {
      const int to = std::min(g_files, from + kChunk);
      for (int k = 0; k < 2; ++k) Chunk((k == 0) == (r % 2 == 0) ? write : land, from, to);
    }
    const double l = Finish(land), w = Finish(write);
    Prepare(plain, r);
    Chunk(plain, 0, g_files);
    const double b = Finish(plain);
    if (l < 0 || w < 0 || b < 0) {
      status = 2;
      break;
    }
    landing.push_back(l);
    writer.push_back(w);
    bare.push_back(b);
    ratio.push_back(l / w);
    std::printf("round %d: landing %.0f files/s, writer %.0f files/s, ratio %.2f (writer without syncs %.0f files/s)\n",
                r + 1, l, w, ratio.back(), b);
    std::fflush(stdout);
  }
  fs::remove_all(root);
  if (status != 0) {
    std::printf("a side failed: no figures\n");
    return status;
  }
  using benchrounds::Summarise;
  using benchrounds::Text;
  std::printf("landing  %s files/s\n", Text(Summarise(landing), "%.0f").c_str());
  std::printf("writer   %s files/s (synced the same way)\n", Text(Summarise(writer), "%.0f").c_str());
  std::printf("bare     %s files/s (the writer without syncs, for scale)\n", Text(Summarise(bare), "%.0f").c_str());
  const benchrounds::Summary s = Summarise(ratio);
  std::printf("ratio landing/writer per round %s (goal: median >= 0.85)\n", Text(s).c_str());
  std::printf("load average at the end %s\n", benchrounds::LoadAverage().c_str());
  return s.median >= 0.85 ? 0 : 1;
}
