#pragma once
// Running a check in a child made by fork. The child runs the body and ends
// with the code it returns; a child still running after 10 s is ended by
// SIGALRM, so a hang fails the test instead of stopping the suite.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace fork_test {

// The code of a child that hung, or that a signal ended otherwise.
inline int ended_by_signal(int sig) { return 128 + sig; }

// The child's exit code: body()'s value, 99 for a body that threw, or
// ended_by_signal(SIGALRM) for one that hung.
inline int run_in_child(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(10);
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

}  // namespace fork_test
