#include "ThreadGroup.h"

#include <system_error>
#include <vector>

CThreadGroup::~CThreadGroup() { JoinAll(); }

bool CThreadGroup::Start(std::function<void()> fn) {
  JoinEnded();
  auto member = std::make_shared<Member>();
  std::lock_guard<std::mutex> lk(m_lock);
  try {
    // The member is listed before its thread can end, so the end mark is
    // never lost; the thread reaches the group only through m_lock.
    member->thread = std::thread([this, member, fn = std::move(fn)] {
      fn();
      std::lock_guard<std::mutex> end(m_lock);
      member->ended = true;
    });
  } catch (const std::system_error&) {
    return false;
  }
  m_members.push_back(std::move(member));
  return true;
}

void CThreadGroup::JoinEnded() {
  std::vector<std::shared_ptr<Member>> ended;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    for (auto it = m_members.begin(); it != m_members.end();) {
      if ((*it)->ended) {
        ended.push_back(*it);
        it = m_members.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& m : ended) m->thread.join();
}

void CThreadGroup::JoinAll() {
  for (;;) {
    std::list<std::shared_ptr<Member>> members;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      members.swap(m_members);
    }
    if (members.empty()) return;
    for (auto& m : members) m->thread.join();
  }
}

size_t CThreadGroup::Size() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_members.size();
}

CThreadGroup& CThreadGroup::Process() {
  // Never destroyed: the program joins it (JoinAll) while what its threads
  // use still exists; a destructor at exit would come too late for that.
  static CThreadGroup* group = new CThreadGroup;
  return *group;
}
