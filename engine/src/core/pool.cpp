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

void pool_detail::MapJob::work() {
    for (;;) {
        size_t i = 0;
        {
            std::lock_guard lk(mu);
            if (next >= n) return;
            i = next++;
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
        if (++finished == n) all_done.notify_all();
    }
}

void pool_detail::MapJob::wait() {
    std::unique_lock lk(mu);
    all_done.wait(lk, [this] { return finished == n; });
    // Taken out of the shared state, so that the exception belongs to the
    // waiting thread alone and is not released by whichever helper happens to
    // drop the state last.
    std::exception_ptr failure = std::exchange(error, nullptr);
    lk.unlock();
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// ThreadPool

Result<std::shared_ptr<ThreadPool>, std::string> ThreadPool::build(size_t workers, const NameFn& name) {
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    std::shared_ptr<ThreadPool> pool(new ThreadPool());
    try {
        pool->workers_.reserve(workers);
        for (size_t k = 0; k < workers; ++k) {
            // The worker only waits for tasks, so naming it from here, before
            // build returns, makes every name visible once the pool exists.
            pool->workers_.emplace_back([p = pool.get()] { p->worker_loop(); });
            if (name) set_thread_name(pool->workers_.back(), name(k));
        }
    } catch (const std::system_error& e) {
        return err(std::string(e.what()));  // the destructor stops the threads started so far
    } catch (const std::length_error& e) {
        return err(std::string(e.what()));
    }
    return pool;
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    has_work_.notify_all();
    for (auto& t : workers_) t.join();
}

bool ThreadPool::is_current_worker() const { return current_worker_pool == this; }

void ThreadPool::submit(const std::function<void()>& task, size_t copies) {
    {
        std::lock_guard lk(mu_);
        for (size_t i = 0; i < copies; ++i) queue_.push_back(task);
    }
    if (copies == 1) {
        has_work_.notify_one();
    } else {
        has_work_.notify_all();
    }
}

void ThreadPool::worker_loop() {
    current_worker_pool = this;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lk(mu_);
            has_work_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
            // Queued tasks are finished before stopping: a waiting caller
            // may depend on any of them.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

void ThreadPool::run_map(size_t n, std::function<void(size_t)> body) {
    auto job = std::make_shared<pool_detail::MapJob>(n, std::move(body));
    const bool inside = is_current_worker();
    // A worker of this pool takes part itself, so it needs one helper fewer.
    const size_t others = inside ? size() - 1 : size();
    const size_t helpers = std::min(n, others);
    if (helpers > 0) submit([job] { job->work(); }, helpers);
    if (inside) job->work();
    job->wait();
}

// ---------------------------------------------------------------------------
// Default pool and cache

ThreadPool& default_thread_pool() {
    // Never destroyed: idle workers at process exit are simply ended with it,
    // and joining threads from a static destructor could hang the exit.
    static const std::shared_ptr<ThreadPool>* const pool = [] {
        auto built = ThreadPool::build(0);
        if (!built.ok()) internal_error("kavro: cannot start the default thread pool: " + built.error());
        return new std::shared_ptr<ThreadPool>(std::move(built).value());
    }();
    return **pool;
}

Result<std::shared_ptr<ThreadPool>, std::string> ThreadPoolCache::get(uint64_t num_threads) {
    std::lock_guard lk(mu_);
    auto it = pools_.find(num_threads);
    if (it != pools_.end()) return it->second;
    auto built = ThreadPool::build(pool_size_for(num_threads), format_worker_thread_name);
    if (!built.ok()) return built;
    pools_.emplace(num_threads, built.value());
    return built;
}

}  // namespace kavro
