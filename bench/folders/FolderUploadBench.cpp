// Timed run, by hand: taskset -c 0-3 build/bench/folder_upload_bench [--files N] [--rounds R]
// (BENCH_SERVER_CPUS=4-7 puts the stand-in on processors of its own). The
// programs are found beside this one in the build tree (bin/), or in
// $CORVANTA_BIN_DIR when it is set.
//
// Against one stand-in file service, R rounds (default 6) of
// - a folder of N files of 4 KiB (default 2000) uploaded through Shuttled,
//   with Ledgerd keeping its rows, timed from the request until every row
//   has left the task tables and reached the completed table;
// - N other files of 4 KiB uploaded raw: tiny create, block PUT and tiny
//   commit straight to the stand-in by three threads (as many as the
//   service's upload pool), each over one kept-alive libcurl handle.
// Rounds alternate which side goes first (the first, cold, round counts);
// each side uploads fresh content into a fresh folder. Checked after each
// side: every file is listed on the server with the SHA-1 of its local bytes,
// and (through Shuttled) every file is a completed row.
// Printed per round: the rate of each side and their ratio; per side: the
// rate in files per second, median (min-max), the CPU seconds of the client
// (Shuttled and Ledgerd, Ledgerd's part shown, or the raw client) and of the
// stand-in, also per file; then the ratio per round, median (min-max), the
// processors each side could use and the load average before and after.
// After each side, the requests the stand-in saw from it (and Shuttled's
// pushes to the interface program).
#include <curl/curl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "../common/Rounds.h"
#include "FolderServiceFixture.h"

namespace folders_test {

int g_files = 2000;
int g_rounds = 6;

namespace {

std::string Hex(const unsigned char* d, unsigned n) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kDigits[d[i] >> 4];
    out += kDigits[d[i] & 15];
  }
  return out;
}

std::string Digest(const EVP_MD* md, const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, md, nullptr);
  return Hex(d, n);
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One thread's raw client: one easy handle for every request, so its
// connection is kept alive from one file to the next.
class RawClient {
 public:
  explicit RawClient(std::string base) : m_base(std::move(base)), m_curl(curl_easy_init()) {}
  ~RawClient() { curl_easy_cleanup(m_curl); }

  // POST of a JSON API call; the parsed answer (null when none came).
  J Api(const std::string& path, const J& body) {
    const std::string text = ledger_json::WriteCompact(body);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::string answer;
    Prepare(m_base + "/api" + path, headers, answer);
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, text.data());
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    const bool ok = curl_easy_perform(m_curl) == CURLE_OK;
    curl_slist_free_all(headers);
    return ok ? ledger_json::ParseLenient(answer) : J();
  }

  // PUT of one block with its ticket headers; true on a 2xx answer.
  bool Put(const std::string& stub, const J& ticket, const std::string& bytes) {
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    for (const auto& name : ticket.getMemberNames())
      headers = curl_slist_append(headers, (name + ": " + ticket[name].asString()).c_str());
    std::string answer;
    Prepare(m_base + stub, headers, answer);
    curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, bytes.data());
    curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    long status = 0;
    const bool ok =
        curl_easy_perform(m_curl) == CURLE_OK && curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK;
    curl_slist_free_all(headers);
    return ok && status >= 200 && status < 300;
  }

  // One small file: create (offering its one block), the PUT when the
  // service asks for it, commit. True when the commit answers the file.
  bool Upload(const std::string& token, uint64_t folder, const std::string& name, const std::string& bytes) {
    const std::string sha1 = Digest(EVP_sha1(), bytes);
    J offer(Json::objectValue);
    offer["i"] = 0;
    offer["s"] = sha1;
    offer["w"] = Digest(EVP_md5(), bytes);
    offer["z"] = J(Json::UInt64(bytes.size()));
    J create(Json::objectValue);
    create["token"] = token;
    create["xid"] = J(Json::UInt64(folder));
    create["name"] = name;
    create["sha1"] = sha1;
    create["size"] = J(Json::UInt64(bytes.size()));
    create["blockInfo"].append(offer);
    const J opened = Api("/v1/cairn/file/tiny/upload/create", create);
    if (opened["code"].asInt() != 0) return false;
    const J& data = opened["data"];
    if (!data["upload_created"].isNull()) return true;
    J commit(Json::objectValue);
    commit["token"] = token;
    commit["xid"] = data["upload_xid"];
    commit["fileVer"] = data["upload_version"];
    commit["sha1"] = sha1;
    commit["bid"] = 0;
    commit["weak"] = offer["w"];
    commit["strong"] = sha1;
    commit["blockMax"] = 0;
    for (const J& block : data["bundle"]) {
      if (!Put(block["t"].asString(), block["m"], bytes)) return false;
      commit["stub"] = block["t"];
    }
    const J done = Api("/v1/cairn/file/tiny/upload/commit", commit);
    return done["code"].asInt() == 0 && done["data"]["committed"].isObject();
  }

 private:
  void Prepare(const std::string& url, curl_slist* headers, std::string& answer) {
    curl_easy_reset(m_curl);  // options only: the connection stays open
    curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, 120L);
  }

  std::string m_base;
  CURL* m_curl;
};

struct Sample {
  double seconds = 0;
  double clientCpu = 0;
  double serverCpu = 0;
  double ledgerCpu = 0;  // Ledgerd's part of clientCpu (through Shuttled)
};

}  // namespace

class FolderUploadBench : public FolderService {
 public:
  FolderUploadBench() : FolderService("1:0") {}

  void TestBody() override {
    std::printf("%d files of 4 KiB per side, %d rounds, sides alternating; load average %s\n", g_files, g_rounds,
                benchrounds::LoadAverage().c_str());
    const std::string placement = benchrounds::PlaceServer(fsvc.pid());
    ASSERT_FALSE(placement.empty()) << "BENCH_SERVER_CPUS could not be applied";
    std::vector<Sample> service, raw;
    std::vector<double> ratio;
    for (int round = 0; round < g_rounds; ++round) {
      const bool serviceFirst = round % 2 == 0;
      for (int k = 0; k < 2; ++k) {
        if ((k == 0) == serviceFirst)
          service.push_back(ThroughShuttled(round));
        else
          raw.push_back(Raw(round));
        if (HasFatalFailure()) return;
      }
      ratio.push_back(raw.back().seconds / service.back().seconds);
      std::printf("round %d: Shuttled %.1f files/s, raw %.1f files/s, ratio %.2f\n", round + 1,
                  g_files / service.back().seconds, g_files / raw.back().seconds, ratio.back());
      std::fflush(stdout);
    }
    auto report = [](const char* side, const std::vector<Sample>& s) {
      std::vector<double> rates, client, server, ledger;
      for (const Sample& x : s) {
        rates.push_back(g_files / x.seconds);
        client.push_back(x.clientCpu);
        server.push_back(x.serverCpu);
        ledger.push_back(x.ledgerCpu);
      }
      const auto median = [](const std::vector<double>& v) { return benchrounds::Summarise(v).median; };
      std::printf("%-9s %s files/s   client CPU %6.2f s", side,
                  benchrounds::Text(benchrounds::Summarise(rates), "%.1f").c_str(), median(client));
      if (median(ledger) > 0) std::printf(" (Ledgerd %.2f s)", median(ledger));
      // Per file as well: on a busy machine the CPU each side costs moves
      // less than its rate.
      std::printf("   stand-in CPU %6.2f s   per file: client %.2f ms, stand-in %.2f ms\n", median(server),
                  1000 * median(client) / g_files, 1000 * median(server) / g_files);
    };
    report("Shuttled", service);
    report("raw", raw);
    std::printf("ratio Shuttled/raw per round %s (goal: median >= 0.85, worst round >= 0.75)\n",
                benchrounds::Text(benchrounds::Summarise(ratio)).c_str());
    std::printf("processors: raw client (this process) %d, Shuttled %d, Ledgerd %d; %s\n",
                benchrounds::UsableProcessors(), benchrounds::UsableProcessors(shuttled->pid()),
                benchrounds::UsableProcessors(ledgerd->pid()), placement.c_str());
    std::printf("load average at the end %s\n", benchrounds::LoadAverage().c_str());
  }

 private:
  // What the stand-in was asked since the side began, so like is seen to be
  // compared with like: the small-file requests and the connections they
  // came over, and every other request (folders, searches) as one figure.
  void PrintRequests(const char* side) {
    const J counters = fsvc.Counters();
    int64_t other = 0;
    for (const auto& key : counters.getMemberNames())
      if (key[0] == '/' && key != "/__test/hooks" && key.find("/tiny/upload/") == std::string::npos &&
          key.compare(0, 13, "/block/upload") != 0)
        other += counters[key].asInt64();
    std::printf("  %s requests: %lld create, %lld PUT, %lld commit, %lld other, over %lld connections\n", side,
                static_cast<long long>(counters["/v1/cairn/file/tiny/upload/create"].asInt64()),
                static_cast<long long>(counters["/block/upload"].asInt64()),
                static_cast<long long>(counters["/v1/cairn/file/tiny/upload/commit"].asInt64()),
                static_cast<long long>(other), static_cast<long long>(counters["#connections"].asInt64()));
  }

  // Files of their own content (no upload may be answered from content the
  // service already holds).
  std::string MakeFolder(const std::string& name, uint32_t seed) {
    const std::string root = home_file("up/" + name);
    fs::create_directories(root);
    for (int i = 0; i < g_files; ++i)
      testsupport::WriteAll(root + "/f" + std::to_string(i) + ".bin", testsupport::Bytes(4096, seed + i));
    return root;
  }

  // The SHA-1 of every file of the folder named `name` under the personal
  // home, by name, as the server lists them.
  std::map<std::string, std::string> Listed(const std::string& name) {
    const uint64_t folder = Find(cage, name);
    std::map<std::string, std::string> listed;
    for (int page = 0; folder; ++page) {
      J body(Json::objectValue);
      body["xid"] = J(Json::UInt64(folder));
      body["pageMax"] = 1000;
      body["pageIdx"] = page;
      const J data = Api("/v1/cairn/dir/cage/page/list", body)["data"];
      for (const J& item : data) listed[item["name"].asString()] = item["sha1"].asString();
      if (data.size() < 1000) break;
    }
    return listed;
  }

  // Every local file of `root` is on the server under its name with the
  // SHA-1 of its bytes.
  void ExpectUploaded(const std::string& root, const std::string& name) {
    const auto listed = Listed(name);
    EXPECT_EQ(listed.size(), static_cast<size_t>(g_files));
    size_t same = 0;
    for (int i = 0; i < g_files; ++i) {
      const std::string file = "f" + std::to_string(i) + ".bin";
      auto it = listed.find(file);
      if (it != listed.end() && it->second == benchrounds::FileSha1(root + "/" + file)) ++same;
    }
    EXPECT_EQ(same, static_cast<size_t>(g_files)) << "files listed without the SHA-1 of their bytes";
  }

  // Completed upload rows of files below `root`.
  size_t CompletedBelow(const std::string& root) {
    size_t n = 0;
    for (const auto& [path, count] : Completed(0))
      if (path.compare(0, root.size() + 1, root + "/") == 0) n += static_cast<size_t>(count);
    return n;
  }

  // The pushes to the interface program since `from` (an index into the
  // listener's record), by function.
  void PrintPushes(size_t from) {
    std::map<std::string, int> by;
    const std::vector<Json::Value> calls = ui.Calls();
    for (size_t i = from; i < calls.size(); ++i) ++by[calls[i]["func"].asString()];
    std::string line;
    for (const auto& [f, n] : by) line += " " + std::to_string(n) + " " + f + ",";
    if (!line.empty()) line.pop_back();
    std::printf("  Shuttled pushes to the interface program:%s\n", line.c_str());
  }
  size_t PushesSoFar() { return ui.Calls().size(); }

  Sample ThroughShuttled(int round) {
    const std::string name = "Service-" + std::to_string(round);
    const std::string root = MakeFolder(name, static_cast<uint32_t>(1000000 * (2 * round + 1)));
    const double ledger0 = benchrounds::ProcessCpuOf(ledgerd->pid());
    const double client0 = benchrounds::ProcessCpuOf(shuttled->pid()) + ledger0;
    const double server0 = benchrounds::ProcessCpuOf(fsvc.pid());
    fsvc.ResetHooks();
    const size_t pushes0 = PushesSoFar();
    const auto t0 = steady_clock::now();
    EXPECT_EQ(Invoke("uploadFolders", UploadRequest(root))["code"].asInt(), 0);
    // Done when every row has left the upload table, the walk is over and
    // every file is a completed row. The cheap count is asked first and not
    // too often, so the polling does not compete with the service.
    bool done = false;
    for (auto end = t0 + seconds(1800); !done && steady_clock::now() < end;) {
      std::this_thread::sleep_for(milliseconds(100));
      done = Ledger("getUploadTaskCount")["data"]["count"].asInt() == 0 && FolderTablesEmpty(root) &&
             CompletedBelow(root) >= static_cast<size_t>(g_files);
    }
    Sample s;
    s.seconds = duration<double>(steady_clock::now() - t0).count();
    s.ledgerCpu = benchrounds::ProcessCpuOf(ledgerd->pid()) - ledger0;
    s.clientCpu = benchrounds::ProcessCpuOf(shuttled->pid()) + benchrounds::ProcessCpuOf(ledgerd->pid()) - client0;
    s.serverCpu = benchrounds::ProcessCpuOf(fsvc.pid()) - server0;
    EXPECT_TRUE(done) << "the folder upload did not finish";
    PrintRequests("Shuttled");
    PrintPushes(pushes0);
    ExpectUploaded(root, name);
    return s;
  }

  Sample Raw(int round) {
    const std::string name = "Raw-" + std::to_string(round);
    const std::string root = MakeFolder(name, static_cast<uint32_t>(1000000 * (2 * round + 2)));
    uint64_t folder = 0;
    EXPECT_EQ(MakeRemoteFolder(cage, name, &folder), 0);
    std::atomic<int> next{0}, failed{0};
    timespec c0{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    const double server0 = benchrounds::ProcessCpuOf(fsvc.pid());
    fsvc.ResetHooks();
    const auto t0 = steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&] {
        RawClient client(fsvc.base_url());
        for (int i; (i = next++) < g_files;) {
          const std::string file = "f" + std::to_string(i) + ".bin";
          if (!client.Upload(token, folder, file, testsupport::ReadAll(root + "/" + file))) ++failed;
        }
      });
    for (auto& t : threads) t.join();
    Sample s;
    s.seconds = duration<double>(steady_clock::now() - t0).count();
    timespec c1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    s.clientCpu = static_cast<double>(c1.tv_sec - c0.tv_sec) + static_cast<double>(c1.tv_nsec - c0.tv_nsec) / 1e9;
    s.serverCpu = benchrounds::ProcessCpuOf(fsvc.pid()) - server0;
    EXPECT_EQ(failed.load(), 0);
    PrintRequests("raw");
    ExpectUploaded(root, name);
    return s;
  }
};

}  // namespace folders_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--files")
      folders_test::g_files = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--rounds")
      folders_test::g_rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  ::testing::RegisterTest("Bench", "FolderUpload", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> folders_test::FolderService* { return new folders_test::FolderUploadBench(); });
  return RUN_ALL_TESTS();
}
