// What the parts of the Python module share (binding.h): the codec's lock,
// the checks of arguments, fractions, progress callbacks and stop signals.
#include "binding.h"

#include "run/pool.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace rs18py {

std::mutex& codec_mutex()
{
    // Local to the function, so it is constructed on first use and shared by all callers.
    static std::mutex m;
    return m;
}

CodecLock::CodecLock()
{
    // A free lock is taken without giving up the GIL. Otherwise the GIL is released for the wait
    // and taken back at the end of this block, with the codec already locked.
    if (!codec_mutex().try_lock()) {
        const py::gil_scoped_release release;
        codec_mutex().lock();
    }
}

std::string type_name(const py::handle& obj)
{
    return Py_TYPE(obj.ptr())->tp_name;
}

long long int_arg(const py::handle& obj, const std::string& what)
{
    // bool is an int to Python, but True as a length is a mistake.
    if (PyBool_Check(obj.ptr()) || !PyIndex_Check(obj.ptr())) {
        throw py::type_error(what + ": expected an int, not " + type_name(obj));
    }
    // Goes through __index__, so integer types other than int, such as NumPy's, are accepted while
    // floats are not.
    const py::int_ v = py::reinterpret_steal<py::int_>(PyNumber_Index(obj.ptr()));
    if (!v) {
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long r = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow != 0) {
        // An int too large for 64 bits is clamped, not refused: 2**70 comes back as LLONG_MAX. The
        // range check is left to the caller.
        return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    }
    return r;
}

namespace {

py::object int_of(const mpz_class& z)
{
    const std::unique_ptr<char, void (*)(void*)> hex(mpz_get_str(nullptr, 16, z.get_mpz_t()), std::free);
    return py::reinterpret_steal<py::object>(PyLong_FromString(hex.get(), nullptr, 16));
}

}  // namespace

py::object fraction_of(const mpq_class& q)
{
    return py::module_::import("fractions").attr("Fraction")(int_of(q.get_num()), int_of(q.get_den()));
}

void check_progress(const py::object& progress)
{
    if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
        throw py::type_error("progress: expected a callable, not " + type_name(progress));
    }
}

std::function<void(std::uint64_t)> share_progress(const py::object& progress, std::uint64_t total,
                                                  std::exception_ptr& error)
{
    // progress and error are captured by reference, so both must outlive the returned function.
    return [&progress, total, &error](std::uint64_t done) {
        if (progress.is_none()) {
            return;
        }
        const py::gil_scoped_acquire acquire;
        try {
            progress(static_cast<double>(done) / static_cast<double>(total));
        } catch (const py::error_already_set&) {
            // The Python exception is stored while the GIL is held. CallbackFailed carries no
            // Python object, so it can unwind through code that runs without the GIL.
            error = std::current_exception();
            throw CallbackFailed{};
        }
    };
}

StopSignals::StopSignals()
{
    // The old handlers must be saved before the engine installs its own, or the destructor would
    // restore the wrong ones. A stop left from an earlier run is cleared so that it does not end
    // this one.
    for (std::size_t i = 0; i < std::size(kSignals); i++) {
        sigaction(kSignals[i], nullptr, &saved_[i]);
    }
    engine::clear_stop_signal();
    engine::catch_stop_signals();
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < std::size(kSignals); i++) {
        sigaction(kSignals[i], &saved_[i], nullptr);
    }
}

void raise_stopped(int sig)
{
    engine::clear_stop_signal();
    if (sig != SIGINT) {
        // Python's C-level handler only notes the signal; PyErr_CheckSignals then runs the Python
        // handler. If that raises, its exception goes on; if it returns, KeyboardInterrupt is
        // raised below, so this function never returns.
        std::raise(sig);
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
    }
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
}

}  // namespace rs18py
