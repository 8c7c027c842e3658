#include "core/fork.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kavro {

namespace {

// Changed only by the child's handler, while the child has a single thread.
std::atomic<uint64_t> g_generation{0};

// The live ForkSafeMutex instances, newest first. The list's lock is taken
// first and the members' locks after it, in list order, only by fork; at any
// other time it is held just to link or unlink one member, never together with
// a member's lock.
constinit std::mutex g_list_lock;
constinit ForkSafeMutex* g_list_head = nullptr;

}  // namespace

struct ForkSafeMutexList {
    static void link(ForkSafeMutex* m) {
        std::lock_guard guard(g_list_lock);
        m->next_ = g_list_head;
        if (g_list_head != nullptr) g_list_head->prev_ = m;
        g_list_head = m;
    }

    static void unlink(ForkSafeMutex* m) {
        std::lock_guard guard(g_list_lock);
        if (m->prev_ != nullptr) {
            m->prev_->next_ = m->next_;
        } else {
            g_list_head = m->next_;
        }
        if (m->next_ != nullptr) m->next_->prev_ = m->prev_;
    }

    // Before the process is copied: every member is free and held by the
    // forking thread, so no other thread is inside a critical section.
    static void lock_all() {
        g_list_lock.lock();
        for (ForkSafeMutex* m = g_list_head; m != nullptr; m = m->next_) m->mu_.lock();
    }

    // In the parent and in the child alike, the forking thread lets go of
    // everything it took.
    static void unlock_all() {
        for (ForkSafeMutex* m = g_list_head; m != nullptr; m = m->next_) m->mu_.unlock();
        g_list_lock.unlock();
    }
};

namespace {

void before_fork() { ForkSafeMutexList::lock_all(); }

void after_fork_in_parent() { ForkSafeMutexList::unlock_all(); }

void after_fork_in_child() {
    g_generation.fetch_add(1, std::memory_order_relaxed);
    ForkSafeMutexList::unlock_all();
}

// Registered when the engine is loaded, before any thread of ours exists, so
// that every fork after that point is seen.
[[maybe_unused]] const bool g_handlers_registered = [] {
    if (pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) != 0) {
        // Only exhausted memory makes this fail.
        std::fputs("kavro: cannot register the fork handlers\n", stderr);
        std::abort();
    }
    return true;
}();

}  // namespace

uint64_t fork_generation() { return g_generation.load(std::memory_order_relaxed); }

ForkSafeMutex::ForkSafeMutex() { ForkSafeMutexList::link(this); }

ForkSafeMutex::~ForkSafeMutex() { ForkSafeMutexList::unlink(this); }

}  // namespace kavro
