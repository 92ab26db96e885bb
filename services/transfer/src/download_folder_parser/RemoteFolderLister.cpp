#include "RemoteFolderLister.h"

#include "LedgerJson.h"
#include "LogTools.h"
#include "ServiceSession.h"
#include "context/GLobalData.h"
#include "http/AnswerBounds.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/ServerApi.h"

void RemoteFolderLister::reset() {
  m_folder.reset();
  m_token.clear();
  m_pageMax = kDefaultPageMax;
}

ErrorNo RemoteFolderLister::list(const std::string& token, const std::shared_ptr<folder>& target, CairnList& out) {
  m_folder = target;
  // The session's token is taken from its current snapshot, so a refresh
  // running at the same time never hands over half a token.
  m_token = token.empty() ? ServiceSession::Current()->token : token;
  if (!m_folder) return Err_ParamError;
  for (int page = 0;; ++page) {
    auto [err, text] = fetchPage(page);
    if (err != Err_None) return err;
    int n = parsePage(text, out);
    if (n > m_pageMax) {
      LogTools::LogPrintf("RemoteFolderLister::list: page %d of folder %llu holds %d items, more than the %d asked for",
                          page, static_cast<unsigned long long>(m_folder->xid), n, m_pageMax);
      return Err_Server_Unknown;
    }
    if (n < m_pageMax) return Err_None;
  }
}

std::pair<ErrorNo, std::string> RemoteFolderLister::fetchPage(int pageIdx) {
  HttpHeaderList headers;
  makeRequestHeaders(headers, "2");
  Json::Value body(Json::objectValue);
  body["token"] = m_token;
  body["xid"] = Json::UInt64(m_folder->xid);
  body["sortBy"] = 1;
  body["order"] = 1;
  body["pageMax"] = m_pageMax;
  body["pageIdx"] = pageIdx;
  const char* path = nullptr;
  if (m_folder->space_type == 1)
    path = m_folder->xid == ServiceSession::Current()->shareHome ? server_api::info_cairn_share_root_list_api_v1
                                                                 : server_api::info_cairn_share_child_list_api_v1;
  else if (m_folder->space_type == 0)
    path = server_api::info_cairn_personal_page_list_api_v1;
  // An unknown space type has no listing: it fails without a request.
  if (!path) return {Err_ParamError, std::string()};
  GLobalData& g = GLobalData::GetInstance();
  char buffer[256];
  std::string url = server_api::make_url(buffer, sizeof buffer, g.GetApiHost().c_str(), path, g.IsUseHttps());
  if (url.empty()) return {Err_ParamError, std::string()};
  CJsonRequest request(url, headers, body);
  request.setToken(m_token);
  // A page holds at most the items asked for: a longer answer than those
  // take is refused as it arrives, never held or parsed.
  request.setAnswerLimit(answer_bounds::ForEntries(static_cast<uint64_t>(m_pageMax), answer_bounds::kItemBytes));
  ErrorNo err = request.perform();
  return {err, request.getStdResult()};
}

int RemoteFolderLister::parsePage(const std::string& text, CairnList& out) {
  Json::Value v = ledger_json::ParseLenient(text);
  if (!v.isObject() || !v["data"].isArray()) return 0;
  const Json::Value& data = v["data"];
  // More items than asked for: none of them is taken.
  if (data.size() > static_cast<Json::ArrayIndex>(m_pageMax)) return static_cast<int>(data.size());
  for (const Json::Value& item : data) {
    auto c = cairn::FromJson(item);
    if (c->xtype == 1 && c->access < 1) continue;
    out.push_back(std::move(c));
  }
  return static_cast<int>(data.size());
}
