#pragma once
// Records of the block protocol shared by the block requests and the
// transfer engines: one block of a file (final_block) and the answer record
// of the upload requests (upload_api_result).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

// Blocks are 4 MiB; block i starts at byte i * kBlockSize.
constexpr uint64_t kBlockSize = 4194304;

// One block. Upload: what the reader digested (weak MD5 and strong SHA-1 of
// the bytes as sent, their size) and, once the service asked for it, where to
// PUT it (stub, headers). Download: where to GET it and the SHA-1 the fetched
// bytes must have. Shared between requests and engines through
// final_block_ptr.
struct final_block {
  uint64_t index = 0;   // "i"
  std::string stub;     // "t" in a bundle, "stub" in a confirmation
  std::string weak;     // "w"
  std::string strong;   // "s"
  Json::Value headers;  // "m": one request header per member; null for none
  uint64_t size = 0;    // "z"
};
using final_block_ptr = std::shared_ptr<final_block>;
using final_block_list = std::vector<final_block_ptr>;

// The answer record of one upload request. A non-zero huge flag sends the
// requests that have a huge-file path there, with `extra` (the sampled
// digest) as "rsum" where they carry one.
struct upload_api_result {
  explicit upload_api_result(int huge = 0, const std::string& extra_text = std::string())
      : is_huge(huge), extra(extra_text) {}

  std::string result;  // left empty
  Json::Value answer;  // the parsed answer, where the request stores it
  int32_t is_huge = 0;
  std::string extra;
};
