// Block download: prepare, diff and the GET of one block from the download
// block host; plain static files for comparison benchmarks.
// With crypto on, a block is served encrypted with the downloader's transfer
// key, and the bundle's "s"/"w" digests are those of the encrypted bytes.
// The encrypted bytes are kept in a bounded cache of files once worked out
// (when the block is first listed), so a GET streams them as it streams a
// plain block, as a service storing them encrypted would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Crypto.h"
#include "Internal.h"

namespace fileservice {

namespace {

using J = Json::Value;
J I(int64_t v) { return static_cast<Json::Int64>(v); }

constexpr size_t kBatch = 16;

struct Digests {
  std::string s, w;
};

std::mutex g_cipher_mu;
std::map<std::string, Digests> g_cipher_digests;  // key: sha1(dyn key) + plain sha1

// The cache of encrypted blocks, by the same key, in DATA/cipher. When it
// would grow beyond its bound it is emptied and filled again; a GET that has
// opened a file still serves it whole.
constexpr uint64_t kCipherCacheBytes = 3ull << 30;
std::mutex g_cipher_files_mu;
uint64_t g_cipher_file_bytes = 0;

std::string CipherPath(Store& s, const std::string& ck) { return s.data_dir() + "/cipher/" + ck; }

void KeepCipher(Store& s, const std::string& ck, const std::string& cipher) {
  const std::string dir = s.data_dir() + "/cipher";
  std::lock_guard<std::mutex> g(g_cipher_files_mu);
  if (::access(CipherPath(s, ck).c_str(), R_OK) == 0) return;
  std::error_code ec;
  if (g_cipher_file_bytes + cipher.size() > kCipherCacheBytes) {
    std::filesystem::remove_all(dir, ec);
    g_cipher_file_bytes = 0;
  }
  std::filesystem::create_directories(dir, ec);
  const std::string tmp = CipherPath(s, ck) + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(cipher.data(), static_cast<std::streamsize>(cipher.size()));
    if (!f) {
      std::filesystem::remove(tmp, ec);
      return;  // serving works without the cache
    }
  }
  std::filesystem::rename(tmp, CipherPath(s, ck), ec);
  if (!ec) g_cipher_file_bytes += cipher.size();
}

std::string CipherKey(const std::string& dyn_key, const std::string& plain_sha1) {
  return crypto::Sha1Hex(dyn_key) + plain_sha1;
}

// Answers with a file's bytes, read in pieces as the connection takes them.
bool ServeFile(httplib::Response& res, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  auto holder = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  // Uninitialised: every byte sent was read into it first (a zeroed 1 MiB per
  // GET showed up in profiles of the block benchmarks).
  const size_t capacity = std::min<size_t>(1 << 20, static_cast<size_t>(std::max<off_t>(st.st_size, 1)));
  std::shared_ptr<char[]> buf(new char[capacity]);
  res.status = 200;
  res.set_content_provider(static_cast<size_t>(st.st_size), "application/octet-stream",
                           [holder, buf, capacity](size_t offset, size_t length, httplib::DataSink& sink) {
                             ssize_t n =
                                 ::pread(*holder, buf.get(), std::min(length, capacity), static_cast<off_t>(offset));
                             if (n <= 0) return false;
                             return sink.write(buf.get(), static_cast<size_t>(n));
                           });
  return true;
}

}  // namespace

std::string BlockMd5(Store& s, const std::string& sha1) {
  std::ifstream f(s.BlockPath(sha1) + ".md5");
  std::string md5;
  if (f >> md5 && md5.size() == 32) return md5;
  std::string bytes;
  if (!s.ReadBlock(sha1, bytes)) return {};
  return crypto::Md5Hex(bytes);
}

void Server::RegisterDownloadRoutes() {
  // One bundle entry for block i of a version.
  auto entry = [this](const User& u, int64_t i, const std::string& plain, const std::string& dyn_key) -> J {
    Ticket t;
    t.index = i;
    t.plain_sha1 = plain;
    t.dyn_key = dyn_key;
    t.secret = crypto::RandomHex(8);
    Digests d;
    if (dyn_key.empty()) {
      d.s = plain;
      d.w = BlockMd5(store(), plain);
    } else {
      std::string ck = CipherKey(dyn_key, plain);
      std::unique_lock<std::mutex> g(g_cipher_mu);
      auto it = g_cipher_digests.find(ck);
      if (it != g_cipher_digests.end()) {
        d = it->second;
      } else {
        g.unlock();
        std::string bytes, cipher;
        if (store().ReadBlock(plain, bytes) && crypto::EncryptBlock(dyn_key, bytes, cipher)) {
          d.s = crypto::Sha1Hex(cipher);
          d.w = crypto::Md5Hex(cipher);
          KeepCipher(store(), ck, cipher);
          g.lock();
          if (g_cipher_digests.size() >= 100000) g_cipher_digests.clear();  // a cache: stays bounded
          g_cipher_digests[ck] = d;
        }
      }
    }
    (void)u;
    std::string id = crypto::RandomHex(16);
    AddTicket(id, t);
    J e(Json::objectValue);
    e["i"] = I(i);
    e["t"] = "/block/download/" + id;
    e["s"] = d.s;
    e["w"] = d.w;
    e["m"]["x-block-auth"] = t.secret;
    return e;
  };

  // Resolves the requested version of a readable file.
  auto version_of = [this](Call& c, int64_t ver, J& row, J& v) -> Reply {
    std::lock_guard<std::mutex> g(store().lock());
    row = ItemRow(store(), U64(c.body, "xid"));
    if (row.isNull() || !CanRead(row, c.user)) return Fail(kNotFound, "no such file");
    if (row["xtype"].asInt() != 0) return Fail(kBadParam, "not a file");
    v = VersionRow(store(), row["xid"].asUInt64(), ver > 0 ? ver : row["file_version"].asInt64());
    if (v.isNull()) return Fail(kNotFound, "no such version");
    return Reply();
  };

  auto key_for = [this](const User& u) -> std::string {
    if (crypto() != 1) return {};
    std::lock_guard<std::mutex> g(store().lock());
    return UserTransferKey(store(), u.xid);
  };

  Route("/v3/cairn/file/download/prepare", true, [this, entry, version_of, key_for](Call& c) {
    J row, v;
    Reply r = version_of(c, I64(c.body, "fileVer"), row, v);
    if (r.code) return r;
    std::vector<std::string> blocks = SplitBlocks(v["blocks"].asString());
    bool empty = v["size"].asUInt64() == 0;
    std::string key = key_for(c.user);
    r.data["xid"] = row["xid"];
    r.data["file_version"] = v["file_version"];
    r.data["size"] = v["size"];
    r.data["block_max"] = empty ? I(-1) : I(static_cast<int64_t>(blocks.size()) - 1);
    r.data["bundle"] = J(Json::arrayValue);
    if (!empty)
      for (size_t i = 0; i < blocks.size() && i < kBatch; ++i)
        r.data["bundle"].append(entry(c.user, static_cast<int64_t>(i), blocks[i], key));
    return r;
  });

  Route("/v2/cairn/file/download/diff", true, [this, entry, version_of, key_for](Call& c) {
    const J& bids = c.body["bids"];
    if (!bids.isArray() || bids.empty() || bids.size() > 64) return Fail(kBadParam, "bids missing");
    J row, v;
    Reply r = version_of(c, I64(c.body, "fileVer"), row, v);
    if (r.code) return r;
    std::vector<std::string> blocks = SplitBlocks(v["blocks"].asString());
    std::string key = key_for(c.user);
    r.data["xid"] = row["xid"];
    r.data["file_version"] = v["file_version"];
    r.data["bundle"] = J(Json::arrayValue);
    for (const auto& b : bids) {
      int64_t i = b.isIntegral() ? b.asInt64() : -1;
      if (i < 0 || i >= static_cast<int64_t>(blocks.size()) || v["size"].asUInt64() == 0) continue;
      r.data["bundle"].append(entry(c.user, i, blocks[static_cast<size_t>(i)], key));
    }
    return r;
  });

  // The download block host: GET of one block.
  http_->Get(R"(/block/download/([0-9a-f]+))", [this](const httplib::Request& req, httplib::Response& res) {
    Ticket t;
    {
      std::lock_guard<std::mutex> g(tickets_mu);
      auto it = tickets.find(req.matches[1]);
      if (it == tickets.end() || it->second.upload) {
        res.status = 404;
        return;
      }
      t = it->second;
    }
    if (BeforeRaw("/block/download", res)) return;
    if (BeforeRaw("/block/download#" + std::to_string(t.index), res)) return;
    if (req.get_header_value("x-block-auth") != t.secret) {
      res.status = 403;
      return;
    }
    if (t.dyn_key.empty()) {
      // Plain blocks stream straight from their file.
      if (!ServeFile(res, store().BlockPath(t.plain_sha1))) res.status = 500;
      AfterRaw("/block/download", res);
      AfterRaw("/block/download#" + std::to_string(t.index), res);
      return;
    }
    const std::string ck = CipherKey(t.dyn_key, t.plain_sha1);
    if (ServeFile(res, CipherPath(store(), ck))) {
      AfterRaw("/block/download", res);
      AfterRaw("/block/download#" + std::to_string(t.index), res);
      return;
    }
    std::string bytes, cipher;
    if (!store().ReadBlock(t.plain_sha1, bytes) || !crypto::EncryptBlock(t.dyn_key, bytes, cipher)) {
      res.status = 500;
      return;
    }
    KeepCipher(store(), ck, cipher);
    res.status = 200;
    res.set_content(std::move(cipher), "application/octet-stream");
    AfterRaw("/block/download", res);
    AfterRaw("/block/download#" + std::to_string(t.index), res);
  });

  // Plain static files under DATA/static (benchmarks compare against them).
  http_->Get(R"(/static/([A-Za-z0-9._-]+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    if (name.find("..") != std::string::npos) {
      res.status = 404;
      return;
    }
    if (BeforeRaw("/static", res)) return;
    if (!ServeFile(res, store().data_dir() + "/static/" + name)) res.status = 404;
  });
}

}  // namespace fileservice
