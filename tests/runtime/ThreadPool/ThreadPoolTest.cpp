#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AsynCaller.h"
#include "AsyncTaskRunner.h"
#include "CountEvent.h"
#include "LogTools.h"
#include "TempHome.h"
#include "ThreadGroup.h"
#include "ThreadPoolManager.h"
#include "ThreadPoolV2.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ReadAll;
using testsupport::TempHome;

namespace {

// Records when each task starts and ends, and how many overlap.
struct Recorder {
  std::mutex mu;
  std::vector<int> order;
  std::vector<Clock::time_point> starts;
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};

  std::function<void()> Task(int id, std::chrono::milliseconds work = 0ms) {
    return [this, id, work] {
      const int now = ++running;
      int prev = maxRunning.load();
      while (now > prev && !maxRunning.compare_exchange_weak(prev, now)) {
      }
      {
        std::lock_guard<std::mutex> lk(mu);
        order.push_back(id);
        starts.push_back(Clock::now());
      }
      std::this_thread::sleep_for(work);
      --running;
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> lk(mu);
    return order.size();
  }
  bool WaitFor(size_t n, std::chrono::milliseconds limit = 5s) {
    const auto end = Clock::now() + limit;
    while (Count() < n && Clock::now() < end) std::this_thread::sleep_for(2ms);
    return Count() >= n;
  }
};

class CancelProbe : public CTaskBase {
 public:
  explicit CancelProbe(std::atomic<int>* cancelledRuns, std::atomic<int>* runs)
      : cancelledRuns_(cancelledRuns), runs_(runs) {}
  int Run() override {
    ++*runs_;
    if (IsCanceled()) ++*cancelledRuns_;
    return 1;
  }

 private:
  std::atomic<int>* cancelledRuns_;
  std::atomic<int>* runs_;
};

}  // namespace

TEST(CountEventTest, PostsAreCountedNotMerged) {
  CCountEvent ev;
  ev.Post();
  ev.Post();
  ev.Wait();
  ev.Wait();
  EXPECT_FALSE(ev.WaitFor(20ms));
  std::thread t([&] { ev.Post(); });
  ev.Wait();
  t.join();
  EXPECT_EQ(ev.Count(), 0);
}

// Tasks of one queue run one at a time, in the order added, and the queue
// hands them over at least 50 ms apart.
TEST(ThreadPoolManagerTest, FifoOneAtATimeAndPaced) {
  Recorder rec;
  CThreadPoolManager queue;
  for (int i = 0; i < 6; ++i) CAsynCaller::AsyncRun(&queue, rec.Task(i, i == 0 ? 120ms : 2ms));
  ASSERT_TRUE(rec.WaitFor(6));
  EXPECT_EQ(rec.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(rec.maxRunning.load(), 1);
  // The long first task holds the second back until it ended.
  EXPECT_GE(rec.starts[1] - rec.starts[0], 120ms);
  // Short tasks are handed over 50 ms apart: four pauses lie between the
  // hand-overs of tasks 1 and 5. The pause is counted from the hand-over, so
  // a late start of task 1 (a loaded machine) may eat up to one of them;
  // without pacing the five short tasks would start within a few ms.
  EXPECT_GE(rec.starts[5] - rec.starts[1], 150ms);
  EXPECT_EQ(queue.WorkerCount(), 1);
}

// Destroying a queue stops its threads before its state goes away: the
// running task is asked to cancel and finishes, queued tasks never run.
TEST(ThreadPoolManagerTest, DestructionStopsThreadsAndDropsQueuedTasks) {
  std::atomic<int> ran{0};
  std::atomic<bool> sawCancel{false};
  class Long : public CTaskBase {
   public:
    Long(std::atomic<int>* ran, std::atomic<bool>* saw) : ran_(ran), saw_(saw) {}
    int Run() override {
      ++*ran_;
      const auto end = Clock::now() + 3s;
      while (!IsCanceled() && Clock::now() < end) std::this_thread::sleep_for(1ms);
      *saw_ = IsCanceled();
      return 1;
    }

   private:
    std::atomic<int>* ran_;
    std::atomic<bool>* saw_;
  };
  auto first = std::make_shared<Long>(&ran, &sawCancel);
  std::weak_ptr<CTaskBase> queuedWeak;
  {
    CThreadPoolManager queue;
    queue.AddTask(first);
    auto queued = std::make_shared<Long>(&ran, &sawCancel);
    queuedWeak = queued;
    queue.AddTask(queued);
    queued.reset();
    while (ran.load() == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(sawCancel.load());
  EXPECT_TRUE(queuedWeak.expired());
  // An idle queue goes away at once.
  const auto start = Clock::now();
  { CThreadPoolManager idle; }
  EXPECT_LT(Clock::now() - start, 1s);
}

// Once stopped, by ExitAll or Abandon, a pool refuses new tasks: they are not
// kept and never run. Abandon releases what is queued unrun and cancels what
// runs; a wait for the start gap ends as soon as the pool stops.
TEST(ThreadPoolV2Test, StoppedPoolRefusesTasksAndAbandonDropsTheQueue) {
  for (bool abandon : {false, true}) {
    SCOPED_TRACE(abandon ? "Abandon" : "ExitAll");
    std::atomic<int> runs{0}, cancelledRuns{0};
    CThreadPoolV2 pool(1);
    pool.SetStartGap(10s);  // the second task waits for the gap
    std::atomic<bool> started{false};
    auto first = std::make_shared<ThreadPoolV2::CAsyncTaskRunner>([&] { started = true; });
    auto queued = std::make_shared<CancelProbe>(&cancelledRuns, &runs);
    std::weak_ptr<CTaskBase> queuedWeak = queued;
    ASSERT_TRUE(pool.AddTask(first));
    ASSERT_TRUE(pool.AddTask(queued));
    queued.reset();
    while (!started) std::this_thread::sleep_for(1ms);
    const auto stopAt = Clock::now();
    if (abandon)
      pool.Abandon();
    else
      pool.ExitAll();
    EXPECT_LT(Clock::now() - stopAt, 5s);
    // ExitAll still runs the queued task, cancelled; Abandon drops it.
    EXPECT_EQ(runs.load(), abandon ? 0 : 1);
    EXPECT_EQ(cancelledRuns.load(), abandon ? 0 : 1);
    EXPECT_TRUE(queuedWeak.expired());

    auto late = std::make_shared<CancelProbe>(&cancelledRuns, &runs);
    std::weak_ptr<CTaskBase> lateWeak = late;
    EXPECT_FALSE(pool.AddTask(late));
    EXPECT_FALSE(pool.AddTasks({late}));
    EXPECT_FALSE(pool.AsyncRun([&] { ++runs; }));
    late.reset();
    EXPECT_TRUE(lateWeak.expired());
    EXPECT_EQ(pool.QueuedCount(), 0);
    // resize starts the pool again (without the long gap, which only kept
    // the second task queued above).
    pool.SetStartGap(0ms);
    pool.resize(1);
    std::atomic<bool> again{false};
    EXPECT_TRUE(pool.AsyncRun([&] { again = true; }));
    while (!again) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(runs.load(), abandon ? 0 : 1);
  }
}

TEST(ThreadPoolV2Test, ThreadCountIsClampedToOneToTen) {
  const std::pair<int, int> cases[] = {{0, 1}, {-3, 1}, {1, 1}, {2, 2}, {10, 10}, {25, 10}};
  for (auto [asked, expected] : cases) {
    CThreadPoolV2 pool(asked);
    EXPECT_EQ(pool.ThreadCount(), expected) << asked;
    EXPECT_EQ(pool.LiveCount(), expected) << asked;
    // As many tasks as threads run at the same time, no more: the first
    // `expected` tasks wait for each other, the rest are short.
    Recorder rec;
    std::atomic<int> arrived{0};
    for (int i = 0; i < expected + 2; ++i) {
      auto body = rec.Task(i, 5ms);
      const bool gather = i < expected;
      pool.AsyncRun([body, gather, &arrived, expected] {
        if (gather) {
          ++arrived;
          const auto end = Clock::now() + 3s;
          while (arrived.load() < expected && Clock::now() < end) std::this_thread::sleep_for(1ms);
        }
        body();
      });
    }
    ASSERT_TRUE(rec.WaitFor(static_cast<size_t>(expected + 2)));
    EXPECT_EQ(arrived.load(), expected) << asked;
    pool.ExitAll();
    EXPECT_LE(rec.maxRunning.load(), expected) << asked;
    EXPECT_EQ(pool.LiveCount(), 0);
  }
}

TEST(ThreadPoolV2Test, OneThreadRunsInOrder) {
  Recorder rec;
  CThreadPoolV2 pool(1);
  for (int i = 0; i < 5; ++i) pool.AsyncRun(L"ordered", rec.Task(i, 2ms));
  ASSERT_TRUE(rec.WaitFor(5));
  EXPECT_EQ(rec.order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(rec.maxRunning.load(), 1);
}

// ExitAll runs every task still queued (cancelled first), then ends.
TEST(ThreadPoolV2Test, ExitAllRunsQueuedTasksCancelled) {
  std::atomic<int> cancelledRuns{0}, runs{0};
  std::atomic<bool> release{false};
  CThreadPoolV2 pool(1);
  pool.AsyncRun([&] {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  for (int i = 0; i < 3; ++i) pool.AddTask(std::make_shared<CancelProbe>(&cancelledRuns, &runs));
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release = true;
  });
  pool.ExitAll();
  releaser.join();
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(cancelledRuns.load(), 3);
  EXPECT_EQ(pool.LiveCount(), 0);
  // After ExitAll nothing runs; the task waits until ClearTasks.
  pool.AddTask(std::make_shared<CancelProbe>(&cancelledRuns, &runs));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(runs.load(), 3);
  pool.ClearTasks();
}

TEST(ThreadPoolV2Test, ResizeKeepsQueuedWork) {
  Recorder rec;
  std::atomic<int> arrived{0};  // outlives the pool, whose threads read it
  CThreadPoolV2 pool(1);
  pool.AsyncRun(rec.Task(0, 20ms));
  pool.resize(3);
  EXPECT_EQ(pool.ThreadCount(), 3);
  // Three threads: the first three tasks meet each other (however late each
  // thread wakes), and never more than three run at once.
  for (int i = 1; i <= 6; ++i) {
    auto body = rec.Task(i, 10ms);
    const bool gather = i <= 3;
    pool.AsyncRun([body, gather, &arrived] {
      if (gather) {
        ++arrived;
        const auto end = Clock::now() + 3s;
        while (arrived.load() < 3 && Clock::now() < end) std::this_thread::sleep_for(1ms);
      }
      body();
    });
  }
  ASSERT_TRUE(rec.WaitFor(7));
  EXPECT_EQ(arrived.load(), 3);
  EXPECT_LE(rec.maxRunning.load(), 3);
  pool.resize(50);
  EXPECT_EQ(pool.ThreadCount(), 10);
}

// Counts the threads that have ended completely: the destructor of a
// thread-local probe runs as the thread exits, after everything the pool's
// loop does, and takes its time, so a pool that only waits for a signal from
// its threads returns before it has run.
struct ThreadEndProbe {
  std::atomic<int>* ended = nullptr;
  ~ThreadEndProbe() {
    if (!ended) return;
    std::this_thread::sleep_for(100ms);
    ++*ended;
  }
};

// The pool owns and joins its threads: once ExitAll (or the destructor) has
// returned, every thread that ever ran for it has ended, surplus threads
// that left after a lowered count included.
TEST(ThreadPoolV2Test, EveryThreadHasEndedWhenThePoolStops) {
  // Static: a thread that outlived its pool must not count into a dead frame.
  static std::atomic<int> endedCounts[2];
  for (const bool lowered : {false, true}) {
    std::atomic<int>& ended = endedCounts[lowered ? 1 : 0];
    {
      CThreadPoolV2 pool(4);
      // Each of the four threads runs one of four tasks that meet, so each
      // registers its probe.
      std::atomic<int> arrived{0};
      for (int i = 0; i < 4; ++i)
        pool.AsyncRun([&] {
          thread_local ThreadEndProbe probe;
          probe.ended = &ended;
          ++arrived;
          const auto end = Clock::now() + 3s;
          while (arrived.load() < 4 && Clock::now() < end) std::this_thread::sleep_for(1ms);
        });
      const auto end = Clock::now() + 5s;
      while (arrived.load() < 4 && Clock::now() < end) std::this_thread::sleep_for(1ms);
      ASSERT_EQ(arrived.load(), 4);
      if (lowered) {
        // Three threads become surplus; short tasks wake them, and they leave.
        pool.SetThreadCount(1);
        for (int i = 0; i < 6; ++i) pool.AsyncRun([] {});
        while (pool.LiveCount() > 1 && Clock::now() < end) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(pool.LiveCount(), 1);
      }
    }
    EXPECT_EQ(ended.load(), 4) << (lowered ? "after a lowered count" : "at the full count");
  }
}

// A group's threads are joined: JoinAll returns once each has ended (its
// thread-local state gone), and starting another joins those that ended.
TEST(ThreadGroupTest, JoinsEveryThreadItStarted) {
  static std::atomic<int> ended{0};
  CThreadGroup group;
  std::atomic<bool> release{false};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(group.Start([&] {
      thread_local ThreadEndProbe probe;
      probe.ended = &ended;
      while (!release) std::this_thread::sleep_for(1ms);
    }));
  EXPECT_EQ(group.Size(), 3u);
  release = true;
  group.JoinAll();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(group.Size(), 0u);
  // Ended threads do not pile up in a long-lived group.
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> done{false};
    ASSERT_TRUE(group.Start([&] { done = true; }));
    while (!done) std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(group.Start([] {}));
  EXPECT_LE(group.Size(), 1u);
}

// Begin and end lines carry the task's name; a runner without a name writes
// none; the default names are the documented ones.
TEST(TaskLogTest, BeginAndEndLines) {
  TempHome home;
  LogTools::ResetForTests();
  LogTools::InitLog(L"tasks.log", L"", COMMON_LOG);
  LogTools::SetDebugLogEnabled(true);
  {
    CTaskBase base;
    EXPECT_EQ(base.GetTaskDesc(), L"BaseTask");
    EXPECT_EQ(base.Run(), 1);
    CAsyncTaskRunner unnamed([] {});
    unnamed.Run();
    CThreadPoolV2 pool(1);
    pool.AsyncRun([] {});
    CThreadPoolManager queue;
    std::atomic<bool> done{false};
    CAsynCaller::AsyncRun(&queue, [&] { done = true; });
    while (!done) std::this_thread::sleep_for(1ms);
    pool.ExitAll();
    std::this_thread::sleep_for(20ms);
  }
  LogTools::SetDebugLogEnabled(false);
  const std::string log = ReadAll(home.file("LogWrenkit/tasks.log"));
  EXPECT_NE(log.find("开始执行任务:BaseTask"), std::string::npos);
  EXPECT_EQ(log.find("结束任务:BaseTask"), std::string::npos);
  EXPECT_NE(log.find("开始执行任务:CThreadPoolV2::AsyncRun 异步task"), std::string::npos);
  EXPECT_NE(log.find("结束任务:CThreadPoolV2::AsyncRun 异步task"), std::string::npos);
  EXPECT_NE(log.find("开始执行任务:CAsynCaller::AsyncRun 异步task"), std::string::npos);
  EXPECT_NE(log.find("PeekOutOneTask返回Task =【CAsynCaller::AsyncRun 异步task】"), std::string::npos);
  LogTools::ResetForTests();
}

// A pool's console texts are debugging aids: a program run from a terminal
// prints none of them unless the debug log is on.
TEST(ThreadPoolV2Test, ConsoleTextsOnlyWithTheDebugLog) {
  for (bool debug : {false, true}) {
    LogTools::SetDebugLogEnabled(debug);
    testing::internal::CaptureStdout();
    {
      CThreadPoolV2 pool(2);
      pool.AsyncRun([] {});
    }
    const std::string out = testing::internal::GetCapturedStdout();
    LogTools::SetDebugLogEnabled(false);
    if (debug) {
      EXPECT_NE(out.find("线程池析构调用完毕"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}
