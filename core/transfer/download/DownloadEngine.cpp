#include "transfer/download/DownloadEngine.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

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

ErrorNo CDownloadEngine::MoveIntoPlace(const char* owner) {
  if (!m_request.neverReplace) {
    const ErrorNo rc = FileHelper::rename(m_request.tempPath, m_request.targetPath, 0);
    if (rc == Err_None) m_finalPath = m_request.targetPath;
    return rc;
  }
  const std::string target = NativePath(m_request.targetPath);
  const size_t cut = target.rfind('/');
  const std::string folder = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
  for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
    const std::wstring candidate = n == 0 ? m_request.targetPath : Utf8ToWide(folder + NumberedName(name, n));
    bool taken = false;
    const ErrorNo rc = FileHelper::renameNoReplace(m_request.tempPath, candidate, taken);
    if (rc == Err_None) {
      if (n > 0) LogTools::LogPrintf("%s::Finish 目标文件已存在,另存为【%s】", owner, WideToUtf8(candidate).c_str());
      m_finalPath = candidate;
      return rc;
    }
    if (!taken) return rc;
  }
  LogTools::LogPrintf("%s::Finish 没有可用的文件名:%s", owner, target.c_str());
  return Err_File_Conflict;
}

}  // namespace VRFILE_UPDOWN
