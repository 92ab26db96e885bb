/*
 * Three makers pass their own values to one Fill, which fixes the names and order of the header
 * lines. Lines are appended, so a list filled twice holds each name twice.
 */
#include "http/RequestHeaders.h"

#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "http/SessionLink.h"

namespace {

struct HeaderValues {
  std::string ov;
  std::string uid;
  std::string did;
  std::string ua;
};

HttpHeaderList& Fill(HttpHeaderList& list, const std::string& version, const HeaderValues& v) {
  // Add takes the value first, then the name: this gives "vr-p:1".
  list.Add("1", "vr-p");
  list.Add("1", "vr-os");
  list.Add("", "vr-v");
  list.Add(v.ov.c_str(), "vr-ov");
  list.Add("", "vr-f");
  list.Add(v.uid.c_str(), "vr-uid");
  list.Add(v.did.c_str(), "vr-did");
  list.Add("", "vr-appkey");
  list.Add(version.c_str(), "v");
  list.Add("", "U-A");
  list.Add("", "cv");
  list.Add("", "Expect");
  list.Add(v.ua.c_str(), "User-Agent");
  list.Add("application/json", "Content-Type");
  return list;
}

// With no user id text in the session the header carries "-1" rather than an empty value, which
// libcurl would not send.
std::string SessionUid() {
  std::string uid = session_link::UserXidText();
  return uid.empty() ? "-1" : uid;
}

}  // namespace

HttpHeaderList& makeRequestHeaders(HttpHeaderList& list, std::string version) {
  const ClientContext& cc = ClientContext::GetInstance();
  return Fill(list, version, {cc.os_version(), SessionUid(), cc.deviceId(), GLobalData::GetInstance().GetUserAgent()});
}

HttpHeaderList& makeDefaultRequestHeaders(HttpHeaderList& list, std::string version) {
  // Values go in by position (ov, uid, did, ua); here "vr-ov" and "vr-did" stay empty and the uid
  // is "-1" even during a session.
  return Fill(list, version, {"", "-1", "", GLobalData::GetInstance().GetUserAgent()});
}

HttpHeaderList& makeRefreshRequestHeaders(HttpHeaderList& list, std::string version, const std::string& identity) {
  const ClientContext& cc = ClientContext::GetInstance();
  return Fill(list, version, {cc.os_version(), SessionUid(), identity, identity});
}
