#pragma once
// CUpLive: one check for a newer version of the program. It asks the update
// endpoint whether an update exists, downloads and unpacks the index package
// ("index2.zip" with "index.ini"), then the installer package that the index
// names, and accepts the installer only when its signed manifest verifies
// (UpgradeVerify.h): pinned Ed25519 key, size and SHA-256, and a version
// strictly above the running one. The MD5 of the index is checked as well.
//
// Everything is fetched over HTTPS; an update address or a download base
// that is not "https://" ends the check with 9101.
//
// Archives are unpacked only inside the download folder: entries with an
// absolute name, a ".." or "." part, a backslash, a drive letter, or that
// are folders or links are refused (10), and files are opened without
// following links.
//
// One object serves one check on the calling thread; it blocks on the
// network (30 s for the query, downloads abort when slower than 512 B/s for
// 300 s) unless the stop function answers true.
#include <functional>
#include <string>

class CUpLive {
 public:
  // Result codes (besides the query's transport error, an ErrorNo).
  static constexpr int kOk = 0;
  static constexpr int kArchive = 10;
  static constexpr int kFailed = 9101;
  static constexpr int kIndexKey = 9102;
  static constexpr int kNoUpdate = 9104;

  // The pinned public key (PEM) the installer must be signed with.
  void SetSigningKey(const std::string& pem) { m_keyPem = pem; }
  // Asked during downloads; true stops them (the check then fails).
  void SetStop(std::function<bool()> stop) { m_stop = std::move(stop); }

  // domainId as decimal text; downloadFolder ends with "/" or not. On 0,
  // packageName is the installer's path, latestVersion the signed version
  // and upgradeInfo the answer's "upgradeinfo" as it came.
  int Upgrade(const std::string& domainId, const std::string& domainName, const std::string& updateUrl,
              const std::wstring& downloadFolder, const std::string& userName, const std::string& clientVersion,
              std::wstring& packageName, std::string& upgradeInfo, std::string& latestVersion);

  // Unpacks a ZIP archive of 1 or 2 entries into `folder` (which must
  // exist); 0, or 10 on any failure (files already written are left).
  static int UnpackArchive(const std::string& zipPath, const std::string& folder);

 private:
  int Download(const std::string& url, const std::string& path);
  int VerifyPackage(const std::string& package, const std::string& md5, const std::string& clientVersion,
                    std::string& signedVersion);

  std::string m_keyPem;
  std::function<bool()> m_stop;
};
