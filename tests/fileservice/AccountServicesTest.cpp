// The services beside the file service, driven over plain HTTP without the
// core library: the crash-report form upload and the raw-body upload, the
// cloud console's captcha, login and TOTP second factor, and the account web
// service that turns a console login token into a file-service session.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ctime>
#include <filesystem>

#include "Crypto.h"
#include "FileServiceProcess.h"
#include "TempHome.h"
#include "TestData.h"
#include "win32/JsonText.h"

using testsupport::FileServiceProcess;

namespace {

using testsupport::Bytes;
std::string Sha1(const std::string& s) { return testsupport::Sha1Hex(s); }

// Text that does not parse gives a null value. Members read from it come back as 0 or an empty
// string, so a broken answer shows up as a failed expectation and not as an exception.
Json::Value ParseJson(const std::string& text) {
  Json::Value v;
  if (!jsontext::ParseLenient(text, v)) return Json::Value();
  return v;
}

// The write callback for libcurl. It has to return the number of bytes it was handed, because any
// other count makes libcurl abort the transfer with a write error. It appends and PostForm never
// clears the string, so a body reused for several PostForm calls keeps the earlier answers in
// front.
size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// A multipart POST the way the crash reporter sends one: one file part, the
// form headers, "Content-Type: multipart/form-data" (libcurl adds the
// boundary), no Accept and no Expect. Returns the HTTP status (0 on failure).
int PostForm(const std::string& url, const std::string& part, const std::string& file,
             const std::vector<std::string>& headers, std::string* body) {
  CURL* c = curl_easy_init();
  curl_mime* form = curl_mime_init(c);
  curl_mimepart* p = curl_mime_addpart(form);
  curl_mime_name(p, part.c_str());
  // The file is read from disk while the transfer runs, so it has to exist until then. libcurl
  // also sends the base name of the path as the part's file name, which is why the crash archive
  // test expects the bare name and no folder.
  curl_mime_filedata(p, file.c_str());
  curl_slist* hl = nullptr;
  for (const auto& h : headers) hl = curl_slist_append(hl, h.c_str());
  hl = curl_slist_append(hl, "Content-Type: multipart/form-data");
  // A header name with nothing after the colon tells libcurl to leave out the header it would add
  // itself. Without the Expect line libcurl could hold a large body back while it waits for a 100
  // Continue.
  hl = curl_slist_append(hl, "Accept:");
  hl = curl_slist_append(hl, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hl);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, body);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  // CURLINFO_RESPONSE_CODE writes through a pointer to long, so this cannot be an int. It stays 0
  // when the transfer fails, and 0 is no HTTP status.
  long status = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // libcurl keeps pointers to the header list and the form and does not copy them, so both are
  // freed only after the transfer is over.
  curl_slist_free_all(hl);
  curl_mime_free(form);
  curl_easy_cleanup(c);
  return static_cast<int>(status);
}

// Runs the upload tests against a server of their own. gtest builds a new fixture for each test,
// so the upload list, the stored files and the request counters begin anew, and the exact counts
// in the tests rely on that. SetUp stops a test early if the server did not start or the demo
// login gave no token.
class FileServiceUploads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs_.ok()) << fs_.error();
    token_ = fs_.Login("demo", "demo123");
    ASSERT_FALSE(token_.empty());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = home_.file(name);
    testsupport::WriteAll(path, bytes);
    return path;
  }
  // Counts the entries in the server's uploads folder. If the folder cannot be opened, ec is set
  // and the loop does not run, so a folder that was never made counts as 0 files.
  int StoredFiles() {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator(fs_.data_dir() + "/data/uploads", ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  }
  testsupport::TempHome home_;
  FileServiceProcess fs_;
  std::string token_;
};

TEST_F(FileServiceUploads, CrashArchiveOfThreeMegabytesArrivesIntactWithItsHeaders) {
  // 3 * 1048576 + 123 = 3145851 bytes. The odd tail keeps the size from being a multiple of a
  // power-of-two buffer, so a lost or padded last chunk would show.
  const std::string bytes = Bytes(3 * 1024 * 1024 + 123, 7);
  const std::string path = Write("1.2.3_demo_crash.zip", bytes);
  std::string body;
  ASSERT_EQ(PostForm(fs_.base_url() + "/checkup?u=demo&agent=device-1", "FileCont", path,
                     {"Connection: Keep-Alive", "X-Auth-Token: " + token_, "User-Agent: corvanta-test;1"}, &body),
            200)
      << body;
  Json::Value answer = ParseJson(body);
  EXPECT_EQ(answer["code"].asInt(), 0);

  Json::Value list = fs_.Uploads();
  ASSERT_EQ(list.size(), 1u);
  const Json::Value& got = list[0];
  EXPECT_EQ(got["kind"].asString(), "form");
  EXPECT_EQ(got["field"].asString(), "FileCont");
  EXPECT_EQ(got["name"].asString(), "1.2.3_demo_crash.zip");
  EXPECT_EQ(got["size"].asUInt64(), bytes.size());
  EXPECT_EQ(got["sha1"].asString(), Sha1(bytes));
  // Size and SHA-1 above come from the server's own record. This reads the stored file itself, so
  // a right record over a damaged file still fails.
  EXPECT_EQ(testsupport::ReadAll(got["file"].asString()), bytes);
  EXPECT_EQ(got["query"]["u"].asString(), "demo");
  EXPECT_EQ(got["query"]["agent"].asString(), "device-1");

  const Json::Value& h = got["headers"];
  EXPECT_EQ(h["Connection"].asString(), "Keep-Alive");
  EXPECT_EQ(h["User-Agent"].asString(), "corvanta-test;1");
  // rfind with position 0 is a starts-with test. Only the prefix can be compared, since libcurl
  // makes up a new boundary for each form.
  EXPECT_EQ(h["Content-Type"].asString().rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_FALSE(h.isMember("Accept"));
  EXPECT_FALSE(h.isMember("Expect"));
  EXPECT_EQ(got["token"].asString(), "valid");
  EXPECT_EQ(got["token_user"].asString(), "demo");
  // The token is reported as present, never echoed.
  EXPECT_EQ(h["X-Auth-Token"].asString(), "(hidden)");
  // The whole upload list is turned back into text and searched, so the token is caught under
  // whatever field it might appear, not only in the header checked above.
  Json::StreamWriterBuilder w;
  EXPECT_EQ(Json::writeString(w, list).find(token_), std::string::npos);
}

TEST_F(FileServiceUploads, RefusedUploadsLeaveNothingBehindAndTheServerKeepsServing) {
  const std::string path = Write("crash.zip", Bytes(200000, 3));
  std::string body;
  // The wrong part name.
  EXPECT_EQ(PostForm(fs_.base_url() + "/checkup", "File", path, {}, &body), 400);
  // Not a form at all.
  EXPECT_EQ(fs_.Request("POST", "/checkup", "plain bytes", &body), 400);
  // A forced failure still consumes the body.
  ASSERT_TRUE(fs_.ForceStatus("/checkup", 503));
  // The forced status serves one request: the good upload further down gets its 200 with no call
  // to reset it.
  EXPECT_EQ(PostForm(fs_.base_url() + "/checkup", "FileCont", path, {}, &body), 503);
  EXPECT_EQ(fs_.Uploads().size(), 0u);
  EXPECT_EQ(StoredFiles(), 0);
  // Refused requests count too: the wrong part name, the plain body and the forced 503 make 3.
  EXPECT_EQ(fs_.Counter("/checkup"), 3);

  // Without a token the upload is still taken, and says so.
  ASSERT_EQ(PostForm(fs_.base_url() + "/checkup", "FileCont", path, {}, &body), 200);
  Json::Value list = fs_.Uploads();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["token"].asString(), "absent");
  EXPECT_EQ(StoredFiles(), 1);
}

TEST_F(FileServiceUploads, RawBodyUploadIsStoredAsSent) {
  const std::string bytes = Bytes(1024 * 1024 + 5, 11);
  std::string body;
  // As the raw-body request sends it: no Content-Type, no Accept, no Expect.
  ASSERT_EQ(fs_.Request("POST", "/upload/raw?name=../../block.bin", bytes, &body,
                        {"Content-Type:", "Accept:", "X-Auth-Token: " + token_}),
            200)
      << body;
  Json::Value list = fs_.Uploads();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["kind"].asString(), "raw");
  EXPECT_EQ(list[0]["sha1"].asString(), Sha1(bytes));
  EXPECT_EQ(list[0]["token"].asString(), "valid");
  // A name from outside cannot leave the uploads folder.
  std::string stored = list[0]["file"].asString();
  // Both checks are needed. A path such as uploads/../../block.bin would pass the prefix test and
  // still lead out of the folder, so no ".." may be left in it either.
  EXPECT_EQ(stored.rfind(fs_.data_dir() + "/data/uploads/", 0), 0u);
  EXPECT_EQ(stored.find(".."), std::string::npos);
  EXPECT_EQ(testsupport::ReadAll(stored), bytes);
}

// Checks the test client's TotpCode, which takes the base32 secret, and the server's Totp, which
// takes the decoded key, against the same published codes. Comparing the two only with each other
// would miss an error they share.
TEST(FileServiceTotp, BothImplementationsGiveTheRfc6238Codes) {
  // RFC 6238 appendix B (SHA-1), last six digits.
  const struct {
    // The last case, 20000000000, does not fit in 32 bits, so the time has to be 64 bits wide
    // through both implementations. 1111111109 and 1111111111 lie on either side of a 30-second
    // step that begins at 1111111110, hence two different codes.
    int64_t time;
    // Codes are text because leading zeros count: as a number, 005924 would shrink to 5924.
    const char* code;
  } cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
               {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
  std::string key;
  ASSERT_TRUE(fileservice::crypto::Base32Decode(testsupport::kConsoleTotpSecret, key));
  EXPECT_EQ(key, "12345678901234567890");
  for (const auto& c : cases) {
    EXPECT_EQ(FileServiceProcess::TotpCode(testsupport::kConsoleTotpSecret, c.time), c.code) << c.time;
    EXPECT_EQ(fileservice::crypto::Totp(key, c.time), c.code) << c.time;
  }
  // A secret that cannot be decoded gives no code at all, instead of a code for some other key.
  EXPECT_EQ(FileServiceProcess::TotpCode("not base32!", 59), "");
}

// Walks the console's login in the order the server asks for: a captcha, the password, the TOTP
// code, then the login token handed to the account web service. The helpers return the parsed
// answer and leave the judging to the tests, so the same helper serves for accepted and refused
// logins.
class FileServiceConsole : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs_.ok()) << fs_.error(); }
  // A console request with the client's console headers (or without them).
  int Post(const std::string& path, const Json::Value& body, Json::Value* answer, bool headers = true) {
    std::string text;
    // A null body is sent as empty text. Writing it out would send the word null instead.
    if (!body.isNull()) {
      Json::StreamWriterBuilder w;
      w["indentation"] = "";
      text = Json::writeString(w, body);
    }
    std::vector<std::string> h = {"Content-Type: application/json"};
    if (headers) h.insert(h.end(), {"x-version: 1", "x-request-id: test-agent", "x-vrc-app: com.vrcloud.corvanta"});
    std::string out;
    int status = fs_.Request("POST", path, text, &out, h);
    *answer = ParseJson(out);
    return status;
  }
  // A helper that returns a value cannot use ASSERT, which returns void, so a failed request is
  // reported here and the test goes on with an empty id.
  std::string NewCaptcha() {
    Json::Value a;
    EXPECT_EQ(Post("/i/captcha/app/captchas", Json::Value(), &a), 201);
    return a["id"].asString();
  }
  Json::Value PasswordLogin(const std::string& password, const std::string& capid, const std::string& capcode,
                            int* status = nullptr, const std::string& user = testsupport::kConsoleUser) {
    Json::Value b;
    b["type"] = "root";
    b["auth_method"] = "password";
    b["username"] = user;
    b["password"] = password;
    b["capid"] = capid;
    b["capcode"] = capcode;
    Json::Value a;
    int s = Post("/i/passport/app/login_tokens", b, &a);
    if (status) *status = s;
    return a;
  }
  // The second step repeats the user name and password and adds the checked token from the first
  // step. It carries no captcha, as that was spent on the password step.
  Json::Value MfaLogin(const std::string& checked, const std::string& code, int* status = nullptr) {
    Json::Value b;
    b["type"] = "root";
    b["auth_method"] = "mfa.totp";
    b["username"] = testsupport::kConsoleUser;
    b["password"] = testsupport::kConsolePassword;
    b["checked_token"] = checked;
    b["mfa_code"] = code;
    Json::Value a;
    int s = Post("/i/passport/app/login_tokens", b, &a);
    if (status) *status = s;
    return a;
  }
  // Console login token of the seeded account through the whole road.
  std::string LoginToken() {
    std::string id = NewCaptcha();
    // The answer has to be fetched before the login is posted, because one attempt uses the
    // captcha up and CaptchaAnswer then gives an empty string.
    Json::Value first = PasswordLogin(testsupport::kConsolePassword, id, fs_.CaptchaAnswer(id));
    Json::Value second = MfaLogin(first["data"]["checked_token"].asString(),
                                  FileServiceProcess::TotpCode(testsupport::kConsoleTotpSecret, std::time(nullptr)));
    // A failure in an earlier step ends here as an empty string, so callers have to check for that
    // before using the token.
    return second["login_token"].asString();
  }
  // Drops the HTTP status and returns the body alone. The form text goes out as given, so callers
  // percent-encode their values, as in %3B for a semicolon.
  Json::Value Form(const std::string& path, const std::string& form) {
    std::string out;
    fs_.Request("POST", path, form, &out, {"Content-Type: application/x-www-form-urlencoded"});
    return ParseJson(out);
  }
  FileServiceProcess fs_;
};

TEST_F(FileServiceConsole, CaptchaIsAPictureOfItsAnswerAndServesOneAttempt) {
  std::string id = NewCaptcha();
  EXPECT_FALSE(id.empty());
  EXPECT_LE(id.size(), 19u);  // the interface program's buffer holds 19 characters
  std::string answer = fs_.CaptchaAnswer(id);
  EXPECT_EQ(answer.size(), 4u);
  std::string png;
  ASSERT_EQ(fs_.Request("GET", "/i/captcha/app/images/" + id, "", &png), 200);
  // The first eight bytes are the PNG signature, which an error text sent with status 200 would
  // not have.
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(fs_.Request("GET", "/i/captcha/app/images/nope", "", &png), 404);

  Json::Value a;
  // The last argument leaves out the console headers, and the request is refused for that alone.
  EXPECT_EQ(Post("/i/captcha/app/captchas", Json::Value(), &a, false), 400);
  EXPECT_EQ(a["code"].asInt(), 40001);

  // A wrong answer uses the captcha up; no captcha at all is asked for.
  EXPECT_EQ(PasswordLogin(testsupport::kConsolePassword, id, answer == "0000" ? "1111" : "0000")["code"].asInt(),
            21013);
  // The answer is right this time, but the id was spent by the wrong one: 21014 for a captcha that
  // is gone, against 21013 for a wrong answer.
  EXPECT_EQ(PasswordLogin(testsupport::kConsolePassword, id, answer)["code"].asInt(), 21014);
  EXPECT_EQ(fs_.CaptchaAnswer(id), "");
  EXPECT_EQ(PasswordLogin(testsupport::kConsolePassword, "", "")["code"].asInt(), 21012);
  id = NewCaptcha();
  // With a fresh captcha answered correctly, only the password is left to refuse.
  Json::Value bad = PasswordLogin("wrong", id, fs_.CaptchaAnswer(id));
  EXPECT_EQ(bad["code"].asInt(), 22101);
  EXPECT_FALSE(bad["message"].asString().empty());
  EXPECT_FALSE(bad.isMember("login_token"));
}

TEST_F(FileServiceConsole, PasswordThenTotpGivesTheLoginToken) {
  std::string id = NewCaptcha();
  int status = 0;
  Json::Value first = PasswordLogin(testsupport::kConsolePassword, id, fs_.CaptchaAnswer(id), &status);
  // A right password still answers 401 while the second factor is due. Code 22211 and the checked
  // token tell this apart from a wrong password, which is 22101.
  EXPECT_EQ(status, 401);
  ASSERT_EQ(first["code"].asInt(), 22211);
  EXPECT_EQ(first["data"]["auth_method"].asString(), "mfa.totp");
  std::string checked = first["data"]["checked_token"].asString();
  ASSERT_FALSE(checked.empty());
  EXPECT_FALSE(first.isMember("login_token"));

  // The same code is used for the accepted login and for both refusals with 22213. Those refusals
  // therefore come from the state of the checked token and not from a different code.
  const std::string now_code = FileServiceProcess::TotpCode(testsupport::kConsoleTotpSecret, std::time(nullptr));
  // 600 seconds back is twenty steps of 30 seconds. Two such codes can be equal by chance, so the
  // next line then sends 000000 instead.
  const std::string old_code = FileServiceProcess::TotpCode(testsupport::kConsoleTotpSecret, std::time(nullptr) - 600);
  EXPECT_EQ(MfaLogin(checked, old_code == now_code ? "000000" : old_code)["code"].asInt(), 22212);
  // The checked token outlives one wrong code: the attempt above failed with 22212 and the same
  // token is accepted here.
  Json::Value second = MfaLogin(checked, now_code, &status);
  EXPECT_EQ(status, 201);
  ASSERT_TRUE(second["login_token"].isString()) << second;
  EXPECT_EQ(second["user"]["id"].asInt(), 9001);
  EXPECT_EQ(second["user"]["email"].asString(), "console-admin@example.test");
  // The checked token served its one login.
  EXPECT_EQ(MfaLogin(checked, now_code)["code"].asInt(), 22213);

  // The fifth wrong code ends the second step.
  id = NewCaptcha();
  checked = PasswordLogin(testsupport::kConsolePassword, id, fs_.CaptchaAnswer(id))["data"]["checked_token"].asString();
  // Picks a code that is certain to differ from now_code, which matters in the rare case that
  // now_code is itself 000000.
  const std::string wrong = now_code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(MfaLogin(checked, wrong)["code"].asInt(), 22212) << i;
  // Wrong codes one to four answer 22212 and the fifth 22203. After that even the right code gets
  // 22213, the same answer as for a token already used.
  EXPECT_EQ(MfaLogin(checked, wrong)["code"].asInt(), 22203);
  EXPECT_EQ(MfaLogin(checked, now_code)["code"].asInt(), 22213);

  // The account's e-mail address names it as well as its user name does.
  id = NewCaptcha();
  // The address is written with capitals here and in lower case in the login answer above, so the
  // match must not depend on case. 22211 means the password step was passed.
  EXPECT_EQ(PasswordLogin(testsupport::kConsolePassword, id, fs_.CaptchaAnswer(id), nullptr,
                          "Console-Admin@example.test")["code"]
                .asInt(),
            22211);

  // Without the second factor the password step answers the token at once.
  ASSERT_TRUE(fs_.SetConsoleAccount(testsupport::kConsoleUser, 0));
  id = NewCaptcha();
  Json::Value direct = PasswordLogin(testsupport::kConsolePassword, id, fs_.CaptchaAnswer(id), &status);
  EXPECT_EQ(status, 201);
  EXPECT_TRUE(direct["login_token"].isString()) << direct;
}

TEST_F(FileServiceConsole, AccountWebServiceTurnsTheLoginTokenIntoASessionAndTellsCertification) {
  std::string lt = LoginToken();
  ASSERT_FALSE(lt.empty());

  Json::Value session = Form("/account/vrcloudlogin", "token=" + lt + "&agent=corvanta-test%3B1");
  ASSERT_EQ(session["code"].asInt(), 0) << session;
  EXPECT_GT(session["data"]["expires_in"].asInt64(), 0);
  EXPECT_EQ(session["data"]["token_type"].asString(), "Bearer");
  Json::Value body;
  body["token"] = session["data"]["token"];
  // Using the new token on an ordinary route proves that it is a working session, and that the
  // console account is mapped to the file-service user demo.
  Json::Value info = fs_.Api("/v1/account/info", body);
  ASSERT_EQ(info["code"].asInt(), 0);
  EXPECT_EQ(info["data"]["user_name"].asString(), "demo");
  EXPECT_EQ(Form("/account/vrcloudlogin", "token=bogus&agent=x")["code"].asInt(), 2003);

  // The mapped user's second factor carries over.
  Json::Value dual;
  // Turns on the second factor for demo through the test hook. The same login token is then
  // exchanged again, so unlike the checked token it is not used up by one exchange.
  dual["action"] = "dual_factor";
  dual["login"] = "demo";
  dual["on"] = 1;
  ASSERT_EQ(fs_.Hook(dual)["code"].asInt(), 0);
  EXPECT_EQ(Form("/account/vrcloudlogin", "token=" + lt + "&agent=x")["data"]["token_type"].asString(), "DualFactor");

  // Certification: the type of the console account.
  EXPECT_EQ(Form("/account/basicinfo", "token=" + lt)["data"]["type"].asInt(), 1);
  // Takes the certification away from the account. The login token stays good, and only the
  // reported type changes from 1 to 0.
  ASSERT_TRUE(fs_.SetConsoleAccount(testsupport::kConsoleUser, -1, 0));
  Json::Value uncertified = Form("/account/basicinfo", "token=" + lt);
  EXPECT_EQ(uncertified["code"].asInt(), 0);
  EXPECT_EQ(uncertified["data"]["type"].asInt(), 0);
  Json::Value unknown = Form("/account/basicinfo", "token=bogus");
  EXPECT_EQ(unknown["code"].asInt(), 2003);
  // isMember is needed because reading a missing type as a number also gives 0, which would look
  // like an uncertified account.
  EXPECT_FALSE(unknown["data"].isMember("type"));
}

}  // namespace
