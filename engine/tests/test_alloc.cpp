#include "core/alloc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "support/forks.hpp"
#include "support/no_memory.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// The engine's buffer memory itself: mimalloc and its one block cache, or the
// C library in sanitizer builds.

namespace {

using test_support::NoMemory;

constexpr size_t KiB = 1024;

// With no memory for the block cache's bookkeeping (every operator new
// failing), freeing never ends the process, a fresh block is kept, and no
// block serves two buffers.
TEST(BufferAlloc, FreesAndReusesBlocksWithNoMemoryToSpare) {
#ifndef KAVRO_TEST_FAILING_NEW
    GTEST_SKIP() << "sanitizer builds bring their own operator new";
#else
    kavro::buffer_free(kavro::buffer_alloc(1 << 20, 64, false));  // the allocator loaded
    kavro::buffer_release_kept();
    const int code = test_support::run_in_child([] {
        constexpr int kBlocks = 300;
        std::vector<void*> blocks(kBlocks);
        std::vector<void*> again(kBlocks);
        {
            NoMemory no_memory;
            for (int i = 0; i < kBlocks; ++i) blocks[i] = kavro::buffer_alloc((64 + i % 7 * 100) * KiB, 64, false);
            for (void* p : blocks) kavro::buffer_free(p);
        }
        if (kavro::buffer_bytes_kept() < kBlocks * 64 * KiB) return 1;
        {
            NoMemory no_memory;
            for (int i = 0; i < kBlocks; ++i) again[i] = kavro::buffer_alloc((64 + i % 7 * 100) * KiB, 64, true);
        }
        std::sort(again.begin(), again.end());
        if (again.front() == nullptr || std::adjacent_find(again.begin(), again.end()) != again.end()) return 2;
        {
            NoMemory no_memory;
            for (void* p : again) kavro::buffer_free(p);
            kavro::buffer_release_kept();
        }
        return kavro::buffer_bytes_kept() == 0 ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
#endif
}

// A buffer that cannot be had ends the process, with one message.
TEST(BufferAlloc, ABufferThatCannotBeHadEndsTheProcess) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers end the process with a report of their own";
#else
    EXPECT_DEATH(kavro::buffer_alloc_or_abort(size_t{1} << 62, 64, false),
                 "^kavro: out of memory allocating 4611686018427387904 bytes\n$");
#endif
}

// The allocator's own cache: a freed large block serves the next request of
// its size, zero-filled when asked, also in a child made by fork.
TEST(BufferAlloc, AFreedLargeBlockIsReused) {
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer builds keep none: the block goes back to the C library, whose
    // freed memory the sanitizer watches.
    void* block = kavro::buffer_alloc(1 << 20, 64, false);
    kavro::buffer_free(block);
    EXPECT_TRUE(__asan_address_is_poisoned(block));
    EXPECT_EQ(kavro::buffer_bytes_kept(), 0u);
    return;
#elif defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer builds take buffers from the C library and keep none";
#endif
    kavro::buffer_release_kept();
    ASSERT_EQ(kavro::buffer_bytes_kept(), 0u);
    auto* p = static_cast<unsigned char*>(kavro::buffer_alloc(1 << 20, 64, false));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 1 << 20);
    kavro::buffer_free(p);
    EXPECT_GE(kavro::buffer_bytes_kept(), size_t{1} << 20);

    const int code = test_support::run_in_child([&] {
        auto* q = static_cast<unsigned char*>(kavro::buffer_alloc(1 << 20, 64, true));
        if (q != p) return 1;
        for (size_t i = 0; i < (1 << 20); ++i) {
            if (q[i] != 0) return 2;
        }
        kavro::buffer_free(q);
        return 0;
    });
    EXPECT_EQ(code, 0);

    auto* again = static_cast<unsigned char*>(kavro::buffer_alloc(1 << 20, 64, true));
    EXPECT_EQ(again, p);
    EXPECT_EQ(again[0], 0);
    EXPECT_EQ(again[(1 << 20) - 1], 0);
    EXPECT_EQ(kavro::buffer_bytes_kept(), 0u);
    kavro::buffer_free(again);
    kavro::buffer_release_kept();
    EXPECT_EQ(kavro::buffer_bytes_kept(), 0u);
}

}  // namespace
