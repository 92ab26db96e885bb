// The older block requests against the stand-in file service over real HTTP:
// the oldest uploader's create, update and commit, and the older download
// prepare and diff; answers the service never sends by itself (text
// versions, unsorted stubs) are forced through its test hooks.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "FileServiceProcess.h"
#include "StandInFixture.h"
#include "TempHome.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "http/DownloadAPI.h"
#include "http/LegacyBlockRequests.h"

namespace {

using testsupport::Md5Hex;
using testsupport::Sha1Hex;

class LegacyRequests : public coretest::StandInFixture {
 protected:
  void SetUp() override { Start(0); }
  // The next answer of `path`: HTTP 200 with `body`.
  void Force(const std::string& path, const std::string& body) {
    Json::Value hook;
    hook["action"] = "force_status";
    hook["path"] = path;
    hook["status"] = 200;
    hook["body"] = body;
    ASSERT_EQ(fs_->Hook(hook)["code"].asInt(), 0);
  }
  static std::vector<block_digest_entry> Digests(const std::string& data) {
    std::vector<block_digest_entry> out;
    for (size_t at = 0; at < data.size(); at += 4194304) {
      const std::string b = data.substr(at, 4194304);
      out.push_back({Md5Hex(b), Sha1Hex(b)});
    }
    return out;
  }
};

// Create of a two-block file, then its commit before any block arrived: the
// service lists both stubs the record carried back as missing.
TEST_F(LegacyRequests, CreateThenCommitListsMissingStubs) {
  const std::string data = std::string(4194304, 'a') + "tail";
  std::string text;
  block_data_upload rec;
  uint64_t fileId = 0, fileVer = 0;
  uint32_t opVer = 0;
  ASSERT_EQ(RequestUploadCreate::requestNewFile(token_, "k", text, "two.bin", home_, data.size(), Sha1Hex(data),
                                                Digests(data), rec, fileId, fileVer, opVer),
            0)
      << text;
  ASSERT_EQ(rec.entries.size(), 2u);
  EXPECT_EQ(rec.entries[0].index, 0);
  EXPECT_EQ(rec.entries[1].index, 1);
  EXPECT_NE(rec.xid, 0u);
  EXPECT_FALSE(text.empty());

  rec.block_count = 2;
  Json::Value answer;
  std::string commitText;
  ASSERT_EQ(RequestUploadCommit::request_commit("k", Sha1Hex(data), commitText, token_, rec, rec.xid, rec.file_version,
                                                answer),
            0)
      << commitText;
  ASSERT_TRUE(answer["data"].isArray()) << commitText;
  ASSERT_EQ(answer["data"].size(), 2u);
  EXPECT_EQ(answer["data"][1]["t"].asString(), rec.entries[1].stub);
}

// An empty block input is sent as "blockInfo": [] and the service stores the
// empty file at once (4006 with its id); a name taken by a file gives 4010
// with the existing id.
TEST_F(LegacyRequests, CreateAnswersCarryingTheFileId) {
  std::string text;
  block_data_upload rec;
  uint64_t fileId = 0, fileVer = 0;
  uint32_t opVer = 0;
  EXPECT_EQ(RequestUploadCreate::requestNewFile(token_, "k", text, "legacy-empty.txt", home_, 0, Sha1Hex(""), {}, rec,
                                                fileId, fileVer, opVer),
            4006)
      << text;
  EXPECT_NE(fileId, 0u);
  const uint64_t emptyId = fileId;
  fileId = 0;
  EXPECT_EQ(RequestUploadCreate::requestNewFile(token_, "k", text, "legacy-empty.txt", home_, 3, Sha1Hex("abc"),
                                                Digests("abc"), rec, fileId, fileVer, opVer),
            4010);
  EXPECT_EQ(fileId, emptyId);
  EXPECT_TRUE(rec.entries.empty());
}

// Answers forced through the hooks: stubs out of order are sorted; a text
// version beyond 32 bits keeps its low 32 bits; an update answered 4010 reads
// nothing.
TEST_F(LegacyRequests, ForcedAnswers) {
  std::string text;
  uint64_t fileId = 7, fileVer = 0;
  uint32_t opVer = 0;
  block_data_upload rec;
  Force("/v2/cairn/file/upload/create",
        R"({"code":0,"data":{"xid":42,"file_version":3,"stub":[{"i":5,"t":"e"},{"i":1,"t":"a"},{"i":3,"t":"c"}]}})");
  ASSERT_EQ(RequestUploadCreate::requestNewFile(token_, "k", text, "x", home_, 1, Sha1Hex("x"), Digests("x"), rec,
                                                fileId, fileVer, opVer),
            0);
  ASSERT_EQ(rec.entries.size(), 3u);
  EXPECT_EQ(rec.entries[0].stub, "a");
  EXPECT_EQ(rec.entries[1].stub, "c");
  EXPECT_EQ(rec.entries[2].stub, "e");
  EXPECT_EQ(rec.xid, 42u);
  EXPECT_EQ(rec.file_version, 3);

  Force("/v2/cairn/file/upload/create",
        R"({"code":11,"__data__":{"file":{"fileId":"99","fileVer":"4294967301","opVer":6}}})");
  EXPECT_EQ(RequestUploadCreate::requestNewFile(token_, "k", text, "x", home_, 1, Sha1Hex("x"), Digests("x"), rec,
                                                fileId, fileVer, opVer),
            11);
  EXPECT_EQ(fileVer, 5u);
  EXPECT_EQ(opVer, 6u);

  Force("/v2/cairn/file/upload/exists", R"({"code":19,"__data__":{"fileId":123,"fileVer":8,"opVer":9}})");
  std::string outId;
  uint64_t outVer = 0;
  EXPECT_EQ(RequestUploadUpdate::request_update(token_, "k", text, 1, 1, "x", home_, 1, Sha1Hex("x"), Digests("x"), rec,
                                                outId, outVer, opVer),
            19);
  EXPECT_EQ(outId, "123");
  EXPECT_EQ(outVer, 8u);
  EXPECT_EQ(opVer, 9u);

  Force("/v2/cairn/file/upload/exists", R"({"code":4010,"data":{"xid":5}})");
  outId = "kept";
  EXPECT_EQ(RequestUploadUpdate::request_update(token_, "k", text, 1, 1, "x", home_, 1, Sha1Hex("x"), Digests("x"), rec,
                                                outId, outVer, opVer),
            4010);
  EXPECT_EQ(outId, "kept");
  EXPECT_FALSE(text.empty());
}

// Update of an imported file, then the older prepare of the new version.
TEST_F(LegacyRequests, UpdateAndPrepare) {
  Json::Value file = Import("doc.txt", "old text");
  const uint64_t xid = file["xid"].asUInt64();
  ASSERT_NE(xid, 0u);

  std::string text, outId;
  uint64_t outVer = 0;
  uint32_t opVer = 0;
  block_data_upload rec;
  ASSERT_EQ(RequestUploadUpdate::request_update(token_, "k", text, xid, 1, "doc.txt", home_, 8, Sha1Hex("new text"),
                                                Digests("new text"), rec, outId, outVer, opVer),
            0)
      << text;
  EXPECT_EQ(rec.xid, xid);
  ASSERT_EQ(rec.entries.size(), 1u);

  uint64_t ver = 0;
  int64_t blockMax = -5;
  ASSERT_EQ(DownloadAPI::PreDownload(token_, ver, xid, blockMax), 0);
  EXPECT_EQ(blockMax, 0);
  EXPECT_EQ(ver, file["file_version"].asUInt64());
  EXPECT_NE(DownloadAPI::PreDownload(token_, ver, xid + 100000, blockMax), 0);
}

}  // namespace
