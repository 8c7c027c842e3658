#pragma once
// The worker pools that `apply_batch` runs on, as seen from the module.
//
// Lock order. The interpreter lock is always taken before the pool-cache
// mutex: get_thread_pool is called with the interpreter lock held and takes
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

#include "core/pool.hpp"

namespace kavro::py {

// The pool for a given `num_threads` (not 0, which means the default pool):
// one per requested count, with min(num_threads, 65535) workers named
// "kavro-{k}", built on the first request and kept until the process ends.
// Called with the interpreter lock held. On a failed build returns null with
// ValueError "cannot build thread pool: {}" raised, and the cache unchanged.
std::shared_ptr<ThreadPool> get_thread_pool(uint64_t num_threads);

// The process-wide default pool, started on first use. Called with the
// interpreter lock held. When it cannot be started returns null with
// ValueError "kavro: cannot start the default thread pool: {}" raised, as for
// a pool of a given size; the next call tries again.
ThreadPool* get_default_thread_pool();

}  // namespace kavro::py
