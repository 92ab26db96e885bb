// The cloud console's account service and the fixed account web service,
// served by the same process at its root:
//   POST /i/captcha/app/captchas          new picture captcha -> 201 {"id"}
//   GET  /i/captcha/app/images/<id>       the captcha as a PNG picture
//   POST /i/passport/app/login_tokens     console login (password, then an
//                                         optional TOTP second factor)
//   POST /account/vrcloudlogin            form token=&agent= -> file-service token
//   POST /account/basicinfo               form token= -> certification type
// Console answers are plain JSON objects ("login_token", "code", "message",
// "data"); the account web service answers with the usual envelope.
#include <zlib.h>

#include <cctype>

#include "Crypto.h"
#include "Internal.h"

namespace fileservice {

namespace {

// Seconds a captcha stays usable; the captcha route also reports this number to the client as
// "expires_in".
constexpr int64_t kCaptchaSeconds = 300;
// Seconds the client has, after a correct password, to send the one-time code. Wrong codes do not
// extend it.
constexpr int64_t kCheckedTokenSeconds = 300;
constexpr int kMaxMfaTries = 5;

// Console answer codes: those the client knows by meaning (captcha needed,
// wrong, expired; wrong account or password; second factor needed; too many
// wrong one-time codes), and the console's own for a single wrong one-time
// code and an unknown or expired second step.
constexpr int kConsoleBadRequest = 40001;
constexpr int kCaptchaNeeded = 21012;
constexpr int kCaptchaWrong = 21013;
constexpr int kCaptchaUnknown = 21014;
constexpr int kConsoleBadLogin = 22101;
constexpr int kConsoleMfaTooMany = 22203;
constexpr int kConsoleNeedsMfa = 22211;
constexpr int kConsoleMfaWrong = 22212;
constexpr int kConsoleCheckedTokenUnknown = 22213;

void WriteJson(httplib::Response& res, int status, const Json::Value& body) {
  res.status = status;
  res.set_content(CompactJson(body), "application/json");
}

// The result is a plain object, so a caller can still add members to it, as ConsoleLogin does with
// "data" for the second factor.
Json::Value ConsoleError(int code, const std::string& message) {
  Json::Value v(Json::objectValue);
  v["code"] = code;
  v["message"] = message;
  return v;
}

// The console refuses requests without its client headers.
bool HasConsoleHeaders(const httplib::Request& req) {
  // The content type is compared only as a prefix, so "application/json; charset=utf-8" passes
  // too.
  return req.get_header_value("x-vrc-app") == "com.vrcloud.corvanta" && !req.get_header_value("x-version").empty() &&
         req.get_header_value("Content-Type").rfind("application/json", 0) == 0;
}

// ---- captcha picture: grey-scale PNG of the digits in a 5x7 font ----

const uint8_t kDigitFont[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};

// PNG stores its integers with the high byte first: 112 is written as 00 00 00 70 (hex).
void PutU32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// Appends one chunk: data length, type, data, checksum. The type must have four characters,
// because exactly four are read from it.
void PngChunk(std::string& out, const char* type, const std::string& data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  // The checksum covers the type and the data but not the length, so those two are joined first.
  // For the empty IEND chunk it covers the type alone.
  std::string body = std::string(type, 4) + data;
  out += body;
  PutU32(out,
         static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Each digit takes a cell 6 font columns wide, 5 for the glyph and 1 as a gap, and every font dot
// becomes a 4x4 pixel block. Four digits give 16 + 4 * 24 = 112 pixels by 16 + 28 = 44. If
// compression fails the result is an empty string.
std::string CaptchaPng(const std::string& digits) {
  const int scale = 4, pad = 8;
  const int width = pad * 2 + static_cast<int>(digits.size()) * 6 * scale;
  const int height = pad * 2 + 7 * scale;
  std::string raw;  // one filter byte (0) per row, then the row's grey values
  // The seed is fixed, so the same digits always give the same picture.
  uint32_t noise = 0x9E3779B9u;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      // The generator relies on unsigned 32-bit wrap-around. Its top four bits are zero for about
      // one pixel in sixteen, and those become the darker speckles.
      noise = noise * 1664525u + 1013904223u;
      unsigned char grey = (noise >> 28) == 0 ? 170 : 245;  // sparse speckles
      int gx = x - pad, gy = y - pad;
      // In the left and top padding gx or gy is negative, and the divisions and font lookups below
      // must not see such values.
      if (gx >= 0 && gy >= 0 && gy < 7 * scale) {
        size_t cell = static_cast<size_t>(gx / (6 * scale));
        int col = (gx % (6 * scale)) / scale;
        // The order of these tests matters. In the right padding of a four-digit picture gx runs
        // from 96 to 103, so cell is 4 and must be rejected before digits[cell] is read; the digit
        // test then keeps the font index within 0 to 9. Bit 4 of a font row is the leftmost
        // column.
        if (cell < digits.size() && col < 5 && std::isdigit(static_cast<unsigned char>(digits[cell])) &&
            (kDigitFont[digits[cell] - '0'][gy / scale] >> (4 - col) & 1))
          grey = 30;
      }
      raw.push_back(static_cast<char>(grey));
    }
  }
  // Holds the buffer's capacity going in and the real compressed length coming out, hence the
  // resize after the call.
  uLongf packed_len = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_len, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK)
    return {};
  packed.resize(packed_len);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  PutU32(ihdr, static_cast<uint32_t>(width));
  PutU32(ihdr, static_cast<uint32_t>(height));
  // The explicit length is needed because the text holds zero bytes, at which a plain C string
  // would end.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  PngChunk(png, "IHDR", ihdr);
  PngChunk(png, "IDAT", packed);
  PngChunk(png, "IEND", "");
  return png;
}

// The digits stay text, so leading zeros survive. A random byte of 137 gives '7'.
std::string RandomDigits(size_t n) {
  std::string bytes = crypto::RandomBytes(n), out;
  for (unsigned char c : bytes) out.push_back(static_cast<char>('0' + c % 10));
  return out;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The casts to unsigned char matter: tolower is undefined for negative values other than EOF,
  // which bytes of UTF-8 input could be where char is signed.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Whether `code` is the account's TOTP code now or one step either side.
bool TotpMatches(const std::string& secret_b32, const std::string& code, int64_t now) {
  std::string key;
  // A secret that does not decode, or decodes to nothing, refuses every code.
  if (code.size() != 6 || !crypto::Base32Decode(secret_b32, key) || key.empty()) return false;
  // With now = 1000 the codes for the times 970, 1000 and 1030 are accepted, which allows for
  // clock drift and slow typing.
  for (int step = -1; step <= 1; ++step)
    if (crypto::Totp(key, now + step * 30) == code) return true;
  return false;
}

}  // namespace

// On a uniqueness conflict the existing row is kept, so seeding again does not reset it. The
// user_xid is what /account/vrcloudlogin later joins to a file-service user.
void SeedConsoleAccount(Server& srv, int64_t user_xid) {
  // The RFC 6238 test key "12345678901234567890" in base32.
  srv.store().Exec(
      "INSERT OR IGNORE INTO console_accounts(id, username, password, email, totp_secret, mfa, "
      "cert_type, user_xid) VALUES(9001, 'console-admin', ?1, 'console-admin@example.test', "
      "'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ', 1, 1, ?2)",
      {crypto::HashPassword("console123"), static_cast<Json::Int64>(user_xid)});
}

// Each handler starts with BeforeRaw and stops at once, without AfterRaw, when that returns true;
// otherwise every path ends in AfterRaw. The handlers capture this, so the Server must outlive its
// routes.
void Server::RegisterConsoleRoutes() {
  http_->Post("/i/captcha/app/captchas", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string key = "/i/captcha/app/captchas";
    if (BeforeRaw(key, res)) return;
    if (!HasConsoleHeaders(req)) {
      WriteJson(res, 400, ConsoleError(kConsoleBadRequest, "missing console client headers"));
    } else {
      std::string id = crypto::RandomHex(8);  // 16 characters: fits the client's buffer
      int64_t now = Now();
      {
        std::lock_guard<std::mutex> g(console_mu);
        // Expired captchas are swept out only here, whenever a new one is made, which keeps the
        // map from growing without end.
        for (auto it = captchas.begin(); it != captchas.end();)
          it = it->second.expires <= now ? captchas.erase(it) : std::next(it);
        captchas[id] = Captcha{RandomDigits(4), now + kCaptchaSeconds};
        newest_captcha = id;
      }
      Json::Value v(Json::objectValue);
      v["id"] = id;
      v["expires_in"] = static_cast<Json::Int64>(kCaptchaSeconds);
      WriteJson(res, 201, v);
    }
    AfterRaw(key, res);
  });

  http_->Get("/i/captcha/app/images/([0-9A-Za-z_-]+)", [this](const httplib::Request& req, httplib::Response& res) {
    // The key leaves out the id, so all pictures share one key.
    const std::string key = "/i/captcha/app/images";
    if (BeforeRaw(key, res)) return;
    std::string answer;
    {
      // Only the answer is copied under the lock; the picture is drawn after its release. Fetching
      // the picture does not use up the captcha.
      std::lock_guard<std::mutex> g(console_mu);
      auto it = captchas.find(req.matches[1].str());
      if (it != captchas.end() && it->second.expires > Now()) answer = it->second.answer;
    }
    // An unknown id and an expired one both leave the answer empty and get the same 404.
    if (answer.empty()) {
      res.status = 404;
      res.set_content("no such captcha", "text/plain");
    } else {
      res.status = 200;
      res.set_content(CaptchaPng(answer), "image/png");
    }
    AfterRaw(key, res);
  });

  http_->Post("/i/passport/app/login_tokens", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string key = "/i/passport/app/login_tokens";
    if (BeforeRaw(key, res)) return;
    Json::Value body;
    if (!HasConsoleHeaders(req)) {
      WriteJson(res, 400, ConsoleError(kConsoleBadRequest, "missing console client headers"));
    } else if (!ParseJson(req.body, body) || !body.isObject() || Str(body, "type") != "root") {
      WriteJson(res, 400, ConsoleError(kConsoleBadRequest, "request body must be a root login"));
    } else {
      ConsoleLogin(body, res);
    }
    AfterRaw(key, res);
  });

  // The account web service takes HTML form posts.
  http_->Post("/account/vrcloudlogin", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string key = "/account/vrcloudlogin";
    if (BeforeRaw(key, res)) return;
    Reply r;
    // ConsoleAccountOf takes and releases console_mu itself, so that lock is not held when the
    // store lock is taken below.
    int64_t account = ConsoleAccountOf(req.get_param_value("token"));
    // A missing token also yields account 0, so it has to be tested first to get its own error.
    if (req.get_param_value("token").empty()) {
      r = Fail(kBadParam, "token missing");
    } else if (account == 0) {
      r = Fail(kBadLogin, "console login token unknown or expired");
    } else {
      std::lock_guard<std::mutex> g(store().lock());
      Json::Value row = store().One(
          "SELECT u.xid, u.dual_factor FROM console_accounts a JOIN users u ON u.xid = a.user_xid "
          "WHERE a.id = ?1",
          {static_cast<Json::Int64>(account)});
      // The inner join gives no row when the console account's user_xid matches no user.
      if (row.isNull()) {
        r = Fail(kDenied, "console account has no file-service user");
      } else if (row["dual_factor"].asInt64() != 0) {
        // IssueToken runs with the store lock held. The extra "token_type" tells the client that
        // it got a dual-factor token, not a session.
        r.data = IssueToken(*this, row["xid"].asInt64(), "dual");
        r.data["token_type"] = "DualFactor";
      } else {
        r.data = IssueToken(*this, row["xid"].asInt64(), "session");
      }
    }
    WriteReply(res, r);
    AfterRaw(key, res);
  });

  http_->Post("/account/basicinfo", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string key = "/account/basicinfo";
    if (BeforeRaw(key, res)) return;
    Reply r;
    int64_t account = ConsoleAccountOf(req.get_param_value("token"));
    // Here a missing token is answered like an unknown one, since both give account 0.
    if (account == 0) {
      r = Fail(kBadLogin, "console login token unknown or expired");
    } else {
      std::lock_guard<std::mutex> g(store().lock());
      Json::Value row = store().One("SELECT id, username, email, cert_type FROM console_accounts WHERE id = ?1",
                                    {static_cast<Json::Int64>(account)});
      r.data["type"] = row["cert_type"];
      r.data["user_id"] = row["id"];
      r.data["username"] = row["username"];
      r.data["email"] = row["email"];
    }
    WriteReply(res, r);
    AfterRaw(key, res);
  });
}

// Returns 0 for an empty, unknown or expired token, so 0 must never be a real account id. Looking
// a token up neither consumes nor extends it.
int64_t Server::ConsoleAccountOf(const std::string& login_token) {
  if (login_token.empty()) return 0;
  std::lock_guard<std::mutex> g(console_mu);
  auto it = console_tokens.find(login_token);
  if (it == console_tokens.end() || it->second.expires <= Now()) return 0;
  return it->second.account;
}

// An account with a second factor logs in by two requests. The first, "password", needs a captcha
// and earns a checked_token; the second, "mfa.totp", sends that token and the one-time code, with
// the username and password again but no captcha. Every path writes the response itself.
void Server::ConsoleLogin(const Json::Value& body, httplib::Response& res) {
  const std::string method = Str(body, "auth_method");
  const std::string user = Str(body, "username"), password = Str(body, "password");
  // One reading of the clock serves all expiry checks and new expiry times in this call.
  const int64_t now = Now();
  if (user.empty() || (method != "password" && method != "mfa.totp")) {
    WriteJson(res, 400, ConsoleError(kConsoleBadRequest, "username and a known auth_method needed"));
    return;
  }
  if (method == "password") {
    // The captcha is used up by any attempt, right or wrong.
    std::string capid = Str(body, "capid"), capcode = Str(body, "capcode");
    if (capid.empty()) {
      WriteJson(res, 400, ConsoleError(kCaptchaNeeded, "请输入验证码"));
      return;
    }
    // A copy is needed because the map entry is erased before the answer is compared.
    std::optional<Captcha> captcha;
    {
      std::lock_guard<std::mutex> g(console_mu);
      auto it = captchas.find(capid);
      if (it != captchas.end()) {
        if (it->second.expires > now) captcha = it->second;
        captchas.erase(it);
      }
    }
    if (!captcha) {
      WriteJson(res, 400, ConsoleError(kCaptchaUnknown, "验证码已过期，请刷新"));
      return;
    }
    if (capcode.empty() || !SameTextIgnoringCase(capcode, captcha->answer)) {
      WriteJson(res, 400, ConsoleError(kCaptchaWrong, "验证码错误"));
      return;
    }
  }
  Json::Value account;
  {
    std::lock_guard<std::mutex> g(store().lock());
    // The account's name or its e-mail address.
    account = store().One("SELECT * FROM console_accounts WHERE username = ?1 OR lower(email) = lower(?1)", {user});
  }
  // An unknown user and a wrong password get the same answer, so the reply does not reveal which
  // accounts exist. This check also guards the second step.
  if (account.isNull() || !crypto::CheckPassword(password, account["password"].asString())) {
    WriteJson(res, 401, ConsoleError(kConsoleBadLogin, "用户名或密码错误"));
    return;
  }
  const int64_t id = account["id"].asInt64();
  if (method == "password" && account["mfa"].asInt64() != 0) {
    std::string checked = crypto::RandomHex(16);
    {
      std::lock_guard<std::mutex> g(console_mu);
      // The ticket ties the passed password step to this account id and starts with no wrong codes
      // counted.
      checked_tokens[checked] = ConsoleTicket{id, now + kCheckedTokenSeconds, 0};
    }
    Json::Value v = ConsoleError(kConsoleNeedsMfa, "需要二次验证");
    v["data"]["checked_token"] = checked;
    v["data"]["auth_method"] = "mfa.totp";
    WriteJson(res, 401, v);
    return;
  }
  if (method == "mfa.totp") {
    // Held until this block ends, so finding the ticket, counting a try and erasing it are one
    // step for concurrent requests. The lock must be gone before console_mu is taken again below,
    // as std::mutex is not recursive.
    std::lock_guard<std::mutex> g(console_mu);
    auto it = checked_tokens.find(Str(body, "checked_token"));
    // The account comparison stops a ticket earned by one account from being used with another's
    // password.
    if (it == checked_tokens.end() || it->second.expires <= now || it->second.account != id) {
      WriteJson(res, 401, ConsoleError(kConsoleCheckedTokenUnknown, "二次验证已过期，请重新登录"));
      return;
    }
    if (!TotpMatches(account["totp_secret"].asString(), Str(body, "mfa_code"), now)) {
      // Wrong codes one to four leave the ticket usable; the fifth erases it, and the client must
      // start again with a new captcha.
      if (++it->second.tries >= kMaxMfaTries) {
        checked_tokens.erase(it);
        WriteJson(res, 401, ConsoleError(kConsoleMfaTooMany, "动态验证码错误次数过多，请重新登录"));
      } else {
        WriteJson(res, 401, ConsoleError(kConsoleMfaWrong, "动态验证码错误"));
      }
      return;
    }
    // A ticket works for one successful login only.
    checked_tokens.erase(it);
  }
  std::string token = "lt-" + crypto::RandomHex(20);
  // Read once, so the stored expiry and the "expires_in" sent to the client agree even if
  // token_ttl changes meanwhile.
  int64_t ttl = token_ttl.load();
  {
    std::lock_guard<std::mutex> g(console_mu);
    // Expired login tokens are removed here, at the next successful login; until then
    // ConsoleAccountOf just ignores them.
    for (auto it = console_tokens.begin(); it != console_tokens.end();)
      it = it->second.expires <= now ? console_tokens.erase(it) : std::next(it);
    console_tokens[token] = ConsoleTicket{id, now + ttl, 0};
  }
  Json::Value v(Json::objectValue);
  v["login_token"] = token;
  v["expires_in"] = static_cast<Json::Int64>(ttl);
  v["user"]["id"] = static_cast<Json::Int64>(id);
  v["user"]["email"] = account["email"];
  v["user"]["username"] = account["username"];
  WriteJson(res, 201, v);
}

}  // namespace fileservice
