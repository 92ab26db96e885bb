// Block upload: create, diff, PUT, confirm, commit, exists, rollback, the
// one-block (tiny) pair and the huge-file variants.
//
// Decisions of the stand-in:
// - A create whose name already exists in the folder answers 4005 when the
//   content equals the current version, 4010 when the server already holds
//   that content (the client then asks "exists", which adds a version from
//   the held content), and otherwise opens an upload of a new version.
// - "exists" succeeds only when the server holds the content; it never adds
//   a version it has no bytes for.
// - Blocks are stored plain, named by their plain SHA-1. With crypto on, a PUT
//   body must match the offered digest, is decrypted with the uploader's
//   transfer key and then stored.
// - A commit checks every block from 0 to blockMax: blocks not yet received
//   come back in "not_committed" (an empty file may have offered no block); the assembled bytes must have the SHA-1 the
//   client names. A successful commit answers only "committed" (the file
//   record), without an empty "not_committed".
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "Crypto.h"
#include "Internal.h"

namespace fileservice {

namespace {

using J = Json::Value;
J I(int64_t v) { return static_cast<Json::Int64>(v); }

enum class Mode { kNormal, kHuge, kTiny };

struct Offer {
  int64_t i = 0;
  std::string s, w;
  uint64_t z = 0;
};

std::string LowerHex(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool ReadOffers(const J& info, uint64_t size, std::vector<Offer>& out, std::string& err) {
  if (!info.isNull() && !info.isArray()) {
    err = "blockInfo is not an array";
    return false;
  }
  int64_t count = size == 0 ? 1 : static_cast<int64_t>((size + kBlockSize - 1) / kBlockSize);
  for (const auto& e : info) {
    Offer o;
    o.i = I64(e, "i", -1);
    o.s = LowerHex(Str(e, "s"));
    o.w = Str(e, "w");
    o.z = U64(e, "z");
    if (o.i < 0 || o.i >= count || o.s.size() != 40) {
      err = "bad block offer";
      return false;
    }
    out.push_back(o);
  }
  return true;
}

// Known content: a stored version with this SHA-1 and size.
J KnownContent(Store& s, const std::string& sha1, uint64_t size) {
  if (sha1.empty()) return J();
  return s.One("SELECT * FROM versions WHERE sha1 = ?1 AND size = ?2 LIMIT 1",
               {LowerHex(sha1), static_cast<Json::UInt64>(size)});
}

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// SHA-1 of the assembled blocks; when the upload's running digest already
// covers the first of them, only the rest is read and hashed.
std::string HashOfBlocks(Store& s, Server::AssembledDigest& running, const std::vector<std::string>& blocks,
                         uint64_t& size, bool& ok) {
  Digest ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  size_t from = 0;
  size = 0;
  {
    // The digest thread is never far behind the last PUT; waiting for it
    // is cheaper than reading the blocks it is feeding.
    std::unique_lock<std::mutex> g(running.mu);
    running.idle.wait(g, [&] { return !running.busy; });
    const auto& fed = running.names;
    if (fed.size() <= blocks.size() && std::equal(fed.begin(), fed.end(), blocks.begin()) &&
        EVP_MD_CTX_copy_ex(ctx.get(), static_cast<EVP_MD_CTX*>(running.ctx)) == 1) {
      from = fed.size();
      size = running.bytes;
    } else {
      EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
    }
  }
  ok = true;
  std::string buf;
  for (size_t i = from; i < blocks.size(); ++i) {
    if (!s.ReadBlock(blocks[i], buf)) {
      ok = false;
      break;
    }
    EVP_DigestUpdate(ctx.get(), buf.data(), buf.size());
    size += buf.size();
  }
  unsigned char md[20];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &n);
  return crypto::HexEncode(std::string(reinterpret_cast<char*>(md), n));
}

// Notes that block `index` (plain SHA-1 `name`) is held. A block already
// fed (sent again after a lost one) stays as it was fed; the commit compares
// the names. True when the digest can go on.
bool NoteArrival(Server::AssembledDigest& running, int64_t index, const std::string& name) {
  std::lock_guard<std::mutex> g(running.mu);
  if (index < static_cast<int64_t>(running.names.size())) return false;
  running.arrived[index] = name;
  return !running.busy && running.arrived.count(static_cast<int64_t>(running.names.size())) > 0;
}

// Feeds every block that continues the running digest. The blocks are read
// back from the store: a PUT's own buffer, kept for this thread, made each
// next PUT fault in fresh memory and slowed every upload down.
void Feed(Store& s, Server::AssembledDigest& running) {
  std::unique_lock<std::mutex> g(running.mu);
  if (running.busy || !running.ctx) return;
  running.busy = true;
  std::string buf;
  for (;;) {
    auto it = running.arrived.find(static_cast<int64_t>(running.names.size()));
    if (it == running.arrived.end()) break;
    const std::string next = it->second;
    running.arrived.erase(it);
    g.unlock();
    const bool read = s.ReadBlock(next, buf);
    if (read) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(running.ctx), buf.data(), buf.size());
    g.lock();
    if (!read) break;  // the commit reads the rest itself
    running.names.push_back(next);
    running.bytes += buf.size();
  }
  running.busy = false;
  running.idle.notify_all();
}

}  // namespace

Server::AssembledDigest::AssembledDigest() : ctx(EVP_MD_CTX_new()) {
  if (ctx && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx), EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx));
    ctx = nullptr;
  }
}

Server::AssembledDigest::~AssembledDigest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx)); }

void Server::FeedLater(std::shared_ptr<AssembledDigest> d) {
  {
    std::lock_guard<std::mutex> g(feed_mu_);
    if (feed_quit_) return;
    if (!feeder_.joinable()) feeder_ = std::thread([this] { FeedLoop(); });
    feed_queue_.push_back(std::move(d));
  }
  feed_cv_.notify_one();
}

void Server::FeedLoop() {
  for (;;) {
    std::shared_ptr<AssembledDigest> d;
    {
      std::unique_lock<std::mutex> g(feed_mu_);
      feed_cv_.wait(g, [this] { return feed_quit_ || !feed_queue_.empty(); });
      if (feed_quit_) return;
      d = std::move(feed_queue_.front());
      feed_queue_.pop_front();
    }
    Feed(store(), *d);
  }
}

void Server::RegisterUploadRoutes() {
  // Adds offers to a session and answers the bundle of blocks still needed.
  auto needed = [this](UploadSession& up, std::pair<int64_t, int64_t> key, const std::vector<Offer>& offers) {
    J bundle(Json::arrayValue);
    for (const Offer& o : offers) {
      UploadBlockSlot& slot = up.blocks[o.i];
      if (!slot.plain.empty() && slot.strong == o.s) continue;
      slot.strong = o.s;
      slot.weak = o.w;
      slot.size = o.z;
      slot.plain.clear();
      if (!up.encrypted && store().HasBlock(o.s)) {
        slot.plain = o.s;  // already held: nothing to send
        if (NoteArrival(*up.assembled, o.i, o.s)) FeedLater(up.assembled);
        continue;
      }
      Ticket t;
      t.upload = true;
      t.session = key;
      t.index = o.i;
      t.secret = crypto::RandomHex(8);
      std::string id = crypto::RandomHex(16);
      J e(Json::objectValue);
      e["i"] = I(o.i);
      e["t"] = "/block/upload/" + id;
      e["m"]["x-block-auth"] = t.secret;
      bundle.append(e);
      AddTicket(id, t);
    }
    return bundle;
  };

  auto open_upload = [this, needed](Call& c, Mode mode) -> Reply {
    uint64_t size = U64(c.body, "size");
    std::string sha1 = LowerHex(Str(c.body, "sha1"));
    std::string name = Str(c.body, "name");
    std::vector<Offer> offers;
    std::string err;
    if (!ReadOffers(c.body["blockInfo"], size, offers, err)) return Fail(kBadParam, err);
    if (name.empty() || name.find('/') != std::string::npos) return Fail(kBadParam, "invalid name");
    if (NameRuleRefuses(name)) return Fail(kNameInvalid, "the name holds a character or word the rule refuses");
    if (mode == Mode::kTiny && (size > kBlockSize || offers.size() != 1))
      return Fail(kBadParam, "a tiny upload has one block of at most 4 MiB");
    if (mode != Mode::kHuge && sha1.size() != 40) return Fail(kBadParam, "sha1 missing");
    std::unique_lock<std::mutex> g(store().lock());
    J parent = ItemRow(store(), U64(c.body, "xid"));
    // A folder moved to the trash still exists, but nothing may be put in it.
    if (parent.isNull()) {
      J trashed = store().One("SELECT * FROM items WHERE xid = ?1 AND status <> 0",
                              {J(static_cast<Json::UInt64>(U64(c.body, "xid")))});
      if (!trashed.isNull() && CanRead(trashed, c.user)) return Fail(kNotAllowedOperate, "the folder is in the trash");
    }
    if (parent.isNull() || parent["xtype"].asInt() != 1 || !CanRead(parent, c.user))
      return Fail(kNotFound, "no such folder");
    if (!CanWrite(parent, c.user)) return Fail(kDenied, "not allowed");
    J existing = ChildByName(store(), parent["xid"].asUInt64(), name);
    J known = KnownContent(store(), sha1, size);
    Reply r;
    if (!existing.isNull() && existing["xtype"].asInt() != 0) return Fail(kBadParam, "a folder has that name");
    if (!existing.isNull() && !sha1.empty() && existing["sha1"].asString() == sha1 &&
        existing["size"].asUInt64() == size) {
      r = Fail(kNotModified, "content equals the stored version");
      r.data["xid"] = existing["xid"];
      r.data["file_version"] = existing["file_version"];
      return r;
    }
    if (!existing.isNull() && !known.isNull()) {
      r = Fail(kAlreadyExists, "file exists");
      r.data["xid"] = existing["xid"];
      return r;
    }
    if (existing.isNull() && !known.isNull() && mode != Mode::kNormal) {
      NewVersion nv = AddFileVersion(*this, 0, parent["xid"].asUInt64(), name, c.user, size, sha1,
                                     SplitBlocks(known["blocks"].asString()), known["rsum"].asString());
      r.data["upload_created"] = ItemJson(ItemRow(store(), static_cast<uint64_t>(nv.xid)), c.user);
      return r;
    }
    UploadSession up;
    up.user = c.user.xid;
    up.parent = parent["xid"].asUInt64();
    up.target = existing.isNull() ? 0 : existing["xid"].asInt64();
    up.name = name;
    up.sha1 = sha1;
    up.size = size;
    up.rsum = Str(c.body, "rsum");
    up.encrypted = crypto() == 1;
    up.huge = mode == Mode::kHuge;
    int64_t xid = up.target ? up.target : store().NextId("item");
    int64_t ver = up.target ? existing["file_version"].asInt64() + 1 : 1;
    g.unlock();
    std::lock_guard<std::mutex> ug(uploads_mu);
    // Another upload of a new version of the same file may be open: each
    // upload keeps its own (xid, version) so neither takes the other's blocks.
    while (up.target && uploads.count(std::make_pair(xid, ver))) ++ver;
    auto key = std::make_pair(xid, ver);
    UploadSession& s = uploads[key] = up;
    J bundle = needed(s, key, offers);
    if (mode == Mode::kTiny) {
      r.data["upload_xid"] = I(xid);
      r.data["upload_version"] = I(ver);
    } else {
      r.data["xid"] = I(xid);
      r.data["file_version"] = I(ver);
    }
    r.data["bundle"] = bundle;
    return r;
  };

  auto diff = [this, needed](Call& c) -> Reply {
    auto key = std::make_pair(I64(c.body, "xid"), I64(c.body, "fileVer"));
    std::lock_guard<std::mutex> ug(uploads_mu);
    auto it = uploads.find(key);
    if (it == uploads.end() || it->second.user != c.user.xid) return Fail(kNotFound, "no such upload");
    std::vector<Offer> offers;
    std::string err;
    if (!ReadOffers(c.body["blockInfo"], it->second.size, offers, err)) return Fail(kBadParam, err);
    J bundle = needed(it->second, key, offers);
    if (bundle.empty()) return Fail(kBlocksStored, "blocks already stored");
    Reply r;
    r.data["xid"] = I(key.first);
    r.data["file_version"] = I(key.second);
    r.data["bundle"] = bundle;
    return r;
  };

  auto confirm = [this](Call& c) -> Reply {
    auto key = std::make_pair(I64(c.body, "xid"), I64(c.body, "fileVer"));
    std::lock_guard<std::mutex> ug(uploads_mu);
    auto it = uploads.find(key);
    if (it == uploads.end() || it->second.user != c.user.xid) return Fail(kNotFound, "no such upload");
    auto b = it->second.blocks.find(I64(c.body, "bid", -1));
    if (b == it->second.blocks.end()) return Fail(kBadParam, "block was not offered");
    if (b->second.plain.empty()) return Fail(kNotFound, "block not received");
    return Reply();
  };

  auto commit = [this](Call& c, int64_t block_max) -> Reply {
    auto key = std::make_pair(I64(c.body, "xid"), I64(c.body, "fileVer"));
    UploadSession up;
    {
      std::lock_guard<std::mutex> ug(uploads_mu);
      auto it = uploads.find(key);
      if (it == uploads.end() || it->second.user != c.user.xid) return Fail(kNotFound, "no such upload");
      // Test hook: the service "loses" a received block, which the client
      // must send again before the commit can succeed.
      if (auto lost = hooks().Take(c.path, HookRule::kNotCommitted)) {
        auto b = it->second.blocks.find(lost->value);
        if (b != it->second.blocks.end()) b->second.plain.clear();
      }
      up = it->second;
    }
    int64_t count = up.size == 0 ? 1 : static_cast<int64_t>((up.size + kBlockSize - 1) / kBlockSize);
    if (block_max != count - 1) return Fail(kBadParam, "blockMax does not match the size");
    Reply r;
    J missing(Json::arrayValue);
    std::vector<std::string> blocks;
    for (int64_t i = 0; i <= block_max; ++i) {
      auto b = up.blocks.find(i);
      if (b == up.blocks.end() && up.size == 0) {
        // An empty file whose upload offered no block (the older engines
        // offer none): its one block is the empty one.
        blocks.push_back(store().PutBlock(""));
        continue;
      }
      if (b == up.blocks.end()) return Fail(kBadParam, "a block was never offered");
      if (b->second.plain.empty() || !store().HasBlock(b->second.plain))
        missing.append(I(i));
      else
        blocks.push_back(b->second.plain);
    }
    if (!missing.empty()) {
      r.data["not_committed"] = missing;
      return r;
    }
    std::string sha1 = LowerHex(Str(c.body, "sha1"));
    uint64_t size = 0;
    bool ok = true;
    std::string have = HashOfBlocks(store(), *up.assembled, blocks, size, ok);
    if (!ok) return Fail(5, "a stored block cannot be read");
    if (size != up.size) return Fail(kDigestMismatch, "assembled size differs from the announced size");
    if (sha1 != have) return Fail(kDigestMismatch, "assembled content has another SHA-1");
    std::lock_guard<std::mutex> g(store().lock());
    J clash = ChildByName(store(), up.parent, up.name);
    if (!clash.isNull() && clash["xid"].asInt64() != key.first)
      return Fail(kAlreadyExists, "another item took the name meanwhile");
    NewVersion nv = AddFileVersion(*this, key.first, up.parent, up.name, LoadUser(store(), up.user), size, have, blocks,
                                   RsumOfBlocks(store(), blocks, size));
    {
      std::lock_guard<std::mutex> ug(uploads_mu);
      uploads.erase(key);
    }
    // No "not_committed" member on success: a client reads "committed" (the
    // file record it keeps) only when that member is absent.
    r.data["committed"] = ItemJson(ItemRow(store(), static_cast<uint64_t>(nv.xid)), c.user);
    r.data["committed"]["file_version"] = I(nv.file_version);
    return r;
  };

  auto exists = [this](Call& c) -> Reply {
    std::lock_guard<std::mutex> g(store().lock());
    J row = ItemRow(store(), U64(c.body, "xid"));
    if (row.isNull() || row["xtype"].asInt() != 0 || !CanRead(row, c.user)) return Fail(kNotFound, "no such file");
    if (!CanWrite(row, c.user)) return Fail(kDenied, "not allowed");
    std::string sha1 = LowerHex(Str(c.body, "sha1"));
    uint64_t size = U64(c.body, "size");
    Reply r;
    r.data["xid"] = row["xid"];
    if (row["sha1"].asString() == sha1 && row["size"].asUInt64() == size) {
      r.data["file_version"] = row["file_version"];
      return r;
    }
    J known = KnownContent(store(), sha1, size);
    if (known.isNull()) return Fail(kContentUnknown, "the server does not hold that content");
    NewVersion nv = AddFileVersion(*this, row["xid"].asInt64(), 0, row["name"].asString(), c.user, size, sha1,
                                   SplitBlocks(known["blocks"].asString()), known["rsum"].asString());
    r.data["file_version"] = I(nv.file_version);
    return r;
  };

  Route("/v3/cairn/file/upload/create", true, [open_upload](Call& c) { return open_upload(c, Mode::kNormal); });
  Route("/v1/cairn/file/huge/upload/create", true, [open_upload](Call& c) { return open_upload(c, Mode::kHuge); });
  Route("/v2/cairn/file/upload/diff", true, diff);
  Route("/v1/cairn/file/huge/upload/diff", true, diff);
  Route("/v2/cairn/file/block/upload/confirm", true, confirm);
  Route("/v1/cairn/file/huge/block/upload/confirm", true, confirm);
  Route("/v3/cairn/file/upload/commit", true, [commit](Call& c) { return commit(c, I64(c.body, "blockMax", -1)); });
  Route("/v1/cairn/file/huge/upload/commit", true,
        [commit](Call& c) { return commit(c, I64(c.body, "blockMax", -1)); });
  Route("/v2/cairn/file/upload/exists", true, exists);
  Route("/v1/cairn/file/huge/upload/exists", true, exists);

  Route("/v2/cairn/file/upload/rollback", true, [this](Call& c) {
    auto key = std::make_pair(I64(c.body, "xid"), I64(c.body, "fileVer"));
    std::lock_guard<std::mutex> ug(uploads_mu);
    auto it = uploads.find(key);
    if (it != uploads.end() && it->second.user == c.user.xid) uploads.erase(it);
    return Reply();
  });

  Route("/v1/cairn/file/tiny/upload/create", true, [open_upload](Call& c) { return open_upload(c, Mode::kTiny); });
  Route("/v1/cairn/file/tiny/upload/commit", true, [commit](Call& c) { return commit(c, 0); });

  Route("/v1/cairn/file/huge/upload/check", true, [this](Call& c) {
    std::string rsum = Str(c.body, "rsum");
    std::lock_guard<std::mutex> g(store().lock());
    J parent = ItemRow(store(), U64(c.body, "xid"));
    if (parent.isNull() || !CanRead(parent, c.user)) return Fail(kNotFound, "no such folder");
    Reply r;
    r.data["more_check"] =
        !rsum.empty() && !store().One("SELECT 1 AS y FROM versions WHERE rsum = ?1 LIMIT 1", {rsum}).isNull();
    return r;
  });

  // The upload block host: PUT of one block's bytes.
  http_->Put(R"(/block/upload/([0-9a-f]+))", [this](const httplib::Request& req, httplib::Response& res) {
    Ticket t;
    {
      std::lock_guard<std::mutex> g(tickets_mu);
      auto it = tickets.find(req.matches[1]);
      if (it == tickets.end() || !it->second.upload) {
        res.status = 404;
        return;
      }
      t = it->second;
    }
    if (BeforeRaw("/block/upload", res)) return;
    if (BeforeRaw("/block/upload#" + std::to_string(t.index), res)) return;
    auto fail = [&](int status, int code, const char* msg) {
      res.status = status;
      Json::Value env;
      env["code"] = code;
      env["msg"] = msg;
      res.set_content(CompactJson(env), "application/json");
      AfterRaw("/block/upload", res);
    };
    if (req.get_header_value("x-block-auth") != t.secret) return fail(403, kDenied, "block ticket header missing");
    UploadBlockSlot slot;
    bool encrypted = false;
    int64_t user = 0;
    std::shared_ptr<AssembledDigest> assembled;
    {
      std::lock_guard<std::mutex> ug(uploads_mu);
      auto it = uploads.find(t.session);
      if (it == uploads.end()) return fail(404, kNotFound, "no such upload");
      auto b = it->second.blocks.find(t.index);
      if (b == it->second.blocks.end()) return fail(404, kNotFound, "no such block");
      slot = b->second;
      encrypted = it->second.encrypted;
      user = it->second.user;
      assembled = it->second.assembled;
    }
    if (crypto::Sha1Hex(req.body) != slot.strong)
      return fail(400, kDigestMismatch, "block bytes do not match the offered SHA-1");
    std::string plain;
    // An empty file's one block travels as no bytes at all, also on an
    // encrypted transfer: the client neither reads nor encrypts it.
    if (encrypted && !req.body.empty()) {
      std::string key;
      {
        std::lock_guard<std::mutex> g(store().lock());
        key = UserTransferKey(store(), user);
      }
      if (!crypto::DecryptBlock(key, req.body, plain))
        return fail(400, kDigestMismatch, "block does not decrypt with the transfer key");
    } else {
      plain = req.body;
    }
    if (plain.size() > kBlockSize) return fail(400, kBadParam, "block larger than 4 MiB");
    const std::string sha = store().PutBlock(plain);
    bool taken = false;
    {
      std::lock_guard<std::mutex> ug(uploads_mu);
      auto it = uploads.find(t.session);
      if (it != uploads.end()) {
        auto b = it->second.blocks.find(t.index);
        if (b != it->second.blocks.end() && b->second.strong == slot.strong) {
          b->second.plain = sha;
          taken = true;
        }
      }
    }
    // Hashing here would hold the answer up; the digest thread does it.
    if (taken && NoteArrival(*assembled, t.index, sha)) FeedLater(assembled);
    res.status = 200;
    res.set_content("{\"code\":0}", "application/json");
    AfterRaw("/block/upload", res);
    AfterRaw("/block/upload#" + std::to_string(t.index), res);
  });
}

}  // namespace fileservice
