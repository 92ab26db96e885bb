// The requests of the legacy uploads against the stand-in file service over
// real HTTP: the regular road (create with a block list, PUT, confirm, diff,
// commit), the huge create answered with the file at once, the tiny road, and
// the answers that must fail (a bundle of the wrong type, a commit that still
// lacks a block, a cancelled PUT).
#include <string>

#include "UploadEngineSupport.h"
#include "http/UploadAPI.h"

namespace {

using testsupport::Md5Hex;
using testsupport::Sha1Hex;

class LegacyUploadRequests : public uptest::UploadFixture {
 protected:
  // Offers of the blocks `first`..`last` of `data`, as files in the home.
  void Offer(const std::string& data, int first, int last, Json::Value& info, vr_block_map& map) {
    for (int i = first; i <= last; ++i) {
      const std::string block = data.substr(static_cast<size_t>(i) * kBlockSize, kBlockSize);
      Json::Value o;
      o["i"] = i;
      o["s"] = Sha1Hex(block);
      o["w"] = Md5Hex(block);
      o["z"] = static_cast<Json::UInt64>(block.size());
      info.append(o);
      STORAGE::vr_block_info b;
      b.index = i;
      b.weak = Md5Hex(block);
      b.strong = Sha1Hex(block);
      map[i] = b;
      blockFiles_[i] = Local("block" + std::to_string(i), block);
    }
  }
  // PUT and confirm every entry of the list.
  void SendAll(const STORAGE::vr_file_block_info& list) {
    for (size_t k = 0; k < list.blocks.size(); ++k) {
      const std::string& file = blockFiles_[static_cast<int>(list.blocks[k].index)];
      ASSERT_EQ(UploadAPI::UploadBlock(Utf8ToWide(file), list, k, nullptr, nullptr), Err_None);
      upload_api_result res;
      EXPECT_EQ(UploadAPI::ConfirmBlock(token_, res, list, k), Err_None) << res.result;
      EXPECT_EQ(res.answer["code"].asInt(), 0);
    }
  }
  std::map<int, std::string> blockFiles_;
};

// Create offering block 0 of a two-block file, the diff offering block 1
// (whose digests the map does not hold), PUTs, confirms and the commit: the
// stored file has the bytes. A second create of the same content is 4005.
TEST_F(LegacyUploadRequests, RegularRoadStoresTheFile) {
  const std::string data = testsupport::Bytes(kBlockSize + 1, 11);
  Json::Value info(Json::arrayValue);
  vr_block_map map;
  Offer(data, 0, 0, info, map);
  STORAGE::vr_file_block_info list;
  uint64_t ver = 0, xid = 0;
  upload_api_result res;
  ASSERT_EQ(UploadAPI::UploadCreateBundle(token_, res, home_, "two.bin", data.size(), Sha1Hex(data), info, map, list,
                                          ver, xid),
            Err_None)
      << res.answer.toStyledString();
  ASSERT_EQ(list.blocks.size(), 1u);
  EXPECT_NE(xid, 0u);
  EXPECT_EQ(list.xid, xid);
  EXPECT_EQ(static_cast<uint64_t>(list.file_version), ver);
  EXPECT_EQ(list.blocks[0].strong, map[0].strong);
  EXPECT_TRUE(list.blocks[0].headers.isMember("x-block-auth"));
  SendAll(list);

  Json::Value more(Json::arrayValue);
  vr_block_map none;
  Offer(data, 1, 1, more, map);
  STORAGE::vr_file_block_info diff;
  upload_api_result diffRes;
  ASSERT_EQ(UploadAPI::UploadDiffBundle(token_, diffRes, xid, ver, more, none, diff), Err_None);
  ASSERT_EQ(diff.blocks.size(), 1u);
  EXPECT_EQ(diff.blocks[0].index, 1);
  EXPECT_EQ(diff.blocks[0].strong, "");  // not hashed here: sent empty
  EXPECT_FALSE(diffRes.result.empty());
  SendAll(diff);

  upload_api_result commit;
  ASSERT_EQ(UploadAPI::CommitBlocks(token_, commit, xid, ver, Sha1Hex(data), 1), Err_None);
  EXPECT_EQ(Download(xid), data);

  STORAGE::vr_file_block_info again;
  uint64_t ver2 = 0, xid2 = 0;
  EXPECT_EQ(UploadAPI::UploadCreateBundle(token_, res, home_, "two.bin", data.size(), Sha1Hex(data), info, map, again,
                                          ver2, xid2),
            Err_File_Not_Modify);
  EXPECT_EQ(xid2, xid);
  EXPECT_EQ(ver2, ver);
  EXPECT_TRUE(again.blocks.empty());
}

// A huge create of content the service holds is answered with the new file
// (910002) and leaves the list alone; a regular create never reads
// "upload_created".
TEST_F(LegacyUploadRequests, HugeCreateOfHeldContent) {
  const std::string data = testsupport::Bytes(5000, 2);
  const uint64_t held = Import("held.bin", data)["xid"].asUInt64();
  Json::Value info(Json::arrayValue);
  vr_block_map map;
  Offer(data, 0, 0, info, map);
  STORAGE::vr_file_block_info list;
  uint64_t ver = 0, xid = 0;
  upload_api_result huge(1, "rsum-text");
  ASSERT_EQ(UploadAPI::UploadCreateBundle(token_, huge, home_, "copy.bin", data.size(), Sha1Hex(data), info, map, list,
                                          ver, xid),
            Err_Upload_Content_Exists);
  EXPECT_NE(xid, 0u);
  EXPECT_NE(xid, held);
  EXPECT_EQ(ver, 1u);
  EXPECT_TRUE(list.blocks.empty());
  EXPECT_EQ(Download(xid), data);
}

// The tiny road: create, PUT and commit of a one-byte file, the existence
// check of the stored content, and an empty file stored by the create alone.
TEST_F(LegacyUploadRequests, TinyRoad) {
  const std::string data = "z";
  Json::Value info(Json::arrayValue);
  vr_block_map map;
  Offer(data, 0, 0, info, map);
  STORAGE::vr_file_block_info list;
  uint64_t ver = 0, xid = 0;
  upload_api_result res;
  ASSERT_EQ(UploadAPI::TinyCreateBundle(token_, res, home_, "one.txt", 1, Sha1Hex(data), info, map, list, ver, xid),
            Err_None)
      << res.result;
  ASSERT_EQ(list.blocks.size(), 1u);
  EXPECT_EQ(list.xid, xid);
  ASSERT_EQ(UploadAPI::UploadBlock(Utf8ToWide(blockFiles_[0]), list, 0, nullptr, nullptr), Err_None);
  std::string committed;
  upload_api_result commit;
  ASSERT_EQ(UploadAPI::TinyCommitBlocks(token_, commit, xid, ver, Sha1Hex(data), list, committed), Err_None)
      << commit.result;
  Json::Value record;
  ASSERT_TRUE(Json::Reader().parse(committed, record)) << committed;
  EXPECT_EQ(record["xid"].asUInt64(), xid);
  EXPECT_EQ(committed.back(), '\n');
  EXPECT_EQ(Download(xid), data);

  uint64_t existsVer = 0, existsXid = 0;
  ASSERT_EQ(UploadAPI::TinyExists(token_, xid, 1, Sha1Hex(data), existsVer, existsXid), Err_None);
  EXPECT_EQ(existsXid, xid);
  EXPECT_EQ(existsVer, ver);

  STORAGE::vr_file_block_info empty;
  uint64_t emptyVer = 0, emptyXid = 0;
  EXPECT_EQ(UploadAPI::TinyCreateBundle(token_, res, home_, "tiny-empty.txt", 0, Sha1Hex(""),
                                        Json::Value(Json::arrayValue), {}, empty, emptyVer, emptyXid),
            Err_Upload_Content_Exists);
  EXPECT_NE(emptyXid, 0u);
  EXPECT_EQ(FileXid("tiny-empty.txt"), emptyXid);
}

// Answers that must not pass: a bundle of the wrong type (13, the diff's
// record untouched), a tiny commit whose block the service lost (808, not
// success), a PUT stopped by its progress delegate (8), positions outside
// the list (9).
TEST_F(LegacyUploadRequests, FailuresAreReported) {
  Json::Value info(Json::arrayValue);
  vr_block_map map;
  Offer("abc", 0, 0, info, map);
  STORAGE::vr_file_block_info list;
  uint64_t ver = 0, xid = 0;
  upload_api_result res;
  ASSERT_TRUE(fs_->ForceStatusBody("/v3/cairn/file/upload/create", 200, R"({"code":0,"data":{"xid":5,"bundle":7}})"));
  EXPECT_EQ(UploadAPI::UploadCreateBundle(token_, res, home_, "t.bin", 3, Sha1Hex("abc"), info, map, list, ver, xid),
            Err_Server_Unknown);
  EXPECT_TRUE(list.blocks.empty());
  ASSERT_TRUE(fs_->ForceCode("/v2/cairn/file/upload/diff", 4003));
  upload_api_result diffRes;
  diffRes.result = "kept";
  EXPECT_EQ(UploadAPI::UploadDiffBundle(token_, diffRes, 1, 1, info, map, list), 4003);
  EXPECT_EQ(diffRes.result, "kept");

  // The tiny road whose block the service "loses" before the commit.
  ASSERT_EQ(UploadAPI::TinyCreateBundle(token_, res, home_, "lost.txt", 3, Sha1Hex("abc"), info, map, list, ver, xid),
            Err_None);
  ASSERT_EQ(list.blocks.size(), 1u);
  bool stopAsked = false;
  EXPECT_EQ(UploadAPI::UploadBlock(
                Utf8ToWide(blockFiles_[0]), list, 0,
                [&](VRFILE_UPDOWN::ProgressType, double, double, double) {
                  stopAsked = true;
                  return true;
                },
                nullptr),
            Err_UserCancel);
  EXPECT_TRUE(stopAsked);
  ASSERT_EQ(UploadAPI::UploadBlock(Utf8ToWide(blockFiles_[0]), list, 0, nullptr, nullptr), Err_None);
  Json::Value hook;
  hook["action"] = "not_committed";
  hook["path"] = "/v1/cairn/file/tiny/upload/commit";
  hook["index"] = 0;
  ASSERT_EQ(fs_->Hook(hook)["code"].asInt(), 0);
  std::string committed = "none";
  upload_api_result commit;
  EXPECT_EQ(UploadAPI::TinyCommitBlocks(token_, commit, xid, ver, Sha1Hex("abc"), list, committed), Err_Commit_Again);
  EXPECT_EQ(committed, "none");
  EXPECT_EQ(FileXid("lost.txt"), 0u);

  EXPECT_EQ(UploadAPI::UploadBlock(Utf8ToWide(blockFiles_[0]), list, 1, nullptr, nullptr), Err_ParamError);
  EXPECT_EQ(UploadAPI::ConfirmBlock(token_, res, list, 1), Err_ParamError);
}

}  // namespace
