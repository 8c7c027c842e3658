#include "core/fork.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/once.hpp"
#include "support/forks.hpp"
#include "support/threads.hpp"

namespace {

using test_support::await;
using test_support::ForkMeeting;
using test_support::run_in_child;
using test_support::set;

TEST(Fork, ChildCountsOneGenerationMore) {
    const uint64_t here = kavro::fork_generation();
    EXPECT_EQ(run_in_child([&] { return kavro::fork_generation() == here + 1 ? 0 : 1; }), 0);
    EXPECT_EQ(kavro::fork_generation(), here);
}

// A thread is inside a critical section when another thread forks: the fork
// waits for it, so the child finds the lock free and the section's work whole.
// The section ends only once the fork has begun and the forking thread sleeps
// in it.
TEST(ForkSafeMutex, HeldByAnotherThreadAtTheForkIsFreeInTheChild) {
    kavro::ForkSafeMutex mu;
    int guarded = 0;  // 2 once the section is done
    std::atomic<bool> inside{false};
    const ForkMeeting meeting;
    std::thread holder([&] {
        std::lock_guard lk(mu);
        set(inside);
        guarded = 1;
        meeting.await_forker_waiting();
        guarded = 2;
    });
    await(inside);
    const int code = run_in_child([&] {
        if (!mu.try_lock()) return 1;
        const int seen = guarded;
        mu.unlock();
        return seen == 2 ? 0 : 2;
    });
    holder.join();
    EXPECT_EQ(code, 0);
    // The parent's lock is free again too.
    ASSERT_TRUE(mu.try_lock());
    mu.unlock();
}

// A fork while another thread is still building a once-per-process value:
// the child builds it again instead of waiting for a thread it does not have.
TEST(BuiltOnce, AForkDuringTheBuildLeavesTheChildAbleToBuild) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer replaces pthread_once with a version that a fork does not restart";
#endif
    kavro::BuiltOnce<int> slow_value;
    std::atomic<bool> building{false};
    std::atomic<bool> release{false};
    std::thread builder([&] {
        slow_value.get([&] {
            set(building);
            await(release);
            return 1;
        });
    });
    await(building);
    const int code = run_in_child([&] { return slow_value.get([] { return 2; }) == 2 ? 0 : 1; });
    set(release);
    builder.join();
    EXPECT_EQ(code, 0);
    const int& value = slow_value.get([] { return 3; });
    EXPECT_EQ(value, 1);
    delete &value;  // values are kept for the process; this instance ends with the test
}

}  // namespace
