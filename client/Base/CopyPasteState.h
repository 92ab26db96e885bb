#pragma once
// CopyPasteState: the interface program's one record of where the user is
// (space, company root folder, folder path) and of the items last copied or
// cut, so that a paste can be refused where it makes no sense: into the other
// space, under another company root folder, or into a copied folder or below
// it. The file windows fill it when they show a folder and when the user
// copies or cuts; the explorer writes the current space.
//
// Threads: any; every member is behind the record's own lock.
#include <cstdint>
#include <mutex>
#include <vector>

class CopyPasteState {
 public:
  // The process-wide record.
  static CopyPasteState& Instance();

  // A folder is shown: 0 empties the path; an id already in the path cuts
  // the path back to it; a new id is appended.
  void UpdatePath(uint64_t xid);
  void SetCurrentFolder(uint64_t xid);
  // The company root folder the company window is in (the folder last shown
  // whose parent is the company home).
  void SetCurrentRoot(uint64_t xid);
  // 0 company files shown, 1 personal files shown.
  void SetCurrentSpace(int32_t space);

  // A copy or cut: the copied ids, the current root and space, holds items.
  void RecordCopy(const std::vector<uint64_t>& xids);
  // After a paste started: one copy or cut is pasted once.
  void Clear();

  // Holds items, same space, in the company space the same root, and the
  // current folder is not one of the copied items nor below one.
  bool CanPaste() const;
  bool IsTargetInCopiedItems() const;

  // For tests and the explorer.
  std::vector<uint64_t> Path() const;
  int32_t CurrentSpace() const;
  uint64_t CurrentFolder() const;
  bool HoldsItems() const;
  // Back to the start state (tests).
  void Reset();

 private:
  bool TargetInCopiedLocked() const;

  mutable std::mutex m_lock;
  uint64_t m_currentRoot = 0;
  uint64_t m_currentFolder = 0;
  int32_t m_currentSpace = 0;
  std::vector<uint64_t> m_path;
  std::vector<uint64_t> m_copied;
  uint64_t m_copiedRoot = 0;
  int32_t m_copiedSpace = 0;
  bool m_holdsItems = false;
};
