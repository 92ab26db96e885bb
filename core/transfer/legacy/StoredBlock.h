#pragma once
// Stored block files of the older download engine: each block answer is kept
// as a file of its own (a text header of nine fields, a line feed, the
// payload) and reused while its payload still has the expected SHA-1. The
// helpers keep no state.
#include <cstdint>
#include <string>

namespace legacy_blocks {

struct StoredBlock {
  std::string tag;            // the text before the first ";"
  int code = 0;               // field 2
  uint64_t xid = 0;           // field 3
  std::string sha1;           // field 4
  std::string md5;            // field 5
  uint64_t bid = 0;           // field 6
  std::string stub;           // field 7
  uint64_t version = 0;       // field 8
  uint64_t payload_size = 0;  // field 9, hexadecimal in the file
  std::string payload;
};

struct BlockRequestInfo {
  std::string token;
  uint64_t xid = 0;
  uint64_t bid = 0;
  std::string sha1;
  std::string md5;
  std::string stub;
  std::wstring target;  // where the caller keeps the block; not sent
};

// Fills `block` from the text of a whole stored block file; a text without
// ";" leaves it as it is. A payload shorter than the header says is taken as
// it is; the caller's SHA-1 check rejects it.
void ParseStoredBlock(const std::string& text, StoredBlock& block);
// False, with `block` untouched, when the file cannot be opened.
bool LoadStoredBlock(const std::wstring& path, StoredBlock& block);
// SHA-1 of the payload, 40 lower-case hexadecimal digits.
std::string StoredBlockSha1(const StoredBlock& block);
// The one-line JSON body of a block request (members by name, ending in a
// line feed); the session token is part of it, so it must not be logged.
std::string BlockRequestBody(const BlockRequestInfo& info);

// True for exactly 40 hexadecimal digits (either case). A block SHA-1 from
// the server names a cache file only after passing this test, so it can never
// carry a separator or "..".
bool IsBlockSha1(const std::string& text);
// Compares two SHA-1 texts without regard to letter case.
bool SameSha1(const std::string& a, const std::string& b);
// SHA-1 of a whole file (or of `length` bytes from `offset`) as 40 lower-case
// hexadecimal digits; false when the file cannot be opened or the range
// cannot be read in full.
bool FileSha1(const std::wstring& path, std::string& sha1);
bool FileRangeSha1(const std::wstring& path, uint64_t offset, uint64_t length, std::string& sha1);

// A path as the older engines take it: "\\\\" runs become one, then every
// "\\" a "/" (a trailing separator stays).
std::wstring NormalisePath(const std::wstring& path);

}  // namespace legacy_blocks
