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
  // The download's own identity, which names its partial files: the
  // transfer service's task id. 0 (the program's own folders): the item id.
  // Two downloads to one name with different identities never share them.
  uint64_t taskId = 0;
  // Temporary data file and progress file. Whatever the caller puts here,
  // the engine works on the names PartialPathsOf (DownFileHlp.h) gives.
  std::wstring tempPath;
  std::wstring cfgPath;
  // Copy of GLobalData's transfer key record (input of the dynamic key).
  VAesFileVR3::UsrEncryptKeyInfo_t keyInfo;
  // A file the user already has at targetPath is never replaced: when the
  // name is taken at the final rename, the file takes the next free name
  // "name (1).ext", "name (2).ext" ... (GetFinalPath tells which). Set for
  // the user's downloads; the program's own folders (working copies,
  // previews) leave it off and replace their own files.
  bool neverReplace = false;
  // The target's folder is the user's: the download folder, or a folder a
  // folder download made inside it. It is never made (a download folder on
  // a disk that went away would be made again on the system disk): when it
  // is not there the download ends with 9118 and writes nothing. Off, the
  // target's folder and its parents are made as needed (the program's own
  // folders).
  bool userFolder = false;
};

}  // namespace VRFILE_UPDOWN
