#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "SecretRedact.h"

TEST(SecretRedactTest, MasksKnownSecretsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"token":"t1","code":0})", R"({"token":"***","code":0})"},
      {R"({"Password" : "p\"w"})", R"({"Password" : "***"})"},
      {R"({"hexKey":12345,"x":1})", R"({"hexKey":***,"x":1})"},
      {"Authorization: Bearer abc\r\nAccept: */*\r\n", "Authorization: ***\r\nAccept: */*\r\n"},
      {"account=demo&password=demo123&x=1", "account=demo&password=***&x=1"},
      {"GET /api?token=zz HTTP", "GET /api?token=*** HTTP"},
      {"plain text with nothing", "plain text with nothing"},
      {R"({"token":null})", R"({"token":null})"},
      {R"({"Env.client_key":"ck","Env.xid":7})", R"({"Env.client_key":"***","Env.xid":7})"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(secret::Redact(in), want) << in;
}

// Received bodies on their way into a log line: JSON as it is, anything else
// described in one bounded line that carries no raw byte.
TEST(SecretRedactTest, BodyForLogTable) {
  using namespace std::string_literals;
  struct Case {
    std::string body;
    const char* content_type;
    std::string want;
  } cases[] = {
      {R"({"code":0,"data":[1,2]})", "", R"({"code":0,"data":[1,2]})"},
      {R"([1,{"a":"b"}])", "text/plain", R"([1,{"a":"b"}])"},
      {"{\n  \"token\": \"t\"\n}", "", "{\n  \"token\": \"t\"\n}"},  // Redact masks it later
      {"", "", ""},
      {R"({"a":1}<html>)", "", R"x([13 bytes, text] "{\"a\":1}<html>")x"},
      {"null", "", R"([4 bytes, text] "null")"},
      {"// note\n{}", "", R"([10 bytes, text] "// note\n{}")"},
      {"<p>\xe4\xbd\xa0\xe5\xa5\xbd</p>", "", "[13 bytes, text] \"<p>\xe4\xbd\xa0\xe5\xa5\xbd</p>\""},
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png", R"([16 bytes, image/png] "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR")"},
      {"\x89PNG\r\n\x1a\n"s, "", R"([8 bytes, PNG] "\x89PNG\r\n\x1a\n")"},
      {"\x1f\x8b\x08"s + std::string(100, 'z'), "",
       "[103 bytes, gzip] \"\\x1f\\x8b\\x08" + std::string(61, 'z') + "\"..."},
      {"\xff\xd8\xff\xe0", "", R"([4 bytes, JPEG] "\xff\xd8\xff\xe0")"},
      {"PK\x03\x04", "", R"([4 bytes, ZIP] "PK\x03\x04")"},
      {"%PDF-1.7", "", R"([8 bytes, PDF] "%PDF-1.7")"},
      {"\x01\xc3\xa9\\\"\x7f"s, "", R"([6 bytes, binary] "\x01\xc3\xa9\\\"\x7f")"},
      {std::string(1000, 'a'), "", "[1000 bytes, text] \"" + std::string(64, 'a') + "\"..."},
      // A character that would cross the 64-byte edge is left out whole.
      {std::string(63, 'a') + "\xe4\xbd\xa0", "", "[66 bytes, text] \"" + std::string(63, 'a') + "\"..."},
      {"oops", "text/plain\r\nX-Injected: 1", R"([4 bytes, text/plain\r\nX-Injected: 1] "oops")"},
  };
  for (const auto& c : cases) EXPECT_EQ(secret::BodyForLog(c.body, c.content_type), c.want) << c.body;

  // Whatever the bytes and however long, a description is one short line.
  std::mt19937 gen(7);
  std::string noise(300000, '\0');
  for (auto& b : noise) b = static_cast<char>(gen());
  std::string long_type(500, '\n');
  for (const auto& [body, type] : {std::pair{noise, std::string()}, std::pair{noise, long_type},
                                   std::pair{std::string(5000, '\n'), std::string()}}) {
    std::string line = secret::BodyForLog(body, type);
    EXPECT_LE(line.size(), 600u);
    for (unsigned char ch : line) ASSERT_TRUE(ch >= 0x20 && ch != 0x7f) << line;
  }
}

// Requests and answers of any size make lines of a bounded size: a large JSON
// text shows its start, with every secret in it masked even where the cut
// falls inside a value.
TEST(SecretRedactTest, BodyForLogBoundsLargeJson) {
  std::string big = R"({"token":"tok-SECRET","rows":[)";
  while (big.size() < 3 * 1024 * 1024) big += R"({"name":"a\"b","size":12},)";
  big += R"({"password":"pw-SECRET"}]})";
  std::string line = secret::BodyForLog(big);
  EXPECT_LT(line.size(), 40u * 1024);
  EXPECT_EQ(line.rfind("[" + std::to_string(big.size()) + " bytes, text] \"{\\\"token\\\":\\\"***\\\",", 0), 0u)
      << line.substr(0, 200);
  EXPECT_EQ(line.substr(line.size() - 4), "\"...");
  EXPECT_EQ(line.find("SECRET"), std::string::npos);
  for (unsigned char ch : line) ASSERT_TRUE(ch >= 0x20 && ch != 0x7f);

  // The same with the cut inside the secret's value.
  std::string cut = std::string(64 - 11, ' ') + R"({"token":"tok-SECRET-LONGER-THAN-THE-CUT"})";
  cut += std::string(40 * 1024, ' ');
  EXPECT_EQ(secret::BodyForLog(cut).find("SECRET"), std::string::npos);
  std::string form = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx&password=pw-SECRET-VALUE&more";
  EXPECT_EQ(secret::BodyForLog(form + std::string(100, '.')).find("SECRET"), std::string::npos);
}
