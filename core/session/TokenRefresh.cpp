// Token refresh and relogin: the refresh request, the thread that asks for a
// refresh shortly before the token expires, and the two relogin callbacks.
#include <condition_variable>
#include <thread>
#include <vector>

#include <json/value.h>

#include "JsonArgs.h"
#include "LogTools.h"
#include "context/GLobalData.h"
#include "http/JsonRequest.h"
#include "http/RequestHeaders.h"
#include "http/RequestSupport.h"
#include "http/ServerApi.h"
#include "session/UserContext.h"

using namespace request_support;
using json_args::lenient::Member;

// One run of the refresh thread, with its own stop flag, so that a thread
// being replaced can never see the flag cleared by its successor.
struct CUserContext::RefreshWorker {
  // Guards stop and poke; the thread holds it except while waiting and while running the callback.
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool poke = false;  // a callback was registered: look again now
  // Atomic because IsRefreshThreadRunning reads it without taking this worker's mutex.
  std::atomic<bool> running{true};
  // Time in seconds from which the token is announced: its expiry minus the lead. An expiry of
  // 10000 with a lead of 300 gives 9700.
  int64_t threshold = 0;
  // The tokenGeneration this run watches, compared with firedGeneration so that one token is
  // announced at most once.
  uint64_t generation = 0;
  std::chrono::milliseconds poll{2000};
  std::thread thread;
};

ErrorNo CUserContext::RefresToken(const std::string& identity) {
  LogTools::LogPrintf("CUserContext::RefresToken调用，开始获取新token");
  HttpHeaderList headers;
  makeRefreshRequestHeaders(headers, "2", identity);
  Json::Value body(Json::objectValue);
  body["token"] = getToken();
  body["alternative"] = GLobalData::GetInstance().GetUserAgent();
  std::string url = ApiUrl(server_api::account_refresh_token_api);
  // Stays the result when no URL could be built; no request is sent then.
  ErrorNo result = Err_ParamError;
  if (!url.empty()) {
    CJsonRequest request(url, headers, body);
    request.setTimeout(20000);
    result = request.perform();
    if (result == Err_None) result = TakeToken(Member(request.getResult(), "data"), Err_Parse_ServerResultError);
  }
  // Only a successful refresh replaces the thread. It has to follow TakeToken, since the new
  // worker copies the expiry and generation that TakeToken has just stored. On failure the token
  // and the existing worker stay as they were.
  if (result == Err_None) StartTokenRefreshThread();
  LogTools::LogPrintf("CUserContext::RefresToken调用结束，返回状态：%s", result == Err_None ? "成功" : "失败");
  return result;
}

void CUserContext::StartTokenRefreshThread() {
  auto worker = std::make_shared<RefreshWorker>();
  worker->threshold = static_cast<int64_t>(tokenExpires.load()) - refreshLeadSeconds.load();
  worker->generation = tokenGeneration.load();
  worker->poll = std::chrono::milliseconds(refreshPollMs.load());

  std::shared_ptr<RefreshWorker> previous;
  {
    std::lock_guard<std::mutex> lock(threadMutex);
    previous = std::move(refreshThread);
    if (previous) {
      // Lock order is threadMutex, then the worker's mutex. The thread function releases its own
      // mutex before the callback, which may come back here and take threadMutex, so the two
      // orders never cross.
      std::lock_guard<std::mutex> wl(previous->mutex);
      previous->stop = true;
    }
    worker->thread = std::thread([this, worker] { ThreadFunCheckToken(worker); });
    refreshThread = worker;
  }
  if (previous) {
    previous->wake.notify_all();
    // Joined after threadMutex is released: the old thread may be inside its callback and need
    // that mutex to finish, and joining under it would then deadlock.
    RetireOrJoin(previous);
  }
}

// Joins a thread that was replaced or stopped. When that thread is the
// caller (restarted or stopped from its own callback, after which it ends at
// once) it cannot be joined here: it is kept and joined by the next stop.
void CUserContext::RetireOrJoin(const std::shared_ptr<RefreshWorker>& worker) {
  if (!worker->thread.joinable()) return;
  if (worker->thread.get_id() != std::this_thread::get_id()) {
    worker->thread.join();
    return;
  }
  std::lock_guard<std::mutex> lock(threadMutex);
  // Keeping the pointer keeps the std::thread object alive; destroying one that is still joinable
  // ends the process.
  retiredThreads.push_back(worker);
}

void CUserContext::StopRefreshThread() {
  std::shared_ptr<RefreshWorker> previous;
  std::vector<std::shared_ptr<RefreshWorker>> retired;
  {
    std::lock_guard<std::mutex> lock(threadMutex);
    previous = std::move(refreshThread);
    for (auto it = retiredThreads.begin(); it != retiredThreads.end();) {
      // A thread cannot join itself, so an entry that belongs to the caller stays in the list for
      // a later stop from another thread.
      if ((*it)->thread.get_id() != std::this_thread::get_id()) {
        retired.push_back(std::move(*it));
        it = retiredThreads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : retired) r->thread.join();
  if (!previous) return;
  {
    std::lock_guard<std::mutex> wl(previous->mutex);
    previous->stop = true;
  }
  previous->wake.notify_all();
  RetireOrJoin(previous);
}

bool CUserContext::IsRefreshThreadRunning() const {
  std::lock_guard<std::mutex> lock(threadMutex);
  return refreshThread && refreshThread->running.load();
}

void CUserContext::ThreadFunCheckToken(const std::shared_ptr<RefreshWorker>& worker) {
  std::unique_lock<std::mutex> lock(worker->mutex);
  while (!worker->stop) {
    if (NowSeconds() >= worker->threshold) {
      // Ends a worker started again for a token that was already announced, for example after a
      // restart without a new token.
      if (firedGeneration.load() == worker->generation) break;  // this token was announced already
      std::function<void()> callback;
      {
        std::lock_guard<std::mutex> cl(callbackMutex);
        callback = onTokenWillExpire;
      }
      // Without a callback nothing is marked as fired; the loop goes on polling, and
      // SetProHandleTokenWillExpires wakes it once one is registered.
      if (callback) {
        uint64_t expected = firedGeneration.load();
        // The exchange lets one worker claim the generation even if two reach this point together;
        // the loser leaves without calling back.
        if (expected == worker->generation || !firedGeneration.compare_exchange_strong(expected, worker->generation))
          break;
        // The callback runs without the lock, because it may restart or stop the refresh and that
        // path locks this mutex to set stop.
        lock.unlock();
        LogTools::WriteWrenkitLog("token距离过期还有300秒，通知刷新的token", LogTools::LOG_WARN, COMMON_LOG);
        worker->running = false;
        callback();
        return;
      }
    }
    // The predicate checks both flags under the lock, so a stop or poke set just before the wait
    // is not lost.
    worker->wake.wait_for(lock, worker->poll, [&] { return worker->stop || worker->poke; });
    worker->poke = false;
  }
  worker->running = false;
}

void CUserContext::SetProHandleTokenWillExpires(std::function<void()> callback) {
  {
    std::lock_guard<std::mutex> cl(callbackMutex);
    onTokenWillExpire = std::move(callback);
  }
  std::shared_ptr<RefreshWorker> worker;
  {
    std::lock_guard<std::mutex> lock(threadMutex);
    worker = refreshThread;
  }
  if (worker) {
    {
      std::lock_guard<std::mutex> wl(worker->mutex);
      // Makes a worker already past its threshold look for the callback now and not only after the
      // rest of its poll interval.
      worker->poke = true;
    }
    worker->wake.notify_all();
  }
}

void CUserContext::SetTokenTokenExpireCallBack(std::function<void()> callback) {
  std::lock_guard<std::mutex> cl(callbackMutex);
  onTokenExpired = std::move(callback);
}

void CUserContext::PostNeedRelogin() {
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> cl(callbackMutex);
    callback = onTokenExpired;
  }
  // Runs on the caller's thread with callbackMutex released, so the callback may itself register
  // new callbacks.
  if (callback) callback();
}

void CUserContext::SetTokenRefreshTiming(int64_t leadSeconds, std::chrono::milliseconds pollInterval) {
  refreshLeadSeconds = leadSeconds;
  // An interval of 0 or less becomes 1 ms, as the wait would otherwise return at once and the loop
  // would spin. A running worker keeps the values it copied at its start.
  refreshPollMs = pollInterval.count() > 0 ? pollInterval.count() : 1;
}
