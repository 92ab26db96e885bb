#pragma once
// What makes a downloaded installer trustworthy enough to run.
//
// An installer package carries, beside the installer, a manifest
// "<installer>.sig":
//
//   version=<V>
//   file=<installer file name>
//   size=<bytes>
//   sha256=<hex>
//   signature=<base64 of the Ed25519 signature of the four lines above>
//
// The signature is checked with the pinned public key (built into the
// program; config.ini [common] "upgrade_key_file" may name a PEM file that
// replaces it), then the installer's size and SHA-256 against the signed
// lines, then the signed version against the running program's: only a
// strictly newer version passes. The index file and the version query are
// not signed, so nothing they say is trusted beyond choosing what to fetch.
//
// Every function here is pure apart from reading the files it is given and
// may run on any thread.
#include <cstdint>
#include <string>

namespace upgrade {

// Dotted decimal versions ("2.4.0", "1.0.0.0"): numbers compared one by one,
// a missing number counting as 0. False when either text is not such a
// version (empty, a letter, an empty number, more than 9 digits in a number).
bool CompareVersions(const std::string& a, const std::string& b, int& result);
// True when `candidate` is a version strictly above `current`.
bool IsNewerVersion(const std::string& candidate, const std::string& current);

// SHA-256 of a file's bytes as 64 lower-case hexadecimal characters; false
// when the file cannot be read.
bool Sha256FileHex(const std::string& path, std::string& hex);

// The public key the program trusts for its installers (PEM text).
const char* BuiltInSigningKey();
// The key in force: the PEM file named by [common] "upgrade_key_file" of
// config.ini when that is set, else the built-in key. A set file that cannot
// be read gives an empty text, which verifies nothing.
std::string SigningKeyPem();

struct SignedManifest {
  std::string version;
  std::string file;
  uint64_t size = 0;
  std::string sha256;
};

enum class Verdict {
  kOk,
  kNoManifest,    // "<installer>.sig" missing or unreadable
  kMalformed,     // a line or key missing, or a value of the wrong shape
  kBadSignature,  // the signature does not verify with the key (or no key)
  kWrongFile,     // the manifest names another file
  kBadContent,    // size or SHA-256 of the installer differ
  kNotNewer,      // the signed version is not above the running version
};
const char* VerdictText(Verdict v);

// Verifies `installerPath` with its manifest `installerPath + ".sig"`.
// `currentVersion` is the running program's version. `out` gets the signed
// lines when the signature verified (also when a later check failed).
Verdict VerifyInstaller(const std::string& installerPath, const std::string& keyPem, const std::string& currentVersion,
                        SignedManifest* out = nullptr);

}  // namespace upgrade
