/*
 * Keeps the message records of the current user in one JSON file. Each public operation on the
 * records takes the mutex, works out the path, and reads or rewrites the whole file through
 * ReadLocked and WriteLocked. No records are held in memory between calls, so the file is the only
 * state and a change of user takes effect at the next call.
 */
#include "MessageStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <ctime>

#include "LogTools.h"
#include "RpcEnvelope.h"
#include "StringHelper.h"
#include "SystemContext.h"
#include "Tools.h"
#include "win32/JsonText.h"
#include "win32/ProgramHome.h"

namespace {

// The same file-name form as the task database's.
std::string Encode(const std::string& text) { return PercentEncode(text, "._@-"); }

}  // namespace

std::string CMessageStore::StorePath() {
  SystemContext ctx;
  std::string error;
  if (!LoadSystemContext(ctx, error) || (ctx.account.empty() && ctx.user_id == 0)) return {};
  // The account name comes first, the numeric id stands in for it: an empty account with user_id
  // 42 gives a file name ending in "_42.json".
  const std::string who = ctx.account.empty() ? std::to_string(ctx.user_id) : ctx.account;
  return win32::ProgramHome() + "Data/messages/" + Encode(ctx.domain_id) + "_" + Encode(who) + ".json";
}

// The caller holds m_lock; std::mutex cannot be locked twice by one thread, so this must not lock
// it again.
Json::Value CMessageStore::ReadLocked(const std::string& path) {
  std::string text;
  if (path.empty() || !Tools::ReadFileToString(path, text)) return Json::Value(Json::arrayValue);
  Json::Value records;
  if (!jsontext::ParseStrict(text, records) || !records.isArray()) {
    LogTools::LogPrintf("消息存储文件无法解析，另存为.bad后重新开始:%s", path.c_str());
    // Moved away before the next write, which would otherwise replace the unreadable content.
    std::rename(path.c_str(), (path + ".bad").c_str());
    return Json::Value(Json::arrayValue);
  }
  return records;
}

bool CMessageStore::WriteLocked(const std::string& path, const Json::Value& records) {
  if (path.empty()) return false;
  win32::MakeDirs(path.substr(0, path.rfind('/')), 0700);
  return win32::ReplaceFileWhole(path, rpc_envelope::WriteLine(records), 0600) == 0;
}

Json::Value CMessageStore::Load() {
  // Loading needs the lock as well, since ReadLocked may rename the file.
  std::lock_guard<std::mutex> lk(m_lock);
  return ReadLocked(StorePath());
}

bool CMessageStore::Add(const Json::Value& records, Json::Value& stored) {
  std::lock_guard<std::mutex> lk(m_lock);
  const std::string path = StorePath();
  Json::Value all = ReadLocked(path);
  Json::Int64 next = 0;
  // With IDs 3 and 7 stored, next ends at 7 and two new records get 8 and 9; an empty store starts
  // at 1.
  for (const auto& r : all)
    if (r.isObject() && r["ID"].isIntegral()) next = std::max(next, r["ID"].asInt64());
  stored = Json::Value(Json::arrayValue);
  auto addOne = [&](const Json::Value& in) {
    if (!in.isObject()) return;
    Json::Value r = in;
    r["ID"] = static_cast<Json::Int>(++next);
    if (!r["OP_TIME"].isIntegral()) r["OP_TIME"] = Json::UInt64(std::time(nullptr));
    all.append(r);
    stored.append(r);
  };
  if (records.isArray())
    for (const auto& r : records) addOne(r);
  else
    addOne(records);
  // `stored` is filled even when this write fails, so the caller checks the result before using
  // it.
  return WriteLocked(path, all);
}

bool CMessageStore::DeleteOne(int64_t id) {
  std::lock_guard<std::mutex> lk(m_lock);
  const std::string path = StorePath();
  Json::Value all = ReadLocked(path);
  Json::Value kept(Json::arrayValue);
  // Entries that are no object or have no whole-number ID never match and are kept.
  for (const auto& r : all)
    if (!(r.isObject() && r["ID"].isIntegral() && r["ID"].asInt64() == id)) kept.append(r);
  return WriteLocked(path, kept);
}

bool CMessageStore::Clear() {
  std::lock_guard<std::mutex> lk(m_lock);
  return WriteLocked(StorePath(), Json::Value(Json::arrayValue));
}
