// Paged listings of the stand-in over plain HTTP: v1 pages by index and v2
// pages by cursor in both spaces, the public-root list, sub-file pages,
// snapshot pages and the global search.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "DemoUserTest.h"
#include "FileServiceProcess.h"

using testsupport::FileServiceProcess;

namespace {

using J = Json::Value;

J U(uint64_t v) { return static_cast<Json::UInt64>(v); }

class Listings : public fileservicetest::DemoUserTest {
 protected:
  uint64_t Child(uint64_t parent, const std::string& name, const std::string& sp) {
    J b;
    b["xid"] = U(parent);
    b["name"] = name;
    return Call("/v1/cairn/dir/" + sp + "/create", b)["data"]["xid"].asUInt64();
  }
  void Import(uint64_t parent, const std::string& name, const std::string& content) {
    J h;
    h["action"] = "import";
    h["parent"] = U(parent);
    h["name"] = name;
    h["content"] = content;
    ASSERT_EQ(fs_.Hook(h)["code"].asInt(), 0);
  }
  // A folder with `folders` sub-folders ("d000"...) and `files` files
  // ("f000.txt"..., file k holding k bytes).
  uint64_t Fill(uint64_t parent, const std::string& sp, int folders, int files) {
    uint64_t xid = Child(parent, "Big", sp);
    J b;
    b["xid"] = U(xid);
    for (int i = 0; i < folders; ++i) b["names"].append(Name("d", i));
    if (folders > 0) {
      EXPECT_EQ(Call("/v1/cairn/dir/" + sp + "/create/batch", b)["code"].asInt(), 0);
    }
    for (int i = 0; i < files; ++i) Import(xid, Name("f", i) + ".txt", std::string(i, 'x'));
    return xid;
  }
  static std::string Name(const char* prefix, int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%03d", prefix, i);
    return buf;
  }
  static std::vector<std::string> Names(const J& items) {
    std::vector<std::string> out;
    for (const auto& e : items) out.push_back(e["name"].asString());
    return out;
  }
  // Pages a v2 listing to its end; returns the names in order.
  std::vector<std::string> V2All(const std::string& path, J first, int* requests = nullptr,
                                 const std::string& token = "") {
    J a = Call(path, first, token);
    std::vector<std::string> names;
    int n = 1;
    while (true) {
      EXPECT_EQ(a["code"].asInt(), 0) << a;
      if (a["code"].asInt() != 0) break;
      for (const auto& s : Names(a["data"]["result"])) names.push_back(s);
      if (a["data"]["has_more"].asInt() == 0) break;
      J next;
      next["xid"] = first["xid"];
      next["sortBy"] = first["sortBy"];
      next["order"] = first["order"];
      next["cursor"] = a["data"]["cursor"];
      a = Call(path + "/continue", next, token);
      if (++n > 100) break;
    }
    if (requests) *requests = n;
    return names;
  }
};

// The order the service promises: folders first, then files, by name.
std::vector<std::string> Expected(int folders, int files, bool desc = false) {
  std::vector<std::string> d, f;
  for (int i = 0; i < folders; ++i) {
    char b[16];
    std::snprintf(b, sizeof b, "d%03d", i);
    d.push_back(b);
  }
  for (int i = 0; i < files; ++i) {
    char b[16];
    std::snprintf(b, sizeof b, "f%03d.txt", i);
    f.push_back(b);
  }
  if (desc) {
    std::reverse(d.begin(), d.end());
    std::reverse(f.begin(), f.end());
  }
  d.insert(d.end(), f.begin(), f.end());
  return d;
}

TEST_F(Listings, FolderPagesOfHundredsOfItemsInBothSpacesAndBothVersions) {
  for (const std::string sp : {"cage", "share"}) {
    SCOPED_TRACE(sp);
    uint64_t big = Fill(sp == "cage" ? home_ : Child(share_, "Pub", sp), sp, 250, 350);
    const std::vector<std::string> all = Expected(250, 350);

    // v1 by page index, as the folder lister pages: a page shorter than
    // pageMax ends the listing; a full last page costs one empty request.
    struct Case {
      int page_max;
      std::vector<size_t> sizes;
    };
    for (const Case& k : {Case{250, {250, 250, 100}}, Case{200, {200, 200, 200, 0}}, Case{1000, {600}}}) {
      std::vector<std::string> got;
      for (size_t idx = 0; idx < k.sizes.size(); ++idx) {
        J b;
        b["xid"] = U(big);
        b["sortBy"] = 1;
        b["order"] = 1;
        b["pageMax"] = k.page_max;
        b["pageIdx"] = static_cast<int>(idx);
        J a = Call("/v1/cairn/dir/" + sp + "/page/list", b);
        ASSERT_EQ(a["code"].asInt(), 0) << a;
        ASSERT_EQ(a["data"].size(), k.sizes[idx]) << "pageMax " << k.page_max << " page " << idx;
        for (const auto& s : Names(a["data"])) got.push_back(s);
      }
      EXPECT_EQ(got, all) << "pageMax " << k.page_max;
    }

    // v2 by cursor: the daemon's first request carries null paging members.
    J first;
    first["xid"] = U(big);
    first["sortBy"] = 1;
    first["order"] = 1;
    first["pageMax"] = J();
    first["pageIdx"] = J();
    int requests = 0;
    EXPECT_EQ(V2All("/v2/cairn/dir/" + sp + "/page/list", first, &requests), all);
    EXPECT_EQ(requests, 6);  // 100 per page by default
    first["pageMax"] = 250;
    first["order"] = -1;
    EXPECT_EQ(V2All("/v2/cairn/dir/" + sp + "/page/list", first, &requests), Expected(250, 350, true));
    EXPECT_EQ(requests, 3);
    first["sortBy"] = 2;  // by size: the folders (size 0) by id, then files by size
    std::vector<std::string> by_size = V2All("/v2/cairn/dir/" + sp + "/page/list", first);
    ASSERT_EQ(by_size.size(), 600u);
    EXPECT_EQ(by_size[250], "f349.txt");
    EXPECT_EQ(by_size.back(), "f000.txt");
  }
}

// Names ignoring ASCII case (equal ones as bytes), sizes, folders first
// either way; a continuation after a change lists the folder as it is now;
// many files come in one hook request.
TEST_F(Listings, TheOrderIgnoresCaseAndAContinuationSeesChanges) {
  const uint64_t f = Child(home_, "Order", "cage");
  Child(f, "b-folder", "cage");
  Import(f, "B.txt", "xx");
  Import(f, "a.txt", "xxx");
  Import(f, "b.txt", "x");
  Import(f, "C.txt", "");
  struct Case {
    int by, order;
    std::vector<std::string> want;
  } cases[] = {
      {1, 1, {"b-folder", "a.txt", "B.txt", "b.txt", "C.txt"}},
      {1, -1, {"b-folder", "C.txt", "b.txt", "B.txt", "a.txt"}},
      {2, 1, {"b-folder", "C.txt", "b.txt", "B.txt", "a.txt"}},
  };
  for (const Case& k : cases) {
    J first;
    first["xid"] = U(f);
    first["sortBy"] = k.by;
    first["order"] = k.order;
    EXPECT_EQ(V2All("/v2/cairn/dir/cage/page/list", first), k.want) << k.by << " " << k.order;
  }

  J first;
  first["xid"] = U(f);
  first["pageMax"] = 2;
  J a = Call("/v2/cairn/dir/cage/page/list", first);
  ASSERT_EQ(Names(a["data"]["result"]), (std::vector<std::string>{"b-folder", "a.txt"}));
  Import(f, "A0.txt", "x");
  J next;
  next["xid"] = U(f);
  next["cursor"] = a["data"]["cursor"];
  EXPECT_EQ(Names(Call("/v2/cairn/dir/cage/page/list/continue", next)["data"]["result"]),
            (std::vector<std::string>{"A0.txt", "B.txt"}));

  J many;
  many["action"] = "import_many";
  many["parent"] = U(Child(home_, "Many", "cage"));
  many["prefix"] = "n";
  many["count"] = 3;
  many["content"] = "abc";
  ASSERT_EQ(fs_.Hook(many)["code"].asInt(), 0);
  first["xid"] = many["parent"];
  first["pageMax"] = J();
  J listed = Call("/v2/cairn/dir/cage/page/list", first)["data"]["result"];
  EXPECT_EQ(Names(listed), (std::vector<std::string>{"n0.txt", "n1.txt", "n2.txt"}));
  EXPECT_EQ(listed[2]["size"].asInt(), 3);
  EXPECT_EQ(fs_.Hook(many)["code"].asInt(), 4010) << "the names exist";
}

TEST_F(Listings, CursorsEndAndAreCheckedOnEveryContinuation) {
  uint64_t big = Fill(home_, "cage", 0, 30);
  J b;
  b["xid"] = U(big);
  b["pageMax"] = 20;
  J a = Call("/v2/cairn/dir/cage/page/list", b);
  ASSERT_EQ(a["data"]["has_more"].asInt(), 1);
  J next;
  next["xid"] = U(big);
  next["cursor"] = a["data"]["cursor"];
  J last = Call("/v2/cairn/dir/cage/page/list/continue", next);
  ASSERT_EQ(last["data"]["result"].size(), 10u);
  ASSERT_EQ(last["data"]["has_more"].asInt(), 0);
  // Continuing from the end answers an empty page, again and again.
  next["cursor"] = last["data"]["cursor"];
  J end = Call("/v2/cairn/dir/cage/page/list/continue", next);
  EXPECT_EQ(end["code"].asInt(), 0);
  EXPECT_EQ(end["data"]["result"].size(), 0u);
  EXPECT_EQ(end["data"]["has_more"].asInt(), 0);

  // Refused: garbage, another space's path, another folder, another user.
  struct Bad {
    std::string path;
    J cursor;
    uint64_t xid;
    int code;
  };
  std::string alice = fs_.Login("alice", "alice123");
  for (const Bad& k : {Bad{"/v2/cairn/dir/cage/page/list/continue", "nonsense", big, 4001},
                       Bad{"/v2/cairn/dir/cage/page/list/continue", 42, big, 4001},
                       Bad{"/v2/cairn/dir/share/page/list/continue", a["data"]["cursor"], big, 4001},
                       Bad{"/v2/cairn/dir/share/root/list/continue", a["data"]["cursor"], 0, 4001},
                       Bad{"/v2/cairn/dir/cage/page/list/continue", a["data"]["cursor"], home_, 4001}}) {
    J q;
    q["xid"] = U(k.xid);
    q["cursor"] = k.cursor;
    EXPECT_EQ(Call(k.path, q)["code"].asInt(), k.code) << k.path << " " << k.cursor;
  }
  J q;
  q["cursor"] = a["data"]["cursor"];
  EXPECT_EQ(Call("/v2/cairn/dir/cage/page/list/continue", q, alice)["code"].asInt(), 4003);
  // Bad paging members.
  for (const char* key : {"pageMax", "pageIdx", "sortBy", "order"}) {
    J p;
    p["xid"] = U(big);
    p[key] = key[0] == 'p' ? J(-1) : J(7);
    EXPECT_EQ(Call("/v2/cairn/dir/cage/page/list", p)["code"].asInt(), 4001) << key;
    EXPECT_EQ(Call("/v1/cairn/dir/cage/page/list", p)["code"].asInt(), 4001) << key;
  }
}

// Roots the caller's role hides (Board, and roots made for their members
// only) are not listed to him, neither by page index nor by cursor; their
// owner sees them all.
TEST_F(Listings, PublicRootListLeavesOutRootsHiddenFromTheCaller) {
  std::string alice = fs_.Login("alice", "alice123");
  for (int i = 0; i < 5; ++i) {
    J r;
    r["name"] = "Root" + std::to_string(i);
    r["desc"] = "";
    r["perm"] = J(Json::arrayValue);  // members only: nobody but the owner
    ASSERT_EQ(Call("/v1/cairn/dir/share/root/create", r)["code"].asInt(), 0);
  }
  J b;
  b["xid"] = U(share_);
  b["sortBy"] = 1;
  b["order"] = 1;
  b["pageMax"] = 3;
  b["pageIdx"] = 0;
  J v1 = Call("/v1/cairn/dir/share/root/list", b, alice);
  ASSERT_EQ(v1["code"].asInt(), 0) << v1;
  EXPECT_EQ(Names(v1["data"]), (std::vector<std::string>{"Public"}));
  EXPECT_EQ(v1["data"][0]["role"].asInt64(), 0x11111111);
  J mine = Call("/v1/cairn/dir/share/root/list", b);
  EXPECT_EQ(Names(mine["data"]), (std::vector<std::string>{"Board", "Public", "Root0"}));

  J first;
  first["xid"] = U(share_);
  first["sortBy"] = 1;
  first["order"] = 1;
  int requests = 0;
  std::vector<std::string> all = V2All("/v2/cairn/dir/share/root/list", first, &requests);
  EXPECT_EQ(all, (std::vector<std::string>{"Board", "Public", "Root0", "Root1", "Root2", "Root3", "Root4"}));
  first["pageMax"] = 1;
  EXPECT_EQ(V2All("/v2/cairn/dir/share/root/list", first, &requests, alice), (std::vector<std::string>{"Public"}));
  first.removeMember("pageMax");
  // Another folder than the company root is refused; none means the root.
  first["xid"] = U(home_);
  EXPECT_EQ(Call("/v2/cairn/dir/share/root/list", first)["code"].asInt(), 4001);
  first.removeMember("xid");
  EXPECT_EQ(Call("/v2/cairn/dir/share/root/list", first)["data"]["result"].size(), 7u);
}

TEST_F(Listings, SubFilePagesEndEachPageWithAnEmptyBatch) {
  uint64_t tree = Child(home_, "Tree", "cage");
  uint64_t a = Child(tree, "A", "cage");
  uint64_t ab = Child(a, "B", "cage");
  for (int i = 0; i < 300; ++i) Import(tree, Name("t", i), "t");
  for (int i = 0; i < 200; ++i) Import(a, Name("a", i), "a");
  for (int i = 0; i < 20; ++i) Import(ab, Name("b", i), "b");

  // The client's loop: batches until an empty one ends a page; the cursor
  // comes back as the JSON text of the cursor it got.
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  J first;
  first["xid"] = U(tree);
  first["sortBy"] = 1;
  first["order"] = 1;
  J ans = Call("/v2/cairn/dir/cage/file/page/list", first);
  ASSERT_EQ(ans["code"].asInt(), 0) << ans;
  std::vector<std::vector<std::string>> pages(1);
  std::set<std::string> seen;
  std::string last_cursor;
  for (int guard = 0; guard < 50; ++guard) {
    const J& batch = ans["data"]["result"];
    for (const auto& e : batch) {
      EXPECT_EQ(e["xtype"].asInt(), 0);
      EXPECT_TRUE(seen.insert(e["name"].asString()).second) << e["name"];
      pages.back().push_back(e["name"].asString());
    }
    std::string cursor = Json::writeString(w, ans["data"]["cursor"]) + "\n";
    EXPECT_GE(cursor, last_cursor);  // later cursors are not smaller as text
    last_cursor = cursor;
    if (batch.empty()) {
      if (pages.back().empty()) break;  // an empty page: the listing is over
      pages.emplace_back();
    }
    J next;
    next["cursor"] = cursor;
    ans = Call("/v2/cairn/dir/cage/file/page/list/continue", next);
    ASSERT_EQ(ans["code"].asInt(), 0) << ans;
  }
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].size(), 500u);
  EXPECT_EQ(pages[1].size(), 20u);
  EXPECT_EQ(pages[0].front(), "a000");
  EXPECT_EQ(pages[1].back(), "t299");
  EXPECT_EQ(seen.size(), 520u);

  // v1 sub-file page by index.
  first["pageMax"] = 510;
  first["pageIdx"] = 1;
  EXPECT_EQ(Call("/v1/cairn/dir/cage/file/page/list", first)["data"].size(), 10u);
}

TEST_F(Listings, SnapshotPagesAndGlobalSearch) {
  uint64_t tree = Child(home_, "Snap", "cage");
  uint64_t sub = Child(tree, "Sub", "cage");
  for (int i = 0; i < 150; ++i) Import(i % 2 ? sub : tree, "report " + Name("", i) + ".doc", "r");
  std::set<uint64_t> ids;
  for (int idx = 0;; ++idx) {
    J b;
    b["xid"] = U(tree);
    b["opVer"] = 0;
    b["pageMax"] = 40;
    b["pageIdx"] = idx;
    J a = Call("/v1/cairn/snapshot/page/list", b);
    ASSERT_EQ(a["code"].asInt(), 0) << a;
    for (const auto& e : a["data"]) ids.insert(e["xid"].asUInt64());
    if (a["data"].size() < 40u) break;
  }
  EXPECT_EQ(ids.size(), 151u);  // Sub and its files, and the direct files
  // A tree walk does not enter a folder the caller may not read: alice's
  // snapshot of the company space holds the Board itself, not its minutes.
  std::string alice = fs_.Login("alice", "alice123");
  J snap;
  snap["xid"] = U(share_);
  snap["pageMax"] = 1000;
  std::vector<std::string> seen = Names(Call("/v1/cairn/snapshot/page/list", snap, alice)["data"]);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Board"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "policy.txt"), seen.end());
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "minutes.txt"), seen.end());

  // Search: all keywords, paged by start/offset, with the hits marked.
  J s;
  s["name"] = "REPORT 14";
  s["isShare"] = false;
  s["start"] = 0;
  s["offset"] = 100;
  s["xmime"] = -1;
  s["sortBy"] = 1;
  s["order"] = 1;
  J a = Call("/v2/cairn/global/search", s);
  ASSERT_EQ(a["code"].asInt(), 0) << a;
  ASSERT_EQ(a["data"].size(), 12u);  // 014, 114, 140..149
  EXPECT_EQ(a["data"][0]["name"].asString(), "report 014.doc");
  EXPECT_EQ(a["data"][0]["highlight"]["hname"].asString(), "<em>report</em> 0<em>14</em>.doc");
  EXPECT_EQ(a["data"][0]["highlight"]["matches"].asInt(), 2);
  s["name"] = "report";
  EXPECT_EQ(Call("/v2/cairn/global/search", s)["data"].size(), 100u);
  s["start"] = 100;  // ours and the seeded Documents/report.bin
  EXPECT_EQ(Call("/v2/cairn/global/search", s)["data"].size(), 51u);
  s["name"] = "  ";
  EXPECT_EQ(Call("/v2/cairn/global/search", s)["code"].asInt(), 4001);

  // In the company space a user finds only what he may read.
  s["name"] = "minutes";
  s["start"] = 0;
  s["isShare"] = true;
  EXPECT_EQ(Call("/v2/cairn/global/search", s)["data"].size(), 1u);
  EXPECT_EQ(Call("/v2/cairn/global/search", s, alice)["data"].size(), 0u);
  s["name"] = "policy";
  EXPECT_EQ(Call("/v2/cairn/global/search", s, alice)["data"].size(), 1u);
  s["isShare"] = false;  // and not in someone else's personal space
  EXPECT_EQ(Call("/v2/cairn/global/search", s, alice)["data"].size(), 0u);
}

}  // namespace
