#include "core/block_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/alloc.hpp"
#include "support/forks.hpp"

namespace {

using kavro::BlockCache;
using namespace std::chrono_literals;

constexpr size_t KiB = 1024;
constexpr BlockCache::Settings kSettings{64 * KiB, 5s};
// The test's clock: any point will do, the cache only compares times.
const BlockCache::Time t0 = BlockCache::Time{} + 1000h;

// Blocks are never touched by the cache, so made-up addresses serve.
void* fake(uintptr_t k) { return reinterpret_cast<void*>(k << 20); }

std::vector<void*> addresses(const std::vector<BlockCache::Block>& blocks) {
    std::vector<void*> out;
    for (const auto& b : blocks) out.push_back(b.p);
    return out;
}

// Brings a block into use and frees it: the cache then keeps it (the peak
// includes it).
void use_and_free(BlockCache& c, void* p, size_t capacity, BlockCache::Time t) {
    BlockCache::Dropped d;
    c.count_new(capacity, t, d);
    ASSERT_TRUE(c.give_back(p, capacity, t, d));
    ASSERT_TRUE(d.empty());
}

TEST(BlockCache, CountsOnlyBlocksOfTheSmallestKeptSize) {
    BlockCache c(kSettings);
    EXPECT_FALSE(c.counts(64 * KiB - 1));
    EXPECT_TRUE(c.counts(64 * KiB));
}

struct FitCase {
    size_t capacity;
    size_t request;
    size_t alignment;
    bool taken;
};

class BlockCacheFit : public testing::TestWithParam<FitCase> {};

// A kept block serves a request it holds without wasting more than half of it
// plus 64 KiB, at an address of the requested alignment.
TEST_P(BlockCacheFit, TakesABlockOnlyWhenItFits) {
    const FitCase f = GetParam();
    BlockCache c(kSettings);
    use_and_free(c, fake(1), f.capacity, t0);
    BlockCache::Dropped d;
    void* got = c.take(f.request, f.alignment, t0 + 1s, d);
    EXPECT_EQ(got, f.taken ? fake(1) : nullptr);
    EXPECT_EQ(c.kept_blocks(), f.taken ? 0u : 1u);
    EXPECT_EQ(c.bytes_in_use(), f.taken ? f.capacity : 0u);
    EXPECT_TRUE(d.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockCacheFit,
    testing::Values(FitCase{768 * KiB, 768 * KiB, 64, true},          // the same size
                    FitCase{768 * KiB, 768 * KiB + 1, 64, false},      // one byte too few
                    FitCase{768 * KiB, 470 * KiB, 64, true},           // 768 - 470 = 298 <= 235 + 64
                    FitCase{768 * KiB, 468 * KiB, 64, false},          // 300 > 234 + 64
                    FitCase{128 * KiB, 65 * KiB, 64, true},            // mimalloc's rounding to 64 KiB
                    FitCase{768 * KiB, 768 * KiB, size_t{1} << 21, false}));  // address not aligned to 2 MiB

// Of several blocks that fit, the smallest is taken.
TEST(BlockCache, TakesTheSmallestBlockThatFits) {
    BlockCache c(kSettings);
    BlockCache::Dropped d;
    const size_t sizes[] = {900 * KiB, 800 * KiB, 1000 * KiB};
    for (size_t s : sizes) c.count_new(s, t0, d);
    for (uintptr_t k = 0; k < 3; ++k) ASSERT_TRUE(c.give_back(fake(k + 1), sizes[k], t0, d));
    EXPECT_EQ(c.take(780 * KiB, 64, t0, d), fake(2));
    EXPECT_EQ(c.take(780 * KiB, 64, t0, d), fake(1));
    EXPECT_EQ(c.take(780 * KiB, 64, t0, d), fake(3));
    EXPECT_EQ(c.take(780 * KiB, 64, t0, d), nullptr);
    EXPECT_TRUE(d.empty());
}

// What is kept never exceeds the most that was in use at once recently: a
// block freed beyond it pushes the oldest kept ones out.
TEST(BlockCache, KeepsNoMoreThanThePeakInUse) {
    BlockCache c(kSettings);
    BlockCache::Dropped d;
    // Two blocks of 100 KiB in use at once: the peak is 200 KiB.
    c.count_new(100 * KiB, t0, d);
    c.count_new(100 * KiB, t0, d);
    ASSERT_TRUE(c.give_back(fake(1), 100 * KiB, t0, d));
    ASSERT_TRUE(c.give_back(fake(2), 100 * KiB, t0, d));
    EXPECT_EQ(c.kept_bytes(), 200 * KiB);
    EXPECT_EQ(c.bound(t0), 200 * KiB);
    // A block of 150 KiB that none of them fits comes into use and goes:
    // keeping it beside both would make 350 KiB, over the peak of 200, so the
    // oldest go until what is kept fits.
    c.count_new(150 * KiB, t0 + 1s, d);
    EXPECT_EQ(c.bound(t0 + 1s), 200 * KiB);
    ASSERT_TRUE(c.give_back(fake(3), 150 * KiB, t0 + 1s, d));
    EXPECT_EQ(addresses(d.surplus), (std::vector<void*>{fake(1), fake(2)}));
    EXPECT_TRUE(d.idle.empty());
    EXPECT_EQ(c.kept_bytes(), 150 * KiB);
    EXPECT_LE(c.kept_bytes(), c.bound(t0 + 1s));
}

// The bound follows recent work: once a whole hold has passed with less in
// use, blocks kept for the larger work beyond the new peak are pushed out.
TEST(BlockCache, TheBoundShrinksWithTheWork) {
    BlockCache c(kSettings);
    BlockCache::Dropped d;
    for (int i = 0; i < 4; ++i) c.count_new(100 * KiB, t0, d);
    for (uintptr_t k = 1; k <= 4; ++k) ASSERT_TRUE(c.give_back(fake(k), 100 * KiB, t0, d));
    ASSERT_EQ(c.kept_bytes(), 400 * KiB);
    // Work of one block at a time, every second, reusing a kept block.
    BlockCache::Time t = t0;
    for (int step = 1; step <= 12; ++step) {
        t = t0 + std::chrono::seconds(step);
        void* p = c.take(100 * KiB, 64, t, d);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(c.give_back(p, 100 * KiB, t, d));
        EXPECT_LE(c.kept_bytes(), c.bound(t));
    }
    EXPECT_EQ(c.bound(t), 100 * KiB);
    EXPECT_EQ(c.kept_bytes(), 100 * KiB);
    EXPECT_EQ(d.surplus.size() + d.idle.size(), 3u);
}

// A block kept unused for the whole hold is released at the next look, as
// idle; one taken and freed again meanwhile starts its hold afresh.
TEST(BlockCache, ReleasesBlocksKeptUnusedForTheHold) {
    BlockCache c(kSettings);
    EXPECT_FALSE(c.keeps_any());
    BlockCache::Dropped none;
    c.count_new(100 * KiB, t0, none);
    c.count_new(200 * KiB, t0, none);
    ASSERT_TRUE(c.give_back(fake(1), 100 * KiB, t0, none));
    ASSERT_TRUE(c.give_back(fake(2), 200 * KiB, t0 + 2s, none));
    ASSERT_TRUE(none.empty());
    EXPECT_TRUE(c.keeps_any());
    EXPECT_FALSE(c.due(t0 + 5s - 1ns));
    EXPECT_TRUE(c.due(t0 + 5s));

    BlockCache::Dropped d;
    c.release_idle(t0 + 5s, d);
    EXPECT_EQ(addresses(d.idle), std::vector<void*>{fake(1)});
    EXPECT_TRUE(d.surplus.empty());
    EXPECT_FALSE(c.due(t0 + 7s - 1ns));

    // Taken and given back at 6 s: kept until 11 s.
    void* p = c.take(200 * KiB, 64, t0 + 6s, d);
    ASSERT_EQ(p, fake(2));
    ASSERT_TRUE(c.give_back(p, 200 * KiB, t0 + 6s, d));
    EXPECT_FALSE(c.due(t0 + 11s - 1ns));
    EXPECT_TRUE(c.due(t0 + 11s));

    // Any counted call looks too: an allocation after a long quiet releases
    // the idle block before it searches.
    BlockCache::Dropped later;
    EXPECT_EQ(c.take(200 * KiB, 64, t0 + 60s, later), nullptr);
    EXPECT_EQ(addresses(later.idle), std::vector<void*>{fake(2)});
    EXPECT_FALSE(c.keeps_any());
    EXPECT_EQ(c.kept_bytes(), 0u);
}

TEST(BlockCache, ReleaseAllHandsBackEveryBlockAndKeepsTheCountInUse) {
    BlockCache c(kSettings);
    BlockCache::Dropped d;
    c.count_new(100 * KiB, t0, d);
    use_and_free(c, fake(1), 100 * KiB, t0);
    c.release_all(d);
    EXPECT_EQ(addresses(d.idle), std::vector<void*>{fake(1)});
    EXPECT_EQ(c.kept_bytes(), 0u);
    EXPECT_EQ(c.bytes_in_use(), 100 * KiB);
    EXPECT_FALSE(c.keeps_any());
}

// The allocator's own cache: a freed large block serves the next request of
// its size, zero-filled when asked, also in a child made by fork.
TEST(BufferAlloc, AFreedLargeBlockIsReused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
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
