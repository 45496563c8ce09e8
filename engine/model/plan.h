// What one sweep runs: its points (scenarios), the trials for each, the seed,
// and how that work is cut into chunks and into parts for separate machines.
#ifndef RS_ENGINE_MODEL_PLAN_H
#define RS_ENGINE_MODEL_PLAN_H

#include "model/scenario.h"
#include "run/usage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// Each point runs its trials in chunks of this many (the last one shorter),
// and every chunk draws from a generator seeded from (seed, scenario, chunk
// index) alone. The counts therefore do not depend on how chunks are spread
// over processes or machines; changing this constant changes results.
constexpr std::uint64_t kChunkTrials = 16384;

constexpr std::uint64_t kMaxTrials = 1000000000000000ULL;  // 10^15 per point
constexpr std::uint64_t kMaxParts = 1000000;
constexpr unsigned kMaxJobs = 4096;

struct Part {
    std::uint64_t index = 1;  // 1 .. count
    std::uint64_t count = 1;
};

// --until OUTCOME=COUNT: each point stops at the end of the first chunk at
// which its as-built count of the outcome reaches count; trials is the cap.
struct Until {
    bool active = false;
    int outcome = 0;  // index into kOutcomeNames
    std::uint64_t count = 0;
};

// The outcomes as named on the command line and in every output; sdc is
// dme + gs.
constexpr const char* kOutcomeNames[] = {"dce", "due", "dme", "gs", "sdc", "clean"};
constexpr int kOutcomeCount = 6;
constexpr int kUntilOutcomes = 5;  // clean is not a stopping rule's outcome

// --precision R: each point stops at the end of the first chunk at which
// every rate it reports is within R of itself (the front end decides what
// that means for its rates); trials is the cap.
constexpr std::uint64_t kPrecisionCap = 1000000000;  // trials per point under precision without --trials

struct Plan {
    std::uint64_t seed = 0;
    std::uint64_t trials = 0;       // per point; the cap under until or precision
    std::vector<Scenario> points;   // one word length, marked bytes and model
    Part part;
    Until until;
    double precision = 0;  // R, 0 < R < 1; 0: not given
};

// One chunk of one point.
struct Unit {
    std::size_t point;  // index into Plan::points
    std::uint64_t chunk;
    std::uint64_t trials;
};

// The whole run's units are numbered point by point, chunk by chunk; a part
// is a contiguous range of them.
struct UnitRange {
    std::uint64_t first;
    std::uint64_t end;
};

std::uint64_t chunks_per_point(std::uint64_t trials);
std::uint64_t total_units(const Plan& plan);
UnitRange part_units(const Plan& plan);
Unit unit_at(const Plan& plan, std::uint64_t index);
// How many of point's trials fall in the plan's part.
std::uint64_t part_trials(const Plan& plan, std::size_t point);

// The scenario options as a front end has them, as text: the word length,
// the marked bytes, and the value of each error model given (at most one;
// none means errors "1-(N-E)").
struct ScenarioOptions {
    std::string length = std::to_string(kDefaultLength);
    std::string erasures = "0";
    std::optional<std::string> errors;
    std::optional<std::string> bit_errors;
    std::optional<std::string> pattern;
    std::optional<std::string> ber;
    std::string parity = std::to_string(kDefaultParity);
    std::optional<std::string> correct;  // --correct T
};
// The points the options describe, in the order of their values; throws
// UsageError naming the option as the command line does.
std::vector<Scenario> scenarios_of(const ScenarioOptions& o);

// A decimal count in min..max; what names the option in messages.
std::uint64_t parse_count(const std::string& text, const std::string& what, std::uint64_t min,
                          std::uint64_t max);
// A trial count in 1..kMaxTrials: decimal digits, or an integer written in
// scientific notation (1e6, 2.5e7).
std::uint64_t parse_trials(const std::string& text);
// "OUTCOME=COUNT", OUTCOME one of kOutcomeNames, COUNT >= 1.
Until parse_until(const std::string& text);
// --precision R: a decimal number with 0 < R < 1.
double parse_precision(const std::string& text);
// A seed: decimal, or hexadecimal with 0x.
std::uint64_t parse_seed(const std::string& text);
// "I/N" with 1 <= I <= N.
Part parse_part(const std::string& text);

}  // namespace engine

#endif
