// The older block requests: the v2 prepare with its "stub" list, the block
// fetch whose answer carries a text header before the payload, the v2 create
// and the update form of "exists" (both with "stub" lists), the commit form
// with "blockCommitInfo", the raw block POST of the oldest uploader and the
// tiny "exists".
//
// Decisions of the stand-in:
// - An upload that needs no bytes (the server holds the content, or the file
//   is empty) is completed at once and answered 4006 with the file's "xid"
//   and "file_version": both requests and their uploader read that as done.
//   19 (committed at once) is never sent, since the uploader would go on to
//   commit an upload that no longer exists.
// - 11 (target exists) answers a create whose name is taken by a folder, with
//   "__data__"."file" {fileId, fileVer, opVer} of that folder; 4010 (with
//   "data"."xid") a create whose name is taken by a file (the uploader then
//   sends the update); 4005 an update of a file to the content it already has.
// - The block fetch (POST /block/legacy/download) answers
//   "CAIRNBLK/1;code=0;xid=X;sha1=S;md5=M;bid=I;stub=T;ver=V;size=HEX\n" and
//   then the plain block bytes; a failure is an HTTP error status with the
//   JSON envelope (which holds no ";"), so it can never pass for a block.
// - The raw block POST (POST /block/legacy/upload, "X-Auth-Token") carries no
//   block description: the block is recognised by the SHA-1 of its bytes among
//   the blocks that the caller's open uploads still need.
// - The legacy commit answers code 0 with null "data" when committed, and with
//   "data" = [{"i","t"}] (the stubs the caller sent) for blocks still missing.
#include <deque>

#include "Crypto.h"
#include "Internal.h"

namespace fileservice {

namespace {

using J = Json::Value;
J I(int64_t v) { return static_cast<Json::Int64>(v); }

// Stubs of the v2 prepare: which block of which version they fetch.
struct Stub {
  int64_t xid = 0;
  int64_t version = 0;
  int64_t index = 0;
  std::string sha1;
};
std::mutex g_stubs_mu;
std::map<std::string, Stub> g_stubs;
std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> g_stub_order;

void AddStub(const std::string& id, const Stub& s) {
  constexpr size_t kMax = 1000000;
  auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> g(g_stubs_mu);
  while (!g_stub_order.empty() &&
         (g_stub_order.size() >= kMax || now - g_stub_order.front().first > std::chrono::hours(24))) {
    g_stubs.erase(g_stub_order.front().second);
    g_stub_order.pop_front();
  }
  g_stubs[id] = s;
  g_stub_order.emplace_back(now, id);
}

std::string LowerHex(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool IsSha1Hex(const std::string& s) {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

struct Offer {
  int64_t i = 0;
  std::string s, w;
};

// The "blockInfo" of the v2 requests: one entry per block of the file.
bool ReadOffers(const J& info, uint64_t size, std::vector<Offer>& out) {
  if (!info.isNull() && !info.isArray()) return false;
  int64_t count = static_cast<int64_t>((size + kBlockSize - 1) / kBlockSize);
  std::vector<bool> seen(static_cast<size_t>(count), false);
  for (const auto& e : info) {
    Offer o;
    o.i = I64(e, "i", -1);
    o.s = LowerHex(Str(e, "s"));
    o.w = LowerHex(Str(e, "w"));
    if (o.i < 0 || o.i >= count || !IsSha1Hex(o.s) || seen[static_cast<size_t>(o.i)]) return false;
    seen[static_cast<size_t>(o.i)] = true;
    out.push_back(o);
  }
  return out.size() == static_cast<size_t>(count);
}

void PutUnsigned(std::string& h, const char* name, uint64_t v) {
  h += ';';
  h += name;
  h += '=';
  h += std::to_string(v);
}

}  // namespace

void Server::RegisterLegacyBlockRoutes() {
  // --- download ---

  Route("/v2/cairn/file/download/prepare", true, [this](Call& c) {
    std::lock_guard<std::mutex> g(store().lock());
    J row = ItemRow(store(), U64(c.body, "xid"));
    if (row.isNull() || !CanRead(row, c.user)) return Fail(kNotFound, "no such file");
    if (row["xtype"].asInt() != 0) return Fail(kBadParam, "not a file");
    int64_t want = I64(c.body, "fileVer");
    J v = VersionRow(store(), row["xid"].asUInt64(), want > 0 ? want : row["file_version"].asInt64());
    if (v.isNull()) return Fail(kNotFound, "no such version");
    std::vector<std::string> blocks = SplitBlocks(v["blocks"].asString());
    bool empty = v["size"].asUInt64() == 0;
    Reply r;
    r.data["xid"] = row["xid"];
    r.data["file_version"] = v["file_version"];
    r.data["size"] = v["size"];
    r.data["block_max"] = empty ? I(-1) : I(static_cast<int64_t>(blocks.size()) - 1);
    r.data["stub"] = J(Json::arrayValue);
    if (empty) return r;
    for (size_t i = 0; i < blocks.size(); ++i) {
      Stub s{row["xid"].asInt64(), v["file_version"].asInt64(), static_cast<int64_t>(i), blocks[i]};
      std::string id = crypto::RandomHex(16);
      AddStub(id, s);
      J e(Json::objectValue);
      e["i"] = I(static_cast<int64_t>(i));
      e["t"] = id;
      e["s"] = blocks[i];
      e["w"] = BlockMd5(store(), blocks[i]);
      r.data["stub"].append(e);
    }
    return r;
  });

  // The block fetch of the sequential downloader: the answer is a header and
  // the plain payload.
  http_->Post("/block/legacy/download", [this](const httplib::Request& req, httplib::Response& res) {
    if (BeforeRaw("/block/legacy/download", res)) return;
    auto fail = [&](int status, int code, const char* msg) {
      WriteReply(res, Fail(code, msg));
      res.status = status;
      AfterRaw("/block/legacy/download", res);
    };
    J body;
    if (!ParseJson(req.body, body) || !body.isObject()) return fail(400, kBadParam, "body is not a JSON object");
    auto user = Authenticate(Str(body, "token"));
    if (!user) return fail(401, kLoginRequired, "login required");
    Stub s;
    {
      std::lock_guard<std::mutex> g(g_stubs_mu);
      auto it = g_stubs.find(Str(body, "stub"));
      if (it == g_stubs.end()) return fail(404, kNotFound, "unknown stub");
      s = it->second;
    }
    if (static_cast<int64_t>(U64(body, "xid")) != s.xid || I64(body, "bid", -1) != s.index ||
        LowerHex(Str(body, "sha1")) != s.sha1)
      return fail(404, kNotFound, "the stub names another block");
    std::string md5;
    {
      std::lock_guard<std::mutex> g(store().lock());
      J row = ItemRow(store(), static_cast<uint64_t>(s.xid));
      if (row.isNull() || !CanRead(row, *user)) return fail(404, kNotFound, "no such file");
      md5 = BlockMd5(store(), s.sha1);
    }
    std::string bytes;
    if (!store().ReadBlock(s.sha1, bytes)) return fail(500, 5, "the block cannot be read");
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zx", bytes.size());
    std::string out = "CAIRNBLK/1;code=0";
    PutUnsigned(out, "xid", static_cast<uint64_t>(s.xid));
    out += ";sha1=" + s.sha1 + ";md5=" + md5;
    PutUnsigned(out, "bid", static_cast<uint64_t>(s.index));
    out += ";stub=" + Str(body, "stub");
    PutUnsigned(out, "ver", static_cast<uint64_t>(s.version));
    out += ";size=";
    out += hex;
    out += '\n';
    out += bytes;
    res.status = 200;
    res.set_content(std::move(out), "application/octet-stream");
    AfterRaw("/block/legacy/download", res);
  });

  // --- upload ---

  // Opens (or completes at once) an upload of a new file (target 0) or of a
  // new version of target; answers the blocks still needed as "stub".
  auto open = [this](Call& c, const J& parent, const J& target, const std::string& name) -> Reply {
    uint64_t size = U64(c.body, "size");
    std::string sha1 = LowerHex(Str(c.body, "sha1"));
    std::vector<Offer> offers;
    if (!IsSha1Hex(sha1) || !ReadOffers(c.body["blockInfo"], size, offers))
      return Fail(kBadParam, "sha1 or blockInfo does not fit the size");
    std::unique_lock<std::mutex> g(store().lock());
    Reply r;
    if (!target.isNull() && target["sha1"].asString() == sha1 && target["size"].asUInt64() == size) {
      r = Fail(kNotModified, "content equals the stored version");
      r.data["xid"] = target["xid"];
      r.data["file_version"] = target["file_version"];
      return r;
    }
    J known = size == 0 ? J()
                        : store().One("SELECT * FROM versions WHERE sha1 = ?1 AND size = ?2 LIMIT 1",
                                      {sha1, static_cast<Json::UInt64>(size)});
    if (size == 0 || !known.isNull()) {
      if (size == 0 && sha1 != crypto::Sha1Hex("")) return Fail(kDigestMismatch, "an empty file has another SHA-1");
      std::vector<std::string> blocks =
          size == 0 ? std::vector<std::string>{store().PutBlock("")} : SplitBlocks(known["blocks"].asString());
      NewVersion nv = AddFileVersion(*this, target.isNull() ? 0 : target["xid"].asInt64(), parent["xid"].asUInt64(),
                                     name, c.user, size, sha1, blocks, size == 0 ? "" : known["rsum"].asString());
      r = Fail(kBlocksStored, "the server holds the content; the file is stored");
      r.data["xid"] = I(nv.xid);
      r.data["file_version"] = I(nv.file_version);
      return r;
    }
    UploadSession up;
    up.user = c.user.xid;
    up.parent = parent["xid"].asUInt64();
    up.target = target.isNull() ? 0 : target["xid"].asInt64();
    up.name = name;
    up.sha1 = sha1;
    up.size = size;
    up.encrypted = false;  // these uploaders never encrypt
    int64_t xid = up.target ? up.target : store().NextId("item");
    int64_t ver = up.target ? target["file_version"].asInt64() + 1 : 1;
    g.unlock();
    std::lock_guard<std::mutex> ug(uploads_mu);
    while (up.target && uploads.count(std::make_pair(xid, ver))) ++ver;
    UploadSession& s = uploads[std::make_pair(xid, ver)] = up;
    r.data["xid"] = I(xid);
    r.data["file_version"] = I(ver);
    r.data["stub"] = J(Json::arrayValue);
    for (const Offer& o : offers) {
      UploadBlockSlot& slot = s.blocks[o.i];
      slot.strong = o.s;
      slot.weak = o.w;
      slot.size = o.i + 1 < static_cast<int64_t>((size + kBlockSize - 1) / kBlockSize)
                      ? kBlockSize
                      : size - static_cast<uint64_t>(o.i) * kBlockSize;
      if (store().HasBlock(o.s)) {
        slot.plain = o.s;
        continue;
      }
      J e(Json::objectValue);
      e["i"] = I(o.i);
      e["t"] = crypto::RandomHex(16);
      r.data["stub"].append(e);
    }
    return r;
  };

  Route("/v2/cairn/file/upload/create", true, [this, open](Call& c) {
    std::string name = Str(c.body, "name");
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name.size() > 255)
      return Fail(kBadParam, "invalid name");
    if (NameRuleRefuses(name)) return Fail(kNameInvalid, "the name holds a character or word the rule refuses");
    J parent, existing;
    {
      std::lock_guard<std::mutex> g(store().lock());
      parent = ItemRow(store(), U64(c.body, "xid"));
      if (parent.isNull() || parent["xtype"].asInt() != 1 || !CanRead(parent, c.user))
        return Fail(kNotFound, "no such folder");
      if (!CanWrite(parent, c.user)) return Fail(kDenied, "not allowed");
      existing = ChildByName(store(), parent["xid"].asUInt64(), name);
    }
    if (!existing.isNull() && existing["xtype"].asInt() != 0) {
      Reply r = Fail(kNameTakenByFile, "a folder has that name");
      J& f = r.extra["__data__"]["file"];
      f["fileId"] = existing["xid"];
      f["fileVer"] = existing["file_version"];
      f["opVer"] = OpVersionJson(existing);
      return r;
    }
    if (!existing.isNull()) {
      Reply r = Fail(kAlreadyExists, "a file has that name");
      r.data["xid"] = existing["xid"];
      return r;
    }
    return open(c, parent, J(), name);
  });

  // "exists" with a "blockInfo" is the update request of the oldest
  // uploader; without one it stays the content check of the live engines.
  {
    Handler plain = routes_.at("/v2/cairn/file/upload/exists").second;
    Route("/v2/cairn/file/upload/exists", true, [this, open, plain](Call& c) {
      if (!c.body.isMember("blockInfo")) return plain(c);
      J row, parent;
      {
        std::lock_guard<std::mutex> g(store().lock());
        row = ItemRow(store(), U64(c.body, "xid"));
        if (row.isNull() || !CanRead(row, c.user)) return Fail(kNotFound, "no such file");
        if (row["xtype"].asInt() != 0) return Fail(kBadParam, "not a file");
        if (!CanWrite(row, c.user)) return Fail(kDenied, "not allowed");
        parent = ItemRow(store(), row["parent_xid"].asUInt64());
        if (parent.isNull()) return Fail(kNotFound, "no such folder");
      }
      return open(c, parent, row, row["name"].asString());
    });
  }

  // The commit with "blockCommitInfo": the same checks, the answer in the
  // form the oldest uploader reads.
  {
    Handler plain = routes_.at("/v3/cairn/file/upload/commit").second;
    Route("/v3/cairn/file/upload/commit", true, [plain](Call& c) {
      if (!c.body.isMember("blockCommitInfo")) return plain(c);
      const J& info = c.body["blockCommitInfo"];
      if (!info.isArray()) return Fail(kBadParam, "blockCommitInfo is not an array");
      Reply r = plain(c);
      if (r.code != kOk) return r;
      J missing = r.data["not_committed"];
      r.data = J();
      if (missing.isArray() && !missing.empty()) {
        r.data = J(Json::arrayValue);
        for (const auto& m : missing) {
          J e(Json::objectValue);
          e["i"] = m;
          e["t"] = "";
          for (const auto& sent : info)
            if (sent.isObject() && I64(sent, "i", -1) == m.asInt64()) e["t"] = Str(sent, "t");
          r.data.append(e);
        }
      }
      return r;
    });
  }

  // The raw block POST of the oldest uploader.
  // A content-reader route: the body arrives without a type, and a typed one
  // must not meet the small cap on form bodies.
  http_->Post("/block/legacy/upload",
              [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                if (BeforeRaw("/block/legacy/upload", res)) {
                  reader([](const char*, size_t) { return true; });  // the connection stays usable
                  return;
                }
                auto answer = [&](int status, int code, const char* msg) {
                  WriteReply(res, Fail(code, msg));
                  res.status = status;
                  AfterRaw("/block/legacy/upload", res);
                };
                std::string block;
                bool too_large = false;
                bool read_ok = reader([&](const char* data, size_t n) {
                  if (block.size() + n > kBlockSize) too_large = true;  // keep reading: the body must be consumed
                  if (!too_large) block.append(data, n);
                  return true;
                });
                if (!read_ok) return;  // httplib has set the status
                if (too_large) return answer(400, kBadParam, "block larger than 4 MiB");
                auto user = Authenticate(req.get_header_value("X-Auth-Token"));
                if (!user) return answer(401, kLoginRequired, "login required");
                std::string sha = crypto::Sha1Hex(block);
                bool wanted = false;
                {
                  std::lock_guard<std::mutex> ug(uploads_mu);
                  for (const auto& [key, up] : uploads)
                    if (up.user == user->xid && !up.encrypted)
                      for (const auto& [i, slot] : up.blocks)
                        if (slot.plain.empty() && slot.strong == sha) wanted = true;
                }
                if (!wanted) return answer(404, kNotFound, "no open upload needs this block");
                store().PutBlock(block);
                {
                  std::lock_guard<std::mutex> ug(uploads_mu);
                  for (auto& [key, up] : uploads)
                    if (up.user == user->xid && !up.encrypted)
                      for (auto& [i, slot] : up.blocks)
                        if (slot.plain.empty() && slot.strong == sha) slot.plain = sha;
                }
                answer(200, kOk, "");
              });

  // The tiny "exists": the content check of "exists" on a small file.
  Route("/v1/cairn/file/tiny/upload/exists", true, [this](Call& c) {
    J body = c.body;
    body.removeMember("blockInfo");
    return Invoke("/v2/cairn/file/upload/exists", c, body);
  });

  // The tiny create of an empty file sends no block at all; store it at once.
  {
    Handler plain = routes_.at("/v1/cairn/file/tiny/upload/create").second;
    Route("/v1/cairn/file/tiny/upload/create", true, [this, plain](Call& c) {
      const J& info = static_cast<const J&>(c.body)["blockInfo"];
      if (U64(c.body, "size") != 0 || (info.isArray() && !info.empty()) || (!info.isNull() && !info.isArray()))
        return plain(c);
      std::string name = Str(c.body, "name");
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return Fail(kBadParam, "invalid name");
      if (NameRuleRefuses(name)) return Fail(kNameInvalid, "the name holds a character or word the rule refuses");
      std::lock_guard<std::mutex> g(store().lock());
      J parent = ItemRow(store(), U64(c.body, "xid"));
      if (parent.isNull() || parent["xtype"].asInt() != 1 || !CanRead(parent, c.user))
        return Fail(kNotFound, "no such folder");
      if (!CanWrite(parent, c.user)) return Fail(kDenied, "not allowed");
      J existing = ChildByName(store(), parent["xid"].asUInt64(), name);
      if (!existing.isNull() && existing["xtype"].asInt() != 0) return Fail(kBadParam, "a folder has that name");
      Reply r;
      if (!existing.isNull() && existing["size"].asUInt64() == 0) {
        r = Fail(kNotModified, "content equals the stored version");
        r.data["xid"] = existing["xid"];
        r.data["file_version"] = existing["file_version"];
        return r;
      }
      NewVersion nv = ImportBytes(*this, parent["xid"].asUInt64(), name, c.user, "");
      r.data["upload_created"] = ItemJson(ItemRow(store(), static_cast<uint64_t>(nv.xid)), c.user);
      return r;
    });
  }
}

}  // namespace fileservice
