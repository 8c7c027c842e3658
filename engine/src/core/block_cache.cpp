#include "core/block_cache.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <tuple>

namespace kavro {

namespace {

// A block fits a request when it holds at least the bytes asked and wastes
// at most half of them plus kFitSlack: mimalloc itself gives an aligned
// request of 1 MiB a block of 1.5 MiB, and rounds large blocks to 64 KiB.
constexpr size_t kFitSlack = size_t{64} << 10;

// Blocks are indexed by the alignment of their address up to a page: every
// buffer asks for far less, so one or two classes serve a request. A request
// for more walks the page-aligned class, this many blocks at most.
constexpr unsigned kTopClass = 12;
constexpr size_t kAlignedWalk = 64;

unsigned align_class(const void* p) {
    return std::min(static_cast<unsigned>(std::countr_zero(reinterpret_cast<uintptr_t>(p))), kTopClass);
}

bool fits(size_t capacity, size_t bytes) { return capacity >= bytes && capacity - bytes <= bytes / 2 + kFitSlack; }

}  // namespace

BlockCache::NodeSlots::NodeSlots(size_t n) : storage_(new Slot[n]), n_(n) {}

void* BlockCache::NodeSlots::do_allocate(size_t bytes, size_t alignment) {
    // The cache asks for a node only below max_blocks, and the tree's node
    // is a fixed type: either failing is a fault of this file, seen at the
    // first block kept, so it ends the process rather than fail a call halfway.
    if (bytes > sizeof(Slot) || alignment > alignof(Slot) || (free_ == nullptr && fresh_ == n_)) {
        std::fprintf(stderr, "kavro: block cache node storage misused (%zu bytes)\n", bytes);
        std::abort();
    }
    if (free_ != nullptr) {
        Slot* s = free_;
        free_ = s->next;
        return s;
    }
    return &storage_[fresh_++];
}

void BlockCache::NodeSlots::do_deallocate(void* p, size_t, size_t) {
    auto* s = static_cast<Slot*>(p);
    s->next = free_;
    free_ = s;
}

BlockCache::BlockCache(Settings settings) : settings_(settings), slots_(settings.max_blocks), index_(&slots_) {}

BlockCache::~BlockCache() = default;

void BlockCache::note_in_use(size_t capacity) {
    in_use_ += capacity;
    peak_ = std::max(peak_, in_use_);
}

void BlockCache::publish_deadline() {
    // Blocks are linked in the order they came back, so the first is the
    // oldest (up to the moments between two threads' clock readings and
    // their turns at the lock, which only delay a release that much).
    const int64_t deadline =
        oldest_ == nullptr ? INT64_MAX : (oldest_->since + settings_.hold).time_since_epoch().count();
    deadline_.store(deadline, std::memory_order_relaxed);
}

void BlockCache::keep(void* p, size_t capacity, Time now) {
    const unsigned cls = align_class(p);
    // The node comes from slots_, which has room below max_blocks: no memory
    // is asked for here.
    const Kept& k = *index_.insert(Kept{cls, capacity, next_seq_++, p, now, newest_, nullptr}).first;
    (newest_ != nullptr ? newest_->newer : oldest_) = &k;
    newest_ = &k;
    kept_bytes_ += capacity;
    ++per_class_[cls];
    classes_kept_ |= 1u << cls;
}

void BlockCache::forget(std::pmr::set<Kept, ByFit>::iterator it) {
    const Kept& k = *it;
    (k.older != nullptr ? k.older->newer : oldest_) = k.newer;
    (k.newer != nullptr ? k.newer->older : newest_) = k.older;
    kept_bytes_ -= k.capacity;
    if (--per_class_[k.align_class] == 0) classes_kept_ &= ~(1u << k.align_class);
    index_.erase(it);
}

void BlockCache::drop_oldest(BlockList& out) {
    out.push({oldest_->p, oldest_->capacity});
    forget(index_.find(*oldest_));
}

bool BlockCache::push_out_oldest(Time now, Dropped& dropped, size_t& released) {
    if (oldest_ == nullptr || dropped.room() == 0) return false;
    if (!oldest_idle(now)) {
        drop_oldest(dropped.surplus);
        return true;
    }
    // Whatever pushes an idle block out, its pages go back to the OS, which
    // is what costs: the call's release share covers it.
    if (released != 0 && released >= settings_.release_bytes) return false;
    released += oldest_->capacity;
    drop_oldest(dropped.idle);
    return true;
}

void BlockCache::roll_window(Time now) {
    // A time before the window's start (two threads' clock readings reaching
    // the lock out of order) belongs to it.
    if (now - window_start_ < settings_.hold) return;
    const auto windows = (now - window_start_) / settings_.hold;
    // The windows are fixed in time, so the bound never looks back further
    // than two of them however sparse the calls; one with no call in it saw
    // only the figure that stood through it.
    peak_before_ = windows >= 2 ? in_use_ : peak_;
    peak_ = in_use_;
    window_start_ += windows * settings_.hold;
}

void BlockCache::advance(Time now, Dropped& dropped, size_t& released) {
    roll_window(now);
    while (oldest_idle(now) && push_out_oldest(now, dropped, released)) {
    }
    while (kept_bytes_ > limit() && push_out_oldest(now, dropped, released)) {
    }
}

void* BlockCache::take(size_t bytes, size_t alignment, Time now, Dropped& dropped) noexcept {
    std::lock_guard lk(mu_);
    size_t released = 0;
    advance(now, dropped, released);
    // Below the top class, every block of a class at or above the request's
    // alignment is aligned, and none below: the best of each class is its
    // first that fits, the newest of its capacity.
    const auto probe = [&](unsigned cls) {
        return index_.lower_bound(Kept{cls, bytes, UINT64_MAX, nullptr, {}, nullptr, nullptr});
    };
    const auto usable = [&](std::pmr::set<Kept, ByFit>::iterator it, unsigned cls) {
        return it != index_.end() && it->align_class == cls && fits(it->capacity, bytes);
    };
    std::pmr::set<Kept, ByFit>::iterator best = index_.end();
    const unsigned need = static_cast<unsigned>(std::countr_zero(alignment));
    if (need > kTopClass) {
        auto it = probe(kTopClass);
        for (size_t n = 0; n < kAlignedWalk && usable(it, kTopClass); ++n, ++it) {
            if ((reinterpret_cast<uintptr_t>(it->p) & (alignment - 1)) == 0) {
                best = it;
                break;
            }
        }
    } else {
        for (uint32_t classes = classes_kept_ >> need << need; classes != 0; classes &= classes - 1) {
            const auto cls = static_cast<unsigned>(std::countr_zero(classes));
            const auto it = probe(cls);
            if (!usable(it, cls)) continue;
            if (best == index_.end() || std::tie(it->capacity, best->seq) < std::tie(best->capacity, it->seq)) {
                best = it;
            }
        }
    }
    void* p = nullptr;
    if (best != index_.end()) {
        p = best->p;
        note_in_use(best->capacity);
        forget(best);
    }
    publish_deadline();
    return p;
}

void BlockCache::count_new(size_t capacity, Time now) noexcept {
    std::lock_guard lk(mu_);
    // A block more in use only raises the bound: nothing to push out.
    roll_window(now);
    note_in_use(capacity);
}

bool BlockCache::give_back(void* p, size_t capacity, Time now, Dropped& dropped) noexcept {
    std::lock_guard lk(mu_);
    size_t released = 0;
    advance(now, dropped, released);
    // Saturating: a block never counted (a caller's fault) must not wrap the
    // count round.
    in_use_ -= std::min(in_use_, capacity);
    const size_t lim = limit();
    bool kept = capacity <= lim && settings_.max_blocks > 0;
    if (kept) {
        // Oldest first, so never the block itself: it fits the limit alone.
        while (kept_bytes_ + capacity > lim && push_out_oldest(now, dropped, released)) {
        }
        // A block pushed out by the count goes for good, pages and all: only
        // a mass of frees (a list of results dropped) fills the cache, and
        // memory freed to mimalloc from here stays resident until the thread
        // that owns it next makes room, perhaps never.
        if (kept_bytes_ + capacity <= lim && index_.size() >= settings_.max_blocks && dropped.room() > 0) {
            drop_oldest(dropped.idle);
        }
        kept = kept_bytes_ + capacity <= lim && index_.size() < settings_.max_blocks;
        if (kept) keep(p, capacity, now);
    }
    publish_deadline();
    return kept;
}

bool BlockCache::due(Time now) const {
    return now.time_since_epoch().count() >= deadline_.load(std::memory_order_relaxed);
}

void BlockCache::release_idle(Time now, Dropped& dropped) noexcept {
    std::lock_guard lk(mu_);
    size_t released = 0;
    advance(now, dropped, released);
    publish_deadline();
}

void BlockCache::release_all(Dropped& dropped) noexcept {
    std::lock_guard lk(mu_);
    while (oldest_ != nullptr && dropped.room() > 0) drop_oldest(dropped.idle);
    publish_deadline();
}

size_t BlockCache::kept_bytes() const {
    std::lock_guard lk(mu_);
    return kept_bytes_;
}

size_t BlockCache::kept_blocks() const {
    std::lock_guard lk(mu_);
    return index_.size();
}

size_t BlockCache::bytes_in_use() const {
    std::lock_guard lk(mu_);
    return in_use_;
}

size_t BlockCache::bound(Time now) const {
    std::lock_guard lk(mu_);
    // What `roll_window` would make of the windows at `now`.
    if (now - window_start_ < settings_.hold) return limit();
    return (now - window_start_) / settings_.hold >= 2 ? in_use_ : peak_;
}

}  // namespace kavro
