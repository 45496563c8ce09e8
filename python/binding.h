// What the parts of the Python module share: the lock around the codec's
// module-level state, and the checks of arguments at the boundary.
#ifndef RS18_PYTHON_BINDING_H
#define RS18_PYTHON_BINDING_H

#include <pybind11/pybind11.h>

#include <mutex>
#include <string>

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

void bind_codec(py::module_& m);
void bind_rates(py::module_& m);

}  // namespace rs18py

#endif
