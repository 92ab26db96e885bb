// Sharing in the company space: member lists and roles of shared folders,
// public roots created with their members, out links (password, lifetime,
// use count) and inside links with their verification.
//
// Member model: a folder may carry a member list (share_members: staff
// members, kind 0, or departments, kind 1, each with a level). The nearest
// folder with a list, from the item upwards, decides: a staff entry for the
// user wins, else the best entry of the user's department or one of its
// parent departments; a user in no entry gets the item's default role
// (items.role, 0 for roots created with members). Owners and super users
// always hold level 6. A default role above 0 is the whole company's: the
// member list names it as the company's top department, and taking that
// department away writes it as an entry with no role.
#include <algorithm>
#include <map>
#include <set>

#include "Crypto.h"
#include "Internal.h"

namespace fileservice {

namespace {

using J = Json::Value;
J I(int64_t v) { return static_cast<Json::Int64>(v); }

constexpr int64_t kMasks[7] = {0, 0x1, 0x11, 0x111, 0x1111, 0x11111, 0x11111111};
constexpr int kLinkLevel = 2;   // viewers and above may publish links
constexpr int kGrantLevel = 5;  // managers and owners change members
constexpr int kCountUsedUp = 4068;
constexpr int64_t kMaxLinkAge = 3650LL * 86400;
constexpr size_t kMaxPermEntries = 1000;

// Set once before the server listens; callers of SharedLevel hold its lock.
Store* g_store = nullptr;

// The folder whose member list applies to row (the row itself when it is a
// folder, else its parent, then upwards); 0 when none has one.
int64_t ListFolder(Store& s, const J& row) {
  int64_t x = row["xtype"].asInt() == 1 ? row["xid"].asInt64() : row["parent_xid"].asInt64();
  for (int guard = 0; x != 0 && guard < 10000; ++guard) {
    if (!s.One("SELECT 1 AS y FROM share_members WHERE folder_xid = ?1 LIMIT 1", {I(x)}).isNull()) return x;
    J p = s.One("SELECT parent_xid FROM items WHERE xid = ?1", {I(x)});
    if (p.isNull()) return 0;
    x = p["parent_xid"].asInt64();
  }
  return 0;
}

std::set<int64_t> DeptChain(Store& s, int64_t dept) {
  std::set<int64_t> out;
  for (int guard = 0; dept != 0 && guard < 1000 && out.insert(dept).second; ++guard) {
    J d = s.One("SELECT parent_xid FROM depts WHERE xid = ?1", {I(dept)});
    if (d.isNull()) break;
    dept = d["parent_xid"].asInt64();
  }
  return out;
}

// Level of u in the member list of folder, or -1 when u is in no entry.
int LevelInList(Store& s, int64_t folder, const User& u) {
  J rows = s.Query("SELECT member_xid, kind, level FROM share_members WHERE folder_xid = ?1", {I(folder)});
  std::set<int64_t> depts = DeptChain(s, u.dept_id);
  int dept_level = -1;
  for (const auto& r : rows) {
    int64_t m = r["member_xid"].asInt64();
    if (r["kind"].asInt() == 0 && m == u.xid) return r["level"].asInt();
    if (r["kind"].asInt() == 1 && depts.count(m)) dept_level = std::max(dept_level, r["level"].asInt());
  }
  return dept_level;
}

struct Member {
  int64_t xid = 0;
  int kind = 0;  // 0 staff member, 1 department
  std::string name;
};

// A staff member or department of the domain; xid 0 when there is none.
Member FindMember(Store& s, int64_t xid, int64_t domain) {
  Member m;
  J u = s.One("SELECT xid, staff_name FROM users WHERE xid = ?1 AND domain_id = ?2", {I(xid), I(domain)});
  if (!u.isNull()) {
    m.xid = xid;
    m.name = u["staff_name"].asString();
    return m;
  }
  J d = s.One("SELECT xid, name FROM depts WHERE xid = ?1 AND domain_id = ?2", {I(xid), I(domain)});
  if (!d.isNull()) {
    m.xid = xid;
    m.kind = 1;
    m.name = d["name"].asString();
  }
  return m;
}

struct Grant {
  int64_t member = 0;
  int kind = 0;
  int level = -1;  // -1 removes the member
};

// Checks a "perm" array: [{"role": mask or -1, "user_xid": id}, ...].
// allow_remove: -1 entries are accepted. Returns an error reply or nothing.
std::optional<Reply> ParsePerm(Store& s, const J& perm, const User& u, int64_t owner, bool allow_remove,
                               std::vector<Grant>& out) {
  if (!perm.isArray()) return Fail(kBadParam, "perm must be an array");
  if (perm.size() > kMaxPermEntries) return Fail(kBadParam, "too many perm entries");
  for (const auto& e : perm) {
    if (!e.isObject() || !e["role"].isIntegral() || !e["user_xid"].isIntegral())
      return Fail(kBadParam, "perm entries need an integer role and user_xid");
    Grant g;
    int64_t mask = e["role"].isInt64() ? e["role"].asInt64() : -2;
    if (mask == -1 && allow_remove) {
      g.level = -1;
    } else {
      g.level = RoleLevel(mask);
      // Nobody is made owner through a grant; owners come from creation.
      if (g.level < 0 || g.level == 6) return Fail(kBadParam, "unknown role mask");
    }
    if (!e["user_xid"].isUInt64() || e["user_xid"].asUInt64() == 0) return Fail(kBadParam, "bad user_xid");
    int64_t id = static_cast<int64_t>(e["user_xid"].asUInt64());
    if (id == owner) return Fail(kBadParam, "the owner's role cannot change");
    Member m = FindMember(s, id, u.domain_id);
    if (m.xid == 0) return Fail(kBadParam, "no such staff member or department");
    g.member = id;
    g.kind = m.kind;
    out.push_back(g);
  }
  return std::nullopt;
}

// The departments at the top of the company's tree: every staff member is in
// one of them or below.
std::vector<Member> TopDepartments(Store& s, int64_t domain) {
  std::vector<Member> out;
  for (const auto& d :
       s.Query("SELECT xid, name FROM depts WHERE domain_id = ?1 AND parent_xid = 0 ORDER BY xid", {I(domain)})) {
    Member m;
    m.xid = d["xid"].asInt64();
    m.kind = 1;
    m.name = d["name"].asString();
    out.push_back(m);
  }
  return out;
}

bool IsTopDepartment(Store& s, int64_t xid) {
  return !s.One("SELECT 1 AS y FROM depts WHERE xid = ?1 AND parent_xid = 0", {I(xid)}).isNull();
}

void ApplyGrants(Store& s, int64_t folder, const std::vector<Grant>& grants) {
  for (const auto& g : grants) {
    if (g.level < 0 && IsTopDepartment(s, g.member) &&
        s.One("SELECT role FROM items WHERE xid = ?1", {I(folder)})["role"].asInt() > 0) {
      // The whole company holds the folder's default role (the member list
      // shows it as the top department): taking the department away leaves
      // it no role, written as an entry that outranks the default.
      s.Exec(
          "INSERT OR REPLACE INTO share_members(folder_xid, member_xid, kind, level) "
          "VALUES(?1, ?2, 1, 0)",
          {I(folder), I(g.member)});
    } else if (g.level < 0) {
      s.Exec("DELETE FROM share_members WHERE folder_xid = ?1 AND member_xid = ?2", {I(folder), I(g.member)});
    } else {
      s.Exec(
          "INSERT OR REPLACE INTO share_members(folder_xid, member_xid, kind, level) "
          "VALUES(?1, ?2, ?3, ?4)",
          {I(folder), I(g.member), g.kind, g.level});
    }
  }
}

// Gives folder a list of its own: a copy of the list it inherits, if any.
// The row of member 0 marks the list as the folder's own, so that a list
// whose last member was removed still decides (and is not inherited).
void OwnList(Store& s, int64_t folder, int64_t inherited_from) {
  s.Exec("INSERT OR IGNORE INTO share_members(folder_xid, member_xid, kind, level) VALUES(?1, 0, -1, 0)", {I(folder)});
  if (inherited_from == 0 || inherited_from == folder) return;
  s.Exec(
      "INSERT OR IGNORE INTO share_members(folder_xid, member_xid, kind, level) "
      "SELECT ?1, member_xid, kind, level FROM share_members WHERE folder_xid = ?2",
      {I(folder), I(inherited_from)});
}

// Folders below folder (not itself), alive ones only.
std::vector<int64_t> FoldersBelow(Store& s, int64_t folder) {
  std::vector<int64_t> out, todo{folder};
  while (!todo.empty() && out.size() < 1000000) {
    int64_t x = todo.back();
    todo.pop_back();
    for (const auto& r : s.Query("SELECT xid FROM items WHERE parent_xid = ?1 AND xtype = 1 AND status = 0", {I(x)})) {
      out.push_back(r["xid"].asInt64());
      todo.push_back(r["xid"].asInt64());
    }
  }
  return out;
}

// True when the item and all its ancestors are alive (not archived).
bool Alive(Store& s, int64_t xid) {
  for (int guard = 0; xid != 0 && guard < 10000; ++guard) {
    J r = s.One("SELECT parent_xid, status FROM items WHERE xid = ?1", {I(xid)});
    if (r.isNull() || r["status"].asInt() != 0) return false;
    xid = r["parent_xid"].asInt64();
  }
  return true;
}

// Runs f inside a transaction; rolls back when it throws.
template <typename F>
void Transaction(Store& s, F f) {
  s.Exec("BEGIN");
  try {
    f();
  } catch (...) {
    s.Exec("ROLLBACK");
    throw;
  }
  s.Exec("COMMIT");
}

// A link code as the caller sends it: the code itself, or an address that
// holds the marker ("/l/s/" or "/l/i/") before it.
std::string LinkCode(std::string text, const char* marker) {
  size_t at = text.find(marker);
  if (at != std::string::npos) text = text.substr(at + 5);
  return text;
}

std::string Html(const std::string& text) {
  static const std::map<char, const char*> kEntities = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"}};
  std::string out;
  for (char ch : text) {
    auto it = kEntities.find(ch);
    if (it != kEntities.end())
      out += it->second;
    else
      out += ch;
  }
  return out;
}

// The largest file an out link's page hands out in one answer.
constexpr uint64_t kMaxLinkDownload = 64ull << 20;

}  // namespace

int64_t RoleMask(int level) { return level >= 0 && level <= 6 ? kMasks[level] : kMasks[2]; }

int RoleLevel(int64_t mask) {
  for (int l = 0; l <= 6; ++l)
    if (kMasks[l] == mask) return l;
  return -1;
}

int SharedLevel(const J& row, const User& u) {
  int fallback = row["role"].asInt();
  if (!g_store) return fallback;
  Store& s = *g_store;
  int64_t folder = ListFolder(s, row);
  if (folder == 0) return fallback;
  int level = LevelInList(s, folder, u);
  return level >= 0 ? level : fallback;
}

void Server::RegisterShareRoutes() {
  g_store = &store();

  // Member list: the owner first, then the entries of the list that applies.
  Route("/v1/cairn/dir/share/role/list", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    J row = ItemRow(store(), U64(c.body, "xid"));
    if (row.isNull() || row["is_share"].asInt() == 0 || row["xtype"].asInt() != 1 || !CanRead(row, c.user))
      return Fail(kNotFound, "no such shared folder");
    Reply r;
    r.data = J(Json::arrayValue);
    int64_t owner = row["owner_xid"].asInt64();
    Member o = FindMember(store(), owner, row["domain_id"].asInt64());
    J first(Json::objectValue);
    first["user_xid"] = I(owner);
    first["name"] = o.name;
    first["xtype"] = 0;
    first["role"] = I(RoleMask(6));
    r.data.append(first);
    int64_t folder = ListFolder(store(), row);
    std::set<int64_t> listed;
    if (folder != 0) {
      for (const auto& m : store().Query("SELECT member_xid, kind, level FROM share_members WHERE folder_xid = ?1 "
                                         "AND member_xid != 0 ORDER BY rowid",
                                         {I(folder)})) {
        listed.insert(m["member_xid"].asInt64());
        if (m["member_xid"].asInt64() == owner) continue;
        Member who = FindMember(store(), m["member_xid"].asInt64(), row["domain_id"].asInt64());
        J e(Json::objectValue);
        e["user_xid"] = m["member_xid"];
        e["name"] = who.name;
        e["xtype"] = m["kind"];
        e["role"] = I(RoleMask(m["level"].asInt()));
        r.data.append(e);
      }
    }
    // Whoever no entry names holds the folder's default role: when that is
    // a role at all, the whole company is a member, named by its top
    // department(s), as the sharing dialogs offer the company to choose.
    if (const int others = row["role"].asInt(); others > 0) {
      for (const Member& top : TopDepartments(store(), row["domain_id"].asInt64())) {
        if (listed.count(top.xid) != 0) continue;
        J e(Json::objectValue);
        e["user_xid"] = I(top.xid);
        e["name"] = top.name;
        e["xtype"] = 1;
        e["role"] = I(RoleMask(others));
        r.data.append(e);
      }
    }
    return r;
  });

  for (bool deep : {false, true}) {
    Route(deep ? "/v1/cairn/dir/share/role/deep/grant" : "/v1/cairn/dir/share/role/grant", true, [this, deep](Call& c) {
      std::lock_guard<std::mutex> g(store().lock());
      J row = ItemRow(store(), U64(c.body, "xid"));
      if (row.isNull() || row["is_share"].asInt() == 0 || row["xtype"].asInt() != 1 || !CanRead(row, c.user))
        return Fail(kNotFound, "no such shared folder");
      if (row["xid"].asInt64() == c.user.share_home || RoleFor(row, c.user) < kGrantLevel)
        return Fail(kDenied, "not allowed to change members");
      std::vector<Grant> grants;
      if (auto err = ParsePerm(store(), c.body["perm"], c.user, row["owner_xid"].asInt64(), true, grants)) return *err;
      int64_t folder = row["xid"].asInt64();
      Transaction(store(), [&] {
        OwnList(store(), folder, ListFolder(store(), row));
        ApplyGrants(store(), folder, grants);
        if (deep) {
          // Folders below with lists of their own take the same change;
          // the others inherit it from this folder.
          for (int64_t below : FoldersBelow(store(), folder))
            if (!store().One("SELECT 1 AS y FROM share_members WHERE folder_xid = ?1 LIMIT 1", {I(below)}).isNull())
              ApplyGrants(store(), below, grants);
        }
      });
      return Reply();
    });
  }

  Route("/v1/cairn/dir/share/root/create", true, [this](Call& c) {
    std::string name = Str(c.body, "name");
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name.size() > 255)
      return Fail(kBadParam, "invalid name");
    if (NameRuleRefuses(name)) return Fail(kNameInvalid, "the name holds a character or word the rule refuses");
    std::lock_guard<std::mutex> g(store().lock());
    J u = store().One("SELECT root_blacklisted FROM users WHERE xid = ?1", {I(c.user.xid)});
    if (u["root_blacklisted"].asInt()) return Fail(kDenied, "may not create public roots");
    if (!ChildByName(store(), static_cast<uint64_t>(c.user.share_home), name).isNull())
      return Fail(kFolderExists, "folder exists");
    // "perm": the members ([{"role", "user_xid"}]); others get no access. The
    // object form {"role": level} gives every member of the company that level.
    int others = 0;
    std::vector<Grant> grants;
    const J& perm = c.body["perm"];
    if (perm.isObject()) {
      if (!perm["role"].isInt()) return Fail(kBadParam, "perm.role must be a level");
      others = std::clamp(perm["role"].asInt(), 0, 6);
    } else if (!perm.isNull()) {
      if (auto err = ParsePerm(store(), perm, c.user, c.user.xid, false, grants)) return *err;
    }
    int64_t xid = 0;
    Transaction(store(), [&] {
      xid =
          MakeFolder(*this, static_cast<uint64_t>(c.user.share_home), name, c.user, others, true, Str(c.body, "desc"));
      if (!perm.isObject()) OwnList(store(), xid, 0);
      ApplyGrants(store(), xid, grants);
    });
    J row = ItemRow(store(), static_cast<uint64_t>(xid));
    Reply r;
    for (const char* k : {"ctime", "xid", "mtime", "parent_xid"}) r.data[k] = row[k];
    r.data["op_version"] = OpVersionJson(row);
    return r;
  });

  // Out link: anyone with the code (and the password) reaches the item while
  // the link lives and has uses left.
  Route("/v1/cairn/link/create", true, [this](Call& c) {
    std::string password = Str(c.body, "password");
    if (password.size() > 64) return Fail(kBadParam, "password too long");
    if (!Has(c.body, "age") || !c.body["age"].isIntegral()) return Fail(kBadParam, "age missing");
    int64_t age = c.body["age"].isInt64() ? c.body["age"].asInt64() : -1;
    if (age <= 0 || age > kMaxLinkAge) return Fail(kBadParam, "age out of range");
    int64_t max_count = -1;
    if (Has(c.body, "maxCount")) {
      if (!c.body["maxCount"].isInt() || c.body["maxCount"].asInt() < 0)
        return Fail(kBadParam, "maxCount must be 0 or more");
      max_count = c.body["maxCount"].asInt();
    }
    std::lock_guard<std::mutex> g(store().lock());
    J row = ItemRow(store(), U64(c.body, "xid"));
    if (row.isNull() || !CanRead(row, c.user)) return Fail(kNotFound, "no such item");
    if (RoleFor(row, c.user) < kLinkLevel) return Fail(kDenied, "not allowed to publish links");
    std::string code = crypto::RandomHex(12);
    store().Exec(
        "INSERT INTO links(code, kind, xid, creator_xid, password, expires, max_count, ctime) "
        "VALUES(?1, 'out', ?2, ?3, ?4, ?5, ?6, ?7)",
        {code, row["xid"], I(c.user.xid), password.empty() ? std::string() : crypto::HashPassword(password),
         I(Now() + age), I(max_count), I(Now())});
    Reply r;
    r.data["link"] = code;
    return r;
  });

  Route("/v1/cairn/link/verify", true, [this](Call& c) {
    std::string code = LinkCode(Str(c.body, "link"), "/l/s/");
    if (code.empty()) return Fail(kBadParam, "link missing");
    std::lock_guard<std::mutex> g(store().lock());
    J link = store().One("SELECT * FROM links WHERE code = ?1 AND kind = 'out'", {code});
    if (link.isNull() || link["expires"].asInt64() <= Now() || !Alive(store(), link["xid"].asInt64()))
      return Fail(kNotFound, "no such link, or it has expired");
    const std::string stored = link["password"].asString();
    if (!stored.empty() && !crypto::CheckPassword(Str(c.body, "password"), stored))
      return Fail(kDenied, "wrong link password");
    int64_t max_count = link["max_count"].asInt64();
    if (max_count >= 0 && link["used"].asInt64() >= max_count) return Fail(kCountUsedUp, "the link has no uses left");
    store().Exec("UPDATE links SET used = used + 1 WHERE code = ?1", {code});
    Reply r;
    r.data["link"] = link["xid"];
    return r;
  });

  // The web page an out link opens (GET): the shared item's name and size,
  // or, for a link with a password, a form that asks for it (POST). A file
  // comes with the answer to "?download=1" (or with the right password) and
  // uses one of the link's downloads; an unknown, expired or used-up link
  // answers 404 with a page that says so.
  auto outPage = [this](const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.matches[1];
    auto page = [&](int status, const std::string& title, const std::string& body) {
      res.status = status;
      res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + Html(title) +
                          "</title></head><body>\n<h1>" + Html(title) + "</h1>\n" + body + "</body></html>\n",
                      "text/html; charset=utf-8");
    };
    std::lock_guard<std::mutex> g(store().lock());
    J link = store().One("SELECT * FROM links WHERE code = ?1 AND kind = 'out'", {code});
    J row = link.isNull() ? J() : ItemRow(store(), link["xid"].asUInt64());
    const int64_t max_count = link.isNull() ? -1 : link["max_count"].asInt64();
    if (link.isNull() || row.isNull() || link["expires"].asInt64() <= Now() ||
        (max_count >= 0 && link["used"].asInt64() >= max_count)) {
      page(404, "Link not found",
           "<p class=\"link-gone\">This link does not exist, has expired or has no downloads left.</p>\n");
      return;
    }
    const bool folder = row["xtype"].asInt() == 1;
    const std::string stored = link["password"].asString();
    const bool asked = req.method == "POST";
    const bool passed = stored.empty() || (asked && crypto::CheckPassword(req.get_param_value("password"), stored));
    const std::string name = row["name"].asString();
    if (passed && !folder && (asked || req.get_param_value("download") == "1")) {
      J version = VersionRow(store(), row["xid"].asUInt64(), row["file_version"].asInt64());
      std::string bytes;
      if (version.isNull() || version["size"].asUInt64() > kMaxLinkDownload ||
          !ReadVersionBytes(store(), version, kMaxLinkDownload, bytes)) {
        page(500, name, "<p>The file cannot be handed out here.</p>\n");
        return;
      }
      store().Exec("UPDATE links SET used = used + 1 WHERE code = ?1", {code});
      std::string quoted = name;
      for (char& ch : quoted)
        if (ch == '"' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20) ch = '_';
      res.set_header("Content-Disposition", "attachment; filename=\"" + quoted + "\"");
      res.set_content(std::move(bytes), "application/octet-stream");
      return;
    }
    std::string body = "<p class=\"link-item\">" + std::string(folder ? "Folder" : "File") + ", " +
                       (folder ? std::string() : std::to_string(row["size"].asUInt64()) + " bytes, ") +
                       "shared until " + std::to_string(link["expires"].asInt64()) + " (seconds since 1970).</p>\n";
    if (!passed) {
      if (asked) body += "<p class=\"link-refused\">Wrong password.</p>\n";
      body +=
          "<form method=\"post\"><label>Password <input type=\"password\" name=\"password\"></label> "
          "<button type=\"submit\">Download</button></form>\n";
    } else if (!folder) {
      body += "<p><a class=\"link-download\" href=\"?download=1\">Download</a></p>\n";
    }
    page(asked && !passed ? 403 : 200, name, body);
  };
  http_->Get(R"(/l/s/([0-9a-f]+))", outPage);
  http_->Post(R"(/l/s/([0-9a-f]+))", outPage);

  // An inside link's web page: it names no item (the item is for readers
  // only) and tells where it opens.
  http_->Get(R"(/l/i/([0-9a-f]+))", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Company link</title></head><body>\n"
        "<h1>Company link</h1>\n<p>Open this link in the desktop client (Open link).</p>\n</body></html>\n",
        "text/html; charset=utf-8");
  });

  // Inside link: one stable code per item; it resolves only for users who
  // may read the item.
  Route("/v1/cairn/insidelink/create", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    J row = ItemRow(store(), U64(c.body, "xid"));
    if (row.isNull() || !CanRead(row, c.user)) return Fail(kNotFound, "no such item");
    if (RoleFor(row, c.user) < kLinkLevel) return Fail(kDenied, "not allowed to publish links");
    J link = store().One("SELECT code FROM links WHERE xid = ?1 AND kind = 'inside'", {row["xid"]});
    std::string code = link.isNull() ? crypto::RandomHex(12) : link["code"].asString();
    if (link.isNull())
      store().Exec("INSERT INTO links(code, kind, xid, creator_xid, ctime) VALUES(?1, 'inside', ?2, ?3, ?4)",
                   {code, row["xid"], I(c.user.xid), I(Now())});
    Reply r;
    r.data["inside_link"] = code;
    return r;
  });

  Route("/v1/cairn/insidelink/verify", true, [this](Call& c) {
    std::string code = LinkCode(Str(c.body, "insidelink"), "/l/i/");
    if (code.empty()) return Fail(kBadParam, "insidelink missing");
    std::lock_guard<std::mutex> g(store().lock());
    J link = store().One("SELECT xid FROM links WHERE code = ?1 AND kind = 'inside'", {code});
    if (link.isNull() || !Alive(store(), link["xid"].asInt64())) return Fail(kNotFound, "no such link");
    J row = ItemRow(store(), link["xid"].asUInt64());
    if (row.isNull() || !CanRead(row, c.user)) return Fail(kNotFound, "no such link");
    Reply r;
    r.data["inside_link_xid"] = row["xid"];
    return r;
  });
}

}  // namespace fileservice
