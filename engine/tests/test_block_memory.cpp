#include "core/block_memory.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <latch>
#include <map>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The steps of buffer_alloc and buffer_free, run on memory and a clock of the
// test's own: blocks of whole pages from mmap, so that their residency can be
// read, and an allocation that fails once a limit is reached, as one near a
// memory or address-space limit does.

namespace {

using kavro::BlockCache;
using kavro::BlockMemory;
using namespace std::chrono_literals;

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

size_t resident_pages(void* p, size_t bytes) {
    std::vector<unsigned char> pages(bytes / kPage);
    if (mincore(p, bytes, pages.data()) != 0) return SIZE_MAX;
    size_t n = 0;
    for (unsigned char v : pages) n += v & 1;
    return n;
}

// The memory of one test, reached through the plain functions BlockMemory
// holds. Thread-safe.
struct Memory {
    std::mutex mu;
    std::map<void*, size_t> live;  // block -> bytes mapped
    size_t live_bytes = 0;
    size_t limit = SIZE_MAX;       // an allocation past it fails
    size_t frees = 0;
    std::map<void*, size_t> resident_when_freed;
    bool foreign_free = false;     // a block freed twice, or never allocated
    std::atomic<int64_t> clock_ns{0};
};

Memory* g_memory = nullptr;

void* test_allocate(size_t bytes, size_t alignment) {
    if (alignment > kPage) return nullptr;
    const size_t mapped = (bytes + kPage - 1) / kPage * kPage;
    std::lock_guard lk(g_memory->mu);
    if (g_memory->live_bytes + mapped > g_memory->limit) return nullptr;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    g_memory->live[p] = mapped;
    g_memory->live_bytes += mapped;
    return p;
}

void test_free(void* p) {
    std::lock_guard lk(g_memory->mu);
    const auto it = g_memory->live.find(p);
    if (it == g_memory->live.end()) {
        g_memory->foreign_free = true;
        return;
    }
    g_memory->resident_when_freed[p] = resident_pages(p, it->second);
    munmap(p, it->second);
    g_memory->live_bytes -= it->second;
    g_memory->live.erase(it);
    ++g_memory->frees;
}

size_t test_usable_size(const void* p) {
    std::lock_guard lk(g_memory->mu);
    const auto it = g_memory->live.find(const_cast<void*>(p));
    return it == g_memory->live.end() ? 0 : it->second;
}

BlockCache::Time test_now() { return BlockCache::Time{} + 1000h + std::chrono::nanoseconds(g_memory->clock_ns.load()); }

// One cache over the test's memory and clock; one lives at a time.
struct Rig {
    Memory memory;
    BlockCache cache;
    BlockMemory m;

    explicit Rig(BlockCache::Settings settings)
        : cache(settings),
          m{test_allocate, test_allocate, test_free, test_usable_size, test_now, &cache, kPage} {
        g_memory = &memory;
    }
    ~Rig() {
        kavro::block_release_kept(m);
        EXPECT_TRUE(memory.live.empty());
        EXPECT_FALSE(memory.foreign_free);
        g_memory = nullptr;
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    void advance(std::chrono::nanoseconds d) { memory.clock_ns += d.count(); }
    // A block in use, every page of it written.
    void* alloc(size_t bytes) {
        void* p = kavro::block_alloc(m, bytes, 64, false);
        if (p != nullptr) std::memset(p, 0x5A, bytes);
        return p;
    }
    void free(void* p) { kavro::block_free(m, p); }
    size_t frees() {
        std::lock_guard lk(memory.mu);
        return memory.frees;
    }
    // The pages of `p` that were resident when it was freed.
    size_t resident_when_freed(void* p) {
        std::lock_guard lk(memory.mu);
        const auto it = memory.resident_when_freed.find(p);
        return it == memory.resident_when_freed.end() ? SIZE_MAX : it->second;
    }
};

constexpr BlockCache::Settings kSettings{.min_bytes = 64 * KiB, .hold = 5s};

// The blocks an allocation's look at the cache lets go of are freed before
// fresh memory is asked for: with the limit below the kept blocks plus the
// request, the request is served, and the memory held never passes the limit.
TEST(BlockMemory, FreesWhatTheCacheLetsGoBeforeAFreshBlock) {
    Rig rig(kSettings);
    rig.memory.limit = 5 * MiB;
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(rig.alloc(1 * MiB));
    for (void* p : blocks) rig.free(p);
    ASSERT_EQ(rig.cache.kept_bytes(), 4 * MiB);
    rig.advance(6s);  // all four idle; none fits 2 MiB
    void* p = kavro::block_alloc(rig.m, 2 * MiB, 64, false);
    ASSERT_NE(p, nullptr) << "the idle blocks let go of were still held when fresh memory was asked for";
    EXPECT_EQ(rig.memory.live_bytes, 2 * MiB);
    EXPECT_EQ(rig.cache.kept_bytes(), 0u);
    EXPECT_EQ(rig.cache.bytes_in_use(), 2 * MiB);
    rig.free(p);
}

// When fresh memory cannot be had, every block the cache keeps goes back,
// pages and all, and the request is tried once more: whatever the hold and
// the release share would have let go of, the rig's memory that the cache
// holds serves the request (the rig, unlike mimalloc, gives memory back at
// once whatever thread frees it). A request that fails even then gets null.
struct OutOfMemoryCase {
    const char* name;
    std::chrono::milliseconds after;  // from the four blocks' free to the request
    size_t release_bytes;
    size_t limit;
    size_t request;
    bool served;
};

void PrintTo(const OutOfMemoryCase& c, std::ostream* os) { *os << c.name; }

class BlockMemoryOutOfMemory : public testing::TestWithParam<OutOfMemoryCase> {};

TEST_P(BlockMemoryOutOfMemory, LetsGoOfEveryKeptBlockBeforeItGivesUp) {
    const OutOfMemoryCase& tc = GetParam();
    Rig rig({.min_bytes = 64 * KiB, .hold = 5s, .release_bytes = tc.release_bytes});
    std::vector<void*> kept;
    for (int i = 0; i < 4; ++i) kept.push_back(rig.alloc(1 * MiB));
    for (void* p : kept) rig.free(p);
    ASSERT_EQ(rig.cache.kept_bytes(), 4 * MiB);
    rig.memory.limit = tc.limit;
    rig.advance(tc.after);
    void* p = kavro::block_alloc(rig.m, tc.request, 64, false);
    EXPECT_EQ(p != nullptr, tc.served);
    EXPECT_EQ(rig.cache.kept_bytes(), 0u);
    for (void* k : kept) EXPECT_EQ(rig.resident_when_freed(k), 0u);
    if (p != nullptr) {
        EXPECT_EQ(rig.memory.live_bytes, tc.request);
        rig.free(p);
    }
}

constexpr size_t kLimit = 7 * MiB;  // 4 MiB kept and 5 MiB asked for are over it
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockMemoryOutOfMemory,
    testing::Values(OutOfMemoryCase{"WithinTheHoldOneShareHoldsAll", 1000ms, 64 * MiB, kLimit, 5 * MiB, true},
                    OutOfMemoryCase{"WithinTheHoldOneShareHoldsOne", 1000ms, 1 * MiB, kLimit, 5 * MiB, true},
                    OutOfMemoryCase{"PastTheHoldOneShareHoldsOne", 6000ms, 1 * MiB, kLimit, 5 * MiB, true},
                    OutOfMemoryCase{"PastTheHoldOneShareHoldsAll", 6000ms, 64 * MiB, kLimit, 5 * MiB, true},
                    // Too small to be counted, with not one page to spare.
                    OutOfMemoryCase{"AnUncountedRequest", 1000ms, 64 * MiB, 4 * MiB, 16 * KiB, true},
                    OutOfMemoryCase{"MoreThanTheLimitHolds", 1000ms, 64 * MiB, kLimit, 8 * MiB, false}),
    [](const testing::TestParamInfo<OutOfMemoryCase>& info) { return std::string(info.param.name); });

// A block freed while the cache will not keep it goes back to the memory: here
// its call's release share is spent on an idle block before another idle one
// that would have to go to make room for it.
TEST(BlockMemory, ABlockTheCacheRefusesIsFreed) {
    Rig rig({.min_bytes = 64 * KiB, .hold = 5s, .release_bytes = 64 * KiB});
    void* a = rig.alloc(128 * KiB);
    void* b = rig.alloc(128 * KiB);
    void* c = rig.alloc(128 * KiB);
    rig.free(a);
    rig.free(b);
    rig.free(c);  // kept: 384 KiB, the peak
    rig.advance(6s);  // all three idle
    void* d = rig.alloc(384 * KiB);  // lets a go; fits neither b nor c
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(rig.cache.kept_blocks(), 2u);
    rig.free(d);  // lets b go; d beside c would pass the peak, and c must wait
    EXPECT_EQ(rig.cache.kept_blocks(), 1u);
    std::lock_guard lk(rig.memory.mu);
    EXPECT_EQ(rig.memory.live.count(d), 0u) << "a block the cache refused was not freed";
    EXPECT_EQ(rig.memory.live_bytes, 128 * KiB);
}

// An allocation lets go of one call's share of idle blocks; the allocations
// after it, of any size, go on with the rest.
TEST(BlockMemory, AnAllocationLetsGoOfOneShare) {
    Rig rig({.min_bytes = 64 * KiB, .hold = 5s, .release_bytes = 1 * MiB});
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) blocks.push_back(rig.alloc(512 * KiB));
    for (void* p : blocks) rig.free(p);
    ASSERT_EQ(rig.cache.kept_blocks(), 8u);
    rig.advance(6s);
    size_t before = rig.frees();
    void* large = kavro::block_alloc(rig.m, 3 * MiB, 64, false);  // fits no kept block
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(rig.frees() - before, 2u);
    EXPECT_EQ(rig.cache.bytes_in_use(), 3 * MiB);
    for (size_t left = 6; left > 0; left -= 2) {
        before = rig.frees();
        kavro::block_free(rig.m, kavro::block_alloc(rig.m, 1 * KiB, 64, false));  // too small to be counted
        EXPECT_EQ(rig.frees() - before, 3u);  // two kept blocks and the small one
        EXPECT_EQ(rig.cache.kept_blocks(), left - 2);
    }
    rig.free(large);
}

// Blocks the cache lets go of as idle (kept unused for the hold, or pushed out
// by the count) go back to the OS with their pages; blocks pushed out by the
// peak while work goes on are only freed, their pages left for the allocator
// to reuse.
TEST(BlockMemory, IdleBlocksGoBackWithTheirPages) {
    const size_t pages128 = 128 * KiB / kPage;
    {
        SCOPED_TRACE("the peak, then the time");
        Rig rig(kSettings);
        void* a = rig.alloc(128 * KiB);
        void* b = rig.alloc(128 * KiB);
        rig.free(a);
        rig.free(b);  // kept: 256 KiB, the peak
        rig.advance(1s);
        void* c = rig.alloc(192 * KiB);  // neither kept block fits
        rig.free(c);                     // a and b pushed out by the peak
        EXPECT_EQ(rig.resident_when_freed(a), pages128);
        EXPECT_EQ(rig.resident_when_freed(b), pages128);
        rig.advance(6s);
        kavro::block_free(rig.m, kavro::block_alloc(rig.m, 1 * KiB, 64, false));  // c is due
        EXPECT_EQ(rig.resident_when_freed(c), 0u);
    }
    {
        SCOPED_TRACE("a fallen peak");
        Rig rig(kSettings);
        // 1000 KiB in use at once in the window of the hold that starts at 0,
        // then, in the next, one block at a time, each in turn.
        rig.advance(4s);
        const size_t sizes[] = {100 * KiB, 200 * KiB, 300 * KiB, 400 * KiB};
        std::vector<void*> blocks;
        for (size_t s : sizes) blocks.push_back(rig.alloc(s));
        for (void* p : blocks) rig.free(p);
        rig.advance(3s);
        for (size_t k = 0; k < 4; ++k) {
            ASSERT_EQ(rig.alloc(sizes[k]), blocks[k]);
            rig.free(blocks[k]);
        }
        // At 10.5 s the bound is 400 KiB, and no block has been kept for the hold.
        rig.advance(3500ms);
        void* large = rig.alloc(2 * MiB);
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(rig.resident_when_freed(blocks[k]), sizes[k] / kPage);
        EXPECT_EQ(rig.cache.kept_bytes(), 400 * KiB);
        rig.free(large);
    }
    {
        SCOPED_TRACE("the count");
        Rig rig({.min_bytes = 64 * KiB, .hold = 5s, .max_blocks = 1});
        void* a = rig.alloc(128 * KiB);
        void* b = rig.alloc(128 * KiB);
        rig.free(a);
        rig.free(b);  // a pushed out
        EXPECT_EQ(rig.resident_when_freed(a), 0u);
    }
}

// The cache is one for all threads: a block freed on one serves the next
// request on another.
TEST(BlockMemory, ABlockFreedOnOneThreadServesAnother) {
    Rig rig(kSettings);
    void* freed = nullptr;
    std::thread([&] {
        freed = rig.alloc(256 * KiB);
        rig.free(freed);
    }).join();
    void* p = rig.alloc(256 * KiB);
    EXPECT_EQ(p, freed);
    rig.free(p);
}

// Threads allocate, write their stamp into every block they hold and free,
// over a small cache whose bounds and idle release act all the time, with a
// clock they all move. A block that two threads held at once, or that was
// freed while one held it, shows as a stamp changed under its owner; one lost
// or freed twice shows in the memory's account.
TEST(BlockMemory, ThreadsShareTheCacheEachBlockKeepsItsStamp) {
    Rig rig({.min_bytes = 64 * KiB, .hold = 5s, .max_blocks = 16, .release_bytes = 1 * MiB});
    constexpr int kThreads = 8;
    constexpr int kSteps = 4000;
    std::atomic<int> stamps_broken{0};
    std::atomic<int> not_zeroed{0};
    std::atomic<int> not_had{0};
    std::latch start(kThreads);
    const auto work = [&](int id) {
        std::mt19937_64 rng(static_cast<uint64_t>(id));
        struct Held {
            uint64_t* words[3];
            uint64_t stamp;
            void* p;
        };
        std::vector<Held> held;
        const size_t sizes[] = {8 * KiB, 64 * KiB, 100 * KiB, 192 * KiB, 256 * KiB, 512 * KiB};
        start.arrive_and_wait();
        for (int step = 0; step < kSteps; ++step) {
            rig.advance(std::chrono::milliseconds(rng() % 10));
            if (held.size() < 4 && (held.empty() || rng() % 2 == 0)) {
                const size_t bytes = sizes[rng() % std::size(sizes)];
                const bool zeroed = rng() % 4 == 0;
                auto* p = static_cast<unsigned char*>(kavro::block_alloc(rig.m, bytes, 64, zeroed));
                if (p == nullptr) {
                    ++not_had;
                    continue;
                }
                Held h{{reinterpret_cast<uint64_t*>(p), reinterpret_cast<uint64_t*>(p + bytes / 2),
                        reinterpret_cast<uint64_t*>(p + bytes - 8)},
                       (uint64_t{static_cast<uint32_t>(id)} << 32) | static_cast<uint32_t>(step), p};
                for (uint64_t* w : h.words) {
                    if (zeroed && *w != 0) ++not_zeroed;
                    *w = h.stamp;
                }
                held.push_back(h);
            } else {
                const size_t i = rng() % held.size();
                for (uint64_t* w : held[i].words) {
                    if (*w != held[i].stamp) ++stamps_broken;
                }
                kavro::block_free(rig.m, held[i].p);
                held.erase(held.begin() + static_cast<long>(i));
            }
        }
        for (const Held& h : held) kavro::block_free(rig.m, h.p);
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id) threads.emplace_back(work, id);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(stamps_broken.load(), 0);
    EXPECT_EQ(not_zeroed.load(), 0);
    EXPECT_EQ(not_had.load(), 0);
    EXPECT_EQ(rig.cache.bytes_in_use(), 0u);
}

}  // namespace
