// A run of rs-lifetime, its three output formats, and the merging of parts.
#ifndef RS_LIFETIME_REPORT_H
#define RS_LIFETIME_REPORT_H

#include "cli.h"
#include "estimate.h"
#include "module.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lifetime {

struct Run {
    Module module;
    std::string rates = "field";  // "field" or the rates file's name
    Method method = Method::fast;
    std::uint64_t seed = 0;
    std::uint64_t lifetimes = 0;  // asked for (the cap under --precision)
    double precision = 0;         // --precision, 0 if not given
    std::uint64_t part = 1;
    std::uint64_t parts = 1;
    Sums sums;
};

using Format = sweep::Format;
Format parse_format(const std::string& text);  // throws sweep::UsageError

std::string render(const Run& run, Format format);

// A file given to merge that cannot be used; the message names it.
using InputError = sweep::InputError;
Run parse_run(const std::string& text, const std::string& name);
// Adds up all parts of one run, each exactly once, in part order.
Run merge_runs(const std::vector<std::pair<std::string, Run>>& inputs);

}  // namespace lifetime

#endif
