#include "core/pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kavro {

namespace {

// The pool whose worker the current thread is; null on other threads. Set
// once when a worker starts and never changed.
thread_local const ThreadPool* current_worker_pool = nullptr;

// A build's error text when the heap is out. Short enough to be held inside
// the string itself, so that making it asks the heap for nothing.
constexpr const char* kOutOfMemory = "out of memory";

// Linux keeps at most 15 bytes of a thread name; a longer one would be
// refused outright, so it is cut instead.
void set_thread_name(std::thread& t, const std::string& name) {
    std::string shown = name.substr(0, 15);
    pthread_setname_np(t.native_handle(), shown.c_str());
}

}  // namespace

std::string format_worker_thread_name(size_t index) { return "kavro-" + std::to_string(index); }

// ---------------------------------------------------------------------------
// Parallel map state

void pool_detail::MapJob::honour_stop() {
    if (next < limit && stop != nullptr && stop->raised()) limit = next;
}

bool pool_detail::MapJob::claim(size_t& index) {
    honour_stop();
    if (next >= limit) return false;
    index = next++;
    return true;
}

bool pool_detail::MapJob::settled() {
    // The waiting thread cuts the claims short itself once stopped, so that it
    // need not wait for a helper to come by and notice.
    honour_stop();
    return finished == limit;
}

void pool_detail::MapJob::work() {
    for (;;) {
        size_t i = 0;
        {
            std::lock_guard lk(mu);
            if (!claim(i)) {
                // A stop seen here may be what settles the map.
                if (finished == limit) all_done.notify_all();
                return;
            }
        }
        std::exception_ptr failure;
        try {
            body(i);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lk(mu);
        if (failure && (!error || i < error_index)) {
            // Moved, not copied: the waiting thread becomes its only owner.
            error = std::move(failure);
            error_index = i;
        }
        if (++finished == limit) all_done.notify_all();
    }
}

bool pool_detail::MapJob::wait(const PeriodicCheck* watch) {
    std::unique_lock lk(mu);
    wait_watched(all_done, lk, [this] { return settled(); }, watch);
    const bool complete = limit == n;
    // Taken out of the shared state, so that the exception belongs to the
    // waiting thread alone and is not released by whichever helper happens to
    // drop the state last.
    std::exception_ptr failure = std::exchange(error, nullptr);
    lk.unlock();
    if (failure) std::rethrow_exception(failure);
    return complete;
}

// ---------------------------------------------------------------------------
// ThreadPool

Result<std::shared_ptr<ThreadPool>, std::string> ThreadPool::build(size_t workers, const NameFn& name) {
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    // A failure past the pool's making unwinds through its destructor, which
    // stops the threads started so far.
    try {
        std::shared_ptr<ThreadPool> pool(new ThreadPool());
        std::vector<std::thread>& threads = pool->core_->workers;
        threads.reserve(workers);
        for (size_t k = 0; k < workers; ++k) {
            // The worker only waits for tasks, so naming it from here, before
            // build returns, makes every name visible once the pool exists.
            threads.emplace_back([p = pool.get()] { p->worker_loop(); });
            pool->size_ = threads.size();
            if (name) set_thread_name(threads.back(), name(k));
        }
        return pool;
    } catch (const std::system_error& e) {
        return err(std::string(e.what()));
    } catch (const std::length_error& e) {
        return err(std::string(e.what()));
    } catch (const std::bad_alloc&) {
        return err(std::string(kOutOfMemory));
    }
}

ThreadPool::~ThreadPool() {
    // Carried into a child by fork: the workers stayed in the parent, and the
    // lock and the condition variable may be in states that only they could
    // end. Joining would wait for ever, and so could destroying the condition
    // variable, so the core is left as it is.
    if (inherited()) return;
    {
        std::lock_guard lk(core_->mu);
        core_->stopping = true;
    }
    core_->has_work.notify_all();
    for (auto& t : core_->workers) t.join();
    delete core_;
}

bool ThreadPool::is_current_worker() const { return current_worker_pool == this; }

void ThreadPool::submit(const std::function<void()>& task, size_t copies) {
    {
        std::lock_guard lk(core_->mu);
        for (size_t i = 0; i < copies; ++i) core_->queue.push_back(task);
    }
    if (copies == 1) {
        core_->has_work.notify_one();
    } else {
        core_->has_work.notify_all();
    }
}

void ThreadPool::worker_loop() {
    current_worker_pool = this;
    Core& core = *core_;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lk(core.mu);
            core.has_work.wait(lk, [&core] { return core.stopping || !core.queue.empty(); });
            // Queued tasks are finished before stopping: a waiting caller
            // may depend on any of them.
            if (core.queue.empty()) return;
            task = std::move(core.queue.front());
            core.queue.pop_front();
        }
        task();
    }
}

bool ThreadPool::run_map(size_t n, std::function<void(size_t)> body, const StopFlag* stop,
                         const PeriodicCheck* watch) {
    auto job = std::make_shared<pool_detail::MapJob>(n, std::move(body), stop);
    const bool inside = is_current_worker();
    // A worker of this pool takes part itself, so it needs one helper fewer.
    const size_t others = inside ? size() - 1 : size();
    const size_t helpers = std::min(n, others);
    if (helpers > 0) submit([job] { job->work(); }, helpers);
    if (inside) job->work();
    return job->wait(watch);
}

// ---------------------------------------------------------------------------
// Default pool and cache

namespace {

struct DefaultPool {
    ForkSafeMutex lock;  // held while the pool is built, and by nothing else
    std::shared_ptr<ThreadPool> pool;  // guarded by lock
};

// Never destroyed: idle workers at process exit are simply ended with it,
// and joining threads from a static destructor could hang the exit.
DefaultPool* const g_default_pool = new DefaultPool();

}  // namespace

Result<ThreadPool*, std::string> default_thread_pool() {
    DefaultPool& d = *g_default_pool;
    std::lock_guard guard(d.lock);
    if (!d.pool || d.pool->inherited()) {
        auto built = ThreadPool::build(0);
        if (!built.ok()) return err(std::move(built).error());
        d.pool = std::move(built).value();
    }
    return d.pool.get();
}

Result<std::shared_ptr<ThreadPool>, std::string> ThreadPoolCache::get(uint64_t num_threads) {
    std::lock_guard lk(mu_);
    auto it = pools_.find(num_threads);
    if (it != pools_.end() && !it->second->inherited()) return it->second;
    auto built = ThreadPool::build(pool_size_for(num_threads), format_worker_thread_name);
    if (!built.ok()) return built;
    pools_.insert_or_assign(num_threads, built.value());
    return built;
}

}  // namespace kavro
