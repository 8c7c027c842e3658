#include "core/alloc.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Loaded once, on first use; thread-safe through the static's initialisation.
const Mimalloc& mimalloc() {
    static const Mimalloc m = [] {
        void* handle = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) allocator_missing(dlerror());
        Mimalloc out;
        out.malloc_aligned = symbol<void* (*)(size_t, size_t)>(handle, "mi_malloc_aligned");
        out.zalloc_aligned = symbol<void* (*)(size_t, size_t)>(handle, "mi_zalloc_aligned");
        out.free = symbol<void (*)(void*)>(handle, "mi_free");
        return out;  // the handle stays open for the life of the process
    }();
    return m;
}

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
