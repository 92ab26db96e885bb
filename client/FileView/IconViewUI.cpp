/*
 * Shows a folder's records as a grid of tiles, with picture thumbnails, in-place folder naming and
 * arrow-key movement. The view is its own list data source: m_records holds the tiles in view
 * order, and BindRow fills a reusable control from the record at an index. Each tile gets a key
 * that stays with it when it moves, while m_index and the id table store positions and so go stale
 * on an insert or erase. Thumbnail requests start in BindRow or RequestMissingThumbnails; their
 * answers update a shared table under its lock, then a call posted to the window binds the tiles
 * again.
 */
#include "IconViewUI.h"

#include <algorithm>

#include "AppMessages.h"
#include "FileViewControl.h"
#include "FileViewRecords.h"
#include "FileViewRename.h"
#include "FileViewText.h"
#include "FormUI.h"
#include "ImageUI.h"
#include "LogTools.h"
#include "SkinRow.h"
#include "TileItemUI.h"

using namespace DuiLib;

namespace {

constexpr int kThumbWidth = 1024;
constexpr int kThumbHeight = 768;

}  // namespace

CIconViewUI::CIconViewUI(FileViewHooks hooks)
    : CFileRecordViewUI(std::move(hooks)), m_thumbs(std::make_shared<Thumbs>()), m_alive(std::make_shared<bool>(true)) {
  SetDataSource(this, EListLayoutUI::Tiles);
  SetItemSize({112, 120});
}

// Outstanding requests are marked cancelled first, then the list is detached from its data source,
// which is this same object and must not be asked for rows during base destruction.
CIconViewUI::~CIconViewUI() {
  CancelAll();
  SetDataSource(nullptr);
}

void* CIconViewUI::GetInterface(const CDuiString& name) {
  if (name == L"FileTileView") return this;
  return CListUI::GetInterface(name);
}

// ---------------------------------------------------------------- records

CIconViewUI::Tile CIconViewUI::MakeTile(const CairnInfoPtr& item) { return Tile{item, m_nextKey++}; }

namespace {

// Multiplying spreads neighbouring ids over the table before the shift and mask. The mask must be
// a power of two minus one, which is why RebuildIds grows the table by doubling.
size_t IdSlot(uint64_t xid, size_t mask) { return static_cast<size_t>(xid * 0x9E3779B97F4A7C15ull >> 17) & mask; }

}  // namespace

// Enters one tile into an open-addressing table. A slot holds the index plus one, so 0 can mean
// free. It refuses to fill more than half: with 16 slots the ninth id gives (8 + 1) * 2 = 18 > 16
// and returns false. That limit also guarantees a free slot to end each probe, and turns away a
// table of no slots before the mask is computed.
bool CIconViewUI::EnterId(int index) const {
  const uint64_t xid = m_records[static_cast<size_t>(index)].item->xid;
  if ((m_idCount + 1) * 2 > m_idSlots.size()) return false;
  const size_t mask = m_idSlots.size() - 1;
  for (size_t at = IdSlot(xid, mask);; at = (at + 1) & mask) {
    if (m_idSlots[at] == 0) {
      m_idSlots[at] = static_cast<uint32_t>(index) + 1;
      ++m_idCount;
      return true;
    }
    if (m_records[m_idSlots[at] - 1].item->xid == xid) return true;  // the earlier tile stays first
  }
}

void CIconViewUI::RebuildIds() const {
  // The size is the first power of two that is at least 16 and four times the tiles: 5 tiles need
  // 20, so 32 slots, which take 16 ids before the next rebuild.
  size_t slots = 16;
  while (slots < m_records.size() * 4) slots *= 2;  // half full at twice the tiles
  m_idSlots.assign(slots, 0);
  m_idCount = 0;
  m_zeroIdTiles = 0;
  for (size_t i = 0; i < m_records.size(); ++i) {
    // Tiles without an id are counted, not entered. While there is one, FindByIdOrName has to
    // scan, since a record might match it by name.
    if (m_records[i].item->xid == 0)
      ++m_zeroIdTiles;
    else
      EnterId(static_cast<int>(i));
  }
  m_byXidDirty = false;
}

int CIconViewUI::FindByIdOrName(const CairnInfo& item) const {
  if (m_byXidDirty) RebuildIds();
  // By id while every tile has one; otherwise the first tile of the same id
  // or, either id missing, of the same name.
  if (item.xid != 0 && m_zeroIdTiles == 0) {
    const size_t mask = m_idSlots.size() - 1;
    // Linear probing may stop at the first free slot because single entries are never taken out;
    // removing a tile makes the whole table be rebuilt.
    for (size_t at = IdSlot(item.xid, mask); m_idSlots[at] != 0; at = (at + 1) & mask)
      if (m_records[m_idSlots[at] - 1].item->xid == item.xid) return static_cast<int>(m_idSlots[at] - 1);
    return -1;
  }
  return fileview::ScanByIdOrName(m_records, item);
}

// For changes that shift positions. Both lookups store positions, so they are marked stale here
// and rebuilt on demand, and several changes in a row cost one rebuild.
void CIconViewUI::RecordsMoved() {
  m_indexDirty = true;
  m_byXidDirty = true;
  NotifyDataChanged();
}

// An append shifts no earlier tile, so lookups that are still valid are extended instead of
// discarded. This keeps filling a large folder from rebuilding them for each item.
void CIconViewUI::TileAppended() {
  const Tile& t = m_records.back();
  const int index = static_cast<int>(m_records.size()) - 1;
  if (!m_indexDirty) m_index[t.key] = index;
  if (!m_byXidDirty) {
    if (t.item->xid == 0)
      ++m_zeroIdTiles;
    else if (!EnterId(index))
      m_byXidDirty = true;  // full: made again, larger, when next looked at
  }
  NotifyDataChanged();
}

// Replaces the record but keeps the tile's key. A changed id, such as 0 becoming the server's id,
// makes the id table stale; the position does not change.
void CIconViewUI::SetTileItem(Tile& tile, const CairnInfoPtr& item) {
  if (tile.item->xid != item->xid) m_byXidDirty = true;
  tile.item = item;
}

void CIconViewUI::RemoveAllItems(bool) {
  CancelAll();
  // Given back, not kept: the folder before may have been a large one.
  std::vector<Tile>().swap(m_records);
  std::unordered_map<uint64_t, int>().swap(m_index);
  std::vector<uint32_t>().swap(m_idSlots);
  m_idCount = 0;
  m_editKey = 0;
  CListUI::RemoveAll();
  RecordsMoved();
}

int CIconViewUI::AddOrUpdateItem(const CairnInfoPtr& item, bool addNew) {
  if (!item) return 0;
  const int found = addNew ? -1 : FindByIdOrName(*item);
  if (found >= 0) {
    // The incoming record takes over the lock flag of the one it replaces, so this call never
    // changes the lock shown. The caller's own object is written to.
    item->locked = m_records[found].item->locked;
    SetTileItem(m_records[found], item);
    NotifyRecordsChanged(found, 1);
    return 0;
  }
  // The tile of a folder the user just named becomes the real folder.
  if (!m_records.empty() && m_records[0].item->name == item->name && m_records[0].item->is_folder == 1) {
    if (m_editKey == m_records[0].key) m_editKey = 0;
    SetTileItem(m_records[0], item);
    NotifyRecordsChanged(0, 1);
    return 0;
  }
  m_records.push_back(MakeTile(item));
  TileAppended();
  return 0;
}

// Moves or adds an item to its sorted place and returns that index. The old tile is taken out
// first, so the position is worked out among the others and is valid for the insert that follows.
int CIconViewUI::PlaceItem(const CairnInfoPtr& item, int sortBy, bool descending) {
  if (!item) return -1;
  const int found = FindByIdOrName(*item);
  Tile tile;
  if (found >= 0) {
    tile = m_records[found];
    m_records.erase(m_records.begin() + found);
    item->role_level = tile.item->role_level;
    item->role_mask = tile.item->role_mask;
    // A time of 0 counts as not given, and the earlier one is kept. This must come before
    // OrderedPosition, which receives the item to compare.
    if (item->mtime == 0) item->mtime = tile.item->mtime;
    // A folder that was being named is named now.
    if (tile.item->xid == 0 && item->xid != 0 && m_editKey == tile.key) m_editKey = 0;
    tile.item = item;
  } else {
    tile = MakeTile(item);
  }
  // The key stays with the record, so its selection follows it.
  const int at = fileview::OrderedPosition(m_records, *item, sortBy, descending);
  m_records.insert(m_records.begin() + at, tile);
  RecordsMoved();
  return at;
}

void CIconViewUI::InsertRecordAt(int index, const CairnInfoPtr& item) {
  m_records.insert(m_records.begin() + index, MakeTile(item));
  RecordsMoved();
}

void CIconViewUI::AppendItem(const CairnInfoPtr& item, const std::set<std::wstring>&) {
  if (!item) return;
  m_records.push_back(MakeTile(item));
  TileAppended();
}

// Replaces a record in place and returns its index, or -1 when no tile matches. The rights come
// from the old record, overwriting those in the caller's object.
int CIconViewUI::UpdateItem(const CairnInfoPtr& item) {
  if (!item) return -1;
  const int found = FindByIdOrName(*item);
  if (found < 0) return -1;
  item->role_level = m_records[found].item->role_level;
  item->role_mask = m_records[found].item->role_mask;
  SetTileItem(m_records[found], item);
  NotifyRecordsChanged(found, 1);
  return found;
}

void CIconViewUI::RemoveRecordAt(int index) {
  // This reference points into m_records, so the rename and thumbnail clean-up that read it must
  // come before the erase.
  const Tile& t = m_records[index];
  if (t.key == m_editKey) m_editKey = 0;
  if (t.item->xid != 0) Cancel(t.item->xid);
  m_records.erase(m_records.begin() + index);
  RecordsMoved();
}

// ---------------------------------------------------------------- selection

void CIconViewUI::GetSelectedItems(std::vector<FileItemInfo>& items) {
  std::vector<int> order = CListUI::GetSelectedItems();
  std::sort(order.begin(), order.end());  // view order
  fileview::AppendSelected(m_records, order, items);
}

// ---------------------------------------------------------------- new folders and renaming

void CIconViewUI::InsertAndSelect(const CairnInfoPtr& record, int index) {
  // The tile must be selected before this returns: EnterEditMode picks its tile from the
  // selection, not from its argument.
  InsertRecordAt(index, record);
  SetPos(GetPos());
  SetScrollPos({0, 0});
  CListUI::SelectItem(index, true);
}

void CIconViewUI::CreateNewFolderItem(const CairnInfoPtr& parent) {
  // While a placeholder folder is still being named, a second request adds nothing, so unnamed
  // folders do not pile up.
  if (m_editKey != 0) {
    const int editing = FindRecord(m_editKey);
    if (editing >= 0 && fileview::IsPlaceholder(*m_records[editing].item)) return;
  }
  const std::wstring name =
      fileview::NewFolderName([this](const std::wstring& n) { return fileview::HasItemNamed(m_records, n); });
  InsertAndSelect(fileview::NewFolderRecord(parent, name, parent ? parent->role_level : 6), 0);
  EnterEditMode(0);
}

void CIconViewUI::InsertNamedFolder(const CairnInfoPtr& parent, const std::wstring& name) {
  if (fileview::HasItemNamed(m_records, name)) {
    fileview::WarnNameExists(m_hooks.warn, m_hOwner);
    return;
  }
  InsertAndSelect(fileview::NewFolderRecord(parent, name, 6), 0);
}

// The argument is ignored. The first selected tile in view order is renamed, and a role level
// below 3 leaves it as it is.
void CIconViewUI::EnterEditMode(int) {
  std::vector<int> order = CListUI::GetSelectedItems();
  if (order.empty()) return;
  const int index = *std::min_element(order.begin(), order.end());
  if (m_records[index].item->role_level < 3) return;
  fileview::BeginRenameAt(*this, m_records, index, m_editKey, [this](int i) { return TileAt(i); });
}

void CIconViewUI::OnTileRenameEnd(TileItemUI* tile, bool accept) {
  // Removal is handed over as RemoveRecordAt, so a dropped tile also clears its edit key and makes
  // the lookups stale.
  fileview::EndRename(
      tile, accept, m_records, m_editKey, m_judging, m_pManager, [this](int index) { RemoveRecordAt(index); },
      [](TileItemUI* shown, const CairnInfoPtr& record, int) { shown->Show(record, std::string()); });
}

// The viewer receives pictures only, so the index counts pictures, not tiles. For a folder, a
// picture, a text file and a picture, opening the last passes two records and index 1. False means
// no viewer is set or the tile's record is not among them.
bool CIconViewUI::OpenPicture(TileItemUI* tile) {
  if (!m_hooks.openPictures) return false;
  std::vector<CairnInfoPtr> pictures;
  int at = -1;
  for (const Tile& t : m_records) {
    if (t.item->is_folder == 1 || !fileview::IsPictureName(t.item->name)) continue;
    if (t.item == tile->Record()) at = static_cast<int>(pictures.size());
    pictures.push_back(t.item);
  }
  if (at < 0) return false;
  m_hooks.openPictures(pictures, at);
  return true;
}

// ---------------------------------------------------------------- tiles

TileItemUI* CIconViewUI::TileAt(int index) {
  CControlUI* c = CListUI::GetItemAt(index);
  return c != nullptr ? static_cast<TileItemUI*>(c->GetInterface(L"TileItemUI")) : nullptr;
}

// Climbs from a clicked child control to the tile around it. It stops at the view itself, so a
// click on empty space gives null.
CairnInfoPtr CIconViewUI::RecordOf(CControlUI* control) {
  for (CControlUI* c = control; c != nullptr && c != this; c = c->GetParent())
    if (auto* tile = static_cast<TileItemUI*>(c->GetInterface(L"TileItemUI"))) return tile->Record();
  return nullptr;
}

bool CIconViewUI::IsItemControl(CControlUI* control) { return RecordOf(control) != nullptr; }

CControlUI* CIconViewUI::CreateControl(LPCTSTR pstrClass) {
  const std::wstring cls = pstrClass;
  if (cls == L"TileItem") return new TileItemUI(this);
  if (cls == L"ImageUI") return new CImageUI();
  return nullptr;
}

CControlUI* CIconViewUI::CreateRow() { return BuildSkinRow<TileItemUI>(L"FileIconItem.xml", L"TileItemUI", this); }

void CIconViewUI::BindRow(CControlUI* row, int index) {
  auto* tile = static_cast<TileItemUI*>(row->GetInterface(L"TileItemUI"));
  if (tile == nullptr || index < 0 || index >= GetItemCount()) return;
  const Tile& t = m_records[index];
  fileview::SyncRenameBox(tile, t.key, m_editKey, t.item->name, true);
  std::string thumbnail;
  bool ask = false;
  if (t.item->xid != 0 && t.item->is_folder != 1 && fileview::IsPictureName(t.item->name)) {
    std::lock_guard<std::recursive_mutex> lock(m_thumbs->lock);
    auto it = m_thumbs->byId.find(t.item->xid);
    if (it != m_thumbs->byId.end() && it->second.loaded) thumbnail = it->second.path;
    // Binding asks once per id. After failed retries `asked` stays set, so scrolling does not
    // start the request again; RequestMissingThumbnails does.
    ask = it == m_thumbs->byId.end() || !it->second.asked;
  }
  tile->Show(t.item, thumbnail);
  fileview::SyncRenameBox(tile, t.key, m_editKey, t.item->name, false);
  // A hidden view asks for nothing and leaves `asked` unset, so a later binding while visible can
  // still send the request. The table's lock has been released by now.
  if (ask && IsVisible()) Request(*t.item, true);
}

// ---------------------------------------------------------------- thumbnails

void CIconViewUI::Request(const CairnInfo& item, bool fresh) {
  if (!m_hooks.thumbnails || item.xid == 0) return;
  if (!m_thumbs->loader) {
    m_thumbs->loader = m_hooks.thumbnails;
    std::function<void(std::function<void()>)> poster = m_poster;
    if (!poster) {
      HWND window = m_pManager != nullptr ? m_pManager->GetPaintWindow() : nullptr;
      poster = [window](std::function<void()> call) { PostCallToForm(window, std::move(call)); };
    }
    // The posted call may run after the view is gone. It captures a weak token and checks it
    // before touching `this`.
    std::weak_ptr<bool> alive = m_alive;
    m_thumbs->arrived = [poster, alive, this] {
      poster([alive, this] {
        // Only the window thread holds the view's token: locked, the view lives.
        if (alive.lock()) ShowArrivedThumbnails();
      });
    };
  }
  auto request = std::make_shared<ThumbnailImage>(item.xid, item.file_version, kThumbWidth, kThumbHeight);
  // The table owns the request and the request owns this callback, so a strong pointer here would
  // form a cycle. With a weak one, an answer after the view's end finds no table and does nothing.
  std::weak_ptr<Thumbs> table = m_thumbs;
  request->done = [table](uint64_t xid, int code) { OnThumbnailAnswer(table, xid, code); };
  // The lock allows the loader's answer on this thread inside the request.
  std::lock_guard<std::recursive_mutex> lock(m_thumbs->lock);
  ThumbState& s = m_thumbs->byId[item.xid];
  if (s.request) s.request->cancelled = true;
  s.asked = true;
  s.requested = true;
  if (fresh) s.retries = 0;
  // The request must be stored before the loader runs, because an answer given inside that call
  // reads s.request for the path or a retry.
  s.request = request;
  m_thumbs->loader(request);
}

void CIconViewUI::OnThumbnailAnswer(const std::weak_ptr<Thumbs>& weak, uint64_t xid, int code) {
  std::shared_ptr<Thumbs> table = weak.lock();
  if (!table) return;
  std::function<void()> arrived;
  {
    std::lock_guard<std::recursive_mutex> lock(table->lock);
    auto it = table->byId.find(xid);
    if (it == table->byId.end()) return;  // cancelled: the item left the view
    ThumbState& s = it->second;
    if (code == 0) {
      s.loaded = true;
      s.requested = false;
      s.path = s.request ? s.request->LocalPath() : std::string();
      arrived = table->arrived;
    } else if (s.retries >= kRetries) {
      s.requested = false;
    } else {
      ++s.retries;
      if (table->loader && s.request) table->loader(s.request);
    }
  }
  // Called after the lock is released, through a copy taken under it, so posting to the window
  // does not hold up other users of the table.
  if (arrived) arrived();
}

void CIconViewUI::ShowArrivedThumbnails() {
  // The posted call names no item, so all tiles are bound again and BindRow picks up whichever
  // paths are loaded.
  if (!m_records.empty()) NotifyRecordsChanged(0, GetItemCount());
}

void CIconViewUI::RequestMissingThumbnails() {
  if (!m_hooks.thumbnails) return;
  for (const Tile& t : m_records) {
    const CairnInfo& r = *t.item;
    if (r.xid == 0 || r.is_folder == 1 || !fileview::IsPictureName(r.name)) continue;
    bool missing;
    {
      std::lock_guard<std::recursive_mutex> lock(m_thumbs->lock);
      auto it = m_thumbs->byId.find(r.xid);
      // Missing covers pictures never asked for and those whose retries ran out. One still under
      // way is left alone, as a new request would cancel it.
      missing = it == m_thumbs->byId.end() || (!it->second.loaded && !it->second.requested);
    }
    if (missing) Request(r, true);
  }
}

CIconViewUI::ThumbState CIconViewUI::Thumbnail(uint64_t xid) const {
  std::lock_guard<std::recursive_mutex> lock(m_thumbs->lock);
  auto it = m_thumbs->byId.find(xid);
  return it == m_thumbs->byId.end() ? ThumbState() : it->second;
}

void CIconViewUI::Cancel(uint64_t xid) {
  std::lock_guard<std::recursive_mutex> lock(m_thumbs->lock);
  auto it = m_thumbs->byId.find(xid);
  if (it == m_thumbs->byId.end()) return;
  // The loader may still hold the request, so it is flagged as well as dropped. With the entry
  // erased, a late answer finds no id and is ignored.
  if (it->second.request) it->second.request->cancelled = true;
  m_thumbs->byId.erase(it);
}

void CIconViewUI::CancelAll() {
  std::lock_guard<std::recursive_mutex> lock(m_thumbs->lock);
  for (auto& [xid, s] : m_thumbs->byId)
    if (s.request) s.request->cancelled = true;
  m_thumbs->byId.clear();
}

// ---------------------------------------------------------------- keys

bool CIconViewUI::MoveByKey(int chKey, bool shift) {
  // Returns true when the key is dealt with, even if nothing moves; false passes it on to the
  // list. Without a current tile, the first one is selected.
  const int count = GetItemCount();
  if (count == 0) return true;
  const int cur = GetCurSel();
  if (cur < 0) {
    SelectItem(0);
    return true;
  }
  // At least 1, so up and down still move before a layout has set a line length. With 4 tiles a
  // line, down from tile 5 aims at 9; in a view of 8 tiles the selection stays at 5.
  const int line = std::max(1, GetItemsPerLine());
  int target = cur;
  switch (chKey) {
    case VK_LEFT:
      target = cur - 1;
      break;
    case VK_RIGHT:
      target = cur + 1;
      break;
    case VK_UP:
      target = cur - line;
      break;
    case VK_DOWN:
      target = cur + line;
      break;
    default:
      return false;
  }
  // No tile there: the current one stays selected, nothing is sent.
  if (target < 0 || target >= count) return true;
  // The range runs from the anchor, not from the current tile, so repeated Shift+arrow presses can
  // grow or shrink it.
  if (shift && GetAnchor() >= 0)
    SelectRange(GetAnchor(), target);
  else
    CListUI::SelectItem(target, true);
  return true;
}

void CIconViewUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_KEYDOWN && IsEnabled()) {
    // Keys shared with the other view come first. F2 is used up here even when the selection is
    // not exactly one tile; other unhandled keys go on to the list.
    if (OnSharedKey(event)) return;
    switch (event.chKey) {
      case VK_LEFT:
      case VK_RIGHT:
      case VK_UP:
      case VK_DOWN:
        if (MoveByKey(event.chKey, (event.wKeyState & MK_SHIFT) != 0)) return;
        break;
      case VK_F2:
        if (GetSelectItemCount() == 1) EnterEditMode(-1);
        return;
      default:
        break;
    }
  }
  CListUI::DoEvent(event);
}
