/*
 * Keeps the icon's state in memory and plays the desktop's part by posting window messages. Add,
 * ShowBalloon and Delete change that state and the getters return copies of it, with one mutex
 * guarding both. Click, RestartHost and EndHost copy the window handle under the mutex and post
 * after releasing it.
 */
#include "tray/Tray.h"

#include <atomic>

namespace tray {

namespace {
std::atomic<TrayRecorder*> g_current{nullptr};
}

TrayRecorder::TrayRecorder() { g_current.store(this); }

TrayRecorder::~TrayRecorder() {
  TrayRecorder* self = this;
  // Clears the pointer only while it still names this recorder: if B was built after A, destroying
  // A leaves B current. A failed exchange overwrites its first argument, hence the local copy of
  // this.
  g_current.compare_exchange_strong(self, nullptr);
}

TrayRecorder* TrayRecorder::Current() { return g_current.load(); }

void TrayRecorder::SetHelperWindow(HWND helper) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_helper = helper;
}

bool TrayRecorder::Add(HWND owner, UINT callbackMessage, UINT id, const std::wstring& tip, const std::string& icon) {
  std::lock_guard<std::mutex> lk(m_lock);
  // A refusal is used up by one Add and changes nothing else, so an icon already shown stays shown
  // with its old tip.
  if (m_refuseNext) {
    m_refuseNext = false;
    return false;
  }
  m_owner = owner;
  m_callback = callbackMessage;
  m_id = id;
  m_tip = tip;
  m_icon = icon;
  m_shown = true;
  // Re-adds count too: two successful Adds with no Delete between them give 2.
  ++m_adds;
  return true;
}

bool TrayRecorder::ShowBalloon(const Balloon& balloon) {
  std::lock_guard<std::mutex> lk(m_lock);
  // Notifications reach the desktop whatever the icon.
  m_balloons.push_back(balloon);
  return true;
}

bool TrayRecorder::Delete() {
  std::lock_guard<std::mutex> lk(m_lock);
  // A second Delete in a row returns false.
  const bool was = m_shown;
  m_shown = false;
  return was;
}

bool TrayRecorder::Shown() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_shown;
}
std::wstring TrayRecorder::Tip() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_tip;
}
std::string TrayRecorder::Icon() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_icon;
}
std::vector<Balloon> TrayRecorder::Balloons() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_balloons;
}
int TrayRecorder::AddCount() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_adds;
}
void TrayRecorder::RefuseNextAdd() {
  std::lock_guard<std::mutex> lk(m_lock);
  m_refuseNext = true;
}

bool TrayRecorder::Click(UINT mouseMessage) {
  HWND owner;
  UINT callback;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (!m_shown) return false;
    owner = m_owner;
    callback = m_callback;
  }
  return PostMessage(owner, callback, m_id, static_cast<LPARAM>(mouseMessage)) != FALSE;
}

void TrayRecorder::RestartHost() {
  HWND helper;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    // Owner and tip are kept, but Click returns false until the next successful Add.
    m_shown = false;
    helper = m_helper;
  }
  static const UINT taskbarCreated = RegisterWindowMessage(L"TaskbarCreated");
  if (helper) PostMessage(helper, taskbarCreated, 0, 0);
}

void TrayRecorder::EndHost() {
  HWND helper;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_shown = false;
    helper = m_helper;
  }
  if (helper) PostMessage(helper, TrayIconGoneMessage(), 0, 0);
}

UINT TrayIconGoneMessage() {
  static const UINT message = RegisterWindowMessage(L"CorvantaTrayIconGone");
  return message;
}

}  // namespace tray
