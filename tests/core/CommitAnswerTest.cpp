// What every upload engine takes from the commit: a code-0 answer that does
// not name the committed item leaves the upload failed (the service holds no
// such file), and the version an engine reports is the one the commit
// stored, also where the create announced another. The live engines (one
// block, blocks, huge) and the legacy ones (one block, blocks, huge,
// the oldest uploader) against the stand-in file service.
#include <functional>
#include <memory>
#include <string>

#include "UploadEngineSupport.h"
#include "transfer/legacy/CairnUploader.h"
#include "transfer/legacy/VRFileUpload.h"
#include "transfer/upload/BigFileUpload.h"
#include "transfer/upload/HugeFileUpload.h"
#include "transfer/upload/TinyFileUpload.h"

namespace {

using namespace VRFILE_UPDOWN;
using testsupport::Sha1Hex;

constexpr uint64_t kB = kBlockSize;

// One engine: how it is made, the commit path it uses, the size it handles.
struct EngineKind {
  const char* name;
  const char* commitPath;
  uint64_t size;
  std::function<std::unique_ptr<IFileUpload>(const UpInfo&, const std::string& work)> make;
};

std::unique_ptr<IFileUpload> Live(IFileUpload* engine, const UpInfo& info) {
  engine->Init(info);
  return std::unique_ptr<IFileUpload>(engine);
}

template <typename Legacy>
std::unique_ptr<IFileUpload> Old(const UpInfo& info, const std::string& work) {
  return std::make_unique<Legacy>(info.token, "", info.parentXid, info.localPath, Utf8ToWide(work), info.fileName);
}

const EngineKind kEngines[] = {
    {"one block", "/v1/cairn/file/tiny/upload/commit", 10,
     [](const UpInfo& i, const std::string&) { return Live(new CTinyFileUpload(), i); }},
    {"blocks", "/v3/cairn/file/upload/commit", kB + 1,
     [](const UpInfo& i, const std::string&) { return Live(new CBigFileUpload(), i); }},
    {"huge", "/v1/cairn/file/huge/upload/commit", 2 * kB + 3,
     [](const UpInfo& i, const std::string&) { return Live(new CHugeFileUpload(), i); }},
    {"legacy one block", "/v1/cairn/file/tiny/upload/commit", 10, Old<CVRTinyFileUpload>},
    {"legacy blocks", "/v3/cairn/file/upload/commit", kB + 1, Old<CVRFileUpload>},
    {"legacy huge", "/v3/cairn/file/upload/commit", kB + 1, Old<CVRHugeFileUpload>},
};

class CommitAnswers : public uptest::UploadFixture {
 protected:
  std::string Work() const { return home.file("work"); }

  // The oldest uploader, as its callers drive it: the commit result and the
  // version it keeps.
  ErrorNo Cairn(const std::string& local, const std::string& name, uint64_t xid, uint64_t& version) {
    auto d = std::make_shared<CUploadData>(Utf8ToWide(local), Utf8ToWide(Work()));
    d->parentId = home_;
    d->set_token(token_);
    d->set_fileName(Utf8ToWide(name));
    d->xid = xid;
    d->fileVersion = version;
    CairnUploader up(d);
    up.SetUploadUrl(fs_->api_host(), fs_->base_url() + "/block/legacy/upload");
    up.setCancelDelegate([] { return false; });
    const ErrorNo code = up.Start(xid == 0);
    version = d->fileVersion;
    return code;
  }

  // Opens an upload of another new version of the file `name` and leaves it
  // open, as a client stopped half-way does: the next create of a version is
  // announced one higher than the version the commit will store.
  void LeaveAnUploadOpen(const std::string& name) {
    const std::string stale = "a stale upload";
    Json::Value offer;
    offer["i"] = 0;
    offer["s"] = Sha1Hex(stale);
    offer["w"] = "";
    offer["z"] = static_cast<Json::UInt64>(stale.size());
    Json::Value body;
    body["token"] = token_;
    body["xid"] = static_cast<Json::UInt64>(home_);
    body["name"] = name;
    body["sha1"] = Sha1Hex(stale);
    body["size"] = static_cast<Json::UInt64>(stale.size());
    body["blockInfo"].append(offer);
    ASSERT_EQ(fs_->Api("/v3/cairn/file/upload/create", body)["code"].asInt(), 0);
  }

  uint64_t ServerVersion(uint64_t xid) {
    Json::Value body;
    body["token"] = token_;
    body["xid"] = static_cast<Json::UInt64>(xid);
    return fs_->Api("/v1/cairn/info", body)["data"]["file_version"].asUInt64();
  }
};

// The answers a lying or broken service (or a proxy) may give to a commit
// that it never ran.
const char* const kUnproven[] = {
    R"({"code":0})",
    R"({"code":0,"data":null})",
    R"({"code":0,"data":{}})",
    R"({"code":0,"data":{"committed":null}})",
};

TEST_F(CommitAnswers, ACommitWithoutTheCommittedItemIsNoSuccess) {
  int n = 0;
  for (const EngineKind& e : kEngines) {
    for (const char* body : kUnproven) {
      SCOPED_TRACE(std::string(e.name) + " " + body);
      const std::string name = "unproven-" + std::to_string(n++) + ".bin";
      const std::string local = Local(name, testsupport::Bytes(e.size, static_cast<uint32_t>(n)));
      ASSERT_TRUE(fs_->ResetHooks());
      ASSERT_TRUE(fs_->ForceStatusBody(e.commitPath, 200, body, 1));
      auto engine = e.make(Request(local, name), Work());
      engine->setCancelDelegate([] { return false; });
      EXPECT_NE(engine->perform(), Err_None);
      EXPECT_EQ(fs_->Counter(e.commitPath), 1);
      EXPECT_EQ(FileXid(name), 0u) << "the service holds no such file";
    }
  }
  // The oldest uploader's commit answer names no item at all: the item's
  // record must show the content. (It reads a "data" object with a member
  // as blocks still missing and commits again: every commit gets the answer.)
  for (const char* body : kUnproven) {
    SCOPED_TRACE(std::string("oldest ") + body);
    const std::string name = "unproven-" + std::to_string(n++) + ".bin";
    ASSERT_TRUE(fs_->ResetHooks());
    ASSERT_TRUE(fs_->ForceStatusBody("/v3/cairn/file/upload/commit", 200, body, -1));
    uint64_t version = 0;
    EXPECT_NE(Cairn(Local(name, testsupport::Bytes(kB + 1, n)), name, 0, version), Err_None);
    EXPECT_EQ(FileXid(name), 0u);
  }
}

TEST_F(CommitAnswers, TheVersionReportedIsTheOneTheCommitStored) {
  int n = 0;
  for (const EngineKind& e : kEngines) {
    SCOPED_TRACE(e.name);
    const std::string name = "versions-" + std::to_string(n++) + ".bin";
    const uint64_t xid = Import(name, "first")["xid"].asUInt64();
    ASSERT_NE(xid, 0u);
    LeaveAnUploadOpen(name);
    const std::string data = testsupport::Bytes(e.size, static_cast<uint32_t>(100 + n));
    auto engine = e.make(Request(Local(name, data), name), Work());
    engine->setCancelDelegate([] { return false; });
    ASSERT_EQ(engine->perform(), Err_None);
    EXPECT_EQ(engine->GetFileId(), xid);
    EXPECT_EQ(ServerVersion(xid), 2u);
    EXPECT_EQ(engine->GetFileVersion(), ServerVersion(xid));
    EXPECT_TRUE(Download(xid) == data);
  }
  const std::string name = "versions-oldest.bin";
  const uint64_t xid = Import(name, "first")["xid"].asUInt64();
  LeaveAnUploadOpen(name);
  uint64_t version = 1;
  const std::string data = testsupport::Bytes(kB + 1, 300);
  ASSERT_EQ(Cairn(Local(name, data), name, xid, version), Err_None);
  EXPECT_EQ(ServerVersion(xid), 2u);
  EXPECT_EQ(version, 2u);
}

}  // namespace
