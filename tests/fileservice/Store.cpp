/*
 * Keeps the service's state in one SQLite database and a tree of block files, both under a single
 * data directory. The constructor makes the folders, opens the database and applies the schema;
 * after that, statements go through Query or Ids, which prepare, bind by position, step, finalize
 * and then throw if stepping failed. One, Exec and NextId are built on Query. None of these
 * methods takes the mutex, so a caller must hold it across calls that belong together. Blocks
 * bypass the database: they are found by the SHA-1 of their bytes, and the methods that write and
 * read them touch only the file system.
 */
#include "Store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Crypto.h"

namespace fileservice {

namespace {

// Runs each time a store is opened. IF NOT EXISTS keeps the rows of an earlier run, but it also
// means that a column added here does not reach a table that already exists.
const char* kSchema = R"SQL(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS companies(domain_id INTEGER PRIMARY KEY, ident TEXT UNIQUE,
  name TEXT, share_home INTEGER);
CREATE TABLE IF NOT EXISTS depts(xid INTEGER PRIMARY KEY, domain_id INTEGER,
  parent_xid INTEGER, name TEXT, xtype INTEGER);
CREATE TABLE IF NOT EXISTS users(xid INTEGER PRIMARY KEY, login TEXT, password TEXT,
  domain_id INTEGER, dept_id INTEGER, staff_name TEXT, email TEXT, phone TEXT,
  full_name TEXT, is_superuser INTEGER, super_type INTEGER, cage_home INTEGER,
  quota INTEGER, dual_factor INTEGER DEFAULT 0, root_blacklisted INTEGER DEFAULT 0,
  transfer_key TEXT, UNIQUE(domain_id, login));
CREATE TABLE IF NOT EXISTS tokens(token TEXT PRIMARY KEY, user_xid INTEGER,
  expires INTEGER, kind TEXT);
CREATE TABLE IF NOT EXISTS items(xid INTEGER PRIMARY KEY, parent_xid INTEGER,
  owner_xid INTEGER, domain_id INTEGER, is_share INTEGER, name TEXT, xtype INTEGER,
  size INTEGER DEFAULT 0, sha1 TEXT DEFAULT '', file_version INTEGER DEFAULT 0,
  op_version INTEGER DEFAULT 1, ctime INTEGER, mtime INTEGER, status INTEGER DEFAULT 0,
  role INTEGER DEFAULT 6, descr TEXT DEFAULT '', is_root INTEGER DEFAULT 0);
CREATE INDEX IF NOT EXISTS items_parent ON items(parent_xid, status);
CREATE TABLE IF NOT EXISTS versions(xid INTEGER, file_version INTEGER, size INTEGER,
  sha1 TEXT, ctime INTEGER, who TEXT, remark TEXT DEFAULT '', blocks TEXT,
  rsum TEXT DEFAULT '', PRIMARY KEY(xid, file_version));
CREATE INDEX IF NOT EXISTS versions_sha1 ON versions(sha1, size);
CREATE TABLE IF NOT EXISTS locks(xid INTEGER PRIMARY KEY, user_xid INTEGER, ctime INTEGER);
CREATE TABLE IF NOT EXISTS subscriptions(user_xid INTEGER, xid INTEGER,
  PRIMARY KEY(user_xid, xid));
CREATE TABLE IF NOT EXISTS console_accounts(id INTEGER PRIMARY KEY, username TEXT UNIQUE,
  password TEXT, email TEXT, totp_secret TEXT, mfa INTEGER DEFAULT 1,
  cert_type INTEGER DEFAULT 1, user_xid INTEGER);
CREATE TABLE IF NOT EXISTS download_log(user_xid INTEGER, xid INTEGER, file_version INTEGER,
  at INTEGER);
CREATE TABLE IF NOT EXISTS share_members(folder_xid INTEGER, member_xid INTEGER,
  kind INTEGER, level INTEGER, PRIMARY KEY(folder_xid, member_xid));
CREATE TABLE IF NOT EXISTS links(code TEXT PRIMARY KEY, kind TEXT, xid INTEGER,
  creator_xid INTEGER, password TEXT DEFAULT '', expires INTEGER DEFAULT 0,
  max_count INTEGER DEFAULT -1, used INTEGER DEFAULT 0, ctime INTEGER);
CREATE INDEX IF NOT EXISTS links_item ON links(xid, kind);
CREATE TABLE IF NOT EXISTS notices(id INTEGER PRIMARY KEY, kind TEXT, domain_id INTEGER,
  title TEXT, summary TEXT, content TEXT, issuer TEXT, ctime INTEGER,
  withdrawn INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS notice_state(user_xid INTEGER, notice_id INTEGER,
  status INTEGER DEFAULT 0, deleted INTEGER DEFAULT 0, PRIMARY KEY(user_xid, notice_id));
)SQL";

// The index counts from 1, as SQLite does. The order of the tests matters: JsonCpp's isInt64 also
// accepts an unsigned value that fits and a double without a fraction, so 2.0 is bound as the
// integer 2.
void Bind(sqlite3_stmt* st, int i, const Json::Value& v) {
  if (v.isNull()) {
    sqlite3_bind_null(st, i);
  } else if (v.isBool()) {
    sqlite3_bind_int(st, i, v.asBool() ? 1 : 0);
  } else if (v.isInt64()) {
    sqlite3_bind_int64(st, i, v.asInt64());
  } else if (v.isUInt64()) {
    // SQLite integers are signed, so values from 2^63 up are stored as negative numbers: 2^64 - 1
    // becomes -1. A reader has to cast back to unsigned to get the original.
    sqlite3_bind_int64(st, i, static_cast<sqlite3_int64>(v.asUInt64()));
  } else if (v.isDouble()) {
    sqlite3_bind_double(st, i, v.asDouble());
  } else if (v.isString()) {
    std::string s = v.asString();
    // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because s dies at the end of
    // this branch.
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  } else {
    // Arrays and objects are stored as their JSON text, which FastWriter ends with a newline.
    std::string s = Json::FastWriter().write(v);
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
}

}  // namespace

namespace {
// Starts at 1, so no store gets serial 0. It is atomic because stores may be constructed on
// different threads.
std::atomic<uint64_t> g_nextSerial{1};
}  // namespace

Store::Store(const std::string& data_dir) : dir_(data_dir), serial_(g_nextSerial++) {
  // Must come before the open below: SQLite creates a missing database file, but not a missing
  // folder. Folders that already exist are no error.
  std::filesystem::create_directories(dir_ + "/blocks");
  std::filesystem::create_directories(dir_ + "/static");
  std::string db = dir_ + "/fileservice.db";
  if (sqlite3_open(db.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + db);
  // A statement that meets another connection's lock retries for up to 5 seconds before it fails
  // as busy. Set before the schema runs, so that the schema waits too.
  sqlite3_busy_timeout(db_, 5000);
  char* err = nullptr;
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied first because SQLite allocated err and it must be given back with
    // sqlite3_free.
    std::string msg = err ? err : "schema";
    sqlite3_free(err);
    throw std::runtime_error(msg);
  }
}

Store::~Store() { sqlite3_close(db_); }

// Only the first statement in sql is compiled. Rows are keyed by column name, so two result
// columns of the same name collapse into the later one; use AS to keep both. A statement that
// yields no rows returns an empty array.
Json::Value Store::Query(const std::string& sql, const std::vector<Json::Value>& params) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db_));
  // A parameter the statement names but params does not reach stays NULL.
  for (size_t i = 0; i < params.size(); ++i) Bind(st, static_cast<int>(i + 1), params[i]);
  Json::Value rows(Json::arrayValue);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Json::Value row(Json::objectValue);
    int n = sqlite3_column_count(st);
    for (int c = 0; c < n; ++c) {
      const char* name = sqlite3_column_name(st, c);
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
          row[name] = static_cast<Json::Int64>(sqlite3_column_int64(st, c));
          break;
        case SQLITE_FLOAT:
          row[name] = sqlite3_column_double(st, c);
          break;
        case SQLITE_NULL:
          row[name] = Json::Value();
          break;
        default: {
          // The text is fetched before its length is asked for, so that the byte count describes
          // the converted text. Blobs take this path as well.
          const unsigned char* t = sqlite3_column_text(st, c);
          row[name] =
              std::string(t ? reinterpret_cast<const char*>(t) : "", static_cast<size_t>(sqlite3_column_bytes(st, c)));
        }
      }
    }
    rows.append(std::move(row));
  }
  // The message is copied before the finalize, and the throw waits until after it, so a failed
  // step neither loses its text nor leaks the statement.
  std::string err = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(st);
  if (!err.empty()) throw std::runtime_error("step: " + err);
  return rows;
}

Json::Value Store::One(const std::string& sql, const std::vector<Json::Value>& params) {
  Json::Value rows = Query(sql, params);
  // No row gives a null value, which callers test with isNull. All rows are read before the first
  // is picked.
  return rows.empty() ? Json::Value() : rows[0];
}

// Works like Query but builds no JSON. A NULL in the first column comes back as 0.
std::vector<int64_t> Store::Ids(const std::string& sql, const std::vector<Json::Value>& params) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db_));
  for (size_t i = 0; i < params.size(); ++i) Bind(st, static_cast<int>(i + 1), params[i]);
  std::vector<int64_t> ids;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
  std::string err = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(st);
  if (!err.empty()) throw std::runtime_error("step: " + err);
  return ids;
}

// Also carries BEGIN, COMMIT and ROLLBACK, which works because every call uses the same
// connection.
void Store::Exec(const std::string& sql, const std::vector<Json::Value>& params) { Query(sql, params); }

int64_t Store::LastId() { return sqlite3_last_insert_rowid(db_); }

int64_t Store::Changes() { return sqlite3_total_changes64(db_); }

// The first use of a counter seeds it, then every use adds one, so "user" starts at 101 and the
// others at 1000001. The lock must be held throughout, or two callers could read the same value
// after both updates.
int64_t Store::NextId(const char* counter) {
  Exec("INSERT OR IGNORE INTO counters(name, value) VALUES(?1, ?2)",
       {counter, static_cast<Json::Int64>(std::string(counter) == "user" ? 100 : 1000000)});
  Exec("UPDATE counters SET value = value + 1 WHERE name = ?1", {counter});
  return One("SELECT value FROM counters WHERE name = ?1", {counter})["value"].asInt64();
}

std::string Store::BlockPath(const std::string& sha1) const {
  // The first two characters name a subfolder, which spreads the files out: "ab12..." lies at
  // blocks/ab/ab12...
  return dir_ + "/blocks/" + sha1.substr(0, 2) + "/" + sha1;
}

std::string Store::PutBlock(const std::string& bytes) {
  std::string sha1 = crypto::Sha1Hex(bytes);
  std::string path = BlockPath(sha1);
  if (HasBlock(sha1)) return sha1;
  std::filesystem::create_directories(dir_ + "/blocks/" + sha1.substr(0, 2));
  // The random suffix keeps two writers of the same block apart. The temporary file is in the
  // target folder so that the rename stays within one file system.
  std::string tmp = path + ".tmp" + crypto::RandomHex(4);
  {
    std::ofstream f(tmp, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
      std::remove(tmp.c_str());
      throw std::runtime_error("cannot write block " + sha1);
    }
  }
  std::string md5 = crypto::Md5Hex(bytes);
  std::string mtmp = path + ".md5" + crypto::RandomHex(4);
  {
    std::ofstream f(mtmp, std::ios::binary);
    f << md5;
  }
  // The digest file goes first because HasBlock looks for the block's own name: once that appears,
  // the step that places its digest has already run.
  std::rename(mtmp.c_str(), (path + ".md5").c_str());
  std::rename(tmp.c_str(), path.c_str());
  return sha1;
}

bool Store::HasBlock(const std::string& sha1) const {
  // A SHA-1 in hex has 40 characters; an empty or shortened name is answered as not held without
  // looking at the disk.
  if (sha1.size() != 40) return false;
  return ::access(BlockPath(sha1).c_str(), R_OK) == 0;
}

bool Store::ReadBlock(const std::string& sha1, std::string& out) const {
  if (sha1.size() != 40) return false;
  FILE* f = std::fopen(BlockPath(sha1).c_str(), "rb");
  if (!f) return false;
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) {
    std::fclose(f);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  // An empty block reads nothing and still succeeds, since 0 equals 0. After a short read the
  // result is false and out must not be used.
  size_t n = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  return n == out.size();
}

}  // namespace fileservice
