// Stored block files of the older download engine: header parsing with its
// odd fields, short payloads, loading, payload SHA-1 and the request body.
#include <string>

#include <gtest/gtest.h>

#include "StringHelper.h"
#include "TempHome.h"
#include "TestData.h"
#include "transfer/legacy/StoredBlock.h"

namespace {

using namespace legacy_blocks;

TEST(StoredBlocks, ParsesHeaderAndPayload) {
  struct Case {
    const char* name;
    std::string text;
    uint64_t xid;
    std::string sha1;
    // The length the header declares, read as hexadecimal and kept even when fewer bytes follow:
    // "ff" gives 255 while the payload is just "short".
    uint64_t size;
    std::string payload;
  };
  // Bare values in the usual field order parse too, so a name before '=' isn't required. The
  // header ends at the first LF; later ';', '=' and LF bytes belong to the payload, which is cut
  // to the declared size: "abcdef" with size 3 gives "abc".
  const Case cases[] = {
      {"full", std::string("CAIRNBLK/1;code=0;xid=12;sha1=ab;md5=cd;bid=3;stub=T;ver=7;size=5\nhello"), 12, "ab", 5,
       "hello"},
      {"no '=' keeps the whole field", "X;0;12;ab;cd;3;T;7;3\nabcdef", 12, "ab", 3, "abc"},
      {"empty value", "X;code=;xid=;sha1=;md5=;bid=;stub=;ver=;size=\npayload", 0, "", 0, ""},
      {"payload shorter than said", "X;code=0;xid=1;sha1=s;md5=m;bid=0;stub=t;ver=1;size=ff\nshort", 1, "s", 255,
       "short"},
      {"hex size, payload with ';' and LF",
       std::string("X;code=0;xid=1;sha1=s;md5=m;bid=0;stub=t;ver=1;size=a\n;;\n\n;a=bcdef"), 1, "s", 10,
       ";;\n\n;a=bcd"},
  };
  for (const Case& c : cases) {
    // A fresh record per case, because a parse can leave old values standing, as the JSON text
    // below shows.
    StoredBlock b;
    ParseStoredBlock(c.text, b);
    EXPECT_EQ(b.xid, c.xid) << c.name;
    EXPECT_EQ(b.sha1, c.sha1) << c.name;
    EXPECT_EQ(b.payload_size, c.size) << c.name;
    EXPECT_EQ(b.payload, c.payload) << c.name;
  }
  StoredBlock b;
  ParseStoredBlock(std::string("CAIRNBLK/1;code=-4;xid=12;sha1=ab;md5=cd;bid=3;stub=T;ver=7;size=0\n"), b);
  EXPECT_EQ(b.tag, "CAIRNBLK/1");
  EXPECT_EQ(b.code, -4);
  EXPECT_EQ(b.md5, "cd");
  EXPECT_EQ(b.bid, 3u);
  EXPECT_EQ(b.stub, "T");
  EXPECT_EQ(b.version, 7u);

  StoredBlock kept;
  kept.xid = 9;
  // Text without the header form leaves the record unchanged, so the preset xid survives.
  ParseStoredBlock("{\"code\":404}", kept);
  EXPECT_EQ(kept.xid, 9u);
}

TEST(StoredBlocks, LoadChecksAndBody) {
  testsupport::TempHome home;
  const std::string path = home.file("b.blk");
  testsupport::WriteAll(path, "X;code=0;xid=1;sha1=s;md5=m;bid=0;stub=t;ver=1;size=3\nabc");
  StoredBlock b;
  ASSERT_TRUE(LoadStoredBlock(Utf8ToWide(path), b));
  // This is the SHA-1 of "abc": the digest covers the payload alone and ignores the header's own
  // sha1 field, "s".
  EXPECT_EQ(StoredBlockSha1(b), "a9993e364706816aba3e25717850c26c9cd0d89d");

  StoredBlock untouched;
  // Preset so that a failed load that cleared or overwrote the record would show.
  untouched.stub = "keep";
  EXPECT_FALSE(LoadStoredBlock(Utf8ToWide(home.file("missing.blk")), untouched));
  EXPECT_EQ(untouched.stub, "keep");

  BlockRequestInfo info;
  info.token = "tok";
  info.xid = 5;
  info.bid = 2;
  info.sha1 = "s";
  // Exact text match: keys are sorted, unset strings are sent as "", and a newline ends the body.
  EXPECT_EQ(BlockRequestBody(info),
            "{\"bid\":2,\"md5\":\"\",\"sha1\":\"s\",\"stub\":\"\",\"token\":\"tok\",\"xid\":5}\n");
}

}  // namespace
