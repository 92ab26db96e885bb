#pragma once
// Files on both sides and the rows that name them, for the tests that run
// Shuttled as a process.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "LedgerJson.h"
#include "ShuttledWorld.h"
#include "TestData.h"

namespace shuttledtest {

using namespace std::chrono;
using testsupport::Bytes;
using testsupport::ReadAll;
using testsupport::Sha1Hex;

constexpr uint64_t kMiB = 1024 * 1024;

class ShuttledProcess : public shuttledtest::World {
 protected:
  struct File {
    std::string name;
    std::string bytes;
    Remote remote;
  };

  // `n` files of the stand-in, sizes taken in turn from `sizes`.
  std::vector<File> RemoteFiles(const std::string& prefix, int n, const std::vector<size_t>& sizes) {
    std::vector<File> files;
    for (int i = 0; i < n; ++i) {
      File f;
      f.name = prefix + std::to_string(i) + ".bin";
      f.bytes = Bytes(sizes[i % sizes.size()], 1000 + i);
      f.remote = Import(f.name, f.bytes);
      files.push_back(std::move(f));
    }
    return files;
  }
  std::vector<File> LocalFiles(const std::string& prefix, int n, const std::vector<size_t>& sizes) {
    std::vector<File> files;
    for (int i = 0; i < n; ++i) {
      File f;
      f.name = prefix + std::to_string(i) + ".bin";
      f.bytes = Bytes(sizes[i % sizes.size()], 5000 + i);
      testsupport::WriteAll(uploadDir + "/" + f.name, f.bytes);
      files.push_back(std::move(f));
    }
    return files;
  }
  // A file of `size` bytes (`seed`) where a task of `type` takes it from:
  // on the stand-in for a download (0), in the upload folder for an upload.
  File FileFor(int type, const std::string& name, size_t size, uint32_t seed) {
    File f;
    f.name = name;
    f.bytes = Bytes(size, seed);
    if (type == 0)
      f.remote = Import(f.name, f.bytes);
    else
      testsupport::WriteAll(uploadDir + "/" + f.name, f.bytes);
    return f;
  }
  // The task of `type` for `f` handed to Shuttled; the answer's code.
  int Queue(int type, const File& f) {
    return Invoke(type == 0 ? "downloadFiles" : "uploadFiles", type == 0 ? DownloadRows({f}) : UploadRows({f}))["code"]
        .asInt();
  }
  // The last end reported for task `id` of `type`, once one came (null
  // after `timeout`).
  Json::Value LastEnd(int type, uint64_t id, seconds timeout = seconds(60)) {
    Json::Value end;
    ui->WaitFor(
        [&](auto&) {
          for (auto& e : ui->Ends())
            if (e["type"].asInt() == type && e["taskid"].asUInt64() == id) end = e;
          return !end.isNull();
        },
        timeout);
    return end;
  }
  Json::Value DownloadRows(const std::vector<File>& files) {
    Json::Value rows(Json::arrayValue);
    for (const auto& f : files) {
      Json::Value r;
      r["XID"] = Json::UInt64(f.remote.xid);
      r["VERSION"] = Json::UInt64(f.remote.version);
      r["FILE_SIZE"] = Json::UInt64(f.bytes.size());
      r["NAME"] = f.name;
      r["PATH"] = downloadDir;
      r["P_XID"] = Json::UInt64(home_);
      r["SPACE_TYPE"] = 0;
      r["STATUS"] = 0;
      rows.append(r);
    }
    return rows;
  }
  Json::Value UploadRows(const std::vector<File>& files) {
    Json::Value rows(Json::arrayValue);
    for (const auto& f : files) {
      Json::Value r;
      r["NAME"] = f.name;
      r["PATH"] = uploadDir + "/" + f.name;
      r["P_XID"] = Json::UInt64(home_);
      r["FILE_SIZE"] = Json::UInt64(f.bytes.size());
      r["SPACE_TYPE"] = 0;
      r["FILE_TYPE"] = 0;
      r["STATUS"] = 0;
      rows.append(r);
    }
    return rows;
  }
  static std::set<uint64_t> AsSet(const std::vector<uint64_t>& v) { return {v.begin(), v.end()}; }
  bool WaitDone(int type, size_t n, seconds timeout) {
    return ui->WaitFor([&](const std::vector<UiListener::Call>&) { return AsSet(ui->Completed(type, 3)).size() >= n; },
                       timeout);
  }
  // Statuses reported by "complete_tf_items" of `type`, by task id (the last report wins).
  std::map<uint64_t, int> Reported(int type) {
    std::map<uint64_t, int> out;
    for (auto& c : ui->Calls("complete_tf_items"))
      if (c.data["type"].asInt() == type)
        for (const auto& item : c.data["data"]) out[item["taskid"].asUInt64()] = item["status"].asInt();
    return out;
  }
  // The partial files ("<name>.<task>.vtd", ".vtd.cfg") of downloads of
  // `name` in the download folder.
  std::vector<std::string> PartialFilesOf(const std::string& name) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(downloadDir)) {
      const std::string left = e.path().filename().string();
      if (left.rfind(name + ".", 0) == 0 && left.find(".vtd", name.size()) != std::string::npos) found.push_back(left);
    }
    return found;
  }
  void ExpectDownloaded(const std::vector<File>& files) {
    for (const auto& f : files) {
      const std::string path = downloadDir + "/" + f.name;
      ASSERT_TRUE(testsupport::FileExists(path)) << f.name;
      EXPECT_EQ(Sha1Hex(ReadAll(path)), Sha1Hex(f.bytes)) << f.name;
      EXPECT_TRUE(PartialFilesOf(f.name).empty()) << f.name;
    }
  }
  // Each upload is on the stand-in once, with its size, and no other item
  // of the same stem appeared.
  void ExpectUploaded(const std::vector<File>& files) {
    auto items = RootItems();
    for (const auto& f : files) {
      ASSERT_TRUE(items.count(f.name)) << f.name;
      EXPECT_FALSE(items.count(f.name + "#dup")) << f.name;
      EXPECT_EQ(items[f.name]["xsize"].asUInt64(), f.bytes.size()) << f.name;
    }
    size_t uploadsThere = 0;
    for (auto& [name, item] : items)
      if (name.rfind("up-", 0) == 0) ++uploadsThere;
    EXPECT_EQ(uploadsThere, files.size());
  }
};

}  // namespace shuttledtest
