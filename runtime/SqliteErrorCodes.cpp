/*
 * Builds a fixed set of SQLite error codes once, on first use, and tests result codes against it.
 */
#include "SqliteErrorCodes.h"

namespace {
std::set<int> MakeCodes() {
  std::set<int> codes;
  for (int c = 1; c <= 26; ++c) codes.insert(c);              // every primary error code
  // Each has 10 in its low byte: 266 is 10 + 256, and k = 21 gives 5642.
  for (int k = 0; k <= 21; ++k) codes.insert(266 + 256 * k);  // the I/O error family
  for (int c : {261, 262, 264, 267, 270, 516, 520, -1}) codes.insert(c);
  return codes;
}
}  // namespace

const std::set<int>& SqliteErrorCodes() {
  static const std::set<int> codes = MakeCodes();
  return codes;
}

bool IsSqliteError(int rc) { return SqliteErrorCodes().count(rc) != 0; }
