#pragma once
// Worker thread pools: a process-wide default pool, pools of a given size with
// named workers, running a task inside a pool while the caller waits, and a
// parallel map over indices whose results come back in index order.
//
// The pool is deliberately small: one task queue behind a mutex, workers that
// sleep on a condition variable, and no spinning. Batches run few, heavy
// tasks (one per sample), so a central queue costs nothing measurable.
//
// Deadlock freedom: a thread that is itself a worker of the pool it calls into
// never just waits for that pool. `run` executes the task on the spot, and
// `map` claims indices itself until none are left, so a pool of one worker can
// map from inside its own task. Calls that cross between two pools in a cycle
// (a worker of A waiting on B while a worker of B waits on A, all workers
// busy) are not supported; nothing in the module makes them.
//
// Tasks may throw: the exception is caught on the worker and rethrown on the
// thread that waits for the task.
//
// Waiting can be watched and a map stopped: the waiting thread may run a check
// of its own at intervals while it waits (a pending signal, say), and a map
// given a StopFlag starts no further index once the flag is raised.
//
// Fork: a child made by fork has none of its parent's workers. A pool built
// before the fork reports itself `inherited` in the child and must not be used
// there; the default pool and the caches replace such pools on their next use,
// and destroying one leaves its workers' state alone instead of waiting for
// threads that do not exist.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/fork.hpp"

namespace kavro {

// The most workers a pool of a given size gets.
inline constexpr uint64_t kMaxPoolWorkers = 65535;

// The number of workers of a pool asked for with `num_threads`:
// min(num_threads, 65535).
constexpr size_t pool_size_for(uint64_t num_threads) {
    return static_cast<size_t>(num_threads < kMaxPoolWorkers ? num_threads : kMaxPoolWorkers);
}

// "kavro-{}" with the worker's index in decimal.
std::string format_worker_thread_name(size_t index);

// Stops a map early. Once raised, no index that has not started is started;
// the running ones finish. It stays raised.
class StopFlag {
public:
    void raise() { raised_.store(true, std::memory_order_release); }
    bool raised() const { return raised_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> raised_{false};
};

// A check that a thread waiting for a pool runs every `period` while it waits,
// on that thread itself and with none of the pool's locks held.
struct PeriodicCheck {
    std::chrono::milliseconds period;
    std::function<void()> check;
};

namespace pool_detail {

// Waits on `cv` until `settled()` holds, running `watch->check` every
// `watch->period` (with `lk` released) when a check is given.
template <class Pred>
void wait_watched(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, Pred settled,
                  const PeriodicCheck* watch) {
    if (watch == nullptr) {
        cv.wait(lk, settled);
        return;
    }
    while (!cv.wait_for(lk, watch->period, settled)) {
        lk.unlock();
        watch->check();
        lk.lock();
    }
}

// Where the outcome of one task lands: its value or its exception.
template <class R>
struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;

    template <class F>
    void fill(F& f) {
        try {
            value.emplace(f());
        } catch (...) {
            error = std::current_exception();
        }
    }
    R take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Outcome<void> {
    std::exception_ptr error;

    template <class F>
    void fill(F& f) {
        try {
            f();
        } catch (...) {
            error = std::current_exception();
        }
    }
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

// The shared state of one parallel map. Indices are handed out one at a
// time; the thread that started the map waits until every claimed index has
// finished and none is left to claim. Helper tasks that find no index left
// return at once, so the state is kept alive by shared ownership until the
// last of them has looked.
struct MapJob {
    MapJob(size_t count, std::function<void(size_t)> fn, const StopFlag* stop_flag)
        : n(count), body(std::move(fn)), stop(stop_flag), limit(count) {}

    // Runs indices until none is left to claim.
    void work();
    // Blocks until the map has settled, running `watch` meanwhile if given;
    // then rethrows the exception of the lowest failing index, if any.
    // Returns whether every index ran (false once the stop cut the map short).
    bool wait(const PeriodicCheck* watch);

    const size_t n;
    // `body` and `stop` are only reached while an index is left to claim or
    // running, which the waiting thread outlives.
    const std::function<void(size_t)> body;
    const StopFlag* const stop;  // may be null

    std::mutex mu;
    std::condition_variable all_done;
    size_t limit;         // guarded by mu: the end of the claimable indices, lowered to `next` by a stop
    size_t next = 0;      // guarded by mu
    size_t finished = 0;  // guarded by mu
    std::exception_ptr error;
    size_t error_index = 0;

private:
    // With mu held. Once the stop is raised, no index past `next` is claimed.
    void honour_stop();
    bool claim(size_t& index);
    bool settled();
};

}  // namespace pool_detail

class ThreadPool {
public:
    // Gives worker k its thread name; empty for unnamed workers.
    using NameFn = std::function<std::string(size_t)>;

    // Starts `workers` threads (0 means one per logical processor). Named
    // workers carry their names as soon as this returns. When a thread cannot
    // be started, or the heap runs out, the threads started so far are
    // stopped and an error text is returned: the system's, or "out of
    // memory".
    static Result<std::shared_ptr<ThreadPool>, std::string> build(size_t workers, const NameFn& name = {});

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Lets the workers finish the queued tasks, then joins them. Must not run
    // on one of the pool's own workers. In a child made by fork after the
    // build, the workers' state is left as it is (never freed): the workers
    // are not there to be woken or joined.
    ~ThreadPool();

    size_t size() const { return size_; }

    // Whether this pool was built before a fork that made the current
    // process: its workers then stayed in the parent, and it must not be used.
    bool inherited() const { return generation_ != fork_generation(); }

    // Whether the calling thread is one of this pool's workers.
    bool is_current_worker() const;

    // Runs f() on a worker of this pool while the calling thread waits, and
    // returns its result (or rethrows its exception). On one of this pool's
    // own workers f runs right here. A waiting thread runs `watch`
    // meanwhile, if given.
    template <class F>
    std::invoke_result_t<F&> run(F&& f, const PeriodicCheck* watch = nullptr) {
        using R = std::invoke_result_t<F&>;
        if (is_current_worker()) return f();
        Waiter<R> w;
        submit([&w, &f] { w.complete(f); }, 1);
        return w.wait(watch);
    }

    // Calls f(i) exactly once for every i in [0, n) on this pool's workers, in
    // any order, and returns the n results in index order. A caller that is a
    // worker of this pool takes indices too, instead of only waiting. Every
    // index runs even when some throw; then the exception of the lowest
    // failing index is rethrown.
    template <class F>
    std::vector<std::invoke_result_t<F&, size_t>> map(size_t n, F&& f) {
        return *map_until_stopped(n, f, nullptr);
    }

    // map, with a way out: once `stop` is raised no further index starts,
    // and the ones running finish. Returns the n results when every index
    // ran, none otherwise. A waiting thread runs `watch` meanwhile, if given.
    template <class F>
    std::optional<std::vector<std::invoke_result_t<F&, size_t>>> map_until_stopped(
        size_t n, F&& f, const StopFlag* stop, const PeriodicCheck* watch = nullptr) {
        using R = std::invoke_result_t<F&, size_t>;
        static_assert(!std::is_void_v<R>, "map needs a result per index");
        std::vector<R> results;
        if (n == 0) return results;
        std::vector<std::optional<R>> slots(n);
        if (!run_map(n, [&slots, &f](size_t i) { slots[i].emplace(f(i)); }, stop, watch)) return std::nullopt;
        results.reserve(n);
        for (auto& s : slots) results.push_back(std::move(*s));
        return results;
    }

private:
    // The waiting side of `run`: lives on the caller's stack, which the
    // caller leaves only after the worker has signalled under the lock.
    template <class R>
    struct Waiter {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        pool_detail::Outcome<R> outcome;

        template <class F>
        void complete(F& f) {
            outcome.fill(f);
            std::lock_guard lk(mu);
            done = true;
            // Notified under the lock: once the waiter sees `done` it may
            // destroy this object, so nothing may touch it after unlocking.
            cv.notify_one();
        }
        R wait(const PeriodicCheck* watch) {
            std::unique_lock lk(mu);
            pool_detail::wait_watched(cv, lk, [this] { return done; }, watch);
            return outcome.take();
        }
    };

    // What the workers share. Kept apart from the pool object so that a pool
    // carried into a child by fork can be dropped without touching it.
    struct Core {
        std::mutex mu;
        std::condition_variable has_work;
        std::deque<std::function<void()>> queue;  // guarded by mu
        bool stopping = false;                    // guarded by mu
        std::vector<std::thread> workers;         // touched only by build and the destructor
    };

    ThreadPool() : core_(new Core()), generation_(fork_generation()) {}

    // Queues `copies` copies of a task. Tasks never throw.
    void submit(const std::function<void()>& task, size_t copies);
    // Returns whether every index ran.
    bool run_map(size_t n, std::function<void(size_t)> body, const StopFlag* stop, const PeriodicCheck* watch);
    void worker_loop();

    Core* const core_;
    size_t size_ = 0;
    const uint64_t generation_;  // the fork generation the workers were started in
};

// The process-wide default pool, one worker per logical processor, started on
// first use and kept until the process ends. When it cannot be started (no
// memory or threads to be had), build's error text; the next call tries
// again. In a child made by fork it is started afresh on first use there.
Result<ThreadPool*, std::string> default_thread_pool();

// Pools of a given size, one per requested count, built on first request and
// kept for the life of the cache. The key is the requested count, so two
// counts that the cap brings to the same size get two pools. In a child made
// by fork the cache starts empty: a pool inherited from the parent is
// replaced by a new one on first request.
class ThreadPoolCache {
public:
    // The pool for `num_threads`, with pool_size_for(num_threads) workers
    // named by format_worker_thread_name. A failed build leaves the cache
    // unchanged and returns the error text.
    Result<std::shared_ptr<ThreadPool>, std::string> get(uint64_t num_threads);

private:
    ForkSafeMutex mu_;  // held while a pool is built, and by nothing else
    std::map<uint64_t, std::shared_ptr<ThreadPool>> pools_;  // guarded by mu_
};

}  // namespace kavro
