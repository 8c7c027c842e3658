#include "core/block_memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace kavro {

namespace {

// Frees what the cache let go of, outside its lock. An idle block's pages go
// back to the OS at once: freed to mimalloc alone they would stay resident
// until the thread that allocated them, perhaps an idle worker, next calls
// mimalloc. (mimalloc's free then writes the block's first word, so one page
// of it stays until mimalloc lets the whole page go.) Blocks pushed out by
// the peak while work goes on are only freed.
void free_dropped(const BlockMemory& m, const BlockCache::Dropped& dropped) noexcept {
    for (const BlockCache::Block& b : dropped.idle) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(b.p);
        const uintptr_t lo = (start + m.page_bytes - 1) / m.page_bytes * m.page_bytes;
        const uintptr_t hi = (start + b.capacity) / m.page_bytes * m.page_bytes;
        if (hi > lo) (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
        m.free(b.p);
    }
    for (const BlockCache::Block& b : dropped.surplus) m.free(b.p);
}

// For the allocations that do not look in the cache: when some kept block
// is idle, applies the cache's bounds (release_idle), reading the clock only
// while blocks are kept.
void release_idle_if_due(const BlockMemory& m) noexcept {
    if (!m.cache->keeps_any()) return;
    const auto now = m.now();
    if (!m.cache->due(now)) return;
    BlockCache::Dropped dropped;
    m.cache->release_idle(now, dropped);
    free_dropped(m, dropped);
}

void* fresh_once(const BlockMemory& m, size_t bytes, size_t alignment, bool zeroed) {
    return zeroed ? m.allocate_zeroed(bytes, alignment) : m.allocate(bytes, alignment);
}

// Fresh memory. Near a memory or address-space limit, the blocks the cache
// keeps may be what the request needs: when none can be had, they all go
// back, beyond one call's share, and the request is tried once more. Only
// that failure is paid for. (How much address space that gives back:
// core/alloc.cpp.)
void* fresh(const BlockMemory& m, size_t bytes, size_t alignment, bool zeroed) {
    void* p = fresh_once(m, bytes, alignment, zeroed);
    if (p != nullptr || !m.cache->keeps_any()) return p;
    block_release_kept(m);
    return fresh_once(m, bytes, alignment, zeroed);
}

}  // namespace

void* block_alloc(const BlockMemory& m, size_t bytes, size_t alignment, bool zeroed) {
    if (bytes == 0) bytes = 1;
    BlockCache& cache = *m.cache;
    // Below half the cache's smallest block, not even mimalloc's rounding
    // (a quarter at most, plus the alignment) reaches it.
    if (bytes + alignment < cache.min_bytes() / 2) {
        release_idle_if_due(m);
        return fresh(m, bytes, alignment, zeroed);
    }
    const auto now = m.now();
    void* p = nullptr;
    {
        BlockCache::Dropped dropped;
        p = cache.take(bytes, alignment, now, dropped);
        // Before any fresh memory is asked for, for the same reason as in
        // `fresh`.
        free_dropped(m, dropped);
    }
    if (p != nullptr) {
        if (zeroed) std::memset(p, 0, bytes);
        return p;
    }
    p = fresh(m, bytes, alignment, zeroed);
    if (p != nullptr) {
        const size_t capacity = m.usable_size(p);
        if (cache.counts(capacity)) cache.count_new(capacity, now);
    }
    return p;
}

void block_free(const BlockMemory& m, void* block) noexcept {
    if (block == nullptr) return;
    const size_t capacity = m.usable_size(block);
    if (!m.cache->counts(capacity)) {
        m.free(block);
        return;
    }
    BlockCache::Dropped dropped;
    if (!m.cache->give_back(block, capacity, m.now(), dropped)) m.free(block);
    free_dropped(m, dropped);
}

void block_release_kept(const BlockMemory& m) noexcept {
    for (;;) {
        BlockCache::Dropped dropped;
        m.cache->release_all(dropped);
        if (dropped.empty()) return;
        free_dropped(m, dropped);
    }
}

}  // namespace kavro
