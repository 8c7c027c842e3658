#pragma once
// Staying usable in a child process made by fork.
//
// A child made by fork has one thread: the one that forked. Every other thread
// of the parent is gone, with whatever it was doing. Two things then break:
// a lock that another thread held at the fork stays locked for ever, and an
// object that relies on threads (a pool and its workers) waits for threads
// that do not exist. The two tools below handle those cases:
//
// - ForkSafeMutex: a mutex that is never held across a fork. Fork waits until
//   every ForkSafeMutex is free and holds them all while the process is
//   copied, so the child finds each one unlocked and its guarded state whole.
// - fork_generation(): counts the forks between the process that loaded the
//   engine and this one. An object that records it when it starts threads can
//   tell that it has been carried into a child and must start afresh.
//
// Values built once per process with std::call_once stay valid in a child too:
// glibc restarts a one-time initialisation that a fork cut short, where a
// function-local static's guard would stay "in progress" for ever. See
// core/once.hpp.
#include <cstdint>
#include <mutex>

namespace kavro {

// 0 in the process that loaded the engine; a child made by fork has its
// parent's value plus one.
uint64_t fork_generation();

// A mutex that fork takes before copying the process, so that no child inherits
// it locked. The critical sections it guards must be short and must never wait
// for another ForkSafeMutex (fork takes them in an order of its own); nor may
// one be constructed or destroyed while a ForkSafeMutex is held.
class ForkSafeMutex {
public:
    ForkSafeMutex();
    ~ForkSafeMutex();
    ForkSafeMutex(const ForkSafeMutex&) = delete;
    ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

    void lock() { mu_.lock(); }
    void unlock() { mu_.unlock(); }
    bool try_lock() { return mu_.try_lock(); }

private:
    friend struct ForkSafeMutexList;

    std::mutex mu_;
    // Links of the process-wide list of live instances, guarded by that
    // list's own lock.
    ForkSafeMutex* prev_ = nullptr;
    ForkSafeMutex* next_ = nullptr;
};

}  // namespace kavro
