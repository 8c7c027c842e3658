#pragma once
// Forks in tests: running a check in a child made by fork, and meeting a fork
// at a chosen point from another thread. Nothing here waits a fixed time: the
// threads are watched in /proc, and a child is ended only by a hang guard.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "support/threads.hpp"

namespace test_support {

// Seconds a child may run before SIGALRM ends it: a hang guard, far beyond
// what any check needs, so that a hang fails the test instead of stopping
// the suite.
inline constexpr unsigned kChildHangGuardSeconds = 300;

// The code of a child that a signal ended (SIGALRM: the hang guard).
inline int ended_by_signal(int sig) { return 128 + sig; }

// The child's exit code: body()'s value, 99 for a body that threw, or
// ended_by_signal(SIGALRM) for one that hung.
inline int run_in_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(kChildHangGuardSeconds);
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        _exit(code);  // no exit handlers, no static destructors of the parent's state
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return ended_by_signal(WTERMSIG(status));
}

// The scheduler's state of thread `tid` of this process ('R' running, 'S'
// asleep, ...), or 0 once it has ended.
inline char thread_state(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= text.size()) return 0;
    return text[name_end + 2];
}

// Returns once every other thread of this process is asleep, such as the
// idle workers of a pool waiting for tasks.
inline void await_other_threads_asleep() {
    const pid_t self = gettid();
    for (;;) {
        bool all_asleep = true;
        for (const pid_t tid : thread_ids()) {
            const char state = tid == self ? 'S' : thread_state(tid);
            if (state != 'S' && state != 0) all_asleep = false;
        }
        if (all_asleep) return;
        std::this_thread::yield();
    }
}

// Lets a thread that holds a lock fork must take wait until the thread that
// made this object (the forking one) has begun a fork and sleeps in it, on
// that lock. A fork handler of the tests' own says when a fork begins;
// registered after the engine's, it runs before them.
class ForkMeeting {
public:
    ForkMeeting() : forker_(gettid()) { begun().store(false); }

    void await_forker_waiting() const {
        await(begun());
        while (thread_state(forker_) != 'S') std::this_thread::yield();
    }

private:
    static std::atomic<bool>& begun() {
        static std::atomic<bool> flag{false};
        static const bool registered = [] {
            return pthread_atfork([] { set(flag); }, nullptr, nullptr) == 0;
        }();
        (void)registered;
        return flag;
    }

    pid_t forker_;
};

}  // namespace test_support
