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

}  // namespace

namespace {

// The compact writer gives the stream writer's text without indentation,
// byte for byte; the readers kept per thread read one text after another,
// also after a text they refused or that nested too deep.
TEST(JsonText, CompactTextAndReusedReaders) {
  Json::StreamWriterBuilder stream;
  stream["indentation"] = "";
  const char* texts[] = {
      "null", "true", "0", "-9223372036854775808", "18446744073709551615", "0.1", "1e300", "-2.5e-7", "\"\"",
      R"("quote \" back \\ slash / tab \t nl \n ctl \u0001 del \u007f")", R"("中文 é \ud83d\ude00")", "[]", "{}",
      R"({"b":[1,{"z":null,"a":[]}],"a":{"":"empty key"},"ü":1.5})", R"([[[]],[{}],"x",false])"};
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
