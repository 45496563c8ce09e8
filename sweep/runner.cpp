/*
 * Counts the outcomes of a plan's part, in a plain loop or in forked workers. The parent puts one
 * atomic counter in shared memory and forks the workers, which claim unit indices from it until
 * they pass the end of the part. Each worker sends a fixed-size record per unit through its own
 * pipe. The parent polls the pipes, adds the records into totals per point and reaps a worker when
 * its pipe ends. A unit's generator is seeded from its own parameters, so it does not matter which
 * worker ran it.
 */
#include "runner.h"

#include "ecc.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <climits>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sweep {

namespace {

// What a worker sends back for each chunk: well below PIPE_BUF, so every
// write is atomic.
struct Record {
    // Index in the whole plan, not in the part: the parent passes it to unit_at again to find the
    // point.
    std::uint64_t unit;
    PointCounts counts;
};
static_assert(sizeof(Record) < PIPE_BUF);
// An atomic built on a lock could keep that lock in private memory, where it would not exclude
// other processes.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the chunk counter is shared between processes");

struct Worker {
    // Above 0 while the process still has to be waited for, else -1.
    pid_t pid = -1;
    // The parent's read end, or -1 when not open.
    int fd = -1;
    std::vector<unsigned char> pending;  // a partly read record
};

bool write_all(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // A write may be interrupted or take only some of the bytes, so the loop resumes where it
        // stopped.
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

[[noreturn]] void work(const Plan& plan, std::atomic<std::uint64_t>* next, UnitRange range, int fd)
{
    // Runs after the fork, so each worker sets up its own copy of the codec's state.
    initialize_ecc();
    for (;;) {
        // No two calls get the same index. With units 10 to 12 and two workers, 10, 11 and 12 are
        // run, then each worker draws one index past the end, 13 or 14, and quits.
        const std::uint64_t index = next->fetch_add(1);
        if (index >= range.end) {
            // _exit skips the exit handlers and the stdio buffers copied from the parent, which
            // exit would run and flush a second time. It also closes the pipe, which the parent
            // reads as end of file.
            _exit(0);
        }
        const Unit u = unit_at(plan, index);
        const Record rec = {index, run_chunk(plan.seed, u.errors, u.chunk, u.trials)};
        if (!write_all(fd, &rec, sizeof rec)) {
            _exit(3);
        }
    }
}

std::string describe_status(pid_t pid, int status)
{
    const std::string who = "worker process " + std::to_string(pid);
    if (WIFSIGNALED(status)) {
        return who + " was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return who + " exited with status " + std::to_string(WEXITSTATUS(status));
}

class Pool {
public:
    Pool(const Plan& plan, unsigned jobs, const ProgressFn& progress)
        : plan_(plan), range_(part_units(plan)), progress_(progress)
    {
        // MAP_SHARED keeps this one counter common to all processes after fork. With a private
        // mapping every worker would count alone and run the whole part.
        void* shared = mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            throw RunError(std::string("cannot map shared memory: ") + std::strerror(errno));
        }
        next_ = new (shared) std::atomic<std::uint64_t>(range_.first);
        workers_.resize(jobs);
        try {
            for (Worker& w : workers_) {
                start(w);
            }
        } catch (...) {
            stop();  // the destructor does not run for a constructor that throws
            throw;
        }
    }

    ~Pool() { stop(); }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    std::vector<PointCounts> collect()
    {
        std::vector<PointCounts> counts(plan_.errors.size());
        // Counts chunks, for the check at the end; done counts trials, for the progress callback.
        std::uint64_t received = 0;
        std::uint64_t done = 0;
        std::size_t open = workers_.size();
        std::vector<pollfd> fds;
        while (open > 0) {
            // Rebuilt each round so that pipes closed by finish drop out.
            fds.clear();
            for (const Worker& w : workers_) {
                if (w.fd >= 0) {
                    fds.push_back({w.fd, POLLIN, 0});
                }
            }
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw RunError(std::string("poll: ") + std::strerror(errno));
            }
            for (const pollfd& p : fds) {
                // A worker that has exited may show only a hangup. Reading on any event still
                // drains what it left in the pipe before read returns 0.
                if (p.revents == 0) {
                    continue;
                }
                Worker& w = worker_of(p.fd);
                unsigned char buf[64 * sizeof(Record)];
                const ssize_t n = read(w.fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    finish(w);
                    open--;
                    continue;
                }
                w.pending.insert(w.pending.end(), buf, buf + n);
                // A read can end inside a record. With 80-byte records, 200 pending bytes give two
                // records and leave 40 bytes for the next read to complete.
                std::size_t used = 0;
                while (w.pending.size() - used >= sizeof(Record)) {
                    Record rec;
                    // Copied out because the bytes in pending need not be aligned for a Record.
                    std::memcpy(&rec, w.pending.data() + used, sizeof rec);
                    used += sizeof rec;
                    // Checked before the index reaches unit_at and selects an element of counts.
                    if (rec.unit < range_.first || rec.unit >= range_.end) {
                        throw RunError("a worker process reported a chunk outside its part");
                    }
                    add(counts[unit_at(plan_, rec.unit).point], rec.counts);
                    received++;
                    done += rec.counts.trials;
                }
                w.pending.erase(w.pending.begin(), w.pending.begin() + static_cast<std::ptrdiff_t>(used));
                if (progress_) {
                    progress_(done);
                }
            }
        }
        if (received != range_.end - range_.first) {
            throw RunError("only " + std::to_string(received) + " of " +
                           std::to_string(range_.end - range_.first) + " chunks came back");
        }
        return counts;
    }

private:
    // Ends every worker still running and releases what the pool holds.
    void stop()
    {
        // After a complete collect all descriptors and pids are already -1 and only the mapping is
        // left. After an error, workers may be in mid-chunk; they are killed, since their counts
        // are no longer wanted, and waited for so that no zombie stays.
        for (Worker& w : workers_) {
            if (w.fd >= 0) {
                close(w.fd);
                w.fd = -1;
            }
            if (w.pid > 0) {
                kill(w.pid, SIGKILL);
                int status = 0;
                while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
                }
                w.pid = -1;
            }
        }
        munmap(next_, sizeof *next_);
    }

    void start(Worker& w)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            throw RunError(std::string("cannot create a pipe: ") + std::strerror(errno));
        }
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            throw RunError(std::string("cannot start a worker process: ") + std::strerror(errno));
        }
        if (pid == 0) {
            close(fds[0]);
            // Fork copied the read ends of the workers started earlier. Held open here, they would
            // keep those workers from getting a broken pipe when the parent goes away.
            for (const Worker& other : workers_) {
                if (other.fd >= 0) {
                    close(other.fd);
                }
            }
            work(plan_, next_, range_, fds[1]);
        }
        // While the parent holds a write end, read cannot report end of file and collect would
        // wait forever. Closing it before the next fork also keeps it out of later workers.
        close(fds[1]);
        w.pid = pid;
        w.fd = fds[0];
    }

    Worker& worker_of(int fd)
    {
        for (Worker& w : workers_) {
            if (w.fd == fd) {
                return w;
            }
        }
        throw RunError("unknown worker pipe");
    }

    // The worker closed its pipe: it must have exited cleanly, with no
    // half-sent record.
    void finish(Worker& w)
    {
        close(w.fd);
        w.fd = -1;
        int status = 0;
        while (waitpid(w.pid, &status, 0) < 0) {
            if (errno != EINTR) {
                throw RunError(std::string("waitpid: ") + std::strerror(errno));
            }
        }
        const pid_t pid = w.pid;
        // Cleared before the checks that may throw: the process is reaped, its pid may be reused,
        // and stop must not signal it.
        w.pid = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw RunError(describe_status(pid, status));
        }
        if (!w.pending.empty()) {
            throw RunError("worker process " + std::to_string(pid) + " sent a partial result");
        }
    }

    // Held by reference, like progress_, so both must outlive the pool.
    const Plan& plan_;
    UnitRange range_;
    const ProgressFn& progress_;
    std::atomic<std::uint64_t>* next_ = nullptr;
    std::vector<Worker> workers_;
};

}  // namespace

unsigned available_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask comes first because it can allow fewer processors than are online. If it
    // cannot be read, the online count serves, and then 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) {
            return static_cast<unsigned>(n);
        }
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1U;
}

std::vector<PointCounts> run_plan(const Plan& plan, unsigned jobs, const ProgressFn& progress)
{
    const UnitRange range = part_units(plan);
    const std::uint64_t units = range.end - range.first;
    // Eight jobs for three units become three. An empty part gives one job, whose loop does
    // nothing, and the counts come back zero.
    if (jobs > units) {
        jobs = units == 0 ? 1U : static_cast<unsigned>(units);
    }
    if (jobs <= 1) {
        initialize_ecc();
        std::vector<PointCounts> counts(plan.errors.size());
        std::uint64_t done = 0;
        for (std::uint64_t i = range.first; i < range.end; i++) {
            const Unit u = unit_at(plan, i);
            const PointCounts c = run_chunk(plan.seed, u.errors, u.chunk, u.trials);
            add(counts[u.point], c);
            done += c.trials;
            if (progress) {
                progress(done);
            }
        }
        return counts;
    }
    // If collect throws, the pool's destructor ends the workers still running.
    Pool pool(plan, jobs, progress);
    return pool.collect();
}

}  // namespace sweep
