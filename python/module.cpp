// rs18: the project's codec, exact rates and sweeps for Python. A thin layer
// over the C++ code: arguments are checked here and turned into the
// library's own messages, and nothing is computed in Python.
#include "binding.h"

#include <climits>

namespace rs18py {

std::mutex& codec_mutex()
{
    static std::mutex m;
    return m;
}

CodecLock::CodecLock()
{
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
    const py::int_ v = py::reinterpret_steal<py::int_>(PyNumber_Index(obj.ptr()));
    if (!v) {
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long r = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow != 0) {
        return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    }
    return r;
}

}  // namespace rs18py

PYBIND11_MODULE(_core, m)
{
    namespace py = pybind11;
    // Each docstring starts with its own signature, in Python's terms.
    py::options options;
    options.disable_function_signatures();
    m.doc() = "The RS(N, N-2) codec over GF(2^8), its exact rates and its sweeps (the C++ behind rs18)";
    m.attr("__version__") = RS_SWEEP_VERSION;
    rs18py::bind_codec(m);
    rs18py::bind_rates(m);
}
