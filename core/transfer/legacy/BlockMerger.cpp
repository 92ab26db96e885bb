/*
 * Copies one fetched block file into its slot of the destination file, going through a decrypted
 * ".aesdown" copy beside the block when asked. write_block carries one result code through
 * opening, seeking and copying; each stage runs only while that code is still Err_None, and the
 * closing steps at the end run either way. The key record must be set before an encrypted block,
 * because decryptFile derives the key from it on each call.
 */
#include "transfer/legacy/BlockMerger.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "LogTools.h"
#include "StringHelper.h"
#include "http/BlockRecords.h"
#include "operations/FileHelper.h"

namespace {

// A 4 MiB block passes through in 16 full reads of this size, then a read of 0 bytes ends the
// loop.
constexpr size_t kChunk = 262144;
constexpr size_t kStaging = 4194304 + 1024;

void LogCheck(const char* check, const char* message, int line) {
  LogTools::LogPrintf("ERROR_CHECK_BOOLEX_ERR:%s,ErrMsg=%s,代码文件:%s,方法名称:%s,代码行%d", check, message,
                      "VR_UPDOWN\\CBlockMerger", "CBlockMerger::write_block", line);
}

}  // namespace

CBlockMerger::CBlockMerger(const std::wstring& tempFolder, uint64_t fileSize)
    : m_tempFolder(tempFolder), m_fileSize(fileSize) {}

// Holds the whole cipher text and then the whole plain text in memory, since DecryptBlock gets the
// block in one piece.
bool CBlockMerger::decryptFile(const std::wstring& src, const std::wstring& copy) {
  const std::string srcPath = WideToUtf8(src);
  const std::string copyPath = WideToUtf8(copy);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(srcPath, ec)) return false;
  std::ifstream in(srcPath, std::ios::binary);
  if (!in) return false;
  const std::string cipher((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) return false;
  std::string plain;
  try {
    if (m_key.GenerateDynaicKey(m_keyInfo) != Err_None) return false;
    if (m_key.DecryptBlock(plain, m_keyInfo, cipher.data(), static_cast<int>(cipher.size())) != Err_None) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Opened only after decryption succeeded, so a bad key or cipher text creates no file.
  std::ofstream out(copyPath, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
  // Buffered bytes may reach the disk only on closing, so the stream is tested after close(); that
  // one test covers the write as well.
  out.close();
  if (!out) {
    std::filesystem::remove(copyPath, ec);
    return false;
  }
  return true;
}

ErrorNo CBlockMerger::write_block(const std::wstring& blockFile, int32_t index, const std::wstring& dest,
                                  bool decrypt) {
  const std::string blockPath = WideToUtf8(blockFile);
  const std::string destPath = WideToUtf8(dest);
  std::error_code ec;
  // Returns before anything is opened or created, so this exit has nothing to clean up.
  if (!std::filesystem::is_regular_file(blockPath, ec)) {
    LogTools::LogPrintf("CBlockMerger::write_block参数异常,path不是有效的文件路径");
    return Err_Local_FileSystem;
  }
  ErrorNo result = Err_None;
  const std::wstring copy = blockFile + L".aesdown";
  std::string source = blockPath;
  if (decrypt) {
    source = WideToUtf8(copy);
    if (!decryptFile(blockFile, copy)) {
      LogCheck("decryptFile(path, aesPath)", "ERROR: decrypt download block file failed.", __LINE__);
      result = Err_Local_FileSystem;
    }
  }
  FILE* out = nullptr;
  // The slot starts at index * kBlockSize. The index is widened to 64 bits before multiplying:
  // with 4 MiB slots, index 512 already gives 2147483648, one more than a signed 32-bit number
  // holds.
  if (result == Err_None && index >= 0) {
    // "r+b" keeps what earlier runs wrote; a missing file is created first.
    out = std::fopen(destPath.c_str(), "r+b");
    if (!out) out = std::fopen(destPath.c_str(), "w+b");
    if (!out) {
      LogCheck("fDest != NULL", "failed open block merge dest file", __LINE__);
      result = Err_Local_FileSystem;
    } else if (fseeko(out, static_cast<off_t>(static_cast<uint64_t>(index) * kBlockSize), SEEK_SET) != 0) {
      LogCheck("fseek == 0", "failed fseek block merge dest file", __LINE__);
      result = Err_Local_FileSystem;
    }
  } else if (result == Err_None) {
    LogCheck("index >= 0", "failed fseek block merge dest file", __LINE__);
    result = Err_Local_FileSystem;
  }
  FILE* in = nullptr;
  if (result == Err_None) {
    in = std::fopen(source.c_str(), "rb");
    if (!in) {
      LogCheck("fSrc != NULL", "failed open block src file", __LINE__);
      result = Err_Local_FileSystem;
    }
  }
  if (result == Err_None) {
    std::vector<char> buf;
    try {
      // Reserving first makes a lack of memory show up before any byte is copied; the resize then
      // fits the reserved capacity.
      buf.reserve(kStaging);
      buf.resize(kChunk);
    } catch (const std::exception& e) {
      LogTools::LogPrintf("Faile to reserve str Memory 1024*1024*4+1024%s", e.what());
      result = Err_Memory_Not_Enough;
    }
    while (result == Err_None) {
      const size_t n = std::fread(buf.data(), 1, kChunk, in);
      // Tested before the zero check: a failed read can also give 0 bytes and would otherwise pass
      // for the end of the block.
      if (std::ferror(in)) {
        LogCheck("!ferror(fSrc)", "an error happend while read the block file", __LINE__);
        result = Err_Local_FileSystem;
        break;
      }
      if (n == 0) break;
      if (std::fwrite(buf.data(), 1, n, out) != n) {
        LogCheck("written == read", "0 bybtes written while write the dest file", __LINE__);
        result = Err_Local_FileSystem;
        break;
      }
      if (std::ferror(out)) {
        LogCheck("!ferror(fDest)", "an error happend while write the dest file", __LINE__);
        result = Err_Local_FileSystem;
      }
    }
  }
  if (in && std::fclose(in) != 0) {
    result = Err_Local_FileSystem;
    LogTools::LogPrintf("failed to close block  merge src file :%s,Last Error = %s", source.c_str(),
                        LogTools::GetLastErrorTextA().c_str());
  }
  // Runs after the source is closed and also when decryption failed; the encrypted block file
  // itself stays.
  if (decrypt) FileHelper::remove(copy);
  // A full disk may be noticed only when the last buffered bytes are flushed here, so a failed
  // close turns a finished copy into an error.
  if (out && std::fclose(out) != 0) {
    result = Err_Local_FileSystem;
    LogTools::LogPrintf("failed to close block  merge dest file :%s,Last Error = %s", destPath.c_str(),
                        LogTools::GetLastErrorTextA().c_str());
  }
  if (result != Err_None)
    LogTools::LogPrintf("merge源文件【%s】到目标文件【%s】,返回值：%d", blockPath.c_str(), destPath.c_str(),
                        static_cast<int>(result));
  return result;
}
