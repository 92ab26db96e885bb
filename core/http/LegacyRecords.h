#pragma once
// Block records of the older engines. They keep their own shapes (no size in
// a block description, 32-bit versions in the uploader's record) because the
// older request forms read and write exactly these fields.
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

namespace STORAGE {

// One block description, held by value.
struct vr_block_info {
  int64_t index = 0;    // "i"
  std::string stub;     // "t"
  std::string weak;     // "w"
  std::string strong;   // "s"
  Json::Value headers;  // "m"
};

// The block list of one file.
struct vr_file_block_info {
  std::vector<vr_block_info> blocks;
  int64_t file_version = 0;
  uint64_t xid = 0;
};

}  // namespace STORAGE

// One block entry of the oldest uploader's record.
struct block_upload_entry {
  int32_t index = 0;
  std::string stub;
  std::string weak;
  std::string strong;
};

// The oldest uploader's record of one file.
struct block_data_upload {
  std::vector<block_upload_entry> entries;
  int32_t block_count = 0;
  int32_t file_version = 0;
  uint64_t xid = 0;
};

// One block of the input of the oldest uploader's create and update.
struct block_digest_entry {
  std::string md5;
  std::string sha1;
};
