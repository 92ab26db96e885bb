// The one mapping of transport, HTTP and answer outcomes to ErrorNo.

#include <gtest/gtest.h>

#include <thread>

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
{"code":123456})",
       123456},
      {0, true, 400, "", 404},
      {0, true, 404, R"({"code":4003})", 4003},
      {0, true, 404, "<html>nope</html>", 3},
      {0, true, 500, R"({"code":4003})", 4003},
      {0, true, 500, R"({"data":1})", 3},
      {0, true, 502, "", 3},
      // "Not now" from the server or a gateway: never the body's code.
      {0, true, 502, "<html><body>Bad Gateway</body></html>", 3},
      {0, true, 503, R"({"code":4003})", 3},
      {0, true, 504, R"({"code":2001})", 3},
      {0, true, 503, R"({"code":0,"data":{}})", 3},
      {0, true, 501, R"({"code":4003})", 4003},
      {0, true, 505, "<html></html>", 3},
      {0, true, 201, "", 3},
      {0, false, 0, "", 1},
      {42, true, 0, "", 8},
      {7, true, 0, "", 6},
      {6, true, 0, "", 7},
      {28, true, 0, "", 28},
      {77, true, 0, "", 51},
      {60, true, 0, "", 48},
      // Cut off on the way: what came before the cut is never read.
      {56, true, 0, R"({"code":5})", 1},
      {18, true, 0, R"({"code":5})", 1},
      {52, true, 0, "", 1},
      {55, true, 0, "", 1},
      {92, true, 0, "", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HttpOutcome::MapTransfer(c.curl, c.status_read, c.status, c.body), c.want)
        << c.curl << " " << c.status << " " << c.body;
}

TEST(Outcome, JsonAnswerTable) {
  struct Case {
    ErrorNo transfer;
    long status;
    const char* answer;
    int want;
  } cases[] = {
      {Err_None, 200, R"({"code":0,"data":{"a":1}})", 0},
      {Err_None, 200, R"({"data":{"a":1}})", 0},
      {Err_None, 200, R"({"code":123456})", 123456},
      {Err_None, 200, "", 13},
      {Err_None, 200, "<html></html>", 13},
      {Err_None, 200, R"([{"code":1}])", 13},
      {Err_None, 200, R"({"code":"4003"})", 13},
      {Err_None, 200, R"({"code":{"n":1}})", 13},
      {Err_Curl_ReturnDataErr, 502, "", 3},
      {Err_Curl_ReturnDataErr, 500, R"({"data":"x"})", 3},    // without "code" stays a failure
      {Err_Curl_PageNotFound, 400, R"({"msg":"bad"})", 404},  // without "code"
      {ToErrorNo(4003), 500, R"({"code":4003})", 4003},
      {Err_Curl_ReturnDataErr, 500, "<html>oops</html>", 13},
      // A gateway's page or any other body of a "not now" is no answer.
      {Err_Curl_ReturnDataErr, 502, "<html><body>Bad Gateway</body></html>", 3},
      {Err_Curl_ReturnDataErr, 503, "Service Unavailable", 3},
      {Err_Curl_ReturnDataErr, 504, R"([1])", 3},
      {Err_Curl_ReturnDataErr, 503, R"({"code":"x"})", 3},
      {Err_Curl_Operation_Timedout, 0, "", 28},
      {Err_Curl_Operation_Timedout, 0, R"({"code":0,"da)", 13},  // cut off mid-answer
      // A refusal's page is no answer either: the status says it all.
      {Err_Curl_ReturnDataErr, 401, "<html><body>Unauthorized</body></html>", 3},
      {Err_Curl_ReturnDataErr, 403, "<html><center>nginx</center></html>", 3},
      {Err_Curl_ReturnDataErr, 410, "Gone", 3},
      {Err_Curl_ReturnDataErr, 451, R"([1])", 3},
      {Err_Curl_PageNotFound, 400, "<html>Bad Request</html>", 404},
      {ToErrorNo(2001), 401, R"({"code":2001})", 2001},  // the service's own envelope counts
  };
  for (const auto& c : cases) {
    Json::Value parsed;
    EXPECT_EQ(HttpOutcome::MapJsonAnswer(c.transfer, c.status, c.answer, parsed), c.want)
        << c.transfer << " " << c.status << " " << c.answer;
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

// A status that refuses the request itself: a 4xx but the server's own
// time-out (408) and its rate limit (429).
TEST(Outcome, RefusalsAreTheFourHundredsButTimeOutAndRateLimit) {
  for (long s : {400L, 401L, 403L, 404L, 413L, 499L}) EXPECT_TRUE(HttpOutcome::IsRefusal(s)) << s;
  for (long s : {0L, 200L, 201L, 302L, 399L, 408L, 429L, 500L, 503L, 504L})
    EXPECT_FALSE(HttpOutcome::IsRefusal(s)) << s;
  EXPECT_TRUE(HttpOutcome::IsRefused(Err_Curl_ReturnDataErr, 413));
  // A 404 whose body carries the service's own code is the service's answer.
  EXPECT_FALSE(HttpOutcome::IsRefused(ToErrorNo(4003), 404));
}

// What one transfer learns of the statuses behind its failures 3, from the
// requests of every thread that carries its note: the last error status (none
// for a failure without one), but a refusal stays whatever fails after it;
// other results, a request under a null scope (an advisory call) and one
// after the scope tell it nothing.
TEST(Outcome, StatusNoteKeepsARefusalOverLaterFailures) {
  using HttpOutcome::NoteOnThisThread;
  HttpOutcome::StatusNote note;
  {
    HttpOutcome::StatusNoteScope scope(&note);
    NoteOnThisThread(Err_Curl_ReturnDataErr, 503);
    EXPECT_EQ(note.Status(), 503);
    NoteOnThisThread(Err_Curl_ReturnDataErr, 201);
    EXPECT_EQ(note.Status(), 0);
    NoteOnThisThread(Err_Curl_ReturnDataErr, 504);
    NoteOnThisThread(ToErrorNo(4003), 404);
    NoteOnThisThread(Err_Curl_Operation_Timedout, 0);
    EXPECT_EQ(note.Status(), 504);
    {
      HttpOutcome::StatusNoteScope advisory(nullptr);
      NoteOnThisThread(Err_Curl_ReturnDataErr, 403);
    }
    NoteOnThisThread(Err_Curl_ReturnDataErr, 502);
    EXPECT_EQ(note.Status(), 502);
    std::thread([&] {
      HttpOutcome::StatusNoteScope worker(&note);
      NoteOnThisThread(Err_Curl_ReturnDataErr, 413);
    }).join();
    NoteOnThisThread(Err_Curl_ReturnDataErr, 503);
    NoteOnThisThread(Err_Curl_ReturnDataErr, 404);
    EXPECT_EQ(note.Status(), 413);
    EXPECT_TRUE(note.Refused());
  }
  note.Clear();
  NoteOnThisThread(Err_Curl_ReturnDataErr, 404);
  EXPECT_EQ(note.Status(), 0);
}

}  // namespace
