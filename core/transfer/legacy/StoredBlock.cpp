/*
 * Reads stored block files into their header fields and payload, builds block request bodies, and
 * provides the SHA-1 and path helpers around them. LoadStoredBlock reads a file and passes its
 * text to ParseStoredBlock, which does not judge the content; a caller compares StoredBlockSha1
 * with the expected digest through SameSha1. FileSha1 and FileRangeSha1 share one streaming loop,
 * so they do not hold the whole file in memory.
 */
#include "transfer/legacy/StoredBlock.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <json/value.h>

#include "StringHelper.h"
#include "http/JsonRequest.h"
#include "transfer/Digests.h"

namespace legacy_blocks {

namespace {

// What follows the first "=" of a field; the whole field when it has none.
std::string Value(const std::string& field) {
  // Cuts at the first "=" only, so a value may contain more of them: "t=ab==" gives "ab==".
  const size_t eq = field.find('=');
  return eq == std::string::npos ? field : field.substr(eq + 1);
}

// Text without leading digits gives 0, and reading stops at the first character that is no digit
// of the base.
uint64_t Number(const std::string& text, int base) {
  return static_cast<uint64_t>(std::strtoull(text.c_str(), nullptr, base));
}

}  // namespace

void ParseStoredBlock(const std::string& text, StoredBlock& block) {
  const size_t first = text.find(';');
  if (first == std::string::npos) return;
  block.tag = text.substr(0, first);
  std::string values[8];
  size_t at = first + 1;
  for (int f = 0; f < 8; ++f) {
    size_t end = text.find(f == 7 ? '\n' : ';', at);
    // A header that is cut short ends at the end of the text. The position then stays there, so
    // the remaining fields come out empty or 0 and substr is never given a start beyond the end.
    if (end == std::string::npos) end = text.size();
    values[f] = Value(text.substr(at, end - at));
    at = end < text.size() ? end + 1 : text.size();
  }
  block.code = static_cast<int>(std::strtol(values[0].c_str(), nullptr, 10));
  block.xid = Number(values[1], 10);
  block.sha1 = values[2];
  block.md5 = values[3];
  block.bid = Number(values[4], 10);
  block.stub = values[5];
  block.version = Number(values[6], 10);
  block.payload_size = Number(values[7], 16);
  const uint64_t left = text.size() - at;
  // Takes at most the stated length: "1f" means 31 bytes, and anything after them is ignored. The
  // payload is appended, so the caller should pass a fresh block.
  block.payload.append(text, at, static_cast<size_t>(block.payload_size < left ? block.payload_size : left));
}

bool LoadStoredBlock(const std::wstring& path, StoredBlock& block) {
  FILE* f = std::fopen(WideToUtf8(path).c_str(), "rb");
  if (!f) return false;
  std::string text;
  text.reserve(4194314);
  std::vector<char> buf(65536);
  size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) text.append(buf.data(), n);
  std::fclose(f);
  ParseStoredBlock(text, block);
  // True means that the file was opened, not that its header or payload is complete.
  return true;
}

std::string StoredBlockSha1(const StoredBlock& block) {
  SHA1 sha;
  sha.Input(reinterpret_cast<const unsigned char*>(block.payload.data()), block.payload.size());
  uint32_t words[5] = {};
  sha.Result(words);
  return BytesToHex(reinterpret_cast<const unsigned char*>(words), sizeof(words));
}

std::string BlockRequestBody(const BlockRequestInfo& info) {
  Json::Value body(Json::objectValue);
  body["token"] = info.token;
  body["xid"] = static_cast<Json::UInt64>(info.xid);
  body["bid"] = static_cast<Json::UInt64>(info.bid);
  body["stub"] = info.stub;
  body["sha1"] = info.sha1;
  body["md5"] = info.md5;
  return CJsonRequest::CompactJson(body) + "\n";
}

bool IsBlockSha1(const std::string& text) {
  if (text.size() != 40) return false;
  // The cast matters because isxdigit is undefined for negative values, which a plain char can
  // hold.
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool SameSha1(const std::string& a, const std::string& b) {
  // Sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

namespace {

// Hashes from the current position, either to the end of the file (length is then ignored) or for
// exactly `length` bytes.
bool DigestStream(FILE* f, uint64_t length, bool whole, std::string& sha1) {
  SHA1 sha;
  std::vector<unsigned char> buf(1 << 20);
  uint64_t left = length;
  while (whole || left > 0) {
    const size_t want = whole ? buf.size() : static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
    const size_t n = std::fread(buf.data(), 1, want, f);
    if (n > 0) sha.Input(buf.data(), n);
    if (!whole) left -= n;
    // A short read means end of file or an error. The end is the normal way out for a whole file,
    // but a range with bytes still left has failed.
    if (n < want) {
      if (std::ferror(f) || (!whole && left > 0)) return false;
      break;
    }
  }
  uint32_t words[5] = {};
  if (!sha.Result(words)) return false;
  sha1 = BytesToHex(reinterpret_cast<const unsigned char*>(words), sizeof(words));
  return true;
}

}  // namespace

bool FileSha1(const std::wstring& path, std::string& sha1) {
  FILE* f = std::fopen(WideToUtf8(path).c_str(), "rb");
  if (!f) return false;
  const bool ok = DigestStream(f, 0, true, sha1);
  std::fclose(f);
  return ok;
}

bool FileRangeSha1(const std::wstring& path, uint64_t offset, uint64_t length, std::string& sha1) {
  FILE* f = std::fopen(WideToUtf8(path).c_str(), "rb");
  if (!f) return false;
  const bool ok = fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && DigestStream(f, length, false, sha1);
  std::fclose(f);
  return ok;
}

std::wstring NormalisePath(const std::wstring& path) {
  std::wstring out;
  out.reserve(path.size());
  for (wchar_t c : path) {
    // Drops a backslash that follows a separator already written, so a run of them becomes one
    // "/". A "/" in the input is kept as it is, so "a//b" does not change.
    if (c == L'\\' && !out.empty() && out.back() == L'/') continue;
    out.push_back(c == L'\\' ? L'/' : c);
  }
  return out;
}

}  // namespace legacy_blocks
