// The block upload and download requests against the stand-in file service
// over real HTTP: a whole upload through create, diff with partial bundles,
// confirm, commit with not-committed blocks; the answers for content the
// service already holds; the one-block upload; download prepare and diff;
// an encrypted round trip with the real transfer key; and answers of unusable
// shapes forced through the service's test hooks.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "FileServiceProcess.h"
#include "StandInFixture.h"
#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "context/GLobalData.h"
#include "http/BlockRequests.h"
#include "http/DownloadAPI.h"
#include "http/ServerApi.h"
#include "http/UploadAPI.h"
#include "transfer/BlockCrypto.h"

namespace {

using testsupport::Md5Hex;
using testsupport::Sha1Hex;

class BlockRequests : public coretest::StandInFixture {
 protected:
  void SetUp() override { Start(0); }

  // Offers for the blocks of `data` as sent (plain here).
  static final_block_list Offers(const std::string& data, std::vector<int> indexes) {
    final_block_list out;
    for (int i : indexes) {
      auto b = std::make_shared<final_block>();
      b->index = static_cast<uint64_t>(i);
      const std::string bytes = data.substr(static_cast<size_t>(i) * kBlockSize, kBlockSize);
      b->weak = Md5Hex(bytes);
      b->strong = Sha1Hex(bytes);
      b->size = bytes.size();
      out.push_back(b);
    }
    return out;
  }
  // PUT of one block's bytes where the bundle entry says.
  ErrorNo Put(const final_block& b, const std::string& bytes) {
    VRFILE_UPDOWN::CHttpUp put;
    const std::string url = server_api::make_url_string(fs_->host_slashes(), b.stub, false);
    put.setURL(url.c_str());
    put.setVrSendHeader(b.headers);
    put.setBlock(bytes.data(), static_cast<int>(bytes.size()));
    return put.perform();
  }
  std::string Get(const final_block& b) {
    VRFILE_UPDOWN::CHttpDown get;
    const std::string url = server_api::make_url_string(fs_->host_slashes(), b.stub, false);
    get.setURL(url.c_str());
    get.setVrSendHeader(b.headers);
    EXPECT_EQ(get.perform(), Err_None) << url;
    return get.m_block;
  }
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Slice(const std::string& data, int i) {
  return data.substr(static_cast<size_t>(i) * kBlockSize, kBlockSize);
}

// Create with the first group, diff with the next one (the service already
// holds block 1, so the bundle names only block 2), confirm, commit while a
// block is missing (808), send it, commit again.
TEST_F(BlockRequests, UploadThroughCreateDiffConfirmAndCommit) {
  const std::string data = testsupport::Bytes(2 * kBlockSize + 5000, 11);
  Import("held.bin", Slice(data, 1));
  const std::string sha1 = Sha1Hex(data);

  upload_api_result res;
  final_block_list first = Offers(data, {0});
  final_block_list needed;
  uint64_t fileVer = 0, xid = 0;
  ASSERT_EQ(UploadAPI::UploadCreate(token_, res, home_, "three.bin", data.size(), sha1, first, needed, fileVer, xid),
            Err_None);
  EXPECT_EQ(res.answer["code"].asInt(), 0);
  ASSERT_EQ(needed.size(), 1u);
  EXPECT_EQ(needed[0]->index, 0u);
  EXPECT_EQ(needed[0]->strong, first[0]->strong);
  EXPECT_EQ(needed[0]->weak, first[0]->weak);
  EXPECT_EQ(needed[0]->size, 0u);  // the engine knows the size it sends
  EXPECT_FALSE(needed[0]->stub.empty());
  EXPECT_TRUE(needed[0]->headers.isObject());
  EXPECT_NE(xid, 0u);
  EXPECT_NE(fileVer, 0u);

  upload_api_result diffRes;
  uint64_t diffXid = xid, diffVer = fileVer;
  final_block_list later = Offers(data, {1, 2});
  ASSERT_EQ(UploadAPI::UploadDiff(token_, diffRes, diffXid, diffVer, later, needed), Err_None);
  EXPECT_EQ(diffXid, xid);
  EXPECT_EQ(diffVer, fileVer);
  ASSERT_EQ(needed.size(), 2u) << "block 1 is held already: a partial bundle";
  EXPECT_EQ(needed[1]->index, 2u);
  EXPECT_EQ(needed[1]->strong, later[1]->strong);

  // A confirmation before the bytes arrived: the service's code, stored.
  upload_api_result confirmRes;
  EXPECT_EQ(UploadAPI::BlockUploadConfirm(token_, confirmRes, xid, fileVer, needed[0]), Err_File_Not_Exists_Server);
  EXPECT_EQ(confirmRes.answer["code"].asInt(), 4003);
  ASSERT_EQ(Put(*needed[0], Slice(data, 0)), Err_None);
  EXPECT_EQ(UploadAPI::BlockUploadConfirm(token_, confirmRes, xid, fileVer, needed[0]), Err_None);

  std::vector<int32_t> missing{99};
  std::string committed;
  upload_api_result commitRes;
  EXPECT_EQ(UploadAPI::UploadCommit(token_, commitRes, xid, fileVer, sha1, 2, missing, committed), Err_Commit_Again);
  EXPECT_EQ(missing, (std::vector<int32_t>{99, 2}));
  EXPECT_TRUE(committed.empty());

  ASSERT_EQ(Put(*needed[1], Slice(data, 2)), Err_None);
  EXPECT_EQ(UploadAPI::BlockUploadConfirm(token_, confirmRes, xid, fileVer, needed[1]), Err_None);
  ASSERT_EQ(UploadAPI::UploadCommit(token_, commitRes, xid, fileVer, sha1, 2, missing, committed), Err_None)
      << commitRes.answer.toStyledString();
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(committed.back(), '\n');
  EXPECT_EQ(committed.find(' '), std::string::npos);
  Json::Value record;
  ASSERT_TRUE(Json::Reader().parse(committed, record));
  EXPECT_EQ(record["xid"].asUInt64(), xid);
  EXPECT_EQ(record["name"].asString(), "three.bin");

  // The upload is closed: a further diff is refused and changes nothing.
  EXPECT_EQ(UploadAPI::UploadDiff(token_, diffRes, diffXid, diffVer, later, needed), Err_File_Not_Exists_Server);
  EXPECT_EQ(needed.size(), 2u);
  EXPECT_EQ(diffXid, xid);

  // The stored file reads back whole through the download requests.
  int64_t ver = 0, blockMax = 0;
  uint64_t downXid = xid;
  final_block_list blocks;
  ASSERT_EQ(DownloadAPI::PreDownloadBundle(token_, ver, blockMax, downXid, blocks), Err_None);
  EXPECT_EQ(blockMax, 2);
  std::string back;
  for (const auto& b : blocks) back += Get(*b);
  EXPECT_EQ(back, data);
}

// The service already holds the content: 4010 then the existence check adds
// a version from it; 4005 for the same content; 910002 for tiny and huge
// creates; a normal create opens an upload that needs no block and is rolled
// back.
TEST_F(BlockRequests, ContentTheServiceHolds) {
  const std::string x = testsupport::Bytes(100000, 1);
  const std::string y = testsupport::Bytes(120000, 2);
  const uint64_t oneXid = Import("one.bin", x)["xid"].asUInt64();
  Import("two.bin", y);
  const final_block_list offersY = Offers(y, {0});

  upload_api_result res;
  final_block_list needed;
  uint64_t fileVer = 12345, xid = 0;
  ASSERT_EQ(UploadAPI::UploadCreate(token_, res, home_, "one.bin", y.size(), Sha1Hex(y), offersY, needed, fileVer, xid),
            Err_Already_Exist);
  EXPECT_EQ(xid, oneXid);
  EXPECT_EQ(fileVer, 12345u);
  EXPECT_TRUE(needed.empty());
  EXPECT_EQ(res.answer["code"].asInt(), 4010);

  upload_api_result existsRes;
  uint64_t existsVer = 0, existsXid = 0;
  ASSERT_EQ(UploadAPI::UploadExists(token_, existsRes, xid, y.size(), Sha1Hex(y), existsVer, existsXid), Err_None);
  EXPECT_EQ(existsXid, oneXid);
  EXPECT_EQ(existsVer, 2u);
  EXPECT_TRUE(existsRes.answer.isNull()) << "the existence check does not store its answer";
  const std::string z = testsupport::Bytes(5000, 3);
  EXPECT_EQ(UploadAPI::UploadExists(token_, existsRes, xid, z.size(), Sha1Hex(z), existsVer, existsXid), 4009);
  EXPECT_EQ(existsVer, 2u);

  xid = 0;
  ASSERT_EQ(UploadAPI::UploadCreate(token_, res, home_, "one.bin", y.size(), Sha1Hex(y), offersY, needed, fileVer, xid),
            Err_File_Not_Modify);
  EXPECT_EQ(xid, oneXid);
  EXPECT_EQ(fileVer, 2u);

  upload_api_result tinyRes;
  final_block_ptr slot;
  uint64_t tinyVer = 0, tinyXid = 0;
  ASSERT_EQ(UploadAPI::TinyCreate(token_, tinyRes, home_, "three.bin", y.size(), Sha1Hex(y), slot, tinyVer, tinyXid,
                                  offersY[0]),
            Err_Upload_Content_Exists);
  EXPECT_FALSE(slot);
  EXPECT_NE(tinyXid, 0u);
  EXPECT_EQ(tinyRes.answer["data"]["upload_created"]["xid"].asUInt64(), tinyXid);

  upload_api_result huge(1, "");
  uint64_t hugeVer = 0, hugeXid = 0;
  ASSERT_EQ(
      UploadAPI::UploadCreate(token_, huge, home_, "four.bin", y.size(), Sha1Hex(y), offersY, needed, hugeVer, hugeXid),
      Err_Upload_Content_Exists);
  EXPECT_NE(hugeXid, 0u);
  EXPECT_EQ(hugeVer, 1u);
  EXPECT_TRUE(needed.empty());
  EXPECT_EQ(fs_->Counter("/v1/cairn/file/huge/upload/create"), 1);

  // Without the huge flag the same content opens an ordinary upload.
  upload_api_result plain;
  uint64_t openVer = 0, openXid = 0;
  ASSERT_EQ(UploadAPI::UploadCreate(token_, plain, home_, "five.bin", y.size(), Sha1Hex(y), offersY, needed, openVer,
                                    openXid),
            Err_None);
  EXPECT_TRUE(needed.empty()) << "the block is held: nothing to send";
  EXPECT_EQ(UploadAPI::UploadRollback(token_, openXid, openVer), Err_None);
  EXPECT_EQ(UploadAPI::UploadDiff(token_, plain, openXid, openVer, offersY, needed), Err_File_Not_Exists_Server);

  bool more = true;
  EXPECT_EQ(UploadAPI::HugeUploadCheck(token_, more, "no-such-rsum", home_), Err_None);
  EXPECT_FALSE(more);
}

// The one-block upload: the service asks for the block, a commit before the
// PUT answers not-committed (808), after it the file record.
TEST_F(BlockRequests, TinyCreateAndCommit) {
  const std::string data = testsupport::Bytes(70000, 7);
  final_block_ptr block = Offers(data, {0})[0];
  upload_api_result res;
  final_block_ptr slot;
  uint64_t fileVer = 0, xid = 0;
  ASSERT_EQ(
      UploadAPI::TinyCreate(token_, res, home_, "tiny.bin", data.size(), Sha1Hex(data), slot, fileVer, xid, block),
      Err_None);
  ASSERT_TRUE(slot);
  EXPECT_NE(slot, block);
  EXPECT_EQ(slot->index, 0u);
  EXPECT_EQ(slot->size, data.size());
  EXPECT_EQ(slot->strong, block->strong);
  EXPECT_FALSE(slot->stub.empty());
  EXPECT_NE(xid, 0u);

  std::string committed = "unchanged";
  upload_api_result commitRes;
  EXPECT_EQ(UploadAPI::TinyCommit(token_, commitRes, xid, fileVer, Sha1Hex(data), committed, slot), Err_Commit_Again);
  EXPECT_EQ(committed, "unchanged");
  ASSERT_EQ(Put(*slot, data), Err_None);
  ASSERT_EQ(UploadAPI::TinyCommit(token_, commitRes, xid, fileVer, Sha1Hex(data), committed, slot), Err_None);
  Json::Value record;
  ASSERT_TRUE(Json::Reader().parse(committed, record));
  EXPECT_EQ(record["name"].asString(), "tiny.bin");
}

// Prepare lists the first blocks with everything a GET needs; diff lists
// more by index; an empty index list is refused without a request.
TEST_F(BlockRequests, DownloadPrepareAndDiff) {
  const std::string data = testsupport::Bytes(2 * kBlockSize + 333, 5);
  const uint64_t fileXid = Import("down.bin", data)["xid"].asUInt64();

  int64_t fileVer = 0, blockMax = 99;
  uint64_t xid = fileXid;
  final_block_list blocks;
  ASSERT_EQ(DownloadAPI::PreDownloadBundle(token_, fileVer, blockMax, xid, blocks), Err_None);
  EXPECT_EQ(blockMax, 2);
  EXPECT_EQ(fileVer, 1);
  EXPECT_EQ(xid, fileXid);
  ASSERT_EQ(blocks.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(blocks[i]->index, static_cast<uint64_t>(i));
    EXPECT_EQ(Lower(blocks[i]->strong), Sha1Hex(Slice(data, i)));
    EXPECT_EQ(blocks[i]->size, 0u);
    EXPECT_EQ(Get(*blocks[i]), Slice(data, i));
  }

  DownloadAPI api;
  ASSERT_EQ(api.DiffDownloadBundle(token_, fileVer, xid, {2, 1}, blocks), Err_None);
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(Get(*blocks[3]) + Get(*blocks[4]),
            blocks[3]->index == 2 ? Slice(data, 2) + Slice(data, 1) : Slice(data, 1) + Slice(data, 2));

  const int64_t diffsBefore = fs_->Counter("/v2/cairn/file/download/diff");
  EXPECT_EQ(api.DiffDownloadBundle(token_, fileVer, xid, {}, blocks), Err_ParamError);
  EXPECT_EQ(fs_->Counter("/v2/cairn/file/download/diff"), diffsBefore);

  // An unknown file: the service's code, nothing written.
  int64_t ver = 7, max = 7;
  uint64_t unknown = 999999;
  EXPECT_EQ(DownloadAPI::PreDownloadBundle(token_, ver, max, unknown, blocks), Err_File_Not_Exists_Server);
  EXPECT_EQ(ver, 7);
  EXPECT_EQ(max, 7);
  EXPECT_EQ(blocks.size(), 5u);
}

// A block request with a stall time-out is ended (28) when nothing has
// moved for so long, never while its bytes still move: a PUT and a GET that
// libcurl's own rate limit (the PUT) or the service (the GET) paces past
// the time-out, with the total time-out
// that used to cut them set as short, arrive whole in one request; a PUT
// and a GET whose answer the service holds back far longer end soon after
// the time-out, not when the service answers.
TEST_F(BlockRequests, ABlockEndsWhenItStallsNeverWhileItMoves) {
  using Clock = std::chrono::steady_clock;
  constexpr int kStall = 2;
  const std::string data = testsupport::Bytes(384 * 1024, 41);  // three seconds at 128 KiB/s
  upload_api_result res;
  final_block_list offers = Offers(data, {0}), needed;
  uint64_t fileVer = 0, xid = 0;
  ASSERT_EQ(UploadAPI::UploadCreate(token_, res, home_, "paced.bin", data.size(), Sha1Hex(data), offers, needed,
                                    fileVer, xid),
            Err_None);
  ASSERT_EQ(needed.size(), 1u);
  int64_t downVer = 0, blockMax = 0;
  uint64_t downXid = Import("paced-down.bin", data)["xid"].asUInt64();
  final_block_list blocks;
  ASSERT_EQ(DownloadAPI::PreDownloadBundle(token_, downVer, blockMax, downXid, blocks), Err_None);
  ASSERT_EQ(blocks.size(), 1u);

  auto put = [&](bool paced, double& seconds) {
    VRFILE_UPDOWN::CHttpUp up;
    const std::string url = server_api::make_url_string(fs_->host_slashes(), needed[0]->stub, false);
    up.setURL(url.c_str());
    up.setVrSendHeader(needed[0]->headers);
    up.setBlock(data.data(), static_cast<int>(data.size()));
    up.setTimeout(kStall * 1000);
    up.setStallTimeout(kStall);
    if (paced) up.setUploadBandWidth(128);
    const auto t0 = Clock::now();
    const ErrorNo rc = up.perform();
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return rc;
  };
  auto get = [&](double& seconds, std::string* body) {
    VRFILE_UPDOWN::CHttpDown down;
    const std::string url = server_api::make_url_string(fs_->host_slashes(), blocks[0]->stub, false);
    down.setURL(url.c_str());
    down.setVrSendHeader(blocks[0]->headers);
    down.setTimeout(kStall * 1000);
    down.setStallTimeout(kStall);
    const auto t0 = Clock::now();
    const ErrorNo rc = down.perform();
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (body) *body = down.m_block;
    return rc;
  };
  double seconds = 0;
  EXPECT_EQ(put(true, seconds), Err_None) << seconds << " s";
  EXPECT_GT(seconds, kStall + 0.5) << "the PUT was not paced past the time-out";
  std::string body;
  ASSERT_TRUE(fs_->Pace("/block/download", 128 * 1024));
  EXPECT_EQ(get(seconds, &body), Err_None) << seconds << " s";
  EXPECT_GT(seconds, kStall + 0.5) << "the GET was not paced past the time-out";
  EXPECT_TRUE(body == data);
  EXPECT_EQ(fs_->Counter("/block/upload"), 1);
  EXPECT_EQ(fs_->Counter("/block/download"), 1);

  // Held back 15 s: each ends within a few seconds of its time-out.
  ASSERT_TRUE(fs_->Delay("/block/upload", 15000));
  EXPECT_EQ(put(false, seconds), Err_Curl_Operation_Timedout);
  EXPECT_GE(seconds, kStall);
  EXPECT_LT(seconds, kStall + 8.0);
  ASSERT_TRUE(fs_->Delay("/block/download", 15000));
  EXPECT_EQ(get(seconds, nullptr), Err_Curl_Operation_Timedout);
  EXPECT_GE(seconds, kStall);
  EXPECT_LT(seconds, kStall + 8.0);
}

// Answers the service might send in other shapes, forced as HTTP 200 bodies.
TEST_F(BlockRequests, AnswerShapes) {
  const std::string data = testsupport::Bytes(2 * kBlockSize + 10, 8);
  const final_block_list offers = Offers(data, {0, 1, 0});
  offers[2]->strong = "a second offer of block 0";
  const char* kCreate = "/v3/cairn/file/upload/create";
  const char* kCommit = "/v3/cairn/file/upload/commit";
  auto force = [&](const char* path, const std::string& body) { ASSERT_TRUE(fs_->ForceStatusBody(path, 200, body)); };

  // Entries matched to the first offer of their index; unknown ones dropped.
  force(kCreate, R"({"code":0,"data":{"xid":5,"file_version":3,"bundle":[
      {"i":2,"t":"/x","m":{}},{"i":0,"t":"/a","m":{"h":"v"}},{"i":0,"t":"/b"}]}})");
  upload_api_result res;
  final_block_list needed;
  uint64_t ver = 0, xid = 0;
  ASSERT_EQ(UploadAPI::UploadCreate(token_, res, home_, "n", data.size(), "s", offers, needed, ver, xid), Err_None);
  ASSERT_EQ(needed.size(), 2u);
  EXPECT_EQ(needed[0]->stub, "/a");
  EXPECT_EQ(needed[0]->headers["h"].asString(), "v");
  EXPECT_EQ(needed[1]->stub, "/b");
  EXPECT_TRUE(needed[1]->headers.isNull());
  EXPECT_EQ(needed[1]->strong, offers[0]->strong);
  EXPECT_EQ(xid, 5u);
  EXPECT_EQ(ver, 3u);

  struct Case {
    const char* name;
    std::string body;
    ErrorNo want;
    std::vector<int32_t> missing;
    std::string committed;
    uint64_t version;
  };
  const ErrorNo kUnusable = Err_Server_Unknown;
  const Case commits[] = {
      {"not committed", R"({"code":0,"data":{"not_committed":[3,7]}})", Err_Commit_Again, {3, 7}, "keep", 0},
      {"record",
       R"({"code":0,"data":{"committed":{"b": 2, "xid":5,"file_version":4,"sha1":"S"}}})",
       Err_None,
       {},
       "{\"b\":2,\"file_version\":4,\"sha1\":\"S\",\"xid\":5}\n",
       4},
      {"empty list and a record",
       R"({"code":0,"data":{"not_committed":[],"committed":{"xid":5,"file_version":2}}})",
       Err_None,
       {},
       "{\"file_version\":2,\"xid\":5}\n",
       2},
      // Without the committed item nothing proves that the file is stored.
      {"no data", R"({"code":0})", kUnusable, {}, "keep", 0},
      {"null data", R"({"code":0,"data":null})", kUnusable, {}, "keep", 0},
      {"empty data", R"({"code":0,"data":{}})", kUnusable, {}, "keep", 0},
      {"null record", R"({"code":0,"data":{"committed":null}})", kUnusable, {}, "keep", 0},
      {"empty list alone", R"({"code":0,"data":{"not_committed":[]}})", kUnusable, {}, "keep", 0},
      {"record of a number", R"({"code":0,"data":{"committed":5}})", kUnusable, {}, "keep", 0},
      {"another item", R"({"code":0,"data":{"committed":{"xid":6,"file_version":4}}})", kUnusable, {}, "keep", 0},
      {"no version", R"({"code":0,"data":{"committed":{"xid":5}}})", kUnusable, {}, "keep", 0},
      {"version as text", R"({"code":0,"data":{"committed":{"xid":5,"file_version":"4"}}})", kUnusable, {}, "keep", 0},
      {"other content",
       R"({"code":0,"data":{"committed":{"xid":5,"file_version":4,"sha1":"t"}}})",
       kUnusable,
       {},
       "keep",
       0},
      {"list of text", R"({"code":0,"data":{"not_committed":"3"}})", kUnusable, {}, "keep", 0},
      {"data of text", R"({"code":0,"data":"x"})", kUnusable, {}, "keep", 0},
      {"service code", R"({"code":4007})", static_cast<ErrorNo>(4007), {}, "keep", 0},
  };
  for (const Case& c : commits) {
    SCOPED_TRACE(c.name);
    force(kCommit, c.body);
    std::vector<int32_t> missing;
    std::string committed = "keep";
    uint64_t version = 0;
    upload_api_result r;
    EXPECT_EQ(UploadAPI::UploadCommit(token_, r, 5, 3, "s", 2, missing, committed, &version), c.want);
    EXPECT_EQ(missing, c.missing);
    EXPECT_EQ(committed, c.committed);
    EXPECT_EQ(version, c.version);
    EXPECT_FALSE(r.answer.isNull());
  }

  // Unusable shapes of create and diff answers are 13 and write nothing.
  for (const char* body : {R"({"code":0,"data":{"xid":5,"bundle":"x"}})", R"({"code":0,"data":{"bundle":[1]}})",
                           R"({"code":0,"data":{"bundle":[{"i":0,"m":"text"}]}})", R"({"code":0,"data":[]})"}) {
    SCOPED_TRACE(body);
    force(kCreate, body);
    final_block_list none;
    uint64_t v = 1, x = 1;
    EXPECT_EQ(UploadAPI::UploadCreate(token_, res, home_, "n", 1, "s", offers, none, v, x), Err_Server_Unknown);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(x, 1u);
  }

  // Huge create: "upload_created" ends the upload; without the flag the
  // bundle is read instead.
  force("/v1/cairn/file/huge/upload/create", R"({"code":0,"data":{"upload_created":{"xid":8,"file_version":2}}})");
  upload_api_result huge(1, "rsum-text");
  EXPECT_EQ(UploadAPI::UploadCreate(token_, huge, home_, "n", 1, "", offers, needed, ver, xid),
            Err_Upload_Content_Exists);
  EXPECT_EQ(xid, 8u);
  EXPECT_EQ(ver, 2u);

  force("/v1/cairn/file/huge/upload/check", R"({"code":0,"data":{"more_check":true}})");
  bool more = false;
  EXPECT_EQ(UploadAPI::HugeUploadCheck(token_, more, "r", home_), Err_None);
  EXPECT_TRUE(more);

  // Tiny create whose first entry names another block: nothing to send.
  force("/v1/cairn/file/tiny/upload/create",
        R"({"code":0,"data":{"upload_xid":4,"upload_version":1,"bundle":[{"i":1,"t":"/t"}]}})");
  final_block_ptr slot;
  EXPECT_EQ(UploadAPI::TinyCreate(token_, res, home_, "n", 1, "s", slot, ver, xid, offers[0]), Err_None);
  EXPECT_FALSE(slot);
  EXPECT_EQ(xid, 4u);

  // Prepare: an empty file, entries without headers, unusable data.
  force("/v3/cairn/file/download/prepare",
        R"({"code":0,"data":{"block_max":-1,"file_version":4,"xid":9,"bundle":[{"i":0,"t":"/d","s":"AB","w":"cd"}]}})");
  int64_t dver = 0, dmax = 0;
  uint64_t dxid = 1;
  final_block_list blocks;
  ASSERT_EQ(DownloadAPI::PreDownloadBundle(token_, dver, dmax, dxid, blocks), Err_None);
  EXPECT_EQ(dmax, -1);
  EXPECT_EQ(dver, 4);
  EXPECT_EQ(dxid, 9u);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]->strong, "AB");
  EXPECT_EQ(blocks[0]->weak, "cd");
  EXPECT_TRUE(blocks[0]->headers.isNull());
  force("/v3/cairn/file/download/prepare", R"({"code":0,"data":{"block_max":1,"bundle":{"i":0}}})");
  EXPECT_EQ(DownloadAPI::PreDownloadBundle(token_, dver, dmax, dxid, blocks), Err_Server_Unknown);
  EXPECT_EQ(dmax, -1);
  EXPECT_EQ(blocks.size(), 1u);
}

// The huge flag of the answer record sends every request that has a huge
// path there; CommitBlocks leaves the answer to its caller.
TEST_F(BlockRequests, HugeFlagChoosesTheHugePaths) {
  const final_block_list offers = Offers(testsupport::Bytes(10, 1), {0});
  upload_api_result huge(1, "sampled");
  uint64_t ver = 1, xid = 77, outXid = 0;
  final_block_list needed;
  std::vector<int32_t> missing;
  std::string committed;
  UploadAPI::UploadExists(token_, huge, xid, 10, "s", ver, outXid);
  UploadAPI::UploadDiff(token_, huge, xid, ver, offers, needed);
  UploadAPI::BlockUploadConfirm(token_, huge, xid, ver, offers[0]);
  UploadAPI::UploadCommit(token_, huge, xid, ver, "s", 0, missing, committed);
  fs_->ForceStatusBody("/v1/cairn/file/huge/upload/commit", 200, R"({"code":0,"data":{"not_committed":[0]}})");
  EXPECT_EQ(UploadAPI::CommitBlocks(token_, huge, xid, ver, "s", 0), Err_None);
  EXPECT_EQ(huge.answer["data"]["not_committed"][0].asInt(), 0);
  for (const char* path : {"/v1/cairn/file/huge/upload/exists", "/v1/cairn/file/huge/upload/diff",
                           "/v1/cairn/file/huge/block/upload/confirm"})
    EXPECT_EQ(fs_->Counter(path), 1) << path;
  EXPECT_EQ(fs_->Counter("/v1/cairn/file/huge/upload/commit"), 2);
  for (const char* path : {"/v2/cairn/file/upload/exists", "/v2/cairn/file/upload/diff",
                           "/v2/cairn/file/block/upload/confirm", "/v3/cairn/file/upload/commit"})
    EXPECT_EQ(fs_->Counter(path), 0) << path;
}

// With transfer encryption on: the real key handshake, blocks encrypted with
// the dynamic key and offered by the digests of the bytes as sent; the
// service decrypts them, and the download decrypts what it serves.
TEST_F(BlockRequests, EncryptedRoundTrip) {
  Start(1);  // with the key handshake
  const VAesFileVR3::UsrEncryptKeyInfo_t keyInfo = GLobalData::GetInstance().GetEncryptKeyInfo();

  const std::string data = testsupport::Bytes(kBlockSize + 100, 13);
  VAesFileVR3::CBlockKey up("CUpFileHlp");
  std::vector<std::string> sent;
  final_block_list offers;
  for (int i = 0; i < 2; ++i) {
    const std::string plain = Slice(data, i);
    std::string cipher;
    ASSERT_EQ(up.EncryBlock(cipher, keyInfo, plain.data(), static_cast<int>(plain.size())), Err_None);
    auto b = std::make_shared<final_block>();
    b->index = static_cast<uint64_t>(i);
    b->weak = Md5Hex(cipher);
    b->strong = Sha1Hex(cipher);
    b->size = cipher.size();
    offers.push_back(b);
    sent.push_back(cipher);
  }
  upload_api_result res;
  final_block_list needed;
  uint64_t ver = 0, xid = 0;
  ASSERT_EQ(
      UploadAPI::UploadCreate(token_, res, home_, "secret.bin", data.size(), Sha1Hex(data), offers, needed, ver, xid),
      Err_None);
  ASSERT_EQ(needed.size(), 2u);
  for (const auto& b : needed) {
    ASSERT_EQ(Put(*b, sent[b->index]), Err_None);
    EXPECT_EQ(UploadAPI::BlockUploadConfirm(token_, res, xid, ver, b), Err_None);
  }
  std::vector<int32_t> missing;
  std::string committed;
  ASSERT_EQ(UploadAPI::UploadCommit(token_, res, xid, ver, Sha1Hex(data), 1, missing, committed), Err_None)
      << res.answer.toStyledString();

  int64_t dver = 0, dmax = 0;
  uint64_t dxid = xid;
  final_block_list blocks;
  ASSERT_EQ(DownloadAPI::PreDownloadBundle(token_, dver, dmax, dxid, blocks), Err_None);
  VAesFileVR3::CBlockKey down("CDownFileHlp");
  std::string back;
  for (const auto& b : blocks) {
    const std::string served = Get(*b);
    EXPECT_EQ(Lower(b->strong), Sha1Hex(served));
    ASSERT_EQ(down.DecryptBlock(back, keyInfo, served.data(), static_cast<int>(served.size())), Err_None);
  }
  EXPECT_EQ(back, data);
}

}  // namespace
