#include "batch_pools.hpp"

#include <string>

#include "binding.hpp"

namespace kavro::py {

namespace {

ThreadPoolCache& thread_pool_cache() {
    // Never destroyed: its pools live until the process ends, and joining
    // their workers from a static destructor could hang the interpreter's
    // exit.
    static ThreadPoolCache* const cache = new ThreadPoolCache();
    return *cache;
}

}  // namespace

std::shared_ptr<ThreadPool> get_thread_pool(uint64_t num_threads) {
    auto pool = thread_pool_cache().get(num_threads);
    if (!pool.ok()) {
        raise_text(PyExc_ValueError, "cannot build thread pool: " + pool.error());
        return nullptr;
    }
    return std::move(pool).value();
}

ThreadPool* get_default_thread_pool() {
    auto pool = default_thread_pool();
    if (!pool.ok()) {
        raise_text(PyExc_ValueError, "kavro: cannot start the default thread pool: " + pool.error());
        return nullptr;
    }
    return pool.value();
}

}  // namespace kavro::py
