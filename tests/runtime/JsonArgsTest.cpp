// How the services read argument values: every kind against the JSON types.
#include <gtest/gtest.h>
#include <json/json.h>

#include <optional>

#include "JsonArgs.h"
#include "win32/JsonText.h"

namespace {

using namespace json_args;

Json::Value J(const char* text) {
  Json::Value v;
  EXPECT_TRUE(jsontext::ParseLenient(text, v)) << text;
  return v;
}

// The value read, or nullopt when reading threw ArgumentError.
template <class F>
auto Read(F f) -> std::optional<decltype(f())> {
  try {
    return f();
  } catch (const ArgumentError&) {
    return std::nullopt;
  }
}

TEST(JsonArgs, EveryKindAgainstEveryType) {
  struct Case {
    const char* value;  // the member "v" of the data object; nullptr: absent
    std::optional<uint64_t> id;
    std::optional<int32_t> num;
    bool flag;
    std::optional<std::string> text;
    std::optional<int64_t> integer;
  };
  const Case cases[] = {
      {nullptr, 0, 0, false, "", std::nullopt},
      {"null", 0, 0, false, "", std::nullopt},
      {"true", 1, 1, true, "true", std::nullopt},
      {"false", 0, 0, false, "false", std::nullopt},
      {"0", 0, 0, false, std::nullopt, 0},
      {"7", 7, 7, true, std::nullopt, 7},
      {"18446744073709551615", 18446744073709551615ull, std::nullopt, true, std::nullopt, std::nullopt},
      {"-1", std::nullopt, -1, true, std::nullopt, -1},
      {"2147483647", 2147483647, 2147483647, true, std::nullopt, 2147483647},
      {"2147483648", 2147483648ull, std::nullopt, true, std::nullopt, 2147483648},
      {"-2147483648", std::nullopt, -2147483648, true, std::nullopt, -2147483648},
      {"-2147483649", std::nullopt, std::nullopt, true, std::nullopt, -2147483649},
      {"3.9", 3, 3, true, std::nullopt, std::nullopt},
      {"-0.5", std::nullopt, 0, true, std::nullopt, std::nullopt},
      {"1e30", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt},
      {"0.0", 0, 0, false, std::nullopt, 0},
      {"\"12\"", std::nullopt, std::nullopt, true, "12", std::nullopt},
      {"\"\"", std::nullopt, std::nullopt, false, "", std::nullopt},
      {"\"false\"", std::nullopt, std::nullopt, true, "false", std::nullopt},
      {"\"名字\"", std::nullopt, std::nullopt, true, "名字", std::nullopt},
      {"[]", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt},
      {"[0]", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt},
      {"{}", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt},
      {"{\"a\":1}", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    Json::Value data = c.value ? J((std::string("{\"v\":") + c.value + "}").c_str()) : J("{\"other\":1}");
    EXPECT_EQ(Read([&] { return Id(data, "v"); }), c.id);
    EXPECT_EQ(Read([&] { return Int(data, "v"); }), c.num);
    EXPECT_EQ(Flag(data, "v"), c.flag);
    EXPECT_EQ(Read([&] { return Text(data, "v"); }), c.text);
    EXPECT_EQ(Read([&] { return Integer(data, "v"); }), c.integer);
    EXPECT_EQ(Copy(data, "v"), c.value ? data["v"] : Json::Value());
  }
}

TEST(JsonArgs, DataItselfAndIdLists) {
  // Null data: every key takes its default.
  Json::Value none;
  EXPECT_EQ(Id(none, "xid"), 0u);
  EXPECT_EQ(Text(none, "name"), "");
  EXPECT_TRUE(IdList(none, "xids").empty());
  // Data that is no object cannot hold keys.
  for (const char* text : {"[1]", "5", "\"x\""}) {
    Json::Value data = J(text);
    EXPECT_FALSE(Read([&] { return Id(data, "xid"); })) << text;
  }
  // Lists keep the array order; a non-array holds no ids; one bad element fails the list.
  EXPECT_EQ(IdList(J(R"({"xids":[5,1,true,9]})"), "xids"), (std::vector<uint64_t>{5, 1, 1, 9}));
  EXPECT_TRUE(IdList(J(R"({"xids":7})"), "xids").empty());
  EXPECT_TRUE(IdList(J(R"({"xids":{"a":1}})"), "xids").empty());
  EXPECT_FALSE(Read([] { return IdList(J(R"({"xids":[1,"2"]})"), "xids"); }));
  EXPECT_FALSE(Read([] { return IdList(J(R"({"xids":[1,-2]})"), "xids"); }));
  // The message names the key.
  try {
    Id(J(R"({"dstXid":"x"})"), "dstXid");
    ADD_FAILURE() << "no failure";
  } catch (const ArgumentError& e) {
    EXPECT_NE(std::string(e.what()).find("\"dstXid\""), std::string::npos) << e.what();
  }
}

// Answers, rows and records are read leniently: a value of the wrong type
// takes the fallback (here 42 or "fb") and nothing throws.
TEST(JsonArgs, LenientReadsEveryKindAgainstEveryType) {
  namespace L = json_args::lenient;
  struct Case {
    const char* value;  // the member "v"; nullptr: absent
    const char* text;
    int32_t i32;
    int64_t i64;
    uint64_t u64;
    uint64_t u64OrText;
    double number;
    bool flag;
  };
  const Case cases[] = {
      {nullptr, "fb", 42, 42, 42, 42, 42, false},
      {"null", "fb", 42, 42, 42, 42, 42, false},
      {"true", "true", 1, 1, 1, 1, 42, true},
      {"false", "false", 0, 0, 0, 0, 42, false},
      {"7", "7", 7, 7, 7, 7, 7, true},
      {"-1", "-1", -1, -1, 42, 42, -1, true},
      {"2147483648", "2147483648", 42, 2147483648, 2147483648u, 2147483648u, 2147483648.0, true},
      {"18446744073709551615", "18446744073709551615", 42, 42, 18446744073709551615ull, 18446744073709551615ull,
       18446744073709551615.0, true},
      {"3.5", "3.5", 3, 3, 3, 3, 3.5, true},
      {"-0.5", "-0.5", 0, 0, 42, 42, -0.5, true},
      {"1e30", "1e+30", 42, 42, 42, 42, 1e30, true},
      {"0.0", "0", 0, 0, 0, 0, 0, false},  // a whole real is a whole number
      // A number sent as text is a number only where the reader says so.
      {"\"12\"", "12", 42, 42, 42, 12, 42, false},
      {"\"12x\"", "12x", 42, 42, 42, 42, 42, false},
      {"\"-3\"", "-3", 42, 42, 42, 42, 42, false},
      {"\"\"", "", 42, 42, 42, 42, 42, false},
      {"\"99999999999999999999\"", "99999999999999999999", 42, 42, 42, 42, 42, false},
      {"[1]", "fb", 42, 42, 42, 42, 42, false},
      {"{\"a\":1}", "fb", 42, 42, 42, 42, 42, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    const Json::Value obj = c.value ? J((std::string("{\"v\":") + c.value + "}").c_str()) : J("{\"other\":1}");
    EXPECT_EQ(L::Text(obj, "v", "fb"), c.text);
    EXPECT_EQ(L::Int(obj, "v", 42), c.i32);
    EXPECT_EQ(L::Int64(obj, "v", 42), c.i64);
    EXPECT_EQ(L::UInt64(obj, "v", 42), c.u64);
    EXPECT_EQ(L::UInt64OrText(obj, "v", 42), c.u64OrText);
    EXPECT_EQ(L::Number(obj, "v", 42), c.number);
    EXPECT_EQ(L::Flag(obj, "v"), c.flag);
  }
  // A container that is no object holds no members; it never throws.
  for (const char* text : {"null", "[{\"v\":1}]", "5", "\"v\""}) {
    const Json::Value obj = J(text);
    EXPECT_TRUE(L::Member(obj, "v").isNull()) << text;
    EXPECT_EQ(L::Int(obj, "v", 42), 42) << text;
    EXPECT_EQ(L::Text(obj, "v"), "") << text;
  }
}

// Ids a request must give: anything but a whole number from 0 up fails,
// absent and null included.
TEST(JsonArgs, RequiredIds) {
  EXPECT_EQ(Read([] { return RequiredId(J(R"({"ID":9})"), "ID"); }), 9u);
  EXPECT_EQ(Read([] { return RequiredId(J(R"({"ID":5.0})"), "ID"); }), 5u);
  for (const char* text :
       {R"({})", R"({"ID":null})", R"({"ID":-1})", R"({"ID":"9"})", R"({"ID":true})", R"({"ID":1.5})", R"([9])"})
    EXPECT_FALSE(Read([&] { return RequiredId(J(text), "ID"); })) << text;
}

}  // namespace

namespace {

// The compact writer gives the stream writer's text without indentation,
// byte for byte; the readers kept per thread read one text after another,
// also after a text they refused or that nested too deep.
TEST(JsonText, CompactTextAndReusedReaders) {
  Json::StreamWriterBuilder stream;
  stream["indentation"] = "";
  const char* texts[] = {"null",
                         "true",
                         "0",
                         "-9223372036854775808",
                         "18446744073709551615",
                         "0.1",
                         "1e300",
                         "-2.5e-7",
                         "\"\"",
                         R"("quote \" back \\ slash / tab \t nl \n ctl \u0001 del \u007f")",
                         R"("中文 é \ud83d\ude00")",
                         "[]",
                         "{}",
                         R"({"b":[1,{"z":null,"a":[]}],"a":{"":"empty key"},"ü":1.5})",
                         R"([[[]],[{}],"x",false])"};
  for (const char* text : texts) {
    Json::Value v;
    ASSERT_TRUE(jsontext::ParseLenient(text, v)) << text;
    EXPECT_EQ(jsontext::WriteCompact(v), Json::writeString(stream, v)) << text;
  }
  Json::Value built(Json::objectValue);
  built["d"] = 3.0;
  built["n"] = Json::Int64(-1);
  built["s"] = std::string("a\0b", 3);
  EXPECT_EQ(jsontext::WriteCompact(built), Json::writeString(stream, built));

  Json::Value v;
  EXPECT_FALSE(jsontext::ParseStrict("{\"a\":1,}", v));
  EXPECT_FALSE(jsontext::ParseLenient(std::string(100000, '['), v));
  EXPECT_FALSE(jsontext::ParseStrict("[1] x", v));
  ASSERT_TRUE(jsontext::ParseStrict("{\"a\":[1,2]}", v));
  EXPECT_EQ(v["a"][1].asInt(), 2);
  ASSERT_TRUE(jsontext::ParseLenient("// note\n{\"b\":true,}", v));
  EXPECT_TRUE(v["b"].asBool());
  EXPECT_EQ(v.size(), 1u);
}

}  // namespace
