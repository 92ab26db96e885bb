// The upgrade files: the version query, "index2.zip" holding "index.ini" and
// the installer package, made by --seed-upgrade VERSION.
//
// Layout under DATA/update (written by the seeding):
//   upgrade-signing.key   Ed25519 private key (PEM, 0600; kept across seedings)
//   upgrade-signing.pub   its public key (PEM): the key a client pins
//   <channel>/index2.zip  "index.ini" with [Install] LastV, Src, Dst, MD5, SHA256
//   <channel>/packages/CorvantaSetup-<V>.zip
//                         the installer "CorvantaSetup-<V>.run" and its signed
//                         manifest "CorvantaSetup-<V>.run.sig"
//   <channel>/channel.json  the version and text the query answers
// Channels: "release" (VERSION, genuine), "tampered" (VERSION, installer
// changed after signing, index MD5/SHA256 of the changed bytes), "older" (a
// genuine, signed package of an older version).
//
// Manifest: the lines "version=", "file=", "size=", "sha256=" (each ended by
// a line feed), then "signature=" and the base64 Ed25519 signature of exactly
// the bytes of the four lines before it.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "Crypto.h"
#include "Internal.h"

namespace fileservice {

namespace {

namespace fs = std::filesystem;
using J = Json::Value;

// Dotted decimal numbers ("2.10.3"); false for anything else.
bool ParseVersion(const std::string& v, std::vector<uint64_t>& out) {
  out.clear();
  if (v.empty() || v.size() > 64) return false;
  std::string part;
  std::istringstream in(v);
  while (std::getline(in, part, '.')) {
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    out.push_back(std::stoull(part));
  }
  return !out.empty() && v.back() != '.';
}

int CompareVersions(std::vector<uint64_t> a, std::vector<uint64_t> b) {
  size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  return a < b ? -1 : a > b ? 1 : 0;
}

// The version before v: its last non-zero number lowered by one.
std::string OlderVersion(const std::vector<uint64_t>& v) {
  std::vector<uint64_t> o = v;
  for (size_t i = o.size(); i-- > 0;)
    if (o[i] > 0) {
      --o[i];
      break;
    }
  std::string s;
  for (size_t i = 0; i < o.size(); ++i) s += (i ? "." : "") + std::to_string(o[i]);
  return s;
}

void Le16(std::string& o, uint32_t v) {
  o += static_cast<char>(v & 0xFF);
  o += static_cast<char>((v >> 8) & 0xFF);
}
void Le32(std::string& o, uint32_t v) {
  Le16(o, v & 0xFFFF);
  Le16(o, v >> 16);
}

std::string RawDeflate(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// A ZIP archive of deflated entries (names in UTF-8, a fixed time stamp).
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  const uint32_t kTime = 0, kDate = (46u << 9) | (1u << 5) | 1u;  // 2026-01-01
  for (const auto& [name, data] : entries) {
    std::string packed = RawDeflate(data);
    uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    uint32_t offset = static_cast<uint32_t>(out.size());
    Le32(out, 0x04034b50);
    Le16(out, 20);
    Le16(out, 0x0800);
    Le16(out, 8);
    Le16(out, kTime);
    Le16(out, kDate);
    Le32(out, crc);
    Le32(out, static_cast<uint32_t>(packed.size()));
    Le32(out, static_cast<uint32_t>(data.size()));
    Le16(out, static_cast<uint32_t>(name.size()));
    Le16(out, 0);
    out += name;
    out += packed;
    Le32(central, 0x02014b50);
    Le16(central, 20);
    Le16(central, 20);
    Le16(central, 0x0800);
    Le16(central, 8);
    Le16(central, kTime);
    Le16(central, kDate);
    Le32(central, crc);
    Le32(central, static_cast<uint32_t>(packed.size()));
    Le32(central, static_cast<uint32_t>(data.size()));
    Le16(central, static_cast<uint32_t>(name.size()));
    Le16(central, 0);
    Le16(central, 0);
    Le16(central, 0);
    Le16(central, 0);
    Le32(central, 0100644u << 16);
    Le32(central, offset);
    central += name;
  }
  uint32_t cd_offset = static_cast<uint32_t>(out.size());
  out += central;
  Le32(out, 0x06054b50);
  Le16(out, 0);
  Le16(out, 0);
  Le16(out, static_cast<uint32_t>(entries.size()));
  Le16(out, static_cast<uint32_t>(entries.size()));
  Le32(out, static_cast<uint32_t>(central.size()));
  Le32(out, cd_offset);
  Le16(out, 0);
  return out;
}

void WriteFile(const fs::path& p, const std::string& bytes, bool secret = false) {
  fs::create_directories(p.parent_path());
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (secret) ::chmod(tmp.c_str(), 0600);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
  }
  fs::rename(tmp, p);
}

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  return crypto::HexEncode(std::string(reinterpret_cast<char*>(md), n));
}

std::string Base64(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The signing key of the data folder: loaded, or made and written once.
EVP_PKEY* SigningKey(const fs::path& dir) {
  fs::path key_file = dir / "upgrade-signing.key", pub_file = dir / "upgrade-signing.pub";
  EVP_PKEY* key = nullptr;
  if (fs::exists(key_file)) {
    std::string pem = ReadFile(key_file);
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    if (!key || EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
      EVP_PKEY_free(key);
      throw std::runtime_error("upgrade-signing.key is not an Ed25519 key");
    }
  } else {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_keygen(ctx, &key) <= 0) {
      EVP_PKEY_CTX_free(ctx);
      throw std::runtime_error("cannot make an Ed25519 key");
    }
    EVP_PKEY_CTX_free(ctx);
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    WriteFile(key_file, std::string(data, static_cast<size_t>(n)), true);
    BIO_free(b);
  }
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(b, key);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  WriteFile(pub_file, std::string(data, static_cast<size_t>(n)));
  BIO_free(b);
  return key;
}

std::string Sign(EVP_PKEY* key, const std::string& msg) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  size_t len = sig.size();
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) > 0 &&
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) > 0;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("Ed25519 signing failed");
  sig.resize(len);
  return sig;
}

std::string Installer(const std::string& version) {
  return "#!/bin/sh\n"
         "# Corvanta desktop client installer, version " +
         version +
         " (stand-in package).\n"
         "echo \"Corvanta installer " +
         version +
         ": $*\"\n"
         "exit 0\n";
}

// Writes one channel: the installer package and the index naming it.
void WriteChannel(const fs::path& dir, EVP_PKEY* key, const std::string& version, bool tamper) {
  std::string dst = "CorvantaSetup-" + version + ".run";
  std::string installer = Installer(version);
  std::string body = "version=" + version + "\nfile=" + dst + "\nsize=" + std::to_string(installer.size()) +
                     "\nsha256=" + Sha256Hex(installer) + "\n";
  std::string manifest = body + "signature=" + Base64(Sign(key, body)) + "\n";
  // A changed installer keeps the genuine manifest; the index describes the
  // changed bytes, as a server that swapped the file would.
  if (tamper) installer.insert(installer.size() - 7, "echo \"and something else\"\n");
  std::string src = "packages\\CorvantaSetup-" + version + ".zip";
  std::string ini = "[Install]\r\nLastV=" + version + "\r\nSrc=" + src + "\r\nDst=" + dst +
                    "\r\nMD5=" + crypto::Md5Hex(installer) + "\r\nSHA256=" + Sha256Hex(installer) + "\r\n";
  WriteFile(dir / "packages" / ("CorvantaSetup-" + version + ".zip"),
            Zip({{dst, installer}, {dst + ".sig", manifest}}));
  WriteFile(dir / "index2.zip", Zip({{"index.ini", ini}}));
  J ch(Json::objectValue);
  ch["version"] = version;
  ch["upgradeinfo"] = "Corvanta " + version + "\\nFaster transfers.\\nFixes.";
  WriteFile(dir / "channel.json", CompactJson(ch));
}

}  // namespace

void SeedUpgrade(Server& srv, const std::string& version) {
  std::vector<uint64_t> v;
  if (!ParseVersion(version, v) || CompareVersions(v, {0}) == 0)
    throw std::runtime_error("--seed-upgrade needs a version of dotted numbers above 0");
  fs::path dir = fs::path(srv.store().data_dir()) / "update";
  EVP_PKEY* key = SigningKey(dir);
  try {
    WriteChannel(dir / "release", key, version, false);
    WriteChannel(dir / "tampered", key, version, true);
    WriteChannel(dir / "older", key, OlderVersion(v), false);
  } catch (...) {
    EVP_PKEY_free(key);
    throw;
  }
  EVP_PKEY_free(key);
}

void Server::RegisterUpgradeRoutes() {
  // The version query. "release" compares versions; "tampered" and "older"
  // stand for a server that offers a bad package and always answer "ok".
  auto query = [this](const std::string& channel, const httplib::Request& req, httplib::Response& res) {
    if (BeforeRaw("/update", res)) return;
    J a(Json::objectValue);
    J ch;
    fs::path dir = fs::path(store().data_dir()) / "update" / channel;
    std::vector<uint64_t> client, offered;
    if (!ParseJson(ReadFile(dir / "channel.json"), ch) || !ch.isObject()) {
      a["result"] = "noUpdate";
    } else if (!ParseVersion(req.get_param_value("Version"), client)) {
      a["result"] = "error";
      a["msg"] = "Version must be dotted numbers";
    } else if (channel == "release" &&
               (!ParseVersion(ch["version"].asString(), offered) || CompareVersions(offered, client) <= 0)) {
      a["result"] = "noUpdate";
    } else {
      a["result"] = "ok";
      a["url"] = BaseUrl() + "/update/" + channel;
      a["upgradeinfo"] = ch["upgradeinfo"];
      a["upversion"] = ch["version"];
    }
    res.status = 200;
    res.set_content(CompactJson(a), "application/json");
    AfterRaw("/update", res);
  };
  http_->Get(R"(/update/?)",
             [query](const httplib::Request& req, httplib::Response& res) { query("release", req, res); });
  http_->Get(R"(/update/(tampered|older)/?)",
             [query](const httplib::Request& req, httplib::Response& res) { query(req.matches[1], req, res); });
  // The files of a channel: its index package and its installer packages.
  http_->Get(R"(/update/(release|tampered|older)/(index2\.zip|packages/[A-Za-z0-9_.-]+\.zip))",
             [this](const httplib::Request& req, httplib::Response& res) {
               if (BeforeRaw("/update/files", res)) return;
               std::string rel = req.matches[2];
               fs::path p = fs::path(store().data_dir()) / "update" / std::string(req.matches[1]) / rel;
               std::string bytes;
               if (rel.find("..") == std::string::npos && fs::is_regular_file(p)) bytes = ReadFile(p);
               if (bytes.empty()) {
                 res.status = 404;
                 res.set_content("not found\n", "text/plain");
               } else {
                 res.status = 200;
                 res.set_content(std::move(bytes), "application/zip");
               }
               AfterRaw("/update/files", res);
             });
}

}  // namespace fileservice
