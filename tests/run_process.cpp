/*
 * Starts a program with fork and execve under chosen standard streams and environment, then
 * gathers its exit status and output. Output goes through temporary files rather than pipes, so a
 * child that writes a lot never blocks waiting for a reader. A blocking run and a background one
 * share the same two steps: one forks and redirects, the other reaps, reads the files back and
 * deletes them. Each started child must be collected exactly once.
 */
#include "run_process.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace proc {

namespace {

// The file is left in place, empty, so the name stays taken until collect removes it.
std::string temp_path()
{
    char name[] = "/tmp/rs-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    close(fd);
    return name;
}

int start(const std::vector<std::string>& argv, Stdout mode, const std::vector<std::string>& extra_env, Stdin in,
          const std::string& out_path, const std::string& err_path)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        env.emplace_back(*e);
    }
    // An extra entry replaces the inherited one of the same name.
    for (const std::string& extra : extra_env) {
        // The name keeps its '=': for "AB=1" it is "AB=", which leaves "ABC=2" alone. An entry
        // must contain '=', since without one the name is empty and matches every variable.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        for (std::string& e : env) {
            if (e.compare(0, name.size(), name) == 0) {
                // Blanked entries are dropped when envp is built.
                e.clear();
            }
        }
        env.push_back(extra);
    }
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (in == Stdin::null) {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
        }
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        if (mode == Stdout::closed) {
            close(1);
        } else if (mode == Stdout::broken) {
            int fds[2];
            if (pipe(fds) != 0) {
                _exit(126);
            }
            // With no reader left, the program's first write to descriptor 1 raises SIGPIPE, or
            // fails with EPIPE if that is ignored.
            close(fds[0]);
            dup2(fds[1], 1);
            close(fds[1]);
        } else {
            const int out = mode == Stdout::full
                                ? open("/dev/full", O_WRONLY)
                                : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
        }
        if (in == Stdin::closed) {
            close(0);  // last: a descriptor opened after it would take 0
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) {
            if (!e.empty()) {
                envp.push_back(const_cast<char*>(e.c_str()));
            }
        }
        envp.push_back(nullptr);
        // No PATH search is made, and a return means failure, reported as status 127.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

Result collect(int pid, const std::string& out_path, const std::string& err_path)
{
    int status = 0;
    // Retries when a signal interrupts the wait; pid must be a child not yet reaped, or this would
    // not end.
    while (waitpid(pid, &status, 0) < 0) {
    }
    Result r;
    // Death by SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return r;
}

}  // namespace

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string.
    s << in.rdbuf();
    return s.str();
}

Result run(const std::vector<std::string>& argv, Stdout mode, const std::vector<std::string>& extra_env, Stdin in)
{
    const std::string out_path = temp_path();
    const std::string err_path = temp_path();
    const int pid = start(argv, mode, extra_env, in, out_path, err_path);
    return collect(pid, out_path, err_path);
}

Running::Running(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, Stdin in)
    : out_path_(temp_path()), err_path_(temp_path())
{
    pid_ = start(argv, Stdout::capture, extra_env, in, out_path_, err_path_);
}

Running::~Running()
{
    // Still positive only if wait() was not called.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        collect(pid_, out_path_, err_path_);
    }
}

Result Running::wait()
{
    const int pid = pid_;
    // Cleared first, so the destructor cannot signal a reaped pid that the system may have reused.
    pid_ = -1;
    return collect(pid, out_path_, err_path_);
}

std::vector<int> children_of(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<int> pids;
    int child = 0;
    while (in >> child) {
        pids.push_back(child);
    }
    return pids;
}

}  // namespace proc
