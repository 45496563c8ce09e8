#include "runner.h"

#include "ecc.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <map>
#include <string>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sweep {

namespace {

// What a worker sends back for each chunk: well below PIPE_BUF, so every
// write is atomic.
struct Record {
    std::uint64_t unit;
    PointCounts counts;
};
static_assert(sizeof(Record) < PIPE_BUF);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the chunk counter is shared between processes");

constexpr std::uint64_t kNoStop = UINT64_MAX;

volatile std::sig_atomic_t caught_signal = 0;

extern "C" void record_signal(int sig)
{
    caught_signal = sig;
}

void throw_if_stopped()
{
    if (caught_signal != 0) {
        throw Interrupted(caught_signal);
    }
}

// Where a point stands under --until: the chunks in order up to frontier are
// added up; later ones wait in pending until the gap before them is filled.
struct UntilState {
    std::uint64_t frontier = 0;
    std::uint64_t stop = kNoStop;  // the last chunk the point needs, once known
    PointCounts sum;
    std::map<std::uint64_t, PointCounts> pending;
    std::uint64_t done = 0;  // trials shown as done in the progress line
};

// The memory shared with the workers: the next unit to take, and for each
// point the last chunk it still needs (kNoStop until that is known).
struct Shared {
    std::atomic<std::uint64_t>* next;
    std::atomic<std::uint64_t>* stop;
    std::size_t bytes;
};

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

[[noreturn]] void work(const Plan& plan, const Shared& shared, UnitRange range, int fd)
{
    initialize_ecc();
    for (;;) {
        const std::uint64_t index = shared.next->fetch_add(1);
        if (index >= range.end) {
            _exit(0);
        }
        const Unit u = unit_at(plan, index);
        if (u.chunk > shared.stop[u.point].load()) {
            continue;  // the point has what it needs
        }
        const Record rec = {index, run_chunk(plan.seed, plan.points[u.point], u.chunk, u.trials)};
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

// Adds one chunk's counts under --until. Returns true when this chunk made the
// point reach its target, so that its later chunks are no longer needed.
bool add_until(const Plan& plan, UntilState& st, std::uint64_t chunk, const PointCounts& c)
{
    if (chunk > st.stop) {
        return false;
    }
    st.pending.emplace(chunk, c);
    bool reached = false;
    for (auto it = st.pending.begin(); it != st.pending.end() && it->first == st.frontier;
         it = st.pending.erase(it)) {
        add(st.sum, it->second);
        st.frontier++;
        if (outcome_count(st.sum.rule[as_built], plan.until.outcome) >= plan.until.count) {
            st.stop = st.frontier - 1;
            st.pending.clear();
            reached = true;
            break;
        }
    }
    return reached;
}

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::vector<unsigned char> pending;  // a partly read record
};

class Pool {
public:
    Pool(const Plan& plan, unsigned jobs, const ProgressFn& progress)
        : plan_(plan), range_(part_units(plan)), progress_(progress), until_(plan.points.size())
    {
        const std::size_t points = plan.points.size();
        shared_.bytes = (1 + points) * sizeof(std::atomic<std::uint64_t>);
        void* mem = mmap(nullptr, shared_.bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED) {
            throw RunError(std::string("cannot map shared memory: ") + std::strerror(errno));
        }
        auto* slots = static_cast<std::atomic<std::uint64_t>*>(mem);
        shared_.next = new (&slots[0]) std::atomic<std::uint64_t>(range_.first);
        shared_.stop = &slots[1];
        for (std::size_t p = 0; p < points; p++) {
            new (&slots[1 + p]) std::atomic<std::uint64_t>(kNoStop);
        }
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
        std::vector<PointCounts> counts(plan_.points.size());
        std::uint64_t received = 0;
        std::uint64_t done = 0;
        std::size_t open = workers_.size();
        std::vector<pollfd> fds;
        while (open > 0) {
            throw_if_stopped();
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
            throw_if_stopped();
            for (const pollfd& p : fds) {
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
                std::size_t used = 0;
                while (w.pending.size() - used >= sizeof(Record)) {
                    Record rec;
                    std::memcpy(&rec, w.pending.data() + used, sizeof rec);
                    used += sizeof rec;
                    if (rec.unit < range_.first || rec.unit >= range_.end) {
                        throw RunError("a worker process reported a chunk outside its part");
                    }
                    received++;
                    const Unit u = unit_at(plan_, rec.unit);
                    if (!plan_.until.active) {
                        add(counts[u.point], rec.counts);
                        done += rec.counts.trials;
                    } else {
                        done += account_until(u, rec.counts);
                    }
                }
                w.pending.erase(w.pending.begin(), w.pending.begin() + static_cast<std::ptrdiff_t>(used));
                if (progress_) {
                    progress_(done);
                }
            }
        }
        if (plan_.until.active) {
            return until_counts();
        }
        if (received != range_.end - range_.first) {
            throw RunError("only " + std::to_string(received) + " of " +
                           std::to_string(range_.end - range_.first) + " chunks came back");
        }
        return counts;
    }

private:
    // Adds a chunk under --until; returns how far it moves the point's share
    // of the progress. Once the point has reached its target, workers skip
    // its later chunks, the shared counter jumps past them, and the point
    // counts as done whole.
    std::uint64_t account_until(const Unit& u, const PointCounts& c)
    {
        UntilState& st = until_[u.point];
        const std::uint64_t before = st.done;
        if (u.chunk > st.stop) {
            return 0;  // beyond what the point needed
        }
        st.done += c.trials;
        if (add_until(plan_, st, u.chunk, c)) {
            shared_.stop[u.point].store(st.stop);
            const std::uint64_t next_point = (u.point + 1) * chunks_per_point(plan_.trials);
            std::uint64_t cur = shared_.next->load();
            while (cur < next_point && !shared_.next->compare_exchange_weak(cur, next_point)) {
            }
            st.done = plan_.trials;
        }
        return st.done - before;
    }

    std::vector<PointCounts> until_counts()
    {
        const std::uint64_t cpp = chunks_per_point(plan_.trials);
        std::vector<PointCounts> counts;
        for (const UntilState& st : until_) {
            if (st.stop == kNoStop ? st.frontier != cpp : st.frontier != st.stop + 1) {
                throw RunError("only " + std::to_string(st.frontier) + " of the chunks a point needs came back");
            }
            counts.push_back(st.sum);
        }
        return counts;
    }

    // Ends every worker still running and releases what the pool holds.
    void stop()
    {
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
                int status = 0;
                while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
                }
                w.pid = -1;
            }
        }
        munmap(shared_.next, shared_.bytes);
    }

    void start(Worker& w)
    {
        int fds[2];
        if (pipe(fds) != 0) {
            throw RunError(std::string("cannot create a pipe: ") + std::strerror(errno));
        }
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            throw RunError(std::string("cannot start a worker process: ") + std::strerror(errno));
        }
        if (pid == 0) {
            // A worker never outlives its parent, however the parent ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(4);
            }
            // The parent's stop handler means nothing here: a worker told to
            // stop simply ends.
            for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
                struct sigaction cur {};
                if (sigaction(sig, nullptr, &cur) == 0 && cur.sa_handler == record_signal) {
                    std::signal(sig, SIG_DFL);
                }
            }
            close(fds[0]);
            for (const Worker& other : workers_) {
                if (other.fd >= 0) {
                    close(other.fd);
                }
            }
            work(plan_, shared_, range_, fds[1]);
        }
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

    const Plan& plan_;
    UnitRange range_;
    const ProgressFn& progress_;
    Shared shared_{};
    std::vector<Worker> workers_;
    std::vector<UntilState> until_;
};

std::vector<PointCounts> run_here(const Plan& plan, const ProgressFn& progress)
{
    initialize_ecc();
    const UnitRange range = part_units(plan);
    std::vector<PointCounts> counts(plan.points.size());
    std::vector<UntilState> until(plan.points.size());
    std::uint64_t done = 0;
    for (std::uint64_t i = range.first; i < range.end; i++) {
        throw_if_stopped();
        const Unit u = unit_at(plan, i);
        const PointCounts c = run_chunk(plan.seed, plan.points[u.point], u.chunk, u.trials);
        done += c.trials;
        if (!plan.until.active) {
            add(counts[u.point], c);
        } else if (add_until(plan, until[u.point], u.chunk, c)) {
            done += plan.trials - until[u.point].sum.trials;
            i = (u.point + 1) * chunks_per_point(plan.trials) - 1;  // on to the next point
        }
        if (progress) {
            progress(done);
        }
    }
    if (plan.until.active) {
        for (std::size_t p = 0; p < counts.size(); p++) {
            counts[p] = until[p].sum;
        }
    }
    return counts;
}

}  // namespace

void catch_stop_signals()
{
    struct sigaction sa {};
    sa.sa_handler = record_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking poll returns at once
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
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

void clear_stop_signal()
{
    caught_signal = 0;
}

unsigned available_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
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
    // Workers are reaped with waitpid: an inherited SIG_IGN for SIGCHLD would
    // have the kernel reap them first.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);

    const UnitRange range = part_units(plan);
    const std::uint64_t units = range.end - range.first;
    if (jobs > units) {
        jobs = units == 0 ? 1U : static_cast<unsigned>(units);
    }
    if (jobs <= 1) {
        return run_here(plan, progress);
    }
    Pool pool(plan, jobs, progress);
    return pool.collect();
}

}  // namespace sweep
