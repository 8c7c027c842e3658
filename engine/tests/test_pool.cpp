#include "core/pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <dirent.h>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using kavro::ThreadPool;
using kavro::ThreadPoolCache;

std::shared_ptr<ThreadPool> make_pool(size_t workers, const ThreadPool::NameFn& name = {}) {
    auto built = ThreadPool::build(workers, name);
    EXPECT_TRUE(built.ok());
    return std::move(built).value();
}

// The names of all threads of this process, from /proc.
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    closedir(dir);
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
    ThreadPool& a = kavro::default_thread_pool();
    ThreadPool& b = kavro::default_thread_pool();
    EXPECT_EQ(&a, &b);
    EXPECT_GE(a.size(), 1u);
    const auto out = a.map(5, [](size_t i) { return i; });
    EXPECT_EQ(out, (std::vector<size_t>{0, 1, 2, 3, 4}));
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

}  // namespace
