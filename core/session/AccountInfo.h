#pragma once
// What the file service knows about the logged-in user and the company: the
// account and staff record, the space quota and use, the public-root
// permission, the department tree, and the password change. Each operation is
// one JSON API call on the calling thread.
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "http/ErrorNo.h"
#include "session/UserContext.h"

class UserInfoFetch {
 public:
  // Account request, then staff request; the account fields stay filled when
  // the staff request fails, whose result is returned.
  ErrorNo GetUserInfo(UserInfo& info, const std::string& token, const std::string& unused);
  // GetUserInfo for the session's own user with the session's token, into a
  // copy of the session's record that then replaces the record whole (with
  // what the requests filled, also when the staff request failed). No lock
  // of the session is held while the requests run.
  ErrorNo FetchSessionUser();
  // Staff request for info.xid: phone and full name.
  ErrorNo GetStaffInfo(UserInfo& info, const std::string& token, const std::string& unused);
};

class CUsrSpcaeInfo {
 public:
  CUsrSpcaeInfo(uint64_t userId, const std::string& token) : m_userId(userId), m_token(token) {}
  // Both outputs are 0 unless the request succeeds.
  ErrorNo GetSpaceInfo(uint64_t& quota, uint64_t& used);

 private:
  uint64_t m_userId = 0;
  std::string m_token;
  std::string m_reserved;
  uint64_t m_quota = 0;
  uint64_t m_used = 0;
};

class RootCreatePermissionFetch {
 public:
  // 0 when the server answered; EnableCreateRoot() then tells whether the
  // user is left off the server's black list. A failed request is returned
  // as such and leaves EnableCreateRoot() false: a question the server did
  // not answer grants nothing.
  ErrorNo FetchPermisson(uint64_t userId, const std::string& token);
  bool EnableCreateRoot() const { return m_enable; }
  // The whole parsed answer of the last call (null when none came or it was
  // no JSON).
  const Json::Value& GetResultJson() const { return m_answer; }

 private:
  bool m_enable = true;
  Json::Value m_answer;
};

// One node of the organisation tree.
struct ZenloDeptElementInfo {
  uint64_t parent_xid = 0;
  uint64_t xid = 0;
  std::string name;  // UTF-8 as received
  int32_t xtype = 0;
};

class GetDeptInfo {
 public:
  // Appends the nodes under `deptId` (a flat list naming each node's parent)
  // to m_deptList, in the server's order.
  ErrorNo GetDeptInfoListRecursively(const std::string& token, const uint64_t& deptId);

  std::vector<ZenloDeptElementInfo> m_deptList;
};

class SetPassWord {
 public:
  ErrorNo Set(const std::string& token, const std::string& oldPwd, const std::string& newPwd,
              const std::string& confirmPwd);
};
