#pragma once
// Item locks and folder subscriptions. CFileLock locks or unlocks one item
// and asks whether it is locked and by whom; CFolderMessage subscribes to or
// unsubscribes from the change messages of one folder with the session's
// token. The paths are the same for both spaces. Each call is one JSON API
// request on the calling thread; objects are copyable.
#include <cstdint>
#include <string>

#include "http/ErrorNo.h"

class CFileLock {
 public:
  // Sent as "status": 1 locks, any other value unlocks (callers pass 0).
  enum ENMU_LOCK_TYPE : int { UNLOCK = 0, LOCK = 1 };

  CFileLock(uint64_t xid, const std::string& token);

  // True when the server locked (or unlocked) the item; the reason of a
  // false is in GetReturnCode() and the answer text.
  bool ExcuteLock(ENMU_LOCK_TYPE type);
  // True when the server says the item is locked; the holder and the lock
  // time are then filled. False when it says it is not (4004) and also when
  // the question failed: GetQueryReturnCode() tells these apart.
  bool IsFileLocked();
  // False (and nothing written) when the lock time is 0.
  bool GetLockInfo(uint64_t& userXid, uint64_t& lockTime) const;
  const std::wstring& GetLockUsrName() const { return m_holderName; }
  const std::string& GetStdResult() const { return m_answer; }
  // The result of the last ExcuteLock.
  ErrorNo GetReturnCode() const { return m_lockResult; }
  // The result of the last IsFileLocked: 0 locked, 4004 not locked, any
  // other value a question the server did not answer (lock state unknown),
  // so a caller never takes a failure for "nobody holds it".
  ErrorNo GetQueryReturnCode() const { return m_queryResult; }

 private:
  uint64_t m_xid = 0;
  std::string m_token;
  uint64_t m_holderXid = 0;
  uint64_t m_lockTime = 0;
  std::wstring m_holderName;
  std::string m_answer;
  ErrorNo m_lockResult = Err_Error;
  ErrorNo m_queryResult = Err_Error;
};

class CFolderMessage {
 public:
  CFolderMessage() = default;
  ErrorNo Sub(uint64_t folderXid);
  ErrorNo UnSub(uint64_t folderXid);

  std::string answer;
};
