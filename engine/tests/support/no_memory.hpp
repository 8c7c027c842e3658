#pragma once
// Out of memory on demand: while a NoMemory lives, every operator new of its
// thread fails (support/no_memory.cpp replaces the test program's operator
// new). The sanitizers bring their own operator new, so in their builds a
// NoMemory does nothing and KAVRO_TEST_FAILING_NEW is not defined.

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define KAVRO_TEST_FAILING_NEW 1
#endif

namespace test_support {

#ifdef KAVRO_TEST_FAILING_NEW
extern thread_local bool t_new_fails;
#endif

struct NoMemory {
#ifdef KAVRO_TEST_FAILING_NEW
    NoMemory() { t_new_fails = true; }
    ~NoMemory() { t_new_fails = false; }
#else
    NoMemory() {}
    ~NoMemory() {}
#endif
    NoMemory(const NoMemory&) = delete;
    NoMemory& operator=(const NoMemory&) = delete;
};

}  // namespace test_support
