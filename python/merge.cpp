// Merging part files from Python: the program that wrote them is read from
// the first file, and its own merge reads and adds them all up, with its
// messages, into the records its run would have given whole.
#include "binding.h"

#include "run/cli.h"

#include <nlohmann/json.hpp>

namespace rs18py {

namespace {

// A path as a str or an os.PathLike giving a str.
std::string path_of(const py::handle& obj)
{
    if (PyUnicode_Check(obj.ptr())) {
        return obj.cast<std::string>();
    }
    if (PyObject_HasAttrString(obj.ptr(), "__fspath__") == 1) {
        const py::object path = py::module_::import("os").attr("fspath")(obj);
        if (PyUnicode_Check(path.ptr())) {
            return path.cast<std::string>();
        }
    }
    throw py::type_error("paths: expected a str or a path, or a list of them, not " + type_name(obj));
}

// The "program" field of a JSON object, or "" for anything else.
std::string program_of(const std::string& text)
{
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_object() && doc.contains("program") && doc.at("program").is_string()) {
        return doc.at("program").get<std::string>();
    }
    return "";
}

py::list merge(const py::object& paths)
{
    std::vector<std::string> names;
    if (PyUnicode_Check(paths.ptr()) || PyObject_HasAttrString(paths.ptr(), "__fspath__") == 1) {
        names.push_back(path_of(paths));
    } else if (py::isinstance<py::iterable>(paths) && !PyBytes_Check(paths.ptr())) {
        for (const py::handle p : paths) {
            names.push_back(path_of(p));
        }
    } else {
        throw py::type_error("paths: expected a str or a path, or a list of them, not " + type_name(paths));
    }
    if (names.empty()) {
        throw py::value_error("merge needs at least one FILE");
    }
    Files files;
    try {
        for (const std::string& name : names) {
            files.emplace_back(name, engine::read_file(name));
        }
    } catch (const engine::InputError& e) {
        throw py::value_error(e.what());
    }
    const std::string program = program_of(files.front().second);
    if (program == "rs-lifetime") {
        return merged_lifetime(files);
    }
    if (program != "rs-sweep" && nlohmann::json::accept(files.front().second)) {
        throw py::value_error(files.front().first + ": not a JSON output of rs-sweep or rs-lifetime");
    }
    // Not JSON at all: rs-sweep's reader says where.
    return merged_sweep(files);
}

}  // namespace

void bind_merge(py::module_& m)
{
    m.def("merge", &merge, py::arg("paths"),
          "merge(paths) -> list[dict]\n\n"
          "Adds up the JSON outputs of all parts of one run ('--part I/N --format json'),\n"
          "of rs-sweep or of rs-lifetime (told apart by the files), as 'rs-sweep merge' and\n"
          "'rs-lifetime merge' do, and returns the records of the whole run: what\n"
          "rs18.sweep or rs18.lifetime gives for it, the same fields and the same\n"
          "numbers. paths: a list of str or os.PathLike (or one of them), the parts in\n"
          "any order, each exactly once.\n\n"
          "Files that do not make one run raise ValueError with the program's message.");
}

}  // namespace rs18py
