// Block upload and download against the stand-in over plain HTTP, with the
// client's side of the protocol written out in the test: digests, offers,
// PUTs, commits with a partial bundle and a "not_committed" resend, prepare,
// diff and GETs with SHA-1 checks, round trips at sizes around the sampled
// digest's and the block's edges, and the encrypted round trip pinned by the
// shared test vectors.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <future>

#include "BlockCryptoVectors.h"
#include "Crypto.h"
#include "DemoUserTest.h"
#include "FileServiceProcess.h"
#include "TestData.h"

using testsupport::FileServiceOptions;
using testsupport::FileServiceProcess;
namespace v = blockcrypto_vectors;

namespace {

// Has to equal kBlockSize in Store.h: the tests cut files into pieces of this size, and Download
// works out each block's offset from it.
constexpr size_t kBlock = 4194304;

using testsupport::Bytes;
std::string Sha1(const std::string& s) { return testsupport::Sha1Hex(s); }
std::string Md5(const std::string& s) { return testsupport::Md5Hex(s); }

// The last piece is simply shorter: for a file of two blocks and 12345 bytes, piece 2 has 12345
// bytes. An index whose start lies beyond the end makes substr throw.
std::string Piece(const std::string& file, size_t i) { return file.substr(i * kBlock, kBlock); }

// The sampled digest a client sends for a huge file: SHA-1 over 1 MiB at 0, at
// size / 2 and at size - 1 MiB (the file holds at least 2 MiB - 1 bytes).
std::string Rsum(const std::string& file) {
  // The windows may overlap. At 2 MiB - 1 bytes the middle one starts at 1048575 and ends exactly
  // at the end of the file. Below 1 MiB the last start would wrap around and substr would throw,
  // so callers must check the size first.
  const size_t mib = 1 << 20;
  return Sha1(file.substr(0, mib) + file.substr(file.size() / 2, mib) + file.substr(file.size() - mib, mib));
}

// Adds the client's half of a transfer to the demo user's fixture: describing a block, sending it,
// and fetching a whole file back. The tests make the create and commit calls themselves, since
// those are what they vary.
class Transfer : public fileservicetest::DemoUserTest {
 protected:
  // The default of 0 lets the test framework construct the fixture without arguments;
  // EncryptedTransfer passes 1.
  explicit Transfer(int crypto = 0) : DemoUserTest(Opts(crypto)) {}
  // Static because it runs to build the base class's argument, before any part of this object
  // exists.
  static FileServiceOptions Opts(int crypto) {
    FileServiceOptions o;
    o.crypto = crypto;
    return o;
  }
  // Describes the bytes as they travel. In an encrypted upload these are the cipher text's digests
  // and size, while the create call's own sha1 and size describe the plain file.
  static Json::Value Offer(size_t i, const std::string& sent) {
    Json::Value o;
    o["i"] = static_cast<Json::UInt64>(i);
    o["s"] = Sha1(sent);
    o["w"] = Md5(sent);
    o["z"] = static_cast<Json::UInt64>(sent.size());
    return o;
  }
  // Returns the HTTP status. The entry comes from a bundle in the server's answer: its "t" is the
  // request target, and its header value must be sent back unchanged.
  int Put(const Json::Value& entry, const std::string& bytes) {
    std::string body;
    return fs_.Request("PUT", entry["t"].asString(), bytes, &body,
                       {"x-block-auth: " + entry["m"]["x-block-auth"].asString()});
  }
  // Downloads a file through prepare/diff/GET, checking every block's SHA-1.
  std::string Download(uint64_t xid, const std::string& key = "") {
    Json::Value b;
    b["xid"] = static_cast<Json::UInt64>(xid);
    Json::Value p = Call("/v3/cairn/file/download/prepare", b);
    // Failures here are recorded with EXPECT because ASSERT can only be used in a function
    // returning void; the download therefore goes on after one.
    EXPECT_EQ(p["code"].asInt(), 0);
    // The index of the last block, not a count; it is -1 for an empty file, and then the loop
    // below asks for nothing.
    int64_t max = p["data"]["block_max"].asInt64();
    std::vector<Json::Value> bundle(p["data"]["bundle"].begin(), p["data"]["bundle"].end());
    // Prepare's bundle covers the first blocks, and the rest are asked for 16 at a time. With 16
    // entries in hand and a block_max of 20, one more call asks for 16 to 20. This relies on the
    // first bundle running from block 0 without gaps.
    for (int64_t next = static_cast<int64_t>(bundle.size()); next <= max; next += 16) {
      Json::Value d;
      d["xid"] = static_cast<Json::UInt64>(xid);
      d["fileVer"] = p["data"]["file_version"];
      for (int64_t i = next; i <= max && i < next + 16; ++i) d["bids"].append(static_cast<Json::Int64>(i));
      Json::Value a = Call("/v2/cairn/file/download/diff", d);
      EXPECT_EQ(a["code"].asInt(), 0);
      for (const auto& e : a["data"]["bundle"]) bundle.push_back(e);
    }
    std::string file;
    for (const auto& e : bundle) {
      std::string body;
      EXPECT_EQ(
          fs_.Request("GET", e["t"].asString(), "", &body, {"x-block-auth: " + e["m"]["x-block-auth"].asString()}),
          200);
      // Both digests describe the served bytes, so they are checked before any decryption.
      EXPECT_EQ(Sha1(body), e["s"].asString());
      EXPECT_EQ(Md5(body), e["w"].asString());
      if (!key.empty()) {
        std::string plain;
        EXPECT_TRUE(fileservice::crypto::DecryptBlock(key, body, plain));
        body.swap(plain);
      }
      // Checks order and completeness: before block i is added, the file must hold exactly i full
      // blocks of plain bytes, so the entry for block 2 is expected at 8388608. A missing,
      // repeated or misplaced block shows up here.
      EXPECT_EQ(static_cast<int64_t>(file.size()), e["i"].asInt64() * static_cast<int64_t>(kBlock));
      file += body;
    }
    return file;
  }
};

TEST_F(Transfer, OneBlockTinyUploadThenDownload) {
  std::string file = Bytes(1000000, 7);
  Json::Value c;
  c["xid"] = static_cast<Json::UInt64>(home_);
  c["name"] = "tiny.bin";
  c["sha1"] = Sha1(file);
  c["size"] = static_cast<Json::UInt64>(file.size());
  c["blockInfo"].append(Offer(0, file));
  Json::Value a = Call("/v1/cairn/file/tiny/upload/create", c);
  ASSERT_EQ(a["code"].asInt(), 0) << a;
  ASSERT_EQ(a["data"]["bundle"].size(), 1u);
  // A reference into a, which therefore has to stay unchanged until the commit below has taken the
  // stub from it.
  const Json::Value& e = a["data"]["bundle"][0];
  EXPECT_EQ(e["i"].asInt(), 0);
  EXPECT_EQ(Put(e, file), 200);
  // A PUT without the bundle's headers is refused.
  std::string body;
  EXPECT_EQ(fs_.Request("PUT", e["t"].asString(), file, &body), 403);

  Json::Value m;
  m["xid"] = a["data"]["upload_xid"];
  m["fileVer"] = a["data"]["upload_version"];
  m["sha1"] = Sha1(file);
  // This commit also names the block's stub, index and digests. The encrypted round trip further
  // down leaves them out and expects code 0 as well.
  m["stub"] = e["t"];
  m["bid"] = 0;
  m["weak"] = Md5(file);
  m["strong"] = Sha1(file);
  // The index of the last block, so a file of one block sends 0.
  m["blockMax"] = 0;
  Json::Value done = Call("/v1/cairn/file/tiny/upload/commit", m);
  ASSERT_EQ(done["code"].asInt(), 0) << done;
  EXPECT_FALSE(done["data"].isMember("not_committed"));
  EXPECT_EQ(done["data"]["committed"]["sha1"].asString(), Sha1(file));
  // Comparing digests instead of contents keeps a failure message to two short strings.
  EXPECT_EQ(Sha1(Download(done["data"]["committed"]["xid"].asUInt64())), Sha1(file));

  // Same name, same content: 4005 with the stored ids.
  Json::Value again = Call("/v1/cairn/file/tiny/upload/create", c);
  EXPECT_EQ(again["code"].asInt(), 4005);
  EXPECT_EQ(again["data"]["xid"], done["data"]["committed"]["xid"]);
}

TEST_F(Transfer, ThreeBlockUploadWithPartialBundleAndNotCommittedResend) {
  // Block 0 equals a block the server already holds, so the bundle leaves it out.
  std::string held = Bytes(kBlock, 1);
  // The import hook stores a local file block by block, which puts the content of block 0 on the
  // server before the upload starts.
  Json::Value imp;
  imp["action"] = "import";
  imp["parent"] = static_cast<Json::UInt64>(home_);
  imp["name"] = "held.bin";
  std::string local = fs_.data_dir() + "/held.bin";
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before the hook reads it.
  std::ofstream(local, std::ios::binary) << held;
  imp["local_path"] = local;
  ASSERT_EQ(fs_.Hook(imp)["code"].asInt(), 0);

  // 4194304 + 4194304 + 12345 = 8400953 bytes, which makes blocks 0 to 2.
  std::string file = held + Bytes(kBlock, 2) + Bytes(12345, 3);
  Json::Value c;
  c["xid"] = static_cast<Json::UInt64>(home_);
  c["name"] = "three.bin";
  c["sha1"] = Sha1(file);
  c["size"] = static_cast<Json::UInt64>(file.size());
  // Only blocks 0 and 1 are offered with the create; block 2 follows in the diff call, so both
  // ways of offering are used for one upload.
  for (size_t i = 0; i < 2; ++i) c["blockInfo"].append(Offer(i, Piece(file, i)));
  Json::Value a = Call("/v3/cairn/file/upload/create", c);
  ASSERT_EQ(a["code"].asInt(), 0) << a;
  ASSERT_EQ(a["data"]["bundle"].size(), 1u);
  EXPECT_EQ(a["data"]["bundle"][0]["i"].asInt(), 1);

  Json::Value d;
  d["xid"] = a["data"]["xid"];
  d["fileVer"] = a["data"]["file_version"];
  d["blockInfo"].append(Offer(2, Piece(file, 2)));
  Json::Value da = Call("/v2/cairn/file/upload/diff", d);
  ASSERT_EQ(da["code"].asInt(), 0) << da;
  ASSERT_EQ(da["data"]["bundle"].size(), 1u);
  // Offering blocks already stored answers 4006.
  Json::Value d0 = d;
  // d0 is a full copy of d, so its list is emptied first to leave block 0 as the only offer.
  d0["blockInfo"] = Json::Value(Json::arrayValue);
  d0["blockInfo"].append(Offer(0, Piece(file, 0)));
  EXPECT_EQ(Call("/v2/cairn/file/upload/diff", d0)["code"].asInt(), 4006);

  // Only block 1 is sent; the commit names block 2 as not committed.
  EXPECT_EQ(Put(a["data"]["bundle"][0], Piece(file, 1)), 200);
  Json::Value m;
  m["xid"] = a["data"]["xid"];
  m["fileVer"] = a["data"]["file_version"];
  m["sha1"] = Sha1(file);
  m["blockMax"] = 2;
  Json::Value first = Call("/v3/cairn/file/upload/commit", m);
  // A commit with blocks outstanding still answers code 0. Only the "not_committed" list tells it
  // apart from a finished one, so checking the code alone is not enough.
  ASSERT_EQ(first["code"].asInt(), 0);
  ASSERT_EQ(first["data"]["not_committed"].size(), 1u);
  EXPECT_EQ(first["data"]["not_committed"][0].asInt(), 2);
  EXPECT_EQ(Put(da["data"]["bundle"][0], Piece(file, 2)), 200);
  // Confirms block 2 by the stub from its own bundle entry, which came from the diff answer and
  // not from the create. After that the same commit body is sent again unchanged.
  Json::Value conf;
  conf["xid"] = m["xid"];
  conf["fileVer"] = m["fileVer"];
  conf["stub"] = da["data"]["bundle"][0]["t"];
  conf["bid"] = 2;
  EXPECT_EQ(Call("/v2/cairn/file/block/upload/confirm", conf)["code"].asInt(), 0);
  Json::Value second = Call("/v3/cairn/file/upload/commit", m);
  ASSERT_EQ(second["code"].asInt(), 0) << second;
  // The file record comes without a "not_committed" member: a client reads
  // "committed" only when that member is absent.
  EXPECT_FALSE(second["data"].isMember("not_committed"));
  uint64_t xid = second["data"]["committed"]["xid"].asUInt64();
  EXPECT_EQ(xid, a["data"]["xid"].asUInt64());
  EXPECT_EQ(second["data"]["committed"]["xsize"].asUInt64(), file.size());

  // Clears what was counted so far, so the totals below come from this one download: three blocks,
  // one GET each.
  fs_.ResetHooks();
  EXPECT_EQ(Sha1(Download(xid)), Sha1(file));
  EXPECT_EQ(fs_.Counter("/block/download"), 3);
  EXPECT_EQ(fs_.Counter("/block/download#2"), 1);
}

TEST_F(Transfer, CommitRefusesWrongDigestAndExistsAddsVersionFromHeldContent) {
  std::string file = Bytes(5000, 9);
  // Takes the whole-file digest separately from the bytes. The offered block is described
  // correctly either way, so a wrong sha1 passes the PUT and can only be noticed at the commit.
  auto create = [&](const std::string& name, const std::string& sha1) {
    Json::Value c;
    c["xid"] = static_cast<Json::UInt64>(home_);
    c["name"] = name;
    c["sha1"] = sha1;
    c["size"] = static_cast<Json::UInt64>(file.size());
    c["blockInfo"].append(Offer(0, file));
    return Call("/v3/cairn/file/upload/create", c);
  };
  Json::Value a = create("x.bin", std::string(40, '0'));
  ASSERT_EQ(a["code"].asInt(), 0);
  ASSERT_EQ(Put(a["data"]["bundle"][0], file), 200);
  Json::Value m;
  m["xid"] = a["data"]["xid"];
  m["fileVer"] = a["data"]["file_version"];
  m["sha1"] = std::string(40, '0');
  m["blockMax"] = 0;
  // A refused commit leaves the upload open: the same xid and version succeed right after with the
  // correct digest, without sending the block again.
  EXPECT_EQ(Call("/v3/cairn/file/upload/commit", m)["code"].asInt(), 4007);
  m["sha1"] = Sha1(file);
  ASSERT_EQ(Call("/v3/cairn/file/upload/commit", m)["code"].asInt(), 0);

  // readme.txt exists with other content; the new content is held: 4010,
  // then "exists" adds version 2 from it.
  Json::Value r = create("readme.txt", Sha1(file));
  ASSERT_EQ(r["code"].asInt(), 4010);
  Json::Value ex;
  // No bytes are sent for this version: the xid from the 4010 answer, the digest and the size are
  // enough.
  ex["xid"] = r["data"]["xid"];
  ex["sha1"] = Sha1(file);
  ex["size"] = static_cast<Json::UInt64>(file.size());
  Json::Value e = Call("/v2/cairn/file/upload/exists", ex);
  ASSERT_EQ(e["code"].asInt(), 0);
  EXPECT_EQ(e["data"]["file_version"].asInt(), 2);
  EXPECT_EQ(Sha1(Download(r["data"]["xid"].asUInt64())), Sha1(file));
  // A well-formed digest of content the server does not hold.
  ex["sha1"] = std::string(40, 'a');
  EXPECT_EQ(Call("/v2/cairn/file/upload/exists", ex)["code"].asInt(), 4009);

  Json::Value hist;
  hist["xid"] = r["data"]["xid"];
  Json::Value h = Call("/v1/cairn/file/history/list", hist);
  ASSERT_EQ(h["data"].size(), 2u);
  // The history lists the newest version first.
  EXPECT_EQ(h["data"][0]["file_version"].asInt(), 2);
}

// The commit's digest of the assembled file is worked out while the blocks
// arrive; a block offered again with other bytes after that must still be
// what the commit checks and stores.
TEST_F(Transfer, BlockReplacedAfterItsArrivalIsWhatTheCommitChecks) {
  // old0 and new0 have the same length, so swapping them changes the assembled file's digest but
  // not its size.
  const std::string old0 = Bytes(kBlock, 31), new0 = Bytes(kBlock, 33), tail = Bytes(100, 32);
  Json::Value c;
  c["xid"] = static_cast<Json::UInt64>(home_);
  c["name"] = "replaced.bin";
  c["sha1"] = Sha1(old0 + tail);
  c["size"] = static_cast<Json::UInt64>(kBlock + tail.size());
  c["blockInfo"].append(Offer(0, old0));
  c["blockInfo"].append(Offer(1, tail));
  Json::Value a = Call("/v3/cairn/file/upload/create", c);
  ASSERT_EQ(a["code"].asInt(), 0) << a;
  ASSERT_EQ(a["data"]["bundle"].size(), 2u);
  ASSERT_EQ(Put(a["data"]["bundle"][0], old0), 200);
  ASSERT_EQ(Put(a["data"]["bundle"][1], tail), 200);
  Json::Value m;
  m["xid"] = a["data"]["xid"];
  m["fileVer"] = a["data"]["file_version"];
  m["blockMax"] = 1;
  m["sha1"] = std::string(40, '0');
  // Sent once both blocks have arrived and refused for its digest, which leaves the upload open
  // for the replacement below.
  EXPECT_EQ(Call("/v3/cairn/file/upload/commit", m)["code"].asInt(), 4007);
  // This digest matches the blocks as they are now; it is held back until block 0 has been
  // replaced.
  m["sha1"] = Sha1(old0 + tail);
  Json::Value d;
  d["xid"] = a["data"]["xid"];
  d["fileVer"] = a["data"]["file_version"];
  d["blockInfo"].append(Offer(0, new0));
  Json::Value da = Call("/v2/cairn/file/upload/diff", d);
  ASSERT_EQ(da["code"].asInt(), 0) << da;
  ASSERT_EQ(Put(da["data"]["bundle"][0], new0), 200);
  // The digest of the old content would pass if the commit relied on a result worked out before
  // the second PUT, so 4007 shows that the replacement counts.
  EXPECT_EQ(Call("/v3/cairn/file/upload/commit", m)["code"].asInt(), 4007);
  m["sha1"] = Sha1(new0 + tail);
  Json::Value done = Call("/v3/cairn/file/upload/commit", m);
  ASSERT_EQ(done["code"].asInt(), 0) << done;
  EXPECT_EQ(Sha1(Download(done["data"]["committed"]["xid"].asUInt64())), Sha1(new0 + tail));
}

// An upload into a folder moved to the trash is refused as not allowed
// (4004), which tells a client that its remembered folder is gone; a folder
// that never was stays 4003.
TEST_F(Transfer, UploadIntoATrashedFolderIsNotAllowed) {
  Json::Value mk;
  mk["xid"] = static_cast<Json::UInt64>(home_);
  mk["name"] = "Bin";
  const Json::Value made = Call("/v1/cairn/dir/cage/create", mk);
  ASSERT_EQ(made["code"].asInt(), 0) << made;
  Json::Value gone;
  // The new folder's id is used twice: here to move it to the trash, then as the parent of an
  // upload.
  gone["xid"] = made["data"]["xid"];
  ASSERT_EQ(Call("/v1/cairn/cage/archive", gone)["code"].asInt(), 0);
  const std::string file = Bytes(100, 51);
  // Each pair is a parent id and the code expected for it. Spelling out uint64_t gives both pairs
  // one type, which the braced list needs.
  for (const auto& [parent, code] :
       {std::pair{made["data"]["xid"].asUInt64(), 4004}, std::pair{uint64_t{987654321}, 4003}}) {
    Json::Value c;
    c["xid"] = static_cast<Json::UInt64>(parent);
    c["name"] = "x.bin";
    c["sha1"] = Sha1(file);
    c["size"] = static_cast<Json::UInt64>(file.size());
    c["blockInfo"].append(Offer(0, file));
    EXPECT_EQ(Call("/v3/cairn/file/upload/create", c)["code"].asInt(), code) << parent;
  }
}

TEST_F(Transfer, TwoOpenUploadsOfOneFileKeepTheirOwnBlocks) {
  // Two new versions of readme.txt are uploaded at the same time.
  std::string one = Bytes(3000, 21), two = Bytes(4000, 22);
  auto create = [&](const std::string& file) {
    Json::Value c;
    c["xid"] = static_cast<Json::UInt64>(home_);
    c["name"] = "readme.txt";
    c["sha1"] = Sha1(file);
    c["size"] = static_cast<Json::UInt64>(file.size());
    c["blockInfo"].append(Offer(0, file));
    return Call("/v3/cairn/file/upload/create", c);
  };
  // Both uploads are created before either sends a block, so they are open together. They share
  // the file's xid and differ only in the version number, which is what must keep their blocks
  // apart.
  Json::Value a = create(one), b = create(two);
  ASSERT_EQ(a["code"].asInt(), 0) << a;
  ASSERT_EQ(b["code"].asInt(), 0) << b;
  EXPECT_EQ(a["data"]["xid"], b["data"]["xid"]);
  EXPECT_NE(a["data"]["file_version"], b["data"]["file_version"]);
  ASSERT_EQ(Put(a["data"]["bundle"][0], one), 200);
  ASSERT_EQ(Put(b["data"]["bundle"][0], two), 200);
  // The order matters: the content of two is committed last, and the download after the loop
  // expects exactly that.
  for (const auto& [answer, file] : {std::pair{a, one}, std::pair{b, two}}) {
    Json::Value m;
    m["xid"] = answer["data"]["xid"];
    m["fileVer"] = answer["data"]["file_version"];
    m["sha1"] = Sha1(file);
    m["blockMax"] = 0;
    Json::Value done = Call("/v3/cairn/file/upload/commit", m);
    ASSERT_EQ(done["code"].asInt(), 0) << done;
    EXPECT_EQ(done["data"]["committed"]["sha1"].asString(), Sha1(file));
  }
  EXPECT_EQ(Sha1(Download(a["data"]["xid"].asUInt64())), Sha1(two));
}

TEST_F(Transfer, HugeCheckAndCreateFromHeldContent) {
  Json::Value list;
  list["xid"] = static_cast<Json::UInt64>(home_);
  // report.bin of the seed (2 blocks + 12345 bytes): its rsum is known.
  Json::Value m;
  m["xid"] = static_cast<Json::UInt64>(home_);
  m["name"] = "Documents";
  m["xtype"] = 1;
  m["isShare"] = false;
  Json::Value docs = Call("/v1/cairn/level/match", m);
  ASSERT_EQ(docs["code"].asInt(), 0);
  // The same request is reused one level down: the folder just found becomes the parent, and the
  // type changes from 1 for a folder to 0 for a file.
  m["xid"] = docs["data"]["xid"];
  m["name"] = "report.bin";
  m["xtype"] = 0;
  Json::Value rep = Call("/v1/cairn/level/match", m);
  ASSERT_EQ(rep["code"].asInt(), 0);
  // The file has 8400953 bytes, well above the 2 MiB - 1 that Rsum needs.
  std::string bytes = Download(rep["data"]["xid"].asUInt64());
  std::string rsum = Rsum(bytes);
  Json::Value chk;
  chk["xid"] = static_cast<Json::UInt64>(home_);
  chk["rsum"] = rsum;
  EXPECT_TRUE(Call("/v1/cairn/file/huge/upload/check", chk)["data"]["more_check"].asBool());
  // A digest no stored file is expected to have, so the check must say that there is nothing more
  // to compare.
  chk["rsum"] = std::string(40, 'b');
  EXPECT_FALSE(Call("/v1/cairn/file/huge/upload/check", chk)["data"]["more_check"].asBool());

  Json::Value c;
  c["xid"] = static_cast<Json::UInt64>(home_);
  c["name"] = "copy-of-report.bin";
  c["sha1"] = Sha1(bytes);
  c["size"] = static_cast<Json::UInt64>(bytes.size());
  c["rsum"] = rsum;
  // One of the three blocks is offered, and neither a PUT nor a commit follows: the answer's
  // "upload_created" is already the finished file.
  c["blockInfo"].append(Offer(0, Piece(bytes, 0)));
  Json::Value a = Call("/v1/cairn/file/huge/upload/create", c);
  ASSERT_EQ(a["code"].asInt(), 0) << a;
  ASSERT_TRUE(a["data"]["upload_created"].isObject());
  EXPECT_EQ(Sha1(Download(a["data"]["upload_created"]["xid"].asUInt64())), Sha1(bytes));
}

TEST_F(Transfer, SizesAroundTheSampleAndBlockEdgesCommitAndDownload) {
  // The sampled digest takes 1 MiB at 0, at size / 2 and at size - 1 MiB; a client
  // computes it only when all three lie inside the file, i.e. from 2 MiB - 1 bytes on.
  const size_t mib = 1 << 20;
  struct Case {
    size_t size;
    bool sampled;
  } cases[] = {{mib - 1, false}, {mib, false},        {mib + 1, false},   {2 * mib - 2, false}, {2 * mib - 1, true},
               {2 * mib, true},  {2 * mib + 1, true}, {kBlock - 1, true}, {kBlock, true},       {kBlock + 1, true}};
  // Carries the results from the worker back to the test's own thread, where a failed ASSERT can
  // end the test.
  struct Outcome {
    Json::Value commit;
    std::string back;
    bool rsumKnown = false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    // The remainder differs for all ten sizes, from 1410 for 1 MiB - 1 to 5645 for one block and a
    // byte, so each file gets its own second argument.
    std::string file = Bytes(c.size, static_cast<unsigned>(c.size % 9973));
    // Rounds up: one byte less than a block and exactly one block both give 1, one byte more gives
    // 2.
    size_t count = (c.size + kBlock - 1) / kBlock;
    // Runs on another thread so that this one can stop waiting. The lambda refers to c, file and
    // count by reference, so it must have ended before the loop body is left. The trace above
    // belongs to this thread and does not appear on failures recorded inside.
    auto round = std::async(std::launch::async, [&] {
      Outcome o;
      Json::Value cr;
      cr["xid"] = static_cast<Json::UInt64>(home_);
      cr["name"] = "edge-" + std::to_string(c.size) + ".bin";
      cr["sha1"] = Sha1(file);
      cr["size"] = static_cast<Json::UInt64>(file.size());
      for (size_t i = 0; i < count; ++i) cr["blockInfo"].append(Offer(i, Piece(file, i)));
      Json::Value a = Call("/v3/cairn/file/upload/create", cr);
      if (a["code"].asInt() != 0) {
        o.commit = a;
        return o;
      }
      // The bundle may leave out blocks the server already holds, so each piece is picked by the
      // entry's own index and not by its place in the list.
      for (const auto& e : a["data"]["bundle"]) Put(e, Piece(file, e["i"].asUInt64()));
      Json::Value m;
      m["xid"] = a["data"]["xid"];
      m["fileVer"] = a["data"]["file_version"];
      m["sha1"] = Sha1(file);
      m["blockMax"] = static_cast<Json::Int64>(count) - 1;
      o.commit = Call("/v3/cairn/file/upload/commit", m);
      // Returns with back still empty; the assertions after the wait report the answer that caused
      // it.
      if (o.commit["code"].asInt() != 0 || o.commit["data"].isMember("not_committed")) return o;
      o.back = Download(o.commit["data"]["committed"]["xid"].asUInt64());
      if (c.sampled) {
        Json::Value chk;
        chk["xid"] = static_cast<Json::UInt64>(home_);
        chk["rsum"] = Rsum(file);
        o.rsumKnown = Call("/v1/cairn/file/huge/upload/check", chk)["data"]["more_check"].asBool();
      }
      return o;
    });
    // A request that never answers may hold the store for every later one:
    // stop the service, which fails the waiting request instead of the suite.
    if (round.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      fs_.Stop();
      // Waits for the worker to finish with the local variables it refers to; FAIL then leaves the
      // test, so the remaining sizes are not tried.
      round.wait();
      FAIL() << "no answer within 30 s";
    }
    Outcome o = round.get();
    ASSERT_EQ(o.commit["code"].asInt(), 0) << o.commit;
    ASSERT_FALSE(o.commit["data"].isMember("not_committed")) << o.commit;
    EXPECT_EQ(o.commit["data"]["committed"]["xsize"].asUInt64(), c.size);
    EXPECT_EQ(o.back.size(), c.size);
    // Compared as a bool, because EXPECT_EQ would print both files, up to 4 MiB each, on a
    // mismatch.
    EXPECT_TRUE(o.back == file) << "the downloaded bytes differ";
    // The commit stored the digest a client would send for the same file.
    if (c.sampled) {
      EXPECT_TRUE(o.rsumKnown);
    }
  }
}

TEST_F(Transfer, CutBlockDownloadAndForcedBlockStatus) {
  Json::Value b;
  Json::Value m;
  m["xid"] = static_cast<Json::UInt64>(home_);
  m["name"] = "readme.txt";
  m["xtype"] = 0;
  m["isShare"] = false;
  Json::Value f = Call("/v1/cairn/level/match", m);
  b["xid"] = f["data"]["xid"];
  Json::Value p = Call("/v3/cairn/file/download/prepare", b);
  const Json::Value& e = p["data"]["bundle"][0];
  // The same header serves all four GETs below, so it must stay valid after a cut and after a
  // forced failure.
  std::vector<std::string> auth{"x-block-auth: " + e["m"]["x-block-auth"].asString()};
  std::string body;
  ASSERT_TRUE(fs_.CutAfter("/block/download", 10));
  // The status is not checked, since the connection breaks off on purpose; what counts is that
  // exactly the ten bytes let through arrive.
  fs_.Request("GET", e["t"].asString(), "", &body, auth);
  EXPECT_EQ(body.size(), 10u);
  ASSERT_TRUE(fs_.ForceStatus("/block/download#0", 503));
  EXPECT_EQ(fs_.Request("GET", e["t"].asString(), "", &body, auth), 503);
  // The forced status is used up by one request, so repeating the same GET reaches the real block.
  EXPECT_EQ(fs_.Request("GET", e["t"].asString(), "", &body, auth), 200);
  EXPECT_EQ(Sha1(body), e["s"].asString());
}

// The same helpers against a service started with crypto set to 1. The tests of Transfer are not
// run again for this class.
class EncryptedTransfer : public Transfer {
 protected:
  EncryptedTransfer() : Transfer(1) {}
};

// Calls the crypto functions directly and needs no service, so a failure here points at the
// functions and not at the protocol.
TEST(BlockCryptoVectors, StandInReproducesTheSharedVectors) {
  namespace c = fileservice::crypto;
  std::string stub = c::KeyStub(v::kSampleClientKey, v::kSampleTime, v::kSampleXid, v::kSampleDomain, v::kSampleUser);
  // The stub is reached in two ways, from the two sample digests and from the client's key, time
  // and ids, and both must give the same text.
  EXPECT_EQ(c::DeriveKeyText(v::kSampleDigestA, v::kSampleDigestB), v::kSampleStub);
  EXPECT_EQ(stub, v::kSampleStub);
  EXPECT_EQ(c::WrapDynamicKey(stub, v::kSampleDynamicKey), v::kSampleKeyText);
  std::string plain(v::kSampleBlockSize, '\0');
  // A fixed pattern of 3, 10, 17 and so on, wrapping at 256: index 36 gives 255 and index 37 gives
  // 6. The encrypted round trip below must use the same formula, or its digests would not match
  // the vectors.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  std::string cipher, back;
  ASSERT_TRUE(c::EncryptBlock(v::kSampleDynamicKey, plain, cipher));
  EXPECT_EQ(cipher.size(), v::kSampleCipherSize);
  EXPECT_EQ(Sha1(cipher), v::kSampleCipherSha1);
  EXPECT_EQ(Md5(cipher), v::kSampleCipherMd5);
  EXPECT_EQ(c::HexEncode(cipher.substr(0, 16)), v::kSampleCipherHead);
  // Overwrites cipher, so the two decryptions below work on the encryption of an empty block.
  ASSERT_TRUE(c::EncryptBlock(v::kSampleDynamicKey, "", cipher));
  EXPECT_EQ(c::HexEncode(cipher), v::kSampleEmptyCipher);
  EXPECT_TRUE(c::DecryptBlock(v::kSampleDynamicKey, cipher, back));
  EXPECT_TRUE(back.empty());
  // 15 bytes are less than one AES block of 16, so decryption must report failure.
  EXPECT_FALSE(c::DecryptBlock(v::kSampleDynamicKey, cipher.substr(0, 15), back));
}

TEST_F(EncryptedTransfer, HandshakeAndRoundTripMatchTheVectors) {
  // Fixes the user's key before the handshake, because the expected key text was made from exactly
  // this one. The hook refuses keys under 32 characters.
  Json::Value pin;
  pin["action"] = "transfer_key";
  pin["login"] = "demo";
  pin["key"] = v::kSampleDynamicKey;
  ASSERT_EQ(fs_.Hook(pin)["code"].asInt(), 0);
  Json::Value h;
  h["xid"] = static_cast<Json::UInt64>(v::kSampleXid);
  h["clientKey"] = v::kSampleClientKey;
  h["clientTime"] = static_cast<Json::UInt64>(v::kSampleTime);
  Json::Value a = Call("/v2/cairn/file/transfer/shakehand", h);
  ASSERT_EQ(a["code"].asInt(), 0) << a;
  EXPECT_EQ(a["data"]["key"].asString(), v::kSampleKeyText);
  // The client's side: unwrap the key text with the stub.
  std::string wrapped, key;
  // The key text travels as hex and is turned back into bytes before it is decrypted.
  ASSERT_TRUE(fileservice::crypto::HexDecode(a["data"]["key"].asString(), wrapped));
  std::string stub = v::kSampleStub;
  // The stub supplies both key arguments, once whole and once as its first 16 characters.
  ASSERT_TRUE(fileservice::crypto::AesDecrypt(stub, stub.substr(0, 16), wrapped, key));
  EXPECT_EQ(key, v::kSampleDynamicKey);

  // Upload the sample block encrypted, then download it: the served bytes are
  // exactly the vector's cipher text.
  std::string plain(v::kSampleBlockSize, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  std::string cipher;
  // Encrypts with the key obtained from the handshake, so the upload also proves that the
  // unwrapped key is usable.
  ASSERT_TRUE(fileservice::crypto::EncryptBlock(key, plain, cipher));
  Json::Value c;
  c["xid"] = static_cast<Json::UInt64>(home_);
  c["name"] = "secret.bin";
  // The file's sha1 and size are those of the plain bytes, but the block is offered with the
  // cipher text's: the server has to decrypt before it can check the commit.
  c["sha1"] = Sha1(plain);
  c["size"] = static_cast<Json::UInt64>(plain.size());
  c["blockInfo"].append(Offer(0, cipher));
  Json::Value t = Call("/v1/cairn/file/tiny/upload/create", c);
  ASSERT_EQ(t["code"].asInt(), 0) << t;
  ASSERT_EQ(Put(t["data"]["bundle"][0], cipher), 200);
  Json::Value m;
  m["xid"] = t["data"]["upload_xid"];
  m["fileVer"] = t["data"]["upload_version"];
  m["sha1"] = Sha1(plain);
  m["blockMax"] = 0;
  Json::Value done = Call("/v1/cairn/file/tiny/upload/commit", m);
  ASSERT_EQ(done["code"].asInt(), 0) << done;
  Json::Value b;
  b["xid"] = done["data"]["committed"]["xid"];
  Json::Value p = Call("/v3/cairn/file/download/prepare", b);
  // The same key and plain bytes must give the same cipher text again, so the digest announced for
  // the download can be compared with the vector.
  EXPECT_EQ(p["data"]["bundle"][0]["s"].asString(), v::kSampleCipherSha1);
  EXPECT_EQ(Sha1(Download(done["data"]["committed"]["xid"].asUInt64(), key)), Sha1(plain));
}

// Encrypted blocks are kept once worked out; what is served must still be
// encrypted with the user's current transfer key, also after it changed.
TEST_F(EncryptedTransfer, KeptEncryptedBlocksFollowTheTransferKey) {
  // Two blocks, the second of 500 bytes, so that a full block and a short one are both covered.
  const std::string file = Bytes(kBlock + 500, 41);
  const std::string local = fs_.data_dir() + "/kept.bin";
  std::ofstream(local, std::ios::binary) << file;
  Json::Value imp;
  imp["action"] = "import";
  imp["parent"] = static_cast<Json::UInt64>(home_);
  imp["name"] = "kept.bin";
  imp["local_path"] = local;
  // The import stores plain blocks, so no encrypted form exists until the first download asks for
  // one.
  const Json::Value made = fs_.Hook(imp);
  ASSERT_EQ(made["code"].asInt(), 0) << made;
  const uint64_t xid = made["data"]["xid"].asUInt64();
  // The second key has the same length and replaces the first four characters.
  const std::string one = v::kSampleDynamicKey, other = std::string(v::kSampleDynamicKey).replace(0, 4, "zz9!");
  // Going back to the first key also covers blocks that were kept under it before the change.
  for (const std::string& key : {one, other, one}) {
    SCOPED_TRACE(key);
    Json::Value pin;
    pin["action"] = "transfer_key";
    pin["login"] = "demo";
    pin["key"] = key;
    ASSERT_EQ(fs_.Hook(pin)["code"].asInt(), 0);
    // Worked out, then served from what was kept.
    EXPECT_EQ(Sha1(Download(xid, key)), Sha1(file));
    EXPECT_EQ(Sha1(Download(xid, key)), Sha1(file));
  }
}

TEST_F(EncryptedTransfer, EmptyFileTravelsAsNoBytes) {
  // A client sends an empty file's block unencrypted and empty, with the
  // digests of no bytes. (The seed holds an empty file, so a tiny create would
  // answer "upload_created"; the normal create still asks for the block.)
  Json::Value c;
  c["xid"] = static_cast<Json::UInt64>(home_);
  c["name"] = "empty-encrypted.txt";
  c["sha1"] = Sha1("");
  c["size"] = 0;
  c["blockInfo"].append(Offer(0, ""));
  Json::Value t = Call("/v3/cairn/file/upload/create", c);
  ASSERT_EQ(t["code"].asInt(), 0) << t;
  ASSERT_EQ(t["data"]["bundle"].size(), 1u);
  EXPECT_EQ(Put(t["data"]["bundle"][0], ""), 200);
  Json::Value m;
  m["xid"] = t["data"]["xid"];
  m["fileVer"] = t["data"]["file_version"];
  m["sha1"] = Sha1("");
  // The upload counts one block, though an empty one, so its last index is 0; the finished file
  // reports -1 instead.
  m["blockMax"] = 0;
  Json::Value done = Call("/v3/cairn/file/upload/commit", m);
  ASSERT_EQ(done["code"].asInt(), 0) << done;
  EXPECT_EQ(done["data"]["committed"]["xsize"].asUInt64(), 0u);
  Json::Value b;
  b["xid"] = done["data"]["committed"]["xid"];
  // With -1 as the last index there is no block to fetch, and a client ends up with an empty file
  // without a single GET.
  EXPECT_EQ(Call("/v3/cairn/file/download/prepare", b)["data"]["block_max"].asInt(), -1);
}

}  // namespace
