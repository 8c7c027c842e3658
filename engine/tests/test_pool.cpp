#include "core/pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/forks.hpp"
#include "support/no_memory.hpp"
#include "support/threads.hpp"

namespace {

using kavro::PeriodicCheck;
using kavro::StopFlag;
using kavro::ThreadPool;
using kavro::ThreadPoolCache;
using namespace std::chrono_literals;

std::shared_ptr<ThreadPool> make_pool(size_t workers, const ThreadPool::NameFn& name = {}) {
    auto built = ThreadPool::build(workers, name);
    EXPECT_TRUE(built.ok());
    return std::move(built).value();
}

// The names of all threads of this process, from /proc.
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    for (const pid_t tid : test_support::thread_ids()) {
        std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    return names;
}

std::string current_thread_name() {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

TEST(ThreadPool, WorkerNameAndSizeCap) {
    EXPECT_EQ(kavro::format_worker_thread_name(0), "kavro-0");
    EXPECT_EQ(kavro::format_worker_thread_name(65534), "kavro-65534");
    EXPECT_EQ(kavro::pool_size_for(1), 1u);
    EXPECT_EQ(kavro::pool_size_for(65535), 65535u);
    EXPECT_EQ(kavro::pool_size_for(65536), 65535u);
    EXPECT_EQ(kavro::pool_size_for(UINT64_MAX), 65535u);
}

TEST(ThreadPool, NamedWorkersExistOnceBuilt) {
    auto pool = make_pool(3, [](size_t k) { return "tpool-" + std::to_string(k); });
    ASSERT_EQ(pool->size(), 3u);
    // No task has run yet: the names must already be there.
    const auto names = thread_names();
    for (const char* n : {"tpool-0", "tpool-1", "tpool-2"}) EXPECT_EQ(names.count(n), 1u) << n;
    EXPECT_EQ(names.count("tpool-3"), 0u);
    // A task runs on one of them.
    const std::string ran_on = pool->run([] { return current_thread_name(); });
    EXPECT_TRUE(ran_on == "tpool-0" || ran_on == "tpool-1" || ran_on == "tpool-2") << ran_on;
}

TEST(ThreadPool, MapReturnsResultsInIndexOrderFromWorkersOnly) {
    auto pool = make_pool(4);
    std::atomic<int> on_caller{0};
    const auto caller = std::this_thread::get_id();
    const auto out = pool->map(1000, [&](size_t i) {
        if (std::this_thread::get_id() == caller) ++on_caller;
        return i * i;
    });
    ASSERT_EQ(out.size(), 1000u);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i * i);
    EXPECT_EQ(on_caller.load(), 0);
}

TEST(ThreadPool, EmptyMapRunsNothing) {
    auto pool = make_pool(2);
    int calls = 0;
    const auto out = pool->map(0, [&](size_t) { return ++calls; });
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(calls, 0);
}

TEST(ThreadPool, RunExecutesOnAWorkerWhileTheCallerWaits) {
    auto pool = make_pool(2);
    EXPECT_FALSE(pool->is_current_worker());
    const bool on_worker = pool->run([&] { return pool->is_current_worker(); });
    EXPECT_TRUE(on_worker);
    int side = 0;
    pool->run([&] { side = 5; });  // void tasks too
    EXPECT_EQ(side, 5);
}

// A single worker that calls into its own pool must not wait for itself.
TEST(ThreadPool, NestedCallsFromAWorkerDoNotDeadlock) {
    auto pool = make_pool(1);
    EXPECT_EQ(pool->run([&] { return pool->run([] { return 7; }); }), 7);
    const auto out = pool->run([&] { return pool->map(50, [](size_t i) { return i + 1; }); });
    ASSERT_EQ(out.size(), 50u);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i + 1);
    // A map whose items map again, on a pool of two.
    auto pool2 = make_pool(2);
    const auto sums = pool2->map(8, [&](size_t i) {
        const auto inner = pool2->map(i, [](size_t j) { return j; });
        size_t s = 0;
        for (size_t v : inner) s += v;
        return s;
    });
    for (size_t i = 0; i < sums.size(); ++i) EXPECT_EQ(sums[i], i == 0 ? 0 : i * (i - 1) / 2);
}

TEST(ThreadPool, RunRethrowsTheTaskException) {
    auto pool = make_pool(2);
    EXPECT_THROW(pool->run([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // The pool stays usable.
    EXPECT_EQ(pool->run([] { return 1; }), 1);
}

TEST(ThreadPool, MapRunsEveryIndexAndRethrowsTheLowestFailure) {
    auto pool = make_pool(3);
    std::atomic<int> ran{0};
    try {
        pool->map(20, [&](size_t i) {
            ++ran;
            if (i == 13 || i == 4) throw std::runtime_error("index " + std::to_string(i));
            return i;
        });
        FAIL() << "expected an exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "index 4");
    }
    EXPECT_EQ(ran.load(), 20);
}

TEST(ThreadPool, ManyCallersShareOnePool) {
    auto pool = make_pool(3);
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t) {
        callers.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                const auto out = pool->map(17, [&](size_t i) { return i * 10 + static_cast<size_t>(t); });
                for (size_t i = 0; i < out.size(); ++i) {
                    if (out[i] != i * 10 + static_cast<size_t>(t)) ++wrong;
                }
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ThreadPool, DefaultPoolIsOneProcessWidePool) {
    ThreadPool& a = *kavro::default_thread_pool().value();
    ThreadPool& b = *kavro::default_thread_pool().value();
    EXPECT_EQ(&a, &b);
    EXPECT_GE(a.size(), 1u);
    const auto out = a.map(5, [](size_t i) { return i; });
    EXPECT_EQ(out, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

// The heap runs out while a pool is built: before anything is made, or once
// a worker runs (naming it, which the building thread does, turns the
// failing on, so the next worker's thread cannot be made). Either way the
// build returns its error text, and the worker started is stopped.
class BuildOutOfHeap : public ::testing::TestWithParam<bool> {};

TEST_P(BuildOutOfHeap, ReturnsAnErrorAndStopsTheWorkersStarted) {
#ifndef KAVRO_TEST_FAILING_NEW
    GTEST_SKIP() << "sanitizer builds bring their own operator new";
#else
    const size_t threads_before = test_support::thread_ids().size();
    const bool after_a_worker = GetParam();
    std::optional<test_support::NoMemory> no_memory;
    if (!after_a_worker) no_memory.emplace();
    auto built = ThreadPool::build(3, [&](size_t) {
        no_memory.emplace();
        return std::string("w");
    });
    no_memory.reset();
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "out of memory");
    EXPECT_EQ(test_support::thread_ids().size(), threads_before);
#endif
}

INSTANTIATE_TEST_SUITE_P(When, BuildOutOfHeap, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AfterAWorker" : "BeforeAnything"; });

// In a child made by fork, where the default pool is started afresh whether
// this process had one or not.
TEST(ThreadPool, ADefaultPoolThatRunsOutOfHeapReturnsAnErrorAndIsTriedAgain) {
#ifndef KAVRO_TEST_FAILING_NEW
    GTEST_SKIP() << "sanitizer builds bring their own operator new";
#else
    test_support::await_other_threads_asleep();
    const int code = test_support::run_in_child([] {
        {
            test_support::NoMemory no_memory;
            auto failed = kavro::default_thread_pool();
            if (failed.ok()) return 1;
            if (failed.error() != "out of memory") return 2;
        }
        auto again = kavro::default_thread_pool();
        if (!again.ok() || again.value()->map(3, [](size_t i) { return i; }).size() != 3) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
#endif
}

TEST(ThreadPoolCache, OnePoolPerRequestedCountBuiltOnce) {
    ThreadPoolCache cache;
    const size_t before = thread_names().count("kavro-2");
    auto first = cache.get(3);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value()->size(), 3u);
    const auto names = thread_names();
    for (const char* n : {"kavro-0", "kavro-1", "kavro-2"}) EXPECT_GE(names.count(n), 1u) << n;
    EXPECT_EQ(names.count("kavro-2"), before + 1);

    auto again = cache.get(3);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), first.value());
    EXPECT_EQ(thread_names().count("kavro-2"), before + 1);  // no new threads

    auto other = cache.get(2);
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other.value(), first.value());
    EXPECT_EQ(other.value()->size(), 2u);
}

// ---------------------------------------------------------------------------
// Stopping a map, and watching while waiting

// The two ways a batch waits: on a map it started itself, or on a task that
// maps inside the pool (the waiting thread then watches the task).
class StoppedMap : public ::testing::TestWithParam<bool> {};

// Two workers each start one index and hold it; the waiting thread's check
// sees both running and raises the stop. The held indices finish, and no
// other index ever starts.
TEST_P(StoppedMap, StartsNoFurtherIndexAndLetsTheRunningOnesFinish) {
    const bool inside_task = GetParam();
    auto pool = make_pool(2);
    StopFlag stop;
    std::atomic<int> started{0};
    std::atomic<bool> gate_open{false};
    std::vector<std::atomic<int>> ran(40);
    std::atomic<int> checks_off_the_caller{0};
    const auto caller = std::this_thread::get_id();
    const PeriodicCheck watch{2ms, [&] {
                                  if (std::this_thread::get_id() != caller) ++checks_off_the_caller;
                                  if (started.load() == 2) {
                                      stop.raise();
                                      test_support::set(gate_open);
                                  }
                              }};
    const auto body = [&](size_t i) {
        ++started;
        test_support::await(gate_open);
        ++ran[i];
        return i;
    };
    std::optional<std::vector<size_t>> out;
    if (inside_task) {
        out = pool->run([&] { return pool->map_until_stopped(ran.size(), body, &stop); }, &watch);
    } else {
        out = pool->map_until_stopped(ran.size(), body, &stop, &watch);
    }
    EXPECT_FALSE(out.has_value());
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(ran[0].load() + ran[1].load(), 2);
    for (size_t i = 2; i < ran.size(); ++i) EXPECT_EQ(ran[i].load(), 0) << i;
    EXPECT_EQ(checks_off_the_caller.load(), 0);
    // The pool serves the next caller as before.
    EXPECT_EQ(pool->map(3, [](size_t i) { return i; }), (std::vector<size_t>{0, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Waits, StoppedMap, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InsideAPoolTask" : "OnTheCaller"; });

TEST(ThreadPool, AStopRaisedBeforeTheMapRunsNothing) {
    auto pool = make_pool(2);
    StopFlag stop;
    stop.raise();
    std::atomic<int> calls{0};
    EXPECT_FALSE(pool->map_until_stopped(10, [&](size_t) { return ++calls; }, &stop).has_value());
    EXPECT_EQ(calls.load(), 0);
    // An empty map has nothing left to stop.
    const auto empty = pool->map_until_stopped(0, [&](size_t) { return ++calls; }, &stop);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(ThreadPool, AStopAfterTheLastIndexStartedKeepsEveryResult) {
    auto pool = make_pool(3);
    StopFlag stop;
    std::latch all_started(3);  // one index on each worker
    const auto out = pool->map_until_stopped(3, [&](size_t i) {
        all_started.arrive_and_wait();
        stop.raise();
        return i * 2;
    }, &stop);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, (std::vector<size_t>{0, 2, 4}));
}

// ---------------------------------------------------------------------------
// Pools in a child made by fork

// The parent's workers are not in the child. Pools built before the fork
// say so there, the default pool and a cache start new ones, and dropping an
// inherited pool does not wait for workers that do not exist.
TEST(ThreadPoolFork, ChildRebuildsThePoolsAndDropsTheInheritedOnes) {
    ThreadPoolCache cache;
    ThreadPool& parent_default = *kavro::default_thread_pool().value();
    ASSERT_EQ(parent_default.map(4, [](size_t i) { return i; }).size(), 4u);
    std::shared_ptr<ThreadPool> inherited;  // held here and by the cache
    {
        auto three = cache.get(3);
        ASSERT_TRUE(three.ok());
        inherited = three.value();
    }
    ASSERT_EQ(inherited->map(4, [](size_t i) { return i; }).size(), 4u);
    // Helpers may still be releasing their tasks. The address sanitizer's
    // allocator is not guarded across fork, so a child made while a worker
    // is inside it could hang there; the workers go idle first.
    test_support::await_other_threads_asleep();

    const int code = test_support::run_in_child([&] {
        if (!inherited->inherited() || !parent_default.inherited()) return 1;
        ThreadPool& fresh_default = *kavro::default_thread_pool().value();
        if (fresh_default.inherited()) return 2;
        if (fresh_default.map(5, [](size_t i) { return i * i; }) != std::vector<size_t>{0, 1, 4, 9, 16}) return 3;
        auto fresh = cache.get(3);
        if (!fresh.ok() || fresh.value() == inherited || fresh.value()->inherited()) return 4;
        if (fresh.value()->size() != 3) return 5;
        if (fresh.value()->run([] { return 7; }) != 7) return 6;
        if (cache.get(3).value() != fresh.value()) return 7;  // kept, as in any process
        inherited.reset();  // the last owner: must not wait for the parent's workers
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(inherited->inherited());
    EXPECT_EQ(cache.get(3).value(), inherited);
    EXPECT_EQ(kavro::default_thread_pool().value(), &parent_default);
}

}  // namespace
