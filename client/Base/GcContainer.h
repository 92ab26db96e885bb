#pragma once
// Process-wide state that windows and tasks share without holding references
// to each other:
//  - GC_CONTAINER, values under small integer ids (one map of texts, one of
//    numbers, each behind its own lock);
//  - the folder role table (folder xid -> the role the server gave the user);
//  - CSubject/CObserver, a plain observer pattern, and the balloon-tip subject
//    that the tray icon observes.
//
// Ids of GC_CONTAINER in use:
//   0 number  0 while the program's own message box runs its modal loop, 1 after
//   1 number  sort field of the file lists (1 at start)
//   2 number  sort order of the file lists (1 at start)
//   3 number  1 while an item operation runs in the company space
//   4 number  the same for the personal space
//   5 number  1 when the user may create public root folders
//   6 number  1 while nobody is logged in or the program is ending
//   7 text    the administrator login text of the last administrator login
//   8 text    the pending web-started download request (UTF-8)
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum GcContainerId : int {
  GC_ID_MSGBOX_DONE = 0,
  GC_ID_SORT_BY = 1,
  GC_ID_SORT_ORDER = 2,
  GC_ID_SHARE_OP_RUNNING = 3,
  GC_ID_PRIVATE_OP_RUNNING = 4,
  GC_ID_ROOT_CREATE_ALLOWED = 5,
  GC_ID_SESSION_CLOSED = 6,
  GC_ID_ADMIN_LOGIN_TEXT = 7,
  GC_ID_WEB_START_TEXT = 8,
  // 1 once the controller asked for a restart: the program starts itself
  // again in place when its loop has ended.
  GC_ID_RESTART_REQUESTED = 9,
};

// A map behind its own lock: any thread may use it.
template <class Key, class Value>
class GuardedMap {
 public:
  // True and the value when the key is present; otherwise false and `out` is
  // left as it was.
  bool Get(const Key& key, Value& out) const {
    std::lock_guard<std::mutex> lk(m_lock);
    auto it = m_values.find(key);
    if (it == m_values.end()) return false;
    out = it->second;
    return true;
  }
  void Set(const Key& key, const Value& value) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_values[key] = value;
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(m_lock);
    m_values.clear();
  }

 private:
  mutable std::mutex m_lock;
  std::map<Key, Value> m_values;
};

class GC_CONTAINER {
 public:
  // A new, empty registry (the process-wide one is GetGcContainer()).
  static std::shared_ptr<GC_CONTAINER> Create();

  // True and the value when the id is present; otherwise false and `out` is
  // left as it was.
  bool GetString(int id, std::string& out) const { return m_texts.Get(id, out); }
  void SetString(int id, const std::string& text) { m_texts.Set(id, text); }
  bool GetNumber(int id, intptr_t& out) const { return m_numbers.Get(id, out); }
  void SetNumber(int id, intptr_t value) { m_numbers.Set(id, value); }

 private:
  GC_CONTAINER() = default;

  GuardedMap<int, std::string> m_texts;
  GuardedMap<int, intptr_t> m_numbers;
};

// The process-wide registry, made during static initialisation and kept
// until the process ends.
const std::shared_ptr<GC_CONTAINER>& GetGcContainer();

// Folder xid -> role (0 hidden … 6 owner). Guarded: any thread may use it.
class CFolderRoleTable {
 public:
  void SetRole(uint64_t xid, int32_t role) { m_roles.Set(xid, role); }
  // False when the folder has no recorded role.
  bool GetRole(uint64_t xid, int32_t& role) const { return m_roles.Get(xid, role); }
  void Clear() { m_roles.Clear(); }

 private:
  GuardedMap<uint64_t, int32_t> m_roles;
};

CFolderRoleTable& GetFolderRoleTable();

class CSubject;

class CObserver {
 public:
  virtual void Update(CSubject* subject) = 0;

 protected:
  ~CObserver() = default;
};

// Observers are called on the thread that notifies, in order of attachment.
// The subject owns none of them; an observer detaches itself before it goes.
class CSubject {
 public:
  virtual ~CSubject() = default;

  virtual void Attach(CObserver* observer);
  // Removes every entry equal to `observer`; an absent one is ignored.
  virtual void Detach(CObserver* observer);
  virtual void SetStateAndNotify(int state);
  virtual void Notify();
  virtual void SetState(int state);
  virtual int GetState() const;

 private:
  mutable std::mutex m_lock;
  std::vector<CObserver*> m_observers;
  int m_state = 0;
};

// The balloon tip the tray icon shows. Kind: 0 warning, 1 error,
// 2 information, 3 no icon, 4 the program's own icon.
class CBalloonMsgSub : public CSubject {
 public:
  ~CBalloonMsgSub() override = default;

  // Stores the four values, then notifies the observers.
  void SetMessage(const std::wstring& title, const std::wstring& text, int kind, unsigned timeoutMs);

  std::wstring GetTitle() const;
  std::wstring GetText() const;
  int GetKind() const;
  unsigned GetTimeout() const;

 private:
  mutable std::mutex m_valuesLock;
  std::wstring m_title;
  std::wstring m_text;
  unsigned m_timeoutMs = 3000;
  int m_kind = 3;
};

CBalloonMsgSub& GetBalloonMsgSub();
