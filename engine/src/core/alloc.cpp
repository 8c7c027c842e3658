#include "core/alloc.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/once.hpp"

namespace kavro {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds take buffers from the C library, which the sanitizers
// watch: overruns of pixel buffers and cross-thread hand-overs of their memory
// are then seen, where mimalloc's own bookkeeping would hide them.
void* buffer_alloc(size_t bytes, size_t alignment, bool zeroed) {
    if (bytes == 0) bytes = 1;
    bytes = (bytes + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, bytes);
    if (p != nullptr && zeroed) std::memset(p, 0, bytes);
    return p;
}

void buffer_free(void* block) noexcept { std::free(block); }
#else

namespace {

struct Mimalloc {
    void* (*malloc_aligned)(size_t, size_t) = nullptr;
    void* (*zalloc_aligned)(size_t, size_t) = nullptr;
    void (*free)(void*) = nullptr;
};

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

// mimalloc gives a block of more than 16 MiB (a 1080p float32 image is 25 MB)
// a segment of its own and returns it to the OS when it is freed, so every
// such output starts on fresh pages and pays a page fault per 4 KiB (about
// 10 ms for 25 MB). None of its mi_option_* settings changes that (decommit
// and purge delays, eager commit, page reset and large OS pages only concern
// the segments it keeps). A committed arena does: large segments are carved
// from it and handed back to it on free without being decommitted, so the
// next large buffer reuses pages that are already mapped. The arena's size
// bounds what it can keep resident; whatever does not fit in it comes from
// the OS as before.
constexpr size_t kReuseArenaBytes = size_t{64} << 20;

void reserve_reuse_arena(void* handle) {
    void* p = dlsym(handle, "mi_reserve_os_memory");
    if (p == nullptr) return;  // an older library: large blocks simply stay uncached
    const auto reserve = reinterpret_cast<int (*)(size_t, bool, bool)>(p);
    // Committed, without large OS pages. A failure (no address space) only
    // leaves the arena out.
    (void)reserve(kReuseArenaBytes, true, false);
}

Mimalloc load_mimalloc() {
    void* handle = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) allocator_missing(dlerror());
    reserve_reuse_arena(handle);
    Mimalloc out;
    out.malloc_aligned = symbol<void* (*)(size_t, size_t)>(handle, "mi_malloc_aligned");
    out.zalloc_aligned = symbol<void* (*)(size_t, size_t)>(handle, "mi_zalloc_aligned");
    out.free = symbol<void (*)(void*)>(handle, "mi_free");
    return out;  // the handle stays open for the life of the process
}

// Loaded once, on first use. A child made by fork keeps the handle and the
// arena: both are part of the copied address space.
constinit BuiltOnce<Mimalloc> g_mimalloc;

const Mimalloc& mimalloc() { return g_mimalloc.get(load_mimalloc); }

}  // namespace

void* buffer_alloc(size_t bytes, size_t alignment, bool zeroed) {
    const Mimalloc& m = mimalloc();
    if (bytes == 0) bytes = 1;
    return zeroed ? m.zalloc_aligned(bytes, alignment) : m.malloc_aligned(bytes, alignment);
}

void buffer_free(void* block) noexcept {
    if (block != nullptr) mimalloc().free(block);
}

#endif

}  // namespace kavro
