#pragma once
// The stand-in file service (build/bin/fileservice) run as a child process for
// one test: port 0 (the service picks a free port and prints its base URL), a
// temporary data folder, optionally TLS with a freshly made test CA, and
// helpers for the --test-hooks control endpoint. The destructor stops the
// child and removes the data folder.
#include <json/json.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The cloud-console account of --seed demo. It maps to the file-service user
// "demo"; its TOTP secret is the RFC 6238 test key "12345678901234567890".
inline constexpr char kConsoleUser[] = "console-admin";
inline constexpr char kConsolePassword[] = "console123";
inline constexpr char kConsoleTotpSecret[] = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

struct FileServiceOptions {
  bool tls = false;  // serve HTTPS with a certificate from a new test CA
  // With tls: the names of the server's certificate (subjectAltName). This
  // harness reaches the service at 127.0.0.1, so keep IP:127.0.0.1.
  std::string cert_names = "IP:127.0.0.1,DNS:localhost";
  bool seed_demo = true;   // --seed demo
  bool test_hooks = true;  // --test-hooks
  int crypto = 0;          // --crypto
  std::vector<std::string> extra_args;
  std::string binary;  // default: $CORVANTA_BIN_DIR/fileservice, else ../bin/ beside the program
};

class FileServiceProcess {
 public:
  explicit FileServiceProcess(FileServiceOptions opts = {});
  ~FileServiceProcess();
  FileServiceProcess(const FileServiceProcess&) = delete;
  FileServiceProcess& operator=(const FileServiceProcess&) = delete;

  // True when the child started and printed its base URL.
  bool ok() const { return !base_url_.empty(); }
  const std::string& error() const { return error_; }

  const std::string& base_url() const { return base_url_; }  // "http(s)://127.0.0.1:PORT"
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  // The server address in the stored form "//127.0.0.1:PORT".
  std::string host_slashes() const;
  // The API host as server info gives it: "//127.0.0.1:PORT/api".
  std::string api_host() const { return host_slashes() + "/api"; }
  const std::string& data_dir() const { return data_dir_; }
  // PEM file of the test CA (empty without TLS); give it to clients as ca_file.
  const std::string& ca_file() const { return ca_file_; }

  // One HTTP request to the service (trusting ca_file). path is appended to
  // the base URL. Returns the HTTP status (0 when the request failed) and the
  // body in *body.
  int Request(const std::string& method, const std::string& path, const std::string& payload, std::string* body,
              const std::vector<std::string>& headers = {});
  // POST of a JSON API call to "/api" + path; the parsed envelope (null when
  // the answer was not JSON).
  Json::Value Api(const std::string& path, const Json::Value& body);
  // Logs in and returns the token (empty on failure).
  std::string Login(const std::string& login, const std::string& password);

  // --- control endpoint (needs test_hooks) ---
  Json::Value Hook(const Json::Value& body);  // the whole envelope
  bool ForceStatus(const std::string& path, int status, int times = 1);
  // The same with an answer body (sent as application/json when not empty).
  bool ForceStatusBody(const std::string& path, int status, const std::string& body, int times = 1);
  // The same with header lines of its own (name -> value), e.g. a Retry-After.
  bool ForceStatusHeaders(const std::string& path, int status, const std::map<std::string, std::string>& headers,
                          int times = 1);
  bool ForceCode(const std::string& path, int code, int times = 1);
  bool Delay(const std::string& path, int ms, int times = 1);
  // The "delay" hook ended by an event: the request waits until the counter
  // `until` reaches `count` (at most `ms`), e.g. a commit held until another
  // upload's commit has arrived.
  bool HoldUntil(const std::string& path, const std::string& until, int64_t count, int ms, int times = 1);
  bool CutAfter(const std::string& path, int bytes, int times = 1);
  // The "pace" hook: the answer's body goes out at `bytesPerSecond`, a tenth
  // of it every 100 ms (a slow link that never stops).
  bool Pace(const std::string& path, int bytesPerSecond, int times = 1);
  // The "drop" hook: the request runs and its connection ends before any
  // byte of the answer, as an empty reply or (`reset`) a connection reset.
  bool Drop(const std::string& path, bool reset, int times = 1);
  // The "redirect" hook: a `status` redirect to the request's own target at
  // the origin `to` ("https://127.0.0.1:PORT"; empty: this service), with
  // `body` (JSON) when not empty.
  bool Redirect(const std::string& path, const std::string& to, int status = 302, int times = 1,
                const std::string& body = "");
  // The "redirect" hook with the Location given as it is (`location`), or
  // with none at all (nullopt).
  bool RedirectLocation(const std::string& path, const std::optional<std::string>& location, int status = 302,
                        int times = 1);
  // The "portal" hook: from now on, a captive portal answers every request
  // with a redirect to `location` for `redirectMs`, then with its HTML
  // sign-in page for `pageMs` (each such answer counts under "#portal").
  bool Portal(const std::string& location, int redirectMs, int pageMs);
  // The "escape" hook: the next answers of `path` as an encoder that escapes
  // "<", ">" and "&", and with `everyNonAscii` every character outside ASCII;
  // `indent` spaces a level and `numbers` twenty-digit members more in each
  // entry of "data" lay it out at its longest (see README.md).
  bool Escape(const std::string& path, bool everyNonAscii, int times = 1, int indent = 0, int numbers = 0);
  // 100 files of the longest names `search` makes in `parent`, and the next
  // answer of the global search written by its encoder.
  struct LongNameSearch;
  bool PrepareLongNameSearch(uint64_t parent, const LongNameSearch& search);
  // The "rewrite" hook: `edit` holds its fields (entry, set, copy_from, ...).
  bool Rewrite(const std::string& path, Json::Value edit, int times = 1);
  // The "bulk" hook: the next answers of `path` are `prefix`, `count` copies
  // of `entry` joined by commas and `suffix`, status 200, made as they are
  // sent (an answer of any size without the service holding it); `chunked`:
  // without announcing their length.
  bool Bulk(const std::string& path, const std::string& prefix, const std::string& entry, uint64_t count,
            const std::string& suffix, int times = 1, bool chunked = false);
  // The "op_version" hook: an item's op version, any unsigned 64-bit value.
  bool SetOpVersion(uint64_t xid, uint64_t value);
  bool ExpireToken(const std::string& token = "");  // empty: every token
  Json::Value Counters();
  int64_t Counter(const std::string& key);
  bool ResetHooks();

  // Files received by the crash-report upload (/checkup) and the raw-body
  // upload (/upload/raw), oldest first (see README.md for the fields).
  Json::Value Uploads();
  // A request header of one Uploads() entry, whatever its letter case;
  // nullopt when the request did not carry it.
  static std::optional<std::string> UploadHeader(const Json::Value& upload, const std::string& name);
  // The digits a live captcha's picture shows; empty when the id is unknown.
  // An empty id: the captcha handed out last (a program's own, seen from outside).
  std::string CaptchaAnswer(const std::string& id);
  // Switches a console account's second factor (mfa 0/1) and certification
  // type (0 not certified, 1 or 2 certified); -1 leaves a value as it is.
  bool SetConsoleAccount(const std::string& user, int mfa, int type = -1);

  // RFC 6238 code (HMAC-SHA1, 30-second steps, 6 digits) of a base32 secret
  // at unix_time (seconds since 1970). Empty when the secret is not base32.
  static std::string TotpCode(const std::string& base32_secret, int64_t unix_time);

  // Stops the child now (SIGTERM, then SIGKILL after a grace period).
  void Stop();
  // Starts it again after a Stop(), on the same port with the same data and
  // certificate (a server that was down for a while); true when it serves
  // the same base URL again.
  bool Restart();

  // Writes a test CA (ca.pem, ca.key) and a server certificate for 127.0.0.1
  // and localhost, or for `names` (server.pem, server.key) into dir. False on
  // failure.
  static bool MakeTestCerts(const std::string& dir, const std::string& names = "IP:127.0.0.1,DNS:localhost");
  // Another server certificate of the test CA that MakeTestCerts wrote into
  // dir, with its own key and serial number: <name>.pem and <name>.key there.
  // It is valid from `notBefore` to `notAfter`, in seconds from now.
  static bool MakeServerCert(const std::string& dir, const std::string& name, long serial,
                             const std::string& names = "IP:127.0.0.1,DNS:localhost", long notBefore = -3600,
                             long notAfter = 3650L * 24 * 3600);

 private:
  void Launch();

  std::vector<std::string> args_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string base_url_;
  std::string data_dir_;
  std::string ca_file_;
  std::string error_;
};

// A search whose honest answer is as long as a page of 100 hits gets: 100
// names "<prefix><i>.txt" (i from 0 to 99) of up to 255 characters, found by
// `keyword`, each hit naming its item in "name" and twice more highlighted,
// written by an encoder that escapes "<", ">" and "&" (every match's markup
// grows from 9 to 29 bytes), and with `everyNonAscii` every character
// outside ASCII as well (six bytes a character).
struct FileServiceProcess::LongNameSearch {
  const char* what;
  std::string prefix;
  std::string keyword;
  bool everyNonAscii;
  // Its answer is a page at the honest worst case of a search: names of the
  // longest length, every character escaped and a hit of its own.
  bool worstCase;
};
// "a a a … a" searched for "a" (124 matches a name), and a name of one CJK
// character repeated to the longest length, searched for it (the worst
// case: over 2 MB a page).
const std::vector<FileServiceProcess::LongNameSearch>& LongNameSearches();
// The search path of the stand-in (the program's "gloabal_content_search").
inline constexpr char kGlobalSearchPath[] = "/v2/cairn/global/search";

}  // namespace testsupport
