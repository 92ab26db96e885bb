// --seed-tree DEPTH:FILES: the folder "Tree" in demo's personal space, for
// folder transfer tests. Every folder above the deepest level holds two
// subfolders "d<level>-<n>", so the deepest folders sit DEPTH levels below
// "Tree". FILES files "f<i>.bin" go round-robin over all folders (breadth
// first, "Tree" first); file i holds (i * 7919 + 13) mod 16384 bytes of a
// pattern seeded with i, so sizes vary and some files are tiny.
#include "Crypto.h"
#include "Internal.h"

namespace fileservice {

namespace {

std::string TreeBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2246822519u + 0x9E3779B9u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

}  // namespace

void SeedTree(Server& srv, int depth, int files) {
  Store& s = srv.store();
  std::lock_guard<std::mutex> g(s.lock());
  Json::Value demo = s.One("SELECT xid FROM users WHERE login = 'demo'");
  if (demo.isNull()) throw std::runtime_error("--seed-tree needs the demo user");
  User owner = LoadUser(s, demo["xid"].asInt64());
  uint64_t home = static_cast<uint64_t>(owner.cage_home);
  if (!ChildByName(s, home, "Tree").isNull()) return;
  s.Exec("BEGIN");
  std::vector<int64_t> folders{MakeFolder(srv, home, "Tree", owner)};
  std::vector<int64_t> level = folders;
  for (int d = 1; d <= depth; ++d) {
    std::vector<int64_t> next;
    int n = 0;
    for (int64_t parent : level)
      for (int k = 0; k < 2; ++k)
        next.push_back(
            MakeFolder(srv, static_cast<uint64_t>(parent), "d" + std::to_string(d) + "-" + std::to_string(n++), owner));
    folders.insert(folders.end(), next.begin(), next.end());
    level.swap(next);
  }
  for (int i = 0; i < files; ++i) {
    size_t size = (static_cast<size_t>(i) * 7919 + 13) % 16384;
    ImportBytes(srv, static_cast<uint64_t>(folders[static_cast<size_t>(i) % folders.size()]),
                "f" + std::to_string(i) + ".bin", owner, TreeBytes(size, static_cast<uint32_t>(i)));
  }
  s.Exec("COMMIT");
}

}  // namespace fileservice
