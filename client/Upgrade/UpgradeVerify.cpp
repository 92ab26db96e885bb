/*
 * Decides whether a downloaded installer may run, from the signed manifest beside it.
 * VerifyInstaller reads the manifest, refuses any unexpected shape, checks the signature over the
 * raw text, and only then compares the signed name, size, digest and version with the installer
 * and the running program. The first failed step decides the verdict. The functions share no
 * changing state: the key and the running version are handed in by the caller, usually with the
 * key from SigningKeyPem.
 */
#include "UpgradeVerify.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "AppSettings.h"
#include "StringHelper.h"
#include "Tools.h"

namespace upgrade {

namespace {

// The release signing key's public half. Its private half never leaves the
// release machine.
const char kBuiltInKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEABLA53sWPhZuwpFP9EaEV82cSm0NkXGSwkzP7iNtoVSo=\n"
    "-----END PUBLIC KEY-----\n";

constexpr size_t kMaxManifestBytes = 4096;

// Splits "2.4.0" into 2, 4, 0. At most nine digits per number keeps each below one billion, so it
// fits 32 bits and stoul cannot throw. An empty part fails, which also refuses "1." and "1..2". On
// false, parts may hold the numbers read so far.
bool ParseVersion(const std::string& text, std::vector<uint32_t>& parts) {
  parts.clear();
  if (text.empty()) return false;
  size_t pos = 0;
  for (;;) {
    size_t end = text.find('.', pos);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(pos, end - pos);
    if (part.empty() || part.size() > 9) return false;
    for (char c : part)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    parts.push_back(static_cast<uint32_t>(std::stoul(part)));
    if (end == text.size()) return true;
    pos = end + 1;
  }
}

bool IsHex(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool VerifyEd25519(const std::string& keyPem, const std::string& message, const std::string& signature) {
  if (keyPem.empty() || signature.size() != 64) return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())),
                                                &BIO_free);
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  // A readable key of another type, such as RSA, is refused here.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing; for the same reason the
  // message is passed whole in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means verified; a mismatch and an internal error both give other values.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool CompareVersions(const std::string& a, const std::string& b, int& result) {
  std::vector<uint32_t> pa, pb;
  if (!ParseVersion(a, pa) || !ParseVersion(b, pb)) return false;
  const size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, 0);
  pb.resize(n, 0);
  result = pa < pb ? -1 : (pa == pb ? 0 : 1);
  return true;
}

bool IsNewerVersion(const std::string& candidate, const std::string& current) {
  int r = 0;
  return CompareVersions(candidate, current, r) && r > 0;
}

bool Sha256FileHex(const std::string& path, std::string& hex) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<char> buf(1 << 16);
  // The last read usually comes up short and sets the fail state, yet gcount still reports its
  // bytes; they are hashed before the loop condition ends the loop.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize got = in.gcount();
    if (got > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(got)) != 1) return false;
  }
  // Tells a read error from the normal end of file; without it a partly read file would yield a
  // digest.
  if (in.bad()) return false;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return false;
  hex = BytesToHex(md, len);
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return true;
}

const char* BuiltInSigningKey() { return kBuiltInKey; }

std::string SigningKeyPem() {
  const std::wstring file = GetCommonValue(L"upgrade_key_file");
  if (file.empty()) return kBuiltInKey;
  std::string pem;
  // There is no fall back to the built-in key: VerifyEd25519 refuses the empty text, so packages
  // end with kBadSignature.
  if (!Tools::ReadFileToString(WideToUtf8(file), pem)) return std::string();
  return pem;
}

const char* VerdictText(Verdict v) {
  switch (v) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kNoManifest:
      return "no manifest";
    case Verdict::kMalformed:
      return "malformed manifest";
    case Verdict::kBadSignature:
      return "bad signature";
    case Verdict::kWrongFile:
      return "manifest names another file";
    case Verdict::kBadContent:
      return "size or SHA-256 differ";
    case Verdict::kNotNewer:
      return "not newer than the running version";
  }
  return "?";
}

Verdict VerifyInstaller(const std::string& installerPath, const std::string& keyPem, const std::string& currentVersion,
                        SignedManifest* out) {
  std::string manifest;
  {
    std::ifstream in(installerPath + ".sig", std::ios::binary);
    if (!in) return Verdict::kNoManifest;
    // One byte more than the limit is requested, so a manifest of exactly 4096 bytes passes and a
    // longer one shows as 4097 and is refused, without reading all of it.
    manifest.resize(kMaxManifestBytes + 1);
    in.read(manifest.data(), static_cast<std::streamsize>(manifest.size()));
    manifest.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) return Verdict::kNoManifest;
  }
  if (manifest.size() > kMaxManifestBytes) return Verdict::kMalformed;

  // The signed text is everything before the line that starts "signature=".
  size_t at = manifest.rfind("\nsignature=");
  if (at == std::string::npos) return Verdict::kMalformed;
  // The newline before "signature=" belongs to the signed text, so it stays in the body; dropping
  // it would make every signature fail. The 11 skipped below is the length of that newline plus
  // "signature=".
  const std::string body = manifest.substr(0, at + 1);
  std::string b64 = manifest.substr(at + 11);
  while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
  if (b64.size() != 88) return Verdict::kMalformed;  // 64 bytes in base64
  // Text that decodes to anything but 64 bytes is caught by the length check in VerifyEd25519.
  const std::string signature = Base64Decode(b64);

  std::map<std::string, std::string> kv;
  size_t pos = 0;
  while (pos < body.size()) {
    // The body always ends with a newline, so this search cannot miss and pos moves past each
    // line.
    size_t end = body.find('\n', pos);
    const std::string line = body.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    // A repeated key is refused, so no value can silently replace an earlier one. The first "="
    // splits the line; later ones belong to the value.
    if (eq == std::string::npos || eq == 0 || kv.count(line.substr(0, eq))) return Verdict::kMalformed;
    kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Four distinct keys including these four names means exactly these, in any order; an extra line
  // is malformed.
  if (kv.size() != 4 || !kv.count("version") || !kv.count("file") || !kv.count("size") || !kv.count("sha256"))
    return Verdict::kMalformed;
  std::vector<uint32_t> parts;
  const std::string& sizeText = kv["size"];
  // ParseVersion serves only as a shape check here and its numbers are dropped. The 15-digit limit
  // keeps the size within 64 bits, so stoull below cannot throw.
  if (!ParseVersion(kv["version"], parts) || !IsHex(kv["sha256"], 64) || sizeText.empty() || sizeText.size() > 15 ||
      sizeText.find_first_not_of("0123456789") != std::string::npos)
    return Verdict::kMalformed;

  // Covers the bytes as read, not the parsed map. No manifest value is compared with the installer
  // or handed to the caller before this passes.
  if (!VerifyEd25519(keyPem, body, signature)) return Verdict::kBadSignature;
  SignedManifest m;
  m.version = kv["version"];
  m.file = kv["file"];
  m.size = std::stoull(sizeText);
  m.sha256 = kv["sha256"];
  for (char& c : m.sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (out) *out = m;

  // Ties the manifest to one file name, so a renamed installer fails even when its content
  // matches.
  if (m.file != BaseName(installerPath)) return Verdict::kWrongFile;
  std::error_code ec;
  std::ifstream probe(installerPath, std::ios::binary | std::ios::ate);
  // Opened at the end, so the position is the size. This cheap test spares hashing a file of the
  // wrong length. A failed tellg gives -1, which converts to a huge number no 15-digit size can
  // equal.
  if (!probe || static_cast<uint64_t>(probe.tellg()) != m.size) return Verdict::kBadContent;
  std::string sha;
  if (!Sha256FileHex(installerPath, sha) || sha != m.sha256) return Verdict::kBadContent;
  // An equal version is refused, and so is any package when currentVersion does not parse.
  if (!IsNewerVersion(m.version, currentVersion)) return Verdict::kNotNewer;
  return Verdict::kOk;
}

}  // namespace upgrade
