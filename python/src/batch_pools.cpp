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

std::optional<BatchPool> choose_batch_pool(std::optional<uint64_t> num_threads) {
    if (!num_threads || *num_threads == 0) {
        auto pool = default_thread_pool();
        if (!pool.ok()) {
            raise_text(PyExc_ValueError, "kavro: cannot start the default thread pool: " + pool.error());
            return std::nullopt;
        }
        return BatchPool(nullptr, pool.value());
    }
    auto pool = thread_pool_cache().get(*num_threads);
    if (!pool.ok()) {
        raise_text(PyExc_ValueError, "cannot build thread pool: " + pool.error());
        return std::nullopt;
    }
    ThreadPool* const sized = pool.value().get();
    return BatchPool(std::move(pool).value(), sized);
}

}  // namespace kavro::py
