/*
 * Runs secret::Redact over JSON, header, form and request-line text and compares the whole output,
 * so a case fails when a secret survives and also when its surroundings change; an unquoted number
 * is masked without quotes, and null stays.
 */
#include <gtest/gtest.h>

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
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(secret::Redact(in), want) << in;
}
