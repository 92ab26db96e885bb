// Notices: system announcements (from the service, to every company or to
// one) and company broadcasts (to the members of one company). Each user has
// a state per notice: read or unread, deleted or not.
//
// - "pop/list" pages the user's unread notices above a cursor (a notice id),
//   oldest first, 20 at a time; an empty page ends the listing.
// - "list" (announcements only) pages all of them, read or not, above "hint".
// - "read" answers the content and marks the notice read; "mark" only marks.
// - "delete" removes the notice from the user's lists.
// - "id/list" names the notices that have left the user's lists: withdrawn
//   by their issuer or deleted by the user.
#include "Internal.h"

namespace fileservice {

namespace {

using J = Json::Value;
J I(int64_t v) { return static_cast<Json::Int64>(v); }

constexpr int64_t kPopPage = 20;
constexpr int64_t kMaxPage = 100;

struct Kind {
  const char* name;    // notices.kind and the path segment
  const char* id_key;  // id member of answers and requests
  const char* req_key;
};
const Kind kAnnounce{"announce", "announce_id", "announceId"};
const Kind kBroadcast{"broadcast", "broadcast_id", "broadcastId"};

// Notices of kind visible to u (not withdrawn, not deleted by u).
const char* kVisible =
    "FROM notices n LEFT JOIN notice_state st ON st.notice_id = n.id AND st.user_xid = ?1 "
    "WHERE n.kind = ?2 AND (n.domain_id = 0 OR n.domain_id = ?3) AND n.withdrawn = 0 "
    "AND COALESCE(st.deleted, 0) = 0 ";

// Reads an integer member into out; absent or null give def (when def is
// set), anything else than an integer of 32 bits is refused.
std::optional<Reply> ReadInt(const J& body, const char* key, std::optional<int64_t> def, int64_t& out) {
  const J& v = body.isObject() ? body[key] : J::nullSingleton();
  if (v.isNull()) {
    if (!def) return Fail(kBadParam, std::string(key) + " missing");
    out = *def;
    return std::nullopt;
  }
  if (!v.isInt()) return Fail(kBadParam, std::string(key) + " must be an integer");
  out = v.asInt();
  return std::nullopt;
}

J NoticeJson(const J& row, const Kind& k) {
  J o(Json::objectValue);
  o[k.id_key] = row["id"];
  o["ctime"] = row["ctime"];
  o["title"] = row["title"];
  o["summary"] = row["summary"];
  o["issuer"] = row["issuer"];
  o["status"] = row["st_status"];
  return o;
}

J Page(Store& s, const Kind& k, const User& u, int64_t after, int64_t max, bool unread_only) {
  J out(Json::arrayValue);
  for (const auto& row :
       s.Query(std::string("SELECT n.*, COALESCE(st.status, 0) AS st_status ") + kVisible + "AND n.id > ?4 " +
                   (unread_only ? "AND COALESCE(st.status, 0) = 0 " : "") + "ORDER BY n.id LIMIT ?5",
               {I(u.xid), k.name, I(u.domain_id), I(after), I(max)}))
    out.append(NoticeJson(row, k));
  return out;
}

J Visible(Store& s, const Kind& k, const User& u, int64_t id) {
  return s.One(std::string("SELECT n.*, COALESCE(st.status, 0) AS st_status ") + kVisible + "AND n.id = ?4",
               {I(u.xid), k.name, I(u.domain_id), I(id)});
}

void SetState(Store& s, const User& u, int64_t id, const char* column) {
  s.Exec(std::string("INSERT INTO notice_state(user_xid, notice_id, ") + column +
             ") VALUES(?1, ?2, 1) ON CONFLICT(user_xid, notice_id) DO UPDATE SET " + column + " = 1",
         {I(u.xid), I(id)});
}

int64_t Publish(Store& s, const std::string& kind, int64_t domain, const std::string& title, const std::string& summary,
                const std::string& content, const std::string& issuer, int64_t ctime) {
  int64_t id = s.NextId("notice");
  s.Exec(
      "INSERT INTO notices(id, kind, domain_id, title, summary, content, issuer, ctime) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      {I(id), kind, I(domain), title, summary, content, issuer, I(ctime)});
  return id;
}

}  // namespace

void SeedNotices(Server& srv) {
  Store& s = srv.store();
  int64_t now = srv.Now();
  Publish(s, "announce", 0, "Service maintenance", "Short downtime on Sunday night.",
          "<p>The service is down for maintenance on Sunday from 02:00 to 03:00.</p>", "", now - 7200);
  Publish(s, "announce", 0, "New client version", "A new desktop client is out.",
          "<p>Version 2 of the desktop client is available.</p>", "", now - 3600);
  Publish(s, "broadcast", 1, "Welcome", "Welcome to the company disk.",
          "Welcome to the company disk.\nPlease keep shared folders tidy.", "Demo Company", now - 1800);
}

void Server::RegisterNoticeRoutes() {
  for (const Kind* kp : {&kAnnounce, &kBroadcast}) {
    const Kind& k = *kp;
    const std::string base = std::string("/v1/") + k.name;

    Route(base + "/pop/list", true, [this, &k](Call& c) {
      int64_t cursor = 0;
      if (auto e = ReadInt(c.body, "cursor", 0, cursor)) return *e;
      std::lock_guard<std::mutex> g(store().lock());
      Reply r;
      r.data = Page(store(), k, c.user, cursor, kPopPage, true);
      return r;
    });

    Route(base + "/read", true, [this, &k](Call& c) {
      int64_t id = 0;
      if (auto e = ReadInt(c.body, k.req_key, std::nullopt, id)) return *e;
      std::lock_guard<std::mutex> g(store().lock());
      J row = Visible(store(), k, c.user, id);
      if (row.isNull()) return Fail(kNotFound, "no such notice");
      SetState(store(), c.user, id, "status");
      Reply r;
      r.data = NoticeJson(row, k);
      r.data["status"] = 1;
      r.data["content"] = row["content"];
      return r;
    });

    Route(base + "/delete", true, [this, &k](Call& c) {
      int64_t id = 0;
      if (auto e = ReadInt(c.body, k.req_key, std::nullopt, id)) return *e;
      std::lock_guard<std::mutex> g(store().lock());
      if (Visible(store(), k, c.user, id).isNull()) return Fail(kNotFound, "no such notice");
      SetState(store(), c.user, id, "deleted");
      return Reply();
    });

    Route(base + "/id/list", true, [this, &k](Call& c) {
      std::lock_guard<std::mutex> g(store().lock());
      Reply r;
      r.data = J(Json::arrayValue);
      for (const auto& row :
           store().Query("SELECT n.id FROM notices n LEFT JOIN notice_state st ON st.notice_id = n.id "
                         "AND st.user_xid = ?1 WHERE n.kind = ?2 AND (n.domain_id = 0 OR n.domain_id = ?3) "
                         "AND (n.withdrawn = 1 OR COALESCE(st.deleted, 0) = 1) ORDER BY n.id",
                         {I(c.user.xid), k.name, I(c.user.domain_id)}))
        r.data.append(row["id"]);
      return r;
    });
  }

  Route("/v1/announce/list", true, [this](Call& c) {
    int64_t hint = 0, max = 0;
    if (auto e = ReadInt(c.body, "hint", 0, hint)) return *e;
    if (auto e = ReadInt(c.body, "pageMax", kPopPage, max)) return *e;
    if (max < 1 || max > kMaxPage) return Fail(kBadParam, "pageMax out of range");
    std::lock_guard<std::mutex> g(store().lock());
    Reply r;
    r.data = Page(store(), kAnnounce, c.user, hint, max, false);
    return r;
  });

  Route("/v1/announce/mark", true, [this](Call& c) {
    int64_t id = 0;
    if (auto e = ReadInt(c.body, "announceId", std::nullopt, id)) return *e;
    std::lock_guard<std::mutex> g(store().lock());
    if (Visible(store(), kAnnounce, c.user, id).isNull()) return Fail(kNotFound, "no such notice");
    SetState(store(), c.user, id, "status");
    return Reply();
  });

  if (!opts_.test_hooks) return;
  // Test control: publish a notice, or withdraw one (as its issuer would).
  Route("/__test/notice", false, [this](Call& c) -> Reply {
    std::string action = Str(c.body, "action");
    std::lock_guard<std::mutex> g(store().lock());
    Reply r;
    if (action == "publish") {
      std::string kind = Str(c.body, "kind");
      if (kind != "announce" && kind != "broadcast") return Fail(kBadParam, "kind: announce or broadcast");
      int64_t domain = I64(c.body, "domain", kind == "broadcast" ? 1 : 0);
      if (kind == "broadcast" && domain == 0) return Fail(kBadParam, "a broadcast needs a domain");
      r.data["id"] = I(Publish(store(), kind, domain, Str(c.body, "title"), Str(c.body, "summary"),
                               Str(c.body, "content"), Str(c.body, "issuer"), I64(c.body, "ctime", Now())));
      return r;
    }
    if (action == "withdraw") {
      if (store().One("SELECT id FROM notices WHERE id = ?1", {I(I64(c.body, "id"))}).isNull())
        return Fail(kNotFound, "no such notice");
      store().Exec("UPDATE notices SET withdrawn = 1 WHERE id = ?1", {I(I64(c.body, "id"))});
      return r;
    }
    return Fail(kBadParam, "unknown action");
  });
}

}  // namespace fileservice
