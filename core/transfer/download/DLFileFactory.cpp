#include "transfer/download/DLFileFactory.h"

#include <new>

#include "http/BlockRecords.h"
#include "transfer/download/BigFileDownload.h"
#include "transfer/download/TinyFileDownload.h"

namespace VRFILE_UPDOWN {

CDLFileFactory& CDLFileFactory::GetInstance() {
  static CDLFileFactory instance;
  return instance;
}

IFileDownload* CDLFileFactory::CreateObj(const DlInfo& info) {
  // One block is the small-file engine's; sizes from 4 GiB up always go to
  // the block engine.
  const bool big = (info.fileSize >> 32) != 0 || (info.fileSize & 0xffffffffu) > kBlockSize;
  IFileDownload* engine = big ? static_cast<IFileDownload*>(new (std::nothrow) CBigFileDownload())
                              : static_cast<IFileDownload*>(new (std::nothrow) CTinyFileDownload());
  if (engine) engine->Init(info);
  return engine;
}

}  // namespace VRFILE_UPDOWN
