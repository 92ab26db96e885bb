#pragma once
// Helpers shared by the handler files. Functions taking a Store& expect the
// caller to hold store.lock().
#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Server.h"

namespace fileservice {

// Item rows and their JSON form.
Json::Value ItemRow(Store& s, uint64_t xid);  // null when absent or archived
bool CanRead(const Json::Value& row, const User& u);
bool CanWrite(const Json::Value& row, const User& u);
int RoleFor(const Json::Value& row, const User& u);
Json::Value ItemJson(const Json::Value& row, const User& u);
Json::Value ChildByName(Store& s, uint64_t parent, const std::string& name);
// An item's op version counts its changes over the whole unsigned 64 bits:
// SQLite's signed column keeps its bit pattern, and the service reads and
// sends it unsigned. kNextOpVersion is the SQL of one more change (past
// 2^63 - 1 it goes on in the pattern instead of turning into a real).
uint64_t OpVersionOf(const Json::Value& row);
Json::Value OpVersionJson(const Json::Value& row);
extern const char* const kNextOpVersion;

// Adds a version to a file from a list of stored plain blocks. xid 0, or an
// id reserved by an upload that has no row yet, creates a new file under
// parent. Returns {xid, file_version}.
struct NewVersion {
  int64_t xid = 0;
  int64_t file_version = 0;
};
NewVersion AddFileVersion(Server& srv, int64_t xid, uint64_t parent, const std::string& name, const User& who,
                          uint64_t size, const std::string& sha1, const std::vector<std::string>& blocks,
                          const std::string& rsum);
// Splits bytes into blocks, stores them and adds a version (seed, test import).
NewVersion ImportBytes(Server& srv, uint64_t parent, const std::string& name, const User& who,
                       const std::string& bytes);
// Whether the real service refuses `name` for an item by its rule: one of
// the characters \ / : * ? " < > |, or as a whole (case aside) one of the
// reserved names pooldeck, con, prn, aux, nul, com0-com9, lpt0-lpt9. Routes
// that name a new item answer kNameInvalid for it; the test hooks do not
// ask (a server may hold names from elsewhere).
bool NameRuleRefuses(const std::string& name);
// Creates a folder row; returns its xid.
int64_t MakeFolder(Server& srv, uint64_t parent, const std::string& name, const User& who, int role = 6,
                   bool is_root = false, const std::string& descr = "");
// A version's block list and record; null row when absent.
Json::Value VersionRow(Store& s, uint64_t xid, int64_t file_version);
std::vector<std::string> SplitBlocks(const std::string& list);
// Sampled digest of a huge file: SHA-1 over 1 MiB at 0, size/2, size - 1 MiB.
std::string RsumOfBlocks(Store& s, const std::vector<std::string>& blocks, uint64_t size);

// The user's dynamic transfer key (created on first use).
std::string UserTransferKey(Store& s, int64_t user_xid);
User LoadUser(Store& s, int64_t user_xid);

void SeedDemo(Server& srv);
// Seeds the console account of --seed demo (caller holds the store lock).
void SeedConsoleAccount(Server& srv, int64_t user_xid);

// Issues a file-service token ("session", or "dual" for a pending second
// factor) and returns {token, expires_in, token_type}. Caller holds the lock.
Json::Value IssueToken(Server& srv, int64_t user_xid, const char* kind);

// Bytes of a stored version (its blocks in order); false when a block is
// missing or the version is larger than max_bytes.
bool ReadVersionBytes(Store& s, const Json::Value& version_row, uint64_t max_bytes, std::string& out);
// The pictures of --seed demo (caller holds the store lock).
void SeedMediaFiles(Server& srv, const User& owner);
// --seed-upgrade VERSION: writes the update files under DATA/update. Throws
// std::runtime_error when VERSION is not dotted numbers or signing fails.
void SeedUpgrade(Server& srv, const std::string& version);
// --seed-tree DEPTH:FILES: a folder tree "Tree" in demo's personal space.
void SeedTree(Server& srv, int depth, int files);

// MD5 of a stored plain block (kept beside it, computed when missing).
std::string BlockMd5(Store& s, const std::string& sha1);

// Role levels 0..6 and the bit masks the service sends for them ("role" of
// items and share members): 0, 0x1, 0x11, 0x111, 0x1111, 0x11111, 0x11111111.
int64_t RoleMask(int level);
int RoleLevel(int64_t mask);  // -1 for any other mask
// The level of a user who is neither owner nor super user on a company-space
// item: from the member list of the nearest folder (the item itself or an
// ancestor) that has one, else the item's default role (Shares.cpp).
int SharedLevel(const Json::Value& row, const User& u);
// Notices of --seed demo (caller holds the store lock).
void SeedNotices(Server& srv);

}  // namespace fileservice
