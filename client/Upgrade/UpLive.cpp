/*
 * Asks the update server over HTTPS whether a newer version exists, fetches a small index archive,
 * and from it finds, downloads and checks the installer. Upgrade drives the steps in order and
 * stops at the first one that fails; Download and UnpackArchive serve both the index and the
 * installer archive. An installer is reported only after VerifyPackage has accepted its MD5,
 * signature and version, whether it was just fetched or left by an earlier run. The steps share
 * the download folder, so leftovers are deleted before and after use, and the stop delegate, when
 * set, is passed to each request.
 */
#include "UpLive.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <json/value.h>

#include "IniFile.h"
#include "LogTools.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "Tools.h"
#include "UpgradeVerify.h"
#include "http/HttpRequests.h"
#include "operations/FileHelper.h"
#include "win32/JsonText.h"

namespace {

constexpr char kSource[] = "Upgrade/UpLive";
constexpr unsigned kQuerySeconds = 30;
constexpr unsigned kDownloadLowSpeedSeconds = 300;

bool IsHttps(const std::string& url) { return strncasecmp(url.c_str(), "https://", 8) == 0; }

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

void RemoveFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link does not count as a regular file even when
  // it points to one.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file name without any folder part: what "Dst" must be, since it becomes
// a path inside the download folder.
bool IsPlainFileName(const std::string& name) {
  // The NUL test matters because the name is later passed on as a C string, which would end at
  // that character.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// An archive entry name that stays inside the target folder: relative, no
// empty, "." or ".." part, no backslash, no drive letter, no folder entry.
bool IsConfinedEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  if (name.find('\\') != std::string::npos || name.find(':') != std::string::npos) return false;
  size_t pos = 0;
  // Walks the parts between slashes. For "a/../b" the first part is "a", the second is ".." and
  // the name is refused; "a//b" fails on its empty middle part.
  while (pos <= name.size()) {
    size_t end = name.find('/', pos);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(pos, end - pos);
    if (part.empty() || part == "." || part == "..") return false;
    pos = end + 1;
  }
  return true;
}

// Entries made on a Unix system keep their file type in the upper 16 bits of
// the external attributes; a link or anything else but a file is refused.
bool IsLinkOrSpecial(const unz_file_info64& info) {
  const unsigned madeBy = static_cast<unsigned>(info.version >> 8);
  if (madeBy != 3) return false;  // not Unix: no file type recorded
  const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
  // A mode of 0 means no type was recorded and passes. Mode 0120777, a symbolic link, is refused,
  // and so is a bare 0644, which has permission bits but no regular-file type.
  return mode != 0 && !S_ISREG(mode);
}

bool MakeParents(const std::string& folder, const std::string& entry) {
  size_t slash = entry.rfind('/');
  if (slash == std::string::npos) return true;
  std::error_code ec;
  // Folders that already exist are no error here, so two entries may share a parent.
  std::filesystem::create_directories(folder + entry.substr(0, slash), ec);
  return !ec;
}

bool WriteEntry(unzFile zip, const std::string& path) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  // A link planted in the folder is not followed, and the file is new.
  ::unlink(path.c_str());
  // Permissions 0600 keep the unpacked file to its owner. If the open fails, the loop is skipped
  // but the archive entry is still closed below.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  std::vector<char> buf(1 << 16);
  while (ok) {
    int n = unzReadCurrentFile(zip, buf.data(), static_cast<unsigned>(buf.size()));
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    const char* p = buf.data();
    size_t left = static_cast<size_t>(n);
    // write may take less than it was given: of 65536 bytes it might store 40000, leaving 25536
    // for the next round. An interrupted call is repeated with nothing advanced.
    while (ok && left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        ok = false;
      else {
        p += w;
        left -= static_cast<size_t>(w);
      }
    }
  }
  // Some file systems report a failed write only at close, so a close error counts as a failed
  // entry.
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  // A bad CRC shows only when the entry is closed.
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
  return ok;
}

}  // namespace

// Returns 0 or kArchive. Entries are checked and written one after another, so those before a
// refused one are already in the folder when this fails.
int CUpLive::UnpackArchive(const std::string& zipPath, const std::string& folder) {
  const std::string target = WithSlash(folder);
  unzFile zip = unzOpen64(zipPath.c_str());
  if (zip == nullptr) {
    LOG_ERROR_LINE_AT(FormatString("打开压缩包失败：%s", zipPath.c_str()), kSource, "CUpLive::UnpackArchive");
    return kArchive;
  }
  int result = 0;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || global.number_entry < 1 || global.number_entry > 2) {
    LOG_ERROR_LINE_AT(FormatString("压缩包条目数不是1或2：%s", zipPath.c_str()), kSource, "CUpLive::UnpackArchive");
    result = kArchive;
  }
  // When the entry count was refused, the loop starts at the end-of-list value and its body never
  // runs, so control goes straight to the common unzClose.
  for (int rc = result == 0 ? unzGoToFirstFile(zip) : UNZ_END_OF_LIST_OF_FILE; rc == UNZ_OK;
       rc = unzGoToNextFile(zip)) {
    char name[1024];
    unz_file_info64 info{};
    // The buffer must also hold the terminating NUL, so 1023 bytes is the longest name accepted;
    // one of 1024 would arrive without its end.
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename >= sizeof name) {
      result = kArchive;
      break;
    }
    const std::string entry(name);
    if (!IsConfinedEntryName(entry) || IsLinkOrSpecial(info)) {
      LOG_ERROR_LINE_AT(FormatString("压缩包条目名称不安全，已拒绝：%s", entry.c_str()), kSource,
                        "CUpLive::UnpackArchive");
      result = kArchive;
      break;
    }
    if (!MakeParents(target, entry) || !WriteEntry(zip, target + entry)) {
      LOG_ERROR_LINE_AT(FormatString("解压文件失败：%s", entry.c_str()), kSource, "CUpLive::UnpackArchive");
      result = kArchive;
      break;
    }
  }
  unzClose(zip);
  return result;
}

int CUpLive::Download(const std::string& url, const std::string& path) {
  LogTools::LogPrintf("CUpLive::_GetUpgradeSettingFile开始从%s下载升级包到%s", url.c_str(), path.c_str());
  if (!IsHttps(url)) {
    LOG_ERROR_LINE_AT(FormatString("下载地址不是HTTPS，已拒绝：%s", url.c_str()), kSource, "CUpLive::Download");
    return kFailed;
  }
  // The old file goes first, and the failure path deletes the partial one, so after a failed
  // download no earlier content can be taken for the new.
  RemoveFile(path);
  CHttpGetDownload request;
  request.setTimeout(CHttpBase::CURL_HTTP_DEFAULT_TIMEOUT);
  if (m_stop) request.CHttpBase::setCancelDelegate(m_stop);
  ErrorNo rc = request.downloadFile(url.c_str(), Utf8ToWide(path), kDownloadLowSpeedSeconds);
  if (rc != Err_None) {
    LOG_ERROR_LINE_AT(FormatString("下载失败，错误码%d：%s", static_cast<int>(rc), url.c_str()), kSource,
                      "CUpLive::Download");
    RemoveFile(path);
    return kFailed;
  }
  return kOk;
}

int CUpLive::VerifyPackage(const std::string& package, const std::string& md5, const std::string& clientVersion,
                           std::string& signedVersion) {
  // The package must be a regular file before it is hashed. The MD5, compared without regard to
  // case, catches a damaged download; the signature check then decides whether the package is
  // accepted.
  if (!IsRegularFile(package)) return kArchive;
  std::string have;
  if (!Tools::GetFileMd5(Utf8ToWide(package), have) || strcasecmp(have.c_str(), md5.c_str()) != 0) {
    LOG_ERROR_LINE_AT("下载升级包检验结果不一致，可能是下载出错", kSource, "CUpLive::VerifyPackage");
    return kFailed;
  }
  upgrade::SignedManifest manifest;
  upgrade::Verdict v = upgrade::VerifyInstaller(package, m_keyPem, clientVersion, &manifest);
  if (v != upgrade::Verdict::kOk) {
    LOG_ERROR_LINE_AT(FormatString("升级包签名校验未通过（%s）：%s", upgrade::VerdictText(v), package.c_str()), kSource,
                      "CUpLive::VerifyPackage");
    // A correctly handled but not newer package is reported as no update, not as a failure. The
    // signedVersion argument is written only on success.
    return v == upgrade::Verdict::kNotNewer ? kNoUpdate : kFailed;
  }
  signedVersion = manifest.version;
  return kOk;
}

// Results are the class's own codes, except that a failed version query returns its ErrorNo as a
// number. The packageName argument is set only on kOk, while upgradeInfo and latestVersion may
// already be filled when a later step fails or finds no update.
int CUpLive::Upgrade(const std::string& domainId, const std::string& domainName, const std::string& updateUrl,
                     const std::wstring& downloadFolder, const std::string& userName, const std::string& clientVersion,
                     std::wstring& packageName, std::string& upgradeInfo, std::string& latestVersion) {
  // Version query.
  if (!IsHttps(updateUrl)) {
    LOG_ERROR_LINE_AT(FormatString("更新地址不是HTTPS，已拒绝：%s", updateUrl.c_str()), kSource, "CUpLive::Upgrade");
    return kFailed;
  }
  const std::string url = updateUrl + "?Version=" + UrlEncode(clientVersion) + "&UserName=" + UrlEncode(userName) +
                          "&domainId=" + UrlEncode(domainId) + "&domainName=" + UrlEncode(domainName);
  CHttpGetRequest query;
  if (m_stop) query.setCancelDelegate(m_stop);
  ErrorNo rc = query.requestURL(url.c_str(), kQuerySeconds);
  LogTools::LogPrintf("检查更新：请求URL=%s, 返回json= %s", url.c_str(),
                      secret::BodyForLog(query.getRecvData()).c_str());
  if (rc != Err_None) return static_cast<int>(rc);

  Json::Value answer;
  if (!jsontext::ParseStrict(query.getRecvData(), answer) || !answer.isObject()) {
    LOG_ERROR_LINE_AT("检测到更新失败，返回数据不是有效的json格式", kSource, "CUpLive::Upgrade");
    return kFailed;
  }
  // A missing key or a value that is not a string reads as empty, so an answer without "result"
  // ends in kFailed below.
  auto text = [&](const char* key) {
    const Json::Value& v = answer[key];
    return v.isString() ? v.asString() : std::string();
  };
  const std::string result = text("result");
  if (strcasecmp(result.c_str(), "noUpdate") == 0) {
    LogTools::LogPrintf("检测到更新返回noUpdate");
    return kNoUpdate;
  }
  if (strcasecmp(result.c_str(), "ok") != 0) {
    LOG_ERROR_LINE_AT(FormatString("检测到更新返回result字段值异常，为：%s", result.c_str()), kSource,
                      "CUpLive::Upgrade");
    return kFailed;
  }
  std::string base = text("url");
  upgradeInfo = text("upgradeinfo");
  LogTools::LogPrintf("检测到更新：下载url=%s ,upgradeinfo=%s ,upversion =%s", base.c_str(), upgradeInfo.c_str(),
                      text("upversion").c_str());
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();

  // Index package.
  const std::string folder = WithSlash(WideToUtf8(downloadFolder));
  if (!Tools::PathIsDirectoryW(Utf8ToWide(folder)) && FileHelper::createFolders(Utf8ToWide(folder)) != Err_None) {
    LOG_ERROR_LINE_AT(FormatString("创建升级目录失败：%s", folder.c_str()), kSource, "CUpLive::Upgrade");
    return kFailed;
  }
  const std::string indexZip = folder + "index2.zip";
  const std::string indexIni = folder + "index.ini";
  // The index of an earlier run is deleted first; otherwise an archive without index.ini would let
  // the old one be read as the current answer.
  RemoveFile(indexIni);
  if (Download(base + "/index2.zip", indexZip) != kOk) return kFailed;
  int unpacked = UnpackArchive(indexZip, folder);
  RemoveFile(indexZip);
  if (unpacked != 0) return unpacked;

  CIniFile index;
  if (index.Load(indexIni) != 0) {
    LOG_ERROR_LINE_AT("读取index.ini失败", kSource, "CUpLive::Upgrade");
    return kIndexKey;
  }
  auto key = [&](const char* name, std::string& out) {
    // A missing, empty or over 259 bytes long value fails the same way, and each caller below
    // turns that into kIndexKey.
    if (index.GetValue("Install", name, &out) != 0 || out.empty() || out.size() > 259) {
      LOG_ERROR_LINE_AT(FormatString("GetProfileByKeyFromSettingFile从Install获取区段值%s失败", name), kSource,
                        "CUpLive::Upgrade");
      return false;
    }
    return true;
  };
  std::string lastV, src, dst, md5;
  if (!key("LastV", lastV)) return kIndexKey;
  // Set before the comparison, so the caller learns the offered version even when the result is
  // kNoUpdate.
  latestVersion = lastV;
  // Only a strictly newer version is offered; a text that is no version
  // offers nothing either.
  int cmp = 0;
  // An equal version gives a cmp of 0 and is not offered. Stopping here also avoids needing the
  // other keys or downloading the installer.
  if (!upgrade::CompareVersions(lastV, clientVersion, cmp) || cmp <= 0) {
    LogTools::LogPrintf("升级包版本%s不高于当前版本%s，不升级", lastV.c_str(), clientVersion.c_str());
    return kNoUpdate;
  }
  if (!key("Src", src) || !key("Dst", dst) || !key("MD5", md5)) return kIndexKey;
  if (!IsPlainFileName(dst)) {
    LOG_ERROR_LINE_AT(FormatString("Install区段Dst不是文件名：%s", dst.c_str()), kSource, "CUpLive::Upgrade");
    return kIndexKey;
  }

  // Installer.
  const std::string package = folder + dst;
  std::string signedVersion;
  // An installer left by an earlier run saves the download, but it must pass the same checks
  // against the current index. If it fails, it and its signature are deleted and fetched anew.
  if (IsRegularFile(package)) {
    if (VerifyPackage(package, md5, clientVersion, signedVersion) == kOk) {
      packageName = Utf8ToWide(package);
      latestVersion = signedVersion;
      return kOk;
    }
    RemoveFile(package);
    RemoveFile(package + ".sig");
  }
  std::string archiveUrl = base + "/" + src;
  // Src may be written with backslashes: "win\setup.zip" is requested as "win/setup.zip" below the
  // base address.
  for (char& c : archiveUrl)
    if (c == '\\') c = '/';
  const std::string archive = package + ".zip";
  if (Download(archiveUrl, archive) != kOk) return kFailed;
  unpacked = UnpackArchive(archive, folder);
  RemoveFile(archive);
  if (unpacked != 0) return unpacked;
  // The archive chooses its own entry names, so unpacking can succeed without producing the file
  // that Dst names.
  if (!IsRegularFile(package)) {
    LOG_ERROR_LINE_AT(FormatString("解压后升级包不存在：%s", package.c_str()), kSource, "CUpLive::Upgrade");
    return kArchive;
  }
  int verified = VerifyPackage(package, md5, clientVersion, signedVersion);
  if (verified != kOk) {
    // Nothing unverified stays where a later start could pick it up.
    RemoveFile(package);
    RemoveFile(package + ".sig");
    return verified;
  }
  packageName = Utf8ToWide(package);
  // The version from the signed manifest replaces the one from the index, which carries no
  // signature check of its own here.
  latestVersion = signedVersion;
  return kOk;
}
