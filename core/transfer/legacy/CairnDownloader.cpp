/*
 * Downloads one file version as a sequence of 4 MiB blocks and joins them into the output file.
 * StartDownload drives the steps in a fixed order: the prepare request leaves its answer in
 * m_prepareAnswer, parse_blocks turns that into m_blocks, each block is fetched into the cache
 * folder or reused from there, and MergerBlock joins them. The first error ends the run with its
 * code, while blocks already verified stay in the cache for a later run. The file size must be
 * known beforehand, because the block list is checked against it and progress is computed from it.
 */
#include "transfer/legacy/CairnDownloader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <json/value.h>

#include "LogTools.h"
#include "StringHelper.h"
#include "context/GLobalData.h"
#include "http/HttpRequests.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/ServerApi.h"
#include "operations/CoreTools.h"
#include "operations/FileHelper.h"
#include "transfer/legacy/StoredBlock.h"
#include "win32/JsonText.h"

namespace {

constexpr uint64_t kBlock = 4194304;

// A block file whose payload is all there and has the expected SHA-1.
bool PayloadChecks(const legacy_blocks::StoredBlock& block, const std::string& sha1) {
  // The length is compared first, so a cut payload is refused without hashing it.
  return block.payload.size() == block.payload_size &&
         legacy_blocks::SameSha1(legacy_blocks::StoredBlockSha1(block), sha1);
}

}  // namespace

// The members go out under other names: t as "stub" and s as "sha1"; w is not sent.
std::string download_block_params::to_json() const {
  Json::Value body(Json::objectValue);
  body["token"] = token;
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["bid"] = static_cast<Json::UInt64>(bid);
  body["stub"] = t;
  body["sha1"] = s;
  return CJsonRequest::CompactJson(body);
}

void CairnDownloader::SetFileName(const std::wstring& name) {
  m_fileName = name;
  LogTools::LogPrintfW(L"CairnDownloader::SetFileName调用结束：m_strFileName=%s", m_fileName.c_str());
}

ErrorNo CairnDownloader::StartDownload(const std::wstring& folder) {
  // Each call is a download of its own: a list left by an earlier call would
  // join its blocks a second time.
  m_blocks.clear();
  m_downloaded = 0;
  // The case of local names is kept: this file system tells them apart.
  m_outFile = folder + L"\\" + m_fileName;
  LogTools::LogPrintfW(L"CairnDownloader::StartDownload开始调用：m_strOutFile=%s", m_outFile.c_str());
  // MergerBlock splits this path at its last "/", so the backslash form built above must be
  // normalised before the merge.
  m_outFile = legacy_blocks::NormalisePath(m_outFile);
  LogTools::LogPrintfW(L"CairnDownloader::StartDownload EXCLUSIVE_PATH(m_strOutFile)执行后：m_strOutFile=%s",
                       m_outFile.c_str());
  m_blockFolder = GLobalData::GetInstance().GetCacheDir();
  // generate_block_full_pathname appends the file name directly, so the folder has to end in a
  // slash.
  if (!m_blockFolder.empty() && m_blockFolder.back() != L'/') m_blockFolder += L'/';
  FileHelper::createFolders(m_blockFolder);
  // The token stays out of the log.
  LogTools::LogPrintfW(
      L"CairnDownloader::StartDownload开始调用，文件xid=%llu,文件版本=%llu,文件名称=%s,token=%s,下载文件目标路径为:%s,"
      L"blockSavePath=%s",
      static_cast<unsigned long long>(m_xid), static_cast<unsigned long long>(m_fileVer), m_fileName.c_str(), L"***",
      m_outFile.c_str(), m_blockFolder.c_str());
  const ErrorNo rc = ExcutePrepare();
  if (rc != Err_None) {
    LogTools::LogPrintf("CairnDownloader::ExcutePrepare返回【%d】,StartDownload返回，不执行ExcuteBlockDownload",
                        static_cast<int>(rc));
    return rc;
  }
  return ExcuteBlockDownload();
}

// Puts fileVer in even when it is 0, unlike ExcutePrepare, which leaves a 0 out.
std::string CairnDownloader::get_Prepare_postData() const {
  Json::Value body(Json::objectValue);
  body["token"] = m_token;
  body["xid"] = static_cast<Json::UInt64>(m_xid);
  body["fileVer"] = static_cast<Json::UInt64>(m_fileVer);
  return CJsonRequest::CompactJson(body);
}

ErrorNo CairnDownloader::ExcutePrepare() {
  Json::Value body(Json::objectValue);
  body["xid"] = static_cast<Json::UInt64>(m_xid);
  body["token"] = m_token;
  if (m_fileVer != 0) body["fileVer"] = static_cast<Json::UInt64>(m_fileVer);
  const GLobalData& g = GLobalData::GetInstance();
  HttpHeaderList headers;
  makeDefaultRequestHeaders(headers, "2");
  CJsonRequest request(server_api::make_url_string(g.GetApiHost(), server_api::file_dow_prepare_api, g.IsUseHttps()),
                       headers, body);
  request.setToken(m_token);
  const ErrorNo rc = request.perform();
  // Emptied on failure, so the answer of an earlier call cannot be parsed as the list of this one.
  m_prepareAnswer = rc == Err_None ? request.getStdResult() : std::string();
  LogTools::LogPrintf("CairnDownloader::ExcutePrepare返回值=%d,接收到PareResutData数据=%s", static_cast<int>(rc),
                      m_prepareAnswer.c_str());
  return rc;
}

// Collects the blocks in a local list and touches m_blocks only after each entry has passed, so a
// refused answer adds nothing.
ErrorNo CairnDownloader::parse_blocks() {
  Json::Value root;
  if (!jsontext::ParseStrict(m_prepareAnswer, root) || !root.isObject()) return Err_Failded;
  const Json::Value& data = root["data"];
  if (!data.isObject()) return Err_Failded;
  const uint64_t xid = data["xid"].isConvertibleTo(Json::uintValue) ? data["xid"].asUInt64() : 0;
  const Json::Value& stubs = data["stub"];
  // A missing or null list is let through here because it counts as 0 blocks, which is right for
  // an empty file; for any other size the count check below refuses it.
  if (!stubs.isNull() && !stubs.isArray()) return Err_Failded;
  // The blocks are joined in list order, so the list must be blocks 0, 1,
  // ... of exactly this file: a shorter, longer or shuffled list would end
  // as a wrong file reported as a good one.
  const uint64_t expected = (m_fileSize + kBlock - 1) / kBlock;
  // The expected count rounds up: 10,000,000 bytes need 3 blocks, 8,388,608 bytes exactly 2, and 0
  // bytes none.
  if (stubs.size() != expected) {
    LogTools::LogPrintf("CairnDownloader::parse_blocks块数%u与文件大小%llu不符", stubs.size(),
                        static_cast<unsigned long long>(m_fileSize));
    return Err_Down_BlockCount;
  }
  std::vector<std::shared_ptr<download_block_params>> blocks;
  for (Json::ArrayIndex k = 0; k < stubs.size(); ++k) {
    const Json::Value& e = stubs[k];
    if (!e.isObject()) return Err_Failded;
    auto block = std::make_shared<download_block_params>();
    block->token = m_token;
    block->xid = xid;
    // The fallback ~0 equals no list position, so an index that does not convert is refused by the
    // order check below.
    block->bid = e["i"].isConvertibleTo(Json::uintValue) ? e["i"].asUInt64() : ~0ull;
    block->t = e["t"].isString() ? e["t"].asString() : std::string();
    block->s = e["s"].isString() ? e["s"].asString() : std::string();
    block->w = e["w"].isString() ? e["w"].asString() : std::string();
    if (block->bid != k) {
      LogTools::LogPrintf("CairnDownloader::parse_blocks第%u块的序号不符", k);
      return Err_Down_BlockCount;
    }
    // "s" becomes part of a file name: nothing but hexadecimal digits.
    if (!legacy_blocks::IsBlockSha1(block->s)) {
      LogTools::LogPrintf("CairnDownloader::parse_blocks第%u块的sha1不是40位十六进制数", k);
      return Err_Parse_ServerResultError;
    }
    blocks.push_back(std::move(block));
  }
  // Appends rather than replaces, which relies on StartDownload having cleared the list.
  m_blocks.insert(m_blocks.end(), blocks.begin(), blocks.end());
  return Err_None;
}

// Fetches the blocks strictly one after another and merges only when all are there. An empty file
// skips the loop and still reaches MergerBlock, which then creates an empty output.
ErrorNo CairnDownloader::ExcuteBlockDownload() {
  ErrorNo rc = parse_blocks();
  if (rc != Err_None) return rc;
  const size_t count = m_blocks.size();
  for (size_t k = 0; k < count; ++k) {
    // Only a short last block gets the remainder: with 10,000,000 bytes, block 2 has 1,611,392.
    // With 8,388,608 bytes the quotient is 2, an index the loop never reaches, so both blocks
    // count as full.
    const uint64_t bytes = k == m_fileSize / kBlock ? m_fileSize % kBlock : kBlock;
    m_blockBytes = static_cast<double>(bytes);
    rc = download_block(*m_blocks[k]);
    if (rc != Err_None) {
      LogTools::LogPrintf("下载第【%d】块数据出错，共【%d】块数据", static_cast<int>(k), static_cast<int>(count));
      return rc;
    }
    // Added once the block is complete, whether downloaded or cached, so progress for the next
    // block starts from the finished total.
    m_downloaded += static_cast<double>(bytes);
  }
  return MergerBlock();
}

// The SHA-1 is part of the name, so a block whose content changed gets a new file instead of
// matching the old one.
std::wstring CairnDownloader::generate_block_full_pathname(const download_block_params& block) const {
  std::string name = FormatString("%llu_%llu_%s.done", static_cast<unsigned long long>(block.xid),
                                  static_cast<unsigned long long>(block.bid), block.s.c_str());
  if (name.size() > 260) name.resize(260);
  return m_blockFolder + Utf8ToWide(name);
}

// True only for a cached file whose payload passes the length and SHA-1 checks. One that loads but
// fails them is removed; one that cannot be loaded stays, and download_block then requests the
// block to the same path.
bool CairnDownloader::_useCachedBlock(const std::wstring& path, const std::string& sha1) {
  if (!FileHelper::exists(path)) return false;
  legacy_blocks::StoredBlock block;
  if (!legacy_blocks::LoadStoredBlock(path, block)) return false;
  if (PayloadChecks(block, sha1)) return true;
  FileHelper::remove(path);
  return false;
}

// Sets localPath only on success, from the cache or from a verified download; MergerBlock reads
// the block from that path.
ErrorNo CairnDownloader::download_block(download_block_params& block) {
  const std::wstring path = generate_block_full_pathname(block);
  if (_useCachedBlock(path, block.s)) {
    LogTools::LogPrintfW(L"CairnDownloader::_useCachedBlock返回true,块文件路径=【%s】", path.c_str());
    block.localPath = path;
    return Err_None;
  }
  CHttpDownload request(block.to_json());
  request.setURL(m_blockUrl.c_str());
  HttpHeaderList headers;
  makeDefaultRequestHeaders(headers, "2");
  request.setSendHeader(headers.c_str());
  // Both delegates capture this; the request is local to this call, so they do not outlive the
  // downloader.
  request.setCancelDelegate([this] { return IsCairnDownCancel(); });
  request.setProgressDelegate([this](VRFILE_UPDOWN::ProgressType, double total, double bytes, double speed) {
    return CairnDownProgress(total, bytes, speed);
  });
  ErrorNo rc = request.Download(path);
  if (rc == Err_None) {
    // A fresh answer counts only with its whole payload and the block's
    // SHA-1: an error page, a cut answer or other bytes are no block.
    legacy_blocks::StoredBlock stored;
    if (!legacy_blocks::LoadStoredBlock(path, stored) || !PayloadChecks(stored, block.s)) {
      LogTools::LogPrintf("CairnDownloader::download_block块数据校验失败,bid=%llu,payload=%llu/%llu",
                          static_cast<unsigned long long>(block.bid),
                          static_cast<unsigned long long>(stored.payload.size()),
                          static_cast<unsigned long long>(stored.payload_size));
      // Turned into an error code so that a bad payload takes the same removal path below as a
      // failed transfer.
      rc = Err_DATA_BAD_INOPERABLE;
    }
  }
  if (rc != Err_None) {
    FileHelper::remove(path);  // never found as a block by a later run
    LogTools::LogPrintf("CairnDownloader::download_block失败，返回【%d】", static_cast<int>(rc));
    return rc;
  }
  block.localPath = path;
  LogTools::LogPrintfW(L"CairnDownloader::download_block执行CHttpDownload::Download成功，保存块数据=【%s】",
                       path.c_str());
  return Err_None;
}

// Joins the blocks into a temporary file with a fresh GUID name in the output's own folder.
// Staying in that folder lets the final rename work within one file system, and the output name
// never shows a half-written file.
ErrorNo CairnDownloader::MergerBlock() {
  const size_t slash = m_outFile.find_last_of(L'/');
  // The slash is kept so that the temporary name can be appended; a path without one gives an
  // empty folder, meaning the current directory.
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : m_outFile.substr(0, slash + 1);
  const std::wstring temp = folder + Utf8ToWide(Tools::CreateGuidString()) + L".dtmp";
  FILE* out = std::fopen(WideToUtf8(temp).c_str(), "wb");
  if (out == nullptr) {
    LogTools::LogPrintfW(
        L"CairnDownloader::MergerBlock创建临时文件失败：%s，CairnDownloader::MergerBlock返回Err_Local_FileSystem",
        temp.c_str());
    return Err_Local_FileSystem;
  }
  LogTools::LogPrintfW(L"CairnDownloader::MergerBlock开始执行，临时文件为：%s", temp.c_str());
  bool stopped = false;
  for (const auto& block : m_blocks) {
    // Declared inside the loop, so only one block's payload is held in memory at a time.
    legacy_blocks::StoredBlock stored;
    if (!legacy_blocks::LoadStoredBlock(block->localPath, stored)) {
      LogTools::LogPrintfW(L"打开下载数据块【%s】失败", block->localPath.c_str());
      stopped = true;
      break;
    }
    // The file is read from disk again, so its length is checked again; a short payload writes
    // nothing and stops the join. The SHA-1 is not computed a second time.
    const bool whole = stored.payload.size() == stored.payload_size;
    const size_t written = whole ? std::fwrite(stored.payload.data(), 1, stored.payload.size(), out) : 0;
    if (!whole || written < stored.payload.size()) {
      LogTools::LogPrintfW(L"数据块【%s】出错,块数据m_data.size()=%d,bWriteAll=false", block->localPath.c_str(),
                           static_cast<int>(stored.payload.size()));
      stopped = true;
      break;
    }
  }
  // Closing flushes the last bytes, so its failure counts as a failed join even when every fwrite
  // succeeded.
  if (std::fclose(out) != 0) stopped = true;
  if (stopped) {
    // A failed join also removes an output left under this name by an earlier run, unlike a failed
    // rename below.
    FileHelper::remove(m_outFile);
    FileHelper::remove(temp);
    LOG_ERROR_LINE_AT("CairnDownloader::MergerBlock出错返回Err_Error", "CairnDownloader",
                      "CairnDownloader::MergerBlock");
    return Err_Error;
  }
  // rename() replaces an existing output in one step; a failed rename keeps it.
  if (std::rename(WideToUtf8(temp).c_str(), WideToUtf8(m_outFile).c_str()) != 0) {
    // Saved at once, because the logging calls that follow may overwrite errno.
    const int err = errno;
    LogTools::LogPrintfW(
        L"CairnDownloader::MergerBlock重命名到目标文件【%s】出错,_wrename返回值=%d,错误信息=【%s】,MergerBlock返回Err_"
        L"Failded",
        m_outFile.c_str(), -1, Utf8ToWide(std::strerror(err)).c_str());
    FileHelper::remove(temp);
    return Err_Failded;
  }
  LogTools::LogPrintfW(L"CairnDownloader::MergerBlock成功，下载完毕，目标文件为%s,返回Err_None", m_outFile.c_str());
  return Err_None;
}

// Reports progress over the whole file, so the request's own total is ignored. The current block
// is capped at its own size: in block 2 of 10,000,000 bytes the position is 8,388,608 plus at most
// 1,611,392, never beyond the file size. The speed is divided by 1024. The answer is always true,
// so a stop comes through the cancel delegate, not from here.
bool CairnDownloader::CairnDownProgress(double, double bytes, double speed) {
  if (!m_progress) return true;
  m_progress(VRFILE_UPDOWN::PT_DOWNLOAD, static_cast<double>(m_fileSize), m_downloaded + std::min(bytes, m_blockBytes),
             speed / 1024.0);
  return true;
}

// Without a cancel checker the download counts as not cancelled.
bool CairnDownloader::IsCairnDownCancel() { return m_cancel ? m_cancel() : false; }
