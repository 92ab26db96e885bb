// Shuttled as a process between the stand-in (over HTTPS: redirects are
// followed to HTTPS only), Ledgerd, a listener and another host (a recording
// server with a certificate of the stand-in's CA, so trusted): a block GET or
// PUT answered with a redirect to the other host never takes the block's
// headers there; the task fails at once with the refusal's code (no network
// failure, so no wait and no retry). A block GET redirected within the
// stand-in is followed and the download completes byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "ProcessFixture.h"
#include "RecordingServer.h"
#include "http/ErrorNo.h"

using namespace shuttledtest;

namespace {

class ShuttledRedirect : public ShuttledProcess {
 protected:
  ShuttledRedirect() { standIn.tls = true; }
};

TEST_F(ShuttledRedirect, BlockHeadersNeverFollowARedirectToAnotherHost) {
  testsupport::RecordingServer other(std::filesystem::path(fs->ca_file()).parent_path().string());
  ASSERT_TRUE(other.ok());
  struct Case {
    const char* name;
    int type;  // 0 download, 1 upload
    const char* key;
    int status;
    bool elsewhere;
  };
  const Case cases[] = {
      {"block GET to the other host", 0, "/block/download", 302, true},
      {"block PUT to the other host", 1, "/block/upload", 307, true},
      {"block GET within the stand-in", 0, "/block/download", 302, false},
  };
  StartShuttled();
  HandOverAndStart();
  uint64_t ids[2] = {0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs->ResetHooks());
    const uint64_t id = ++ids[c.type];
    const File f = FileFor(c.type, "redirect-" + std::to_string(c.type) + "-" + std::to_string(id) + ".bin",
                           2 * 4 * kMiB - 5, static_cast<uint32_t>(900 + 10 * c.type + id));
    // Every block request of the task while it is elsewhere; the first only otherwise.
    ASSERT_TRUE(fs->Redirect(c.key, c.elsewhere ? other.origin() : "", c.status, c.elsewhere ? -1 : 1));
    const size_t before = other.Requests().size();
    ASSERT_EQ(Queue(c.type, f), 0);
    const Json::Value end = LastEnd(c.type, id);
    ASSERT_FALSE(end.isNull()) << RunLog().substr(RunLog().size() > 6000 ? RunLog().size() - 6000 : 0);
    const auto requests = other.Requests();
    for (size_t i = before; i < requests.size(); ++i) {
      const auto& r = requests[i];
      std::string seen;
      for (const auto& [name, value] : r.headers) seen += name + ": " + value + "\n";
      ADD_FAILURE() << "the other host got " << r.method << " " << r.target << "\n" << seen;
    }
    if (c.elsewhere) {
      EXPECT_EQ(end["status"].asInt(), 5) << ledger_json::WriteCompact(end);
      EXPECT_EQ(end["code"].asInt(), Err_Redirect_Refused) << ledger_json::WriteCompact(end);
      EXPECT_FALSE(end.isMember("retry_in")) << ledger_json::WriteCompact(end);
    } else {
      EXPECT_EQ(end["status"].asInt(), 3) << ledger_json::WriteCompact(end);
      ExpectDownloaded({f});
    }
  }
}

// A redirect within the stand-in that no retry gets past (a loop, a
// redirect without a Location, any redirect of a block PUT, which does not
// follow them) ends the row at once with its own code: no network failure,
// so no wait and no retry. The block GET it meets is not tried again either:
// the block host hears it once (a loop: its first request and three hops).
TEST_F(ShuttledRedirect, ARedirectThatCannotBeFollowedEndsTheRowAtOnce) {
  struct Case {
    const char* name;
    int type;  // 0 download, 1 upload
    const char* key;
    bool loop;  // else no Location
  };
  const Case cases[] = {
      {"block GET in a loop", 0, "/block/download#0", true},
      {"block GET without a Location", 0, "/block/download#0", false},
      {"block PUT without a Location", 1, "/block/upload", false},
      {"block PUT redirected to itself", 1, "/block/upload", true},
      {"prepare without a Location", 0, "/v3/cairn/file/download/prepare", false},
  };
  StartShuttled();
  HandOverAndStart();
  uint64_t ids[2] = {0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs->ResetHooks());
    const uint64_t id = ++ids[c.type];
    const File f = FileFor(c.type, "unfollowable-" + std::to_string(c.type) + "-" + std::to_string(id) + ".bin",
                           2 * 4 * kMiB - 5, static_cast<uint32_t>(700 + 10 * c.type + id));
    ASSERT_TRUE(c.loop ? fs->Redirect(c.key, "", 302, -1) : fs->RedirectLocation(c.key, std::nullopt, 302, -1));
    ASSERT_EQ(Queue(c.type, f), 0);
    const Json::Value end = LastEnd(c.type, id);
    ASSERT_FALSE(end.isNull()) << RunLog().substr(RunLog().size() > 6000 ? RunLog().size() - 6000 : 0);
    EXPECT_EQ(end["status"].asInt(), 5) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["code"].asInt(), Err_Redirect_Unfollowable) << ledger_json::WriteCompact(end);
    EXPECT_FALSE(end.isMember("retry_in")) << ledger_json::WriteCompact(end);
    if (std::string(c.key) == "/block/download#0") {
      EXPECT_EQ(fs->Counter(c.key), c.loop ? 4 : 1) << "the block GET was tried again";
    }
    // A retry still due must not meet the next case's rule.
    Json::Value listed(Json::arrayValue);
    listed.append(Json::Value(Json::objectValue))["taskid"] = Json::UInt64(id);
    ASSERT_EQ(Invoke(c.type == 0 ? "cancelDownloadFiles" : "cancelUploadFiles", listed)["code"].asInt(), 0);
  }
}

}  // namespace
