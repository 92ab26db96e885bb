#pragma once
// The block generator of the legacy upload engines: the whole-file SHA-1 of
// one source file (resumable through the hash cache for files above
// 120 MiB), and on demand the file of one 4 MiB block, cut into the work
// folder and, when asked, encrypted into an ".aesup" file there.
//
// One generator belongs to one engine and is used by that engine's thread
// only; the cancel checker and the progress callback run on that thread.
// Block files stay in the work folder until reset() or the destructor; the
// source itself (the block file of a file of at most 4 MiB) is never removed.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "context/Delegates.h"
#include "context/GLobalData.h"
#include "http/ErrorNo.h"
#include "transfer/BlockCrypto.h"
#include "transfer/Digests.h"
#include "transfer/HashCache.h"

class CBlockGenerator {
 public:
  struct block_entry {
    std::string md5;
    std::string sha1;
    uint64_t size = 0;
  };
  static constexpr uint64_t kNotSized = ~0ull;

  explicit CBlockGenerator(const std::wstring& workFolder);
  ~CBlockGenerator();
  CBlockGenerator(const CBlockGenerator&) = delete;
  CBlockGenerator& operator=(const CBlockGenerator&) = delete;

  // Forgets the source and removes its block files; 5 when the last removal
  // that was tried failed.
  ErrorNo reset();
  // Sizes the source and, unless `sizeOnly`, computes its whole-file SHA-1:
  // 8 when the cancel checker stops it, 10 for a file that cannot be read.
  ErrorNo calc_blocks(bool sizeOnly);
  // 40 lower-case hexadecimal digits (of no bytes before the hashing).
  std::string get_file_sha1() const;
  // Holds one entry, with the upper-case empty digests, for an empty file.
  std::vector<block_entry> get_blocks() const { return m_blocks; }
  uint64_t get_block_count() const;
  // The file that holds block `index` and its size in bytes: 9 for a source
  // that was not sized or an index outside the file, 10 for a file that
  // cannot be cut, 8 when cancelled while cutting, 809 when the block cannot
  // be encrypted (no key, a derived key shorter than 32 bytes, a failed
  // cipher); after a failure nothing of the block is left behind.
  ErrorNo generate_block(std::wstring& outPath, int index, uint64_t& outSize, bool encrypt);

  void set_cancle_checker(VRFILE_UPDOWN::CancelDelegate cancel) { m_cancel = std::move(cancel); }
  void set_progress_callback(VRFILE_UPDOWN::ProgressDelegate progress) { m_progress = std::move(progress); }

  // The owner sets the source before calc_blocks (reset() first when it
  // changes) and the transfer key record before encrypted blocks.
  void SetSourcePath(const std::wstring& path) { m_srcPath = path; }
  const std::wstring& GetSourcePath() const { return m_srcPath; }
  void SetKeyInfo(const VAesFileVR3::UsrEncryptKeyInfo_t& info);
  const std::wstring& GetWorkFolder() const { return m_workFolder; }
  uint64_t GetSize() const { return m_size; }
  bool IsCalculated() const { return m_calculated; }

 private:
  ErrorNo _calcBlocksByRead();
  ErrorNo _calcBlocksByMapping();
  // The loop of both: `readChunk` copies `len` bytes at `pos` into `buf` and
  // answers how many it gave (0 at the end), or -1 for an error.
  template <class ReadChunk>
  ErrorNo _hashChunks(SHA1& sha, const file_hash_info_ptr& record, ReadChunk readChunk);
  void _prepareEmptyEntry();
  ErrorNo _loadHashCache(SHA1& sha, file_hash_info_ptr& record);
  void _saveHashCache(SHA1& sha, const file_hash_info_ptr& record);
  void _saveInterruptedHash(SHA1 sha, const file_hash_info_ptr& record);
  ErrorNo _cutBlock(const std::wstring& source, const std::wstring& target, int index);
  std::wstring _encryptedBlockPath() const;
  bool encryptFile(const std::wstring& target, const std::wstring& source);
  bool gen_encrypt_key();
  bool _encryptData(const std::wstring& source, const std::wstring& target);
  uint64_t _blockLength(int index) const;

  std::wstring m_workFolder;  // normalised, ends in "/"
  std::wstring m_srcPath;
  uint64_t m_size = kNotSized;
  unsigned char m_sha1[20] = {};
  std::vector<block_entry> m_blocks;
  std::map<int, std::wstring> m_blockFiles;
  uint64_t m_hashSize = 0;
  uint64_t m_hashPos = 0;
  bool m_calculated = false;
  VRFILE_UPDOWN::CancelDelegate m_cancel;
  VRFILE_UPDOWN::ProgressDelegate m_progress;
  VAesFileVR3::UsrEncryptKeyInfo_t m_keyInfo;
  // Built from m_keyInfo on the first encrypted block; dropped when the
  // record changes, so a new record gets its own key.
  std::unique_ptr<VAesFileVR3::CBlockKey> m_key;
};
