#pragma once
// The worker pools that `apply_batch` runs on, as seen from the module.
//
// Lock order. The interpreter lock is always taken before the pool-cache
// mutex: choose_batch_pool is called with the interpreter lock held and takes
// the cache mutex inside it, and nothing ever waits for the interpreter lock
// while holding the cache mutex. Worker threads never take the interpreter
// lock at all, so a batch can run, and a new pool can be built, while Python
// threads wait for the interpreter lock. The pipeline's own mutex is taken
// only to draw or reset a seed, and no other lock is awaited while it is
// held. A batch's caller that takes the interpreter lock back to run signal
// handlers holds no other lock meanwhile.
//
// Fork: the cache mutex and every pipeline's mutex are taken by fork itself,
// with the interpreter lock held by the forking thread, which works because
// no holder of either ever waits for the interpreter lock. A child finds them
// free, and replaces the pools it inherited (whose workers stayed in the
// parent) on first use.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "core/pool.hpp"

namespace kavro::py {

// The pool an `apply_batch` call runs on, which also fixes where the batch
// runs: a pool of a given size runs the whole batch, its base-seed draw
// included, while the calling thread waits; with the default pool the
// calling thread draws the base seed and the pool maps the samples. Only
// choose_batch_pool makes one, so a pool never goes with the other way.
class BatchPool {
public:
    ThreadPool& pool() const { return *pool_; }
    // Whether the batch runs inside the pool: a pool of a given size.
    bool runs_inside() const { return sized_ != nullptr; }

private:
    friend std::optional<BatchPool> choose_batch_pool(std::optional<uint64_t> num_threads);
    BatchPool(std::shared_ptr<ThreadPool> sized, ThreadPool* pool) : sized_(std::move(sized)), pool_(pool) {}

    std::shared_ptr<ThreadPool> sized_;  // held for the call; null for the default pool
    ThreadPool* pool_;
};

// The pool for `num_threads`, chosen with the interpreter lock held, before
// anything runs and before any draw. None or 0 is the process-wide default
// pool, started on first use. Any other count has its pool of
// min(num_threads, 65535) workers named "kavro-{k}", built on the first
// request and kept until the process ends. A pool that cannot be started
// gives none, with ValueError raised: "kavro: cannot start the default
// thread pool: {}" (the next call tries again) or "cannot build thread pool:
// {}" (the cache unchanged).
std::optional<BatchPool> choose_batch_pool(std::optional<uint64_t> num_threads);

}  // namespace kavro::py
