/*
 * Fills a record as the root node of the shared or the personal space; both go through one helper
 * and differ in name, share flag and id.
 */
#include "SpaceRoots.h"

#include "FileViewSession.h"

namespace {

void FillSpaceRootInfo(CairnInfo& record, const wchar_t* name, int isShare, uint64_t xid) {
  record.name = name;
  record.parent_xid = 0;
  record.is_share = isShare;
  record.SetRoleLevel(6);
  record.xid = xid;
}

}  // namespace

void FillShareSpaceRootInfo(CairnInfo& record) {
  FillSpaceRootInfo(record, L"共享空间", 1, CurrentFileViewSession().companyRoot);
}

void FillPersonalSpaceRootInfo(CairnInfo& record) {
  FillSpaceRootInfo(record, L"个人空间", 0, CurrentFileViewSession().personalRoot);
}
