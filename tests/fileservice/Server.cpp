/*
 * Runs the HTTP side of the service: a POST is matched to a handler by path, and the handler's
 * Reply goes out as a JSON envelope of code, data and msg. Run registers the routes, binds, prints
 * the base URL and then blocks until Stop. HandleApi takes a request through the before hooks,
 * route lookup, body parsing, session check and handler, then through the after hooks, which can
 * slow, cut or drop the answer. Ports and target are noted per thread before routing, because the
 * hooks need them later to find the socket or build a redirect.
 */
#include "Server.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace fileservice {

namespace {

// The connection of the request this thread serves: its local and remote
// ports, noted before routing (test hooks only).
thread_local int t_local_port = -1;
thread_local int t_remote_port = -1;
// Its target (path and query as sent), for the redirect hook.
thread_local std::string t_target;

// A kept-alive connection holds the thread that serves it until the client
// closes it or it idles out, and a client keeps many (one cache per thread),
// so a fixed pool would make a new connection wait for an idle one to time
// out. A connection is served at once: by an idle thread when there is one,
// else by a new thread; threads stay for the next connection and end with
// the server.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  // Starts a thread only when the waiting jobs outnumber the idle threads. With two idle threads,
  // a first and a second job each wake one; a third arriving before they have run sees 3 > 2 and
  // gets a new thread. The very first job sees 1 > 0.
  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lk(mu_);
    jobs_.push_back(std::move(fn));
    // Idle threads already woken for earlier jobs are not free for this one.
    if (jobs_.size() > idle_) {
      // The new thread blocks on the mutex until this call returns, then finds the job in the
      // queue.
      threads_.emplace_back([this] { Work(); });
    } else {
      cv_.notify_one();
    }
  }
  // The lock is released before the joins, because each worker needs it to wake up, see the flag
  // and leave.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      ++idle_;
      // The condition is tested before sleeping, so a job queued while this thread was busy is
      // taken at once and no wake-up is lost.
      cv_.wait(lk, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      // Reached with an empty queue only when stopping. Jobs still queued at shutdown are served
      // first.
      if (jobs_.empty()) return;
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      // The job runs unlocked, since it may last as long as its connection; holding the lock would
      // block new connections and all other workers.
      lk.unlock();
      fn();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// Gives the port in host byte order, so that it compares directly with the port numbers of the
// request; -1 for other address families.
int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The descriptor of the accepted connection between these ports; -1 when
// none is found.
int ConnectionFd(int local_port, int remote_port) {
  // Linux lists the open descriptors of the process here, one entry named by its number for each.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor that this listing itself uses.
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    sockaddr_storage mine{}, peer{};
    socklen_t n1 = sizeof mine, n2 = sizeof peer;
    // Files and pipes fail the first call and a listening socket fails the second, so only
    // connected sockets get past this point.
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&mine), &n1) != 0 ||
        ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &n2) != 0)
      continue;
    // All connections of the server share its local port; the remote port is what tells them
    // apart.
    if (PortOf(mine) == local_port && PortOf(peer) == remote_port) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Ends the connection of the current request before any byte of its answer:
// the peer reads the end of the connection (an empty reply) or, with
// `reset`, a connection reset. The server goes on writing its answer into a
// descriptor that swallows it and ends the connection as usual.
void DropConnection(bool reset) {
  // The ports were noted on this same thread before routing, so this must run on the thread that
  // serves the request.
  const int fd = ConnectionFd(t_local_port, t_remote_port);
  if (fd < 0) {
    std::fprintf(stderr, "fileservice: drop hook: connection not found\n");
    return;
  }
  // A second reference keeps the socket open while its old number is redirected, so that it can
  // still be given its linger option and closed here.
  const int socket = ::dup(fd);
  const int sink = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // dup2 replaces the descriptor in one step. Closing fd instead would free its number, and
  // another thread could get it for a new connection while the server still writes to it.
  if (socket < 0 || sink < 0 || ::dup2(sink, fd) < 0) {
    if (socket >= 0) ::close(socket);
    if (sink >= 0) ::close(sink);
    return;
  }
  ::close(sink);
  if (reset) {
    // Lingering for zero seconds makes close send a reset instead of an orderly end.
    linger now{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  ::close(socket);  // the last reference: the connection ends here
}

}  // namespace

// Accepts a number or a string holding one. std::stoull throws for text without leading digits and
// for values out of range, and both then give def.
uint64_t U64(const Json::Value& v, const char* key, uint64_t def) {
  if (!v.isObject() || !v.isMember(key)) return def;
  const Json::Value& x = v[key];
  if (x.isUInt64()) return x.asUInt64();
  if (x.isInt64()) return static_cast<uint64_t>(x.asInt64());
  if (x.isString()) {
    try {
      return std::stoull(x.asString());
    } catch (...) {
      return def;
    }
  }
  return def;
}

// Like U64 but signed, and a boolean counts as 1 or 0. Null gives def, just as an absent member
// does.
int64_t I64(const Json::Value& v, const char* key, int64_t def) {
  if (!v.isObject() || !v.isMember(key)) return def;
  const Json::Value& x = v[key];
  if (x.isInt64()) return x.asInt64();
  if (x.isUInt64()) return static_cast<int64_t>(x.asUInt64());
  if (x.isBool()) return x.asBool() ? 1 : 0;
  if (x.isString()) {
    try {
      return std::stoll(x.asString());
    } catch (...) {
      return def;
    }
  }
  return def;
}

// Numbers and booleans come back as text, 7 as "7" and true as "true". Containers are sorted out
// first because asString throws on them. Absent and empty look the same here; Has tells them
// apart.
std::string Str(const Json::Value& v, const char* key) {
  if (!v.isObject() || !v.isMember(key)) return {};
  const Json::Value& x = v[key];
  if (x.isString()) return x.asString();
  if (x.isNull() || x.isObject() || x.isArray()) return {};
  return x.asString();
}

bool Has(const Json::Value& v, const char* key) { return v.isObject() && v.isMember(key) && !v[key].isNull(); }

std::string CompactJson(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

// Bad syntax makes parse return false and too deep nesting makes it throw; the caller sees false
// for both.
bool ParseJson(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string err;
  try {
    return r->parse(text.data(), text.data() + text.size(), &out, &err);
  } catch (const std::exception&) {
    return false;  // nested deeper than the reader allows
  }
}

Reply Fail(int code, const std::string& msg) {
  Reply r;
  r.code = code;
  r.msg = msg;
  return r;
}

// The settings are read from opts_, since opts has been moved from by then. A bad certificate does
// not show here: Run asks is_valid before it does anything else.
Server::Server(Options opts) : opts_(std::move(opts)) {
  store_ = std::make_unique<Store>(opts_.data_dir);
  crypto_.store(opts_.crypto);
  token_ttl.store(opts_.token_ttl);
  job_polls.store(opts_.job_polls);
  if (!opts_.tls_cert.empty()) {
    http_ = std::make_unique<httplib::SSLServer>(opts_.tls_cert.c_str(), opts_.tls_key.c_str());
  } else {
    http_ = std::make_unique<httplib::Server>();
  }
  // httplib takes ownership of the queue returned here and deletes it.
  http_->new_task_queue = [] { return new ConnectionThreads; };
}

// Requests are stopped first, then the feeder. The flag is set under its mutex so that a thread
// about to wait cannot miss it, and the join comes before the members it may use are destroyed.
Server::~Server() {
  Stop();
  {
    std::lock_guard<std::mutex> g(feed_mu_);
    feed_quit_ = true;
  }
  feed_cv_.notify_all();
  if (feeder_.joinable()) feeder_.join();
}

int64_t Server::Now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Holds the real port only after Run has bound it.
std::string Server::BaseUrl() const {
  return std::string(opts_.tls_cert.empty() ? "http://" : "https://") + opts_.host + ":" + std::to_string(bound_port_);
}

// A second registration of a path replaces the first. Requests read routes_ without a lock, so all
// routes must be in place before listening starts.
void Server::Route(const std::string& path, bool auth, Handler h) { routes_[path] = {auth, std::move(h)}; }

// Lets one handler call another with a different body but the same user. It checks no auth flag
// and runs no hooks. The caller must not hold the store lock, as handlers such as the notice ones
// take it themselves.
Reply Server::Invoke(const std::string& path, Call& base, const Json::Value& body) {
  auto it = routes_.find(path);
  if (it == routes_.end()) return Fail(404, "no such path");
  Call c{base.http, body, base.user, path};
  try {
    return it->second.second(c);
  } catch (const std::exception& e) {
    return Fail(5, std::string("internal error: ") + e.what());
  }
}

// ticket_order runs from oldest to newest, so expired tickets are found at its front. Trimming
// comes before the insert: with 1000000 entries one is removed and one added, and the limit holds.
// Ages use the steady clock, so setting the system time does not affect them.
void Server::AddTicket(const std::string& id, const Ticket& t) {
  constexpr size_t kMaxTickets = 1000000;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> g(tickets_mu);
  while (!ticket_order.empty() &&
         (ticket_order.size() >= kMaxTickets || now - ticket_order.front().first > std::chrono::hours(24))) {
    tickets.erase(ticket_order.front().second);
    ticket_order.pop_front();
  }
  tickets[id] = t;
  ticket_order.emplace_back(now, id);
}

// The HTTP status is 200 even for a failed Reply; the code member carries the outcome. Members of
// extra are written last and replace an envelope member of the same name.
void Server::WriteReply(httplib::Response& res, const Reply& r) {
  Json::Value env(Json::objectValue);
  env["code"] = r.code;
  env["data"] = r.data;
  env["msg"] = r.msg.empty() && r.code == 0 ? "ok" : r.msg;
  if (r.extra.isObject())
    for (const auto& k : r.extra.getMemberNames()) env[k] = r.extra[k];
  res.status = 200;
  res.set_content(CompactJson(env), "application/json");
}

// Only tokens of kind 'session' count, and a token is already expired in the very second named by
// expires. The companies are left joined so that a user without one can still sign in, with
// share_home 0.
std::optional<User> Server::Authenticate(const std::string& token) {
  if (token.empty()) return std::nullopt;
  std::lock_guard<std::mutex> g(store_->lock());
  Json::Value row = store_->One(
      "SELECT u.xid, u.login, u.staff_name, u.domain_id, u.dept_id, u.cage_home, "
      "u.is_superuser, t.expires, c.share_home FROM tokens t JOIN users u ON u.xid = t.user_xid "
      "LEFT JOIN companies c ON c.domain_id = u.domain_id "
      "WHERE t.token = ?1 AND t.kind = 'session'",
      {token});
  if (row.isNull() || row["expires"].asInt64() <= Now()) return std::nullopt;
  User u;
  u.xid = row["xid"].asInt64();
  u.login = row["login"].asString();
  u.staff_name = row["staff_name"].asString();
  u.domain_id = row["domain_id"].asInt64();
  u.dept_id = row["dept_id"].asInt64();
  u.cage_home = row["cage_home"].asInt64();
  u.share_home = row["share_home"].isNull() ? 0 : row["share_home"].asInt64();
  u.is_superuser = static_cast<int>(row["is_superuser"].asInt64());
  u.token = token;
  return u;
}

// Answers in place of the service while a portal is active, first with redirects and then with a
// sign-in page. The hook path is exempt, so a test keeps control in the meantime.
bool Server::PortalAnswers(const std::string& path, httplib::Response& res) {
  if (path == "/__test/hooks") return false;
  std::string location;
  bool redirect = false;
  {
    std::lock_guard<std::mutex> g(portal_mu_);
    const auto now = std::chrono::steady_clock::now();
    if (now >= portal_page_until_) return false;
    redirect = now < portal_redirects_until_;
    location = portal_location_;
  }
  hooks_.Count("#portal");
  if (redirect) {
    res.status = 302;
    res.set_header("Location", location);
    res.set_content("<html><body><a href=\"" + location + "\">Sign in</a></body></html>", "text/html");
  } else {
    res.status = 200;
    res.set_content(
        "<!DOCTYPE html>\n<html><head><title>Sign in to the network</title></head>"
        "<body><form method=\"post\"><input name=\"room\"><button>Connect</button></form></body></html>",
        "text/html; charset=utf-8");
  }
  return true;
}

// The page period starts where the redirects end: with 500 and 1000, redirects last for 500 ms and
// the page shows until 1500 ms.
void Server::StartPortal(const std::string& location, int redirectMs, int pageMs) {
  std::lock_guard<std::mutex> g(portal_mu_);
  const auto now = std::chrono::steady_clock::now();
  portal_location_ = location;
  portal_redirects_until_ = now + std::chrono::milliseconds(redirectMs);
  portal_page_until_ = portal_redirects_until_ + std::chrono::milliseconds(pageMs);
}

// True means that the answer is complete, and HandleApi then returns without running the after
// hooks. A delay does not end the request, so it can be combined with a later rule. The path is
// counted before any delay, and even with the hooks switched off.
bool Server::ApplyBeforeHooks(const std::string& path, httplib::Response& res) {
  hooks_.Count(path);
  if (!opts_.test_hooks) return false;
  if (PortalAnswers(path, res)) return true;
  if (auto d = hooks_.Take(path, HookRule::kDelay)) {
    if (d->until.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(d->value));
    else
      hooks_.WaitCount(d->until, d->count, std::chrono::milliseconds(d->value));
  }
  if (auto r = hooks_.Take(path, HookRule::kRedirect)) {
    res.status = r->value;
    // Without a location of its own the rule sends the client to the same path and query on the
    // host in "to".
    if (!r->noLocation) res.set_header("Location", r->hasLocation ? r->location : r->to + t_target);
    if (!r->body.empty()) res.set_content(r->body, "application/json");
    return true;
  }
  if (auto s = hooks_.Take(path, HookRule::kStatus)) {
    res.status = s->value;
    if (s->edit.isObject())
      for (const auto& name : s->edit.getMemberNames()) res.set_header(name, s->edit[name].asString());
    res.set_content(s->body, s->body.empty() ? "text/plain" : "application/json");
    return true;
  }
  if (auto c = hooks_.Take(path, HookRule::kCode)) {
    WriteReply(res, Fail(c->value, "forced by test hook"));
    return true;
  }
  if (auto b = hooks_.Take(path, HookRule::kBulk)) {
    // Made piece by piece as it goes out: a huge answer costs the service
    // no memory of its size.
    auto body = std::make_shared<BulkBody>(b->edit);
    res.status = 200;
    if (b->edit.get("chunked", false).asBool()) {
      // No length announced: the client learns the size only as it reads.
      res.set_chunked_content_provider("application/json", [body](size_t offset, httplib::DataSink& sink) {
        // The provider runs after this function has returned, so it shares ownership of the body.
        // An empty piece marks the end, and done() then closes the chunked answer.
        const std::string piece = body->Piece(offset, 256 * 1024);
        if (piece.empty()) {
          sink.done();
          return true;
        }
        return sink.write(piece.data(), piece.size());
      });
      return true;
    }
    res.set_content_provider(static_cast<size_t>(body->size()), "application/json",
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               // Here the length has been announced, so an empty piece is a
                               // failure and not a normal end.
                               const std::string piece = body->Piece(offset, 256 * 1024);
                               return !piece.empty() && sink.write(piece.data(), piece.size());
                             });
    return true;
  }
  return false;
}

// A dropped connection leaves nothing more to change. Otherwise pacing is applied before cutting,
// so the cut wraps the paced stream and both can act on one answer.
void Server::ApplyAfterHooks(const std::string& path, httplib::Response& res) {
  if (!opts_.test_hooks) return;
  if (auto drop = hooks_.Take(path, HookRule::kDrop)) {
    DropConnection(drop->value == HookRule::kReset);
    return;
  }
  if (auto pace = hooks_.Take(path, HookRule::kPace); pace && res.content_provider_) {
    // A slow link that never stops: a tenth of the rate every 100 ms.
    auto inner = res.content_provider_;
    // A value of 50000 gives 5000 bytes every 100 ms. The minimum of 1 keeps values below 10 from
    // stalling the stream.
    const size_t step = static_cast<size_t>(std::max(pace->value / 10, 1));
    res.content_provider_ = [inner, step](size_t offset, size_t length, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return inner(offset, std::min(length, step), sink);
    };
  }
  auto cut = hooks_.Take(path, HookRule::kCut);
  if (!cut) return;
  size_t limit = static_cast<size_t>(std::max(cut->value, 0));
  if (res.content_provider_) {
    // A streamed answer: stop the stream after the kept bytes.
    auto inner = res.content_provider_;
    res.content_provider_ = [inner, limit](size_t offset, size_t length, httplib::DataSink& sink) {
      if (offset >= limit) return false;
      // With a limit of 1000, a call at offset 900 passes on at most 100 bytes; the next one, at
      // offset 1000, returns false and ends the stream.
      return inner(offset, std::min(length, limit - offset), sink);
    };
    return;
  }
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  size_t keep = std::min(body->size(), limit);
  std::string type = res.get_header_value("Content-Type");
  // The full length is announced although only keep bytes follow, so the client can tell that the
  // answer was cut short.
  res.set_content_provider(body->size(), type.empty() ? "application/octet-stream" : type,
                           [body, keep](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset < keep) sink.write(body->data() + offset, keep - offset);
                             return false;  // drop the connection after the kept bytes
                           });
}

void Server::HandleApi(const httplib::Request& req, httplib::Response& res) {
  std::string path = req.path;
  // "/api/v1/x" becomes "/v1/x", so both forms share one route and one set of hook rules.
  if (path.rfind("/api/", 0) == 0) path = path.substr(4);
  if (ApplyBeforeHooks(path, res)) return;
  auto it = routes_.find(path);
  if (it == routes_.end()) {
    res.status = 404;
    res.set_content("{\"code\":404,\"data\":null,\"msg\":\"no such path\"}", "application/json");
    ApplyAfterHooks(path, res);
    return;
  }
  Call call{req, Json::Value(), User(), path};
  // An empty body is allowed and leaves call.body null, which the member readers treat as having
  // no members.
  if (!req.body.empty() && !ParseJson(req.body, call.body)) {
    WriteReply(res, Fail(kBadParam, "request body is not JSON"));
    ApplyAfterHooks(path, res);
    return;
  }
  // Handlers look members up by name, and JsonCpp throws when that is done on an array or a plain
  // value.
  if (!call.body.isNull() && !call.body.isObject()) {
    WriteReply(res, Fail(kBadParam, "request body is not a JSON object"));
    ApplyAfterHooks(path, res);
    return;
  }
  // Routes registered without auth skip this, and their handlers see a default User.
  if (it->second.first) {
    auto user = Authenticate(Str(call.body, "token"));
    if (!user) {
      WriteReply(res, Fail(kLoginRequired, "login required"));
      ApplyAfterHooks(path, res);
      return;
    }
    call.user = *user;
  }
  Reply r;
  try {
    r = it->second.second(call);
  } catch (const std::exception& e) {
    r = Fail(5, std::string("internal error: ") + e.what());
  }
  // Edits the data of successful answers only, while it is still a JSON value; the escape rule
  // below works on the finished text.
  if (opts_.test_hooks && r.code == kOk)
    if (auto edit = hooks_.Take(path, HookRule::kRewrite)) RewriteAnswer(edit->edit, r.data);
  WriteReply(res, r);
  if (opts_.test_hooks)
    if (auto e = hooks_.Take(path, HookRule::kEscape))
      res.body = EscapeJsonText(LayOutJsonText(res.body, e->indent, e->numbers), e->value == 1);
  // Comes last so that a cut counts the bytes of the text as it is finally sent.
  ApplyAfterHooks(path, res);
}

// Returns 2 when set-up or binding fails, 1 when listening ends with an error and 0 after a normal
// stop.
int Server::Run() {
  if (!http_->is_valid()) {
    std::fprintf(stderr, "fileservice: server set-up failed (TLS certificate or key?)\n");
    return 2;
  }
  // 64 << 20 is 67108864 bytes, or 64 MiB.
  http_->set_payload_max_length(64ull << 20);
  http_->set_keep_alive_max_count(1000);
  http_->set_tcp_nodelay(true);
  RegisterAccountRoutes();
  RegisterItemRoutes();
  RegisterJobRoutes();
  RegisterUploadRoutes();
  RegisterDownloadRoutes();
  RegisterConsoleRoutes();
  RegisterUploadFormRoutes();
  RegisterListingRoutes();
  RegisterShareRoutes();
  RegisterNoticeRoutes();
  RegisterMediaRoutes();
  RegisterUpgradeRoutes();
  RegisterLegacyBlockRoutes();
  if (opts_.test_hooks) {
    RegisterHookRoutes();
    // Which client connections carry the requests (one per kept-alive connection).
    // The test's own control requests are not counted.
    http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      t_local_port = req.local_port;
      t_remote_port = req.remote_port;
      t_target = req.target;
      const std::string control = "/__test/hooks";
      // Compares the end of the path, so the form with the "/api" prefix is recognised too. The
      // size test comes first because the subtraction would wrap around for a shorter path.
      if (req.path.size() < control.size() ||
          req.path.compare(req.path.size() - control.size(), control.size(), control))
        hooks_.Connection(req.remote_addr + ":" + std::to_string(req.remote_port));
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  // Matches every path, so it is registered last: httplib tries patterns in order, and a more
  // specific POST handler added earlier wins.
  http_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) { HandleApi(req, res); });

  // With port 0 the system picks a free port, which is then known only from bound_port_.
  if (opts_.port == 0) {
    bound_port_ = http_->bind_to_any_port(opts_.host.c_str());
  } else {
    bound_port_ = http_->bind_to_port(opts_.host.c_str(), opts_.port) ? opts_.port : -1;
  }
  if (bound_port_ <= 0) {
    std::fprintf(stderr, "fileservice: cannot listen on %s:%d\n", opts_.host.c_str(), opts_.port);
    return 2;
  }
  std::printf("%s\n", BaseUrl().c_str());
  // Output to a pipe is buffered, and the next call blocks; without the flush a parent process
  // waiting for the URL would not get it.
  std::fflush(stdout);
  return http_->listen_after_bind() ? 0 : 1;
}

// Makes the blocking listen call in Run return, so it has to come from another thread or a
// handler. The destructor calls it again, which does no harm.
void Server::Stop() {
  if (http_) http_->stop();
}

}  // namespace fileservice
