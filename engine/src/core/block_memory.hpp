#pragma once
// The steps by which buffer_alloc and buffer_free use the block cache, over
// the memory calls, cache and clock they are given: core/alloc.cpp runs them
// on mimalloc, its one cache and the steady clock; tests on an allocator and
// a clock of their own, which fail or move on demand.
#include <cstddef>
#include <cstdint>

#include "core/block_cache.hpp"

namespace kavro {

struct BlockMemory {
    // Aligned memory of at least `bytes`, zero-filled by the second; null
    // when none can be had.
    void* (*allocate)(size_t bytes, size_t alignment);
    void* (*allocate_zeroed)(size_t bytes, size_t alignment);
    void (*free)(void* p);
    size_t (*usable_size)(const void* p);
    BlockCache::Time (*now)();
    BlockCache* cache;
    uintptr_t page_bytes;
};

// buffer_alloc's steps: a kept block when one fits, else fresh memory, which
// the cache counts when it is large enough. When fresh memory cannot be had,
// every kept block goes back first and the request is tried once more; null
// when that fails too.
void* block_alloc(const BlockMemory& m, size_t bytes, size_t alignment, bool zeroed);

// buffer_free's steps: the cache keeps a large block or it goes back.
void block_free(const BlockMemory& m, void* block) noexcept;

// buffer_release_kept's: every kept block goes back, its pages to the OS.
void block_release_kept(const BlockMemory& m) noexcept;

}  // namespace kavro
