#pragma once
// Puts the blocks that the legacy download engine fetched into the run's
// merge file, each at its 4 MiB slot, decrypting an encrypted block into a
// plain copy first. One merger belongs to one run and one thread.
#include <cstdint>
#include <string>

#include "context/GLobalData.h"
#include "http/ErrorNo.h"
#include "transfer/BlockCrypto.h"

class CBlockMerger {
 public:
  CBlockMerger(const std::wstring& tempFolder, uint64_t fileSize);
  CBlockMerger(const CBlockMerger&) = delete;
  CBlockMerger& operator=(const CBlockMerger&) = delete;

  // The engine copies the process-wide key record in before each encrypted
  // block.
  void SetKeyInfo(const VAesFileVR3::UsrEncryptKeyInfo_t& info) { m_keyInfo = info; }

  // 0, 10 for any local failure (also a failed decryption), 16 when the
  // staging buffer cannot be had.
  ErrorNo write_block(const std::wstring& blockFile, int32_t index, const std::wstring& dest, bool decrypt);
  // The plain copy of an encrypted block file; false, with no copy left,
  // when the key cannot be derived (also a derived key shorter than 32
  // bytes) or the block does not decrypt.
  bool decryptFile(const std::wstring& src, const std::wstring& copy);

 private:
  std::wstring m_tempFolder;
  uint64_t m_fileSize;
  VAesFileVR3::UsrEncryptKeyInfo_t m_keyInfo;
  VAesFileVR3::CBlockKey m_key{"CBlockMerger"};
};
