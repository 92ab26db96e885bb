#pragma once
// The process-wide upload factory: picks the engine for a local file by its
// size and hands it out behind IFileUpload. Callable from any thread.
#include "transfer/IFileUpload.h"

namespace VRFILE_UPDOWN {

class CUpFileFactory {
 public:
  static CUpFileFactory& GetInstance();

  // A new engine, already Init-ed with `info`, that the caller owns and
  // deletes: one block (CTinyFileUpload) up to 4194304 bytes, the block
  // engine (CBigFileUpload) below 1073741824 bytes, the huge-file engine
  // (CHugeFileUpload) from there on. A file that cannot be sized counts as
  // size 0. Null only when the engine cannot be allocated.
  IFileUpload* CreateObj(const UpInfo& info);

  CUpFileFactory(const CUpFileFactory&) {}
  CUpFileFactory& operator=(const CUpFileFactory&) { return *this; }

 protected:
  CUpFileFactory() = default;
};

}  // namespace VRFILE_UPDOWN
