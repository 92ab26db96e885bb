// The test control endpoint, present only with --test-hooks:
// POST /__test/hooks with {"action": ...}; see README.md for the actions.
#include <openssl/evp.h>

#include <fstream>

#include "Crypto.h"
#include "Internal.h"

namespace fileservice {

namespace {

int Times(const Json::Value& b) { return static_cast<int>(I64(b, "times", 1)); }

}  // namespace

void Server::RegisterHookRoutes() {
  Route("/__test/hooks", false, [this](Call& c) -> Reply {
    const Json::Value& b = c.body;
    std::string action = Str(b, "action");
    Reply r;
    auto rule = [&](HookRule::Kind kind, const char* value_key, const Json::Value& edit = Json::Value()) -> Reply {
      HookRule h;
      h.kind = kind;
      h.edit = edit;
      h.path = Str(b, "path");
      h.value = static_cast<int>(I64(b, value_key));
      h.remaining = Times(b);
      h.body = Str(b, "body");
      h.until = Str(b, "until");
      h.count = I64(b, "count", 1);
      if (h.path.empty() || h.remaining == 0) return Fail(kBadParam, "path and times needed");
      hooks_.Add(h);
      return Reply();
    };
    if (action == "force_status") {
      // With header lines of its own (a Retry-After) when asked.
      const Json::Value& headers = b["headers"];
      if (!headers.isNull() && !headers.isObject()) return Fail(kBadParam, "headers must be an object");
      for (const auto& name : headers.getMemberNames())
        if (!headers[name].isString()) return Fail(kBadParam, "header values must be text");
      return rule(HookRule::kStatus, "status", headers);
    }
    if (action == "force_code") return rule(HookRule::kCode, "code");
    if (action == "delay") return rule(HookRule::kDelay, "ms");
    if (action == "cut") return rule(HookRule::kCut, "bytes");
    if (action == "pace") return rule(HookRule::kPace, "bytes");
    if (action == "not_committed") return rule(HookRule::kNotCommitted, "index");
    if (action == "drop") {
      // The request runs; its answer is lost with the connection.
      const std::string mode = Str(b, "mode");
      if (mode != "empty" && mode != "reset") return Fail(kBadParam, "mode must be empty or reset");
      HookRule h;
      h.kind = HookRule::kDrop;
      h.path = Str(b, "path");
      h.value = mode == "reset" ? HookRule::kReset : HookRule::kEmptyReply;
      h.remaining = Times(b);
      if (h.path.empty() || h.remaining == 0) return Fail(kBadParam, "path and times needed");
      hooks_.Add(h);
      return Reply();
    }
    if (action == "redirect") {
      // A redirect answer: the Location names the request's own target at
      // the origin `to` (empty: this service's, a relative Location).
      HookRule h;
      h.kind = HookRule::kRedirect;
      h.path = Str(b, "path");
      h.value = static_cast<int>(I64(b, "status", 302));
      h.to = Str(b, "to");
      h.body = Str(b, "body");
      h.hasLocation = b.isMember("location");
      h.location = Str(b, "location");
      h.noLocation = I64(b, "no_location", 0) != 0;
      h.remaining = Times(b);
      if (h.path.empty() || h.remaining == 0) return Fail(kBadParam, "path and times needed");
      if (h.value < 300 || h.value > 399) return Fail(kBadParam, "status must be a 3xx");
      hooks_.Add(h);
      return Reply();
    }
    if (action == "escape") {
      // The next answers of the path as an encoder that escapes more writes
      // them, laid out as one that indents when asked.
      const std::string mode = Str(b, "mode");
      if (mode != "markup" && mode != "ascii") return Fail(kBadParam, "mode must be markup or ascii");
      HookRule h;
      h.kind = HookRule::kEscape;
      h.path = Str(b, "path");
      h.value = mode == "ascii" ? 1 : 0;
      h.indent = static_cast<int>(I64(b, "indent", 0));
      h.numbers = static_cast<int>(I64(b, "numbers", 0));
      h.remaining = Times(b);
      if (h.path.empty() || h.remaining == 0) return Fail(kBadParam, "path and times needed");
      if (h.indent < 0 || h.indent > 16 || h.numbers < 0 || h.numbers > 100)
        return Fail(kBadParam, "indent must be 0 to 16 and numbers 0 to 100");
      hooks_.Add(h);
      return Reply();
    }
    if (action == "rewrite") {
      // Changes a successful answer's data: a service that lies about it.
      HookRule h;
      h.kind = HookRule::kRewrite;
      h.path = Str(b, "path");
      h.remaining = Times(b);
      h.edit = b;
      if (h.path.empty() || h.remaining == 0) return Fail(kBadParam, "path and times needed");
      hooks_.Add(h);
      return Reply();
    }
    if (action == "bulk") {
      // An answer of any size, made as it is sent (BulkBody).
      HookRule h;
      h.kind = HookRule::kBulk;
      h.path = Str(b, "path");
      h.remaining = Times(b);
      for (const char* key : {"prefix", "entry", "suffix"}) h.edit[key] = Str(b, key);
      h.edit["count"] = static_cast<Json::UInt64>(U64(b, "count"));
      h.edit["chunked"] = I64(b, "chunked", 0) != 0;
      if (h.path.empty() || h.remaining == 0) return Fail(kBadParam, "path and times needed");
      hooks_.Add(h);
      return Reply();
    }
    if (action == "portal") {
      // A captive portal in front of the service, from now on (see README.md).
      const std::string location = Str(b, "location");
      const int64_t redirects = I64(b, "redirect_ms", 0), page = I64(b, "page_ms", 0);
      if (location.empty() || redirects < 0 || page < 0) return Fail(kBadParam, "location and times needed");
      StartPortal(location, static_cast<int>(redirects), static_cast<int>(page));
      return r;
    }
    if (action == "counters") {
      r.data = hooks_.Counters();
      return r;
    }
    if (action == "reset") {
      hooks_.Clear();
      hooks_.ResetCounters();
      return r;
    }
    if (action == "token_ttl") {
      token_ttl.store(I64(b, "seconds", 7200));
      return r;
    }
    if (action == "job_polls") {
      job_polls.store(static_cast<int>(I64(b, "polls", 2)));
      return r;
    }
    if (action == "crypto") {
      set_crypto(static_cast<int>(I64(b, "value", 0)));
      return r;
    }
    if (action == "uploads") {
      std::lock_guard<std::mutex> g(received_mu);
      r.data = received;
      return r;
    }
    if (action == "captcha") {
      // The answer of a live captcha (what the picture shows); without an
      // id, of the one handed out last.
      std::lock_guard<std::mutex> g(console_mu);
      auto it = captchas.find(Has(b, "id") ? Str(b, "id") : newest_captcha);
      if (it == captchas.end() || it->second.expires <= Now()) return Fail(kNotFound, "no such captcha");
      r.data["answer"] = it->second.answer;
      return r;
    }
    std::lock_guard<std::mutex> g(store().lock());
    if (action == "console_account") {
      // Second factor on/off and certification type of a console account.
      std::string user = Str(b, "username");
      if (store().One("SELECT id FROM console_accounts WHERE username = ?1", {user}).isNull())
        return Fail(kNotFound, "no such console account");
      if (Has(b, "mfa"))
        store().Exec("UPDATE console_accounts SET mfa = ?1 WHERE username = ?2", {I64(b, "mfa") ? 1 : 0, user});
      if (Has(b, "type"))
        store().Exec("UPDATE console_accounts SET cert_type = ?1 WHERE username = ?2", {I64(b, "type"), user});
      return r;
    }
    if (action == "expire") {
      std::string token = Str(b, "token");
      if (token.empty())
        store().Exec("UPDATE tokens SET expires = 0");
      else
        store().Exec("UPDATE tokens SET expires = 0 WHERE token = ?1", {token});
      return r;
    }
    if (action == "approve_scene") {
      store().Exec("UPDATE tokens SET kind = 'scene-approved' WHERE kind = 'scene' AND token LIKE ?1",
                   {Str(b, "scene_id") + "|%"});
      return r;
    }
    if (action == "dual_factor" || action == "root_blacklist") {
      const char* col = action == "dual_factor" ? "dual_factor" : "root_blacklisted";
      store().Exec(std::string("UPDATE users SET ") + col + " = ?1 WHERE login = ?2",
                   {I64(b, "on", 1) ? 1 : 0, Str(b, "login")});
      return r;
    }
    if (action == "transfer_key") {
      // Pins a user's dynamic transfer key (shared test vectors).
      std::string key = Str(b, "key");
      if (key.size() < 32) return Fail(kBadParam, "key must have at least 32 characters");
      store().Exec("UPDATE users SET transfer_key = ?1 WHERE login = ?2", {key, Str(b, "login")});
      return r;
    }
    if (action == "import_many") {
      // `count` new files "<prefix><i>.txt" (i from 0) holding `content`, in
      // one transaction: a folder of many items without one request each.
      // The names must be new in the folder.
      Json::Value parent = ItemRow(store(), U64(b, "parent"));
      if (parent.isNull()) return Fail(kNotFound, "no such folder");
      const int64_t count = I64(b, "count", 0);
      if (count < 1 || count > 1000000) return Fail(kBadParam, "count must be 1 to 1000000");
      const std::string prefix = Str(b, "prefix"), content = Str(b, "content");
      if (!ChildByName(store(), parent["xid"].asUInt64(), prefix + "0.txt").isNull())
        return Fail(kAlreadyExists, "name exists");
      User owner = LoadUser(store(), parent["owner_xid"].asInt64());
      const std::vector<std::string> blocks{store().PutBlock(content)};
      const std::string sha1 = crypto::Sha1Hex(content), rsum = RsumOfBlocks(store(), blocks, content.size());
      store().Exec("BEGIN");
      try {
        for (int64_t i = 0; i < count; ++i)
          AddFileVersion(*this, 0, parent["xid"].asUInt64(), prefix + std::to_string(i) + ".txt", owner, content.size(),
                         sha1, blocks, rsum);
      } catch (...) {
        store().Exec("ROLLBACK");
        throw;
      }
      store().Exec("COMMIT");
      return r;
    }
    if (action == "op_version") {
      // Any unsigned 64-bit op version for an item (its next change counts on from there).
      if (ItemRow(store(), U64(b, "xid")).isNull()) return Fail(kNotFound, "no such item");
      if (!b["value"].isUInt64()) return Fail(kBadParam, "value must be a whole number from 0 to 2^64 - 1");
      store().Exec("UPDATE items SET op_version = ?2 WHERE xid = ?1",
                   {static_cast<Json::UInt64>(U64(b, "xid")), static_cast<Json::UInt64>(b["value"].asUInt64())});
      return r;
    }
    if (action == "version_time") {
      // When a stored version was made (histories whose order is not the
      // order of their numbers).
      if (VersionRow(store(), U64(b, "xid"), I64(b, "file_version")).isNull())
        return Fail(kNotFound, "no such version");
      store().Exec("UPDATE versions SET ctime = ?3 WHERE xid = ?1 AND file_version = ?2",
                   {static_cast<Json::Int64>(U64(b, "xid")), I64(b, "file_version"), I64(b, "ctime")});
      return r;
    }
    if (action == "make_folder") {
      // A folder of any name (the rule of the routes aside), as items made
      // elsewhere reach a server.
      Json::Value parent = ItemRow(store(), U64(b, "parent"));
      if (parent.isNull() || parent["xtype"].asInt() != 1) return Fail(kNotFound, "no such folder");
      const std::string name = Str(b, "name");
      if (name.empty() || name.find('/') != std::string::npos) return Fail(kBadParam, "invalid name");
      User owner = LoadUser(store(), parent["owner_xid"].asInt64());
      r.data["xid"] = static_cast<Json::Int64>(MakeFolder(*this, parent["xid"].asUInt64(), name, owner));
      return r;
    }
    if (action == "import") {
      // Adds a file version from a local file (read block by block) or from
      // the given text.
      Json::Value parent = ItemRow(store(), U64(b, "parent"));
      if (parent.isNull()) return Fail(kNotFound, "no such folder");
      User owner = LoadUser(store(), parent["owner_xid"].asInt64());
      std::string name = Str(b, "name");
      NewVersion nv;
      if (Has(b, "local_path")) {
        std::ifstream f(Str(b, "local_path"), std::ios::binary);
        if (!f) return Fail(kNotFound, "cannot read local_path");
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
        std::vector<std::string> blocks;
        uint64_t size = 0;
        std::string buf(kBlockSize, '\0');
        do {
          f.read(buf.data(), static_cast<std::streamsize>(buf.size()));
          std::string piece = buf.substr(0, static_cast<size_t>(f.gcount()));
          if (piece.empty() && !blocks.empty()) break;
          EVP_DigestUpdate(ctx, piece.data(), piece.size());
          size += piece.size();
          blocks.push_back(store().PutBlock(piece));
        } while (f);
        unsigned char md[20];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, md, &n);
        EVP_MD_CTX_free(ctx);
        Json::Value existing = ChildByName(store(), parent["xid"].asUInt64(), name);
        nv = AddFileVersion(*this, existing.isNull() ? 0 : existing["xid"].asInt64(), parent["xid"].asUInt64(), name,
                            owner, size, crypto::HexEncode(std::string(reinterpret_cast<char*>(md), n)), blocks,
                            RsumOfBlocks(store(), blocks, size));
      } else {
        nv = ImportBytes(*this, parent["xid"].asUInt64(), name, owner, Str(b, "content"));
      }
      r.data["xid"] = static_cast<Json::Int64>(nv.xid);
      r.data["file_version"] = static_cast<Json::Int64>(nv.file_version);
      return r;
    }
    return Fail(kBadParam, "unknown action");
  });
}

}  // namespace fileservice
