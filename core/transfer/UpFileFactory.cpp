/*
 * Sizes the local file afresh, without reading info.fileSize, to choose the engine class, then
 * copies the request into the new engine.
 */
#include "transfer/UpFileFactory.h"

#include <new>

#include "operations/FileHelper.h"
#include "transfer/upload/BigFileUpload.h"
#include "transfer/upload/HugeFileUpload.h"
#include "transfer/upload/TinyFileUpload.h"

namespace VRFILE_UPDOWN {

namespace {
constexpr uint64_t kTinyLimit = 4194304;    // one block
constexpr uint64_t kHugeFrom = 1073741824;  // 1 GiB
}  // namespace

CUpFileFactory& CUpFileFactory::GetInstance() {
  // Initialised once, even when several threads make the first call together.
  static CUpFileFactory factory;
  return factory;
}

IFileUpload* CUpFileFactory::CreateObj(const UpInfo& info) {
  uint64_t size = 0;
  (void)FileHelper::getFileSize(info.localPath, size);  // a file that cannot be sized counts as 0
  IFileUpload* engine = nullptr;
  // 4194304 bytes still goes to the tiny engine, 4194305 to the big one, and 1073741824 to the
  // huge one.
  if (size <= kTinyLimit)
    engine = new (std::nothrow) CTinyFileUpload();
  else if (size < kHugeFrom)
    engine = new (std::nothrow) CBigFileUpload();
  else
    engine = new (std::nothrow) CHugeFileUpload();
  if (engine) engine->Init(info);
  return engine;
}

}  // namespace VRFILE_UPDOWN
