// A run of rs-lifetime from its options as the command line writes them, and
// the simulation of its lifetimes: what the command line and the Python
// module share, so that both give the same numbers and the same messages.
#ifndef RS_LIFETIME_PROGRAM_OPTIONS_H
#define RS_LIFETIME_PROGRAM_OPTIONS_H

#include "program/report.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lifetime {

constexpr const char* kDefaultLifetimes = "1000000";

// Each option's text; those that are unset take the command line's default.
struct Options {
    std::string stack = "x4";
    std::optional<std::string> devices;  // default 18 (x4 only)
    std::string ranks = "1";
    std::optional<std::string> banks;  // default 8, 32 on the DDR5 stack
    std::optional<std::string> rows;   // default 16384, 65536 on the DDR5 stack
    std::string columns = "2048";
    std::string years = "7";
    std::string scrub_hours = "3";
    std::string rates = "field";
    std::string fit_scale = "1";
    std::string mark = "never";
    std::string method = "fast";
    std::optional<std::string> parity;   // default 2 (x4 only)
    std::optional<std::string> correct;  // default: floor(parity / 2)
    // With --stack ddr5 only: the on-die layer (sec, none), its matrix file,
    // and the line rules shown (free, one-chip, both).
    std::optional<std::string> on_die;
    std::optional<std::string> on_die_matrix;
    std::optional<std::string> line_rule;
    std::optional<std::string> cell_ber;       // default 0: no weak cells
    std::optional<std::string> fault_density;  // default 1
    std::optional<std::string> lifetimes;  // default 1e6, or the cap under precision
    std::optional<std::string> precision;
    std::optional<std::string> seed;  // default: from the clock
    std::optional<std::string> jobs;  // default: every core this process may use
    std::optional<std::string> part;
};

struct Setup {
    Run run;  // its sums still empty
    unsigned jobs = 1;
};

// Throws engine::UsageError with rs-lifetime's message (without the program's
// name) for the first option that is out of its range or malformed.
Setup setup_of(const Options& options);

// The lifetimes the run's part simulates (the most, under precision).
std::uint64_t part_lifetimes(const Run& run);

// After simulate under --precision: where the run reached its lifetimes
// before every P(DUE) and P(SDC) at the last year was precise enough, which
// outcomes held it there ("--precision 0.01 not reached in 5000 lifetimes,
// held by bounded sdc and symbol-count sdc (none seen) at year 7"); else "".
std::string precision_shortfall(const Run& run);

// Called in this process with the lifetimes added up so far.
using LifetimesDone = std::function<void(std::uint64_t done)>;

// Simulates the run's part on at most jobs worker processes into run.sums:
// the same sums for any jobs. Throws what engine::run_shares throws, and what
// progress throws (after the workers are gone).
void simulate(Run& run, unsigned jobs, const LifetimesDone& progress);

}  // namespace lifetime

#endif
