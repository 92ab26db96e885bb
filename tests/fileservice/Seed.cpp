// --seed demo: one company "demo" with the users demo/demo123 and
// alice/alice123, folders in both personal spaces and in the company space,
// and files of several sizes (empty, small, exactly one block, several blocks);
// the console account console-admin/console123 (TOTP on) that maps to demo.
#include "Crypto.h"
#include "Internal.h"

namespace fileservice {

namespace {

// Gives n bytes from a 32-bit xorshift generator, the low byte of each state. The same n and seed
// give the same bytes on every run. A zero state would stay zero for good; adding 1 keeps seed 0
// from starting there.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

}  // namespace

void SeedDemo(Server& srv) {
  Store& s = srv.store();
  // Held until the function returns. The mutex is not recursive, so the helpers called below must
  // not take it again.
  std::lock_guard<std::mutex> g(s.lock());
  // A store that already has the demo company is left as it is, which makes seeding again harmless
  // to existing data.
  if (!s.One("SELECT domain_id FROM companies WHERE ident = 'demo'").isNull()) return;
  // One transaction covers everything, so the company row that the check above looks for is
  // committed only together with all the rest.
  s.Exec("BEGIN");
  int64_t domain = 1;
  // share_home starts as 0 because the company root folder needs an owner, and no user exists yet;
  // it is filled in further down.
  s.Exec("INSERT INTO companies(domain_id, ident, name, share_home) VALUES(?1, 'demo', ?2, 0)",
         {static_cast<Json::Int64>(domain), "Demo Company"});
  s.Exec(
      "INSERT INTO depts(xid, domain_id, parent_xid, name, xtype) VALUES "
      "(10, 1, 0, 'Demo Company', 1), (11, 1, 10, 'Research', 1), (12, 1, 10, 'Sales', 1)");
  struct Seed {
    const char* login;
    const char* pwd;
    const char* name;
    const char* email;
    const char* phone;
    int64_t dept;
    int super_user;
  };
  // The order matters: made[0] is taken as demo and made[1] as alice below. The departments 11 and
  // 12 are the ones inserted above.
  const Seed users[] = {{"demo", "demo123", "Demo User", "demo@example.test", "13800000001", 11, 1},
                        {"alice", "alice123", "Alice", "alice@example.test", "13800000002", 12, 0}};
  std::vector<User> made;
  for (const auto& u : users) {
    int64_t xid = s.NextId("user");
    // ?5 fills both staff_name and full_name, and ?8 both is_superuser and super_type. cage_home
    // is 0 until the folder exists; the quota is 10 * 2^30 bytes, 10 GiB.
    s.Exec(
        "INSERT INTO users(xid, login, password, domain_id, dept_id, staff_name, email, phone, "
        "full_name, is_superuser, super_type, cage_home, quota) VALUES(?1, ?2, ?3, 1, ?4, ?5, "
        "?6, ?7, ?5, ?8, ?8, 0, ?9)",
        {static_cast<Json::Int64>(xid), u.login, crypto::HashPassword(u.pwd), static_cast<Json::Int64>(u.dept), u.name,
         u.email, u.phone, u.super_user, static_cast<Json::Int64>(10737418240LL)});
    made.push_back(LoadUser(s, xid));
  }
  // Homes: each user's personal root and the company root.
  for (auto& u : made) {
    // The new root is set in the User object as well as in the table, since the folders below take
    // their parent from the object.
    u.cage_home = MakeFolder(srv, 0, u.login, u);
    s.Exec("UPDATE users SET cage_home = ?1 WHERE xid = ?2",
           {static_cast<Json::Int64>(u.cage_home), static_cast<Json::Int64>(u.xid)});
  }
  // These refer into made, so the vector must not grow from here on.
  User& demo = made[0];
  User& alice = made[1];
  int64_t share_home = MakeFolder(srv, 0, "Demo Company", demo);
  s.Exec("UPDATE items SET is_share = 1 WHERE xid = ?1", {static_cast<Json::Int64>(share_home)});
  s.Exec("UPDATE companies SET share_home = ?1 WHERE domain_id = 1", {static_cast<Json::Int64>(share_home)});

  int64_t docs = MakeFolder(srv, static_cast<uint64_t>(demo.cage_home), "Documents", demo);
  MakeFolder(srv, static_cast<uint64_t>(demo.cage_home), "Photos", demo);
  ImportBytes(srv, static_cast<uint64_t>(demo.cage_home), "readme.txt", demo, "Welcome to the demo space.\n");
  ImportBytes(srv, static_cast<uint64_t>(demo.cage_home), "empty.txt", demo, "");
  ImportBytes(srv, static_cast<uint64_t>(docs), "one-block.bin", demo, Pattern(kBlockSize, 1));
  // Two full blocks and 12345 bytes more, so the file takes three blocks with a short last one.
  ImportBytes(srv, static_cast<uint64_t>(docs), "report.bin", demo, Pattern(2 * kBlockSize + 12345, 2));
  int64_t notes = MakeFolder(srv, static_cast<uint64_t>(alice.cage_home), "Notes", alice);
  ImportBytes(srv, static_cast<uint64_t>(notes), "hello.txt", alice, "hello from alice\n");

  int64_t pub = MakeFolder(srv, static_cast<uint64_t>(share_home), "Public", demo, 6, true, "Everyone in the company");
  int64_t shared_docs = MakeFolder(srv, static_cast<uint64_t>(pub), "Shared Docs", demo);
  ImportBytes(srv, static_cast<uint64_t>(shared_docs), "policy.txt", demo, "Company policy, version 1.\n");
  ImportBytes(srv, static_cast<uint64_t>(pub), "dataset.bin", demo, Pattern(600000, 3));
  int64_t priv = MakeFolder(srv, static_cast<uint64_t>(share_home), "Board", demo, 0, true, "Board members only");
  ImportBytes(srv, static_cast<uint64_t>(priv), "minutes.txt", demo, "Board minutes.\n");
  SeedConsoleAccount(srv, demo.xid);
  // Runs inside this lock and transaction and takes neither itself. Its broadcast goes to domain
  // 1, the company made above.
  SeedNotices(srv);
  SeedMediaFiles(srv, demo);
  s.Exec("COMMIT");
}

}  // namespace fileservice
