// What a process holds, as the tests of its worker processes count it: open
// descriptors, shared mappings (the pool's share counter is the only one it
// makes), and children not yet reaped.
#ifndef RS_TESTS_PROCESS_STATE_H
#define RS_TESTS_PROCESS_STATE_H

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>

inline int open_descriptors()
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        n++;
    }
    return n;
}

inline int shared_mappings()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line)) {
        n += line.find(" rw-s ") != std::string::npos ? 1 : 0;
    }
    return n;
}

inline bool no_children()
{
    return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

#endif
