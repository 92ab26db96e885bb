// fileservice --listen 127.0.0.1:PORT --data DIR [--tls CERT KEY] [--seed demo]
//             [--test-hooks] [--crypto 0|1] [--token-ttl SECONDS] [--job-polls N]
//             [--seed-upgrade VERSION] [--seed-tree DEPTH:FILES]
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "Internal.h"
#include "Server.h"

namespace {

// Lets the signal handler, which receives only a number, reach the server. It is null until
// seeding is done and again once Run has returned.
fileservice::Server* g_server = nullptr;

void OnSignal(int) {
  if (g_server) g_server->Stop();
}

// Exit code 2 marks a bad command line, apart from the 1 that main returns for a failure at run
// time.
int Usage() {
  std::fprintf(stderr,
               "usage: fileservice --listen HOST:PORT --data DIR [--tls CERT KEY] [--seed demo]\n"
               "                   [--test-hooks] [--crypto 0|1] [--token-ttl SECONDS]\n"
               "                   [--job-polls N] [--seed-upgrade VERSION]\n"
               "                   [--seed-tree DEPTH:FILES]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fileservice::Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the following argument and moves i past it. When there is none, the condition fails
    // and the chain falls through to Usage.
    auto next = [&](const char*& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    try {
      if (a == "--listen" && next(v)) {
        std::string s = v;
        // The last colon separates the port, so a host that contains colons itself stays whole.
        auto colon = s.rfind(':');
        if (colon == std::string::npos) return Usage();
        o.host = s.substr(0, colon);
        o.port = std::stoi(s.substr(colon + 1));
      } else if (a == "--data" && next(v)) {
        o.data_dir = v;
      } else if (a == "--tls" && i + 2 < argc) {
        // The condition has already made sure that both values exist, so neither is taken alone.
        o.tls_cert = argv[++i];
        o.tls_key = argv[++i];
      } else if (a == "--seed" && next(v)) {
        if (std::strcmp(v, "demo") != 0) return Usage();
        o.seed_demo = true;
      } else if (a == "--test-hooks") {
        o.test_hooks = true;
      } else if (a == "--crypto" && next(v)) {
        o.crypto = std::stoi(v) == 1 ? 1 : 0;
      } else if (a == "--token-ttl" && next(v)) {
        o.token_ttl = std::stoll(v);
      } else if (a == "--job-polls" && next(v)) {
        o.job_polls = std::stoi(v);
      } else if (a == "--seed-upgrade" && next(v)) {
        o.seed_upgrade = v;
      } else if (a == "--seed-tree" && next(v)) {
        std::string t = v;
        size_t colon = t.find(':'), p1 = 0, p2 = 0;
        if (colon == std::string::npos) return Usage();
        // p1 and p2 receive how many characters were read, which exposes trailing text: "3:10"
        // gives 1 and 2 and passes, while "3x:10" gives p1 = 1 with the colon at 2 and is refused.
        o.seed_tree_depth = std::stoi(t.substr(0, colon), &p1);
        o.seed_tree_files = std::stoi(t.substr(colon + 1), &p2);
        if (p1 != colon || p2 != t.size() - colon - 1 || o.seed_tree_depth < 1 || o.seed_tree_depth > 12 ||
            o.seed_tree_files < 0 || o.seed_tree_files > 50000)
          return Usage();
        o.seed_demo = true;  // the tree belongs to demo
      } else {
        return Usage();
      }
    } catch (const std::exception&) {
      // std::stoi and std::stoll throw on text without a number and on values out of range.
      return Usage();
    }
  }
  if (o.data_dir.empty() || o.port < 0 || o.port > 65535) return Usage();
  // Writing to a connection the peer has closed then returns an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    fileservice::Server server(o);
    if (o.seed_demo) fileservice::SeedDemo(server);
    // Runs after SeedDemo, as the tree is placed under the demo user.
    if (o.seed_tree_depth > 0) fileservice::SeedTree(server, o.seed_tree_depth, o.seed_tree_files);
    if (!o.seed_upgrade.empty()) fileservice::SeedUpgrade(server, o.seed_upgrade);
    g_server = &server;
    // Installed only once g_server is set; a signal during seeding still has its default effect.
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    int rc = server.Run();
    // Cleared before the server is destroyed on leaving this block, so a late signal finds null.
    g_server = nullptr;
    return rc;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fileservice: %s\n", e.what());
    return 1;
  }
}
