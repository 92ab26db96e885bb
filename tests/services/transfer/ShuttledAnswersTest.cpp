// Shuttled as a process between the stand-in, Ledgerd and a listener: an
// upload whose commit answer does not name the committed item is a failure
// that can be started again, never a completed row; so is a download whose
// block list lies, or whose item record cannot be used; a download never
// replaces the user's own file; requests it cannot use get an error code
// with a message over real RPC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "ProcessFixture.h"
#include "rpc/rpc.h"

using namespace shuttledtest;

namespace {

using ShuttledAnswers = ShuttledProcess;

TEST_F(ShuttledAnswers, AnUploadWhoseCommitIsNotProvenFailsAndCanBeStartedAgain) {
  // One file for the one-block engine, one for the block engine.
  auto ups = LocalFiles("up-", 2, {3000, 4 * kMiB + 5});
  ASSERT_TRUE(fs->ForceStatusBody("/v1/cairn/file/tiny/upload/commit", 200, R"({"code":0,"data":{}})", 1));
  ASSERT_TRUE(fs->ForceStatusBody("/v3/cairn/file/upload/commit", 200, R"({"code":0,"data":{"committed":null}})", 1));
  StartShuttled();
  HandOverAndStart();
  EXPECT_EQ(Invoke("uploadFiles", UploadRows(ups))["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return ui->Calls("complete_tf_item").size() >= 2; }, seconds(60)))
      << RunLog().substr(0, 3000);
  for (auto& c : ui->Calls("complete_tf_item")) {
    EXPECT_EQ(c.data["status"].asInt(), 5) << ledger_json::WriteCompact(c.data);
    EXPECT_EQ(c.data["code"].asInt(), 13) << ledger_json::WriteCompact(c.data);
  }
  auto items = RootItems();
  for (auto& f : ups) EXPECT_FALSE(items.count(f.name)) << f.name;
  // The rows stay in the task table, failed; nothing reached the completed one.
  Json::Value rows = Db("getFromUploadFile", R"({"id":0,"count":50})");
  ASSERT_EQ(rows["data"].size(), 2u) << ledger_json::WriteCompact(rows);
  for (auto& r : rows["data"]) EXPECT_EQ(r["STATUS"].asInt(), 5);
  EXPECT_TRUE(Db("getFromCompleteFile", R"({"taskid":100000000,"count":200})")["data"].empty());

  // Started again (the service now answers as it should), both complete.
  Json::Value ids(Json::arrayValue);
  for (auto& r : rows["data"]) {
    Json::Value o(Json::objectValue);
    o["taskid"] = r["ID"];
    ids.append(o);
  }
  EXPECT_EQ(Invoke("startUploadFiles", ids)["code"].asInt(), 0);
  ASSERT_TRUE(WaitDone(1, 2, seconds(60))) << RunLog().substr(0, 3000);
  ExpectUploaded(ups);
}

// Each lying block list of a download's prepare answer ends the task failed
// with a code, written to the run log as an error with that code, with
// nothing under the file's name and its working files kept; started again
// once the service answers truly, every file completes byte for byte.
TEST_F(ShuttledAnswers, DownloadsUnderLyingBlockListsFailAndCompleteWhenStartedAgain) {
  struct Case {
    const char* name;
    const char* edit;
    int code;
  } cases[] = {
      {"block 1 gets block 0's entry", R"({"entry":1,"copy_from":0,"with_index":true})", 810},
      {"block 1 gets block 0's ticket and digest", R"({"entry":1,"copy_from":0})", 9000},
      {"block 1 missing", R"({"entry":1,"drop":true})", 810},
      {"a short block list", R"({"set":{"block_max":1}})", 810},
      {"a wrong digest", R"({"entry":1,"set":{"s":"0123456789012345678901234567890123456789"}})", 9000},
      {"a block past the end", R"({"entry":2,"set":{"i":3}})", 810},
  };
  const size_t n = sizeof cases / sizeof cases[0];
  auto downs = RemoteFiles("lie-", static_cast<int>(n), {3 * kMiB * 4 - 11});
  StartShuttled();
  HandOverAndStart();
  Json::Value ids(Json::arrayValue);
  for (size_t k = 0; k < n; ++k) {
    SCOPED_TRACE(cases[k].name);
    Json::Value edit;
    ASSERT_TRUE(Json::Reader().parse(cases[k].edit, edit));
    ASSERT_TRUE(fs->Rewrite("/v3/cairn/file/download/prepare", edit));
    // One at a time, so that the rule meets this download's prepare.
    EXPECT_EQ(Invoke("downloadFiles", DownloadRows({downs[k]}))["code"].asInt(), 0);
    const uint64_t id = k + 1;
    Json::Value end;
    ASSERT_TRUE(ui->WaitFor(
        [&](auto&) {
          for (auto& e : ui->Ends())
            if (e["type"].asInt() == 0 && e["taskid"].asUInt64() == id) end = e;
          return !end.isNull();
        },
        seconds(60)))
        << RunLog().substr(0, 3000);
    EXPECT_EQ(end["status"].asInt(), 5) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["code"].asInt(), cases[k].code) << ledger_json::WriteCompact(end);
    const std::string path = downloadDir + "/" + downs[k].name;
    EXPECT_FALSE(testsupport::FileExists(path));
    EXPECT_TRUE(testsupport::FileExists(path + "." + std::to_string(id) + ".vtd")) << "the task's partial file";
    // A failure, not a stop: an error line with the code.
    const std::string log = RunLog();
    EXPECT_NE(log.find("error : 下载文件失败：" + path + "，code = " + std::to_string(cases[k].code) +
                       " taskid = " + std::to_string(id)),
              std::string::npos)
        << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    Json::Value o(Json::objectValue);
    o["taskid"] = Json::UInt64(id);
    ids.append(o);
  }
  Json::Value rows = Db("getFromDownloadFile", R"({"id":0,"count":50})");
  ASSERT_EQ(rows["data"].size(), n) << ledger_json::WriteCompact(rows);
  for (auto& r : rows["data"]) EXPECT_EQ(r["STATUS"].asInt(), 5);
  EXPECT_TRUE(Db("getFromCompleteFile", R"({"taskid":100000000,"count":200})")["data"].empty());

  ASSERT_TRUE(fs->ResetHooks());
  EXPECT_EQ(Invoke("startDownloadFiles", ids)["code"].asInt(), 0);
  ASSERT_TRUE(WaitDone(0, n, seconds(120))) << RunLog().substr(0, 3000);
  ExpectDownloaded(downs);
}

// A prepare answer describing far more blocks than the file has is refused
// as it arrives (its length not announced, found only while reading): the
// download fails with 13 and nothing under its name, and
// Shuttled's memory stays near what it held before (parsed whole, the
// 100 000 descriptions of some 17 MB took over 150 MB).
TEST_F(ShuttledAnswers, APrepareAnswerFarLongerThanTheFilesBlocksIsRefusedUnread) {
  auto downs = RemoteFiles("long-list-", 1, {4 * kMiB + 5});
  const std::string entry =
      R"({"i":1,"t":"/block/download/0123456789abcdef0123456789abcdef","s":"0123456789abcdef0123456789abcdef01234567",)"
      R"("w":"0123456789abcdef0123456789abcdef","m":{"x-block-auth":"0123456789abcdef"}})";
  ASSERT_TRUE(fs->Bulk("/v3/cairn/file/download/prepare",
                       R"({"code":0,"msg":"ok","data":{"xid":)" + std::to_string(downs[0].remote.xid) +
                           R"(,"file_version":1,"block_max":1,"bundle":[)",
                       entry, 100000, "]}}", 1, true));
  StartShuttled();
  HandOverAndStart();
  const long before = testsupport::PeakResidentKiB(shuttled->pid());
  ASSERT_GT(before, 0);
  EXPECT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  Json::Value end;
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) {
        for (auto& e : ui->Ends())
          if (e["type"].asInt() == 0 && e["taskid"].asUInt64() == 1) end = e;
        return !end.isNull();
      },
      seconds(60)))
      << RunLog().substr(0, 3000);
  EXPECT_EQ(end["status"].asInt(), 5) << ledger_json::WriteCompact(end);
  EXPECT_EQ(end["code"].asInt(), 13) << ledger_json::WriteCompact(end);
  EXPECT_FALSE(testsupport::FileExists(downloadDir + "/" + downs[0].name));
  EXPECT_TRUE(testsupport::PeakGrewLessThan(shuttled->pid(), before, 64 * 1024));
}

// A block host answering a block GET with a body far longer than the block
// (its length announced or not) is not read on: the block's request ends as
// the body passes the block's own size, every try, and Shuttled's memory
// stays near what it held before (read whole, each try took the 150 MB).
TEST_F(ShuttledAnswers, ABlockBodyFarLongerThanItsBlockIsNotReadOn) {
  auto downs = RemoteFiles("long-block-", 2, {3 * kMiB, 3 * kMiB});
  StartShuttled();
  HandOverAndStart();
  for (uint64_t task = 1; task <= 2; ++task) {
    const bool chunked = task == 1;
    SCOPED_TRACE(chunked ? "length not announced" : "length announced");
    ASSERT_TRUE(fs->ResetHooks());
    ASSERT_TRUE(fs->Bulk("/block/download#0", "", std::string(64 * 1024, 'x'), 2400, "", 1000, chunked));
    const long before = testsupport::PeakResidentKiB(shuttled->pid());
    ASSERT_GT(before, 0);
    EXPECT_EQ(Invoke("downloadFiles", DownloadRows({downs[task - 1]}))["code"].asInt(), 0);
    Json::Value end;
    ASSERT_TRUE(ui->WaitFor(
        [&](auto&) {
          for (auto& e : ui->Ends())
            if (e["type"].asInt() == 0 && e["taskid"].asUInt64() == task && e["status"].asInt() == 5) end = e;
          return !end.isNull();
        },
        seconds(120)))
        << RunLog().substr(0, 3000);
    EXPECT_EQ(end["code"].asInt(), 13) << ledger_json::WriteCompact(end);
    EXPECT_FALSE(testsupport::FileExists(downloadDir + "/" + downs[task - 1].name));
    EXPECT_TRUE(testsupport::PeakGrewLessThan(shuttled->pid(), before, 64 * 1024));
  }
}

// A download named so that it looks like another name (an invisible format
// character in it, "\u200Bzero.txt" looks like "zero.txt") is refused as a
// text-direction character is: the row fails with 9, the run log says why
// and nothing is written, under either name. The plain name completes.
TEST_F(ShuttledAnswers, DownloadsNamedLikeAnotherNameAreRefused) {
  auto downs = RemoteFiles("zero-", 1, {1000});
  const std::vector<std::string> names = {"\xe2\x80\x8bzero.txt", "zero\xe2\x81\xa0.txt", "\xef\xbb\xbfzero.txt",
                                          "zero\xc2\xad.txt", "zero.txt"};
  Json::Value rows(Json::arrayValue);
  for (const std::string& name : names) {
    Json::Value row = DownloadRows(downs)[0];
    row["NAME"] = name;
    rows.append(row);
  }
  StartShuttled();
  HandOverAndStart();
  ASSERT_EQ(Invoke("downloadFiles", rows)["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return ui->Ends().size() >= names.size(); }, seconds(60)))
      << RunLog().substr(0, 3000);
  std::map<uint64_t, Json::Value> ends;
  for (auto& e : ui->Ends()) ends[e["taskid"].asUInt64()] = e;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    const bool plain = names[i] == "zero.txt";
    EXPECT_EQ(ends[i + 1]["status"].asInt(), plain ? 3 : 5) << ledger_json::WriteCompact(ends[i + 1]);
    if (!plain) {
      EXPECT_EQ(ends[i + 1]["code"].asInt(), 9) << ledger_json::WriteCompact(ends[i + 1]);
    }
  }
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(downloadDir))
    written.push_back(entry.path().filename().string());
  EXPECT_EQ(written, std::vector<std::string>{"zero.txt"});
  EXPECT_EQ(ReadAll(downloadDir + "/zero.txt"), downs[0].bytes);
  size_t said = 0;
  const std::string log = RunLog();
  for (size_t at = log.find("invisible format character"); at != std::string::npos;
       at = log.find("invisible format character", at + 1))
    ++said;
  EXPECT_EQ(said, names.size() - 1) << log.substr(0, 3000);
}

// The first end reported for task `id` of a download, or null.
Json::Value FirstEnd(UiListener& ui, uint64_t id) {
  for (auto& e : ui.Ends())
    if (e["type"].asInt() == 0 && e["taskid"].asUInt64() == id) return e;
  return Json::Value();
}

// A block list whose blocks 1 and 2 trade tickets and digests (each block
// matches its own digest; only the whole file's tells) never completes while
// the item's record cannot be used: a record that could not be fetched (500,
// a stall until its time-out) is a network failure that is tried again, one
// without a usable digest fails with 817. The user's own file of the same
// name stays as it was; once the record is usable again (by the retry, or
// started again) the download completes beside it, byte for byte.
TEST_F(ShuttledAnswers, ASwappedListNeverCompletesWhileTheItemRecordCannotBeUsed) {
  struct Case {
    const char* name;
    std::string hook;  // "500", "stall", or a rewrite of the record
    int code;
    bool retried;
  } cases[] = {
      {"the record answers 500", "500", 3, true},
      {"the record stalls until its time-out", "stall", 28, true},
      {"the record has no sha1", R"({"unset":["sha1"]})", 817, false},
      {"the record's sha1 is empty", R"({"set":{"sha1":""}})", 817, false},
      {"the record's sha1 is no digest", R"({"set":{"sha1":"zz-not-a-digest"}})", 817, false},
  };
  const size_t n = sizeof cases / sizeof cases[0];
  // Four blocks: 1 and 2 are whole, so each traded block has its place's length.
  auto downs = RemoteFiles("rec-", static_cast<int>(n), {4 * 4 * kMiB - 11});
  for (auto& f : downs) testsupport::WriteAll(downloadDir + "/" + f.name, "the user's own " + f.name);
  // The service's API calls time out after kApiTimeout, so the stalled
  // record is waited out in seconds, not in the user's minute.
  constexpr int kApiTimeout = 10;
  setenv("CORVANTA_TEST_API_TIMEOUT", std::to_string(kApiTimeout).c_str(), 1);
  StartShuttled();
  unsetenv("CORVANTA_TEST_API_TIMEOUT");
  HandOverAndStart();
  const std::string info = "/v1/cairn/info";
  for (size_t k = 0; k < n; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs->ResetHooks());
    if (c.hook == "500") {
      ASSERT_TRUE(fs->ForceStatus(info, 500, -1));
    } else if (c.hook == "stall") {
      ASSERT_TRUE(fs->Delay(info, (kApiTimeout + 20) * 1000, 1));  // beyond the time-out of an API call
    } else {
      Json::Value edit;
      ASSERT_TRUE(Json::Reader().parse(c.hook, edit));
      ASSERT_TRUE(fs->Rewrite(info, edit, -1));
    }
    Json::Value swap;
    swap["entry"] = 1;
    swap["swap_with"] = 2;
    ASSERT_TRUE(fs->Rewrite("/v3/cairn/file/download/prepare", swap, -1));
    EXPECT_EQ(Invoke("downloadFiles", DownloadRows({downs[k]}))["code"].asInt(), 0);
    const uint64_t id = k + 1;
    Json::Value end;
    ASSERT_TRUE(ui->WaitFor([&](auto&) { return !(end = FirstEnd(*ui, id)).isNull(); }, seconds(120)))
        << RunLog().substr(0, 3000);
    EXPECT_EQ(end["status"].asInt(), 5) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["code"].asInt(), c.code) << ledger_json::WriteCompact(end);
    EXPECT_EQ(end["retry_in"].asInt() > 0, c.retried) << ledger_json::WriteCompact(end);
    const std::string mine = downloadDir + "/" + downs[k].name;
    const std::string stem = downs[k].name.substr(0, downs[k].name.size() - 4);
    const std::string beside = downloadDir + "/" + stem + " (1).bin";
    EXPECT_TRUE(ReadAll(mine) == "the user's own " + downs[k].name) << "the user's file was replaced";
    EXPECT_FALSE(testsupport::FileExists(beside));

    // The record usable again: retried by itself, or started again.
    ASSERT_TRUE(fs->ResetHooks());
    if (!c.retried) {
      Json::Value ids(Json::arrayValue);
      ids.append(Json::Value(Json::objectValue));
      ids[0]["taskid"] = Json::UInt64(id);
      EXPECT_EQ(Invoke("startDownloadFiles", ids)["code"].asInt(), 0);
    }
    ASSERT_TRUE(ui->WaitFor([&](auto&) { return AsSet(ui->Completed(0, 3)).count(id) == 1; }, seconds(60)))
        << RunLog().substr(0, 3000);
    for (auto& e : ui->Ends())
      if (e["taskid"].asUInt64() == id && e["status"].asInt() == 3) {
        EXPECT_EQ(e["code"].asInt(), 0);
      }
    EXPECT_EQ(Sha1Hex(ReadAll(beside)), Sha1Hex(downs[k].bytes));
    EXPECT_TRUE(ReadAll(mine) == "the user's own " + downs[k].name) << "the user's file was replaced";
  }
}

// A download into a folder that holds the user's own file of the same name
// keeps both: the download takes "name (1).ext", then "name (2).ext"; the
// completed table and the finished row pushed to the interface program name
// the file it really is. Both engines.
TEST_F(ShuttledAnswers, ADownloadOverTheUsersOwnFileKeepsBothAndNamesTheNewOne) {
  std::vector<File> downs = RemoteFiles("readme-", 2, {700, 4 * kMiB + 77});
  for (auto& f : downs) testsupport::WriteAll(downloadDir + "/" + f.name, "the user's own " + f.name);
  StartShuttled();
  HandOverAndStart();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ui->Clear();
    EXPECT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
    ASSERT_TRUE(WaitDone(0, downs.size(), seconds(60))) << RunLog().substr(0, 3000);
    std::set<std::string> pushed;
    for (auto& c : ui->Calls("insert_tf_items"))
      if (c.data["type"].asInt() == 2) pushed.insert(c.data["data"]["PATH"].asString());
    for (auto& f : downs) {
      const std::string stem = f.name.substr(0, f.name.size() - 4);
      const std::string got = stem + " (" + std::to_string(round) + ").bin";
      EXPECT_TRUE(ReadAll(downloadDir + "/" + f.name) == "the user's own " + f.name) << f.name << " was replaced";
      EXPECT_EQ(Sha1Hex(ReadAll(downloadDir + "/" + got)), Sha1Hex(f.bytes)) << got;
      EXPECT_TRUE(pushed.count(downloadDir + "/" + got)) << got;
    }
  }
  std::multiset<std::string> names;
  const Json::Value done = Db("getFromCompleteFile", R"({"taskid":100000000,"count":200})");
  for (auto& r : done["data"]) {
    names.insert(r["NAME"].asString());
    EXPECT_EQ(r["PATH"].asString(), downloadDir + "/" + r["NAME"].asString());
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"readme-0 (1).bin", "readme-0 (2).bin", "readme-1 (1).bin",
                                               "readme-1 (2).bin"}));
}

// Two items downloaded under one name into one folder, in one call (of
// different sizes and of the same size) and the second started while the
// first still runs: each completes byte for byte into a file of its own, the
// name and "name (1).ext"; the completed table and the finished rows name
// the file that holds the row's own item, and no partial file is left.
TEST_F(ShuttledAnswers, TwoDownloadsOfOneNameEachCompleteIntoTheirOwnFile) {
  std::vector<File> items = RemoteFiles("twin-", 6, {13 * kMiB + 5, 5 * kMiB, 6 * kMiB, 6 * kMiB, 13 * kMiB + 5, 3000});
  const char* names[] = {"twin.bin", "twin.bin", "same.bin", "same.bin", "after.bin", "after.bin"};
  std::map<uint64_t, const File*> byXid;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].name = names[i];
    byXid[items[i].remote.xid] = &items[i];
  }
  StartShuttled();
  HandOverAndStart();
  EXPECT_EQ(Invoke("downloadFiles", DownloadRows({items[0], items[1], items[2], items[3]}))["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return ui->Ends().size() >= 4; }, seconds(120))) << RunLog().substr(0, 3000);
  // The first of the last pair is held up at its last block, so that it
  // still runs when the second starts; that one starts once the first's
  // partial file is there.
  ASSERT_TRUE(fs->Delay("/block/download#3", 3000));
  EXPECT_EQ(Invoke("downloadFiles", DownloadRows({items[4]}))["code"].asInt(), 0);
  const auto started = [&] {
    for (const auto& e : std::filesystem::directory_iterator(downloadDir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("after.bin", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".vtd") return true;
    }
    return false;
  };
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return started(); }, seconds(60))) << RunLog().substr(0, 3000);
  EXPECT_EQ(Invoke("downloadFiles", DownloadRows({items[5]}))["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return ui->Ends().size() >= 6; }, seconds(120))) << RunLog().substr(0, 3000);

  for (auto& e : ui->Ends()) {
    EXPECT_EQ(e["status"].asInt(), 3) << ledger_json::WriteCompact(e);
    EXPECT_EQ(e["code"].asInt(), 0) << ledger_json::WriteCompact(e);
  }
  // Each name and its first numbered name hold the two items of that name.
  for (const std::string stem : {"twin", "same", "after"}) {
    SCOPED_TRACE(stem);
    std::multiset<std::string> want, got;
    for (const File& f : items)
      if (f.name == stem + ".bin") want.insert(Sha1Hex(f.bytes));
    for (const std::string& name : {stem + ".bin", stem + " (1).bin"})
      got.insert(Sha1Hex(ReadAll(downloadDir + "/" + name)));
    EXPECT_EQ(got, want);
    EXPECT_FALSE(testsupport::FileExists(downloadDir + "/" + stem + " (2).bin"));
  }
  std::set<std::string> pushed;
  for (auto& c : ui->Calls("insert_tf_items"))
    if (c.data["type"].asInt() == 2) pushed.insert(c.data["data"]["PATH"].asString());
  const Json::Value done = Db("getFromCompleteFile", R"({"taskid":100000000,"count":200})");
  ASSERT_EQ(done["data"].size(), items.size()) << ledger_json::WriteCompact(done);
  std::set<std::string> paths;
  for (auto& r : done["data"]) {
    SCOPED_TRACE(ledger_json::WriteCompact(r));
    const std::string path = r["PATH"].asString();
    EXPECT_EQ(path, downloadDir + "/" + r["NAME"].asString());
    ASSERT_TRUE(byXid.count(r["XID"].asUInt64()));
    EXPECT_EQ(Sha1Hex(ReadAll(path)), Sha1Hex(byXid[r["XID"].asUInt64()]->bytes)) << "the row names another's file";
    EXPECT_TRUE(pushed.count(path));
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), items.size()) << "two rows name one file";
  for (const auto& e : std::filesystem::directory_iterator(downloadDir))
    EXPECT_EQ(e.path().filename().string().find(".vtd"), std::string::npos) << e.path();
}

// A download cancelled while the user's own file has its name removes its
// own partial files and nothing else: neither the user's file nor the one
// another download of the name finished first.
TEST_F(ShuttledAnswers, ACancelledDownloadRemovesOnlyItsOwnFiles) {
  std::vector<File> downs = RemoteFiles("keep-", 2, {3000, 9 * kMiB});
  for (File& f : downs) f.name = "keep.bin";
  testsupport::WriteAll(downloadDir + "/keep.bin", "the user's own");
  // The second one's block 1 is held up until the cancel.
  ASSERT_TRUE(fs->Delay("/block/download#1", 60000));
  StartShuttled();
  HandOverAndStart();
  EXPECT_EQ(Invoke("downloadFiles", DownloadRows(downs))["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor(
      [&](auto&) { return AsSet(ui->Completed(0, 3)).count(1) && !PartialFilesOf("keep.bin").empty(); }, seconds(60)))
      << RunLog().substr(0, 3000);
  Json::Value ids(Json::arrayValue);
  ids.append(Json::Value(Json::objectValue));
  ids[0]["taskid"] = 2;
  EXPECT_EQ(Invoke("cancelDownloadFiles", ids)["code"].asInt(), 0);
  // Its engine has ended once its partial files are gone.
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return PartialFilesOf("keep.bin").empty(); }, seconds(60)))
      << RunLog().substr(0, 3000);
  EXPECT_EQ(ReadAll(downloadDir + "/keep.bin"), "the user's own");
  EXPECT_EQ(Sha1Hex(ReadAll(downloadDir + "/keep (1).bin")), Sha1Hex(downs[0].bytes));
  EXPECT_FALSE(testsupport::FileExists(downloadDir + "/keep (2).bin"));
}

// Names of 248 to 255 bytes (three-byte characters) download with either
// engine; the partial files' names stay within the file system's limit.
// Taken by the user's own file, a 253- or 255-byte name gets its numbered
// name, the stem cut before a whole character and the extension kept.
TEST_F(ShuttledAnswers, NamesOfUpTo255BytesDownloadFreeAndTaken) {
  // `bytes` long: the character `ch` repeated, "x" to fill, ".bin".
  const auto nameOf = [](size_t bytes, const std::string& ch) {
    std::string name;
    while (name.size() + ch.size() <= bytes - 4) name += ch;
    return name + std::string(bytes - 4 - name.size(), 'x') + ".bin";
  };
  const auto repeat = [](const std::string& ch, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += ch;
    return s;
  };
  const std::string a = "\xe6\x96\x87", b = "\xe5\xad\x97", c = "\xe5\x90\x8d", d = "\xe7\x89\x87";
  struct Case {
    std::string name;
    bool taken;
    std::string lands;
  } cases[] = {
      {nameOf(248, a), false, nameOf(248, a)},
      {nameOf(252, b), false, nameOf(252, b)},
      {nameOf(255, c), false, nameOf(255, c)},
      {nameOf(253, d), true, repeat(d, 82) + " (1).bin"},
      {nameOf(255, a), true, repeat(a, 82) + " (1).bin"},
  };
  std::vector<File> downs = RemoteFiles("long-", 10, {3000, 4 * kMiB + 5});
  std::map<uint64_t, std::pair<const Case*, const File*>> byXid;
  for (size_t i = 0; i < downs.size(); ++i) {
    // Each name once for each engine: the small-file engine's in one folder,
    // the block engine's in another.
    const Case& k = cases[i / 2];
    downs[i].name = k.name;
    byXid[downs[i].remote.xid] = {&k, &downs[i]};
  }
  ASSERT_EQ(cases[3].name.size(), 253u);
  ASSERT_EQ(cases[4].lands.size(), 254u);
  StartShuttled();
  HandOverAndStart();
  const std::string folders[] = {downloadDir + "/small", downloadDir + "/block"};
  Json::Value rows(Json::arrayValue);
  for (size_t i = 0; i < downs.size(); ++i) {
    const std::string& folder = folders[i % 2];
    std::filesystem::create_directories(folder);
    const Case& k = cases[i / 2];
    if (k.taken) testsupport::WriteAll(folder + "/" + k.name, "the user's own");
    Json::Value row = DownloadRows({downs[i]})[0];
    row["PATH"] = folder;
    rows.append(row);
  }
  EXPECT_EQ(Invoke("downloadFiles", rows)["code"].asInt(), 0);
  ASSERT_TRUE(ui->WaitFor([&](auto&) { return ui->Ends().size() >= downs.size(); }, seconds(120)))
      << RunLog().substr(0, 3000);
  for (auto& e : ui->Ends()) EXPECT_EQ(e["status"].asInt(), 3) << ledger_json::WriteCompact(e);
  const Json::Value done = Db("getFromCompleteFile", R"({"taskid":100000000,"count":200})");
  EXPECT_EQ(done["data"].size(), downs.size()) << ledger_json::WriteCompact(done);
  for (auto& r : done["data"]) {
    const auto& [k, f] = byXid[r["XID"].asUInt64()];
    ASSERT_TRUE(k) << ledger_json::WriteCompact(r);
    SCOPED_TRACE(k->name.size());
    EXPECT_EQ(r["NAME"].asString(), k->lands);
    EXPECT_EQ(Sha1Hex(ReadAll(r["PATH"].asString())), Sha1Hex(f->bytes));
    if (k->taken) {
      const std::string folder = std::filesystem::path(r["PATH"].asString()).parent_path().string();
      EXPECT_EQ(ReadAll(folder + "/" + k->name), "the user's own");
    }
  }
  for (const std::string& folder : folders)
    for (const auto& e : std::filesystem::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().find(".vtd"), std::string::npos) << e.path();
}

// The answer text of one call of a function of Shuttled's.
std::string Raw(int port, const std::string& func, const std::string& text) {
  rpc::rpc_client client("127.0.0.1", port);
  rpc::rpc_request req(text);
  rpc::rpc_response resp;
  if (!client.invoke(func, req, resp, 30)) return "<none>";
  return resp.getContent();
}

TEST_F(ShuttledAnswers, RequestsItCannotUseGetACodeAndAMessage) {
  StartShuttled();
  const int port = ShuttledPort();
  struct Case {
    const char* func;
    std::string text;
    int code;
  } cases[] = {
      {"invoke", "not json", 10000},
      {"invoke", R"({"func":"noSuchCommand","data":null})", 10000},
      {"invoke", R"({"func":"init_user_info","data":{"xid":"abc","token":"t"}})", -1},
      {"invoke", R"({"func":"init_client_context","data":[1]})", -1},
      {"invoke", R"({"func":"uploadFolders","data":[{"p_xid":1,"path":"/x"}]})", 9113},
      {"uploadFolders", "not json", 9113},  // nothing to hand it to yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = Raw(port, c.func, c.text);
    Json::Value got = ledger_json::ParseLenient(text);
    EXPECT_EQ(got["code"], Json::Value(c.code)) << text;
    EXPECT_TRUE(got["msg"].isString() && !got["msg"].asString().empty()) << text;
  }
  // Once the folder walks exist, the direct "uploadFolders" still answers.
  HandOverAndStart();
  for (const std::string& text : {std::string("not json"), std::string("5"), std::string(R"([7])")}) {
    SCOPED_TRACE(text);
    Json::Value got = ledger_json::ParseLenient(Raw(port, "uploadFolders", text));
    EXPECT_EQ(got["code"].asInt(), 9) << text;
    EXPECT_FALSE(got["msg"].asString().empty());
  }
  // The refused hand-over stored nothing: the session of the good one holds.
  EXPECT_EQ(Raw(port, "invoke", R"({"func":"init_user_info","data":{"token":7}})").find("\"code\":-1"), 1u);
  auto ups = LocalFiles("up-", 1, {1000});
  EXPECT_EQ(Invoke("uploadFiles", UploadRows(ups))["code"].asInt(), 0);
  ASSERT_TRUE(WaitDone(1, 1, seconds(60)));
}

}  // namespace
