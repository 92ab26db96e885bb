#pragma once
// The SQLite results that every part of the task database counts as failure.
// Anything else, 0, SQLITE_ROW and SQLITE_DONE included, is success.
#include <set>

const std::set<int>& SqliteErrorCodes();
bool IsSqliteError(int rc);
