// The download body pool without a server: the order in which waiting
// blocks are served, and the buffers it keeps alive.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transfer/download/BodyPool.h"

namespace {

using VRFILE_UPDOWN::body_pool;

// The pool's spares are out of a test's sight, its memory is not: the
// buffers of a whole block's room the allocator has handed out since it had
// `before` bytes in use, rounded (nothing else that large is allocated
// meanwhile).
size_t BytesInUse() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}
long BuffersSince(size_t before) {
  return std::lround((static_cast<double>(BytesInUse()) - static_cast<double>(before)) / body_pool::kCapacity);
}

// A download's lowest block waiting for buffers is served before any other
// block, even one that asks for less: the blocks behind a lowest one only
// wait in memory for it. Several rounds, since which waiter wakes first is
// the scheduler's choice.
TEST(BodyPool, ALowestBlockIsServedBeforeTheOthers) {
  const auto notLowest = [] { return false; };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    body_pool pool(6);
    std::string body[3], content[3];
    // Two other blocks and a lowest one fill the pool.
    const auto other1 = pool.Lend(2, body[0], content[0], notLowest, nullptr);
    const auto other2 = pool.Lend(2, body[1], content[1], notLowest, nullptr);
    const auto lowest = pool.Lend(2, body[2], content[2], nullptr, nullptr);
    ASSERT_EQ(other1, body_pool::Lease::kOther);
    ASSERT_EQ(other2, body_pool::Lease::kOther);
    ASSERT_EQ(lowest, body_pool::Lease::kLowest);
    std::atomic<int> served{0};
    int otherAt = 0, lowestAt = 0;
    // An other block that needs one buffer, and a lowest one that needs two.
    std::thread other([&] {
      std::string b, c;
      const auto got = pool.Lend(1, b, c, notLowest, nullptr);
      otherAt = ++served;
      pool.GiveBack(got, 1, std::move(b), std::move(c));
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pool.Waiting() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    std::thread next([&] {
      std::string b, c;
      const auto got = pool.Lend(2, b, c, nullptr, nullptr);
      lowestAt = ++served;
      pool.GiveBack(got, 2, std::move(b), std::move(c));
    });
    while (pool.Waiting() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(pool.Waiting(), 2u);
    // Two buffers come back: room for either waiter, not for both.
    pool.GiveBack(other1, 2, std::move(body[0]), std::move(content[0]));
    while (served == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    pool.GiveBack(lowest, 2, std::move(body[2]), std::move(content[2]));
    other.join();
    next.join();
    EXPECT_EQ(lowestAt, 1) << "the other block was served first";
    EXPECT_EQ(otherAt, 2);
    pool.GiveBack(other2, 2, std::move(body[1]), std::move(content[1]));
    EXPECT_EQ(pool.Lent(), 0u);
    EXPECT_LE(pool.Peak(), 6u);
  }
}

// A lease's buffers come back as spares for the next leases only while the
// buffers lent and the spares together stay within the bound, also when a
// lease comes back holding more than it was lent (a block that made itself a
// second buffer). The spares stay while any download runs, and go with the
// last one.
TEST(BodyPool, LentAndSpareBuffersTogetherStayWithinTheBound) {
  constexpr long kBound = static_cast<long>(body_pool::kSharedBuffers);
  body_pool pool(kBound);
  std::optional<body_pool::Opened> first(std::in_place, pool), second(std::in_place, pool);
  std::vector<std::string> body(kBound), content(kBound);
  std::vector<body_pool::Lease> lease(kBound);
  const size_t before = BytesInUse();
  for (long i = 0; i < kBound; ++i) lease[i] = pool.Lend(1, body[i], content[i], nullptr, nullptr);
  if (BuffersSince(before) == 0) GTEST_SKIP() << "the allocator does not report what it hands out (a sanitizer's)";
  EXPECT_EQ(BuffersSince(before), kBound);
  for (long i = 0; i < kBound; ++i) {
    content[i].reserve(body_pool::kCapacity);
    pool.GiveBack(lease[i], 1, std::move(body[i]), std::move(content[i]));
    ASSERT_LE(BuffersSince(before), kBound) << "lent and spare buffers once " << i + 1 << " leases came back";
  }
  EXPECT_EQ(pool.Lent(), 0u);
  first.reset();
  EXPECT_EQ(BuffersSince(before), kBound) << "the spares went while a download still runs";
  second.reset();
  EXPECT_EQ(BuffersSince(before), 0) << "the spares stayed after the last download";
}

}  // namespace
