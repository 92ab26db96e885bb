#pragma once
// A fresh task database in a temporary home, with the ID counters seeded
// from it, and the operators that the RPC functions call.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "EditMessageTableOperators.h"
#include "FolderTableOperators.h"
#include "IDGenerator/IDGenerator.h"
#include "LedgerJson.h"
#include "MultiTableOperators.h"
#include "TableOperator.h"
#include "TempHome.h"
#include "user_db.h"

class LedgerFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, Open()) << openMsg; }

  // (Re)opens the database file of this test and seeds the counters from it.
  int Open() {
    db.reset();
    db = std::make_unique<UseDBImplV0>();
    openMsg.clear();
    int r = db->initializeDb(dbPath(), openMsg);
    if (r == 0) db->ids().init(*db);
    return r;
  }

  std::string dbPath() const { return home.file("demo_alice.db"); }

  static std::string W(const Json::Value& v) { return ledger_json::WriteFast(v); }

  // Rows of a statement on a second, raw connection, as "a|b|c" lines.
  std::string Raw(const std::string& sql) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(dbPath().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::string out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
          if (i) out += "|";
          const unsigned char* t = sqlite3_column_text(stmt, i);
          out += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        out += "\n";
      }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return out;
  }

  testsupport::TempHome home;
  std::unique_ptr<UseDBImplV0> db;
  std::string openMsg;
};
