// URL builders and request header lists, byte for byte.
#include <gtest/gtest.h>

#include "context/ClientContext.h"
#include "context/GLobalData.h"
#include "http/RequestHeaders.h"
#include "http/ServerApi.h"
#include "http/SessionLink.h"

namespace {

// Checks the text that the URL builders and the request header lists produce, comparing whole
// strings so that a changed slash, colon or line order shows up. The URL tests pass literal hosts
// and paths and keep no state between them. The header tests first write to process-wide objects
// (GLobalData, ClientContext, the session xid source) and then build a list, so each sets the
// values it depends on, and a source registered in one test has to be removed before the next.
std::string MakeUrl(const char* host, const char* path, bool https) {
  char buf[260];
  return server_api::make_url(buf, sizeof buf, host, path, https);
}

// A host that starts with "//" only gets "http:" or "https:" put in front. A host that already has
// a scheme, in either case, keeps it and gets an extra "/v1", so a path that itself begins with
// "/v1" ends up with "/v1/v1". An empty host still gets the scheme, which gives "https:/x".
TEST(ServerApi, MakeUrlTable) {
  struct Case {
    const char* host;
    const char* path;
    bool https;
    const char* want;
  } cases[] = {
      {"//disk.example.com:8443/api", server_api::info_cairn_info_api, true,
       "https://disk.example.com:8443/api/v1/cairn/info"},
      {"//disk.example.com:8443/api", server_api::info_cairn_info_api, false,
       "http://disk.example.com:8443/api/v1/cairn/info"},
      {"HTTPS://disk.example.com", server_api::info_cairn_info_api, true, "HTTPS://disk.example.com/v1/v1/cairn/info"},
      {"http://h", server_api::file_upload_diff_api, false, "http://h/v1/v2/cairn/file/upload/diff"},
      {"", "/x", true, "https:/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeUrl(c.host, c.path, c.https), c.want) << c.host;
}

TEST(ServerApi, MakeUrlThatDoesNotFitLeavesEmptyText) {
  // The full URL here is 8 + 16 + 14 = 38 characters. The result is empty text, not a URL cut off
  // after 15 characters.
  char buf[16];
  EXPECT_STREQ(server_api::make_url(buf, sizeof buf, "//disk.example.com", "/v1/cairn/info", true), "");
  char exact[14];  // "https://a/b/cd" is 14 characters, one too many with its NUL
  EXPECT_STREQ(server_api::make_url(exact, sizeof exact, "//a", "/b/cd", true), "");
  char fits[15];
  EXPECT_STREQ(server_api::make_url(fits, sizeof fits, "//a", "/b/cd", true), "https://a/b/cd");
}

TEST(ServerApi, MakeUrlNoV1AndString) {
  char buf[260];
  EXPECT_STREQ(server_api::make_url_no_v1(buf, sizeof buf, "http://h", "/p", true), "https:http://h/p");
  EXPECT_STREQ(server_api::make_url_no_v1(buf, sizeof buf, "//h:1", "/p", false), "http://h:1/p");
  // With an empty host the path comes back alone, without the "https:" that make_url would add.
  EXPECT_EQ(server_api::make_url_string("", "/cairn/file/block/upload", true), "/cairn/file/block/upload");
  EXPECT_EQ(server_api::make_url_string("//blk:81/b", "/t/1", true), "https://blk:81/b/t/1");
  EXPECT_EQ(server_api::make_url_string("//blk:81", "/t/1", false), "http://blk:81/t/1");
  // The host's own scheme wins over the https argument, and no "/v1" is inserted.
  EXPECT_EQ(server_api::make_url_string("Http://blk", "/v2/x", true), "Http://blk/v2/x");
}

TEST(ServerApi, PathConstantsSample) {
  EXPECT_STREQ(server_api::account_login_api, "/v1/account/login");
  EXPECT_STREQ(server_api::file_match_api, "/v1/cairn/level/match");
  EXPECT_STREQ(server_api::info_public_root_dir_limit, "/v1/org/domain/share/root/xstaff/restriction/detail");
  EXPECT_STREQ(server_api::cairn_file_huge_upload_confirm, "/v1/cairn/file/huge/block/upload/confirm");
  EXPECT_STREQ(server_api::cairn_logger_download, "/v1/logger/collect/download");
}

TEST(RequestHeaders, DefaultListByteForByte) {
  GLobalData::GetInstance().SetUserAgent("vornhold-nimbra-pc;Tandel-{AA};1.2");
  // The version and device id are set only to show that the default list leaves vr-ov and vr-did
  // empty; the user agent is the one value it takes from these objects.
  ClientContext::GetInstance().set_os_version("Debian 12");
  ClientContext::GetInstance().set_deviceId("dev");
  HttpHeaderList list;
  makeDefaultRequestHeaders(list, "2");
  EXPECT_EQ(list.str(),
            "vr-p:1\nvr-os:1\nvr-v:\nvr-ov:\nvr-f:\nvr-uid:-1\nvr-did:\nvr-appkey:\nv:2\nU-A:\ncv:\nExpect:\n"
            "User-Agent:vornhold-nimbra-pc;Tandel-{AA};1.2\nContent-Type:application/json");
}

TEST(RequestHeaders, FullListUsesIdentityAndSessionXid) {
  GLobalData::GetInstance().SetUserAgent("UA");
  ClientContext::GetInstance().set_os_version("Debian 12");
  ClientContext::GetInstance().set_deviceId("dev;1");
  HttpHeaderList before;
  makeRequestHeaders(before, "4");
  EXPECT_EQ(before.str(),
            "vr-p:1\nvr-os:1\nvr-v:\nvr-ov:Debian 12\nvr-f:\nvr-uid:-1\nvr-did:dev;1\nvr-appkey:\nv:4\nU-A:\ncv:\n"
            "Expect:\nUser-Agent:UA\nContent-Type:application/json");
  // The largest unsigned 64-bit number would print as -1 if it passed through a signed type, which
  // is also the text used when there is no source.
  session_link::SetUserXidSource([] { return std::string("18446744073709551615"); });
  HttpHeaderList after;
  makeRequestHeaders(after, "1");
  EXPECT_NE(after.str().find("\nvr-uid:18446744073709551615\n"), std::string::npos);
  // The source is process-wide, and the refresh test below expects vr-uid:-1 again.
  session_link::SetUserXidSource(nullptr);
}

TEST(RequestHeaders, RefreshListWithEmptyIdentityEndsLinesWithColon) {
  // "UA" must not appear in the list: the refresh list takes its User-Agent, like vr-did, from the
  // identity argument.
  GLobalData::GetInstance().SetUserAgent("UA");
  ClientContext::GetInstance().set_os_version("");
  HttpHeaderList list;
  makeRefreshRequestHeaders(list, "2", "");
  EXPECT_EQ(list.str(),
            "vr-p:1\nvr-os:1\nvr-v:\nvr-ov:\nvr-f:\nvr-uid:-1\nvr-did:\nvr-appkey:\nv:2\nU-A:\ncv:\nExpect:\n"
            "User-Agent:\nContent-Type:application/json");
  HttpHeaderList named;
  makeRefreshRequestHeaders(named, "2", "id-text");
  EXPECT_NE(named.str().find("\nvr-did:id-text\n"), std::string::npos);
  EXPECT_NE(named.str().find("\nUser-Agent:id-text\n"), std::string::npos);
}

TEST(RequestHeaders, AddAppendsNameColonValue) {
  // The value comes before the name in the arguments. A null value counts as empty, and the line
  // break goes in front of an entry only when the list already has text, so none trails at the
  // end.
  std::string list;
  HttpHeaderList::Add(list, nullptr, "A");
  HttpHeaderList::Add(list, "v", "B");
  HttpHeaderList::Add(list, "", "C");
  EXPECT_EQ(list, "A:\nB:v\nC:");
}

}  // namespace
