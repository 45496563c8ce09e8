// What a lifetime gives and how lifetimes add up: the outcomes and the pairs
// of modes a failure is counted by, one sample's probabilities, and the sums
// over many samples in fixed point with their serialisation, so that a run
// added up in any order, or cut into parts, gives the same bytes.
#ifndef RS_LIFETIME_HISTORY_SUMS_H
#define RS_LIFETIME_HISTORY_SUMS_H

#include "module/module.h"
#include "x4/decide.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lifetime {

// Outcomes: due, sdc, failure (= due + sdc).
constexpr int kOutcomes = 3;
constexpr const char* kOutcomeNames[kOutcomes] = {"due", "sdc", "failure"};
constexpr int kPairs = kModes * (kModes + 1) / 2;
int pair_index(int larger, int smaller);

// What covers the codeword whose failure ends a lifetime: no fault (weak
// cells alone, or beside a marked device), one fault (meeting weak cells),
// two or more faults.
enum Cause { no_fault = 0, one_fault = 1, more_faults = 2 };
constexpr int kCauses = 3;
const char* cause_name(int cause);

// What one sample gives: per rule, the probability of a DUE and of an SDC
// first happening in each year, and of failures by pair of modes.
struct Sample {
    std::vector<double> due;  // [rule][year - 1]
    std::vector<double> sdc;
    std::vector<double> pairs;  // [rule][pair]
    std::vector<double> causes;  // [rule][cause]

    // Nothing seen yet: the start of the next lifetime (of a run with this
    // many rules).
    void clear(int years, int rules = kRules);
};

// Sums over the samples of a chunk (or of many): for every rule, year and
// outcome the sum of the sample's probability of it by that year and of its
// square, and per rule and pair of modes the sum of the failures by the
// last year. Each value is held in units of 2^-60, so that sums are exact
// and the same in any order: a run cut into parts gives its single run.
__extension__ typedef unsigned __int128 Fixed;
constexpr int kFixedBits = 60;
std::string fixed_text(Fixed v);
Fixed fixed_of_text(const std::string& text);  // throws std::invalid_argument
// v clamped to [0, 1], rounded to the nearest unit; and back.
Fixed to_fixed(double v);
double to_double(Fixed v);

struct Sums {
    std::uint64_t samples = 0;
    int years = 0;
    int rules = kRules;
    std::vector<Fixed> sum;    // [rule][year - 1][outcome]
    std::vector<Fixed> sumsq;
    std::vector<Fixed> pairs;  // [rule][pair]
    std::vector<Fixed> causes;  // [rule][cause]: failures by the last year

    explicit Sums(int y = 0, int rules = kRules);
    std::size_t at(int rule, int year, int outcome) const;
    void add(const Sums& o);
    std::string bytes() const;
    static Sums from_bytes(const std::string& b);
};

// Adds one sample, each of its values rounded once.
void record(Sums& s, const Sample& x);
double mean(const Sums& s, std::size_t i);
double mean_square(const Sums& s, std::size_t i);

}  // namespace lifetime

#endif
