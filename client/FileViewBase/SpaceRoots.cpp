#include "SpaceRoots.h"

#include "FileViewSession.h"

void FillShareSpaceRootInfo(CairnInfo& record) {
  record.name = L"共享空间";
  record.parent_xid = 0;
  record.is_share = 1;
  record.SetRoleLevel(6);
  record.xid = CurrentFileViewSession().companyRoot;
}

void FillPersonalSpaceRootInfo(CairnInfo& record) {
  record.name = L"个人空间";
  record.parent_xid = 0;
  record.is_share = 0;
  record.SetRoleLevel(6);
  record.xid = CurrentFileViewSession().personalRoot;
}
