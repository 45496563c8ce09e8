/*
 * Spreads share indices over forked worker processes, which take them from an atomic counter in
 * shared memory and send each result back through a pipe of their own. run_shares chooses between
 * run_here, a plain loop in this process, and a Pool, whose constructor starts the workers and
 * whose collect polls the pipes, passes on complete results and finally checks that each share was
 * received or skipped. Stop signals only set a flag, and a Pool keeps them blocked outside ppoll.
 * Pool::stop kills and reaps the workers that remain, also when an exception ends the run.
 */
#include "run/pool.h"
#include "run/pool_hooks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace engine {

namespace {

// An atomic built on a lock could keep that lock in memory private to each process, and the
// workers would then not exclude one another.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the share counter is shared between processes");

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What precedes each result on a worker's pipe. A share of kFailed carries
// the message of an exception the worker's code threw instead.
struct Header {
    // Both ends are the same program after a fork, so the struct travels as raw memory with no
    // byte order or padding to agree on.
    std::uint64_t share;
    std::uint64_t size;
};
// Cannot clash with a real share: a share lies below end and so is at most UINT64_MAX - 1.
constexpr std::uint64_t kFailed = UINT64_MAX;

// One of the few types a signal handler may write. A later signal overwrites an earlier one.
volatile std::sig_atomic_t caught_signal = 0;

extern "C" void record_signal(int sig)
{
    caught_signal = sig;
}

ForkFn fork_fn = nullptr;

pid_t start_process()
{
    return fork_fn != nullptr ? fork_fn() : fork();
}

void throw_if_stopped()
{
    if (caught_signal != 0) {
        throw Interrupted(caught_signal);
    }
}

// A pipe may accept only part of the data, so the rest is written in further rounds. An empty
// block succeeds without a write.
bool write_all(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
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

// Header and bytes go out in separate writes, which cannot mix with other results because each
// pipe has a single writer.
bool send(int fd, std::uint64_t share, const std::string& bytes)
{
    const Header h = {share, bytes.size()};
    return write_all(fd, &h, sizeof h) && write_all(fd, bytes.data(), bytes.size());
}

// A worker: shares from the counter until there are none left. Its exit
// status says how it ended: 0 done, 1 its code threw, 3 the pipe failed.
[[noreturn]] void work(const ShareWork& w, std::atomic<std::uint64_t>* next, std::uint64_t end, int fd)
{
    // The child is a copy of the parent in the middle of Pool's constructor: an exception that got
    // out of here would reach the catch there, and stop would kill the sibling workers.
    try {
        if (w.init) {
            w.init();
        }
        for (;;) {
            // The atomic step gives a share to one worker only. Each worker overshoots once when
            // it finds nothing left: with end 10 and 3 workers the counter finishes at 13.
            const std::uint64_t share = next->fetch_add(1);
            if (share >= end) {
                // _exit rather than exit: the child must not flush stdio buffers copied from the
                // parent or run its exit handlers.
                _exit(0);
            }
            if (!send(fd, share, w.run(share))) {
                _exit(3);
            }
        }
    } catch (const std::exception& e) {
        send(fd, kFailed, e.what());
    } catch (...) {
        send(fd, kFailed, "unknown exception");
    }
    _exit(1);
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

// SIGCHLD's default action for as long as it lives.
class SigchldDefault {
public:
    SigchldDefault()
    {
        // Workers are reaped with waitpid: an inherited SIG_IGN would have
        // the kernel reap them first.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGCHLD, &dfl, &old_);
    }
    ~SigchldDefault() { sigaction(SIGCHLD, &old_, nullptr); }
    SigchldDefault(const SigchldDefault&) = delete;
    SigchldDefault& operator=(const SigchldDefault&) = delete;

private:
    struct sigaction old_ {};
};

// Stop signals wait while the pool checks for them, and arrive only inside
// ppoll: one that comes just after a check still ends the wait at once.
class StopSignalsBlocked {
public:
    StopSignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : kStopSignals) {
            sigaddset(&set, sig);
        }
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
    // The mask from before the blocking: ppoll waits under it and each worker goes back to it. A
    // signal the caller had already blocked stays blocked in both.
    const sigset_t& old() const { return old_; }

private:
    sigset_t old_{};
};

// A pid above 0 means not yet reaped, and an fd of 0 or more means the read end is open. Both go
// back to -1 once released, which lets stop run after finish or a second time.
struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::string pending;  // bytes of results not yet complete
};

class Pool {
public:
    Pool(Shares shares, unsigned jobs, const ShareWork& work) : shares_(shares), work_(work)
    {
        // MAP_SHARED keeps the page common to all processes after fork; with a private copy of the
        // counter, each worker would run every share.
        void* mem = mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                         MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) {
            throw RunError(std::string("cannot map shared memory: ") + std::strerror(errno));
        }
        next_ = new (mem) std::atomic<std::uint64_t>(shares.first);
        // Sized once before any start, so references to workers stay valid and stop sees them all,
        // with -1 in those not started.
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

    void collect()
    {
        std::size_t open = workers_.size();
        std::vector<pollfd> fds;
        std::vector<char> buf(1 << 16);
        while (open > 0) {
            throw_if_stopped();
            fds.clear();
            // Rebuilt each round because finished workers have no descriptor left to poll.
            for (const Worker& w : workers_) {
                if (w.fd >= 0) {
                    fds.push_back({w.fd, POLLIN, 0});
                }
            }
            if (ppoll(fds.data(), fds.size(), nullptr, &signals_.old()) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw RunError(std::string("poll: ") + std::strerror(errno));
            }
            throw_if_stopped();
            for (const pollfd& p : fds) {
                // A closed pipe also sets revents (POLLHUP), so the read below gets to see the end
                // of file.
                if (p.revents == 0) {
                    continue;
                }
                Worker& w = worker_of(p.fd);
                const ssize_t n = read(w.fd, buf.data(), buf.size());
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                // End of file and a read error take the same path; finish then judges by the exit
                // status and the leftover bytes.
                if (n <= 0) {
                    finish(w);
                    open--;
                    continue;
                }
                w.pending.append(buf.data(), static_cast<std::size_t>(n));
                take_results(w);
            }
        }
        // With 10 shares, 6 results and 4 skipped add up to 10. A smaller sum means that a share
        // was taken but its result never arrived.
        const std::uint64_t all = shares_.end - shares_.first;
        if (received_ + skipped_ != all) {
            throw RunError("only " + std::to_string(received_ + skipped_) + " of " + std::to_string(all) +
                           " results came back");
        }
    }

private:
    // Hands every complete result in w's bytes to the collector.
    void take_results(Worker& w)
    {
        // A read can end anywhere, so the tail waits in pending. With a 16-byte header and a
        // 5-byte result, 30 pending bytes yield one result of 21, and 9 stay for the next read.
        std::size_t used = 0;
        while (w.pending.size() - used >= sizeof(Header)) {
            Header h;
            // Copied out because used can be any offset, and a Header read in place might be
            // misaligned.
            std::memcpy(&h, w.pending.data() + used, sizeof h);
            // Written as a subtraction, which cannot wrap after the loop's test, whereas adding a
            // huge h.size to used could.
            if (w.pending.size() - used - sizeof h < h.size) {
                break;
            }
            const std::string result = w.pending.substr(used + sizeof h, h.size);
            used += sizeof h + h.size;
            if (h.share == kFailed) {
                std::string line = result;
                std::replace(line.begin(), line.end(), '\n', ' ');  // one line, whatever the code threw
                throw RunError("worker process " + std::to_string(w.pid) + ": " + line);
            }
            if (h.share < shares_.first || h.share >= shares_.end) {
                throw RunError("worker process " + std::to_string(w.pid) + " sent a result for share " +
                               std::to_string(h.share) + ", outside its work");
            }
            received_++;
            skip_to(work_.collect(h.share, result));
        }
        w.pending.erase(0, used);
    }

    // Moves the shared counter up to share, unless workers took it past.
    void skip_to(std::uint64_t share)
    {
        // Capped at end, so that an answer far beyond the range skips only shares that exist.
        const std::uint64_t target = std::min(share, shares_.end);
        std::uint64_t cur = next_->load();
        // A failed exchange reloads cur, so the loop ends either with cur as the value replaced or
        // with cur at target or beyond.
        while (cur < target && !next_->compare_exchange_weak(cur, target)) {
        }
        // With the counter at 5 and target 9, shares 5 to 8 are skipped and 4 is added. If workers
        // had already reached 12, nothing changes and their results still count as received.
        if (cur < target) {
            skipped_ += target - cur;
        }
    }

    // Ends every worker still running and releases what the pool holds.
    void stop()
    {
        // All workers are killed before any is waited for, so they end side by side. A pid not yet
        // reaped cannot have been reused, so the signal reaches the right process.
        for (Worker& w : workers_) {
            if (w.fd >= 0) {
                close(w.fd);
                w.fd = -1;
            }
            if (w.pid > 0) {
                kill(w.pid, SIGKILL);
            }
        }
        for (Worker& w : workers_) {
            if (w.pid > 0) {
                while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                w.pid = -1;
            }
        }
        // Unmapped only after the workers are gone; the null pointer keeps a second call from
        // unmapping again.
        if (next_ != nullptr) {
            munmap(next_, sizeof *next_);
            next_ = nullptr;
        }
    }

    void start(Worker& w)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            throw RunError(std::string("cannot create a pipe: ") + std::strerror(errno));
        }
        // Taken before the fork, for the child to compare with its own parent.
        const pid_t parent = getpid();
        const pid_t pid = start_process();
        if (pid < 0) {
            const int err = errno;
            close(fds[0]);
            close(fds[1]);
            throw RunError(std::string("cannot start a worker process: ") + std::strerror(err));
        }
        if (pid == 0) {
            // A worker never outlives its parent, however the parent ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers only a parent that dies after prctl; this test catches one
            // that died between the fork and that call.
            if (getppid() != parent) {
                _exit(4);
            }
            // The parent's stop handler means nothing here: a worker told to
            // stop simply ends.
            for (const int sig : kStopSignals) {
                struct sigaction cur {};
                if (sigaction(sig, nullptr, &cur) == 0 && cur.sa_handler == record_signal) {
                    std::signal(sig, SIG_DFL);
                }
            }
            // Comes after the handlers are reset, so a signal held back since the fork ends the
            // worker instead of only setting its copy of the flag.
            pthread_sigmask(SIG_SETMASK, &signals_.old(), nullptr);
            close(fds[0]);
            // Read ends of earlier workers, inherited through the fork. If they stayed open here,
            // those workers would not see a broken pipe after the parent closed its end.
            for (const Worker& other : workers_) {
                if (other.fd >= 0) {
                    close(other.fd);
                }
            }
            work(work_, next_, shares_.end, fds[1]);
        }
        // The parent must drop its write end, or the pipe would never report end of file and
        // collect would wait for ever.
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
    // half-sent result.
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
        // Cleared before anything below can throw: once reaped, the number may belong to another
        // process, which stop must not kill.
        w.pid = -1;
        // A Ctrl-C reaches the workers too: then the run was interrupted, it
        // did not fail.
        throw_if_stopped();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw RunError(describe_status(pid, status));
        }
        if (!w.pending.empty()) {
            throw RunError("worker process " + std::to_string(pid) + " sent a partial result");
        }
    }

    Shares shares_;
    // Only a reference, so the ShareWork must outlive the pool, as run_shares's argument does.
    const ShareWork& work_;
    // These two guards are set up before the constructor's body starts a worker, and undone after
    // the destructor's body has reaped them all. The order of the members matters for that.
    StopSignalsBlocked signals_;
    SigchldDefault sigchld_;
    std::atomic<std::uint64_t>* next_ = nullptr;
    std::vector<Worker> workers_;
    // Results passed to collect, while skipped_ counts the shares that skip_to jumped over; no
    // share is in both.
    std::uint64_t received_ = 0;
    std::uint64_t skipped_ = 0;
};

void run_here(Shares shares, const ShareWork& work)
{
    // Here an exception from init or run reaches the caller as it is, not as a RunError.
    if (work.init) {
        work.init();
    }
    for (std::uint64_t share = shares.first; share < shares.end; share++) {
        throw_if_stopped();
        const std::uint64_t to = work.collect(share, work.run(share));
        // If collect returns 7 for share 3, share becomes 6 and the loop's increment moves on to
        // 7. A return of 4 or less changes nothing.
        if (to > share + 1) {
            share = to - 1;
        }
    }
    // Catches a signal that came during the last share, after the check at the top of the loop.
    throw_if_stopped();
}

}  // namespace

void set_pool_fork(ForkFn fn)
{
    fork_fn = fn;
}

void run_shares(Shares shares, unsigned jobs, const ShareWork& work)
{
    throw_if_stopped();
    // An empty or reversed range returns before init is called, and keeps the subtraction below
    // from wrapping.
    if (shares.end <= shares.first) {
        return;
    }
    const std::uint64_t count = shares.end - shares.first;
    // With 3 shares and 8 jobs, 3 workers start. The cast cannot lose bits because count is below
    // jobs here.
    if (jobs > count) {
        jobs = static_cast<unsigned>(count);
    }
    if (jobs <= 1) {
        run_here(shares, work);
        return;
    }
    Pool pool(shares, jobs, work);
    pool.collect();
}

void catch_stop_signals()
{
    struct sigaction sa {};
    sa.sa_handler = record_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking poll returns at once
    for (const int sig : kStopSignals) {
        // A signal ignored on entry stays ignored: nohup, or a shell's
        // background job, asked for that.
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(sig, &sa, nullptr);
    }
}

int stop_signal()
{
    return caught_signal;
}

void stop_point()
{
    if (caught_signal != 0) {
        throw Interrupted(caught_signal);
    }
}

void clear_stop_signal()
{
    caught_signal = 0;
}

unsigned available_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask may allow fewer processors than are online. The call can fail, for one on
    // a machine with more processors than cpu_set_t holds, and then the online count serves.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) {
            return static_cast<unsigned>(n);
        }
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // At least 1, even when the system cannot tell.
    return n > 0 ? static_cast<unsigned>(n) : 1U;
}

}  // namespace engine
