#pragma once
// The bookkeeping of the blocks that buffer_free keeps for reuse
// (core/alloc.cpp owns the one instance, its settings and the memory calls).
//
// Why keep blocks: mimalloc hands the pages of a freed block back to the OS
// soon after it is freed (core/alloc.cpp), so a training loop, which pauses
// between two batches, would pay a page fault per 4 KiB of every buffer of the
// next batch, with its threads contending in the fault path
// (bench/training_pattern.py shows it). A block kept here is never handed back
// to mimalloc, so its pages stay mapped; and, unlike mimalloc's per-thread
// pages, a block freed by one thread serves the next request on any other, so
// pools of different sizes share the same blocks.
//
// The rules, each with its number where the code defines it (block_cache.cpp
// holds those of the fit and of the index):
// - Which block: `take` hands out the smallest kept block that fits the
//   request (`fits`, block_cache.cpp) at an address aligned for it, the newest
//   of equals.
// - The peak: the bound is the most bytes that were in use at once (in blocks
//   of at least `min_bytes`) over the last one to two `hold` periods: time is
//   cut into windows of `hold`, and the bound is the peak of the current
//   window and the one before, whether calls came in them or not. A block
//   freed beyond the bound pushes the oldest kept ones out; after a fall of
//   the bound, the calls that apply the bounds (`take`, `give_back`,
//   `release_idle`) push out what lies past it, within the spread.
// - The count: at most `max_blocks` blocks; one kept beyond pushes the oldest
//   out, its pages to go back to the OS.
// - The time: a block kept for `hold` without being taken again is released
//   by the next call that applies the bounds. core/block_memory.cpp makes one
//   at every allocation that looks in the cache (`take`: a request, with its
//   alignment, of at least half `min_bytes`) and every free of a counted
//   block, and at a smaller allocation once `due` says a block is idle; a
//   process that makes none keeps its blocks.
// - The spread: handing a block's pages back costs in proportion to its bytes,
//   and mimalloc's free after it per block, so no call pays for a whole
//   release: one call lets go of at most kMaxDropped blocks, and of idle ones
//   only until `release_bytes` have gone (always at least one). `count_new`
//   lets go of nothing, so an allocation, which makes `take` and perhaps
//   `count_new`, is one call's share, but for one that fresh memory cannot
//   serve (free first). What is left goes at the next calls: a fall of the
//   peak may leave more kept than it allows for a few calls, never more than
//   was kept before.
// - Free first, the caller's steps (core/block_memory.cpp): what a call lets
//   go of is freed before fresh memory is asked for, and when none can be
//   had, every kept block goes back (`release_all`) and the request is tried
//   once more.
//
// Taking and keeping cost O(log n) in the blocks kept: they are indexed by
// address alignment (up to a page), then capacity, then age (newest first),
// in a tree whose nodes come from storage reserved when the cache is made
// (touched only as used), and linked oldest to newest for the time and count
// rules.
//
// This class only decides; it neither allocates nor frees a block, and its
// calls allocate nothing while they hold the lock, so they cannot fail
// halfway: the blocks it lets go of come back in a Dropped, storage the
// caller provides, and the caller frees them outside the lock. Every call that
// applies a rule takes the time as an argument, so the rules can be driven by
// a test's own clock.
//
// Thread-safe; the lock is a ForkSafeMutex, so a child made by fork finds the
// cache whole and may take or release its blocks.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <set>

#include "core/fork.hpp"

namespace kavro {

class BlockCache {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    struct Settings {
        size_t min_bytes;      // smaller blocks are neither counted nor kept
        Clock::duration hold;  // how long a block is kept unused; also the window of the peak; above 0
        // The most blocks kept at once: far above the buffers a batch has in
        // use at once, so it binds only after a mass of frees (a list of
        // results dropped), and bounds what that leaves kept, and the tree's
        // reserved nodes.
        size_t max_blocks = 8192;
        // Idle bytes one call lets go of, at least one block: a few
        // milliseconds of returning pages, paid once after a quiet spell, and
        // large enough that a training loop's kept batch goes back in one or
        // two calls (bench/keep_and_drop.py, bench/training_pattern.py).
        size_t release_bytes = size_t{64} << 20;
    };

    struct Block {
        void* p;
        size_t capacity;  // the usable bytes of the block
    };

    // The most blocks one call lets go of: freeing them is the caller's
    // cost, and its Dropped lives on its stack.
    static constexpr size_t kMaxDropped = 128;

    // A list of blocks in storage of its own.
    class BlockList {
    public:
        const Block* begin() const { return items_.data(); }
        const Block* end() const { return items_.data() + n_; }
        size_t size() const { return n_; }
        bool empty() const { return n_ == 0; }
        const Block& operator[](size_t i) const { return items_[i]; }

    private:
        friend class BlockCache;
        void push(Block b) { items_[n_++] = b; }
        std::array<Block, kMaxDropped> items_;
        size_t n_ = 0;
    };

    // Blocks the cache lets go of. `idle` ones were kept unused for the whole
    // hold, pushed out by the count, or handed back by `release_all`: their
    // pages should go back to the OS.
    // `surplus` ones were pushed out by the peak while work goes on: freeing
    // them is enough. Together at most kMaxDropped: a call passed a Dropped
    // that is already full lets go of nothing (and keeps no block that would
    // need room).
    struct Dropped {
        BlockList idle;
        BlockList surplus;
        bool empty() const { return idle.empty() && surplus.empty(); }
        size_t room() const { return kMaxDropped - idle.size() - surplus.size(); }
    };

    explicit BlockCache(Settings settings);
    ~BlockCache();
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // Whether a block of this capacity is counted and may be kept.
    bool counts(size_t capacity) const { return capacity >= settings_.min_bytes; }
    size_t min_bytes() const { return settings_.min_bytes; }

    // Applies the bounds at `now`, then hands out the smallest kept block that
    // fits `bytes` (block_cache.cpp) whose address is a multiple of
    // `alignment` (a power of two, as mimalloc requires), the newest of
    // equals, now counted as in use; null when none does. Above a page's
    // alignment, which no buffer asks for, only the first kAlignedWalk
    // page-aligned blocks that fit are looked at (block_cache.cpp), so one
    // further on is missed. Newest, because its memory is the likeliest to be
    // in the processor's caches, and so that blocks beyond what the work
    // needs are left to go idle and be released: taking the oldest walked
    // every kept block in turn, each a cache miss, and kept them all alive.
    void* take(size_t bytes, size_t alignment, Time now, Dropped& dropped) noexcept;

    // A block that did not come from the cache is now in use. Lets go of
    // nothing: the `take` that missed before it has applied the bounds.
    void count_new(size_t capacity, Time now) noexcept;

    // A counted block in use is freed. Returns whether the cache keeps it;
    // when it does not, the caller frees it.
    bool give_back(void* p, size_t capacity, Time now, Dropped& dropped) noexcept;

    // Whether some kept block has been unused for the whole hold at `now`:
    // then `release_idle` has work. A lock-free look, for the allocations
    // that do not look in the cache. False while nothing is kept.
    bool due(Time now) const;
    // Whether any block is kept: without one, `due` never holds, and the
    // caller need not read the clock.
    bool keeps_any() const { return deadline_.load(std::memory_order_relaxed) != INT64_MAX; }
    // Applies the bounds at `now`, as `take` and `give_back` do: hands back
    // the blocks kept unused for the whole hold, as idle, and after a fall of
    // the peak those past it (as surplus while not idle), oldest first,
    // within one call's share.
    void release_idle(Time now, Dropped& dropped) noexcept;

    // Hands back kept blocks, as idle, oldest first, as many as `dropped` has
    // room for; call again until nothing comes back. The counts of blocks in
    // use stay.
    void release_all(Dropped& dropped) noexcept;

    size_t kept_bytes() const;
    size_t kept_blocks() const;
    size_t bytes_in_use() const;
    // The most the cache may keep at `now` (the recent peak of bytes in use).
    size_t bound(Time now) const;

private:
    struct Kept {
        // The address is a multiple of 2^align_class, and of no higher power
        // below the top class (block_cache.cpp).
        unsigned align_class;
        size_t capacity;
        uint64_t seq;  // order of keeping, unique
        void* p;
        Time since;
        // The age order, oldest to newest; not part of the key.
        mutable const Kept* older;
        mutable const Kept* newer;
    };
    // Alignment class, then capacity, then newest first.
    struct ByFit {
        bool operator()(const Kept& a, const Kept& b) const {
            if (a.align_class != b.align_class) return a.align_class < b.align_class;
            if (a.capacity != b.capacity) return a.capacity < b.capacity;
            return a.seq > b.seq;
        }
    };
    // Fixed storage for the index's tree nodes, reserved when the cache is
    // made (only touched as used).
    class NodeSlots final : public std::pmr::memory_resource {
    public:
        explicit NodeSlots(size_t n);

    private:
        union Slot {
            Slot* next;
            alignas(std::max_align_t) std::byte bytes[96];
        };
        void* do_allocate(size_t bytes, size_t alignment) override;
        void do_deallocate(void* p, size_t bytes, size_t alignment) override;
        bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

        std::unique_ptr<Slot[]> storage_;
        size_t n_;
        size_t fresh_ = 0;  // slots below this index have been handed out once
        Slot* free_ = nullptr;
    };

    // With mu_ held: moves the peak's windows on to the one holding `now`.
    void roll_window(Time now);
    // With mu_ held: rolls the window, then applies the time and peak bounds,
    // within the room of `dropped`; `released` counts the idle bytes this call
    // has let go of.
    void advance(Time now, Dropped& dropped, size_t& released);
    size_t limit() const { return peak_ > peak_before_ ? peak_ : peak_before_; }
    bool oldest_idle(Time now) const { return oldest_ != nullptr && now - oldest_->since >= settings_.hold; }
    // Lets the oldest kept block go: as surplus when it is not idle; as idle
    // when it is and the call's release share allows. False, and nothing let
    // go, when none is kept, `dropped` is full, or the oldest is idle and the
    // share is spent: then it stays for the next call.
    bool push_out_oldest(Time now, Dropped& dropped, size_t& released);
    // Hands the oldest kept block to `out`.
    void drop_oldest(BlockList& out);
    void keep(void* p, size_t capacity, Time now);
    void forget(std::pmr::set<Kept, ByFit>::iterator it);
    void note_in_use(size_t capacity);
    void publish_deadline();

    const Settings settings_;
    mutable ForkSafeMutex mu_;
    // Guarded by mu_, like everything below but deadline_.
    NodeSlots slots_;
    std::pmr::set<Kept, ByFit> index_;
    const Kept* oldest_ = nullptr;
    const Kept* newest_ = nullptr;
    uint64_t next_seq_ = 0;
    // Bit c is set while some kept block has align_class c.
    uint32_t classes_kept_ = 0;
    std::array<uint32_t, 32> per_class_{};
    size_t kept_bytes_ = 0;
    size_t in_use_ = 0;
    // The peak of in_use_ in the window that starts at window_start_ (a
    // multiple of `hold` after the clock's epoch), and in the window before.
    size_t peak_ = 0;
    size_t peak_before_ = 0;
    Time window_start_{};
    // When the oldest kept block becomes idle, in ticks of Clock; the largest
    // value while nothing is kept. Written under mu_, read without it.
    std::atomic<int64_t> deadline_{INT64_MAX};
};

}  // namespace kavro
