// Paged listings: the folder pages of both spaces (v1 by page index, v2 by
// cursor), the company space's list of public roots, sub-file pages (the
// files of a whole folder tree), snapshot pages and the global search.
//
// Order: folders before files; within each, by name (1, case-insensitive),
// size (2) or modification time (3), ascending (order 1) or descending
// (order -1), ties broken by id in the same direction. Items of the company
// space that the caller's role hides (role 0) are left out of folder pages
// and the root list, as the hide role means; the tree walks of sub-file
// pages, snapshots and search do not enter folders the caller may not read,
// and search lists only items the caller may read.
//
// Cursors are texts that carry the whole listing state (kind, folder, sort,
// page size, position), so a continuation needs no server memory; every
// continuation checks the caller's right to the folder again. Positions are
// zero-padded, so later cursors of one listing compare greater as text.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "Internal.h"

namespace fileservice {

namespace {

using J = Json::Value;
J I(int64_t v) { return static_cast<Json::Int64>(v); }

constexpr int64_t kDefaultPage = 100;
constexpr int64_t kMaxPage = 1000;
constexpr int64_t kSubFileBatch = 100;
// Sub-file listings end a page with one empty batch every this many files;
// the cursor after that batch starts the next page.
constexpr int64_t kSubFilePage = 500;
constexpr size_t kMaxTree = 200000;

struct Sort {
  int by = 1;         // 1 name, 2 size, 3 time
  bool desc = false;  // order -1
};

std::string Lower(std::string s) {
  for (auto& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// Reads "sortBy" and "order": absent or null take the defaults; any other
// value than 1..3 and 1/-1 is refused.
std::optional<Reply> ReadSort(const J& body, Sort& s) {
  const J& by = body.isObject() ? body["sortBy"] : J::nullSingleton();
  const J& order = body.isObject() ? body["order"] : J::nullSingleton();
  if (!by.isNull()) {
    if (!by.isIntegral() || by.asInt64() < 1 || by.asInt64() > 3) return Fail(kBadParam, "sortBy must be 1, 2 or 3");
    s.by = static_cast<int>(by.asInt64());
  }
  if (!order.isNull()) {
    if (!order.isIntegral() || (order.asInt64() != 1 && order.asInt64() != -1))
      return Fail(kBadParam, "order must be 1 or -1");
    s.desc = order.asInt64() == -1;
  }
  return std::nullopt;
}

// Reads a non-negative integer member; absent or null give def.
std::optional<Reply> ReadCount(const J& body, const char* key, int64_t def, int64_t lo, int64_t hi, int64_t& out) {
  out = def;
  if (!body.isObject() || body[key].isNull()) return std::nullopt;
  const J& v = body[key];
  if (!v.isIntegral() || !v.isInt64() || v.asInt64() < lo || v.asInt64() > hi)
    return Fail(kBadParam, std::string(key) + " out of range");
  out = v.asInt64();
  return std::nullopt;
}

// What the order looks at in one item, read once per listing: comparing
// Json members and lowering names inside the comparison made every page of
// a large folder cost far more than the rows it sends.
struct SortKey {
  int64_t xid = 0;
  bool folder = false;
  std::string lower, name;
  int64_t number = 0;  // size or mtime
};

SortKey KeyOf(const J& row, const Sort& s) {
  SortKey k;
  k.xid = row["xid"].asInt64();
  k.folder = row["xtype"].asInt() == 1;
  if (s.by == 1) {
    k.name = row["name"].asString();
    k.lower = Lower(k.name);
  } else {
    k.number = row[s.by == 2 ? "size" : "mtime"].asInt64();
  }
  return k;
}

bool Before(const SortKey& a, const SortKey& b, const Sort& s) {
  if (a.folder != b.folder) return a.folder;
  int c = 0;
  if (s.by == 1) {
    c = a.lower < b.lower ? -1 : a.lower > b.lower ? 1 : a.name.compare(b.name);
  } else {
    c = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
  }
  if (c == 0) c = a.xid < b.xid ? -1 : a.xid > b.xid ? 1 : 0;
  return s.desc ? c > 0 : c < 0;
}

void SortRows(std::vector<J>& rows, const Sort& s) {
  std::vector<std::pair<SortKey, size_t>> keys;
  keys.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) keys.emplace_back(KeyOf(rows[i], s), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [&s](const auto& a, const auto& b) { return Before(a.first, b.first, s); });
  std::vector<J> sorted;
  sorted.reserve(rows.size());
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
  rows = std::move(sorted);
}

// The item as listings send it: the item record plus the members a listing
// client reads (extension, home, owner, domain, lock and subscription).
J ListItem(Store& s, const J& row, const User& u) {
  J o = ItemJson(row, u);
  std::string name = row["name"].asString();
  size_t dot = name.rfind('.');
  o["extname"] =
      row["xtype"].asInt() == 1 || dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
  o["home_xid"] = I(row["is_share"].asInt() ? u.share_home : u.cage_home);
  o["old_user_xid"] = row["owner_xid"];
  o["quota_id"] = 0;
  o["domain_id"] = row["domain_id"];
  o["locked"] = s.One("SELECT 1 AS y FROM locks WHERE xid = ?1", {row["xid"]}).isNull() ? 0 : 1;
  o["subscribe"] =
      s.One("SELECT 1 AS y FROM subscriptions WHERE user_xid = ?1 AND xid = ?2", {I(u.xid), row["xid"]}).isNull() ? 0
                                                                                                                  : 1;
  return o;
}

// The folder of a listing in the given space, readable by u; null otherwise.
J ListedFolder(Store& s, uint64_t xid, bool share, const User& u) {
  J row = ItemRow(s, xid);
  if (row.isNull() || row["xtype"].asInt() != 1 || (row["is_share"].asInt() != 0) != share || !CanRead(row, u))
    return J();
  return row;
}

std::vector<J> Children(Store& s, int64_t folder) {
  std::vector<J> out;
  for (const auto& r : s.Query("SELECT * FROM items WHERE parent_xid = ?1 AND status = 0", {I(folder)}))
    out.push_back(r);
  return out;
}

// The last listing order worked out, kept while no row of its store
// changed: the pages of one large folder then cost the rows they send, not a
// sort of the whole folder each. Callers hold the store's lock.
struct OrderMemo {
  uint64_t store = 0;
  int64_t changes = -1, folder = 0;
  int by = 0;
  bool desc = false;
  std::vector<int64_t> ids;
};
OrderMemo g_order;

// The alive children of a folder in listing order, as ids. Only the columns
// the order needs are read here; a page reads the rows it sends.
std::vector<int64_t> SortedChildIds(Store& s, int64_t folder, const Sort& sort) {
  const int64_t changes = s.Changes();
  if (g_order.store == s.serial() && g_order.changes == changes && g_order.folder == folder && g_order.by == sort.by &&
      g_order.desc == sort.desc)
    return g_order.ids;
  // The order of Before, worked out by SQLite: its lower() folds ASCII only
  // and its texts compare as bytes, as Lower and std::string do.
  const char* dir = sort.desc ? " DESC" : " ASC";
  const std::string by = sort.by == 1   ? std::string("lower(coalesce(name, ''))") + dir + ", coalesce(name, '')" + dir
                         : sort.by == 2 ? std::string("coalesce(size, 0)") + dir
                                        : std::string("coalesce(mtime, 0)") + dir;
  std::vector<int64_t> ids = s.Ids(
      "SELECT xid FROM items WHERE parent_xid = ?1 AND status = 0 ORDER BY (xtype = 1) DESC, " + by + ", xid" + dir,
      {I(folder)});
  g_order = OrderMemo{s.serial(), changes, folder, sort.by, sort.desc, ids};
  return ids;
}

// The children of a company-space listing that u may see: those whose role
// for u hides them are left out.
std::vector<int64_t> SeenBy(Store& s, std::vector<int64_t> ids, bool share, const User& u) {
  if (!share || u.is_superuser) return ids;
  ids.erase(std::remove_if(ids.begin(), ids.end(),
                           [&](int64_t id) {
                             J row = ItemRow(s, static_cast<uint64_t>(id));
                             return row.isNull() || !CanRead(row, u);
                           }),
            ids.end());
  return ids;
}

// Every alive item below folder, walking only into folders u may read.
std::vector<J> Tree(Store& s, int64_t folder, const User& u) {
  std::vector<J> out;
  std::vector<int64_t> todo{folder};
  while (!todo.empty() && out.size() < kMaxTree) {
    int64_t x = todo.back();
    todo.pop_back();
    for (auto& r : Children(s, x)) {
      if (r["xtype"].asInt() == 1 && CanRead(r, u)) todo.push_back(r["xid"].asInt64());
      out.push_back(std::move(r));
    }
  }
  return out;
}

J Page(Store& s, const std::vector<J>& rows, int64_t from, int64_t count, const User& u) {
  J out(Json::arrayValue);
  for (int64_t i = from; i < static_cast<int64_t>(rows.size()) && i < from + count; ++i)
    out.append(ListItem(s, rows[static_cast<size_t>(i)], u));
  return out;
}

J Page(Store& s, const std::vector<int64_t>& ids, int64_t from, int64_t count, const User& u) {
  J out(Json::arrayValue);
  for (int64_t i = from; i < static_cast<int64_t>(ids.size()) && i < from + count; ++i) {
    const J row = ItemRow(s, static_cast<uint64_t>(ids[static_cast<size_t>(i)]));
    if (!row.isNull()) out.append(ListItem(s, row, u));
  }
  return out;
}

// --- cursors -------------------------------------------------------------
// "<kind>.<folder>.<sortBy><a|d>.<page size>.<position, 10 digits>.<step>"
// kind: c/s folder pages of the personal/company space, r public roots,
// C/S sub-file pages. step (sub-files only): 1 once the empty batch that
// ends a page at this position has been sent.
struct Cursor {
  char kind = 0;
  int64_t folder = 0;
  Sort sort;
  int64_t size = 0;
  int64_t pos = 0;
  int step = 0;
};

std::string Encode(const Cursor& c) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%c.%" PRId64 ".%d%c.%" PRId64 ".%010" PRId64 ".%d", c.kind, c.folder, c.sort.by,
                c.sort.desc ? 'd' : 'a', c.size, c.pos, c.step);
  return buf;
}

bool Decode(std::string text, Cursor& c) {
  // A client may send the cursor back as the JSON text of the string it got.
  if (!text.empty() && text[0] == '"') {
    J v;
    if (!ParseJson(text, v) || !v.isString()) return false;
    text = v.asString();
  }
  if (text.size() > 100) return false;
  char kind = 0, dir = 0;
  long long folder = 0, size = 0, pos = 0;
  int by = 0, step = 0, used = 0;
  if (std::sscanf(text.c_str(), "%c.%lld.%d%c.%lld.%lld.%d%n", &kind, &folder, &by, &dir, &size, &pos, &step, &used) !=
          7 ||
      used != static_cast<int>(text.size()))
    return false;
  if (std::string("csrCS").find(kind) == std::string::npos || folder <= 0 || by < 1 || by > 3 ||
      (dir != 'a' && dir != 'd') || size < 1 || size > kMaxPage || pos < 0 || pos > 1000000000 ||
      (step != 0 && step != 1))
    return false;
  c.kind = kind;
  c.folder = folder;
  c.sort.by = by;
  c.sort.desc = dir == 'd';
  c.size = size;
  c.pos = pos;
  c.step = step;
  return true;
}

// One v2 page of a cursor listing: {"result", "has_more", "cursor"}.
Reply CursorPage(Store& s, const std::vector<int64_t>& rows, Cursor c, const User& u) {
  Reply r;
  int64_t total = static_cast<int64_t>(rows.size());
  r.data["result"] = Page(s, rows, c.pos, c.size, u);
  c.pos = std::min(total, c.pos + c.size);
  r.data["has_more"] = c.pos < total ? 1 : 0;
  r.data["cursor"] = Encode(c);
  return r;
}

// One batch of a sub-file listing (see kSubFilePage).
Reply SubFileBatch(Store& s, const std::vector<J>& files, Cursor c, const User& u) {
  Reply r;
  int64_t total = static_cast<int64_t>(files.size());
  if (c.pos >= total || (c.pos > 0 && c.pos % kSubFilePage == 0 && c.step == 0)) {
    r.data["result"] = J(Json::arrayValue);
    c.step = 1;
    r.data["has_more"] = c.pos < total ? 1 : 0;
    r.data["cursor"] = Encode(c);
    return r;
  }
  int64_t end = std::min({total, c.pos + kSubFileBatch, (c.pos / kSubFilePage + 1) * kSubFilePage});
  r.data["result"] = Page(s, files, c.pos, end - c.pos, u);
  c.pos = end;
  c.step = 0;
  r.data["has_more"] = c.pos < total ? 1 : 0;
  r.data["cursor"] = Encode(c);
  return r;
}

std::vector<J> SubFiles(Store& s, int64_t folder, const User& u, const Sort& sort) {
  std::vector<J> files;
  for (auto& r : Tree(s, folder, u))
    if (r["xtype"].asInt() == 0) files.push_back(std::move(r));
  SortRows(files, sort);
  return files;
}

bool IsTrue(const J& v) {
  if (v.isBool()) return v.asBool();
  if (v.isIntegral()) return v.asInt64() != 0;
  if (v.isString()) return v.asString() == "1" || v.asString() == "true";
  return false;
}

}  // namespace

void Server::RegisterListingRoutes() {
  for (bool share : {false, true}) {
    const std::string sp = share ? "share" : "cage";
    const char page_kind = share ? 's' : 'c';
    const char file_kind = share ? 'S' : 'C';

    // v1 folder page and sub-file page by page index: "data" is the page.
    for (bool files : {false, true}) {
      Route("/v1/cairn/dir/" + sp + (files ? "/file/page/list" : "/page/list"), true, [this, share, files](Call& c) {
        Sort sort;
        int64_t max = 0, idx = 0;
        if (auto e = ReadSort(c.body, sort)) return *e;
        if (auto e = ReadCount(c.body, "pageMax", kDefaultPage, 1, kMaxPage, max)) return *e;
        if (auto e = ReadCount(c.body, "pageIdx", 0, 0, 1000000, idx)) return *e;
        std::lock_guard<std::mutex> g(store().lock());
        J folder = ListedFolder(store(), U64(c.body, "xid"), share, c.user);
        if (folder.isNull()) return Fail(kNotFound, "no such folder");
        Reply r;
        if (files)
          r.data = Page(store(), SubFiles(store(), folder["xid"].asInt64(), c.user, sort), idx * max, max, c.user);
        else
          r.data = Page(store(), SeenBy(store(), SortedChildIds(store(), folder["xid"].asInt64(), sort), share, c.user),
                        idx * max, max, c.user);
        return r;
      });
    }

    // v2 folder pages: the first page by page index, then by cursor.
    Route("/v2/cairn/dir/" + sp + "/page/list", true, [this, share, page_kind](Call& c) {
      Cursor cur;
      int64_t idx = 0;
      if (auto e = ReadSort(c.body, cur.sort)) return *e;
      if (auto e = ReadCount(c.body, "pageMax", kDefaultPage, 1, kMaxPage, cur.size)) return *e;
      if (auto e = ReadCount(c.body, "pageIdx", 0, 0, 1000000, idx)) return *e;
      std::lock_guard<std::mutex> g(store().lock());
      J folder = ListedFolder(store(), U64(c.body, "xid"), share, c.user);
      if (folder.isNull()) return Fail(kNotFound, "no such folder");
      std::vector<int64_t> rows =
          SeenBy(store(), SortedChildIds(store(), folder["xid"].asInt64(), cur.sort), share, c.user);
      cur.kind = page_kind;
      cur.folder = folder["xid"].asInt64();
      cur.pos = idx * cur.size;
      return CursorPage(store(), rows, cur, c.user);
    });

    Route("/v2/cairn/dir/" + sp + "/page/list/continue", true, [this, share, page_kind](Call& c) {
      Cursor cur;
      if (!Decode(Str(c.body, "cursor"), cur) || cur.kind != page_kind) return Fail(kBadParam, "bad cursor");
      uint64_t xid = U64(c.body, "xid");
      if (xid != 0 && static_cast<int64_t>(xid) != cur.folder)
        return Fail(kBadParam, "cursor belongs to another folder");
      std::lock_guard<std::mutex> g(store().lock());
      J folder = ListedFolder(store(), static_cast<uint64_t>(cur.folder), share, c.user);
      if (folder.isNull()) return Fail(kNotFound, "no such folder");
      std::vector<int64_t> rows = SeenBy(store(), SortedChildIds(store(), cur.folder, cur.sort), share, c.user);
      return CursorPage(store(), rows, cur, c.user);
    });

    // v2 sub-file pages: the first batch by folder, then by cursor alone.
    Route("/v2/cairn/dir/" + sp + "/file/page/list", true, [this, share, file_kind](Call& c) {
      Cursor cur;
      if (auto e = ReadSort(c.body, cur.sort)) return *e;
      std::lock_guard<std::mutex> g(store().lock());
      J folder = ListedFolder(store(), U64(c.body, "xid"), share, c.user);
      if (folder.isNull()) return Fail(kNotFound, "no such folder");
      cur.kind = file_kind;
      cur.folder = folder["xid"].asInt64();
      cur.size = kSubFileBatch;
      return SubFileBatch(store(), SubFiles(store(), cur.folder, c.user, cur.sort), cur, c.user);
    });

    Route("/v2/cairn/dir/" + sp + "/file/page/list/continue", true, [this, share, file_kind](Call& c) {
      Cursor cur;
      if (!Decode(Str(c.body, "cursor"), cur) || cur.kind != file_kind) return Fail(kBadParam, "bad cursor");
      std::lock_guard<std::mutex> g(store().lock());
      J folder = ListedFolder(store(), static_cast<uint64_t>(cur.folder), share, c.user);
      if (folder.isNull()) return Fail(kNotFound, "no such folder");
      return SubFileBatch(store(), SubFiles(store(), cur.folder, c.user, cur.sort), cur, c.user);
    });
  }

  // The public roots: the children of the caller's company root. "xid" may
  // be absent (0) or must name that root.
  auto root_folder = [this](Call& c, uint64_t xid, J& folder) -> std::optional<Reply> {
    if (xid != 0 && static_cast<int64_t>(xid) != c.user.share_home)
      return Fail(kBadParam, "xid is not the company root");
    folder = ListedFolder(store(), static_cast<uint64_t>(c.user.share_home), true, c.user);
    if (folder.isNull()) return Fail(kNotFound, "no company space");
    return std::nullopt;
  };

  Route("/v1/cairn/dir/share/root/list", true, [this, root_folder](Call& c) {
    Sort sort;
    int64_t max = 0, idx = 0;
    if (auto e = ReadSort(c.body, sort)) return *e;
    if (auto e = ReadCount(c.body, "pageMax", kDefaultPage, 1, kMaxPage, max)) return *e;
    if (auto e = ReadCount(c.body, "pageIdx", 0, 0, 1000000, idx)) return *e;
    std::lock_guard<std::mutex> g(store().lock());
    J folder;
    if (auto e = root_folder(c, U64(c.body, "xid"), folder)) return *e;
    std::vector<int64_t> rows = SeenBy(store(), SortedChildIds(store(), folder["xid"].asInt64(), sort), true, c.user);
    Reply r;
    r.data = Page(store(), rows, idx * max, max, c.user);
    return r;
  });

  Route("/v2/cairn/dir/share/root/list", true, [this, root_folder](Call& c) {
    Cursor cur;
    int64_t idx = 0;
    if (auto e = ReadSort(c.body, cur.sort)) return *e;
    if (auto e = ReadCount(c.body, "pageMax", kDefaultPage, 1, kMaxPage, cur.size)) return *e;
    if (auto e = ReadCount(c.body, "pageIdx", 0, 0, 1000000, idx)) return *e;
    std::lock_guard<std::mutex> g(store().lock());
    J folder;
    if (auto e = root_folder(c, U64(c.body, "xid"), folder)) return *e;
    std::vector<int64_t> rows =
        SeenBy(store(), SortedChildIds(store(), folder["xid"].asInt64(), cur.sort), true, c.user);
    cur.kind = 'r';
    cur.folder = folder["xid"].asInt64();
    cur.pos = idx * cur.size;
    return CursorPage(store(), rows, cur, c.user);
  });

  Route("/v2/cairn/dir/share/root/list/continue", true, [this, root_folder](Call& c) {
    Cursor cur;
    if (!Decode(Str(c.body, "cursor"), cur) || cur.kind != 'r') return Fail(kBadParam, "bad cursor");
    std::lock_guard<std::mutex> g(store().lock());
    J folder;
    if (auto e = root_folder(c, static_cast<uint64_t>(cur.folder), folder)) return *e;
    if (uint64_t xid = U64(c.body, "xid"); xid != 0 && static_cast<int64_t>(xid) != cur.folder)
      return Fail(kBadParam, "cursor belongs to another folder");
    std::vector<int64_t> rows = SeenBy(store(), SortedChildIds(store(), cur.folder, cur.sort), true, c.user);
    return CursorPage(store(), rows, cur, c.user);
  });

  // Snapshot page: every item of the folder's tree (the folder excluded) in
  // creation order, only those whose op version is above "opVer" (0: all).
  Route("/v1/cairn/snapshot/page/list", true, [this](Call& c) {
    int64_t max = 0, idx = 0;
    if (auto e = ReadCount(c.body, "pageMax", kDefaultPage, 1, kMaxPage, max)) return *e;
    if (auto e = ReadCount(c.body, "pageIdx", 0, 0, 1000000, idx)) return *e;
    const uint64_t op = U64(c.body, "opVer", 0);
    std::lock_guard<std::mutex> g(store().lock());
    J folder = ItemRow(store(), U64(c.body, "xid"));
    if (folder.isNull() || folder["xtype"].asInt() != 1 || !CanRead(folder, c.user))
      return Fail(kNotFound, "no such folder");
    std::vector<J> rows;
    for (auto& r : Tree(store(), folder["xid"].asInt64(), c.user))
      if (OpVersionOf(r) > op) rows.push_back(std::move(r));
    std::sort(rows.begin(), rows.end(), [](const J& a, const J& b) { return a["xid"].asInt64() < b["xid"].asInt64(); });
    Reply r;
    r.data = Page(store(), rows, idx * max, max, c.user);
    return r;
  });

  // Global search by name in one space: every keyword (split at blanks) must
  // occur in the name, case-insensitively. "start" and "offset" select the
  // hits; "xmime" -1 (all kinds) is the only kind filter the service knows,
  // other values are accepted and list all kinds.
  Route("/v2/cairn/global/search", true, [this](Call& c) {
    std::string text = Str(c.body, "name");
    std::vector<std::string> words;
    for (size_t at = 0; at <= text.size();) {
      size_t end = text.find(' ', at);
      if (end == std::string::npos) end = text.size();
      if (end > at) words.push_back(Lower(text.substr(at, end - at)));
      at = end + 1;
    }
    if (words.empty() || text.size() > 255) return Fail(kBadParam, "name must hold a keyword");
    Sort sort;
    int64_t start = 0, count = 0;
    if (auto e = ReadSort(c.body, sort)) return *e;
    if (auto e = ReadCount(c.body, "start", 0, 0, 1000000000, start)) return *e;
    if (auto e = ReadCount(c.body, "offset", kDefaultPage, 1, kMaxPage, count)) return *e;
    bool share = IsTrue(c.body["isShare"]);
    std::lock_guard<std::mutex> g(store().lock());
    J root = ListedFolder(store(), static_cast<uint64_t>(share ? c.user.share_home : c.user.cage_home), share, c.user);
    if (root.isNull()) return Fail(kNotFound, "no such space");
    std::vector<J> hits;
    for (auto& r : Tree(store(), root["xid"].asInt64(), c.user)) {
      std::string name = Lower(r["name"].asString());
      if (!CanRead(r, c.user)) continue;
      bool all = std::all_of(words.begin(), words.end(),
                             [&](const std::string& w) { return name.find(w) != std::string::npos; });
      if (all) hits.push_back(std::move(r));
    }
    SortRows(hits, sort);
    Reply r;
    r.data = J(Json::arrayValue);
    for (int64_t i = start; i < static_cast<int64_t>(hits.size()) && i < start + count; ++i) {
      const J& row = hits[static_cast<size_t>(i)];
      J o = ListItem(store(), row, c.user);
      // The name with each keyword hit in an <em>…</em> of its own, as a
      // search engine marks the tokens it matched (hits side by side, as a
      // CJK keyword's in a name of that character repeated, are marked one
      // by one; hits that overlap share a mark), and the hit count.
      const std::string name = row["name"].asString(), lower = Lower(name);
      std::vector<std::pair<size_t, size_t>> spans;
      for (const auto& w : words)
        for (size_t at = lower.find(w); at != std::string::npos; at = lower.find(w, at + w.size()))
          spans.emplace_back(at, at + w.size());
      std::sort(spans.begin(), spans.end());
      std::string hname;
      size_t done = 0;
      for (size_t h = 0; h < spans.size();) {
        const size_t from = spans[h].first;
        size_t to = spans[h].second;
        for (++h; h < spans.size() && spans[h].first < to; ++h) to = std::max(to, spans[h].second);
        hname += name.substr(done, from - done) + "<em>" + name.substr(from, to - from) + "</em>";
        done = to;
      }
      hname += name.substr(done);
      o["highlight"]["hname"] = hname;
      o["highlight"]["first"] = hname;
      o["highlight"]["matches"] = static_cast<int>(spans.size());
      r.data.append(o);
    }
    return r;
  });
}

}  // namespace fileservice
