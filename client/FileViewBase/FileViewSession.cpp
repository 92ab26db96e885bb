/*
 * Copies the token, the user's id and two root ids from the singleton into one value.
 */
#include "FileViewSession.h"

#include "session/UserContext.h"

FileViewSession CurrentFileViewSession() {
  CUserContext& uc = CUserContext::GetInstance();
  FileViewSession s;
  s.token = uc.getToken();
  const UserInfo& info = uc.getUserInfo();
  s.userXid = info.xid;
  s.companyRoot = info.share_home;
  s.personalRoot = info.cage_home;
  return s;
}
