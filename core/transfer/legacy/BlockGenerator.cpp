/*
 * Computes the SHA-1 of a source file and cuts the file into numbered block files in a work
 * folder, encrypted on request. calc_blocks comes first: it measures the size, on which the block
 * count and every cut depend, and then hashes through a stream or a mapping, both feeding the same
 * chunk loop. For large files the state of the hash is kept in hash_cache, so a cancelled run
 * resumes and a finished one is not repeated. generate_block remembers each file it made until
 * reset, which the destructor also runs, deletes them.
 */
#include "transfer/legacy/BlockGenerator.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "LogTools.h"
#include "StringHelper.h"
#include "http/BlockRecords.h"
#include "operations/FileHelper.h"

namespace {

constexpr size_t kChunk = 262144;
constexpr uint64_t kMappingFrom = 104857600;  // 100 MiB
// Compared with a strict "greater than", while the mapping starts at exactly its own limit: a file
// of 110 MiB is mapped but never cached, and one of 130 MiB is both.
constexpr uint64_t kCacheAbove = 125829120;   // 120 MiB

std::string Narrow(const std::wstring& w) { return WideToUtf8(w); }

// The result of fclose is dropped here, so code that writes must call fflush and check it before
// the pointer goes out of scope.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr Open(const std::wstring& path, const char* mode) {
  const std::string p = Narrow(path);
  return FilePtr(p.empty() ? nullptr : std::fopen(p.c_str(), mode));
}

// Opens `path` for a step of the generator; a failure is logged with the
// file's role (source or target), the mode and errno.
FilePtr OpenForStep(const char* step, const char* role, const std::wstring& path, const char* mode) {
  FilePtr file = Open(path, mode);
  if (!file) {
    // errno is saved first, because the conversion and the logging below may change it.
    const int err = errno;
    LogTools::LogPrintf("CBlockGenerator::%s 打开%s失败(%s)【%s】，错误码:%d", step, role, mode, Narrow(path).c_str(),
                        err);
  }
  return file;
}

// For clean-up after a failure: the earlier error is the one to report, so a failed removal is
// ignored.
void RemoveQuietly(const std::wstring& path) {
  if (!path.empty()) std::remove(Narrow(path).c_str());
}

bool SameRecord(const VAesFileVR3::UsrEncryptKeyInfo_t& a, const VAesFileVR3::UsrEncryptKeyInfo_t& b) {
  return a.clientKey == b.clientKey && a.TIME == b.TIME && a.XID == b.XID && a.DOMAIN == b.DOMAIN && a.USER == b.USER &&
         a.keyText == b.keyText;
}

}  // namespace

CBlockGenerator::CBlockGenerator(const std::wstring& workFolder) {
  std::wstring folder = workFolder;
  // Runs until no pair is left, since one replacement can leave a new pair: three backslashes
  // become two, then one. It must come before the change to slashes, which would hide the pairs
  // from it.
  for (size_t at; (at = folder.find(L"\\\\")) != std::wstring::npos;) folder.replace(at, 2, L"\\");
  for (wchar_t& c : folder)
    if (c == L'\\') c = L'/';
  m_workFolder = folder;
  FileHelper::createFolders(m_workFolder);
  if (!m_workFolder.empty() && m_workFolder.back() != L'/') m_workFolder += L'/';
  // Until a file is hashed, get_file_sha1 gives the digest of no input instead of uninitialised
  // bytes.
  SHA1 none;
  uint32_t words[5];
  none.Result(words);
  std::memcpy(m_sha1, words, sizeof m_sha1);
}

CBlockGenerator::~CBlockGenerator() { reset(); }

// A different record drops the key object, so no block is encrypted with a key made for the former
// one; gen_encrypt_key builds the next when it is needed. An equal record keeps it.
void CBlockGenerator::SetKeyInfo(const VAesFileVR3::UsrEncryptKeyInfo_t& info) {
  if (m_key && !SameRecord(info, m_keyInfo)) m_key.reset();
  m_keyInfo = info;
}

ErrorNo CBlockGenerator::reset() {
  const std::wstring oldSource = m_srcPath;
  m_srcPath.clear();
  m_size = kNotSized;
  m_blocks.clear();
  m_calculated = false;
  m_hashPos = 0;
  ErrorNo result = Err_None;
  for (const auto& [index, path] : m_blockFiles) {
    (void)index;
    // A source of one block or less, unencrypted, is its own block file and stands in the table
    // under its own path. Without this test, for which the path was saved before being cleared,
    // reset would delete the user's file.
    if (path == oldSource || !FileHelper::exists(path)) continue;
    result = FileHelper::remove(path) == Err_None ? Err_None : Err_Failded;
  }
  m_blockFiles.clear();
  return result;
}

uint64_t CBlockGenerator::get_block_count() const {
  if (m_size == kNotSized) return 0;
  // Rounds up: kBlockSize + 1 bytes give 2 blocks, exactly kBlockSize give 1, and an empty file
  // gives 0.
  return (m_size + kBlockSize - 1) / kBlockSize;
}

std::string CBlockGenerator::get_file_sha1() const { return BytesToHex(m_sha1, sizeof m_sha1); }

ErrorNo CBlockGenerator::calc_blocks(bool sizeOnly) {
  // Only a complete hash sets the flag. A call with sizeOnly leaves it false, so a later full call
  // measures the size again and then hashes.
  if (m_calculated) return Err_None;
  ErrorNo result = FileHelper::getFileSize(m_srcPath, m_size);
  if (result != Err_None) {
    // Back to the marker, so that get_block_count and generate_block do not work with a size that
    // was never obtained.
    m_size = kNotSized;
    return result;
  }
  if (sizeOnly) return Err_None;
  return m_size >= kMappingFrom ? _calcBlocksByMapping() : _calcBlocksByRead();
}

// Fixes the size the hash will run to. An empty file still gets one entry, index 0, with the MD5
// and SHA-1 of zero bytes, although its block count is 0.
void CBlockGenerator::_prepareEmptyEntry() {
  m_hashSize = m_size;
  if (m_size == 0 && m_blocks.empty())
    m_blocks.push_back({"D41D8CD98F00B204E9800998ECF8427E", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", 0});
}

// Hashes from m_hashPos to m_hashSize, leaving the source of the bytes to readChunk, which returns
// the number read, 0 at the end or a negative value on error. The caller must have set m_hashPos
// to match the state in sha.
template <class ReadChunk>
ErrorNo CBlockGenerator::_hashChunks(SHA1& sha, const file_hash_info_ptr& record, ReadChunk readChunk) {
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kChunk]);
  if (!buffer) return Err_Memory_Not_Enough;
  uint64_t unassigned = m_hashSize - m_hashPos;
  uint64_t blockLeft = 0;
  for (;;) {
    // The pause in each round yields the processor, and holds hashing to at most one chunk per
    // millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (blockLeft == 0) {
      blockLeft = unassigned < kBlockSize ? unassigned : kBlockSize;
      unassigned -= blockLeft;
    }
    // No read crosses a block's end: with 300000 bytes left in the block, the reads ask for 262144
    // and then 37856.
    const size_t want = static_cast<size_t>(blockLeft < kChunk ? blockLeft : kChunk);
    const int64_t n = readChunk(buffer.get(), m_hashPos, want);
    if (n < 0) return Err_Local_FileSystem;
    if (n == 0) {
      // Once everything is assigned and read, want is 0 and the reader answers 0; that is the only
      // regular way out of the loop.
      if (want == 0 && unassigned == 0) break;
      return Err_Local_FileSystem;  // the file ended early: it changed while being hashed
    }
    // Only the bytes that were read count, so a file that shrank meanwhile
    // fails at the next chunk instead of giving a SHA-1 of stale bytes.
    m_hashPos += static_cast<uint64_t>(n);
    blockLeft -= static_cast<uint64_t>(n);
    sha.Input(buffer.get(), static_cast<size_t>(n));
    if (m_progress)
      m_progress(VRFILE_UPDOWN::PT_HASH, static_cast<double>(m_hashSize), static_cast<double>(m_hashPos), 0);
    // Asked after the chunk went into sha and m_hashPos moved, so the saved state and position
    // describe the same bytes.
    if (m_cancel && m_cancel()) {
      _saveInterruptedHash(sha, record);
      return Err_UserCancel;
    }
  }
  uint32_t words[5];
  if (!sha.Result(words)) return Err_Local_FileSystem;
  std::memcpy(m_sha1, words, sizeof m_sha1);
  m_calculated = true;
  _saveHashCache(sha, record);
  return Err_None;
}

ErrorNo CBlockGenerator::_calcBlocksByRead() {
  _prepareEmptyEntry();
  SHA1 sha;
  FilePtr file = Open(m_srcPath, "rb");
  if (!file) return Err_Local_FileSystem;
  file_hash_info_ptr record;
  // A cached state moves m_hashPos, so the seek has to follow this call; a finished digest from
  // the cache ends the work here.
  ErrorNo result = _loadHashCache(sha, record);
  if (result != Err_None || m_calculated) return result;
  if (fseeko(file.get(), static_cast<off_t>(m_hashPos), SEEK_SET) != 0) return Err_Local_FileSystem;
  FILE* f = file.get();
  // The position is ignored because the stream advances by itself after the seek above.
  return _hashChunks(sha, record, [f](unsigned char* buf, uint64_t, size_t want) -> int64_t {
    if (want == 0) return 0;
    const size_t n = std::fread(buf, 1, want, f);
    if (n == 0 && std::ferror(f)) return -1;
    return static_cast<int64_t>(n);
  });
}

ErrorNo CBlockGenerator::_calcBlocksByMapping() {
  _prepareEmptyEntry();
  SHA1 sha;
  const std::string path = Narrow(m_srcPath);
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LogTools::LogPrintf("创建文件对象失败,错误代码:%s", LogTools::GetLastErrorTextA().c_str());
    return Err_Local_FileSystem;
  }
  struct stat st {};
  void* map = MAP_FAILED;
  // mmap refuses a length of 0, so an empty file stays at MAP_FAILED and takes the error path.
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    LogTools::LogPrintf("创建文件映射对象失败,错误代码:%s", LogTools::GetLastErrorTextA().c_str());
    ::close(fd);
    return Err_Local_FileSystem;
  }
  const uint64_t mapped = static_cast<uint64_t>(st.st_size);
  file_hash_info_ptr record;
  ErrorNo result = _loadHashCache(sha, record);
  if (result == Err_None && !m_calculated) {
    const unsigned char* base = static_cast<const unsigned char*>(map);
    result = _hashChunks(sha, record, [base, mapped](unsigned char* buf, uint64_t pos, size_t want) -> int64_t {
      if (want == 0) return 0;
      if (want > kChunk) {
        LogTools::LogPrintf("映射文件映射失败,readsiez 大于buff");
        return -1;
      }
      // The mapping has the size seen by fstat, which can differ from the size measured earlier;
      // reading stops at the mapping's end, and the loop reports a file that ended early.
      if (pos >= mapped) return 0;
      const size_t n = static_cast<size_t>(mapped - pos < want ? mapped - pos : want);
      std::memcpy(buf, base + pos, n);
      return static_cast<int64_t>(n);
    });
  }
  ::munmap(map, static_cast<size_t>(st.st_size));
  ::close(fd);
  return result;
}

ErrorNo CBlockGenerator::_loadHashCache(SHA1& sha, file_hash_info_ptr& record) {
  if (m_hashSize <= kCacheAbove) return Err_None;
  uint64_t mtime = 0;
  ErrorNo result = FileHelper::getFileTime(m_srcPath, mtime);
  if (result != Err_None) return result;
  hash_cache& cache = hash_cache::GetInstance();
  record = cache.find(m_srcPath);
  // A record counts only for the same modification time and size, and with a state as long as a
  // SHA1 object. States are raw copies of that object's memory, so SHA1 must own no memory through
  // pointers.
  if (record && record->mtime == mtime && record->size == m_hashSize && record->sha1_obj.size() == sizeof(SHA1) &&
      record->complete_size <= m_hashSize) {
    m_hashPos = record->complete_size;
    std::memcpy(static_cast<void*>(&sha), record->sha1_obj.data(), sizeof(SHA1));
    if (m_progress)
      m_progress(VRFILE_UPDOWN::PT_HASH, static_cast<double>(m_hashSize), static_cast<double>(m_hashPos), 0);
    // No digest means an interrupted run: the state was saved before any Result and can take more
    // input from m_hashPos on.
    if (record->sha1.empty()) return Err_None;
    // The stored state was saved after one Result, which swapped its words;
    // the first call swaps them back, the second gives the digest.
    uint32_t words[5];
    sha.Result(words);
    sha.Result(words);
    std::memcpy(m_sha1, words, sizeof m_sha1);
    if (get_file_sha1() == record->sha1) {
      m_calculated = true;
    } else {
      // The restored state does not give the recorded digest, so it is dropped and the file hashed
      // from its first byte.
      m_hashPos = 0;
      m_blocks.clear();
      sha.Reset();
    }
    return Err_None;
  }
  if (record) cache.remove(m_srcPath);
  record = std::make_shared<file_hash_info>();
  record->local_path = m_srcPath;
  record->size = m_hashSize;
  record->mtime = mtime;
  record->complete_size = 0;
  cache.insert(record);
  return Err_None;
}

// Runs after Result, so the state stored here is the one whose words were swapped; _loadHashCache
// relies on that for records with a digest.
void CBlockGenerator::_saveHashCache(SHA1& sha, const file_hash_info_ptr& record) {
  if (!record || m_hashSize <= kCacheAbove || m_hashPos != m_hashSize || !m_calculated) return;
  record->sha1 = get_file_sha1();
  record->sha1_obj.assign(reinterpret_cast<const char*>(&sha), sizeof(SHA1));
  record->complete_size = m_hashPos;
  if (LogTools::DebugLogEnabled()) LogTools::LogPrintf("更新sha1信息");
  hash_cache::GetInstance().update(record);
}

void CBlockGenerator::_saveInterruptedHash(SHA1 sha, const file_hash_info_ptr& record) {
  if (!record || m_hashSize <= kCacheAbove) return;
  record->sha1_obj.assign(reinterpret_cast<const char*>(&sha), sizeof(SHA1));
  record->complete_size = m_hashPos;
  if (LogTools::DebugLogEnabled()) LogTools::LogPrintf("计算SHA1中断，更新sha1信息");
  hash_cache::GetInstance().update(record);
}

// With 2 * kBlockSize + 10 bytes, blocks 0 and 1 are full and block 2 has 10 bytes; with an exact
// multiple every block is full.
uint64_t CBlockGenerator::_blockLength(int index) const {
  const uint64_t rest = m_size % kBlockSize;
  if (rest != 0 && static_cast<uint64_t>(index) == m_size / kBlockSize) return rest;
  return kBlockSize;
}

ErrorNo CBlockGenerator::generate_block(std::wstring& outPath, int index, uint64_t& outSize, bool encrypt) {
  if (m_size == 0) {
    outPath = m_srcPath;
    outSize = 0;
    return Err_None;
  }
  if (m_size == kNotSized || index < 0 || static_cast<uint64_t>(index) >= get_block_count()) return Err_ParamError;
  // The table is keyed by index alone, so a repeated call gets the file of the first one, whatever
  // encrypt says now.
  auto known = m_blockFiles.find(index);
  if (known != m_blockFiles.end()) {
    outPath = known->second;
    return FileHelper::getFileSize(outPath, outSize);
  }
  std::wstring plain = m_srcPath;
  if (m_size > kBlockSize) {
    plain = FileHelper::uniquePathAt(m_workFolder);
    ErrorNo result = _cutBlock(m_srcPath, plain, index);
    if (result != Err_None) {
      RemoveQuietly(plain);
      return result;
    }
  }
  std::wstring made = plain;
  if (encrypt) {
    const std::wstring target = _encryptedBlockPath();
    const bool ok = encryptFile(target, plain);
    // The plain cut is only an intermediate and goes whether or not encryption worked; the source
    // itself is never removed.
    if (plain != m_srcPath && FileHelper::remove(plain) != Err_None)
      LogTools::LogPrintf("CBlockGenerator::generate_block remove file fail:%s", Narrow(plain).c_str());
    if (!ok) {
      // A block that cannot be encrypted must never go out plain, nor be
      // taken for done: the caller hears of it.
      RemoveQuietly(target);
      return Err_Crypt_Failed;
    }
    made = target;
  }
  // Entered only after success: a failed block is made anew at the next call, and reset knows
  // which files to delete.
  m_blockFiles[index] = made;
  outPath = made;
  return FileHelper::getFileSize(outPath, outSize);
}

ErrorNo CBlockGenerator::_cutBlock(const std::wstring& source, const std::wstring& target, int index) {
  FilePtr in = OpenForStep("_cutBlock", "源文件", source, "rb");
  if (!in) return Err_Local_FileSystem;
  FilePtr out = OpenForStep("_cutBlock", "目标文件", target, "wb");
  if (!out) return Err_Local_FileSystem;
  // Widened before multiplying, so the offset of a late block does not overflow an int.
  if (fseeko(in.get(), static_cast<off_t>(static_cast<uint64_t>(index) * kBlockSize), SEEK_SET) != 0)
    return Err_Local_FileSystem;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
  if (!buffer) return Err_Memory_Not_Enough;
  uint64_t left = _blockLength(index);
  while (left > 0) {
    const size_t want = static_cast<size_t>(left < kChunk ? left : kChunk);
    const size_t n = std::fread(buffer.get(), 1, want, in.get());
    if (n == 0) return Err_Local_FileSystem;  // the file ended inside the block
    if (std::fwrite(buffer.get(), 1, n, out.get()) != n) return Err_Local_FileSystem;
    left -= n;
    // A cancel leaves a partial target behind, which generate_block removes, as after any other
    // failure here.
    if (m_cancel && m_cancel()) return Err_UserCancel;
  }
  // Buffered bytes may meet a full disk only now.
  if (std::fflush(out.get()) != 0) return Err_Local_FileSystem;
  return Err_None;
}

std::wstring CBlockGenerator::_encryptedBlockPath() const { return FileHelper::uniquePathAt(m_workFolder) + L".aesup"; }

bool CBlockGenerator::gen_encrypt_key() {
  if (!m_key) m_key = std::make_unique<VAesFileVR3::CBlockKey>("CBlockGenerator");
  // The derivation refuses a key shorter than the cipher's 32 bytes.
  return m_key->GenerateDynaicKey(m_keyInfo) == Err_None;
}

bool CBlockGenerator::encryptFile(const std::wstring& target, const std::wstring& source) {
  if (!FileHelper::exists(source)) return false;
  // Both files must open (each closed again at once) before a key is made.
  if (!OpenForStep("encryptFile", "源文件", source, "rb")) return false;
  // Mode wb creates or empties the target, so a later failure leaves a file there for the caller
  // to remove.
  if (!OpenForStep("encryptFile", "目标文件", target, "wb")) return false;
  if (!gen_encrypt_key()) {
    LogTools::LogPrintf("CBlockGenerator::encryptFile gen_encrypt_key失败");
    return false;
  }
  return _encryptData(source, target);
}

// Needs the key made by gen_encrypt_key, as m_key is used unchecked. The block is held in memory
// whole, plain and encrypted, hence the limit of kBlockSize and the handling of bad_alloc.
bool CBlockGenerator::_encryptData(const std::wstring& source, const std::wstring& target) {
  std::string plain;
  std::string cipher;
  try {
    FilePtr in = Open(source, "rb");
    if (!in || fseeko(in.get(), 0, SEEK_END) != 0) return false;
    const off_t length = ftello(in.get());
    if (length < 0 || static_cast<uint64_t>(length) > kBlockSize || fseeko(in.get(), 0, SEEK_SET) != 0) return false;
    plain.resize(static_cast<size_t>(length));
    if (length > 0 && std::fread(plain.data(), 1, plain.size(), in.get()) != plain.size()) return false;
    cipher.reserve(static_cast<size_t>(VAesFileVR3::EncryptedSize(plain.size())));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (m_key->EncryBlock(cipher, m_keyInfo, plain.data(), static_cast<int>(plain.size())) != Err_None) return false;
  FilePtr out = Open(target, "wb");
  if (!out) return false;
  if (std::fwrite(cipher.data(), 1, cipher.size(), out.get()) != cipher.size()) return false;
  return std::fflush(out.get()) == 0;
}
