// The daemon's answers of requests that fail before anything is sent (the
// argument rules themselves: tests/runtime/JsonArgsTest.cpp).
#include <gtest/gtest.h>
#include <json/json.h>

#include "HomeTest.h"
#include "RPCService/RpcService.h"

// The dispatcher itself, for requests that fail before anything is sent: it
// answers every one of them and never lets a failure out.
class DaemonInvoke : public testsupport::HomeTest {};

TEST_F(DaemonInvoke, FailuresBeforeAnyRequestAreAnswered) {
  // A session handed over (to a host nothing here ever reaches): the
  // arguments are read only once there is one.
  ASSERT_EQ(CRpcService::invoke(R"({"func":"init_client_context","data":{"deviceId":"d"}})"),
            "{\"code\":0,\"data\":null}\n");
  ASSERT_EQ(CRpcService::invoke(R"({"func":"init_user_info","data":{"token":"t","host_api":"//127.0.0.1:9"}})"),
            "{\"code\":0,\"data\":null}\n");
  struct Case {
    const char* request;
    const char* answer;
  } cases[] = {
      {"{", R"({"code":-1 ,"msg":"fail to parse input Json data !"})"},
      {R"({"func":"file_lock","data":{}} trailing)", R"({"code":-1 ,"msg":"fail to parse input Json data !"})"},
      {R"({"func":"FILE_LOCK"})", "{\"code\":-1,\"data\":null,\"msg\":\"API not exist!\"}\n"},
      {R"({"func":"cairn_delete","data":{"xid":-5}})",
       "{\"code\":-1,\"msg\":\"\\\"xid\\\" is a negative number, not an id\"}\n"},
      {R"({"func":"system_notice_delete","data":{"announceId":{}}})",
       "{\"code\":-1,\"msg\":\"\\\"announceId\\\" is not a number\"}\n"},
      {R"({"func":"init_client_context","data":{"deviceId":1}})",
       "{\"code\":-1,\"msg\":\"\\\"deviceId\\\" is not a text\"}\n"},
      {R"({"func":"cairn_batch_move","data":"xids"})", "{\"code\":-1,\"msg\":\"\\\"data\\\" is not an object\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(CRpcService::invoke(std::string(c.request)), c.answer) << c.request;
  // Each call is logged, the failed parse included, the request as a bounded
  // escaped line.
  EXPECT_NE(AllLogs().find("CRpcService::invoke()called，input data:[1 bytes, text] \"{\",output data:"),
            std::string::npos);
}
