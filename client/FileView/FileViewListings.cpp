// The request loops that fill a file window: the pages of a folder, the
// public roots of the company space, the full-text search, and the pages of
// the files below a folder. They run on the control's pool thread.
#include <json/json.h>

#include <algorithm>

#include "AppGlobals.h"
#include "AppMessages.h"
#include "FileViewControl.h"
#include "GcContainer.h"
#include "LogTools.h"
#include "SecretRedact.h"
#include "StringHelper.h"
#include "kernel/MessagePayload.h"

namespace {

Json::Value Id(uint64_t id) { return Json::Value(static_cast<Json::UInt64>(id)); }

// "has_more" and "cursor" of a page's data; a member of another kind reads
// as 0 or as no cursor.
void ReadPageState(const Json::Value& data, int64_t& hasMore, std::string& cursor) {
  hasMore = 0;
  cursor.clear();
  if (!data.isObject()) return;
  const Json::Value& more = data["has_more"];
  if (more.isIntegral())
    hasMore = more.isInt64() ? more.asInt64() : 1;
  else if (more.isBool())
    hasMore = more.asBool() ? 1 : 0;
  if (data["cursor"].isString()) cursor = data["cursor"].asString();
}

// Replaces a page's data by its "result" (null when it has none), without
// copying the items.
void KeepResultOnly(Json::Value& data) {
  Json::Value result;
  if (data.isObject() && data.isMember("result")) result.swap(data["result"]);
  data.swap(result);
}

// Records the user may see at all.
void FilterVisibleItems(std::vector<CairnInfoPtr>& items) {
  items.erase(
      std::remove_if(items.begin(), items.end(), [](const CairnInfoPtr& i) { return !i || i->role_level <= 0; }),
      items.end());
}

constexpr int kSearchPage = 100;
// A revisited sub-files page that grows past this starts the paging afresh.
constexpr size_t kSubFilePageLimit = 510;

}  // namespace

bool CFileViewControl::SessionEnding() const {
  intptr_t ending = 0;
  return GetGcContainer()->GetNumber(GC_ID_SESSION_CLOSED, ending) && ending != 0;
}

std::shared_ptr<void> CFileViewControl::PageTicket(const std::shared_ptr<PageGate>& gate) {
  {
    std::lock_guard<std::mutex> lock(gate->lock);
    ++gate->waiting;
  }
  return std::shared_ptr<void>(nullptr, [gate](void*) {
    {
      std::lock_guard<std::mutex> lock(gate->lock);
      --gate->waiting;
    }
    gate->taken.notify_all();
  });
}

void CFileViewControl::WaitForPagesTaken() {
  std::unique_lock<std::mutex> lock(m_pages->lock);
  m_pages->taken.wait(lock, [this] { return m_pages->waiting == 0 || Stopping(); });
}

void CFileViewControl::PageThrough(const WindowAnswer& owner, const std::string& first, const std::string& more,
                                   const Json::Value& request, const char* logText) {
  std::string name = first;
  std::string cursor;
  while (!Stopping()) {
    // Every page the window was sent is in its hands (or gone with it).
    WaitForPagesTaken();
    if (Stopping()) break;
    Json::Value d = request;
    if (name == more) d["cursor"] = cursor;
    const RpcResult answer = Send(FileViewService::Daemon, name, d, kFileViewCallTimeout);
    LogTools::LogPrintfTo(RPC_CALL_LOG, "%s%s", logText, secret::BodyForLog(answer.text).c_str());
    if (SessionEnding()) break;
    auto record = std::make_unique<AsyncCallResult>();
    record->Parse(answer);
    int64_t hasMore = 0;
    std::string next;
    if (record->code == 0) {
      ReadPageState(record->data, hasMore, next);
      KeepResultOnly(record->data);
    }
    record->function = name;
    const int code = record->code;
    if (!Stopping()) {
      record->ticket = PageTicket(m_pages);
      PostAsyncCallResult(owner, WM_UM_FILEVIEW_PAGE, std::move(record));
    }
    if (code != 0 || hasMore == 0) break;
    // A page without a new cursor cannot lead further: asking again would
    // repeat it for ever.
    if (next.empty() || next == cursor) {
      LogTools::LogPrintf("CFileViewControl::PageThrough(%s): the page names no new cursor, the listing ends",
                          first.c_str());
      break;
    }
    cursor = next;
    name = more;
  }
}

void CFileViewControl::LoadFolderPages(const WindowAnswer& owner, uint64_t folderXid, bool inCompanySpace, int sortBy,
                                       int order) {
  owner.Post(WM_UM_LIST_LOAD_BEGIN);
  const int flag = inCompanySpace ? GC_ID_SHARE_OP_RUNNING : GC_ID_PRIVATE_OP_RUNNING;
  GetGcContainer()->SetNumber(flag, 1);
  Json::Value d(Json::objectValue);
  d["xid"] = Id(folderXid);
  d["is_share"] = inCompanySpace;
  d["sortBy"] = sortBy;
  d["order"] = order;
  PageThrough(owner, "page_list", "page_list_continue", d, "列表数据：");
  GetGcContainer()->SetNumber(flag, 0);
  owner.Post(WM_UM_LIST_LOAD_END);
}

void CFileViewControl::LoadCompanyRoots(const WindowAnswer& owner, int sortBy, int order) {
  GetGcContainer()->SetNumber(GC_ID_SHARE_OP_RUNNING, 1);
  owner.Post(WM_UM_LIST_LOAD_BEGIN);
  Json::Value d(Json::objectValue);
  d["sortBy"] = sortBy;
  d["order"] = order;
  PageThrough(owner, "share_root_list", "share_root_list_continue", d, "共享根列表数据：");
  // Over before its end is told: the window may list again on that notice.
  GetGcContainer()->SetNumber(GC_ID_SHARE_OP_RUNNING, 0);
  owner.Post(WM_UM_LIST_LOAD_END);
  owner.Post(WM_UM_ROOT_LIST_LOADED);
}

void CFileViewControl::SearchAll(const WindowAnswer& owner, const std::wstring& keyword, bool inCompanySpace,
                                 int sortBy, int order) {
  owner.Post(WM_UM_LIST_LOAD_BEGIN);
  const std::string text = WideToUtf8(keyword);
  for (int64_t start = 0; !Stopping(); start += kSearchPage) {
    Json::Value d(Json::objectValue);
    d["isShare"] = inCompanySpace;
    d["name"] = text;
    d["start"] = Json::Int64(start);
    d["offset"] = kSearchPage;
    d["xmime"] = -1;
    d["order"] = order;
    d["sortBy"] = sortBy;
    const RpcResult answer = Send(FileViewService::Daemon, "gloabal_content_search", d, kFileViewCallTimeout);
    LogTools::LogPrintfTo(COMMON_LOG, "全文搜索结果列表数据：%s", secret::BodyForLog(answer.text).c_str());
    auto record = std::make_unique<AsyncCallResult>();
    record->Parse(answer);
    record->function = "gloabal_content_search";
    // A full page of hits asks for the next one; the hits are what counts,
    // not the members of the page around them.
    const size_t hits = SearchRecords(record->data).size();
    const int code = record->code;
    if (!Stopping()) PostAsyncCallResult(owner, WM_UM_ASYNC_CALL_DONE, std::move(record));
    if (code != 0 || hits < static_cast<size_t>(kSearchPage)) break;
  }
  owner.Post(WM_UM_LIST_LOAD_END);
}

std::string CFileViewControl::GetSubItems(bool inCompanySpace, uint64_t folderXid, const std::string& cursor,
                                          int sortBy, int order, std::vector<CairnInfoPtr>& out) {
  Json::Value d(Json::objectValue);
  d["xid"] = Id(folderXid);
  d["is_share"] = inCompanySpace;
  d["sortBy"] = sortBy;
  d["order"] = order;
  d["cursor"] = cursor;
  const RpcResult answer = Send(FileViewService::Daemon, "cairn_get_sub_items", d, kFileViewCallTimeout);
  LogTools::LogPrintfTo(COMMON_LOG, "获取子文件接口返回：%s", secret::BodyForLog(answer.text).c_str());
  AsyncCallResult r;
  r.Parse(answer);
  if (r.code != 0) return std::string();
  const Json::Value* result = r.data.isObject() ? r.data.find("result", "result" + 6) : nullptr;
  if (result && result->isArray()) {
    for (const Json::Value& entry : *result) {
      auto item = std::make_shared<CairnInfo>();
      if (ReadCairnInfo(entry, *item))
        out.push_back(std::move(item));
      else
        LogTools::LogPrintf("CFileViewControl::GetSubItems: an entry of the answer is no item, left out");
    }
  }
  // The cursor goes back as the text the answer gave; none ends the paging.
  std::string next;
  if (r.data.isObject() && r.data["cursor"].isString()) next = r.data["cursor"].asString();
  return next;
}

void CFileViewControl::ForgetSubFilePages(uint64_t folderXid) {
  std::lock_guard<std::mutex> lock(m_cacheLock);
  m_ascCache.erase(folderXid);
  m_descCache.erase(folderXid);
}

void CFileViewControl::LoadSubFilePage(const CairnInfoPtr& folder, int page, int sortBy, int order) {
  auto result = std::make_unique<std::vector<CairnInfoPtr>>();
  if (!folder) {
    if (!Stopping()) PostSubFiles(m_answer, std::move(result));
    return;
  }
  const bool share = folder->is_share == 1;
  const uint64_t xid = folder->xid;
  auto& cache = order == 1 ? m_ascCache : m_descCache;
  if (page == 0) ForgetSubFilePages(xid);
  SubFilePageCursors cached;
  bool known = false;
  std::string start;
  bool ended = false;
  {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    auto f = cache.find(xid);
    if (f != cache.end()) {
      auto p = f->second.find(page);
      if (p != f->second.end()) {
        cached = p->second;
        known = !cached.cursors.empty();
      }
      // A new page starts where the furthest earlier page ended.
      for (auto& [number, earlier] : f->second)
        if (number < page && earlier.next > start) start = earlier.next;
      auto previous = f->second.find(page - 1);
      ended = page > 0 && previous != f->second.end() && previous->second.next.empty();
    }
  }

  if (known) {
    for (const std::string& cursor : cached.cursors) {
      if (Stopping()) return;
      GetSubItems(share, xid, cursor, sortBy, order, *result);
      FilterVisibleItems(*result);
      if (result->size() > kSubFilePageLimit) {
        ForgetSubFilePages(xid);
        if (HWND explorer = GetWindowRegistry().Lookup(APP_WND_EXPLORER))
          ::PostMessage(explorer, WM_UM_SUB_FILES_RESET, 0, 0);
        return;
      }
    }
  } else if (!ended) {
    SubFilePageCursors made;
    std::string sent = start;
    std::vector<CairnInfoPtr> batch;
    std::string next = GetSubItems(share, xid, sent, sortBy, order, batch);
    const bool any = !batch.empty();
    if (any) made.cursors.insert(sent);
    FilterVisibleItems(batch);
    result->insert(result->end(), batch.begin(), batch.end());
    bool endOfPage = false;  // an empty batch closes a page; the cursor after it opens the next one
    while (any && !Stopping()) {
      if (next.empty() || next == sent) break;  // no way on: the listing ends here
      sent = next;
      batch.clear();
      next = GetSubItems(share, xid, sent, sortBy, order, batch);
      if (batch.empty()) {
        endOfPage = true;
        break;
      }
      made.cursors.insert(sent);
      FilterVisibleItems(batch);
      result->insert(result->end(), batch.begin(), batch.end());
    }
    made.next = endOfPage && next != sent ? next : std::string();
    std::lock_guard<std::mutex> lock(m_cacheLock);
    cache[xid][page] = std::move(made);
  }
  if (order == -1) std::reverse(result->begin(), result->end());
  if (!Stopping()) PostSubFiles(m_answer, std::move(result));
}

std::set<std::wstring> SplitKeywords(const std::wstring& text) {
  std::set<std::wstring> words;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(L' ', at);
    if (end == std::wstring::npos) end = text.size();
    if (end > at) words.insert(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

void CFileViewControl::ShowSearchResult(const std::vector<CairnInfoPtr>& records, const std::wstring& keywordText) {
  const std::set<std::wstring> words = SplitKeywords(keywordText);
  for (const CairnInfoPtr& r : records) {
    if (!r || r->role_level < 1) continue;
    if (m_listView) m_listView->AppendItem(r, words);
    if (m_iconView) m_iconView->AppendItem(r, words);
  }
  if (m_curView) {
    m_curView->FocusView();
    ShowCurrentView(m_curView->IsEmpty());
  }
}
