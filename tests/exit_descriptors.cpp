// Preloaded into a program by the closed standard input tests: reports on
// standard error, as the program exits or raises the signal it dies of,
// the descriptors it opened and never closed, and whether a pipe it made
// took descriptor 0. Nothing else of the program changes.
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMost = 256;
constexpr std::size_t kTarget = 128;

// What a descriptor refers to, as /proc shows it.
struct Open {
    int fd;
    char target[kTarget];
};

// The descriptors open at load, so that those the program was started
// with are not reported.
Open inherited[kMost];
int inherited_count = 0;
bool pipe_on_zero = false;
bool reported = false;

// The descriptors open now, but the listing's own; at most kMost.
int list(Open* out)
{
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) {
        return 0;
    }
    const int own = dirfd(d);
    int n = 0;
    while (const dirent* e = readdir(d)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd == own || n == kMost) {
            continue;
        }
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        const ssize_t len = readlink(path, out[n].target, kTarget - 1);
        out[n].target[len > 0 ? len : 0] = '\0';
        out[n].fd = fd;
        n++;
    }
    closedir(d);
    return n;
}

void say(const char* line)
{
    const ssize_t written = write(2, line, std::strlen(line));
    (void)written;
}

void report()
{
    if (reported) {
        return;
    }
    reported = true;
    static Open now[kMost];
    const int n = list(now);
    char line[256];
    std::snprintf(line, sizeof line, "exit-descriptors: pipe on 0: %s\n", pipe_on_zero ? "yes" : "no");
    say(line);
    for (int i = 0; i < n; i++) {
        bool known = false;
        for (int j = 0; j < inherited_count && !known; j++) {
            known = inherited[j].fd == now[i].fd && std::strcmp(inherited[j].target, now[i].target) == 0;
        }
        if (!known) {
            std::snprintf(line, sizeof line, "exit-descriptors: open: %d -> %s\n", now[i].fd, now[i].target);
            say(line);
        }
    }
}

__attribute__((constructor)) void at_load()
{
    inherited_count = list(inherited);
}

// Runs as exit() ends the program (a worker ends with _exit: no report).
__attribute__((destructor)) void at_exit()
{
    report();
}

template <typename Fn>
Fn next(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void note_pipe(const int fds[2])
{
    pipe_on_zero = pipe_on_zero || fds[0] == 0 || fds[1] == 0;
}

}  // namespace

extern "C" {

int pipe(int fds[2]) noexcept
{
    static const auto real = next<int (*)(int*)>("pipe");
    const int r = real(fds);
    if (r == 0) {
        note_pipe(fds);
    }
    return r;
}

int pipe2(int fds[2], int flags) noexcept
{
    static const auto real = next<int (*)(int*, int)>("pipe2");
    const int r = real(fds, flags);
    if (r == 0) {
        note_pipe(fds);
    }
    return r;
}

// A program stopped by a signal ends by raising it again: the report comes
// first, while whatever it failed to close is still open.
int raise(int sig) noexcept
{
    static const auto real = next<int (*)(int)>("raise");
    report();
    return real(sig);
}
}
