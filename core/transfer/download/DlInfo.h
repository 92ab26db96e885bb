#pragma once
// The request record of one download: what the caller knows of the item and
// where the file goes. A plain copyable value; an engine keeps its own copy
// (made by Init), so the caller's record may die once CreateObj returns.
#include <cstdint>
#include <string>

#include "context/GLobalData.h"

namespace VRFILE_UPDOWN {

struct DlInfo {
  // Version to fetch; sent with the prepare request only when above 0, and
  // replaced by the version the server answers.
  uint64_t fileVersion = 0;
  // Server item id; replaced by the id the prepare answer gives.
  uint64_t xid = 0;
  // Size in bytes; chooses the engine.
  uint64_t fileSize = 0;
  // Blocks arrive encrypted and are decrypted before they are stored.
  bool encrypt = false;
  // The user's login token, sent with every block protocol request. Secret.
  std::string token;
  // Full path of the file to produce.
  std::wstring targetPath;
  // Temporary data file and progress file. Whatever the caller puts here,
  // the engine works on targetPath + ".vtd" and targetPath + ".vtd.cfg".
  std::wstring tempPath;
  std::wstring cfgPath;
  // Copy of GLobalData's transfer key record (input of the dynamic key).
  VAesFileVR3::UsrEncryptKeyInfo_t keyInfo;
  // The item's whole-file SHA-1 as its record gives it (hexadecimal), or
  // empty. It belongs to the version named in fileVersion: when the server
  // serves that version, the file is renamed to targetPath only if its bytes
  // have this digest.
  std::string sha1;
};

}  // namespace VRFILE_UPDOWN
