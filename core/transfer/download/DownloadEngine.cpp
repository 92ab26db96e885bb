#include "transfer/download/DownloadEngine.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "LogTools.h"
#include "StringHelper.h"
#include "http/ServerApi.h"
#include "operations/OperationFrame.h"

namespace VRFILE_UPDOWN {

namespace {
// Numbered names tried after the target's own before a download gives up.
constexpr unsigned kMaxNumberedNames = 9999;

bool IsSha1Text(const std::string& text) {
  return text.size() == 40 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// True when `path` is a regular file (not a link) of `size` bytes whose SHA-1
// is `sha1` (40 hexadecimal digits).
bool FileHoldsDigest(const std::string& path, uint64_t size, const std::string& sha1) {
  FileHandle f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!f || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size)
    return false;
  SHA1_CTX ctx;
  SHA1Init(&ctx);
  std::vector<unsigned char> buf(256 * 1024);
  uint64_t left = size;
  while (left > 0) {
    const ssize_t n = ::read(f.get(), buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())));
    if (n <= 0) return false;
    SHA1Update(&ctx, buf.data(), static_cast<size_t>(n));
    left -= static_cast<uint64_t>(n);
  }
  SHA1FinalText(&ctx);
  return strncasecmp(ctx.text, sha1.c_str(), 40) == 0;
}
}  // namespace

ErrorNo CDownloadEngine::FetchItemDigest(const char* owner) {
  m_wholeSha1.clear();
  m_recordVersion = 0;
  op_frame::Request r;
  r.path = server_api::info_cairn_info_api;
  r.fullHeaders = true;
  r.body["token"] = m_request.token;
  r.body["xid"] = static_cast<Json::UInt64>(m_request.xid);
  r.token = m_request.token;
  r.cancel = m_cancel;
  const op_frame::Answer a = op_frame::Send(r);
  if (a.result != Err_None) {
    LogTools::LogPrintf("%s::FetchItemDigest 文件记录获取失败,错误码:%d", owner, static_cast<int>(a.result));
    return a.result;
  }
  const Json::Value& data = a.parsed.isObject() ? a.parsed["data"] : Json::Value::nullSingleton();
  const Json::Value& sha1 = data.isObject() ? data["sha1"] : Json::Value::nullSingleton();
  const Json::Value& version = data.isObject() ? data["file_version"] : Json::Value::nullSingleton();
  const char* why = nullptr;
  if (!data.isObject())
    why = "no record";
  else if (!sha1.isString() || sha1.asString().empty())
    why = "no sha1";
  else if (!IsSha1Text(sha1.asString()))
    why = "sha1 is not 40 hexadecimal digits";
  else if (!version.isIntegral() || version.asInt64() <= 0)
    why = "no file_version";
  if (why != nullptr) {
    LogTools::LogPrintf("%s::FetchItemDigest 文件记录没有可用的SHA-1(%s),xid:%llu", owner, why,
                        static_cast<unsigned long long>(m_request.xid));
    return Err_Down_No_Digest;
  }
  m_recordVersion = version.asUInt64();
  if (m_askedVersion != 0 && m_askedVersion < m_recordVersion) {
    // An earlier version than the item's current one (from its history): no
    // answer of the file service gives that version's whole-file digest, so
    // its blocks' own digests are all there is to check it by.
    LogTools::LogPrintf("%s::FetchItemDigest 下载早于当前版本%llu的版本%llu,没有整个文件的SHA-1", owner,
                        static_cast<unsigned long long>(m_recordVersion),
                        static_cast<unsigned long long>(m_askedVersion));
    m_recordVersion = m_askedVersion;
    return Err_None;
  }
  if (m_askedVersion != 0 && m_askedVersion != m_recordVersion) {
    LogTools::LogPrintf("%s::FetchItemDigest 文件记录的版本%llu不是所下载的版本%llu", owner,
                        static_cast<unsigned long long>(m_recordVersion),
                        static_cast<unsigned long long>(m_askedVersion));
    return Err_File_Changed_By_Others;
  }
  // The version the digest belongs to is the one asked for.
  m_request.fileVersion = m_recordVersion;
  m_wholeSha1 = sha1.asString();
  return Err_None;
}

ErrorNo CDownloadEngine::ServedIsRecorded(const char* owner) const {
  if (m_request.fileVersion == m_recordVersion) return Err_None;
  LogTools::LogPrintf("%s::PrepareAndDiff 服务器给出版本%llu,文件记录为版本%llu", owner,
                      static_cast<unsigned long long>(m_request.fileVersion),
                      static_cast<unsigned long long>(m_recordVersion));
  return Err_File_Changed_By_Others;
}

bool CDownloadEngine::WholeDigestMatches(const char* owner, SHA1_CTX& digest) const {
  // An earlier version of the item has no whole-file digest to match.
  if (m_wholeSha1.empty()) return true;
  SHA1FinalText(&digest);
  if (m_wholeSha1.size() == 40 && strncasecmp(digest.text, m_wholeSha1.c_str(), 40) == 0) return true;
  LogTools::LogPrintf("%s::Finish 文件SHA-1为%s,应为%s", owner, digest.text, m_wholeSha1.c_str());
  return false;
}

ErrorNo CDownloadEngine::ReserveTargetName(const char* owner) {
  if (!m_request.neverReplace) return Err_None;
  FileHelper::Placeholder mine;
  if (m_hlp.KnownPlaceholder(mine)) {
    if (FileHelper::IsOwnPlaceholder(mine)) return Err_None;
    m_hlp.ForgetPlaceholder();
  }
  // The claimed data file is what the folder is asked with, under names
  // shaped as its own (each within the folder's longest name, as the
  // progress file's is), so that they count as this download's partial
  // files wherever those are recognised.
  const std::wstring& data = m_request.tempPath;
  const std::wstring stem =
      data.size() > 4 && data.compare(data.size() - 4, 4, L".vtd") == 0 ? data.substr(0, data.size() - 4) : data;
  if (!FileHelper::KeepsNamesOnlyByPlaceholder(data, stem + L"~.vtd", stem + L"~~.vtd")) return Err_None;
  const ErrorNo rc = FileHelper::makePlaceholder(m_request.targetPath, mine);
  if (rc == Err_Local_FileSystem && NameSharesRefuse(m_request.targetPath)) {
    LogTools::LogPrintf("%s::ReserveTargetName 文件夹不接受这个文件名:%s", owner,
                        WideToUtf8(m_request.targetPath).c_str());
    return m_hlp.NameRefused();
  }
  if (rc != Err_None) return Err_None;
  LogTools::LogPrintf("%s::ReserveTargetName 占用目标文件名:%s", owner, WideToUtf8(mine.path).c_str());
  m_hlp.NotePlaceholder(mine);
  return Err_None;
}

ErrorNo CDownloadEngine::MoveIntoPlace(const char* owner) {
  if (!m_request.neverReplace) {
    const ErrorNo rc = FileHelper::rename(m_request.tempPath, m_request.targetPath, 0);
    if (rc == Err_None) m_finalPath = m_request.targetPath;
    return rc;
  }
  FileHelper::Placeholder mine;
  if (m_hlp.KnownPlaceholder(mine)) {
    // An earlier attempt ended between its placeholder and the rename.
    bool own = false;
    ErrorNo rc = FileHelper::renameOverOwnPlaceholder(m_request.tempPath, mine, own);
    // A share replaces no file a program holds open (EBUSY; said as busy
    // too when the program is on another machine): that program is about
    // to write to it, which makes it the user's, or only reads it.
    // Each new try looks at the file again first.
    for (int pause = 100; own && (rc == Err_FileIsTokenUp || rc == Err_FileAccessDenied) && pause <= 1600; pause *= 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      rc = FileHelper::renameOverOwnPlaceholder(m_request.tempPath, mine, own);
    }
    if (own && rc != Err_None && !FileHelper::IsOwnPlaceholder(mine)) own = false;
    if (own) {
      if (rc == Err_None) {
        LogTools::LogPrintf("%s::Finish 替换上次留下的占位文件:%s", owner, WideToUtf8(mine.path).c_str());
        m_finalPath = mine.path;
      }
      return rc;
    }
    // Gone, written to or replaced: no longer this download's.
    m_hlp.ForgetPlaceholder();
  }
  const FileHelper::PlaceholderNote note = [this](const FileHelper::Placeholder& made) { m_hlp.NotePlaceholder(made); };
  const std::string target = NativePath(m_request.targetPath);
  const size_t cut = target.rfind('/');
  const std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
  for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
    const std::wstring candidate = n == 0 ? m_request.targetPath : Utf8ToWide(folder + NumberedName(name, n));
    bool taken = false;
    const ErrorNo rc = FileHelper::renameNoReplace(m_request.tempPath, candidate, taken, note);
    if (rc == Err_None) {
      if (n > 0) LogTools::LogPrintf("%s::Finish 目标文件已存在,另存为【%s】", owner, WideToUtf8(candidate).c_str());
      m_finalPath = candidate;
      return rc;
    }
    if (!taken) return rc == Err_Local_FileSystem && NameSharesRefuse(candidate) ? m_hlp.NameRefused() : rc;
    // The item's own name already holds the checked bytes: the same download
    // finished before the end of an earlier run that could not record it, or
    // the user already has this very file. A numbered copy of identical bytes
    // helps no one, and the file there is left as it is. Numbered names are
    // for other bytes under the item's name.
    if (n == 0 && m_wholeSha1.size() == 40 && FileHoldsDigest(NativePath(candidate), m_request.fileSize, m_wholeSha1)) {
      LogTools::LogPrintf("%s::Finish 目标文件已是这个文件:%s", owner, WideToUtf8(candidate).c_str());
      FileHelper::remove(m_request.tempPath);
      m_finalPath = candidate;
      return Err_None;
    }
  }
  LogTools::LogPrintf("%s::Finish 没有可用的文件名:%s", owner, target.c_str());
  return Err_File_Conflict;
}

ErrorNo CDownloadEngine::SyncFolder(const char* owner) {
  const std::string landed = NativePath(m_finalPath);
  const size_t cut = landed.rfind('/');
  const std::string folder = cut == std::string::npos ? std::string(".") : landed.substr(0, cut == 0 ? 1 : cut);
  FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    LogTools::LogPrintf("%s::Finish 文件夹不能打开来同步:%d,%s", owner, errno, folder.c_str());
    return Err_None;
  }
  if (::fsync(dir.get()) == 0) return Err_None;
  const int err = errno;
  LogTools::LogPrintf("%s::Finish 文件夹同步错误:%d,%s", owner, err, folder.c_str());
  if (err == EINVAL || err == EOPNOTSUPP || err == ENOSYS) return Err_None;
  return WriteFailure(err);
}

}  // namespace VRFILE_UPDOWN
