#include "core/alloc.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds take buffers from the C library, which the sanitizers
// watch: overruns of pixel buffers and cross-thread hand-overs of their memory
// are then seen, where mimalloc's own bookkeeping would hide them. The block
// cache's steps (core/block_memory.cpp) still run in their tests, on memory
// of the tests' own.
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

// Blocks of 64 KiB and more are kept when freed. Smaller buffers (box and
// keypoint rows, small masks and crops) are many, and fault in few pages
// each. A request that comes, with its alignment, to less than half that
// size does not look in the cache (core/block_memory.cpp), so mimalloc's
// per-thread pages serve it without the cache's one lock, which every thread
// of a batch would otherwise take for each of them.
// Kept for 5 s: a training step's pause is shorter, and for a longer one the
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
// whose pages go back when the block is freed, and the pages of smaller
// blocks go after about 0.1 s without use (its decommit delay). The next
// buffer then pays a page fault per 4 KiB. Its options could stretch the
// delay, but they are process-wide and the library may be shared with the
// host, whose own allocations would then keep their memory too; and a delay
// is only acted on by the thread that owns the pages, so the pages of idle
// workers would stay resident for good. The engine therefore keeps the
// blocks it frees itself (BlockCache) and releases them after a quiet spell,
// pages included.
//
// The segment of a block of more than 16 MiB gives its address space back
// with its pages only when the thread that allocated the block frees it;
// freed on another thread, it goes back when the allocating thread next
// calls mimalloc. So near an address-space limit, giving back the kept
// blocks (core/block_memory.cpp) makes room at once only for those that the
// asking thread allocated.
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
