/*
 * Pins down the JSON envelope of an RPC request and of its answer: ToJsonString and Text write one
 * compact line with sorted keys and a line feed, and Parse reads such text back into the struct,
 * returning false for input it rejects. The writing tests compare exact bytes, so a change in
 * spacing, key order or escaping fails them. The strict reading tests are tables of text, verdict
 * and expected field.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include "RpcEnvelope.h"

TEST(RpcEnvelope, WritesCompactSortedTextsWithLineFeed) {
  RPC_COMMON_CALL call;
  call.func = "taskCountChanged";
  call.m_InputData = 3;
  EXPECT_EQ(call.ToJsonString(), "{\"data\":3,\"func\":\"taskCountChanged\"}\n");

  RPC_COMMON_CALL empty;
  EXPECT_EQ(empty.ToJsonString(), "{\"data\":null,\"func\":\"\"}\n");

  // func is set on the answer but must not show up in its text, unlike on a request.
  RPC_COMMON_RETURN ret;
  ret.code = 2001;
  ret.func = "never written";
  ret.data["cancel"] = true;
  EXPECT_EQ(ret.ToJsonString(), "{\"code\":2001,\"data\":{\"cancel\":true}}\n");
}

// A request written straight from its arguments is the text of the whole
// envelope written as one object: the same bytes for every kind of argument.
TEST(RpcEnvelope, RequestTextIsTheEnvelopeObjectsText) {
  Json::Value rows(Json::arrayValue);
  for (int i = 0; i < 3; ++i) {
    Json::Value r(Json::objectValue);
    // 100000000000 needs more than 32 bits, and the quotes, backslash, line feed and tab in NAME
    // need escaping, so both kinds of value are covered.
    r["ID"] = Json::UInt64(100000000000ULL + i);
    r["NAME"] = "报告 \"" + std::to_string(i) + "\"\\\n\t.docx";
    r["SIZE"] = 4096.5;
    r["z"] = Json::Value(Json::nullValue);
    rows.append(r);
  }
  Json::Value nested(Json::objectValue);
  nested["data"] = rows;
  nested["type"] = 2;
  const Json::Value cases[] = {Json::Value(),
                               Json::Value(3),
                               Json::Value("a\u00e9\""),
                               rows,
                               nested,
                               Json::Value(Json::objectValue),
                               Json::Value(Json::arrayValue)};
  // Three names by seven data values give 21 comparisons; the last name holds a quote and a
  // backslash, so func needs escaping as well.
  for (const char* func : {"", "insert_tf_items", "名字\"\\"}) {
    for (const Json::Value& data : cases) {
      Json::Value root(Json::objectValue);
      root["func"] = func;
      root["data"] = data;
      EXPECT_EQ(RPC_COMMON_CALL::Text(func, data), rpc_envelope::WriteLine(root));
    }
  }
}

TEST(RpcEnvelope, RequestRoundTripKeepsNonAsciiText) {
  RPC_COMMON_CALL call;
  call.func = "downloadFiles";
  call.m_InputData["NAME"] = "报告 #1;.docx";
  RPC_COMMON_CALL back;
  ASSERT_TRUE(RPC_COMMON_CALL::Parse(call.ToJsonString(), back));
  EXPECT_EQ(back.func, "downloadFiles");
  EXPECT_EQ(back.m_InputData["NAME"].asString(), "报告 #1;.docx");
}

TEST(RpcEnvelope, ReadsRequestsStrictly) {
  struct Case {
    const char* text;
    bool ok;
    const char* func;
  } cases[] = {
      {"{\"data\":[1,2],\"func\":\"a\"}", true, "a"},
      {"{\"data\":1}", true, ""},               // missing func: empty name
      {"{\"func\":\"a\"} // note", false, ""},  // comments are not allowed
      {"/* c */ {\"func\":\"a\"}", false, ""},
      {"\"just a string\"", false, ""},  // root must be object or array
      {"[1,2]", false, ""},              // an array has no fields
      {"{\"func\":12}", false, ""},      // func must be text
      {"{\"func\":", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    RPC_COMMON_CALL out;
    EXPECT_EQ(RPC_COMMON_CALL::Parse(c.text, out), c.ok) << c.text;
    // func is compared only after a successful Parse; for rejected text the table's empty name is
    // just a filler.
    if (c.ok) {
      EXPECT_EQ(out.func, c.func) << c.text;
    }
  }
}

TEST(RpcEnvelope, ReadsAnswersStrictly) {
  // The code ends up as an int: 7.9 is cut to 7, while 1e20 is far above the int range and fails
  // the whole parse. A string is refused even when it spells a number.
  struct Case {
    const char* text;
    bool ok;
    int code;
  } cases[] = {
      {"{\"code\":0,\"data\":null}", true, 0},
      {"{\"code\":-1,\"msg\":\"x\"}", true, -1},
      {"{\"code\":-1 ,\"msg\":\"fail to parse input Json data !\"}", true, -1},
      {"{\"data\":5}", true, 0},       // missing code reads as 0
      {"{\"code\":7.9}", true, 7},     // a real is truncated
      {"{\"code\":\"0\"}", false, 0},  // a string code is rejected
      {"{\"code\":[0]}", false, 0},
      {"{\"code\":{}}", false, 0},
      {"{\"code\":1e20}", false, 0},  // does not fit
      {"{\"code\":0} # c", false, 0},
      {"not json", false, 0},
  };
  for (const auto& c : cases) {
    RPC_COMMON_RETURN out;
    EXPECT_EQ(RPC_COMMON_RETURN::Parse(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out.code, c.code) << c.text;
    }
  }
  RPC_COMMON_RETURN out;
  ASSERT_TRUE(RPC_COMMON_RETURN::Parse("{\"code\":0,\"data\":{\"id\":42}}", out));
  EXPECT_EQ(out.data["id"].asInt(), 42);
}
