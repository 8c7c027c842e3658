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
// What is kept is bounded three times:
// - by what recent work used: the bytes kept stay within the largest number
//   of bytes that were in use at once (in blocks of at least `min_bytes`)
//   within the last one or two `hold` periods; a block that would go over
//   pushes the oldest kept ones out, and a fall of that peak is followed
//   within a few calls (below);
// - by count: at most `max_blocks` blocks, the oldest pushed out first (its
//   pages back to the OS), so the index lives in storage reserved when the
//   cache is made;
// - by time: a block kept for `hold` without being taken again is released
//   at the next calls that look (any allocation, see `due`), so a process
//   that stops augmenting gives its memory back.
//
// No call pays for a whole release: handing a block's pages back costs about
// 0.2-0.5 us per 4 KiB, so releasing 20,000 idle blocks of 67 KB at once took
// a caller 200 ms. One call lets go of at most kMaxDropped blocks, and of
// idle ones only until `release_bytes` have gone (always at least one); what
// is left goes at the next calls. A fall of the bound may thus leave more kept
// than it allows for a few calls, never more than was kept before.
//
// Taking and keeping cost O(log n) in the blocks kept: they are indexed by
// address alignment (up to a page), then capacity, then age (newest first),
// in a tree whose nodes come from that reserved storage, and linked oldest to
// newest for the time and count rules.
//
// This class only decides; it neither allocates nor frees a block, and its
// calls allocate nothing while they hold the lock, so they cannot fail
// halfway: the blocks it lets go of come back in a Dropped, storage the
// caller provides, and the caller frees them outside the lock. All calls take
// the time as an argument, so the rules can be driven by a test's own clock.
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
        Clock::duration hold;  // how long a block is kept unused; also the window of the bound
        // The most blocks kept at once: far above the buffers a batch has in
        // use at once.
        size_t max_blocks = 8192;
        // Idle bytes one call lets go of, at least one block: some
        // milliseconds of returning pages, once, after a quiet spell, and a
        // training loop's kept batch in one call (bench/keep_and_drop.py).
        size_t release_bytes = size_t{64} << 20;
    };

    struct Block {
        void* p;
        size_t capacity;  // the usable bytes of the block
    };

    // The most blocks one call lets go of.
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
    // hold, or pushed out by the count: their pages should go back to the OS.
    // `surplus` ones were pushed out by the byte bound while work goes on:
    // freeing them is enough. Together at
    // most kMaxDropped: a call passed a Dropped that is already full lets go
    // of nothing (and keeps no block that would need room).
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

    // The smallest kept block of at least `bytes` usable bytes whose address
    // is a multiple of `alignment` (a power of two, as mimalloc requires), the
    // newest of equals, now counted as in use; null when none fits. Newest,
    // because its memory is the likeliest to be in the processor's caches,
    // and so that blocks beyond what the work needs are left to go idle and
    // be released: taking the oldest walked every kept block in turn, each a
    // cache miss, and kept them all alive.
    // A block fits when it holds at most half the request plus 64 KiB more
    // than asked: mimalloc itself gives an aligned request of 1 MiB a block of
    // 1.5 MiB, and rounds large blocks to 64 KiB.
    void* take(size_t bytes, size_t alignment, Time now, Dropped& dropped) noexcept;

    // A block that did not come from the cache is now in use.
    void count_new(size_t capacity, Time now, Dropped& dropped) noexcept;

    // A counted block in use is freed. Returns whether the cache keeps it;
    // when it does not, the caller frees it.
    bool give_back(void* p, size_t capacity, Time now, Dropped& dropped) noexcept;

    // Whether some kept block has been unused for the whole hold at `now`:
    // then `release_idle` has work. A lock-free look, for the allocations
    // too small to be counted. False while nothing is kept.
    bool due(Time now) const;
    // Whether any block is kept: without one, `due` never holds, and the
    // caller need not read the clock.
    bool keeps_any() const { return deadline_.load(std::memory_order_relaxed) != INT64_MAX; }
    // Hands back blocks kept unused for the whole hold, oldest first, within
    // one call's share.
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

    // With mu_ held: moves the peak window on to `now`, then applies the
    // time and byte bounds, within the room of `dropped`; `released` counts
    // the idle bytes this call has let go of.
    void advance(Time now, Dropped& dropped, size_t& released);
    size_t limit() const { return peak_ > peak_before_ ? peak_ : peak_before_; }
    bool oldest_idle(Time now) const { return oldest_ != nullptr && now - oldest_->since >= settings_.hold; }
    // Lets the oldest kept block go: as idle when it was kept unused for the
    // hold and the call's release share allows, else as surplus. False when
    // none can go.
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
    // The peak of in_use_ since window_start_, and over the window before.
    size_t peak_ = 0;
    size_t peak_before_ = 0;
    Time window_start_{};
    // When the oldest kept block becomes idle, in ticks of Clock; the largest
    // value while nothing is kept. Written under mu_, read without it.
    std::atomic<int64_t> deadline_{INT64_MAX};
};

}  // namespace kavro
