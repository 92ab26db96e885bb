/*
 * Turns a page record into a JSON body and sends it through CJsonRequest on the calling thread.
 * Each perform() calls to_json() afresh, so repeating a request picks up the session token of that
 * moment, while headers stay as the record's constructor made them.
 */
#include "http/PageRequests.h"

#include "http/JsonRequest.h"
#include "http/SessionLink.h"

namespace remote_api {

namespace {

HttpHeaderList DefaultHeaders() {
  HttpHeaderList list;
  makeDefaultRequestHeaders(list, "4");
  return list;
}

}  // namespace

page_target::page_target() : m_headers(DefaultHeaders()) {}

Json::Value snapshot_page::to_json() const {
  Json::Value body(Json::objectValue);
  body["token"] = session_link::SessionToken();
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["opVer"] = static_cast<Json::UInt64>(opVer);
  body["pageMax"] = pageMax;
  body["pageIdx"] = pageIdx;
  return body;
}

std::string snapshot_page::to_json_string() const { return CJsonRequest::CompactJson(to_json()) + "\n"; }

Json::Value share_root_page::to_json() const {
  Json::Value body(Json::objectValue);
  body["xid"] = static_cast<Json::UInt64>(xid);
  body["token"] = session_link::SessionToken();
  body["sortBy"] = sortBy;
  body["order"] = order;
  body["pageMax"] = pageMax;
  body["pageIdx"] = pageIdx;
  return body;
}

ErrorNo snapshot_page_request::perform() {
  CJsonRequest request(m_page.url(), m_page.headers(), m_page.to_json());
  // Capturing `this` is sound because `request` is a local and ends before this object can. The
  // page's own `cancel` is not consulted here.
  request.setCancelDelegate([this] { return _is_cancle(); });
  request.setTimeout(180000);
  ErrorNo result = request.perform();
  // On failure m_result keeps its former text, so after a repeated perform() check the returned
  // code before reading result().
  if (result == Err_None) m_result = request.getStdResult();
  return result;
}

ErrorNo share_root_page_request::perform() {
  CJsonRequest request(m_page.url(), m_page.headers(), m_page.to_json());
  if (m_page.cancel) request.setCancelDelegate(m_page.cancel);
  ErrorNo result = request.perform();
  if (result == Err_None) m_result = request.getStdResult();
  return result;
}

}  // namespace remote_api
