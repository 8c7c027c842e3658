#pragma once
// A value built once per process, on first use, and kept until the process
// ends: the lookup tables, the allocator handle and the flags read from the
// environment.
//
// Like a function-local static it is lazy and thread-safe, and a plain load
// once built. Unlike one, it stays usable in a child made by fork while another
// thread of the parent was still building it: the build runs under
// std::call_once, which glibc restarts in such a child, where a static's guard
// would stay "in progress" and hang the child's first use.
//
// Declare instances `constinit` at namespace scope: they then need no guard
// of their own and are never destroyed, so threads still running at exit may
// keep reading the value.
#include <atomic>
#include <mutex>

namespace kavro {

template <class T>
class BuiltOnce {
public:
    constexpr BuiltOnce() = default;
    BuiltOnce(const BuiltOnce&) = delete;
    BuiltOnce& operator=(const BuiltOnce&) = delete;

    // The value, made by `build()` on the first call in the process.
    template <class Build>
    const T& get(Build&& build) {
        const T* v = value_.load(std::memory_order_acquire);
        if (v != nullptr) return *v;
        std::call_once(once_, [&] { value_.store(new T(build()), std::memory_order_release); });
        return *value_.load(std::memory_order_acquire);
    }

private:
    std::once_flag once_;
    std::atomic<const T*> value_{nullptr};  // never freed
};

}  // namespace kavro
