/*
 * Holds the process-wide objects behind the accessors and the observer code that tells listeners
 * about changes. A subject keeps its observers and state under one lock, and the balloon subject
 * keeps its message under a second one. Both store the new values first and call the observers
 * with no lock held, so that Update can read the values back through the getters.
 */
#include "GcContainer.h"

#include <algorithm>

// The constructor is private, so std::make_shared could not reach it.
std::shared_ptr<GC_CONTAINER> GC_CONTAINER::Create() { return std::shared_ptr<GC_CONTAINER>(new GC_CONTAINER()); }

namespace {
// Made during static initialisation, so that it exists before main().
const std::shared_ptr<GC_CONTAINER> g_container = GC_CONTAINER::Create();
}  // namespace

const std::shared_ptr<GC_CONTAINER>& GetGcContainer() { return g_container; }

CFolderRoleTable& GetFolderRoleTable() {
  static CFolderRoleTable table;
  return table;
}

void CSubject::Attach(CObserver* observer) {
  std::lock_guard<std::mutex> lk(m_lock);
  // Duplicates are not filtered: an observer attached twice gets two Update calls per
  // notification.
  m_observers.push_back(observer);
}

void CSubject::Detach(CObserver* observer) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void CSubject::SetStateAndNotify(int state) {
  SetState(state);
  Notify();
}

void CSubject::Notify() {
  // A copy, so that an observer may detach itself (or attach another) from
  // inside Update without invalidating the walk.
  std::vector<CObserver*> observers;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    observers = m_observers;
  }
  // The lock is free again here. Update may call GetState, Attach or Detach on this subject, which
  // would deadlock on the non-recursive mutex otherwise.
  for (CObserver* o : observers) o->Update(this);
}

void CSubject::SetState(int state) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_state = state;
}

int CSubject::GetState() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_state;
}

void CBalloonMsgSub::SetMessage(const std::wstring& title, const std::wstring& text, int kind, unsigned timeoutMs) {
  {
    std::lock_guard<std::mutex> lk(m_valuesLock);
    m_title = title;
    m_text = text;
    m_kind = kind;
    m_timeoutMs = timeoutMs;
  }
  // Outside the block on purpose: the getters an observer calls take m_valuesLock themselves.
  Notify();
}

std::wstring CBalloonMsgSub::GetTitle() const {
  std::lock_guard<std::mutex> lk(m_valuesLock);
  return m_title;
}

std::wstring CBalloonMsgSub::GetText() const {
  std::lock_guard<std::mutex> lk(m_valuesLock);
  return m_text;
}

int CBalloonMsgSub::GetKind() const {
  std::lock_guard<std::mutex> lk(m_valuesLock);
  return m_kind;
}

unsigned CBalloonMsgSub::GetTimeout() const {
  std::lock_guard<std::mutex> lk(m_valuesLock);
  return m_timeoutMs;
}

CBalloonMsgSub& GetBalloonMsgSub() {
  static CBalloonMsgSub subject;
  return subject;
}
