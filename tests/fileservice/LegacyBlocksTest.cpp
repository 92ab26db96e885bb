// The older block requests of the stand-in over plain HTTP, as the legacy
// engines read them, and the folder tree of --seed-tree.
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "DemoUserTest.h"
#include "FileServiceProcess.h"
#include "TestData.h"
#include "win32/JsonText.h"

using testsupport::FileServiceOptions;
using testsupport::FileServiceProcess;
using testsupport::Sha1Hex;

namespace {

using J = Json::Value;
// Every block but a file's last has exactly this size. In hex it is 400000, the text the length
// field of a full block's answer must show.
constexpr size_t kBlock = 4194304;

J U(uint64_t v) { return static_cast<Json::UInt64>(v); }

// An empty indentation makes jsoncpp write the value on one line, which serves both as a request
// body and in failure messages.
std::string Compact(const J& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

// A block answer: nine header fields, then the payload.
struct BlockAnswer {
  // The first field is kept whole; the others hold only what follows their first "=", or the whole
  // field if it has none.
  std::vector<std::string> fields;
  std::string payload;
};

// Only the first line feed ends the header, so the payload may hold line feeds and semicolons of
// its own. Fields are appended, so out must be fresh for each call, and it may be partly filled
// when the result is false.
bool ParseBlockAnswer(const std::string& text, BlockAnswer& out) {
  size_t lf = text.find('\n');
  if (lf == std::string::npos) return false;
  std::string head = text.substr(0, lf);
  size_t pos = 0;
  for (int i = 0; i < 9; ++i) {
    // The first eight fields must each end in ";", while the ninth runs to the end of the header
    // line. A header with fewer separators is refused.
    size_t end = i < 8 ? head.find(';', pos) : head.size();
    if (end == std::string::npos) return false;
    std::string f = head.substr(pos, end - pos);
    size_t eq = f.find('=');
    out.fields.push_back(i == 0 || eq == std::string::npos ? f : f.substr(eq + 1));
    pos = end + 1;
  }
  // The length is hexadecimal: "400000" means 4194304 bytes. Text that is no hex number makes
  // stoull throw instead of giving false.
  uint64_t len = std::stoull(out.fields[8], nullptr, 16);
  out.payload = text.substr(lf + 1);
  return out.payload.size() == len;
}

class Legacy : public fileservicetest::DemoUserTest {
 protected:
  explicit Legacy(FileServiceOptions o = {}) : DemoUserTest(std::move(o)) {}
  // xtype is 1 for a folder and 0 for a file. An answer with null data gives 0, as jsoncpp reads a
  // null as zero, so callers can take 0 as "not found".
  uint64_t Find(uint64_t parent, const std::string& name, int xtype) {
    J b;
    b["xid"] = U(parent);
    b["name"] = name;
    b["xtype"] = xtype;
    return Call("/v1/cairn/level/match", b)["data"]["xid"].asUInt64();
  }
  J Info(uint64_t xid) {
    J b;
    b["xid"] = U(xid);
    return Call("/v1/cairn/info", b)["data"];
  }
  // The answer is a header and raw bytes rather than JSON, so this returns the HTTP status and
  // leaves the body to ParseBlockAnswer. The token travels inside the JSON body, not in a header
  // as in PostBlock.
  int Fetch(const J& body, std::string* out) {
    return fs_.Request("POST", "/block/legacy/download", Compact(body), out,
                       {"Content-Type: application/json", "v: 2"});
  }
  // The sequential downloader's road: v2 prepare, then one POST per stub.
  std::string DownloadByStubs(uint64_t xid) {
    // The checks here are EXPECT, not ASSERT, because gtest's fatal checks need a function that
    // returns void. Payloads are joined in the order the stubs are listed, so a caller comparing
    // the whole file's SHA-1 also proves that order.
    J b;
    b["xid"] = U(xid);
    J p = Call("/v2/cairn/file/download/prepare", b);
    EXPECT_EQ(p["code"].asInt(), 0);
    std::string file;
    for (const auto& e : p["data"]["stub"]) {
      J req;
      req["token"] = token_;
      req["xid"] = p["data"]["xid"];
      req["bid"] = e["i"];
      req["stub"] = e["t"];
      req["sha1"] = e["s"];
      std::string body;
      EXPECT_EQ(Fetch(req, &body), 200);
      BlockAnswer a;
      EXPECT_TRUE(ParseBlockAnswer(body, a)) << body.substr(0, 200);
      EXPECT_EQ(Sha1Hex(a.payload), e["s"].asString());
      EXPECT_EQ(testsupport::Md5Hex(a.payload), e["w"].asString());
      file += a.payload;
    }
    return file;
  }
  // Builds what an uploader announces: index, MD5 ("w") and SHA-1 ("s") of each block. For kBlock
  // + 100 bytes the offsets are 0 and 4194304, and substr cuts the second block to 100 bytes. No
  // bytes give an empty array.
  static J Offers(const std::string& bytes) {
    J info(Json::arrayValue);
    for (size_t off = 0, i = 0; off < bytes.size(); off += kBlock, ++i) {
      std::string b = bytes.substr(off, kBlock);
      J o;
      o["i"] = U(i);
      o["w"] = testsupport::Md5Hex(b);
      o["s"] = Sha1Hex(b);
      info.append(o);
    }
    return info;
  }
  // The request names no file, index or stub; it carries just the bytes and the token. The type is
  // a whole header line, so a test can replace it.
  int PostBlock(const std::string& bytes, const std::string& token, const std::string& type = "Content-Type:") {
    std::string body;
    return fs_.Request("POST", "/block/legacy/upload", bytes, &body,
                       {type, "Connection: Keep-Alive", "X-Auth-Token: " + token});
  }
};

TEST_F(Legacy, PrepareListsStubsAndTheBlockAnswerCarriesAHeaderAndThePayload) {
  uint64_t docs = Find(home_, "Documents", 1), report = Find(docs, "report.bin", 0);
  J b;
  b["xid"] = U(report);
  b["fileVer"] = U(1);
  J p = Call("/v2/cairn/file/download/prepare", b);
  ASSERT_EQ(p["code"].asInt(), 0);
  // block_max is the highest index, not the count: three blocks give 2, and a file without blocks
  // gives -1 further down.
  EXPECT_EQ(p["data"]["block_max"].asInt(), 2);
  EXPECT_EQ(p["data"]["file_version"].asInt(), 1);
  EXPECT_EQ(p["data"]["xid"].asUInt64(), report);
  ASSERT_EQ(p["data"]["stub"].size(), 3u);

  std::string file = DownloadByStubs(report);
  EXPECT_EQ(file.size(), 2 * kBlock + 12345);
  EXPECT_EQ(Sha1Hex(file), Info(report)["sha1"].asString());

  // The middle block is a full one, so its length field must be exactly 400000.
  J e = p["data"]["stub"][1];
  J req;
  req["token"] = token_;
  req["xid"] = U(report);
  req["bid"] = e["i"];
  req["stub"] = e["t"];
  req["sha1"] = e["s"];
  std::string body;
  ASSERT_EQ(Fetch(req, &body), 200);
  BlockAnswer a;
  ASSERT_TRUE(ParseBlockAnswer(body, a));
  // Fields 2, 3 and 6 repeat the file id, SHA-1 and stub of the request; field 4 is not checked.
  EXPECT_EQ(a.fields[1], "0");
  EXPECT_EQ(a.fields[2], std::to_string(report));
  EXPECT_EQ(a.fields[3], e["s"].asString());
  EXPECT_EQ(a.fields[5], "1");
  EXPECT_EQ(a.fields[6], e["t"].asString());
  EXPECT_EQ(a.fields[7], "1");
  EXPECT_EQ(a.fields[8], "400000");

  // Failures carry an error status and no ";", so they are never a payload.
  std::string alice = fs_.Login("alice", "alice123");
  // Each body is the request that just succeeded with one member changed or removed, so the status
  // can only come from that change.
  struct Case {
    std::string what;
    J body;
    int status;
  } cases[] = {
      {"another sha1",
       [&] {
         J r = req;
         r["sha1"] = std::string(40, 'a');
         return r;
       }(),
       404},
      {"another index",
       [&] {
         J r = req;
         // Index 2 exists in this file, but the stub and SHA-1 sent belong to block 1. The three
         // must agree.
         r["bid"] = 2;
         return r;
       }(),
       404},
      {"unknown stub",
       [&] {
         J r = req;
         r["stub"] = "nope";
         return r;
       }(),
       404},
      {"no token",
       [&] {
         J r = req;
         r.removeMember("token");
         return r;
       }(),
       401},
      {"a user who cannot read it",
       [&] {
         J r = req;
         // Lack of read access gives the same 404 as an unknown stub, so the status does not tell
         // the two apart.
         r["token"] = alice;
         return r;
       }(),
       404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fetch(c.body, &body), c.status) << c.what;
    EXPECT_EQ(body.find(';'), std::string::npos) << c.what;
  }
  // Sent without Fetch, which would turn the text into valid JSON.
  EXPECT_EQ(fs_.Request("POST", "/block/legacy/download", "{not json", &body), 400);

  // An empty file has no block.
  b["xid"] = U(Find(home_, "empty.txt", 0));
  b.removeMember("fileVer");
  p = Call("/v2/cairn/file/download/prepare", b);
  EXPECT_EQ(p["data"]["block_max"].asInt(), -1);
  EXPECT_EQ(p["data"]["stub"].size(), 0u);
}

TEST_F(Legacy, CreateRawBlocksAndPartialCommitLikeTheOldestUploader) {
  // Two blocks, the second only 100 bytes long, so the upload can be committed while one is still
  // absent.
  std::string bytes = testsupport::Bytes(kBlock + 100, 7);
  J create;
  create["name"] = "legacy.bin";
  create["xid"] = U(home_);
  create["sha1"] = Sha1Hex(bytes);
  create["size"] = std::to_string(bytes.size());
  create["fileVer"] = "0";
  create["blockInfo"] = Offers(bytes);
  J c = Call("/v2/cairn/file/upload/create", create);
  ASSERT_EQ(c["code"].asInt(), 0) << Compact(c);
  uint64_t xid = c["data"]["xid"].asUInt64();
  int ver = c["data"]["file_version"].asInt();
  // This refers into c, which must stay unchanged while the stubs are used below.
  const J& stub = c["data"]["stub"];
  ASSERT_EQ(stub.size(), 2u);

  EXPECT_EQ(PostBlock(bytes.substr(0, kBlock), "bogus"), 401);
  EXPECT_EQ(PostBlock(bytes.substr(0, kBlock), token_), 200);
  // The token is good here, but no offer announced these bytes.
  EXPECT_EQ(PostBlock("nobody wants these bytes", token_), 404);

  J commit;
  commit["xid"] = U(xid);
  commit["fileVer"] = ver;
  commit["blockMax"] = U(1);
  commit["sha1"] = Sha1Hex(bytes);
  for (const auto& s : stub) {
    J e;
    e["i"] = s["i"];
    e["t"] = s["t"];
    e["w"] = "";
    e["s"] = "";
    commit["blockCommitInfo"].append(e);
  }
  J partial = Call("/v3/cairn/file/upload/commit", commit);
  // Code 0 alone does not mean the file is stored. Only block 0 has arrived, so data lists block 1
  // as still wanted; a finished commit has null data.
  ASSERT_EQ(partial["code"].asInt(), 0);
  ASSERT_TRUE(partial["data"].isArray());
  ASSERT_EQ(partial["data"].size(), 1u);
  EXPECT_EQ(partial["data"][0]["i"].asInt(), 1);
  EXPECT_EQ(partial["data"][0]["t"].asString(), stub[1]["t"].asString());

  // One byte above the block size is refused, and the open upload must survive it: the same commit
  // body succeeds below once block 1 arrives.
  EXPECT_EQ(PostBlock(std::string(kBlock + 1, 'x'), token_), 400);
  // A body sent with a form type is a block all the same.
  EXPECT_EQ(PostBlock(bytes.substr(kBlock), token_, "Content-Type: application/x-www-form-urlencoded"), 200);
  J done = Call("/v3/cairn/file/upload/commit", commit);
  ASSERT_EQ(done["code"].asInt(), 0);
  EXPECT_TRUE(done["data"].isNull()) << Compact(done);
  EXPECT_EQ(Sha1Hex(DownloadByStubs(xid)), Sha1Hex(bytes));

  // The same name again: 4010 with the file, so the uploader sends the update.
  J again = Call("/v2/cairn/file/upload/create", create);
  EXPECT_EQ(again["code"].asInt(), 4010);
  EXPECT_EQ(again["data"]["xid"].asUInt64(), xid);

  // A folder with that name: 11 with the folder in "__data__"."file".
  create["name"] = "Documents";
  J taken = Call("/v2/cairn/file/upload/create", create);
  EXPECT_EQ(taken["code"].asInt(), 11);
  EXPECT_EQ(taken["__data__"]["file"]["fileId"].asUInt64(), Find(home_, "Documents", 1));
  EXPECT_TRUE(taken["__data__"]["file"].isMember("opVer"));

  // Content the server holds (or no content): stored at once, 4006.
  create["name"] = "copy.bin";
  J held = Call("/v2/cairn/file/upload/create", create);
  EXPECT_EQ(held["code"].asInt(), 4006);
  EXPECT_EQ(Info(held["data"]["xid"].asUInt64())["sha1"].asString(), Sha1Hex(bytes));
  J empty;
  empty["name"] = "nothing.txt";
  empty["xid"] = U(home_);
  empty["sha1"] = Sha1Hex("");
  empty["size"] = "0";
  empty["blockInfo"] = J(Json::arrayValue);
  J e = Call("/v2/cairn/file/upload/create", empty);
  EXPECT_EQ(e["code"].asInt(), 4006);
  EXPECT_EQ(Info(e["data"]["xid"].asUInt64())["size"].asInt(), 0);

  // Offers that do not cover the size are refused.
  create["name"] = "short.bin";
  // One offer covers 4194304 of the 4194404 bytes. The server already holds this content, as
  // copy.bin showed, so 4001 instead of 4006 means coverage is checked first.
  create["blockInfo"].resize(1);
  EXPECT_EQ(Call("/v2/cairn/file/upload/create", create)["code"].asInt(), 4001);
}

TEST_F(Legacy, UpdateFormOfExistsAndTheTinyRequests) {
  uint64_t readme = Find(home_, "readme.txt", 0);
  // The first text must match the seeded file byte for byte, line feed included, or the 4005 for
  // unchanged content below would not come.
  std::string now = "Welcome to the demo space.\n", next = "Second text of the readme.\n";
  J up;
  up["xid"] = U(readme);
  up["sha1"] = Sha1Hex(now);
  up["size"] = std::to_string(now.size());
  up["blockInfo"] = Offers(now);
  EXPECT_EQ(Call("/v2/cairn/file/upload/exists", up)["code"].asInt(), 4005);

  up["sha1"] = Sha1Hex(next);
  up["size"] = std::to_string(next.size());
  up["blockInfo"] = Offers(next);
  J u = Call("/v2/cairn/file/upload/exists", up);
  ASSERT_EQ(u["code"].asInt(), 0) << Compact(u);
  EXPECT_EQ(u["data"]["xid"].asUInt64(), readme);
  // The new version number is given out before any bytes are sent, and the commit must name it.
  EXPECT_EQ(u["data"]["file_version"].asInt(), 2);
  ASSERT_EQ(u["data"]["stub"].size(), 1u);
  ASSERT_EQ(PostBlock(next, token_), 200);
  J commit;
  commit["xid"] = U(readme);
  commit["fileVer"] = 2;
  commit["blockMax"] = 0;
  commit["sha1"] = Sha1Hex(next);
  commit["blockCommitInfo"].append(u["data"]["stub"][0]);
  J done = Call("/v3/cairn/file/upload/commit", commit);
  EXPECT_EQ(done["code"].asInt(), 0);
  EXPECT_TRUE(done["data"].isNull());
  EXPECT_EQ(Info(readme)["file_version"].asInt(), 2);

  // Without "blockInfo" it stays the content check of the live engines.
  J plain;
  plain["xid"] = U(readme);
  plain["sha1"] = Sha1Hex(next);
  plain["size"] = U(next.size());
  J p = Call("/v2/cairn/file/upload/exists", plain);
  // The same matching content that gave 4005 with "blockInfo" gives 0 without it.
  EXPECT_EQ(p["code"].asInt(), 0);
  EXPECT_EQ(p["data"]["file_version"].asInt(), 2);
  EXPECT_FALSE(p["data"].isMember("stub"));
  J tiny = Call("/v1/cairn/file/tiny/upload/exists", plain);
  EXPECT_EQ(tiny["code"].asInt(), 0);
  EXPECT_EQ(tiny["data"]["xid"].asUInt64(), readme);
  EXPECT_EQ(tiny["data"]["file_version"].asInt(), 2);
  plain["sha1"] = std::string(40, 'b');
  EXPECT_EQ(Call("/v1/cairn/file/tiny/upload/exists", plain)["code"].asInt(), 4009);

  // The tiny create of an empty file sends no block: stored at once.
  J tc;
  tc["xid"] = U(home_);
  tc["name"] = "blank.txt";
  tc["sha1"] = Sha1Hex("");
  tc["size"] = U(0);
  tc["blockInfo"] = J(Json::arrayValue);
  J t = Call("/v1/cairn/file/tiny/upload/create", tc);
  ASSERT_EQ(t["code"].asInt(), 0) << Compact(t);
  EXPECT_EQ(t["data"]["upload_created"]["name"].asString(), "blank.txt");
  // The name is taken now. This route answers 4005, where the v2 create answers 4010.
  EXPECT_EQ(Call("/v1/cairn/file/tiny/upload/create", tc)["code"].asInt(), 4005);
}

FileServiceOptions TreeOptions() {
  FileServiceOptions o;
  o.extra_args = {"--seed-tree", "3:20"};
  return o;
}

class SeededTree : public Legacy {
 protected:
  // The options go down through the base constructors because --seed-tree is an argument of the
  // server process.
  SeededTree() : Legacy(TreeOptions()) {}
};

TEST_F(SeededTree, HasTheAskedDepthAndCountWithDownloadableBytes) {
  uint64_t root = Find(home_, "Tree", 1);
  // Fatal, because a walk from id 0 would make every later count meaningless.
  ASSERT_NE(root, 0u);
  std::deque<std::pair<uint64_t, int>> todo{{root, 0}};
  int deepest = 0, folders = 0, files = 0;
  std::set<std::string> digests;
  while (!todo.empty()) {
    // The pair is copied, since pop_front destroys the element a reference would point to.
    auto [xid, depth] = todo.front();
    todo.pop_front();
    ++folders;
    deepest = std::max(deepest, depth);
    J b;
    b["xid"] = U(xid);
    b["name"] = "";
    J children = Call("/v1/cairn/level/search", b)["data"];
    // The walk relies on the answer holding direct children only; deeper items would be counted
    // twice and at the wrong depth.
    for (const auto& child : children) {
      if (child["xtype"].asInt() == 1) {
        todo.emplace_back(child["xid"].asUInt64(), depth + 1);
        continue;
      }
      ++files;
      J info = Info(child["xid"].asUInt64());
      std::string bytes = DownloadByStubs(child["xid"].asUInt64());
      EXPECT_EQ(bytes.size(), info["size"].asUInt64());
      EXPECT_EQ(Sha1Hex(bytes), info["sha1"].asString());
      digests.insert(info["sha1"].asString());
      // Shorter files could miss the bound by chance. 256 random bytes hold about 162 different
      // values, well above 64, while a fill holds one.
      if (bytes.size() >= 256) {  // real bytes, not a fill
        EXPECT_GT(std::set<char>(bytes.begin(), bytes.end()).size(), 64u) << child["name"];
      }
    }
  }
  EXPECT_EQ(deepest, 3);
  // Tree itself is counted. Two subfolders in each folder down to depth 3 give 1 + 2 + 4 + 8 = 15.
  EXPECT_EQ(folders, 15);
  EXPECT_EQ(files, 20);
  EXPECT_EQ(digests.size(), 20u) << "every file holds bytes of its own";
}

// The shapes are a missing count, a depth too low or too high, a negative count, a count that is
// no number, and a third part. Each gets a process of its own, which must fail to start.
TEST(SeedTreeOption, RefusesMalformedShapes) {
  for (const char* arg : {"3", "0:5", "13:5", "3:-1", "3:x", "3:5:1"}) {
    FileServiceOptions o;
    o.extra_args = {"--seed-tree", arg};
    FileServiceProcess fs(o);
    EXPECT_FALSE(fs.ok()) << arg;
  }
}

}  // namespace
