// The upgrade files of the stand-in (--seed-upgrade) over plain HTTP: the
// version query, the index package, and an installer whose digest and
// Ed25519 manifest verify with the key the seeding wrote; the tampered and
// the older package are told apart by that check.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unzip.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "FileServiceProcess.h"
#include "TestData.h"
#include "win32/JsonText.h"

using testsupport::FileServiceOptions;
using testsupport::FileServiceProcess;

namespace {

using J = Json::Value;
namespace fs = std::filesystem;

// The fixture's server is started with 2.4.0 as the offered version and without demo data; the
// version strings expected in the tests follow from this value.
FileServiceOptions Seeded() {
  FileServiceOptions o;
  o.seed_demo = false;
  o.extra_args = {"--seed-upgrade", "2.4.0"};
  return o;
}

// Entries of a ZIP archive given as bytes, read with minizip.
std::map<std::string, std::string> Unzip(const std::string& bytes, const fs::path& scratch) {
  std::map<std::string, std::string> out;
  { std::ofstream(scratch, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }
  // The temporary stream above is destroyed at the end of its statement, so the bytes are flushed
  // and the file closed before minizip opens it by path.
  unzFile z = unzOpen64(scratch.c_str());
  // An unreadable archive gives an empty map, which Fetch notices by its entry counts.
  if (!z) return out;
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    char name[256];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    std::string data(static_cast<size_t>(info.uncompressed_size), '\0');
    if (unzOpenCurrentFile(z) != UNZ_OK) break;
    // An empty entry skips the read and is still stored, because 0 bytes read equals its size.
    int n = data.empty() ? 0 : unzReadCurrentFile(z, data.data(), static_cast<unsigned>(data.size()));
    unzCloseCurrentFile(z);
    // A short read or a negative error code ends the walk; entries already read are kept.
    if (n != static_cast<int>(data.size())) break;
    out[name] = data;
  }
  unzClose(z);
  return out;
}

// Splits each line at its first separator, so "a=b=c" gives key "a" and value "b=c". Lines without
// the separator are dropped, a repeated key keeps its last value, and spaces are not trimmed.
std::map<std::string, std::string> Lines(const std::string& text, char sep) {
  std::map<std::string, std::string> kv;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then passes the size and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find(sep);
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    pos = end + 1;
  }
  return kv;
}

// Writes the high half of each byte first, so 0xa3 becomes "a3" and the 32 bytes give 64
// characters. The digits are lower case, and the callers compare them as plain text.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

// The check a client makes: the manifest's Ed25519 signature with the pinned
// key, then the installer's size and SHA-256 against the signed manifest.
struct Verdict {
  // Both flags start false, so an early return from Verify is a failed verdict.
  bool signature_ok = false;
  bool content_ok = false;
  // Taken from the signed body, for the caller to compare; Verify itself does not judge whether
  // the version is old.
  std::string signed_version;
};

// The text before "signature=" is the signed message, byte for byte with its last newline; the
// rest is the signature in base64. Content is checked even when the signature fails, so the tests
// can tell the two apart.
Verdict Verify(const std::string& installer, const std::string& manifest, const std::string& pub_pem) {
  Verdict v;
  size_t at = manifest.find("signature=");
  if (at == std::string::npos) return v;
  std::string body = manifest.substr(0, at);
  std::string b64 = manifest.substr(at + 10);
  while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
  std::string sig(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(sig.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  // A 64-byte signature is 88 base64 characters, for which EVP_DecodeBlock returns 66, as it
  // counts the two padding bytes. Its -1 for malformed text is caught here too.
  if (n < 64) return v;
  sig.resize(64);  // base64 of 64 bytes decodes with padding zeros
  BIO* bio = BIO_new_mem_buf(pub_pem.data(), static_cast<int>(pub_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 hashes internally, so no digest is named and the one-shot verify call is required. A
  // key that could not be parsed is null and leaves the result false.
  v.signature_ok = key && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                   EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                    reinterpret_cast<const unsigned char*>(body.data()), body.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  auto kv = Lines(body, '=');
  // A missing key reads as an empty string, which matches neither a digest nor a size.
  v.content_ok = kv["sha256"] == Sha256Hex(installer) && kv["size"] == std::to_string(installer.size());
  v.signed_version = kv["version"];
  return v;
}

class Upgrade : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a server that did not start.
  void SetUp() override { ASSERT_TRUE(fs_.ok()) << fs_.error(); }

  // Status 200 is expected for every answer, "error" and "noUpdate" included; the outcome is in
  // the JSON.
  J Ask(const std::string& path) {
    std::string body;
    EXPECT_EQ(fs_.Request("GET", path, "", &body), 200) << path;
    J a;
    EXPECT_TRUE(jsontext::ParseLenient(body, a)) << body;
    return a;
  }

  struct Fetched {
    std::map<std::string, std::string> index;
    std::string installer, manifest;
    bool md5_ok = false;
  };
  // The client's road from a query answer: index, then the named package.
  Fetched Fetch(const J& answer) {
    Fetched f;
    std::string base = answer["url"].asString();
    // The URL must begin with this server's base, because the next line cuts that prefix off to
    // get the path for Request.
    EXPECT_EQ(base.rfind(fs_.base_url(), 0), 0u) << base;
    std::string rel = base.substr(fs_.base_url().size()), zip;
    EXPECT_EQ(fs_.Request("GET", rel + "/index2.zip", "", &zip), 200);
    auto entries = Unzip(zip, scratch_);
    EXPECT_EQ(entries.size(), 1u);
    f.index = Lines(entries["index.ini"], '=');
    std::string src = f.index["Src"];
    // The index names the package with backslashes; only this copy is changed for the URL, so
    // f.index["Src"] keeps its original form for the tests.
    std::replace(src.begin(), src.end(), '\\', '/');
    EXPECT_EQ(fs_.Request("GET", rel + "/" + src, "", &zip), 200) << src;
    entries = Unzip(zip, scratch_);
    EXPECT_EQ(entries.size(), 2u);
    // The package holds the installer under the name in Dst and its manifest under that name plus
    // ".sig".
    f.installer = entries[f.index["Dst"]];
    f.manifest = entries[f.index["Dst"] + ".sig"];
    // This digest comes from the index, which Verify never reads, so a match says nothing about
    // the signature.
    f.md5_ok = !f.installer.empty() && testsupport::Md5Hex(f.installer) == f.index["MD5"];
    return f;
  }
  std::string PublicKey() {
    // If the file is absent the result is empty, and Verify then reports a bad signature.
    std::ifstream in(fs_.data_dir() + "/data/update/upgrade-signing.pub");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  FileServiceProcess fs_{Seeded()};
  // Must stay declared after fs_, since its initialiser asks fs_ for the data folder.
  fs::path scratch_ = fs::path(fs_.data_dir()) / "scratch.zip";
};

TEST_F(Upgrade, QueryOffersOnlyANewerVersionComparedNumerically) {
  struct Case {
    // Parts compare as numbers: 2.10.0 is above 2.4.0 because 10 > 4, though as text it would sort
    // below. A missing part counts as zero, so 2.4 equals 2.4.0.
    std::string version, result;
  } cases[] = {{"2.3.9", "ok"},        {"1.99", "ok"},   {"2.4.0", "noUpdate"}, {"2.4", "noUpdate"},
               {"2.10.0", "noUpdate"}, {"abc", "error"}, {"", "error"},         {"2..4", "error"}};
  for (const auto& c : cases) {
    for (const char* path : {"/update", "/update/"}) {
      J a = Ask(std::string(path) + "?Version=" + c.version + "&UserName=demo&domainId=1&domainName=demo");
      EXPECT_EQ(a["result"].asString(), c.result) << path << " " << c.version;
      if (c.result == "ok") {
        EXPECT_EQ(a["upversion"].asString(), "2.4.0");
        EXPECT_EQ(a["url"].asString(), fs_.base_url() + "/update/release");
        // Looks for a backslash followed by "n", two characters that remain after the JSON is
        // decoded, not for a line break.
        EXPECT_NE(a["upgradeinfo"].asString().find("\\n"), std::string::npos);
      }
    }
  }
}

TEST_F(Upgrade, GenuinePackageDigestAndSignatureVerify) {
  J a = Ask("/update?Version=2.3.9&UserName=demo&domainId=1&domainName=demo");
  ASSERT_EQ(a["result"].asString(), "ok");
  Fetched f = Fetch(a);
  EXPECT_EQ(f.index["LastV"], "2.4.0");
  EXPECT_EQ(f.index["Src"], "packages\\CorvantaSetup-2.4.0.zip");
  EXPECT_EQ(f.index["SHA256"], Sha256Hex(f.installer));
  EXPECT_TRUE(f.md5_ok);
  Verdict v = Verify(f.installer, f.manifest, PublicKey());
  EXPECT_TRUE(v.signature_ok);
  EXPECT_TRUE(v.content_ok);
  EXPECT_EQ(v.signed_version, "2.4.0");
  EXPECT_EQ(f.installer.rfind("#!/bin/sh\n", 0), 0u);
  // Another key does not verify it.
  EVP_PKEY* other = nullptr;
  // The files stay the same and only the key is new, so a failed signature can come from the key
  // alone.
  EVP_PKEY_CTX* kc = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  ASSERT_TRUE(kc && EVP_PKEY_keygen_init(kc) == 1 && EVP_PKEY_keygen(kc, &other) == 1);
  EVP_PKEY_CTX_free(kc);
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(b, other);
  char* pem = nullptr;
  // The pointer leads into the BIO's own memory, so the text has to be copied before BIO_free.
  long n = BIO_get_mem_data(b, &pem);
  EXPECT_FALSE(Verify(f.installer, f.manifest, std::string(pem, static_cast<size_t>(n))).signature_ok);
  BIO_free(b);
  EVP_PKEY_free(other);
}

TEST_F(Upgrade, TamperedPackagePassesTheMd5ButFailsTheSignedDigest) {
  // This path offers a package even to 2.4.0, which /update answers with "noUpdate".
  J a = Ask("/update/tampered?Version=2.4.0");
  ASSERT_EQ(a["result"].asString(), "ok");
  Fetched f = Fetch(a);
  EXPECT_TRUE(f.md5_ok) << "the index was rewritten to match";
  Verdict v = Verify(f.installer, f.manifest, PublicKey());
  // The manifest is unchanged and still verifies; it is the installer that no longer matches it.
  EXPECT_TRUE(v.signature_ok);
  EXPECT_FALSE(v.content_ok);
}

TEST_F(Upgrade, OlderPackageIsGenuineButSignedWithItsOlderVersion) {
  J a = Ask("/update/older/?Version=2.4.0");
  ASSERT_EQ(a["result"].asString(), "ok");
  EXPECT_EQ(a["upversion"].asString(), "2.3.0");
  Fetched f = Fetch(a);
  EXPECT_EQ(f.index["LastV"], "2.3.0");
  Verdict v = Verify(f.installer, f.manifest, PublicKey());
  EXPECT_TRUE(v.signature_ok && v.content_ok);
  // Signature and content both hold, so the signed version, 2.3.0 against the client's 2.4.0, is
  // what reveals the step back.
  EXPECT_EQ(v.signed_version, "2.3.0");

  std::string body;
  // "%2f" is an encoded slash: decoded, the name would climb two folders up. It gets the same 404
  // as a missing file.
  EXPECT_EQ(fs_.Request("GET", "/update/release/packages/..%2f..%2findex2.zip", "", &body), 404);
  EXPECT_EQ(fs_.Request("GET", "/update/release/packages/missing.zip", "", &body), 404);
}

TEST(UpgradeUnseeded, QueryAnswersNoUpdateAndABadVersionStopsTheSeeding) {
  FileServiceOptions o;
  o.seed_demo = false;
  FileServiceProcess plain(o);
  ASSERT_TRUE(plain.ok());
  std::string body;
  ASSERT_EQ(plain.Request("GET", "/update?Version=1.0", "", &body), 200);
  EXPECT_NE(body.find("\"noUpdate\""), std::string::npos);

  // "2.x" is not a numeric version, and the process must fail to start rather than serve without
  // an upgrade.
  o.extra_args = {"--seed-upgrade", "2.x"};
  FileServiceProcess bad(o);
  EXPECT_FALSE(bad.ok());
}

}  // namespace
