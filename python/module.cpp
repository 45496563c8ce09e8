// rs18: the project's codec, exact rates and sweeps for Python. A thin layer
// over the C++ code: arguments are checked at the boundary and turned into
// the library's own messages, and nothing is computed in Python. This file
// only registers the parts; what they share is in binding.cpp.
#include "binding.h"

PYBIND11_MODULE(_core, m)
{
    namespace py = pybind11;
    // Each docstring starts with its own signature, in Python's terms.
    py::options options;
    options.disable_function_signatures();
    m.doc() = "The RS(N, N-2) codec over GF(2^8), its exact rates, its sweeps and lifetimes (the C++ behind rs18)";
    m.attr("__version__") = RS_SWEEP_VERSION;
    rs18py::bind_codec(m);
    rs18py::bind_rates(m);
    rs18py::bind_lifetime(m);
    rs18py::bind_merge(m);
}
