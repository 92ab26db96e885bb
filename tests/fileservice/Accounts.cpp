// Platform configuration, server information, login and tokens, account,
// staff, space, organisation, password change and the transfer-key handshake.
#include "Crypto.h"
#include "Internal.h"

#include <sys/stat.h>

#include <set>

namespace fileservice {

namespace {

std::string NewToken() { return crypto::RandomHex(24); }

}  // namespace

// Stores a new token row of the given kind and returns the data object that the login answers
// send. The handlers in this file call it with the store lock held. It removes no older tokens,
// and it writes Bearer whatever the kind, so the dual-factor login replaces token_type afterwards.
Json::Value IssueToken(Server& srv, int64_t user_xid, const char* kind) {
  std::string token = NewToken();
  // Read once, so that the stored expiry and the answer agree even if the setting changes
  // meanwhile. With Now() at 1000 and a ttl of 3600 the row gets 4600 and the client is told 3600.
  int64_t ttl = srv.token_ttl.load();
  srv.store().Exec("INSERT INTO tokens(token, user_xid, expires, kind) VALUES(?1, ?2, ?3, ?4)",
                   {token, static_cast<Json::Int64>(user_xid), static_cast<Json::Int64>(srv.Now() + ttl), kind});
  Json::Value d(Json::objectValue);
  d["token"] = token;
  d["expires_in"] = static_cast<Json::Int64>(ttl);
  d["token_type"] = "Bearer";
  return d;
}

namespace {

Json::Value HostObject(const Server& srv, bool scheme, const std::string& path) {
  Json::Value o(Json::objectValue);
  bool tls = !srv.opts().tls_cert.empty();
  o["host"] = (scheme ? std::string(tls ? "https:" : "http:") : std::string()) + "//" + srv.opts().host;
  std::string base = srv.BaseUrl();
  o["port"] = std::stoi(base.substr(base.rfind(':') + 1));
  if (!path.empty() || !scheme) o["path"] = path;
  return o;
}

}  // namespace

// An unknown xid gives a default User, so callers have to check for that. The LEFT JOIN keeps a
// user whose company row is missing, with share_home 0. The user's token is not filled in here.
User LoadUser(Store& s, int64_t user_xid) {
  Json::Value row = s.One(
      "SELECT u.*, c.share_home FROM users u LEFT JOIN companies c ON c.domain_id = u.domain_id "
      "WHERE u.xid = ?1",
      {static_cast<Json::Int64>(user_xid)});
  User u;
  if (row.isNull()) return u;
  u.xid = row["xid"].asInt64();
  u.login = row["login"].asString();
  u.staff_name = row["staff_name"].asString();
  u.domain_id = row["domain_id"].asInt64();
  u.dept_id = row["dept_id"].asInt64();
  u.cage_home = row["cage_home"].asInt64();
  u.share_home = row["share_home"].isNull() ? 0 : row["share_home"].asInt64();
  u.is_superuser = static_cast<int>(row["is_superuser"].asInt64());
  return u;
}

// Makes the user's transfer key on first need and returns the same one from then on. A stored key
// shorter than 32 characters is replaced. The caller has to hold the store lock, as the handshake
// route does: between the read and the update a second caller could otherwise make another key,
// and one of the two would be overwritten.
std::string UserTransferKey(Store& s, int64_t user_xid) {
  Json::Value row = s.One("SELECT transfer_key FROM users WHERE xid = ?1", {static_cast<Json::Int64>(user_xid)});
  std::string key = row.isNull() ? "" : row["transfer_key"].asString();
  if (key.size() >= 32) return key;
  key = crypto::RandomText(32);
  s.Exec("UPDATE users SET transfer_key = ?1 WHERE xid = ?2", {key, static_cast<Json::Int64>(user_xid)});
  return key;
}

// Registers the handlers, which capture this, so the server object has to outlive them. The routes
// registered with true read c.user; those with false do not, as they serve clients that have no
// session yet. Handlers that query the store take its lock themselves.
void Server::RegisterAccountRoutes() {
  // Platform configuration: a plain GET at the server's root.
  http_->Get("/platform/config", [this](const httplib::Request&, httplib::Response& res) {
    // When BeforeRaw returns true the request ends here, and neither WriteReply nor AfterRaw runs.
    if (BeforeRaw("/platform/config", res)) return;
    std::string base = BaseUrl();
    std::string hostport = base.substr(base.find("//"));
    Reply r;
    r.data["sitename"] = "Corvanta Demo";
    r.data["api_server"] = hostport;
    r.data["media_server"] = hostport;
    // A logo only when there is one to fetch: the demo company has none of
    // its own, and a logo address that answers 404 fails every start.
    struct stat logo {};
    // A missing file makes stat fail, and a folder of that name does not pass S_ISREG. In both
    // cases the address below is left empty.
    const bool hasLogo = ::stat((store().data_dir() + "/static/logo.png").c_str(), &logo) == 0 && S_ISREG(logo.st_mode);
    r.data["windows_logo"] = hasLogo ? base + "/static/logo.png" : std::string();
    // The web site as a real platform names it, without a scheme: the client
    // puts "https:" or "http:" in front of it.
    r.data["web_server"] = hostport;
    r.data["product_type"] = 1;
    r.data["default_domain_ident"] = "demo";
    r.data["windows_updateurl"] = base + "/update/";
    // Sent as the text 0 or 1, not as a number. It follows the certificate option, as the scheme
    // in HostObject does.
    r.data["https"] = opts_.tls_cert.empty() ? "0" : "1";
    r.data["adconfig"]["s1"] = "";
    WriteReply(res, r);
    AfterRaw("/platform/config", res);
  });

  Route("/v2/server/info", false, [this](Call&) {
    Reply r;
    r.data["common"] = HostObject(*this, true, "");
    r.data["crypto"] = crypto();
    // Uploads and downloads are sent to this same host and port, since one process serves both.
    r.data["block"]["upload"] = HostObject(*this, false, "");
    r.data["block"]["download"] = HostObject(*this, false, "");
    r.data["vrpush_config"] = HostObject(*this, false, "/push");
    r.data["push_config"]["topic_prefix"] = "corvanta/demo";
    r.data["push_config"]["strategy"] = "poll";
    return r;
  });

  // Checks the password and answers with a session token, or with a pending token when the user
  // has a second factor. The store lock is held to the end, so the lookup and the new token row
  // belong together.
  Route("/v1/account/login", false, [this](Call& c) {
    std::string tag = Str(c.body, "loginTag"), pwd = Str(c.body, "userPwd");
    std::string ident = Str(c.body, "domainIdent");
    if (tag.empty()) return Fail(kBadParam, "loginTag missing");
    std::lock_guard<std::mutex> g(store().lock());
    // An empty domainIdent matches every company. The tag may be a login name, an e-mail address
    // or a phone number.
    Json::Value rows = store().Query(
        "SELECT u.xid, u.password, u.dual_factor FROM users u JOIN companies c "
        "ON c.domain_id = u.domain_id WHERE (c.ident = ?1 OR ?1 = '') "
        "AND (u.login = ?2 OR u.email = ?2 OR u.phone = ?2)",
        {ident, tag});
    // Exactly one user has to match. No match, and several matches such as the same login in two
    // companies when no domainIdent was sent, get the same answer as a wrong password. No failure
    // is counted, as there is no single user to count it for.
    if (rows.size() != 1) return Fail(kBadLogin, "wrong login name or password");
    int64_t xid = rows[0]["xid"].asInt64();
    {
      // Five wrong passwords in a row lock the user out for a while.
      constexpr int kMaxWrongPasswords = 5;
      constexpr int64_t kLockSeconds = 600;
      const int64_t now = Now();
      // Taken while the store lock is already held. Code that needs both has to keep this order,
      // or two threads could wait for each other.
      std::lock_guard<std::mutex> lf(login_failures_mu);
      LoginFailures& f = login_failures[xid];
      // Tested before the password, so even the right one is refused during the lock. Such
      // attempts neither count nor lengthen it.
      if (f.locked_until > now) return Fail(kAccountLocked, "account locked, try again later");
      if (!crypto::CheckPassword(pwd, rows[0]["password"].asString())) {
        // The fifth failure still answers wrong password; the attempt after it is the first to
        // hear of the lock. The count restarts at 0, so five more tries are allowed once the lock
        // ends. Locked at 1000, the user is refused up to 1599 and let through at 1600.
        if (++f.count >= kMaxWrongPasswords) f = LoginFailures{0, now + kLockSeconds};
        return Fail(kBadLogin, "wrong login name or password");
      }
      // A right password clears the count, so only failures in a row add up. The reference f is
      // invalid from here on.
      login_failures.erase(xid);
    }
    Reply r;
    if (rows[0]["dual_factor"].asInt64() != 0) {
      // The stored kind is what the two dual-factor routes below look for. They turn this pending
      // token into a session once a scene is approved.
      r.data = IssueToken(*this, xid, "dual");
      r.data["token_type"] = "DualFactor";
    } else {
      r.data = IssueToken(*this, xid, "session");
    }
    return r;
  });

  // Dual factor: the login's pending token asks for a QR scene, then polls.
  // A scene is approved through the test hooks ("approve_scene").
  Route("/v1/account/dual/factor/auth/qrcode/scene/id", false, [this](Call& c) {
    std::string token = Str(c.body, "token");
    std::lock_guard<std::mutex> g(store().lock());
    Json::Value t = store().One("SELECT * FROM tokens WHERE token = ?1 AND kind = 'dual'", {token});
    // A token whose expiry equals the present second already counts as expired.
    if (t.isNull() || t["expires"].asInt64() <= Now()) return Fail(kLoginRequired, "login required");
    std::string scene = "scene-" + crypto::RandomHex(8);
    // The scene is kept in the tokens table under scene id, bar, pending token, which ties it to
    // this login. It takes over the pending token's expiry and so does not outlast it. Approval
    // shows as the kind scene-approved, which the polling route searches for.
    store().Exec("INSERT INTO tokens(token, user_xid, expires, kind) VALUES(?1, ?2, ?3, 'scene')",
                 {scene + "|" + token, t["user_xid"], t["expires"]});
    Reply r;
    r.data["scene_id"] = scene;
    return r;
  });

  Route("/v1/account/dual/factor/polling/auth/check", false, [this](Call& c) {
    std::string token = Str(c.body, "token");
    std::lock_guard<std::mutex> g(store().lock());
    Json::Value t = store().One("SELECT * FROM tokens WHERE token = ?1 AND kind = 'dual'", {token});
    if (t.isNull() || t["expires"].asInt64() <= Now()) return Fail(kLoginRequired, "login required");
    // Matches on the part after the bar, so the client need not send the scene id, and any
    // approved scene of this login will do.
    Json::Value ok =
        store().One("SELECT token FROM tokens WHERE kind = 'scene-approved' AND token LIKE ?1", {"%|" + token});
    // Tells the client to keep polling: the pending token stays valid and nothing has been
    // changed.
    if (ok.isNull()) return Fail(2020, "waiting for the second factor");
    // The pending token and the approved scene go before the session is issued, so one approval
    // gives one session. A further poll with the same token answers login required.
    store().Exec("DELETE FROM tokens WHERE token = ?1 OR token = ?2", {token, ok["token"]});
    Reply r;
    r.data = IssueToken(*this, t["user_xid"].asInt64(), "session");
    return r;
  });

  Route("/v1/account/auth/refresh_token", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    Reply r;
    // Adds a second session; the token that made the call is not removed here and runs to its own
    // expiry.
    r.data = IssueToken(*this, c.user.xid, "session");
    return r;
  });

  Route("/v1/account/info", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    Json::Value u = store().One(
        "SELECT u.*, c.ident, c.name AS domain_name, c.share_home FROM users u "
        "JOIN companies c ON c.domain_id = u.domain_id WHERE u.xid = ?1",
        {static_cast<Json::Int64>(c.user.xid)});
    Reply r;
    Json::Value& d = r.data;
    d["email"] = u["email"];
    d["user_id"] = u["xid"];
    d["token"] = c.user.token;
    // The space, the user id and the xid are the same number: a user's own space is named by the
    // user's xid.
    d["space_id"] = u["xid"];
    d["domain_name"] = u["domain_name"];
    d["domain_id"] = u["domain_id"];
    d["is_superuser"] = u["is_superuser"];
    d["dept_id"] = u["dept_id"];
    d["domain_ident"] = u["ident"];
    d["staff_name"] = u["staff_name"];
    d["xid"] = u["xid"];
    d["user_name"] = u["login"];
    d["device_id"] = c.http.get_header_value("vr-did");
    d["cage_home"] = u["cage_home"];
    d["share_home"] = u["share_home"];
    d["super_type"] = u["super_type"];
    return r;
  });

  Route("/v1/org/staff/info", true, [this](Call& c) {
    // The caller's own xid is the fallback when the request names nobody.
    uint64_t xid = U64(c.body, "xid", static_cast<uint64_t>(c.user.xid));
    std::lock_guard<std::mutex> g(store().lock());
    // The company is part of the search, so a staff member of another company looks the same as
    // one who does not exist.
    Json::Value u = store().One("SELECT * FROM users WHERE xid = ?1 AND domain_id = ?2",
                                {static_cast<Json::UInt64>(xid), static_cast<Json::Int64>(c.user.domain_id)});
    if (u.isNull()) return Fail(kNotFound, "no such staff member");
    Reply r;
    r.data["xid"] = u["xid"];
    r.data["phone"] = u["phone"];
    r.data["full_name"] = u["full_name"];
    r.data["staff_name"] = u["staff_name"];
    r.data["email"] = u["email"];
    r.data["dept_id"] = u["dept_id"];
    return r;
  });

  Route("/v1/org/staff/space/info", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    Json::Value u = store().One("SELECT quota FROM users WHERE xid = ?1", {static_cast<Json::Int64>(c.user.xid)});
    // Counts the user's own items outside the company space, with xtype and status 0. SUM over no
    // rows is NULL in SQL, and COALESCE turns it into 0.
    Json::Value used = store().One(
        "SELECT COALESCE(SUM(size), 0) AS used FROM items WHERE owner_xid = ?1 AND is_share = 0 "
        "AND xtype = 0 AND status = 0",
        {static_cast<Json::Int64>(c.user.xid)});
    Reply r;
    r.data["quota"] = u["quota"];
    r.data["used"] = used["used"];
    return r;
  });

  Route("/v1/org/domain/share/root/xstaff/restriction/detail", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    Json::Value rows = store().Query("SELECT xid FROM users WHERE domain_id = ?1 AND root_blacklisted = 1",
                                     {static_cast<Json::Int64>(c.user.domain_id)});
    Reply r;
    r.data["blacklist"] = rows;
    return r;
  });

  Route("/v1/org/dept/all", true, [this](Call& c) {
    uint64_t root = U64(c.body, "xid");
    std::lock_guard<std::mutex> g(store().lock());
    Json::Value depts =
        store().Query("SELECT parent_xid, xid, name, xtype FROM depts WHERE domain_id = ?1 ORDER BY xid",
                      {static_cast<Json::Int64>(c.user.domain_id)});
    // The columns are renamed to match those of the departments, with dept_id as parent_xid, so
    // both kinds fit into one flat list from which the client can build the tree.
    Json::Value staff = store().Query(
        "SELECT dept_id AS parent_xid, xid, staff_name AS name, 0 AS xtype FROM users "
        "WHERE domain_id = ?1 ORDER BY xid",
        {static_cast<Json::Int64>(c.user.domain_id)});
    // A folder of the company space stands for the whole organisation: the
    // sharing dialogs ask for the tree of the folder they share.
    bool isDept = false;
    // Departments are looked up first, so a number that is both a department and a folder is taken
    // as the department.
    for (const auto& d : depts) isDept = isDept || d["xid"].asUInt64() == root;
    if (root != 0 && !isDept) {
      // The folder has to be a share item of the caller's company and either its share home or
      // readable by the caller. Otherwise root keeps its value, matches no department, and the
      // request ends as not found.
      Json::Value row = ItemRow(store(), root);
      if (!row.isNull() && row["is_share"].asInt() == 1 && row["domain_id"].asInt64() == c.user.domain_id &&
          (static_cast<int64_t>(root) == c.user.share_home || CanRead(row, c.user)))
        root = 0;
    }
    // Keep the departments under root (root included) and their staff.
    std::set<int64_t> keep;
    if (root == 0) {
      for (const auto& d : depts) keep.insert(d["xid"].asInt64());
    } else {
      keep.insert(static_cast<int64_t>(root));
      // Repeats until a pass adds nothing, because rows come in xid order and a child may precede
      // its parent. With root 5, department 3 under 7 and 7 under 5, the first pass adds 7, the
      // second adds 3 and the third ends the loop. A ring of parents ends too, since insert
      // reports only new entries.
      for (bool grew = true; grew;) {
        grew = false;
        for (const auto& d : depts)
          if (keep.count(d["parent_xid"].asInt64()) && keep.insert(d["xid"].asInt64()).second) grew = true;
      }
    }
    Reply r;
    r.data = Json::Value(Json::arrayValue);
    for (const auto& d : depts)
      if (keep.count(d["xid"].asInt64())) r.data.append(d);
    // Staff are kept by their department, so someone whose department has no row is left out even
    // when the whole tree is asked for.
    for (const auto& s : staff)
      if (keep.count(s["parent_xid"].asInt64())) r.data.append(s);
    if (r.data.empty()) return Fail(kNotFound, "no such department");
    return r;
  });

  Route("/v1/account/password/set", true, [this](Call& c) {
    std::string oldp = Str(c.body, "oldPwd"), newp = Str(c.body, "newPwd"), conf = Str(c.body, "confirmPwd");
    if (newp.empty() || newp != conf) return Fail(kBadParam, "new passwords differ or are empty");
    std::lock_guard<std::mutex> g(store().lock());
    Json::Value u = store().One("SELECT password FROM users WHERE xid = ?1", {static_cast<Json::Int64>(c.user.xid)});
    if (!crypto::CheckPassword(oldp, u["password"].asString())) return Fail(kBadLogin, "old password is wrong");
    // Only the hash of the new password is stored. Tokens already issued are not touched by this.
    store().Exec("UPDATE users SET password = ?1 WHERE xid = ?2",
                 {crypto::HashPassword(newp), static_cast<Json::Int64>(c.user.xid)});
    return Reply();
  });

  Route("/v2/cairn/file/transfer/shakehand", true, [this](Call& c) {
    std::string client_key = Str(c.body, "clientKey");
    uint64_t xid = U64(c.body, "xid");
    uint64_t time = U64(c.body, "clientTime");
    if (client_key.size() != 32) return Fail(kBadParam, "clientKey must be 32 characters");
    // A caller can shake hands only for itself, so the xid used in the key stub below is known to
    // be the session's own.
    if (xid != static_cast<uint64_t>(c.user.xid)) return Fail(kDenied, "xid is not the caller's");
    std::lock_guard<std::mutex> g(store().lock());
    std::string dyn = UserTransferKey(store(), c.user.xid);
    // The domain id is cut to 32 bits and then sign-extended to 64. 5 stays 5, but 2147483649
    // becomes 0xFFFFFFFF80000001. Widening it directly would feed KeyStub another number for such
    // ids.
    uint64_t domain = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(c.user.domain_id)));
    // The caller's xid goes in twice, before and after the domain. Changing the order or width of
    // an argument changes what the stub is made from.
    std::string stub = crypto::KeyStub(client_key, time, xid, domain, xid);
    Reply r;
    // The long-lived transfer key leaves the server only wrapped with the stub, which is built
    // anew for each handshake from the client's key and time.
    r.data["key"] = crypto::WrapDynamicKey(stub, dyn);
    return r;
  });
}

}  // namespace fileservice
