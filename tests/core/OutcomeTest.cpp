// The one mapping of transport, HTTP and answer outcomes to ErrorNo.
#include <random>

#include <gtest/gtest.h>

#include "SecretRedact.h"
#include "http/HttpOutcome.h"
#include "http/JsonRequest.h"

namespace {

TEST(Outcome, TransferTable) {
  struct Case {
    int curl;
    bool status_read;
    long status;
    const char* body;
    int want;
  } cases[] = {
      {0, true, 200, "", 0},
      {0, true, 200, R"({"code":0,"data":{}})", 0},
      {0, true, 200, R"({"code":2001})", 2001},
      {0, true, 200, R"([1,2])", 0},
      {0, true, 200, R"({"code":"4003"})", 0},
      {0, true, 200, R"(// note
{"code":123456})", 123456},
      {0, true, 400, "", 404},
      {0, true, 404, R"({"code":4003})", 4003},
      {0, true, 404, "<html>nope</html>", 3},
      {0, true, 500, R"({"code":4003})", 4003},
      {0, true, 500, R"({"data":1})", 3},
      {0, true, 502, "", 3},
      {0, true, 201, "", 3},
      {0, false, 0, "", 1},
      {42, true, 0, "", 8},
      {7, true, 0, "", 6},
      {6, true, 0, "", 7},
      {28, true, 0, "", 28},
      {77, true, 0, "", 3},
      {56, true, 0, R"({"code":5})", 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HttpOutcome::MapTransfer(c.curl, c.status_read, c.status, c.body), c.want)
        << c.curl << " " << c.status << " " << c.body;
}

TEST(Outcome, JsonAnswerTable) {
  struct Case {
    ErrorNo transfer;
    const char* answer;
    int want;
  } cases[] = {
      {Err_None, R"({"code":0,"data":{"a":1}})", 0},
      {Err_None, R"({"data":{"a":1}})", 0},
      {Err_None, R"({"code":123456})", 123456},
      {Err_None, "", 13},
      {Err_None, "<html></html>", 13},
      {Err_None, R"([{"code":1}])", 13},
      {Err_None, R"({"code":"4003"})", 13},
      {Err_None, R"({"code":{"n":1}})", 13},
      {Err_Curl_ReturnDataErr, "", 3},                       // HTTP 502, empty body
      {Err_Curl_ReturnDataErr, R"({"data":"x"})", 3},        // HTTP 500 without "code" stays a failure
      {Err_Curl_PageNotFound, R"({"msg":"bad"})", 404},      // HTTP 400 without "code"
      {ToErrorNo(4003), R"({"code":4003})", 4003},           // HTTP 500 with a code
      {Err_Curl_Operation_Timedout, "", 28},
      {Err_Curl_Operation_Timedout, R"({"code":0,"da)", 13},  // cut off mid-answer
  };
  for (const auto& c : cases) {
    Json::Value parsed;
    EXPECT_EQ(HttpOutcome::MapJsonAnswer(c.transfer, c.answer, parsed), c.want) << c.transfer << " " << c.answer;
  }
}

TEST(Outcome, CompactBodyHasSortedMembersAndNoLineFeed) {
  Json::Value body;
  body["b"] = 1;
  body["a"] = "x\xe4\xb8\xad";
  EXPECT_EQ(CJsonRequest::CompactJson(body), "{\"a\":\"x\\u4e2d\",\"b\":1}");
  Json::Value one;
  one["a"] = 1;
  EXPECT_EQ(CJsonRequest::CompactJson(one), "{\"a\":1}");
  EXPECT_EQ(CJsonRequest::CompactJson(Json::Value()), "");
}

// Received bodies on their way into a log line: JSON as it is, anything else
// described in one bounded line that carries no raw byte.
TEST(Outcome, BodyForLogTable) {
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
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png",
       R"([16 bytes, image/png] "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR")"},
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

}  // namespace
