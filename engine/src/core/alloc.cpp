#include "core/alloc.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/block_memory.hpp"
#include "core/once.hpp"

namespace kavro {

void abort_out_of_memory(uint64_t bytes) {
    std::fprintf(stderr, "kavro: out of memory allocating %llu bytes\n", static_cast<unsigned long long>(bytes));
    std::fflush(stderr);
    std::abort();
}

void* buffer_alloc_or_abort(size_t bytes, size_t alignment, bool zeroed) {
    void* p = buffer_alloc(bytes, alignment, zeroed);
    if (p == nullptr) abort_out_of_memory(bytes);
    return p;
}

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

// For the allocations the cache does not count: releases idle blocks when
// some are due, reading the clock only while blocks are kept.
void release_idle_if_due(const BlockMemory& m) noexcept {
    if (!m.cache->keeps_any()) return;
    const auto now = m.now();
    if (!m.cache->due(now)) return;
    BlockCache::Dropped dropped;
    m.cache->release_idle(now, dropped);
    free_dropped(m, dropped);
}

void* fresh(const BlockMemory& m, size_t bytes, size_t alignment, bool zeroed) {
    return zeroed ? m.allocate_zeroed(bytes, alignment) : m.allocate(bytes, alignment);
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
        // Before any fresh memory is asked for: near a memory or address-space
        // limit, the blocks let go of may be what the request needs.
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds take buffers from the C library, which the sanitizers
// watch: overruns of pixel buffers and cross-thread hand-overs of their memory
// are then seen, where mimalloc's own bookkeeping would hide them. The steps
// above still run in their tests, on memory of the tests' own.
void* buffer_alloc(size_t bytes, size_t alignment, bool zeroed) {
    if (bytes == 0) bytes = 1;
    bytes = (bytes + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, bytes);
    if (p != nullptr && zeroed) std::memset(p, 0, bytes);
    return p;
}

void buffer_free(void* block) noexcept { std::free(block); }

size_t buffer_bytes_kept() { return 0; }

void buffer_release_kept() {}
#else

namespace {

// Blocks of 64 KiB and more are kept when freed (core/block_cache.hpp says
// why), for 5 s: a training step's pause is shorter, and for a longer one the
// page faults of a batch (some milliseconds) no longer count beside the pause.
// The count and release bounds are the cache's own defaults.
constexpr BlockCache::Settings kKeptBlocks{.min_bytes = size_t{64} << 10, .hold = std::chrono::seconds(5)};

[[noreturn]] void allocator_missing(const char* what) {
    std::fprintf(stderr, "kavro: cannot load the mimalloc allocator: %s\n", what ? what : "unknown error");
    std::fflush(stderr);
    std::abort();
}

template <class F>
F symbol(void* handle, const char* name) {
    void* p = dlsym(handle, name);
    if (p == nullptr) allocator_missing(dlerror());
    return reinterpret_cast<F>(p);
}

// mimalloc hands the pages of freed memory back to the OS: a block of more
// than 16 MiB (a 1080p float32 image is 25 MB) has a segment of its own,
// returned when the block is freed, and the pages of smaller blocks go after
// about 0.1 s without use (its decommit delay). The next buffer then pays a
// page fault per 4 KiB. Its options could stretch the delay, but they are
// process-wide and the library may be shared with the host, whose own
// allocations would then keep their memory too; and a delay is only acted on
// by the thread that owns the pages, so the pages of idle workers would stay
// resident for good. The engine therefore keeps the blocks it frees itself
// (BlockCache) and releases them after a quiet spell, pages included.
//
// The committed arena serves the first large segments: those carved from it
// are handed back to it on free without being decommitted. Its size bounds
// what it can keep resident; whatever does not fit in it comes from the OS as
// before.
constexpr size_t kReuseArenaBytes = size_t{64} << 20;

void reserve_reuse_arena(void* handle) {
    void* p = dlsym(handle, "mi_reserve_os_memory");
    if (p == nullptr) return;  // an older library: no arena; the block cache keeps large blocks all the same
    const auto reserve = reinterpret_cast<int (*)(size_t, bool, bool)>(p);
    // Committed, without large OS pages. A failure (no address space) only
    // leaves the arena out.
    (void)reserve(kReuseArenaBytes, true, false);
}

BlockCache::Time steady_now() { return BlockCache::Clock::now(); }

BlockMemory load_mimalloc() {
    void* handle = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) allocator_missing(dlerror());
    reserve_reuse_arena(handle);
    BlockMemory out;
    out.allocate = symbol<void* (*)(size_t, size_t)>(handle, "mi_malloc_aligned");
    out.allocate_zeroed = symbol<void* (*)(size_t, size_t)>(handle, "mi_zalloc_aligned");
    out.free = symbol<void (*)(void*)>(handle, "mi_free");
    out.usable_size = symbol<size_t (*)(const void*)>(handle, "mi_usable_size");
    out.now = steady_now;
    out.cache = new BlockCache(kKeptBlocks);  // never freed
    out.page_bytes = 4096;
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) out.page_bytes = static_cast<uintptr_t>(page);
    return out;  // the handle stays open for the life of the process
}

// Loaded once, on first use. A child made by fork keeps the handle and the
// arena: both are part of the copied address space.
constinit BuiltOnce<BlockMemory> g_mimalloc;

const BlockMemory& mimalloc() { return g_mimalloc.get(load_mimalloc); }

}  // namespace

void* buffer_alloc(size_t bytes, size_t alignment, bool zeroed) { return block_alloc(mimalloc(), bytes, alignment, zeroed); }

void buffer_free(void* block) noexcept { block_free(mimalloc(), block); }

size_t buffer_bytes_kept() { return mimalloc().cache->kept_bytes(); }

void buffer_release_kept() { block_release_kept(mimalloc()); }

#endif

}  // namespace kavro
