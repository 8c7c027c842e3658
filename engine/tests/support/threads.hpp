#pragma once
// Threads in tests: one thread tells another that it reached a point, and a
// test lists the threads of its process. Nothing here waits a fixed time.
#include <dirent.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

namespace test_support {

// Returns once `flag` has been set.
inline void await(const std::atomic<bool>& flag) { flag.wait(false); }

// Sets `flag` and wakes every thread that awaits it.
inline void set(std::atomic<bool>& flag) {
    flag = true;
    flag.notify_all();
}

// The ids of the threads of this process, from /proc (none if it cannot be
// read).
inline std::vector<pid_t> thread_ids() {
    std::vector<pid_t> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        ids.push_back(static_cast<pid_t>(std::stoi(e->d_name)));
    }
    closedir(dir);
    return ids;
}

}  // namespace test_support
