// Copy, cut and paste of cloud items: the control puts the selection on the
// clipboard as the program's item content and, at paste time, reads it back
// and asks Keeperd to move or copy the items into the folder shown; the file
// window records copies in the process-wide CopyPasteState and offers a
// paste only where that allows it.
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "AppMessages.h"
#include "CairnInfo.h"
#include "CopyPasteState.h"
#include "FileViewControl.h"
#include "FileViewDropTarget.h"
#include "FileViewWnd.h"
#include "FormText.h"
#include "GcContainer.h"
#include "LogTools.h"
#include "ParamStream.h"
#include "ShownName.h"
#include "StringHelper.h"
#include "kernel/Display.h"
#include "kernel/DragDrop.h"
#include "kernel/MessagePayload.h"
#include "ui/UIManager.h"
#include "ui/UIResource.h"

namespace {

using form_text::Str;
Json::Value Id(uint64_t id) { return Json::Value(static_cast<Json::UInt64>(id)); }

constexpr size_t kPasteChunk = 500;
// Single moves and copies wait this long for Keeperd.
constexpr int kPasteSingleTimeout = 200;
// At most two batch requests a second.
constexpr auto kBatchPacing = std::chrono::milliseconds(500);

constexpr UINT kCopyCommand = 1130;
constexpr UINT kCutCommand = 1131;

// One object of a successful batch move's answer: the record re-parented
// under the target, written by the record's own JSON rule so that the reader
// of the answer takes back every value it held.
Json::Value MovedEntry(const CairnInfo& r, uint64_t target) {
  Json::Value e(Json::objectValue);
  CairnInfo::ToJson(r, e);
  e["parent_xid"] = Id(target);
  return e;
}

}  // namespace

// ---------------------------------------------------------------- the control

std::vector<size_t> CFileViewControl::PasteChunkSizes(size_t n) {
  std::vector<size_t> sizes;
  while (n > 0) {
    // The last chunk never holds a single record.
    const size_t take = n == kPasteChunk + 1 ? kPasteChunk - 1 : std::min(n, kPasteChunk);
    sizes.push_back(take);
    n -= take;
  }
  return sizes;
}

std::vector<uint64_t> CFileViewControl::PutSelectionOnClipboard(bool cut) {
  if (!m_curView) return {};
  std::vector<FileItemInfo> selected;
  m_curView->GetSelectedItems(selected);
  std::vector<CairnInfoPtr> records;
  std::vector<uint64_t> ids;
  for (const FileItemInfo& s : selected) {
    if (!s.item) continue;
    records.push_back(std::make_shared<CairnInfo>(*s.item));
    ids.push_back(s.item->xid);
  }
  if (records.empty()) return {};
  CDropFileSource source;
  source.SetRecords(std::move(records));
  if (source.CopyToClipboard(cut) != CLIP_S_OK) {
    LogTools::LogPrintf("CFileViewControl: the clipboard refused %zu items", ids.size());
    return {};
  }
  // Only the items of the last cut are dimmed.
  for (IFileViewUI* v : {m_listView, m_iconView})
    if (v) v->ClearCutMarks();
  if (cut) m_curView->DimCutItems();
  return ids;
}

std::vector<uint64_t> CFileViewControl::CopySelected() { return PutSelectionOnClipboard(false); }
std::vector<uint64_t> CFileViewControl::CutSelected() { return PutSelectionOnClipboard(true); }

bool CFileViewControl::OnPaste() {
  std::vector<std::string> targets;
  if (!display::GetClipboardTargets(targets)) return false;
  auto offers = [&targets](const char* format) {
    return std::find(targets.begin(), targets.end(), format) != targets.end();
  };
  if (!offers(kItemClipboardFormat)) {
    // Local files copied in the desktop's file manager: uploaded as a drop.
    // The clipboard is the user's and stays as it is.
    std::string list;
    if (offers(kFileListClipboardFormat) && display::GetClipboardData(kFileListClipboardFormat, list)) {
      const std::vector<std::string> paths = LocalPathsFromUriList(list);
      if (!paths.empty()) PasteDroppedFiles(paths);
    }
    return false;
  }
  LOG_ERROR_LINE_AT("从剪切板获取操作文件", "FileViewControl", "CFileViewControl::OnPaste");
  std::string block;
  if (!display::GetClipboardData(kItemClipboardFormat, block)) return false;
  std::vector<CairnInfoPtr> records;
  int32_t read = CLIP_E_FAIL;
  try {
    read = ReadItemStream(block, records);
  } catch (const CParamStreamException& e) {
    LogTools::LogPrintf("CFileViewControl::OnPaste: the clipboard's item data is cut short (%d)", e.Code());
    return false;
  }
  if (read != CLIP_S_OK || records.empty()) return false;
  int32_t effect = 0;
  if (ReadPreferredDropEffect(effect) != CLIP_S_OK) return false;
  if (!PasteItems(records, effect == 2)) return false;
  // A cut (and a copy) is pasted once.
  display::ClearClipboard();
  return true;
}

bool CFileViewControl::PasteItems(const std::vector<CairnInfoPtr>& records, bool move) {
  const CairnInfoPtr folder = GetCurrentFolder();
  if (!folder) return false;
  // Into the folder the items came from: nothing to do.
  if (records.empty() || !records.front() || records.front()->parent_xid == folder->xid) return false;
  PasteGroups groups;
  for (const CairnInfoPtr& r : records)
    if (r) groups[r->parent_xid].push_back(std::make_shared<CairnInfo>(*r));
  const uint64_t target = folder->xid;
  const bool batchShare = folder->is_share == 1;
  const WindowAnswer owner = m_answer;
  if (move) {
    PostTask(L"CFileViewControl::_MoveItems异步移动文件",
             [this, groups, target, batchShare, owner] { _MoveItems(groups, target, batchShare, owner); });
  } else {
    PostTask(L"CFileViewControl::_CopyItems异步复制文件",
             [this, groups, target, batchShare, owner] { _CopyItems(groups, target, batchShare, owner); });
  }
  return true;
}

void CFileViewControl::_MoveItems(const PasteGroups& groups, uint64_t targetXid, bool batchShare,
                                  const WindowAnswer& owner) {
  RunPasteJob(true, groups, targetXid, batchShare, owner);
}

void CFileViewControl::_CopyItems(const PasteGroups& groups, uint64_t targetXid, bool batchShare,
                                  const WindowAnswer& owner) {
  RunPasteJob(false, groups, targetXid, batchShare, owner);
}

void CFileViewControl::RunPasteJob(bool move, const PasteGroups& groups, uint64_t target, bool batchShare,
                                   const WindowAnswer& owner) {
  if (!Stopping()) owner.Post(WM_UM_LIST_LOAD_BEGIN);
  const auto now = [this] { return m_seams.pasteClock ? m_seams.pasteClock() : std::chrono::steady_clock::now(); };
  const auto wait = [this](std::chrono::steady_clock::duration d) {
    if (m_seams.pasteWait)
      m_seams.pasteWait(d);
    else
      std::this_thread::sleep_for(d);
  };
  std::optional<std::chrono::steady_clock::time_point> lastBatch;
  for (const auto& [parent, group] : groups) {
    if (Stopping()) break;
    if (group.size() == 1) {
      const CairnInfoPtr& r = group.front();
      Json::Value d(Json::objectValue);
      d["xid"] = Id(r->xid);
      d["dstXid"] = Id(target);
      d["is_share"] = r->is_share == 1;
      std::vector<CairnInfoPtr> attached;
      if (move) {
        attached.push_back(std::make_shared<CairnInfo>(*r));
        attached.front()->parent_xid = target;
      }
      RunItemRequest(owner, move ? "cairn_move" : "cairn_copy", d, kPasteSingleTimeout,
                     move ? "单个文件移动口返回：" : "单个文件拷贝接口返回：", std::move(attached),
                     [](AsyncCallResult& a) {
                       if (a.code != 0) a.items.clear();
                     });
      continue;
    }
    int groupCode = 0;
    const std::vector<size_t> sizes = PasteChunkSizes(group.size());
    size_t at = 0;
    for (size_t k = 0; k < sizes.size() && !Stopping(); ++k) {
      // At most two batch requests a second, across groups as well.
      if (lastBatch) {
        const auto until = *lastBatch + kBatchPacing;
        while (!Stopping() && now() < until)
          wait(std::min<std::chrono::steady_clock::duration>(until - now(), std::chrono::milliseconds(20)));
        if (Stopping()) break;
      }
      const std::vector<CairnInfoPtr> chunk(group.begin() + static_cast<std::ptrdiff_t>(at),
                                            group.begin() + static_cast<std::ptrdiff_t>(at + sizes[k]));
      at += sizes[k];
      Json::Value d(Json::objectValue);
      Json::Value& xids = d["xids"] = Json::Value(Json::arrayValue);
      for (const CairnInfoPtr& r : chunk) xids.append(Id(r->xid));
      d["is_share"] = batchShare;
      d["dstXid"] = Id(target);
      const bool last = k + 1 == sizes.size();
      lastBatch = now();
      RunItemRequest(owner, move ? "cairn_batch_move" : "cairn_batch_copy", d, kFileViewBatchTimeout,
                     move ? "批量移动接口返回：" : "批量拷贝接口返回：", {}, [&](AsyncCallResult& a) {
                       if (a.code != 0) groupCode = a.code;
                       if (move && a.code == 0) {
                         a.data = Json::Value(Json::arrayValue);
                         for (const CairnInfoPtr& r : chunk) a.data.append(MovedEntry(*r, target));
                       }
                       if (last) {
                         a.hasBatchCode = true;
                         a.batchCode = groupCode;
                       }
                     });
    }
  }
  if (!Stopping()) owner.Post(WM_UM_LIST_LOAD_END);
}

void CFileViewControl::PasteDroppedFiles(const std::vector<std::string>& paths) {
  const CairnInfoPtr folder = GetCurrentFolder();
  if (!folder) return;
  ItemRights rights;
  InitItemRights(rights);
  GetItemRights(*folder, rights);
  auto record = std::make_unique<DroppedPaths>(SplitDroppedPaths(paths));
  if (!rights.Has(RIGHT_UPLOAD)) {
    Box(FormatStringW(Str(L"STR_WARNING_NODROP_POWER").c_str(), ShownName(folder->name).c_str()), 48);
    return;
  }
  if (record->files.empty() && record->folders.empty()) return;
  if (m_owner) PostPayload(m_owner, WM_UM_FILES_DROPPED, 0, std::move(record));
}

// ---------------------------------------------------------------- the window

void CFileViewWnd::OnBtnCopy() {
  const std::vector<uint64_t> ids = m_control->CopySelected();
  if (ids.empty()) return;
  CopyPasteState::Instance().RecordCopy(ids);
  ::PostMessage(m_hWnd, WM_UM_REFRESH_TOOLBAR, 0, 0);
}

void CFileViewWnd::OnBtnCut() {
  const std::vector<uint64_t> ids = m_control->CutSelected();
  if (ids.empty()) return;
  CopyPasteState::Instance().RecordCopy(ids);
  ::PostMessage(m_hWnd, WM_UM_REFRESH_TOOLBAR, 0, 0);
}

void CFileViewWnd::OnBtnPaste() {
  if (!CanPasteHere()) return;
  // One copy or cut is pasted once; a paste that did nothing (into the
  // items' own folder, unreadable content) leaves it.
  if (m_control->OnPaste()) CopyPasteState::Instance().Clear();
  ::PostMessage(m_hWnd, WM_UM_REFRESH_TOOLBAR, 0, 0);
}

bool CFileViewWnd::CanPasteHere() {
  if (!m_currentFolder || m_currentFolder->role_level <= 2) return false;
  std::vector<std::string> targets;
  if (!display::GetClipboardTargets(targets)) return false;
  auto offers = [&targets](const char* format) {
    return std::find(targets.begin(), targets.end(), format) != targets.end();
  };
  if (offers(kItemClipboardFormat)) return CopyPasteState::Instance().CanPaste();
  // Local files a file manager copied are pasted as an upload: where the
  // upload button would take them.
  if (!offers(kFileListClipboardFormat)) return false;
  if (m_control->IsCompanyRoot(*m_currentFolder)) {
    intptr_t allowed = 1;  // missing counts as allowed
    GetGcContainer()->GetNumber(GC_ID_ROOT_CREATE_ALLOWED, allowed);
    return allowed == 1;
  }
  ItemRights rights;
  m_control->InitItemRights(rights);
  m_control->GetItemRights(*m_currentFolder, rights);
  return !InCompanySpace() || rights.Has(RIGHT_UPLOAD);
}

bool CFileViewWnd::OnClipboardCommand(UINT id) {
  if (id == kCopyCommand)
    OnBtnCopy();
  else if (id == kCutCommand)
    OnBtnCut();
  else if (id == ID_CMD_FILEVIEW_PASTE)
    OnBtnPaste();
  else
    return false;
  return true;
}

void CFileViewWnd::NoteFolderShown(const CairnInfoPtr& folder) {
  if (!folder) return;
  CopyPasteState& state = CopyPasteState::Instance();
  state.UpdatePath(folder->xid);
  state.SetCurrentFolder(folder->xid);
  // A top-level folder of the company space is the root later pastes are
  // compared with.
  ItemRights roots;
  m_control->InitItemRights(roots);
  if (InCompanySpace() && roots.companyRoot != 0 && folder->parent_xid == roots.companyRoot)
    state.SetCurrentRoot(folder->xid);
}

void CFileViewWnd::OnClipboardKey(bool cut) {
  DuiLib::CControlUI* focus = m_pm.GetFocus();
  if (focus != nullptr && focus->GetInterface(L"Edit") != nullptr) return;
  for (DuiLib::CControlUI* c = focus; c != nullptr; c = c->GetParent()) {
    if ((m_listView && c == m_listView->GetViewControl()) || (m_iconView && c == m_iconView->GetViewControl()))
      return;  // the view posts the command itself
  }
  IFileViewUI* view = m_control->GetCurrentView();
  if (!view) return;
  std::vector<FileItemInfo> selected;
  view->GetSelectedItems(selected);
  if (selected.empty()) return;
  ItemRights rights;
  rights.flags.fill(true);
  m_control->GetSelectionRights(selected, rights);
  if (!rights.Has(cut ? RIGHT_CUT : RIGHT_COPY)) return;
  if (cut)
    OnBtnCut();
  else
    OnBtnCopy();
}
