/*
 * Runs the file service as a child on a loopback port, with its own temporary data folder and
 * optional TLS certificates, and drives it over HTTP. The constructor prepares the folder and
 * args_, then Launch starts the program and learns base_url_ and port_ from its output; Restart
 * goes through Launch again with the same arguments and port. Request does the transfers, Api
 * wraps it in JSON, and Hook sends test rules through Api. Most of the small methods build one
 * such rule and report whether the service answered with code 0.
 */
#include "FileServiceProcess.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "ChildProcess.h"
#include "TempHome.h"
#include "win32/JsonText.h"

namespace testsupport {

namespace {

// libcurl's write callback: returning a count other than the bytes given would make it abort the
// transfer.
size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// ---- certificates (OpenSSL directly) ----
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr NewKey() { return KeyPtr(EVP_RSA_gen(2048), EVP_PKEY_free); }

// The context lets an extension refer to the issuer and the subject. X509_add_ext stores a copy,
// so the extension made here is freed whether or not the adding worked.
bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Issues a certificate for `key`, signed with `issuer_key`, or returns null when an extension or
// the signature fails. Without an issuer it is self-signed, and `issuer_key` must then be the key
// itself. The two times are seconds relative to now, so the defaults run from an hour ago to 3650
// days ahead.
CertPtr MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca,
                 const std::string& names = std::string(), long notBefore = -3600, long notAfter = 3650L * 24 * 3600) {
  CertPtr cert(X509_new(), X509_free);
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* iss = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(iss));
  bool ok = ca ? AddExt(cert.get(), iss, NID_basic_constraints, "critical,CA:TRUE") &&
                     AddExt(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign")
               : AddExt(cert.get(), iss, NID_basic_constraints, "CA:FALSE") &&
                     AddExt(cert.get(), iss, NID_ext_key_usage, "serverAuth") &&
                     AddExt(cert.get(), iss, NID_subject_alt_name, names.c_str());
  // The signature covers every field set above, so it has to come last.
  if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) return CertPtr(nullptr, X509_free);
  return cert;
}

// Writes the certificate when there is one, otherwise the key. The key is stored without a
// passphrase, and its file is then limited to the owner.
bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok =
      cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  if (!cert) ::chmod(path.c_str(), 0600);
  return ok;
}

}  // namespace

bool FileServiceProcess::MakeTestCerts(const std::string& dir, const std::string& names) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  KeyPtr ca_key = NewKey(), srv_key = NewKey();
  if (!ca_key || !srv_key) return false;
  CertPtr ca = MakeCert(ca_key.get(), "Corvanta Test CA", nullptr, ca_key.get(), 1, true);
  if (!ca) return false;
  CertPtr srv = MakeCert(srv_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false, names);
  if (!srv) return false;
  // The CA key is stored too, because MakeServerCert signs further certificates with it. Serials 1
  // and 2 are used up here, and a CA must not issue the same serial twice.
  return WritePem(dir + "/ca.pem", ca.get(), nullptr) && WritePem(dir + "/ca.key", nullptr, ca_key.get()) &&
         WritePem(dir + "/server.pem", srv.get(), nullptr) && WritePem(dir + "/server.key", nullptr, srv_key.get());
}

bool FileServiceProcess::MakeServerCert(const std::string& dir, const std::string& name, long serial,
                                        const std::string& names, long notBefore, long notAfter) {
  FILE* f = std::fopen((dir + "/ca.pem").c_str(), "r");
  if (!f) return false;
  CertPtr ca(PEM_read_X509(f, nullptr, nullptr, nullptr), X509_free);
  std::fclose(f);
  f = std::fopen((dir + "/ca.key").c_str(), "r");
  if (!f) return false;
  KeyPtr ca_key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(f);
  KeyPtr key = NewKey();
  // The null checks wait until both files are closed, so no path leaks a FILE.
  if (!ca || !ca_key || !key) return false;
  // Signed by the CA already in `dir`, so a client that trusts its ca.pem accepts this
  // certificate's chain as well.
  CertPtr cert = MakeCert(key.get(), "127.0.0.1", ca.get(), ca_key.get(), serial, false, names, notBefore, notAfter);
  return cert && WritePem(dir + "/" + name + ".pem", cert.get(), nullptr) &&
         WritePem(dir + "/" + name + ".key", nullptr, key.get());
}

FileServiceProcess::FileServiceProcess(FileServiceOptions opts) {
  std::string tmpl = TempRoot() + "/corvanta-fileservice-XXXXXX";
  // mkdtemp replaces the X's in place, which is why it gets the string's own writable buffer.
  if (!::mkdtemp(tmpl.data())) {
    error_ = "mkdtemp failed";
    return;
  }
  // Set only once the folder exists, since the destructor removes whatever data_dir_ names.
  data_dir_ = tmpl;
  std::string bin = opts.binary;
  // The first that is given wins: the option, the environment variable, the path compiled in, then
  // the build folder.
  if (bin.empty()) {
    const char* dir = std::getenv("CORVANTA_BIN_DIR");
#ifdef CORVANTA_BIN_DIR
    if (!dir) dir = CORVANTA_BIN_DIR;
#endif
    // Without either, the one the build put beside this program's folder.
    bin = dir ? std::string(dir) + "/fileservice" : BinPath("fileservice");
  }
  // Port 0 makes the system pick a free one; Launch learns which from the printed URL.
  std::vector<std::string> args{bin, "--listen", "127.0.0.1:0", "--data", data_dir_ + "/data"};
  if (opts.tls) {
    std::string certs = data_dir_ + "/certs";
    if (!MakeTestCerts(certs, opts.cert_names)) {
      error_ = "cannot make test certificates";
      return;
    }
    ca_file_ = certs + "/ca.pem";
    args.insert(args.end(), {"--tls", certs + "/server.pem", certs + "/server.key"});
  }
  if (opts.seed_demo) args.insert(args.end(), {"--seed", "demo"});
  if (opts.test_hooks) args.push_back("--test-hooks");
  args.insert(args.end(), {"--crypto", std::to_string(opts.crypto)});
  args.insert(args.end(), opts.extra_args.begin(), opts.extra_args.end());
  // Kept for Restart, which changes nothing but the listen address.
  args_ = args;
  Launch();
}

// Needs args_ to be filled. Success sets pid_, base_url_ and port_; failure leaves a reason in
// error_ and no running child.
void FileServiceProcess::Launch() {
  const std::vector<std::string>& args = args_;
  const std::string& bin = args_.front();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  // Only stdout is redirected. The test's copy of the write end is closed next, so that a service
  // that dies early ends the read loop instead of running it to the deadline.
  pid_ = SpawnTiedChild(args, -1, fds[1]);
  ::close(fds[1]);
  if (pid_ < 0) {
    pid_ = -1;
    ::close(fds[0]);
    error_ = "cannot start " + bin;
    return;
  }
  // The first line on stdout is the base URL, printed once listening.
  std::string line;
  const auto bound = std::chrono::seconds(20 * kStartSlowdown);
  auto deadline = std::chrono::steady_clock::now() + bound;
  // The URL may arrive in several pieces, so they are joined until a line end appears.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop check the deadline even when nothing arrives.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  auto nl = line.find('\n');
  if (nl == std::string::npos) {
    // Say whether it died (and how) or was still starting at the bound.
    int status = 0;
    // WNOHANG separates the two cases without blocking: the pid comes back if the child has ended,
    // 0 if it still runs.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // The child is reaped by now, so clearing pid_ makes the Stop below do nothing instead of
      // signalling a pid that may be in use again.
      pid_ = -1;
      error_ = "fileservice printed no base URL and " + (WIFEXITED(status)
                                                             ? "exited with " + std::to_string(WEXITSTATUS(status))
                                                             : "died of signal " + std::to_string(WTERMSIG(status)));
    } else {
      error_ = "fileservice printed no base URL within " + std::to_string(bound.count()) + " s (still running)";
    }
    Stop();
    return;
  }
  base_url_ = line.substr(0, nl);
  port_ = std::atoi(base_url_.substr(base_url_.rfind(':') + 1).c_str());
}

bool FileServiceProcess::Restart() {
  // Only a service that has come up once has a port to return to.
  if (port_ <= 0) return false;
  // The old process has to be gone first, since it holds the port and the data folder that the new
  // one takes over.
  Stop();
  for (size_t i = 0; i + 1 < args_.size(); ++i)
    if (args_[i] == "--listen") args_[i + 1] = "127.0.0.1:" + std::to_string(port_);
  const std::string before = base_url_;
  base_url_.clear();
  error_.clear();
  Launch();
  // A failed launch leaves base_url_ empty, which cannot equal the earlier URL.
  return base_url_ == before;
}

FileServiceProcess::~FileServiceProcess() {
  Stop();
  if (!data_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }
}

void FileServiceProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Allows about one second (50 times 20 ms) for an orderly end before SIGKILL. Every way out sets
  // pid_ to -1, so a second Stop has no effect.
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string FileServiceProcess::host_slashes() const {
  auto pos = base_url_.find("//");
  return pos == std::string::npos ? std::string() : base_url_.substr(pos);
}

// Returns the HTTP status, or 0 when the transfer itself failed. `body` receives what had arrived
// even then, so a cut answer can be examined.
int FileServiceProcess::Request(const std::string& method, const std::string& path, const std::string& payload,
                                std::string* body, const std::vector<std::string>& headers) {
  CURL* c = curl_easy_init();
  if (!c) return 0;
  std::string out;
  std::string url = base_url_ + path;
  curl_slist* hl = nullptr;
  bool typed = false;
  for (const auto& h : headers) {
    hl = curl_slist_append(hl, h.c_str());
    if (h.rfind("Content-Type:", 0) == 0) typed = true;
  }
  // A header name with no value removes the header: libcurl would otherwise announce "Expect:
  // 100-continue" for larger bodies and wait for the go-ahead.
  hl = curl_slist_append(hl, "Expect:");
  // Without a type libcurl would announce a form body, which servers cap.
  if (!typed && method != "GET") hl = curl_slist_append(hl, "Content-Type: application/octet-stream");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
  // Keeps libcurl from using signals for its time-outs, which would disturb programs with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  if (!ca_file_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
  if (method == "POST") {
    // libcurl does not copy this data; `payload` outlives the transfer. The explicit size lets the
    // body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  } else if (method != "GET") {
    // This changes only the method word; the POST fields are what make the request carry a body.
    // For GET, `payload` is ignored.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The list is in use throughout the transfer, so it is freed only after it.
  curl_slist_free_all(hl);
  curl_easy_cleanup(c);
  if (body) *body = out;
  return static_cast<int>(status);
}

// A null body is sent as empty text, not as "null". The HTTP status is dropped: callers see only
// the parsed answer, or a null value when it could not be parsed.
Json::Value FileServiceProcess::Api(const std::string& path, const Json::Value& body) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  std::string text = body.isNull() ? "" : Json::writeString(w, body);
  std::string out;
  Request("POST", "/api" + path, text, &out, {"Content-Type: application/json", "v: 2"});
  Json::Value v;
  if (!jsontext::ParseLenient(out, v)) return Json::Value();
  return v;
}

std::string FileServiceProcess::Login(const std::string& login, const std::string& password) {
  Json::Value b;
  b["loginType"] = 0;
  b["loginTag"] = login;
  b["userPwd"] = password;
  b["domainIdent"] = "demo";
  Json::Value a = Api("/v1/account/login", b);
  // A null answer passes the code test too, since null reads as 0, but its token then reads as an
  // empty string, so the result is still empty.
  return a["code"].asInt() == 0 ? a["data"]["token"].asString() : std::string();
}

Json::Value FileServiceProcess::Hook(const Json::Value& body) { return Api("/__test/hooks", body); }

namespace {
// Common shape of the rules that carry one number, whose field is named by `key`: a delay of 500
// ms used once has "ms": 500 and "times": 1.
Json::Value Rule(const char* action, const std::string& path, const char* key, int value, int times) {
  Json::Value b;
  b["action"] = action;
  b["path"] = path;
  b[key] = value;
  b["times"] = times;
  return b;
}
}  // namespace

bool FileServiceProcess::ForceStatus(const std::string& path, int status, int times) {
  // This compares JSON values, type included, so a null answer from a failed call does not equal 0
  // and gives false.
  return Hook(Rule("force_status", path, "status", status, times))["code"] == 0;
}
bool FileServiceProcess::ForceStatusBody(const std::string& path, int status, const std::string& body, int times) {
  Json::Value rule = Rule("force_status", path, "status", status, times);
  rule["body"] = body;
  return Hook(rule)["code"] == 0;
}
bool FileServiceProcess::ForceStatusHeaders(const std::string& path, int status,
                                            const std::map<std::string, std::string>& headers, int times) {
  Json::Value rule = Rule("force_status", path, "status", status, times);
  // The "headers" object comes into being with the first entry; an empty map leaves it out of the
  // rule.
  for (const auto& [name, value] : headers) rule["headers"][name] = value;
  return Hook(rule)["code"] == 0;
}
bool FileServiceProcess::ForceCode(const std::string& path, int code, int times) {
  return Hook(Rule("force_code", path, "code", code, times))["code"] == 0;
}
bool FileServiceProcess::Delay(const std::string& path, int ms, int times) {
  return Hook(Rule("delay", path, "ms", ms, times))["code"] == 0;
}
bool FileServiceProcess::HoldUntil(const std::string& path, const std::string& until, int64_t count, int ms,
                                   int times) {
  // Sent as a delay rule with a condition added, so `ms` travels in the same field as for Delay.
  Json::Value rule = Rule("delay", path, "ms", ms, times);
  rule["until"] = until;
  rule["count"] = static_cast<Json::Int64>(count);
  return Hook(rule)["code"] == 0;
}
bool FileServiceProcess::CutAfter(const std::string& path, int bytes, int times) {
  return Hook(Rule("cut", path, "bytes", bytes, times))["code"] == 0;
}
bool FileServiceProcess::Pace(const std::string& path, int bytesPerSecond, int times) {
  // The same "bytes" field that CutAfter fills with an amount carries a rate per second here.
  return Hook(Rule("pace", path, "bytes", bytesPerSecond, times))["code"] == 0;
}
bool FileServiceProcess::Drop(const std::string& path, bool reset, int times) {
  Json::Value b;
  b["action"] = "drop";
  b["path"] = path;
  b["mode"] = reset ? "reset" : "empty";
  b["times"] = times;
  return Hook(b)["code"] == 0;
}
bool FileServiceProcess::Redirect(const std::string& path, const std::string& to, int status, int times,
                                  const std::string& body) {
  Json::Value b = Rule("redirect", path, "status", status, times);
  b["to"] = to;
  b["body"] = body;
  return Hook(b)["code"] == 0;
}
bool FileServiceProcess::Portal(const std::string& location, int redirectMs, int pageMs) {
  Json::Value b;
  b["action"] = "portal";
  b["location"] = location;
  b["redirect_ms"] = redirectMs;
  b["page_ms"] = pageMs;
  return Hook(b)["code"] == 0;
}
bool FileServiceProcess::RedirectLocation(const std::string& path, const std::optional<std::string>& location,
                                          int status, int times) {
  Json::Value b = Rule("redirect", path, "status", status, times);
  // A separate flag marks the absent header, so that an empty location can still be sent as a
  // value of its own.
  if (location)
    b["location"] = *location;
  else
    b["no_location"] = 1;
  return Hook(b)["code"] == 0;
}
bool FileServiceProcess::Escape(const std::string& path, bool everyNonAscii, int times, int indent, int numbers) {
  Json::Value b;
  b["action"] = "escape";
  b["path"] = path;
  b["mode"] = everyNonAscii ? "ascii" : "markup";
  b["times"] = times;
  b["indent"] = indent;
  b["numbers"] = numbers;
  return Hook(b)["code"] == 0;
}
bool FileServiceProcess::PrepareLongNameSearch(uint64_t parent, const LongNameSearch& search) {
  Json::Value b;
  b["action"] = "import_many";
  b["parent"] = static_cast<Json::UInt64>(parent);
  b["prefix"] = search.prefix;
  b["count"] = 100;
  b["content"] = "x";
  // The escape rule is set only after the import was accepted, and applies to the search path
  // alone.
  return Hook(b)["code"] == 0 && Escape(kGlobalSearchPath, search.everyNonAscii);
}
// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<FileServiceProcess::LongNameSearch>& LongNameSearches() {
  static const std::vector<FileServiceProcess::LongNameSearch> searches = [] {
    std::string spaced;
    // One "a" and 123 times " a" make 247 characters; "NN.txt" brings that to 253.
    for (int i = 0; i < 124; ++i) spaced += i ? " a" : "a";
    // 249 characters, "NN.txt" making 255.
    std::string cjk;
    // Each of these characters takes three bytes in UTF-8, so the 249 characters are 747 bytes:
    // the 255 counts characters, not bytes.
    for (int i = 0; i < 249; ++i) cjk += "文";
    return std::vector<FileServiceProcess::LongNameSearch>{
        {"a a a ... aNN searched for a, markup escaped", spaced, "a", false, false},
        {"names of characters escaped as \\uXXXX, each a hit of its own", cjk, "文", true, true},
    };
  }();
  return searches;
}
bool FileServiceProcess::Rewrite(const std::string& path, Json::Value edit, int times) {
  // `edit` is the caller's value by copy; these three fields replace any of the same name in it.
  edit["action"] = "rewrite";
  edit["path"] = path;
  edit["times"] = times;
  return Hook(edit)["code"] == 0;
}
bool FileServiceProcess::Bulk(const std::string& path, const std::string& prefix, const std::string& entry,
                              uint64_t count, const std::string& suffix, int times, bool chunked) {
  Json::Value b;
  b["action"] = "bulk";
  b["path"] = path;
  b["prefix"] = prefix;
  b["entry"] = entry;
  // Only one entry and its count are sent, so the rule stays small however large the count is.
  b["count"] = static_cast<Json::UInt64>(count);
  b["suffix"] = suffix;
  b["times"] = times;
  b["chunked"] = chunked;
  return Hook(b)["code"] == 0;
}
bool FileServiceProcess::SetOpVersion(uint64_t xid, uint64_t value) {
  Json::Value b;
  b["action"] = "op_version";
  b["xid"] = static_cast<Json::UInt64>(xid);
  b["value"] = static_cast<Json::UInt64>(value);
  return Hook(b)["code"] == 0;
}
bool FileServiceProcess::ExpireToken(const std::string& token) {
  Json::Value b;
  b["action"] = "expire";
  // An empty token is left out of the request rather than sent as an empty string.
  if (!token.empty()) b["token"] = token;
  return Hook(b)["code"] == 0;
}
Json::Value FileServiceProcess::Counters() {
  Json::Value b;
  b["action"] = "counters";
  return Hook(b)["data"];
}
int64_t FileServiceProcess::Counter(const std::string& key) {
  Json::Value c = Counters();
  // A key that is absent, or a call that failed, reads as 0.
  return c.isObject() && c.isMember(key) ? c[key].asInt64() : 0;
}
bool FileServiceProcess::ResetHooks() {
  Json::Value b;
  b["action"] = "reset";
  return Hook(b)["code"] == 0;
}

Json::Value FileServiceProcess::Uploads() {
  Json::Value b;
  b["action"] = "uploads";
  return Hook(b)["data"];
}

std::optional<std::string> FileServiceProcess::UploadHeader(const Json::Value& upload, const std::string& name) {
  const Json::Value& headers = upload["headers"];
  if (!headers.isObject()) return std::nullopt;
  // HTTP header names ignore case, so the names are compared that way. No match gives nullopt,
  // which differs from a header with an empty value.
  for (const auto& key : headers.getMemberNames())
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return headers[key].asString();
  return std::nullopt;
}

std::string FileServiceProcess::CaptchaAnswer(const std::string& id) {
  Json::Value b;
  b["action"] = "captcha";
  if (!id.empty()) b["id"] = id;
  Json::Value a = Hook(b);
  return a["code"] == 0 ? a["data"]["answer"].asString() : std::string();
}

bool FileServiceProcess::SetConsoleAccount(const std::string& user, int mfa, int type) {
  Json::Value b;
  b["action"] = "console_account";
  b["username"] = user;
  // Negative values mean "not given": the field is then left out.
  if (mfa >= 0) b["mfa"] = mfa;
  if (type >= 0) b["type"] = type;
  return Hook(b)["code"] == 0;
}

// Computes a time-based one-time password: decodes the base32 secret, takes an HMAC-SHA1 over the
// number of 30-second steps and cuts six digits from it. A character outside the alphabet or a
// failed HMAC gives an empty string.
std::string FileServiceProcess::TotpCode(const std::string& base32_secret, int64_t unix_time) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string key;
  unsigned buffer = 0;
  int bits = 0;
  for (char ch : base32_secret) {
    if (ch == '=') continue;
    size_t v = alphabet.find(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
    if (v == std::string::npos) return {};
    // Each character adds five bits, and a byte is taken once eight are there. "MZ" is 12 and 25,
    // so the buffer holds 409 in ten bits; shifted right by two that is 0x66, with two bits left
    // over. At most 12 bits are pending, so the mask loses none.
    buffer = (buffer << 5 | static_cast<unsigned>(v)) & 0xFFFF;
    if ((bits += 5) >= 8) key.push_back(static_cast<char>(buffer >> (bits -= 8) & 0xFF));
  }
  unsigned char msg[8];
  uint64_t counter = static_cast<uint64_t>(unix_time) / 30;
  // The counter goes in with its highest byte first: time 59 gives step 1, seven zero bytes and
  // then a 1.
  for (int i = 7; i >= 0; --i, counter >>= 8) msg[i] = static_cast<unsigned char>(counter);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg, sizeof msg, mac, &len)) return {};
  // The last four bits choose an offset from 0 to 15, so the four bytes read end at index 18 at
  // most, within the 20 of SHA-1. Clearing the top bit leaves a 31-bit number.
  int off = mac[len - 1] & 0x0F;
  uint32_t bin = (mac[off] & 0x7Fu) << 24 | mac[off + 1] << 16 | mac[off + 2] << 8 | mac[off + 3];
  char code[8];
  // Leading zeros belong to the code: 1000042 gives "000042".
  std::snprintf(code, sizeof code, "%06u", bin % 1000000u);
  return code;
}

}  // namespace testsupport
