/*
 * Checks which result codes IsSqliteError accepts, extended ones included, and which it rejects.
 */
#include <gtest/gtest.h>

#include "SqliteErrorCodes.h"

TEST(SqliteErrorCodesTest, Membership) {
  for (int rc : {0, 100, 101, 27, 28, -1000, 256, 5898}) EXPECT_FALSE(IsSqliteError(rc)) << rc;
  for (int rc : {1, 5, 26, 266, 5642, 261, 262, 264, 267, 270, 516, 520, -1}) EXPECT_TRUE(IsSqliteError(rc)) << rc;
}
