#pragma once
// The icon view of a file window: the items as tiles, as many a line as the
// width holds. Like the list view it keeps the items as records and shows
// them through the list's virtual mode (tile layout): a tile control exists
// only for the tiles in view. Items keep the order they came in.
//
// Thumbnails: a picture (".jpg", ".png", ".bmp", ".gif") asks the thumbnail
// loader for its thumbnail the first time its tile comes into view while the
// view is visible, and again, for every picture neither loaded nor pending,
// when the window switches to the icon view (RequestMissingThumbnails). A
// failed answer is asked again up to three times (four requests in all).
// The loader answers on any thread: the answer is noted in a table under a
// lock, and the window thread is asked to show it; a request whose item left
// the view is cancelled and its answer dropped.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "FileRecordViewUI.h"

class TileItemUI;

// A tile's record.
struct FileTile {
  CairnInfoPtr item;
  uint64_t key = 0;
};

class CIconViewUI : public CFileRecordViewUI<std::vector<FileTile>> {
 public:
  static constexpr int kRetries = 3;

  explicit CIconViewUI(FileViewHooks hooks);
  ~CIconViewUI() override;
  DuiLib::LPCTSTR GetClass() const override { return L"TilePageUI"; }
  void* GetInterface(const DuiLib::CDuiString& name) override;
  void DoEvent(DuiLib::TEventUI& event) override;

  // How a thumbnail's answer reaches the window thread (default: a call
  // posted to the view's window).
  void SetWindowPoster(std::function<void(std::function<void()>)> poster) { m_poster = std::move(poster); }

  // IFileViewUI
  void RemoveAllItems(bool notify) override;
  void GetSelectedItems(std::vector<FileItemInfo>& items) override;
  bool IsItemControl(DuiLib::CControlUI* control) override;
  void SetSortState(int, bool) override {}
  int AddOrUpdateItem(const CairnInfoPtr& item, bool addNew) override;
  int PlaceItem(const CairnInfoPtr& item, int sortBy, bool descending) override;
  int UpdateItem(const CairnInfoPtr& item) override;
  void CreateNewFolderItem(const CairnInfoPtr& parent) override;
  void InsertNamedFolder(const CairnInfoPtr& parent, const std::wstring& name) override;
  void EnterEditMode(int index) override;
  void ShowHoverButtons(DuiLib::CControlUI*, bool) override {}
  void ToggleCheckAll() override {}
  void AppendItem(const CairnInfoPtr& item, const std::set<std::wstring>& keywords) override;
  void RequestMissingThumbnails() override;

  CairnInfoPtr RecordOf(DuiLib::CControlUI* control);
  TileItemUI* TileAt(int index);
  // The thumbnail state of an item (for the file window and tests).
  struct ThumbState {
    bool asked = false;      // asked at least once since it came
    bool requested = false;  // a request is pending
    bool loaded = false;
    int retries = 0;
    std::string path;
    ThumbnailImagePtr request;
  };
  ThumbState Thumbnail(uint64_t xid) const;
  // Shows the thumbnails that arrived (the window thread; posted by answers).
  void ShowArrivedThumbnails();

  // IListDataSourceUI
  DuiLib::CControlUI* CreateRow() override;
  void BindRow(DuiLib::CControlUI* row, int index) override;
  // IDialogBuilderCallback ("TileItem", "ImageUI")
  DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR pstrClass) override;

  // ---- called by the tiles ----
  void OnTileRenameEnd(TileItemUI* tile, bool accept);
  // A double click on a picture tile: true when the picture viewer took it.
  bool OpenPicture(TileItemUI* tile);

 private:
  using Tile = FileTile;
  // The thumbnail table: the loader's thread and the window thread.
  struct Thumbs {
    std::recursive_mutex lock;
    std::unordered_map<uint64_t, ThumbState> byId;
    ThumbnailLoaderFn loader;
    std::function<void()> arrived;  // asks the window thread to show answers
  };
  static void OnThumbnailAnswer(const std::weak_ptr<Thumbs>& table, uint64_t xid, int code);
  void Request(const CairnInfo& item, bool fresh);
  void Cancel(uint64_t xid);
  void CancelAll();

  Tile MakeTile(const CairnInfoPtr& item);
  int FindByIdOrName(const CairnInfo& item) const override;
  void RecordsMoved();
  // A tile was added at the end: the tables stay good (the tiles before it
  // kept their places).
  void TileAppended();
  // The tile's record was replaced by `item`.
  void SetTileItem(Tile& tile, const CairnInfoPtr& item);
  void RemoveRecordAt(int index) override;
  void InsertRecordAt(int index, const CairnInfoPtr& item) override;
  void InsertAndSelect(const CairnInfoPtr& record, int index);
  bool MoveByKey(int chKey, bool shift);

  // The first tile of each item id, and the tiles without an id (a folder
  // being named), which only a search by name finds: every page of a large
  // folder looks its items up here instead of along all tiles. An open
  // hash table of tile indices plus one (0: empty) keyed by the tiles' item
  // ids, at most half full: four bytes a slot where a map takes forty a tile.
  mutable std::vector<uint32_t> m_idSlots;
  mutable size_t m_idCount = 0;
  mutable size_t m_zeroIdTiles = 0;
  mutable bool m_byXidDirty = true;
  // Enters tile `index` unless its id has a tile already; false when the
  // table has no room left for it.
  bool EnterId(int index) const;
  void RebuildIds() const;
  std::function<void(std::function<void()>)> m_poster;
  std::shared_ptr<Thumbs> m_thumbs;
  std::shared_ptr<bool> m_alive;  // only the window thread locks its weak copies
};
