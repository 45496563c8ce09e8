// What the parts of the Python module share: the lock around the codec's
// module-level state, and the checks of arguments at the boundary.
#ifndef RS18_PYTHON_BINDING_H
#define RS18_PYTHON_BINDING_H

#include <pybind11/pybind11.h>

#include <gmpxx.h>

#include <csignal>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>

namespace rs18py {

namespace py = pybind11;

// Held by every call that touches the codec, the exact rates' cache or the
// runner. Take it only through CodecLock: waiting for it with the GIL held
// would deadlock against a holder that needs the GIL (a progress callback).
std::mutex& codec_mutex();

// Locks the codec for the life of the object. The caller holds the GIL; if
// the lock is busy, the GIL is released while waiting.
class CodecLock {
public:
    CodecLock();
    ~CodecLock() { codec_mutex().unlock(); }
    CodecLock(const CodecLock&) = delete;
    CodecLock& operator=(const CodecLock&) = delete;
};

// The name of obj's type, for messages.
std::string type_name(const py::handle& obj);

// A Python int (not a bool) as an integer, or TypeError naming what.
long long int_arg(const py::handle& obj, const std::string& what);

// q as a fractions.Fraction, every digit of it: through base 16, since
// Python refuses to read a decimal integer of more than 4,300 digits.
py::object fraction_of(const mpq_class& q);

// progress, if not None, must be callable: else TypeError.
void check_progress(const py::object& progress);

// The progress callback raised: the run stops, and its exception goes on.
struct CallbackFailed {};

// For a run of total units, called without the GIL with the units done:
// calls progress (unless None) with the share done, taking the GIL. If it
// raises, its exception is kept in error and CallbackFailed thrown, which
// stops the run.
std::function<void(std::uint64_t)> share_progress(const py::object& progress, std::uint64_t total,
                                                  std::exception_ptr& error);

// SIGINT, SIGTERM and SIGHUP go to the engine for the life of the object,
// so that a stop reaches every worker and the runner throws Interrupted;
// Python's own handlers are back afterwards.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved_[std::size(kSignals)] {};
};

// After a run stopped by sig, with Python's handlers back: Ctrl-C is a
// KeyboardInterrupt; another signal goes to Python's handler for it (by
// default it ends the process, as it would have without the run).
[[noreturn]] void raise_stopped(int sig);

// The files given to merge: (path, contents).
using Files = std::vector<std::pair<std::string, std::string>>;
// The records of the whole run whose parts these are, as rs18.sweep and
// rs18.lifetime give them, merged by each program's own code; ValueError
// with its message for files that do not make one run.
py::list merged_sweep(const Files& files);
py::list merged_lifetime(const Files& files);

void bind_codec(py::module_& m);
void bind_rates(py::module_& m);
void bind_lifetime(py::module_& m);
void bind_merge(py::module_& m);

}  // namespace rs18py

#endif
