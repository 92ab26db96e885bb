/*
 * Decides whether a paste is allowed by comparing a snapshot with a live position. Navigation
 * calls move the live root, space and path; RecordCopy freezes root and space beside the copied
 * ids, and CanPaste weighs the two sides. The position has to be set before RecordCopy, which
 * takes whatever is current. No public method calls another while holding m_lock, because the
 * mutex is not recursive.
 */
#include "CopyPasteState.h"

#include <algorithm>

CopyPasteState& CopyPasteState::Instance() {
  static CopyPasteState state;
  return state;
}

void CopyPasteState::UpdatePath(uint64_t xid) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (xid == 0) {
    m_path.clear();
    return;
  }
  // With the path 1, 2, 3, showing 2 leaves 1, 2; showing 4 then gives 1, 2, 4.
  auto it = std::find(m_path.begin(), m_path.end(), xid);
  if (it != m_path.end())
    m_path.erase(it + 1, m_path.end());
  else
    m_path.push_back(xid);
}

void CopyPasteState::SetCurrentFolder(uint64_t xid) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_currentFolder = xid;
}

void CopyPasteState::SetCurrentRoot(uint64_t xid) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_currentRoot = xid;
}

void CopyPasteState::SetCurrentSpace(int32_t space) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_currentSpace = space;
}

void CopyPasteState::RecordCopy(const std::vector<uint64_t>& xids) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_copied = xids;
  m_copiedRoot = m_currentRoot;
  m_copiedSpace = m_currentSpace;
  m_holdsItems = true;
}

void CopyPasteState::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  // The copied ids stay, so IsTargetInCopiedItems can still answer true while CanPaste refuses.
  m_holdsItems = false;
}

// The caller must hold m_lock; locking here would deadlock both callers.
bool CopyPasteState::TargetInCopiedLocked() const {
  for (uint64_t c : m_copied)
    if (std::find(m_path.begin(), m_path.end(), c) != m_path.end()) return true;
  return false;
}

bool CopyPasteState::IsTargetInCopiedItems() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return TargetInCopiedLocked();
}

bool CopyPasteState::CanPaste() const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_holdsItems || m_currentSpace != m_copiedSpace) return false;
  // Roots count only in space 0: a copy under root 5 is refused under root 7 there, while other
  // spaces skip this test.
  if (m_currentSpace == 0 && m_currentRoot != m_copiedRoot) return false;
  return !TargetInCopiedLocked();
}

std::vector<uint64_t> CopyPasteState::Path() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_path;
}

int32_t CopyPasteState::CurrentSpace() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_currentSpace;
}

uint64_t CopyPasteState::CurrentFolder() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_currentFolder;
}

bool CopyPasteState::HoldsItems() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_holdsItems;
}

void CopyPasteState::Reset() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_currentRoot = m_currentFolder = m_copiedRoot = 0;
  m_currentSpace = m_copiedSpace = 0;
  m_path.clear();
  m_copied.clear();
  m_holdsItems = false;
}
