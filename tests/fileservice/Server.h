#pragma once
// The stand-in file service: one process that speaks the file service's JSON
// API, its block protocol and its platform endpoints on loopback, storing real
// bytes under a data folder. Tests start it as a child process.
//
// Layout of the sources:
//   Server.cpp        listener, routing, envelope, authentication, hooks glue
//   Store.cpp         SQLite schema and helpers, block files
//   Accounts.cpp      platform config, server info, login, tokens, account data
//   Items.cpp         item tree, listings, single-item operations, versions
//   Jobs.cpp          batch copy/move/delete jobs, batch folder creation
//   BlockUpload.cpp   create/diff/PUT/confirm/commit/exists/rollback, tiny, huge
//   BlockDownload.cpp prepare/diff/GET, plain static files
//   Console.cpp       cloud-console account service (captcha, login, TOTP)
//                     and the account web service (/account/...)
//   CrashUpload.cpp   crash-report form upload (/checkup) and raw-body upload
//   Hooks.cpp         the test control endpoint (--test-hooks)
//   Crypto.cpp        SHA-1/MD5, AES-256-CBC, transfer key derivation
//   Listings.cpp      paged folder, share-root, sub-file and snapshot lists,
//                     their cursors, and the global search
//   Shares.cpp        share members and roles, public roots, out and inside links
//   Notices.cpp       system announcements and company broadcasts
//   Media.cpp         media host: thumbnails (/image/view), previews (/doc/view)
//   Upgrade.cpp       version query, index and installer packages (--seed-upgrade)
//   LegacyBlocks.cpp  the older block requests and the block answer with a header
//   SeedTree.cpp      --seed-tree: a folder tree of real files
#include <httplib.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Hooks.h"
#include "Store.h"

namespace fileservice {

// Answer codes of the envelope.
enum Code : int {
  kOk = 0,
  kLoginRequired = 2001,
  kBadLogin = 2003,
  kAccountLocked = 2009,
  kBadParam = 4001,
  kDenied = 4002,
  kNameInvalid = 4002,  // FILE_NAME_INVALID: a name the item-name rule refuses
  kNotFound = 4003,
  kNotLocked = 4004,
  kNotAllowedOperate = 4004,  // an operation on an item in the trash
  kNotModified = 4005,
  kBlocksStored = 4006,
  kDigestMismatch = 4007,
  kContentUnknown = 4009,
  kAlreadyExists = 4010,
  kFolderExists = 4043,
  kLockedByOther = 4058,
  kNameTakenByFile = 11,
  kContentExists = 910002,
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string data_dir;
  std::string tls_cert;
  std::string tls_key;
  bool seed_demo = false;
  bool test_hooks = false;
  int crypto = 0;
  int64_t token_ttl = 7200;  // seconds
  int job_polls = 2;         // polls a batch job stays "in_progress"
  std::string seed_upgrade;  // --seed-upgrade VERSION (empty: none)
  int seed_tree_depth = 0;   // --seed-tree DEPTH:FILES (depth 0: none)
  int seed_tree_files = 0;
};

struct User {
  int64_t xid = 0;
  std::string login;
  std::string staff_name;
  int64_t domain_id = 0;
  int64_t dept_id = 0;
  int64_t cage_home = 0;
  int64_t share_home = 0;
  int is_superuser = 0;
  std::string token;
};

struct Reply {
  int code = kOk;
  Json::Value data;
  std::string msg;
  Json::Value extra;  // further top-level members of the envelope (object or null)
};

struct Call {
  const httplib::Request& http;
  Json::Value body;  // parsed request body (object; null when empty)
  User user;         // filled for routes that need a token
  std::string path;  // normalised path (without the "/api" prefix)
};

using Handler = std::function<Reply(Call&)>;

class Server {
 public:
  explicit Server(Options opts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, prints the base URL on stdout and serves until Stop().
  int Run();
  void Stop();

  // --- shared by the handler files ---
  const Options& opts() const { return opts_; }
  Store& store() { return *store_; }
  Hooks& hooks() { return hooks_; }
  std::string BaseUrl() const;
  int crypto() const { return crypto_.load(); }
  void set_crypto(int c) { crypto_.store(c); }

  int64_t Now() const;  // seconds since 1970

  // Batch jobs (in memory: a job lives as long as the process).
  struct Job {
    int64_t user = 0;
    int polls_left = 0;
    Json::Value result;
  };
  std::mutex jobs_mu;
  std::map<std::string, Job> jobs;

  // Block transfer state (in memory; see BlockUpload.cpp / BlockDownload.cpp).
  struct UploadBlockSlot {
    std::string strong;  // SHA-1 of the bytes as sent
    std::string weak;
    uint64_t size = 0;
    std::string plain;  // SHA-1 of the plain bytes once received
  };
  // SHA-1 of an upload's blocks in index order, fed by the digest thread as
  // the blocks arrive, so a commit of a large file only finishes it instead
  // of reading every block back. `names` are the blocks it covers; a commit
  // whose blocks differ from them (a block offered again with other bytes)
  // hashes everything again.
  struct AssembledDigest {
    AssembledDigest();
    ~AssembledDigest();
    AssembledDigest(const AssembledDigest&) = delete;
    AssembledDigest& operator=(const AssembledDigest&) = delete;
    std::mutex mu;
    std::condition_variable idle;
    std::map<int64_t, std::string> arrived;  // index -> plain SHA-1, held, not yet fed
    std::vector<std::string> names;          // fed, in index order
    uint64_t bytes = 0;
    bool busy = false;    // the digest thread is feeding it
    void* ctx = nullptr;  // EVP_MD_CTX, only touched while busy
  };
  // Hands a digest with new arrivals to the digest thread.
  void FeedLater(std::shared_ptr<AssembledDigest> d);
  struct UploadSession {
    std::shared_ptr<AssembledDigest> assembled = std::make_shared<AssembledDigest>();
    int64_t user = 0;
    uint64_t parent = 0;
    int64_t target = 0;  // existing file that gets the new version, or 0
    std::string name;
    std::string sha1;
    uint64_t size = 0;
    std::string rsum;
    bool encrypted = false;
    bool huge = false;
    std::map<int64_t, UploadBlockSlot> blocks;  // offered blocks by index
  };
  std::mutex uploads_mu;
  std::map<std::pair<int64_t, int64_t>, UploadSession> uploads;  // (xid, version)
  struct Ticket {
    bool upload = false;
    std::pair<int64_t, int64_t> session;  // upload: (xid, version)
    int64_t index = 0;
    std::string plain_sha1;  // download: the stored block
    std::string dyn_key;     // download: encrypt with this key when set
    std::string secret;      // value of the "x-block-auth" header
  };
  std::mutex tickets_mu;
  std::map<std::string, Ticket> tickets;
  // Ticket ids oldest first, so that old tickets can be dropped.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> ticket_order;
  // Stores a ticket under id, dropping tickets older than a day and the
  // oldest ones beyond a million, so serving never grows without bound.
  void AddTicket(const std::string& id, const Ticket& t);

  // Wrong passwords in a row per user; the fifth locks the user out for a
  // while, as the file service does (in memory).
  struct LoginFailures {
    int count = 0;
    int64_t locked_until = 0;  // seconds since 1970
  };
  std::mutex login_failures_mu;
  std::map<int64_t, LoginFailures> login_failures;  // by user xid

  // Cloud console (in memory; accounts are in the database).
  struct ConsoleTicket {
    int64_t account = 0;  // console account id
    int64_t expires = 0;  // seconds since 1970
    int tries = 0;        // wrong second-factor codes so far
  };
  struct Captcha {
    std::string answer;
    int64_t expires = 0;
  };
  std::mutex console_mu;
  std::map<std::string, Captcha> captchas;              // by captcha id
  std::string newest_captcha;                           // the id handed out last
  std::map<std::string, ConsoleTicket> checked_tokens;  // waiting for the second factor
  std::map<std::string, ConsoleTicket> console_tokens;  // console login tokens

  // Files received by the crash-report and raw-body uploads, for the hooks.
  std::mutex received_mu;
  Json::Value received{Json::arrayValue};
  int64_t received_seq = 0;

  // Settings that the test hooks may change while serving.
  std::atomic<int64_t> token_ttl{7200};
  std::atomic<int> job_polls{2};

  // Registers a JSON API route (POST). auth: the body must carry a live token.
  void Route(const std::string& path, bool auth, Handler h);
  // Runs a registered route in-process (batch jobs reuse the single-item ones).
  Reply Invoke(const std::string& path, Call& base, const Json::Value& body);

 private:
  friend class Hooks;
  void RegisterAccountRoutes();
  void RegisterItemRoutes();
  void RegisterJobRoutes();
  void RegisterUploadRoutes();
  void RegisterDownloadRoutes();
  void RegisterHookRoutes();
  void RegisterConsoleRoutes();
  void RegisterUploadFormRoutes();
  void RegisterListingRoutes();
  void RegisterShareRoutes();
  void RegisterNoticeRoutes();
  void RegisterMediaRoutes();
  void RegisterUpgradeRoutes();
  void RegisterLegacyBlockRoutes();
  // Console account id of a live console login token, 0 otherwise.
  int64_t ConsoleAccountOf(const std::string& login_token);
  // Password or second-factor step of the console login; writes the answer.
  void ConsoleLogin(const Json::Value& body, httplib::Response& res);
  // Stores a crash-report form upload (form) or a raw-body upload.
  void ReceiveUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                     bool form);
  void HandleApi(const httplib::Request& req, httplib::Response& res);
  // Applies delay/force/cut hooks; returns true when the answer was replaced.
  bool ApplyBeforeHooks(const std::string& path, httplib::Response& res);
  // While the "portal" hook lasts, every request but the test's own is
  // answered as a captive portal answers: first a redirect to its sign-in
  // page at another host, then that page itself (200, HTML). True then.
  bool PortalAnswers(const std::string& path, httplib::Response& res);

 public:
  // Starts the portal now: redirects to `location` for `redirectMs`, then
  // its page for `pageMs`.
  void StartPortal(const std::string& location, int redirectMs, int pageMs);

 private:
  void ApplyAfterHooks(const std::string& path, httplib::Response& res);

  Options opts_;
  std::unique_ptr<Store> store_;
  Hooks hooks_;
  // The "portal" hook: redirects until the first time, its page until the second.
  std::mutex portal_mu_;
  std::chrono::steady_clock::time_point portal_redirects_until_{};
  std::chrono::steady_clock::time_point portal_page_until_{};
  std::string portal_location_;
  std::unique_ptr<httplib::Server> http_;
  std::map<std::string, std::pair<bool, Handler>> routes_;
  std::atomic<int> crypto_{0};
  int bound_port_ = 0;
  // The digest thread of uploads (see FeedLater); started on first use.
  void FeedLoop();
  std::mutex feed_mu_;
  std::condition_variable feed_cv_;
  std::deque<std::shared_ptr<AssembledDigest>> feed_queue_;
  bool feed_quit_ = false;
  std::thread feeder_;

 public:
  // Raw (non-JSON) endpoints for the block hosts and static files; they
  // call these to take part in counters and fault hooks.
  httplib::Server& http() { return *http_; }
  bool BeforeRaw(const std::string& key, httplib::Response& res) { return ApplyBeforeHooks(key, res); }
  void AfterRaw(const std::string& key, httplib::Response& res) { ApplyAfterHooks(key, res); }
  // Looks a token up; nullopt when missing, unknown or expired.
  std::optional<User> Authenticate(const std::string& token);
  // Writes the envelope.
  static void WriteReply(httplib::Response& res, const Reply& r);
};

// Helpers for reading request bodies leniently but safely.
uint64_t U64(const Json::Value& v, const char* key, uint64_t def = 0);
int64_t I64(const Json::Value& v, const char* key, int64_t def = 0);
std::string Str(const Json::Value& v, const char* key);
bool Has(const Json::Value& v, const char* key);
std::string CompactJson(const Json::Value& v);
bool ParseJson(const std::string& text, Json::Value& out);
Reply Fail(int code, const std::string& msg);

}  // namespace fileservice
