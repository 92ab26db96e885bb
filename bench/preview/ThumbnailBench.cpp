// 200 pictures fetched by the thumbnail loader into an empty cache, beside
// five curl processes fetching the same 200 pictures from the same stand-in
// in parallel (40 each over one kept-alive connection), in alternating rounds
// of the same run. Goal: the loader within 1.2 of curl. A second figure: the
// same 200 requests answered from the cache.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../common/Rounds.h"
#include "PreviewTestSupport.h"
#include "TempHome.h"
#include "ThumbnailLoader.h"

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

constexpr int kPictures = 200;
constexpr int kRounds = 5;
// Smaller than the 1280 x 960 originals but of the same 4:3 shape, so a picture fits at a scale of
// 0.8 without being cropped.
constexpr int kWidth = 1024, kHeight = 768;

double Seconds(steady_clock::time_point since) { return duration<double>(steady_clock::now() - since).count(); }

// Five curl processes, each fetching its share of the addresses.
bool CurlRound(const std::vector<std::string>& urls, const std::string& token, double& seconds) {
  // Taken before the forks, so starting the five processes counts towards curl's time.
  const auto start = steady_clock::now();
  std::vector<pid_t> children;
  for (int p = 0; p < 5; ++p) {
    std::vector<std::string> args = {"curl", "-s", "-f", "-H", "X-Auth-Token: " + token};
    // Child p takes every fifth address from p on: with 200 addresses, child 1 gets 1, 6, 11 up to
    // 196, which makes 40. One process gets them all, so its connection can be reused.
    for (size_t i = p; i < urls.size(); i += 5) args.push_back(urls[i]);
    pid_t pid = fork();
    if (pid == 0) {
      // The picture bodies are thrown away, so curl's time holds no disk writes.
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("curl", argv.data());
      // Reached only when execvp fails. _exit leaves the parent's buffered output and exit
      // handlers alone, and 127 makes the round fail below.
      _exit(127);
    }
    if (pid < 0) return false;
    children.push_back(pid);
  }
  bool ok = true;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    // The wait comes before this test, so every child is reaped even after one has failed.
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  seconds = Seconds(start);
  return ok;
}

bool LoaderRound(const std::vector<CairnInfoPtr>& pictures, const std::string& token, const std::string& folder,
                 double& fetched, double& cached) {
  // The folder is emptied so that the first pass finds nothing cached; the second pass then asks
  // for what the first has stored.
  fs::remove_all(folder);
  fs::create_directories(folder);
  CThumbnailLoader loader;
  loader.SetFolder(Utf8ToWide(folder));
  loader.Start();
  std::atomic<int> done{0}, failed{0};
  auto want = [&](const CairnInfoPtr& p) {
    auto r = std::make_shared<ThumbnailImage>(p->xid, p->file_version, kWidth, kHeight);
    r->done = [&](uint64_t, int e) {
      // The failure is counted before the completion: once the waiting loop sees the full count,
      // no failure of that pass is still to be added.
      if (e != Err_None) ++failed;
      ++done;
    };
    return r;
  };
  auto start = steady_clock::now();
  for (auto& p : pictures) loader.Request(token, 0, want(p));
  while (done.load() < static_cast<int>(pictures.size())) std::this_thread::sleep_for(microseconds(200));
  fetched = Seconds(start);
  // Only the completions start again; failures add up over both passes, so an error in either
  // fails the round.
  done = 0;
  start = steady_clock::now();
  for (auto& p : pictures) loader.Request(token, 0, want(p));
  // This pass has no waiting loop: the figure is the time of the Request calls themselves, and the
  // check at the end requires all their callbacks to have come by then.
  cached = Seconds(start);
  loader.Stop();
  return failed.load() == 0 && done.load() == static_cast<int>(pictures.size());
}

}  // namespace

int main() {
  testsupport::TempHome home;
  testsupport::FileServiceProcess fs_;
  if (!fs_.ok()) {
    std::fprintf(stderr, "the stand-in did not start: %s\n", fs_.error().c_str());
    return 1;
  }
  previewtest::PictureWorld world(fs_);
  if (!world.Login()) return 1;
  const std::string scratch = home.file("scratch");
  fs::create_directories(scratch);
  std::printf("drawing and importing %d pictures of 1280 x 960...\n", kPictures);
  const auto pictures = world.Pictures(kPictures, scratch, 1280, 960);
  if (static_cast<int>(pictures.size()) != kPictures) return 1;

  std::vector<std::string> urls;
  for (auto& p : pictures) {
    // Same item, version and size as the loader's own requests, so both sides ask for the same
    // thumbnails.
    ThumbnailImage image(p->xid, p->file_version, kWidth, kHeight);
    urls.push_back(CThumbnailLoader::MakeAddress(fs_.host_slashes(), false, image, "Corvanta/1.0 (bench)"));
  }

  std::vector<double> curl, loader, cached, ratio;
  double warm = 0;
  // Neither its time nor its result is used.
  CurlRound(urls, world.token, warm);  // the stand-in's first decodes
  for (int round = 0; round < kRounds; ++round) {
    double c = 0, l = 0, k = 0;
    bool ok;
    if (round % 2 == 0) {
      // The side that goes first changes each round, so that neither always gains from running
      // second. A failure of the first side skips the other.
      ok = CurlRound(urls, world.token, c) && LoaderRound(pictures, world.token, home.file("cache"), l, k);
    } else {
      ok = LoaderRound(pictures, world.token, home.file("cache"), l, k) && CurlRound(urls, world.token, c);
    }
    if (!ok) {
      std::fprintf(stderr, "round %d failed\n", round + 1);
      return 1;
    }
    curl.push_back(c);
    loader.push_back(l);
    cached.push_back(k * 1000);
    // Above 1 the loader is the slower: 0.60 s against curl's 0.50 s gives 1.20, which just meets
    // the goal.
    ratio.push_back(l / c);
    std::printf("round %d: curl x5 %.3f s, loader %.3f s, ratio %.2f, from the cache %.1f ms\n", round + 1, c, l, l / c,
                k * 1000);
  }
  // Summarises the ratios of the single rounds, so each loader time is compared with the curl time
  // measured next to it.
  const auto r = benchrounds::Summarise(ratio);
  std::printf("\n%d pictures at %d x %d, %d rounds (median, min-max); load %s\n", kPictures, kWidth, kHeight, kRounds,
              benchrounds::LoadAverage().c_str());
  std::printf("five parallel curl fetches: %s s\n", benchrounds::Text(benchrounds::Summarise(curl), "%.3f").c_str());
  std::printf("thumbnail loader:           %s s\n", benchrounds::Text(benchrounds::Summarise(loader), "%.3f").c_str());
  std::printf("loader / curl:              %s (goal: 1.20 or less) %s\n", benchrounds::Text(r).c_str(),
              r.median <= 1.2 ? "MET" : "MISSED");
  std::printf("200 requests from the cache: %s ms\n",
              benchrounds::Text(benchrounds::Summarise(cached), "%.1f").c_str());
  // A missed goal is only printed; the exit status is 1 just for a failed setup or round.
  return 0;
}
