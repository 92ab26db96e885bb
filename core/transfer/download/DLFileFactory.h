#pragma once
// The process-wide download factory: hands out a new engine for a request
// record, chosen by the file size (the block engine above 4 MiB or from 4 GiB
// up, the small-file engine otherwise), already given the record with Init.
// The caller owns the engine and deletes it through IFileDownload. Callable
// from any thread; keeps nothing between calls.
#include "transfer/download/DlInfo.h"
#include "transfer/download/IFileDownload.h"

namespace VRFILE_UPDOWN {

class CDLFileFactory {
 public:
  static CDLFileFactory& GetInstance();

  CDLFileFactory(const CDLFileFactory&) = default;
  CDLFileFactory& operator=(const CDLFileFactory&) = default;
  ~CDLFileFactory() = default;

  // Null when the engine cannot be allocated.
  IFileDownload* CreateObj(const DlInfo& info);

 protected:
  CDLFileFactory() = default;
};

}  // namespace VRFILE_UPDOWN
