#include "core/block_cache.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace kavro {

namespace {

constexpr size_t kFitSlack = size_t{64} << 10;

bool fits(size_t capacity, size_t bytes) { return capacity >= bytes && capacity - bytes <= bytes / 2 + kFitSlack; }

}  // namespace

void BlockCache::note_in_use(size_t capacity) {
    in_use_ += capacity;
    peak_ = std::max(peak_, in_use_);
}

void BlockCache::publish_deadline() {
    // Blocks are kept in the order they came back, so the first is the
    // oldest (up to the moments between two threads' clock readings and
    // their turns at the lock, which only delay a release that much).
    const int64_t deadline =
        kept_.empty() ? INT64_MAX : (kept_.front().since + settings_.hold).time_since_epoch().count();
    deadline_.store(deadline, std::memory_order_relaxed);
}

void BlockCache::drop_idle(Time now, Dropped& dropped) {
    // One pass: erase_if looks at each block exactly once.
    std::erase_if(kept_, [&](const Kept& k) {
        if (now - k.since < settings_.hold) return false;
        dropped.idle.push_back({k.p, k.capacity});
        kept_bytes_ -= k.capacity;
        return true;
    });
}

void BlockCache::drop_surplus(size_t limit, Dropped& dropped) {
    size_t n = 0;
    while (kept_bytes_ > limit && n < kept_.size()) {
        dropped.surplus.push_back({kept_[n].p, kept_[n].capacity});
        kept_bytes_ -= kept_[n].capacity;
        ++n;
    }
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(n));
}

void BlockCache::advance(Time now, Dropped& dropped) {
    const auto elapsed = now - window_start_;
    if (elapsed >= settings_.hold) {
        // A window with no call in it saw only the current figure.
        peak_before_ = elapsed >= 2 * settings_.hold ? in_use_ : peak_;
        peak_ = in_use_;
        window_start_ = now;
    }
    if (due(now)) drop_idle(now, dropped);
    drop_surplus(std::max(peak_, peak_before_), dropped);
}

void* BlockCache::take(size_t bytes, size_t alignment, Time now, Dropped& dropped) {
    std::lock_guard lk(mu_);
    advance(now, dropped);
    size_t best = kept_.size();
    for (size_t i = 0; i < kept_.size(); ++i) {
        const Kept& k = kept_[i];
        if (!fits(k.capacity, bytes) || (reinterpret_cast<uintptr_t>(k.p) & (alignment - 1)) != 0) continue;
        if (best == kept_.size() || k.capacity < kept_[best].capacity) best = i;
    }
    void* p = nullptr;
    if (best != kept_.size()) {
        p = kept_[best].p;
        kept_bytes_ -= kept_[best].capacity;
        note_in_use(kept_[best].capacity);
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
    }
    publish_deadline();
    return p;
}

void BlockCache::count_new(size_t capacity, Time now, Dropped& dropped) {
    std::lock_guard lk(mu_);
    advance(now, dropped);
    note_in_use(capacity);
    publish_deadline();
}

bool BlockCache::give_back(void* p, size_t capacity, Time now, Dropped& dropped) {
    std::lock_guard lk(mu_);
    advance(now, dropped);
    // A block counted before a test's reset, or in a parent before the fork
    // that made this process, may come back more than is counted in use.
    in_use_ -= std::min(in_use_, capacity);
    const size_t limit = std::max(peak_, peak_before_);
    bool keep = capacity <= limit;
    if (keep) {
        kept_.push_back({p, capacity, now});
        kept_bytes_ += capacity;
        // Oldest first, so never the block itself: it fits the limit alone.
        drop_surplus(limit, dropped);
    }
    publish_deadline();
    return keep;
}

bool BlockCache::due(Time now) const {
    return now.time_since_epoch().count() >= deadline_.load(std::memory_order_relaxed);
}

void BlockCache::release_idle(Time now, Dropped& dropped) {
    std::lock_guard lk(mu_);
    advance(now, dropped);
    publish_deadline();
}

void BlockCache::release_all(Dropped& dropped) {
    std::lock_guard lk(mu_);
    for (const Kept& k : kept_) dropped.idle.push_back({k.p, k.capacity});
    kept_.clear();
    kept_bytes_ = 0;
    publish_deadline();
}

size_t BlockCache::kept_bytes() const {
    std::lock_guard lk(mu_);
    return kept_bytes_;
}

size_t BlockCache::kept_blocks() const {
    std::lock_guard lk(mu_);
    return kept_.size();
}

size_t BlockCache::bytes_in_use() const {
    std::lock_guard lk(mu_);
    return in_use_;
}

size_t BlockCache::bound(Time now) const {
    std::lock_guard lk(mu_);
    // What `advance` would make of the window at `now`.
    const auto elapsed = now - window_start_;
    if (elapsed >= 2 * settings_.hold) return in_use_;
    if (elapsed >= settings_.hold) return peak_;
    return std::max(peak_, peak_before_);
}

}  // namespace kavro
