/*
 * With KAVRO_TEST_FAILING_NEW defined, replaces the global operator new and delete. Each new
 * throws std::bad_alloc while its thread's t_new_fails is set; otherwise it takes memory from
 * malloc or aligned_alloc, and every delete form hands the memory back to free.
 */
#include "support/no_memory.hpp"

#include <cstdlib>
#include <new>

#ifdef KAVRO_TEST_FAILING_NEW

thread_local bool test_support::t_new_fails = false;

void* operator new(std::size_t n) {
    if (test_support::t_new_fails) throw std::bad_alloc();
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
    if (test_support::t_new_fails) throw std::bad_alloc();
    const auto align = static_cast<std::size_t>(a);
    // The size is rounded up to a multiple of the alignment, and zero gets one whole alignment: n
    // = 10 with align 64 gives 64, and n = 0 gives 64 too.
    if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align + (n == 0 ? align : 0))) return p;
    throw std::bad_alloc();
}
// Not inlined: the compiler would take free() beside a new for a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#endif
