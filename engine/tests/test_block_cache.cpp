#include "core/block_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "support/no_memory.hpp"

namespace {

using kavro::BlockCache;
using test_support::NoMemory;
using namespace std::chrono_literals;

constexpr size_t KiB = 1024;
constexpr BlockCache::Settings kSettings{64 * KiB, 5s};
// The test's clock: any point will do, the cache only compares times.
const BlockCache::Time t0 = BlockCache::Time{} + 1000h;

// Blocks are never touched by the cache, so made-up addresses serve.
void* fake(uintptr_t k) { return reinterpret_cast<void*>(k << 20); }

std::vector<void*> addresses(const BlockCache::BlockList& blocks) {
    std::vector<void*> out;
    for (const auto& b : blocks) out.push_back(b.p);
    return out;
}

// Brings a block into use and frees it: the cache then keeps it (the peak
// includes it).
void use_and_free(BlockCache& c, void* p, size_t capacity, BlockCache::Time t) {
    BlockCache::Dropped d;
    c.count_new(capacity, t);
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
    for (size_t s : sizes) c.count_new(s, t0);
    for (uintptr_t k = 0; k < 3; ++k) ASSERT_TRUE(c.give_back(fake(k + 1), sizes[k], t0, d));
    EXPECT_EQ(c.take(780 * KiB, 64, t0, d), fake(2));
    EXPECT_EQ(c.take(780 * KiB, 64, t0, d), fake(1));
    EXPECT_EQ(c.take(780 * KiB, 64, t0, d), fake(3));
    EXPECT_EQ(c.take(780 * KiB, 64, t0, d), nullptr);
    EXPECT_TRUE(d.empty());
}

// A block freed beyond the most that was in use at once recently pushes the
// oldest kept ones out, so that what is kept fits within it.
TEST(BlockCache, KeepsNoMoreThanThePeakInUse) {
    BlockCache c(kSettings);
    BlockCache::Dropped d;
    // Two blocks of 100 KiB in use at once: the peak is 200 KiB.
    c.count_new(100 * KiB, t0);
    c.count_new(100 * KiB, t0);
    ASSERT_TRUE(c.give_back(fake(1), 100 * KiB, t0, d));
    ASSERT_TRUE(c.give_back(fake(2), 100 * KiB, t0, d));
    EXPECT_EQ(c.kept_bytes(), 200 * KiB);
    EXPECT_EQ(c.bound(t0), 200 * KiB);
    // A block of 150 KiB that none of them fits comes into use and goes:
    // keeping it beside both would make 350 KiB, over the peak of 200, so the
    // oldest go until what is kept fits.
    c.count_new(150 * KiB, t0 + 1s);
    EXPECT_EQ(c.bound(t0 + 1s), 200 * KiB);
    ASSERT_TRUE(c.give_back(fake(3), 150 * KiB, t0 + 1s, d));
    EXPECT_EQ(addresses(d.surplus), (std::vector<void*>{fake(1), fake(2)}));
    EXPECT_TRUE(d.idle.empty());
    EXPECT_EQ(c.kept_bytes(), 150 * KiB);
    EXPECT_LE(c.kept_bytes(), c.bound(t0 + 1s));
}

// The bound follows recent work: blocks that lighter work no longer takes go
// idle and are released once the hold has passed, and from two windows after
// the larger work on, the bound is what the lighter work has in use.
TEST(BlockCache, TheBoundShrinksWithTheWork) {
    BlockCache c(kSettings);
    BlockCache::Dropped d;
    for (int i = 0; i < 4; ++i) c.count_new(100 * KiB, t0);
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
    // The newest is the one the work takes each time.
    EXPECT_EQ(addresses(d.idle), (std::vector<void*>{fake(1), fake(2), fake(3)}));
    EXPECT_TRUE(d.surplus.empty());
}

// When the peak falls, the next call that applies the bounds, a `take` or a
// `release_idle` alike, pushes out the oldest blocks past the new bound, as
// surplus while they are not idle.
TEST(BlockCache, AFallenPeakPushesOutWhatLiesPastIt) {
    for (const bool by_take : {true, false}) {
        SCOPED_TRACE(by_take ? "take" : "release_idle");
        BlockCache c(kSettings);
        BlockCache::Dropped d;
        // 1000 KiB in use at once in the window [t0, t0 + 5 s).
        const size_t sizes[] = {100 * KiB, 200 * KiB, 300 * KiB, 400 * KiB};
        for (size_t s : sizes) c.count_new(s, t0 + 4s);
        for (uintptr_t k = 0; k < 4; ++k) ASSERT_TRUE(c.give_back(fake(k + 1), sizes[k], t0 + 4s, d));
        // In the next window the work uses one block at a time, each in turn,
        // so all four are kept again and none goes idle before t0 + 12 s.
        for (uintptr_t k = 0; k < 4; ++k) {
            ASSERT_EQ(c.take(sizes[k], 64, t0 + 7s, d), fake(k + 1));
            ASSERT_TRUE(c.give_back(fake(k + 1), sizes[k], t0 + 7s, d));
        }
        ASSERT_TRUE(d.empty());
        EXPECT_EQ(c.bound(t0 + 10s - 1ns), 1000 * KiB);
        // From t0 + 10 s the bound is that window's peak, 400 KiB.
        const BlockCache::Time t = t0 + 10500ms;
        EXPECT_EQ(c.bound(t), 400 * KiB);
        if (by_take) {
            EXPECT_EQ(c.take(2048 * KiB, 64, t, d), nullptr);  // fits none
        } else {
            c.release_idle(t, d);
        }
        EXPECT_EQ(addresses(d.surplus), (std::vector<void*>{fake(1), fake(2), fake(3)}));
        EXPECT_TRUE(d.idle.empty());
        EXPECT_EQ(c.kept_bytes(), 400 * KiB);
        EXPECT_EQ(c.take(400 * KiB, 64, t, d), fake(4));
    }
}

// A block kept unused for the whole hold is released at the next look, as
// idle; one taken and freed again meanwhile starts its hold afresh.
TEST(BlockCache, ReleasesBlocksKeptUnusedForTheHold) {
    BlockCache c(kSettings);
    EXPECT_FALSE(c.keeps_any());
    BlockCache::Dropped none;
    c.count_new(100 * KiB, t0);
    c.count_new(200 * KiB, t0);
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

    // A `take` applies the bounds too: an allocation after a long quiet
    // releases the idle block before it searches.
    BlockCache::Dropped later;
    EXPECT_EQ(c.take(200 * KiB, 64, t0 + 60s, later), nullptr);
    EXPECT_EQ(addresses(later.idle), std::vector<void*>{fake(2)});
    EXPECT_FALSE(c.keeps_any());
    EXPECT_EQ(c.kept_bytes(), 0u);
}

// An address whose lowest set bit is 2^shift: aligned to 2^shift, not to more.
void* aligned_at(uintptr_t k, unsigned shift) { return reinterpret_cast<void*>((2 * k + 1) << shift); }

// The index spans alignment classes: a request takes the smallest block that
// fits among those aligned for it, the newest of equal ones.
TEST(BlockCache, TakesTheSmallestAlignedBlockNewestFirst) {
    BlockCache c(kSettings);
    BlockCache::Dropped d;
    struct Kept {
        void* p;
        size_t capacity;
    };
    const Kept blocks[] = {{aligned_at(1, 6), 800 * KiB},   {aligned_at(2, 21), 900 * KiB},
                           {aligned_at(3, 12), 850 * KiB},  {aligned_at(4, 21), 850 * KiB},
                           {aligned_at(5, 22), 850 * KiB},  {aligned_at(6, 6), 700 * KiB}};
    for (const Kept& b : blocks) c.count_new(b.capacity, t0);
    for (const Kept& b : blocks) ASSERT_TRUE(c.give_back(b.p, b.capacity, t0, d));
    // 2 MiB alignment: 850 KiB at 2^22 (kept later), then its equal at 2^21, then 900.
    EXPECT_EQ(c.take(780 * KiB, size_t{1} << 21, t0, d), blocks[4].p);
    EXPECT_EQ(c.take(780 * KiB, size_t{1} << 21, t0, d), blocks[3].p);
    EXPECT_EQ(c.take(780 * KiB, size_t{1} << 21, t0, d), blocks[1].p);
    EXPECT_EQ(c.take(780 * KiB, size_t{1} << 21, t0, d), nullptr);
    // 64 bytes: 700 KiB does not fit 780, so 800, then the 850 at 2^12.
    EXPECT_EQ(c.take(780 * KiB, 64, t0, d), blocks[0].p);
    EXPECT_EQ(c.take(780 * KiB, 64, t0, d), blocks[2].p);
    EXPECT_EQ(c.take(600 * KiB, 64, t0, d), blocks[5].p);
    EXPECT_EQ(c.kept_blocks(), 0u);
    EXPECT_TRUE(d.empty());
}

// Of equal blocks in several alignment classes, the newest of those aligned
// for the request is taken, whichever class holds it.
TEST(BlockCache, TakesTheNewestOfEqualBlocksAcrossAlignmentClasses) {
    BlockCache c(kSettings);
    BlockCache::Dropped d;
    // Kept in this order, oldest first.
    void* const at8 = aligned_at(1, 8);
    void* const at6 = aligned_at(2, 6);
    void* const at10 = aligned_at(3, 10);
    void* const at7 = aligned_at(4, 7);
    for (int i = 0; i < 4; ++i) c.count_new(800 * KiB, t0);
    for (void* p : {at8, at6, at10, at7}) ASSERT_TRUE(c.give_back(p, 800 * KiB, t0, d));
    EXPECT_EQ(c.take(780 * KiB, 256, t0, d), at10);  // at7 and at6 are not aligned to 2^8
    EXPECT_EQ(c.take(780 * KiB, 64, t0, d), at7);
    EXPECT_EQ(c.take(780 * KiB, 64, t0, d), at6);
    EXPECT_EQ(c.take(780 * KiB, 64, t0, d), at8);
    EXPECT_TRUE(d.empty());
}

// The bound is the peak of the current window of `hold` and the one before,
// windows fixed in time: a peak counts for at least one hold after it and
// for at most two, however sparse or dense the calls after it are.
TEST(BlockCache, APeakCountsForOneToTwoHolds) {
    // t0 starts a window (and is the first call's time); the peak comes
    // inside that window.
    const BlockCache::Time peak_at = t0 + 3300ms;
    struct Calls {
        const char* name;
        std::vector<std::chrono::milliseconds> after_peak;
    };
    for (const Calls& calls : {Calls{"none", {}}, Calls{"before one hold", {4900ms}},
                               Calls{"just before two holds from the window's start", {6600ms}},
                               Calls{"just before two holds", {9900ms}},
                               Calls{"every 0.7 s", {700ms, 1400ms, 2100ms, 2800ms, 3500ms, 4200ms, 4900ms, 5600ms,
                                                     6300ms, 7000ms, 7700ms, 8400ms, 9100ms, 9800ms}}}) {
        SCOPED_TRACE(calls.name);
        BlockCache c(kSettings);
        BlockCache::Dropped d;
        c.count_new(100 * KiB, t0);  // stays in use
        for (int i = 0; i < 4; ++i) c.count_new(100 * KiB, peak_at);
        for (uintptr_t k = 1; k <= 4; ++k) ASSERT_TRUE(c.give_back(fake(k), 100 * KiB, peak_at, d));
        EXPECT_EQ(c.bound(peak_at + 5s - 1ns), 500 * KiB);
        for (const auto after : calls.after_peak) {
            const BlockCache::Time t = peak_at + after;
            if (after < 5s) {
                EXPECT_EQ(c.bound(t), 500 * KiB);
            }
            c.release_idle(t, d);
        }
        EXPECT_EQ(c.bound(peak_at + 10s), 100 * KiB);
        c.release_idle(peak_at + 10s, d);
        EXPECT_EQ(c.bound(peak_at + 10s), 100 * KiB);
    }
}

// The count bound: a block kept beyond `max_blocks` pushes the oldest out,
// its pages to go back to the OS.
TEST(BlockCache, KeepsAtMostMaxBlocksTheOldestPushedOut) {
    BlockCache c({.min_bytes = 64 * KiB, .hold = 5s, .max_blocks = 3});
    BlockCache::Dropped d;
    for (int i = 0; i < 4; ++i) c.count_new(100 * KiB, t0);
    for (uintptr_t k = 1; k <= 3; ++k) ASSERT_TRUE(c.give_back(fake(k), 100 * KiB, t0, d));
    ASSERT_TRUE(d.empty());
    ASSERT_TRUE(c.give_back(fake(4), 100 * KiB, t0 + 1s, d));
    EXPECT_EQ(addresses(d.idle), std::vector<void*>{fake(1)});
    EXPECT_TRUE(d.surplus.empty());
    EXPECT_EQ(c.kept_blocks(), 3u);
    EXPECT_EQ(c.kept_bytes(), 300 * KiB);
}

// No call pays for a whole release: each hands back idle blocks, oldest
// first, until `release_bytes` have gone (at least one block, at most
// kMaxDropped), and the next calls go on until none is idle.
TEST(BlockCache, SpreadsTheIdleReleaseOverCalls) {
    struct Case {
        size_t blocks;
        size_t capacity;
        size_t release_bytes;
        size_t per_call;  // the blocks each full call hands back
    };
    for (const Case& tc : {Case{100, 100 * KiB, 1000 * KiB, 10}, Case{100, 100 * KiB, 1001 * KiB, 11},
                           Case{5, 4096 * KiB, 1024 * KiB, 1},
                           Case{2 * BlockCache::kMaxDropped + 9, 64 * KiB, size_t{1} << 30, BlockCache::kMaxDropped}}) {
        SCOPED_TRACE(tc.release_bytes);
        BlockCache c({.min_bytes = 64 * KiB, .hold = 5s, .release_bytes = tc.release_bytes});
        BlockCache::Dropped none;
        for (size_t i = 0; i < tc.blocks; ++i) c.count_new(tc.capacity, t0);
        for (size_t i = 0; i < tc.blocks; ++i) ASSERT_TRUE(c.give_back(fake(i + 1), tc.capacity, t0, none));
        ASSERT_TRUE(none.empty());
        std::vector<void*> released;
        const BlockCache::Time later = t0 + 60s;
        while (c.due(later)) {
            BlockCache::Dropped d;
            c.release_idle(later, d);
            EXPECT_TRUE(d.surplus.empty());
            EXPECT_EQ(d.idle.size(), std::min(tc.per_call, tc.blocks - released.size()));
            for (void* p : addresses(d.idle)) released.push_back(p);
        }
        ASSERT_EQ(released.size(), tc.blocks);
        for (size_t i = 0; i < tc.blocks; ++i) EXPECT_EQ(released[i], fake(i + 1));
        EXPECT_FALSE(c.keeps_any());
        EXPECT_EQ(c.kept_bytes(), 0u);
    }
}

// A Dropped that already holds `n` blocks, let go of by a cache of its own.
BlockCache::Dropped dropped_holding(size_t n) {
    BlockCache filler({.min_bytes = 64 * KiB, .hold = 5s});
    BlockCache::Dropped d;
    for (size_t i = 0; i < n; ++i) filler.count_new(64 * KiB, t0);
    for (size_t i = 0; i < n; ++i) EXPECT_TRUE(filler.give_back(fake(1000 + i), 64 * KiB, t0, d));
    filler.release_all(d);
    EXPECT_EQ(d.idle.size(), n);
    return d;
}

// A call whose Dropped has no room lets go of nothing, so a block that would
// need another pushed out is not kept: the caller frees it.
TEST(BlockCache, KeepsNoBlockThatWouldNeedRoomItLacks) {
    BlockCache c({.min_bytes = 64 * KiB, .hold = 5s, .max_blocks = 1});
    BlockCache::Dropped d;
    c.count_new(100 * KiB, t0);
    c.count_new(100 * KiB, t0);
    ASSERT_TRUE(c.give_back(fake(1), 100 * KiB, t0, d));
    BlockCache::Dropped full = dropped_holding(BlockCache::kMaxDropped);
    ASSERT_EQ(full.room(), 0u);
    EXPECT_FALSE(c.give_back(fake(2), 100 * KiB, t0, full));
    EXPECT_EQ(c.kept_blocks(), 1u);
    EXPECT_EQ(c.take(100 * KiB, 64, t0, d), fake(1));
}

// The test's account of one block cache: which blocks are in use and which
// kept, in the order they were kept and since when.
struct CacheModel {
    std::map<void*, size_t> in_use;
    struct Kept {
        size_t capacity;
        uint64_t order;
        BlockCache::Time since;
    };
    std::map<void*, Kept> kept;
    uint64_t next_order = 0;

    size_t in_use_bytes() const {
        size_t sum = 0;
        for (const auto& [p, capacity] : in_use) sum += capacity;
        return sum;
    }
    size_t kept_bytes() const {
        size_t sum = 0;
        for (const auto& [p, k] : kept) sum += k.capacity;
        return sum;
    }
    // The block a request should get: the smallest kept one that fits, at an
    // aligned address, the newest of equals; null when none does.
    void* pick(size_t bytes, size_t alignment) const {
        void* best = nullptr;
        for (const auto& [p, k] : kept) {
            if (reinterpret_cast<uintptr_t>(p) % alignment != 0 || k.capacity < bytes) continue;
            if (k.capacity - bytes > bytes / 2 + 64 * KiB) continue;
            const Kept* b = best == nullptr ? nullptr : &kept.at(best);
            if (b == nullptr || k.capacity < b->capacity || (k.capacity == b->capacity && k.order > b->order)) best = p;
        }
        return best;
    }
};

// With no memory to be had, the bookkeeping still does every call whole.
// Under a random mix of calls over many blocks and alignments, in bursts that
// fill the cache to its count bound, with a clock that now and then steps
// back (two threads' readings reaching the lock out of order), and with the
// caller's Dropped sometimes full or nearly full before the call: each block
// is at every moment in exactly one place (in use, kept, or let go of), so
// none is handed out twice and none is lost; `take` hands out the block the
// rules pick; and the cache's counts of blocks and bytes, kept and in use,
// match the test's own after every call.
TEST(BlockCache, BookkeepingNeedsNoMemory) {
    BlockCache c({.min_bytes = 64 * KiB, .hold = 5s, .max_blocks = 6, .release_bytes = 512 * KiB});
    std::mt19937_64 rng(7);
    CacheModel model;
    std::set<void*> gone;
    std::map<void*, size_t> capacity_of;
    uintptr_t next = 1;
    BlockCache::Time t = t0;
    const BlockCache::Dropped full = dropped_holding(BlockCache::kMaxDropped);
    const BlockCache::Dropped nearly_full = dropped_holding(BlockCache::kMaxDropped - 2);
    size_t count_push_outs = 0;
    size_t calls_with_full = 0;
    size_t calls_filling_theirs = 0;  // given a nearly full Dropped, and filling it
    // The Dropped a call gets, and how many blocks it held before.
    const auto dropped_for_call = [&](BlockCache::Dropped& d) -> size_t {
        switch (rng() % 10) {
            case 0:
                d = full;
                ++calls_with_full;
                return BlockCache::kMaxDropped;
            case 1:
                d = nearly_full;
                return BlockCache::kMaxDropped - 2;
            default:
                return 0;
        }
    };
    const auto let_go = [&](const BlockCache::Dropped& d, size_t held_before) {
        for (const auto* list : {&d.idle, &d.surplus}) {
            for (size_t i = list == &d.idle ? held_before : 0; i < list->size(); ++i) {
                const BlockCache::Block& b = (*list)[i];
                ASSERT_EQ(model.kept.erase(b.p), 1u) << "let go of a block it did not keep";
                EXPECT_EQ(b.capacity, capacity_of[b.p]);
                gone.insert(b.p);
            }
        }
    };
    // The blocks a give_back let go of by the count bound: the time and the
    // peak let a block go as idle only once it has been kept for the hold.
    const auto pushed_out_by_count = [&](const BlockCache::Dropped& d, size_t held_before) {
        size_t n = 0;
        for (size_t i = held_before; i < d.idle.size(); ++i) {
            const auto it = model.kept.find(d.idle[i].p);
            if (it != model.kept.end() && t - it->second.since < 5s) ++n;
        }
        return n;
    };
    const auto counts_agree = [&] {
        ASSERT_EQ(c.kept_blocks(), model.kept.size());
        ASSERT_EQ(c.kept_bytes(), model.kept_bytes());
        ASSERT_EQ(c.bytes_in_use(), model.in_use_bytes());
    };
    // Phases of 250 calls: work growing (mostly allocations), work ending
    // (mostly frees, which fill the cache to its count bound), a quiet spell
    // (calls seconds apart, which find blocks idle and the peak fallen while
    // some kept blocks are not), and light work (a block or two at a time).
    struct Phase {
        int takes;  // of 16 calls, the rest being frees and, one in 16, release_idle
        int max_in_use;
        int max_step_ms;
    };
    const Phase phases[] = {{10, 40, 100}, {3, 40, 40}, {2, 3, 3000}, {7, 2, 300}};
    for (int step = 0; step < 20000; ++step) {
        const Phase& phase = phases[step / 250 % 4];
        if (rng() % 50 == 0) {
            t -= std::chrono::milliseconds(rng() % 50);
        } else {
            t += std::chrono::milliseconds(rng() % phase.max_step_ms);
        }
        const size_t capacity = (1 + rng() % 12) * 64 * KiB;
        BlockCache::Dropped d;
        const size_t held = dropped_for_call(d);
        const int op = static_cast<int>(rng() % 16);
        if (op < phase.takes && model.in_use.size() < static_cast<size_t>(phase.max_in_use)) {
            const size_t align = size_t{1} << (rng() % 24);
            void* p;
            {
                NoMemory no_memory;
                p = c.take(capacity, align, t, d);
            }
            let_go(d, held);
            ASSERT_EQ(p, model.pick(capacity, align));
            if (p == nullptr) {
                p = aligned_at(next++, static_cast<unsigned>(rng() % 24));
                capacity_of[p] = capacity;
                NoMemory no_memory;
                c.count_new(capacity, t);
            } else {
                model.kept.erase(p);
            }
            model.in_use[p] = capacity_of[p];
        } else if (op < 15 && !model.in_use.empty()) {
            auto it = model.in_use.begin();
            std::advance(it, static_cast<long>(rng() % model.in_use.size()));
            void* p = it->first;
            model.in_use.erase(it);
            const size_t bytes_before = c.kept_bytes();
            bool keeps;
            {
                NoMemory no_memory;
                keeps = c.give_back(p, capacity_of[p], t, d);
            }
            const size_t by_count = pushed_out_by_count(d, held);
            ASSERT_LE(by_count, 1u) << "the count pushed out more than the block it keeps";
            if (by_count == 1) {
                ASSERT_TRUE(keeps) << "the count pushed out a block for one it did not keep";
                ++count_push_outs;
            }
            // A fall of the bound may leave more kept than it allows, never
            // more than was kept before.
            EXPECT_LE(c.kept_bytes(), std::max(c.bound(t), bytes_before));
            let_go(d, held);
            if (keeps) {
                model.kept[p] = {capacity_of[p], model.next_order++, t};
            } else {
                gone.insert(p);
            }
        } else {
            {
                NoMemory no_memory;
                c.release_idle(t, d);
            }
            let_go(d, held);
        }
        counts_agree();
        ASSERT_LE(c.kept_blocks(), 6u);
        if (held == BlockCache::kMaxDropped - 2 && d.room() == 0) ++calls_filling_theirs;
        if (held == BlockCache::kMaxDropped) {
            ASSERT_EQ(d.idle.size(), held) << "let go of a block with no room for it";
            ASSERT_TRUE(d.surplus.empty()) << "let go of a block with no room for it";
        }
    }
    // The walk reached the count bound, the full Dropped and the one a call
    // fills many times.
    EXPECT_GT(count_push_outs, 100u);
    EXPECT_GT(calls_with_full, 1000u);
    EXPECT_GT(calls_filling_theirs, 10u);
    for (;;) {
        BlockCache::Dropped d;
        const size_t held = dropped_for_call(d);
        {
            NoMemory no_memory;
            c.release_all(d);
        }
        if (d.idle.size() == held && d.surplus.empty()) {
            if (held != BlockCache::kMaxDropped) break;
            continue;
        }
        let_go(d, held);
        counts_agree();
    }
    EXPECT_TRUE(model.kept.empty());
    EXPECT_EQ(model.in_use.size() + gone.size(), capacity_of.size());
}

TEST(BlockCache, ReleaseAllHandsBackEveryBlockAndKeepsTheCountInUse) {
    BlockCache c(kSettings);
    BlockCache::Dropped d;
    c.count_new(100 * KiB, t0);
    use_and_free(c, fake(1), 100 * KiB, t0);
    c.release_all(d);
    EXPECT_EQ(addresses(d.idle), std::vector<void*>{fake(1)});
    EXPECT_EQ(c.kept_bytes(), 0u);
    EXPECT_EQ(c.bytes_in_use(), 100 * KiB);
    EXPECT_FALSE(c.keeps_any());
}

}  // namespace
