#pragma once
// Fixture of the upload engine tests: the stand-in file service, a logged-in
// user, GLobalData pointed at it, and helpers to run an upload through the
// factory and read a stored file back through the block download requests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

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
#include "session/TransferKeyFetch.h"
#include "transfer/BlockCrypto.h"
#include "transfer/UpFileFactory.h"

namespace uptest {

using namespace VRFILE_UPDOWN;

class UploadFixture : public coretest::StandInFixture {
 protected:
  void SetUp() override { Start(0); }

  UpInfo Request(const std::string& local, const std::string& name) {
    UpInfo up;
    up.parentXid = home_;
    up.token = token_;
    up.localPath = Utf8ToWide(local);
    up.fileName = Utf8ToWide(name);
    up.encrypt = encrypt_;
    up.keyInfo = GLobalData::GetInstance().GetEncryptKeyInfo();
    return up;
  }
  std::string Local(const std::string& name, const std::string& bytes) {
    const std::string path = home.file(name);
    testsupport::WriteAll(path, bytes);
    return path;
  }

  // The stored file, read back through the block download requests (and
  // decrypted when transfers are encrypted).
  std::string Download(uint64_t xid) {
    int64_t ver = 0, max = 0;
    final_block_list blocks;
    EXPECT_EQ(DownloadAPI::PreDownloadBundle(token_, ver, max, xid, blocks), Err_None);
    // The first answer lists at most 16 blocks; the rest in diffs of 16.
    for (int32_t next = static_cast<int32_t>(blocks.size()); next <= max;) {
      std::vector<int32_t> want;
      for (; next <= max && want.size() < 16; ++next) want.push_back(next);
      DownloadAPI api;
      EXPECT_EQ(api.DiffDownloadBundle(token_, ver, xid, want, blocks), Err_None);
    }
    VAesFileVR3::CBlockKey key("CDownFileHlp");
    std::string back;
    for (const auto& b : blocks) {
      CHttpDown get;
      const std::string url = server_api::make_url_string(fs_->host_slashes(), b->stub, false);
      get.setURL(url.c_str());
      get.setVrSendHeader(b->headers);
      EXPECT_EQ(get.perform(), Err_None);
      if (encrypt_)
        EXPECT_EQ(key.DecryptBlock(back, GLobalData::GetInstance().GetEncryptKeyInfo(), get.m_block.data(),
                                   static_cast<int>(get.m_block.size())),
                  Err_None);
      else
        back += get.m_block;
    }
    return back;
  }
  // Item id of a file by name in the home folder (0 when absent).
  uint64_t FileXid(const std::string& name) {
    Json::Value body;
    body["token"] = token_;
    body["xid"] = static_cast<Json::UInt64>(home_);
    body["pageMax"] = 1000;
    Json::Value list = fs_->Api("/v1/cairn/dir/cage/page/list", body);
    EXPECT_EQ(list["code"].asInt(), 0);
    for (const auto& item : list["data"])
      if (item["name"].asString() == name) return item["xid"].asUInt64();
    return 0;
  }
};

// A sparse file of `size` bytes (holes read as zeros).
inline bool SparseFile(const std::string& path, uint64_t size) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}
inline bool WriteAt(const std::string& path, uint64_t offset, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

}  // namespace uptest
