// The item tree: personal spaces ("cage") and the company space ("share"),
// single-item operations, listings, lookups, locks, subscriptions, item
// information and version history.
#include <algorithm>
#include <set>

#include "Crypto.h"
#include "Internal.h"

namespace fileservice {

namespace {

using J = Json::Value;
// Explicit conversions to the 64-bit types of Json::Value, signed here and unsigned in U, so that
// an id, time or size bound to a statement keeps its full width.
J I(int64_t v) { return static_cast<Json::Int64>(v); }
J U(uint64_t v) { return static_cast<Json::UInt64>(v); }

// Folds only the ASCII letters, byte by byte and without a locale. The bytes of a multi-byte UTF-8
// character pass unchanged, so other letters stay case-sensitive wherever this is used.
std::string Lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The limit of 255 counts bytes, not characters. Handlers ask this before NameRuleRefuses, and a
// slash fails both, so "a/b" is answered with kBadParam and not with kNameInvalid.
bool ValidName(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.size() <= 255;
}

}  // namespace

bool NameRuleRefuses(const std::string& name) {
  if (name.find_first_of("\\/:*?\"<>|") != std::string::npos) return true;
  const std::string lower = Lower(name);
  static const char* const kReserved[] = {"pooldeck", "con", "prn", "aux", "nul"};
  for (const char* r : kReserved)
    if (lower == r) return true;
  // The length test comes first, so lower[3] is read only when it exists. It also keeps longer
  // names legal: "com1" is refused, while "com10" has five characters and passes.
  return lower.size() == 4 && (lower.rfind("com", 0) == 0 || lower.rfind("lpt", 0) == 0) && lower[3] >= '0' &&
         lower[3] <= '9';
}

namespace {

// The item of a request in the space the path names; null when it is absent,
// in the other space or not readable by the caller.
J ItemInSpace(Store& s, uint64_t xid, bool share, const User& u) {
  // Absent, archived, wrong space and unreadable all give the same null, so a handler that answers
  // kNotFound does not tell the caller which of them it was.
  J row = ItemRow(s, xid);
  if (row.isNull() || (row["is_share"].asInt() != 0) != share || !CanRead(row, u)) return J();
  return row;
}

// Climbs the parent links from `xid`, one query a step, until it meets `ancestor` or the parent 0
// above a root. An item counts as inside itself, which the move check relies on. The status is not
// looked at, so archived folders still link the chain. The guard ends the walk if the links ever
// form a ring.
bool IsInside(Store& s, uint64_t xid, uint64_t ancestor) {
  for (int guard = 0; xid != 0 && guard < 10000; ++guard) {
    if (xid == ancestor) return true;
    J row = s.One("SELECT parent_xid FROM items WHERE xid = ?1", {U(xid)});
    if (row.isNull()) return false;
    xid = static_cast<uint64_t>(row["parent_xid"].asInt64());
  }
  return false;
}

// Records one change of an item: the next op version and a new mtime in one statement. Callers run
// it after their own UPDATE and under the same lock, so that a client never reads the change with
// the old op version.
void Touch(Store& s, int64_t xid, int64_t now) {
  s.Exec(std::string("UPDATE items SET op_version = ") + kNextOpVersion + ", mtime = ?2 WHERE xid = ?1",
         {I(xid), I(now)});
}

}  // namespace

// After 9223372036854775807 comes the lowest signed value, which read as unsigned is
// 9223372036854775808, the next count. It is spelled as a subtraction so that no literal leaves
// the signed range. From there plain + 1 is right again, up to -1 (2^64 - 1), which is followed by
// 0.
const char* const kNextOpVersion =
    "(CASE WHEN op_version = 9223372036854775807 THEN -9223372036854775807 - 1 ELSE op_version + 1 END)";

// The cast keeps the bits, so a stored -1 reads as 18446744073709551615. A missing or null column
// gives 0 instead of an exception from asInt64.
uint64_t OpVersionOf(const J& row) {
  const J& v = row["op_version"];
  return v.isInt64() ? static_cast<uint64_t>(v.asInt64()) : 0;
}

// Answers must take the op version from here and not copy the column, which would be sent as a
// negative number once the count passes 2^63 - 1.
J OpVersionJson(const J& row) { return static_cast<Json::UInt64>(OpVersionOf(row)); }

// Filters by status alone. Whether the caller may see the row is a separate question, which the
// handlers put to CanRead or CanWrite afterwards.
J ItemRow(Store& s, uint64_t xid) { return s.One("SELECT * FROM items WHERE xid = ?1 AND status = 0", {U(xid)}); }

// The order of the tests matters. In a personal space only the owner has a level, and a super user
// gets 0 like everyone else. In the company space the domain is compared first, so neither
// ownership nor super user rights reach into another domain. Only a caller whom none of these
// settle costs the lookup in SharedLevel.
int RoleFor(const J& row, const User& u) {
  if (row["is_share"].asInt() == 0) return row["owner_xid"].asInt64() == u.xid ? 6 : 0;
  if (row["domain_id"].asInt64() != u.domain_id) return 0;
  if (row["owner_xid"].asInt64() == u.xid || u.is_superuser) return 6;
  return SharedLevel(row, u);
}

// Level 1 is enough to read and level 3 is needed to write, so levels 1 and 2 see an item but
// cannot change it.
bool CanRead(const J& row, const User& u) { return RoleFor(row, u) > 0; }
bool CanWrite(const J& row, const User& u) { return RoleFor(row, u) >= 3; }

// The JSON depends on the caller as well as on the row, because "role" is worked out for `u`. The
// type and the size are each sent under two keys, which have to stay equal.
J ItemJson(const J& row, const User& u) {
  J o(Json::objectValue);
  o["xid"] = row["xid"];
  o["parent_xid"] = row["parent_xid"];
  o["user_xid"] = row["owner_xid"];
  o["name"] = row["name"];
  o["xtype"] = row["xtype"];
  o["type"] = row["xtype"];
  o["sha1"] = row["sha1"];
  o["xsize"] = row["size"];
  o["size"] = row["size"];
  o["file_version"] = row["file_version"];
  o["op_version"] = OpVersionJson(row);
  o["ctime"] = row["ctime"];
  o["mtime"] = row["mtime"];
  o["is_share"] = row["is_share"];
  o["status"] = row["status"];
  // Clients get the bit mask and not the level: level 3 goes out as 0x111, and level 0 as 0.
  o["role"] = static_cast<Json::Int64>(RoleMask(RoleFor(row, u)));
  return o;
}

// Archived rows do not count, so archiving an item frees its name for a new one. The type is not
// part of the match: a file and a folder compete for the same name.
J ChildByName(Store& s, uint64_t parent, const std::string& name) {
  return s.One("SELECT * FROM items WHERE parent_xid = ?1 AND name = ?2 AND status = 0", {U(parent), name});
}

// Reads by item and version number only. Nothing here asks for the item's status or the caller's
// rights, so callers check the item row first.
J VersionRow(Store& s, uint64_t xid, int64_t v) {
  return s.One("SELECT * FROM versions WHERE xid = ?1 AND file_version = ?2", {U(xid), I(v)});
}

// Undoes the comma join of AddFileVersion: "a,b" gives two entries, and an empty list gives none.
// A trailing comma adds no empty entry, but two commas in a row do.
std::vector<std::string> SplitBlocks(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// An empty result means that there is no digest. The size is compared with 1 MiB first because
// size - mib would wrap below that. At 1.5 MiB the middle sample would start at 0.75 MiB, past the
// last possible start of 0.5 MiB, so there is none; at 2 MiB the middle and last samples coincide
// and are both hashed.
std::string RsumOfBlocks(Store& s, const std::vector<std::string>& blocks, uint64_t size) {
  const uint64_t mib = 1 << 20;
  // A client sends no rsum unless every sample is a whole 1 MiB inside the file.
  if (size < mib || size / 2 > size - mib) return {};
  std::string sample;
  for (uint64_t off : {uint64_t{0}, size / 2, size - mib}) {
    uint64_t want = mib, pos = off;
    // A sample may cross a block boundary, so each pass finds the block from `pos` again and takes
    // what that block still holds, at most `want`. If a sample starts 100 bytes before a block's
    // end, the first pass takes 100 bytes and the next goes on at offset 0 of the following block.
    while (want > 0) {
      size_t bi = static_cast<size_t>(pos / kBlockSize);
      std::string blk;
      // A list too short for the size, or a block that cannot be read, drops the whole digest; a
      // digest over part of the samples would match nothing.
      if (bi >= blocks.size() || !s.ReadBlock(blocks[bi], blk)) return {};
      uint64_t in = pos % kBlockSize;
      // A block shorter than the size says ends the sample; reading nothing would spin.
      if (in >= blk.size()) return {};
      uint64_t n = std::min<uint64_t>(want, blk.size() - in);
      sample.append(blk, in, n);
      want -= n;
      pos += n;
    }
  }
  return crypto::Sha1Hex(sample);
}

// Makes the row without asking for rights, name rules or an existing name; callers do that first.
// The space comes from the parent, and a parent that is not found counts as personal.
int64_t MakeFolder(Server& srv, uint64_t parent, const std::string& name, const User& who, int role, bool is_root,
                   const std::string& descr) {
  Store& s = srv.store();
  J p = s.One("SELECT * FROM items WHERE xid = ?1", {U(parent)});
  int64_t xid = s.NextId("item");
  int64_t now = srv.Now();
  bool share = !p.isNull() && p["is_share"].asInt() != 0;
  // Inside the company space a folder takes over the owner and the role of its parent, and the
  // `role` argument is overruled. A root folder there keeps `who` as its owner and the role it was
  // given, and so does any folder in a personal space.
  int64_t owner = share && !is_root && !p.isNull() ? p["owner_xid"].asInt64() : who.xid;
  if (share && !is_root && !p.isNull()) role = p["role"].asInt();
  s.Exec(
      "INSERT INTO items(xid, parent_xid, owner_xid, domain_id, is_share, name, xtype, ctime, "
      "mtime, role, descr, is_root) VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?7, ?8, ?9, ?10)",
      {I(xid), U(parent), I(owner), I(who.domain_id), share ? 1 : 0, name, I(now), role, descr, is_root ? 1 : 0});
  return xid;
}

// Keeps two tables in step: the item row shows the current version, and each version has a row of
// its own in `versions`. For an item that already has a row, `parent` and `name` are ignored, so a
// new version neither moves nor renames the file.
NewVersion AddFileVersion(Server& srv, int64_t xid, uint64_t parent, const std::string& name, const User& who,
                          uint64_t size, const std::string& sha1, const std::vector<std::string>& blocks,
                          const std::string& rsum) {
  Store& s = srv.store();
  int64_t now = srv.Now();
  NewVersion nv;
  std::string list;
  for (size_t i = 0; i < blocks.size(); ++i) list += (i ? "," : "") + blocks[i];
  // A nonzero xid alone does not mean that the file exists, so the row is looked up. The lookup
  // ignores the status, so an archived item still counts as existing.
  if (xid == 0 || s.One("SELECT xid FROM items WHERE xid = ?1", {I(xid)}).isNull()) {
    // A new file; an upload may have reserved its id already.
    J p = s.One("SELECT * FROM items WHERE xid = ?1", {U(parent)});
    // The same inheritance as in MakeFolder: in the company space the owner and the role come from
    // the parent. Without a parent row the file is personal and has role 6.
    bool share = !p.isNull() && p["is_share"].asInt() != 0;
    if (xid == 0) xid = s.NextId("item");
    s.Exec(
        "INSERT INTO items(xid, parent_xid, owner_xid, domain_id, is_share, name, xtype, size, "
        "sha1, file_version, ctime, mtime, role) VALUES(?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, ?8, 1, "
        "?9, ?9, ?10)",
        {I(xid), U(parent), I(share && !p.isNull() ? p["owner_xid"].asInt64() : who.xid), I(who.domain_id),
         share ? 1 : 0, name, U(size), sha1, I(now), p.isNull() ? 6 : p["role"].asInt()});
    // Must agree with the file_version that the INSERT above writes as a literal 1.
    nv.file_version = 1;
  } else {
    J row = s.One("SELECT file_version FROM items WHERE xid = ?1", {I(xid)});
    // Counted from the item row. The store lock held by the caller spans this read and the UPDATE,
    // so two uploads cannot get the same number.
    nv.file_version = row["file_version"].asInt64() + 1;
    // Content and op version change in one statement, so Touch is not needed here.
    s.Exec(std::string("UPDATE items SET size = ?2, sha1 = ?3, file_version = ?4, op_version = ") + kNextOpVersion +
               ", mtime = ?5 WHERE xid = ?1",
           {I(xid), U(size), sha1, I(nv.file_version), I(now)});
  }
  nv.xid = xid;
  // `who` is stored as the name of that moment and not as an id, so the history keeps it when the
  // user is renamed later.
  s.Exec(
      "INSERT INTO versions(xid, file_version, size, sha1, ctime, who, blocks, rsum) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      {I(xid), I(nv.file_version), U(size), sha1, I(now), who.staff_name, list, rsum});
  return nv;
}

NewVersion ImportBytes(Server& srv, uint64_t parent, const std::string& name, const User& who,
                       const std::string& bytes) {
  std::vector<std::string> blocks;
  // substr stops at the end of the bytes, so the last block is simply shorter.
  for (uint64_t off = 0; off < bytes.size(); off += kBlockSize)
    blocks.push_back(srv.store().PutBlock(bytes.substr(off, kBlockSize)));
  // Empty content still gets one block, of length zero, so that the version's block list is not
  // empty.
  if (blocks.empty()) blocks.push_back(srv.store().PutBlock(std::string()));
  // Importing under a name that exists adds a version to that item, so a second import of the same
  // file gives version 2 and not a second row.
  J existing = ChildByName(srv.store(), parent, name);
  int64_t xid = existing.isNull() ? 0 : existing["xid"].asInt64();
  return AddFileVersion(srv, xid, parent, name, who, bytes.size(), crypto::Sha1Hex(bytes), blocks,
                        RsumOfBlocks(srv.store(), blocks, bytes.size()));
}

void Server::RegisterItemRoutes() {
  // Registers the same handlers for both spaces. They capture `share` by value, so each keeps its
  // own space after the loop has moved on. Every handler in this method holds the store lock from
  // its first lookup to its last write, so what it checked is still true when it writes.
  for (bool share : {true, false}) {
    const std::string sp = share ? "share" : "cage";

    Route("/v1/cairn/" + sp + "/rename", true, [this, share](Call& c) {
      std::string name = Str(c.body, "name");
      if (!ValidName(name)) return Fail(kBadParam, "invalid name");
      if (NameRuleRefuses(name)) return Fail(kNameInvalid, "the name holds a character or word the rule refuses");
      std::lock_guard<std::mutex> g(store().lock());
      J row = ItemInSpace(store(), U64(c.body, "xid"), share, c.user);
      if (row.isNull()) return Fail(kNotFound, "no such item");
      // The root folder of a space keeps its name even for a caller who may write to it.
      if (!CanWrite(row, c.user) || row["is_root"].asInt()) return Fail(kDenied, "not allowed");
      J other = ChildByName(store(), row["parent_xid"].asUInt64(), name);
      // Finding the item itself is no clash: renaming to the present name succeeds and still
      // counts as a change.
      if (!other.isNull() && other["xid"] != row["xid"]) return Fail(kAlreadyExists, "name exists");
      store().Exec("UPDATE items SET name = ?2 WHERE xid = ?1", {row["xid"], name});
      Touch(store(), row["xid"].asInt64(), Now());
      Reply r;
      // Read again because `row` still holds the op version from before Touch. After a first
      // rename the caller gets 2, which it can send as opVer later.
      r.data["op_version"] = OpVersionJson(ItemRow(store(), row["xid"].asUInt64()));
      return r;
    });

    // Both ids are looked up in the space of the route, so nothing is moved or copied from one
    // space to the other.
    auto move_or_copy = [this, share](Call& c, bool copy) -> Reply {
      std::lock_guard<std::mutex> g(store().lock());
      J row = ItemInSpace(store(), U64(c.body, "xid"), share, c.user);
      J dst = ItemInSpace(store(), U64(c.body, "dstXid"), share, c.user);
      if (row.isNull() || dst.isNull()) return Fail(kNotFound, "no such item");
      if (dst["xtype"].asInt() != 1) return Fail(kBadParam, "target is not a folder");
      // A copy needs write access to the target only, since the source stays as it is; a move
      // changes both ends. A root folder can be neither moved nor copied.
      if (!CanWrite(dst, c.user) || (!copy && !CanWrite(row, c.user)) || row["is_root"].asInt())
        return Fail(kDenied, "not allowed");
      // Moving a folder below itself would cut it off from the root as a ring. Copying it there
      // would not end, because the new folder would show up among the children still to be copied.
      // The same folder as item and target is caught as well.
      if (IsInside(store(), dst["xid"].asUInt64(), row["xid"].asUInt64()))
        return Fail(kBadParam, "target lies inside the item");
      // Also answers a move or copy into the folder where the item already is, since the item
      // itself holds the name there.
      if (!ChildByName(store(), dst["xid"].asUInt64(), row["name"].asString()).isNull())
        return Fail(kAlreadyExists, "name exists in the target");
      if (copy) {
        // Deep copy: folders recursively, files with their current version.
        std::vector<std::pair<int64_t, int64_t>> todo{{row["xid"].asInt64(), dst["xid"].asInt64()}};
        // Each entry pairs a source item with the new folder it goes into. A folder is made before
        // its children are pushed with its id, so every entry has an existing target, and a stack
        // instead of recursion keeps deep trees off the call stack.
        while (!todo.empty()) {
          auto [src, to] = todo.back();
          todo.pop_back();
          J it = ItemRow(store(), static_cast<uint64_t>(src));
          if (it.isNull()) continue;
          if (it["xtype"].asInt() == 1) {
            // Only the name is carried over. Role and owner follow the rules of MakeFolder for the
            // target, and the description stays empty.
            int64_t nx = MakeFolder(*this, static_cast<uint64_t>(to), it["name"].asString(), c.user);
            for (const auto& ch : store().Query("SELECT xid FROM items WHERE parent_xid = ?1 AND status = 0", {I(src)}))
              todo.push_back({ch["xid"].asInt64(), nx});
          } else {
            J v = VersionRow(store(), static_cast<uint64_t>(src), it["file_version"].asInt64());
            // xid 0 makes a new item whose history starts again at version 1. The block list is
            // taken over as it is, so the copy refers to the same stored blocks and no content is
            // read or written.
            AddFileVersion(*this, 0, static_cast<uint64_t>(to), it["name"].asString(), c.user, it["size"].asUInt64(),
                           it["sha1"].asString(), SplitBlocks(v["blocks"].asString()), v["rsum"].asString());
          }
        }
      } else {
        // Only the moved row changes. Whatever lies below it refers to its xid and so comes along.
        store().Exec("UPDATE items SET parent_xid = ?2 WHERE xid = ?1", {row["xid"], dst["xid"]});
        Touch(store(), row["xid"].asInt64(), Now());
      }
      return Reply();
    };
    Route("/v1/cairn/" + sp + "/move", true, [move_or_copy](Call& c) { return move_or_copy(c, false); });
    // Takes folders too, whatever the path suggests; they are copied with everything below them.
    Route("/v1/cairn/" + sp + "/file/copy", true, [move_or_copy](Call& c) { return move_or_copy(c, true); });

    Route("/v1/cairn/" + sp + "/archive", true, [this, share](Call& c) {
      std::lock_guard<std::mutex> g(store().lock());
      J row = ItemInSpace(store(), U64(c.body, "xid"), share, c.user);
      if (row.isNull()) return Fail(kNotFound, "no such item");
      if (!CanWrite(row, c.user)) return Fail(kDenied, "not allowed");
      // The check is optional. A client that sends the op version it last saw is refused when the
      // item has changed since: with opVer 1 and a stored 3 nothing is archived.
      if (Has(c.body, "opVer") && U64(c.body, "opVer") != OpVersionOf(row))
        return Fail(4011, "the item changed meanwhile");
      // The row and its versions stay in the database; status 1 hides the item from ItemRow and
      // the listings. Rows below an archived folder are not touched.
      store().Exec("UPDATE items SET status = 1, mtime = ?2 WHERE xid = ?1", {row["xid"], I(Now())});
      return Reply();
    });

    Route("/v1/cairn/dir/" + sp + "/create", true, [this, share](Call& c) {
      std::string name = Str(c.body, "name");
      if (!ValidName(name)) return Fail(kBadParam, "invalid name");
      if (NameRuleRefuses(name)) return Fail(kNameInvalid, "the name holds a character or word the rule refuses");
      std::lock_guard<std::mutex> g(store().lock());
      J parent = ItemInSpace(store(), U64(c.body, "xid"), share, c.user);
      if (parent.isNull() || parent["xtype"].asInt() != 1) return Fail(kNotFound, "no such folder");
      if (!CanWrite(parent, c.user)) return Fail(kDenied, "not allowed");
      J same = ChildByName(store(), parent["xid"].asUInt64(), name);
      Reply r;
      // A taken name is an error that carries data: a file's id under "fileId", or the whole
      // existing folder, so that the client can go on with that folder without another lookup.
      if (!same.isNull()) {
        if (same["xtype"].asInt() != 1) {
          r = Fail(kNameTakenByFile, "a file has that name");
          r.data["fileId"] = same["xid"];
          return r;
        }
        r = Fail(kFolderExists, "folder exists");
        r.data = ItemJson(same, c.user);
        return r;
      }
      int64_t xid = MakeFolder(*this, parent["xid"].asUInt64(), name, c.user);
      // Read back from the store, so that the answer also holds the columns the INSERT left to
      // their defaults.
      r.data = ItemJson(ItemRow(store(), static_cast<uint64_t>(xid)), c.user);
      return r;
    });

    Route("/v1/cairn/dir/" + sp + "/dir/list", true, [this, share](Call& c) {
      std::lock_guard<std::mutex> g(store().lock());
      J parent = ItemInSpace(store(), U64(c.body, "xid"), share, c.user);
      if (parent.isNull()) return Fail(kNotFound, "no such folder");
      Reply r;
      // Set explicitly so that a folder without subfolders answers an empty array and not null.
      r.data = J(Json::arrayValue);
      for (const auto& row : store().Query(
               "SELECT * FROM items WHERE parent_xid = ?1 AND status = 0 AND xtype = 1 ORDER BY xid", {parent["xid"]}))
        if (CanRead(row, c.user)) r.data.append(ItemJson(row, c.user));  // a hidden folder is not listed
      return r;
    });
  }

  Route("/v1/cairn/lock", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    J row = ItemRow(store(), U64(c.body, "xid"));
    if (row.isNull() || !CanRead(row, c.user)) return Fail(kNotFound, "no such item");
    J lock = store().One("SELECT * FROM locks WHERE xid = ?1", {row["xid"]});
    // Asked before the requested status, so another user's lock stops locking and unlocking alike,
    // whatever the caller's role.
    if (!lock.isNull() && lock["user_xid"].asInt64() != c.user.xid)
      return Fail(kLockedByOther, "locked by another user");
    // Any status but 1 unlocks. Only locking needs write access; a user who has lost it since can
    // still give back a lock.
    if (I64(c.body, "status") == 1) {
      if (!CanWrite(row, c.user)) return Fail(kDenied, "not allowed");
      store().Exec("INSERT OR REPLACE INTO locks(xid, user_xid, ctime) VALUES(?1, ?2, ?3)",
                   {row["xid"], I(c.user.xid), I(Now())});
    } else {
      if (lock.isNull()) return Fail(kNotLocked, "not locked");
      store().Exec("DELETE FROM locks WHERE xid = ?1", {row["xid"]});
    }
    return Reply();
  });

  Route("/v1/cairn/lock/status", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    J row = ItemRow(store(), U64(c.body, "xid"));
    if (row.isNull() || !CanRead(row, c.user)) return Fail(kNotFound, "no such item");
    // The join supplies the holder's name. A lock whose user row is gone finds no match and is
    // reported as not locked.
    J lock = store().One(
        "SELECT l.ctime, l.user_xid, u.staff_name FROM locks l JOIN users u ON u.xid = l.user_xid "
        "WHERE l.xid = ?1",
        {row["xid"]});
    if (lock.isNull()) return Fail(kNotLocked, "not locked");
    Reply r;
    r.data = lock;
    return r;
  });

  for (bool sub : {true, false}) {
    Route(sub ? "/v1/cairn/subscribe" : "/v1/cairn/unsubscribe", true, [this, sub](Call& c) {
      std::lock_guard<std::mutex> g(store().lock());
      J row = ItemRow(store(), U64(c.body, "xid"));
      if (row.isNull() || !CanRead(row, c.user)) return Fail(kNotFound, "no such item");
      if (row["xtype"].asInt() != 1) return Fail(kBadParam, "not a folder");
      // Both statements bind the same two values in the same order. Subscribing twice, or
      // unsubscribing without a subscription, succeeds and changes nothing.
      store().Exec(sub ? "INSERT OR IGNORE INTO subscriptions(user_xid, xid) VALUES(?1, ?2)"
                       : "DELETE FROM subscriptions WHERE user_xid = ?1 AND xid = ?2",
                   {I(c.user.xid), row["xid"]});
      return Reply();
    });
  }

  Route("/v1/cairn/level/match", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    J parent = ItemRow(store(), U64(c.body, "xid"));
    if (parent.isNull() || !CanRead(parent, c.user)) return Fail(kNotFound, "no such folder");
    // The type belongs to the question: a folder asked for as a file is not found. The route
    // serves both spaces, since ItemRow does not look at the space.
    J row = store().One("SELECT * FROM items WHERE parent_xid = ?1 AND name = ?2 AND xtype = ?3 AND status = 0",
                        {parent["xid"], Str(c.body, "name"), I(I64(c.body, "xtype"))});
    if (row.isNull()) return Fail(kNotFound, "no such item");
    Reply r;
    r.data = ItemJson(row, c.user);
    return r;
  });

  Route("/v1/cairn/level/search", true, [this](Call& c) {
    std::string want = Lower(Str(c.body, "name"));
    std::lock_guard<std::mutex> g(store().lock());
    J parent = ItemRow(store(), U64(c.body, "xid"));
    if (parent.isNull() || !CanRead(parent, c.user)) return Fail(kNotFound, "no such folder");
    Reply r;
    r.data = J(Json::arrayValue);
    for (const auto& row :
         store().Query("SELECT * FROM items WHERE parent_xid = ?1 AND status = 0 ORDER BY xid", {parent["xid"]})) {
      // A substring match on one level only. An empty search text is found in every name, so it
      // returns all the children.
      if (Lower(row["name"].asString()).find(want) == std::string::npos) continue;
      J o(Json::objectValue);
      for (const char* k : {"name", "xtype", "xid", "file_version", "mtime"}) o[k] = row[k];
      r.data.append(o);
    }
    return r;
  });

  Route("/v1/logger/collect/download", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    J row = ItemRow(store(), U64(c.body, "xid"));
    if (row.isNull() || !CanRead(row, c.user)) return Fail(kNotFound, "no such item");
    // The version is logged as the client states it, or as null when it sends none; it is not
    // compared with the stored versions.
    store().Exec("INSERT INTO download_log(user_xid, xid, file_version, at) VALUES(?1, ?2, ?3, ?4)",
                 {I(c.user.xid), row["xid"], Has(c.body, "fileVer") ? J(I(I64(c.body, "fileVer"))) : J(), I(Now())});
    return Reply();
  });

  Route("/v1/cairn/info", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    J row = ItemRow(store(), U64(c.body, "xid"));
    if (row.isNull() || !CanRead(row, c.user)) return Fail(kNotFound, "no such item");
    Reply r;
    r.data = ItemJson(row, c.user);
    // "locked" tells that somebody holds a lock, be it the caller or not, while "subscribed" is
    // about the caller alone.
    J lock = store().One("SELECT user_xid FROM locks WHERE xid = ?1", {row["xid"]});
    r.data["locked"] = lock.isNull() ? 0 : 1;
    r.data["subscribed"] =
        store().One("SELECT 1 AS y FROM subscriptions WHERE user_xid = ?1 AND xid = ?2", {I(c.user.xid), row["xid"]})
                .isNull()
            ? 0
            : 1;
    r.data["desc"] = row["descr"];
    return r;
  });

  Route("/v1/cairn/ancestor/list", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    J row = ItemRow(store(), U64(c.body, "xid"));
    if (row.isNull() || !CanRead(row, c.user)) return Fail(kNotFound, "no such item");
    // The item itself first, then its parent and the folders above it, and
    // last the root folder of its space.
    Reply r;
    r.data = J(Json::arrayValue);
    r.data.append(ItemJson(row, c.user));
    uint64_t p = row["parent_xid"].asUInt64();
    // A root has parent 0, which ends the list. It also ends early at a folder that is archived or
    // missing, and the guard bounds it if the links form a ring.
    for (int guard = 0; p != 0 && guard < 10000; ++guard) {
      J a = ItemRow(store(), p);
      if (a.isNull()) break;
      r.data.append(ItemJson(a, c.user));
      p = a["parent_xid"].asUInt64();
    }
    return r;
  });

  Route("/v1/cairn/file/history/list", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    J row = ItemRow(store(), U64(c.body, "xid"));
    if (row.isNull() || !CanRead(row, c.user)) return Fail(kNotFound, "no such item");
    Reply r;
    r.data = store().Query(
        "SELECT file_version, ctime, size, who, remark FROM versions WHERE xid = ?1 "
        "ORDER BY file_version DESC",
        {row["xid"]});
    return r;
  });

  Route("/v1/cairn/file/history/remark", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    J row = ItemRow(store(), U64(c.body, "xid"));
    // Missing write access is answered like a missing item here, unlike in rename, which tells the
    // two apart.
    if (row.isNull() || !CanWrite(row, c.user)) return Fail(kNotFound, "no such item");
    J v = VersionRow(store(), row["xid"].asUInt64(), I64(c.body, "fileVer"));
    if (v.isNull()) return Fail(kNotFound, "no such version");
    store().Exec("UPDATE versions SET remark = ?3 WHERE xid = ?1 AND file_version = ?2",
                 {row["xid"], v["file_version"], Str(c.body, "remark")});
    return Reply();
  });
}

}  // namespace fileservice
