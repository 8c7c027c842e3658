#pragma once
// The bookkeeping of the blocks that buffer_free keeps for reuse
// (core/alloc.cpp owns the one instance and the memory calls).
//
// Why keep blocks: mimalloc hands the pages of a freed block back to the OS
// after about 0.1 s without use, so a training loop, which pauses between two
// batches, pays a page fault per 4 KiB of every buffer of the next batch
// (about 9,500 faults and 30-40% of the batch's time for 64 images of
// 512x512x3 on 8 threads, which contend in the fault path). A block kept here
// is never handed back to mimalloc, so its pages stay mapped; and, unlike
// mimalloc's per-thread pages, a block freed by one thread serves the next
// request on any other, so pools of different sizes share the same blocks.
//
// What is kept is bounded twice:
// - by what recent work used: the bytes kept never exceed the largest number
//   of bytes that were in use at once (in blocks of at least `min_bytes`)
//   within the last one or two `hold` periods; a block that would go over
//   pushes the oldest kept ones out;
// - by time: a block kept for `hold` without being taken again is released
//   at the next call that looks (any allocation, see `due`), so a process
//   that stops augmenting gives its memory back at its next call.
//
// This class only decides; it neither allocates nor frees a block. The caller
// frees what the calls hand back in a Dropped, outside the lock. All calls
// take the time as an argument, so the rules can be driven by a test's own
// clock. Thread-safe; the lock is a ForkSafeMutex, so a child made by fork
// finds the cache whole and may take or release its blocks.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/fork.hpp"

namespace kavro {

class BlockCache {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    struct Settings {
        size_t min_bytes;      // smaller blocks are neither counted nor kept
        Clock::duration hold;  // how long a block is kept unused; also the window of the bound
    };

    struct Block {
        void* p;
        size_t capacity;  // the usable bytes of the block
    };

    // Blocks the cache lets go of. `idle` ones were kept unused for the whole
    // hold: their pages should go back to the OS. `surplus` ones were pushed
    // out by the bound while work goes on: freeing them is enough.
    struct Dropped {
        std::vector<Block> idle;
        std::vector<Block> surplus;
        bool empty() const { return idle.empty() && surplus.empty(); }
    };

    explicit BlockCache(Settings settings) : settings_(settings) {}
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // Whether a block of this capacity is counted and may be kept.
    bool counts(size_t capacity) const { return capacity >= settings_.min_bytes; }

    // A kept block of at least `bytes` usable bytes whose address is a
    // multiple of `alignment` (a power of two, as mimalloc requires), now
    // counted as in use; null when none fits.
    // A block fits when it holds at most half the request plus 64 KiB more
    // than asked: mimalloc itself gives an aligned request of 1 MiB a block of
    // 1.5 MiB, and rounds large blocks to 64 KiB.
    void* take(size_t bytes, size_t alignment, Time now, Dropped& dropped);

    // A block that did not come from the cache is now in use.
    void count_new(size_t capacity, Time now, Dropped& dropped);

    // A counted block in use is freed. Returns whether the cache keeps it;
    // when it does not, the caller frees it.
    bool give_back(void* p, size_t capacity, Time now, Dropped& dropped);

    // Whether some kept block has been unused for the whole hold at `now`:
    // then `release_idle` has work. A lock-free look, for the allocations
    // too small to be counted. False while nothing is kept.
    bool due(Time now) const;
    // Whether any block is kept: without one, `due` never holds, and the
    // caller need not read the clock.
    bool keeps_any() const { return deadline_.load(std::memory_order_relaxed) != INT64_MAX; }
    // Hands back every block kept unused for the whole hold.
    void release_idle(Time now, Dropped& dropped);

    // Hands back every kept block, as idle. The counts of blocks in use stay.
    void release_all(Dropped& dropped);

    size_t kept_bytes() const;
    size_t kept_blocks() const;
    size_t bytes_in_use() const;
    // The most the cache may keep at `now` (the recent peak of bytes in use).
    size_t bound(Time now) const;

private:
    struct Kept {
        void* p;
        size_t capacity;
        Time since;
    };

    // With mu_ held: moves the peak window on to `now`, then applies both
    // bounds.
    void advance(Time now, Dropped& dropped);
    void drop_idle(Time now, Dropped& dropped);
    void drop_surplus(size_t limit, Dropped& dropped);
    void note_in_use(size_t capacity);
    void publish_deadline();

    const Settings settings_;
    mutable ForkSafeMutex mu_;
    std::vector<Kept> kept_;  // oldest first; guarded by mu_
    size_t kept_bytes_ = 0;   // guarded by mu_
    size_t in_use_ = 0;       // guarded by mu_
    // The peak of in_use_ since window_start_, and over the window before.
    size_t peak_ = 0;
    size_t peak_before_ = 0;
    Time window_start_{};
    // When the oldest kept block becomes idle, in ticks of Clock; the largest
    // value while nothing is kept. Written under mu_, read without it.
    std::atomic<int64_t> deadline_{INT64_MAX};
};

}  // namespace kavro
