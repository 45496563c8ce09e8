// Runs a program of this project as a user would, and captures what it does:
// exit status, standard output and standard error.
#ifndef RS_TESTS_RUN_PROCESS_H
#define RS_TESTS_RUN_PROCESS_H

#include <string>
#include <vector>

namespace proc {

enum class Stdout {
    capture,  // to a file, read back
    full,     // /dev/full: every write fails with ENOSPC
    closed,   // descriptor 1 closed
    broken,   // a pipe whose reading end is already closed: EPIPE (or SIGPIPE)
};

enum class Stdin {
    null,    // /dev/null
    closed,  // descriptor 0 closed, as from cron or a daemon
};

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// argv[0] is the program's path. extra_env entries are NAME=value.
Result run(const std::vector<std::string>& argv, Stdout mode = Stdout::capture,
           const std::vector<std::string>& extra_env = {}, Stdin in = Stdin::null);

// Started in the background; wait() collects it like run().
class Running {
public:
    explicit Running(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                     Stdin in = Stdin::null);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    int pid() const { return pid_; }
    Result wait();

private:
    int pid_ = -1;
    std::string out_path_;
    std::string err_path_;
};

// The direct children of a process, from /proc.
std::vector<int> children_of(int pid);

// Whole contents of a file.
std::string slurp(const std::string& path);

}  // namespace proc

#endif
