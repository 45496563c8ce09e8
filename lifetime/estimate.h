// The lifetimes: the faults a module meets in its years of service, the
// events at which codewords come to the decoder with more than one device
// wrong, and the two ways of estimating from them the probability of a DUE
// and of an SDC by every year:
//
// - fast: the number of faults K is Poisson. Lifetimes with K < 2 never
//   fail; those with K = 2 are summed exactly (analytic.h); only lifetimes
//   with K >= 3 are drawn. For each, the probability of each outcome given
//   its faults and their placement is computed exactly over the values the
//   faults take and the order the codewords are read in; the estimate is
//   P(K = 2) E[h | K = 2] + P(K >= 3) times the mean, with a normal 95%
//   interval;
// - plain: whole lifetimes as they come, every value drawn and every
//   codeword decided by the codec itself; the reference.
//
// Both run in chunks whose results depend only on (module, seed, chunk).
#ifndef RS_LIFETIME_ESTIMATE_H
#define RS_LIFETIME_ESTIMATE_H

#include "decide.h"
#include "module.h"
#include "overlap.h"

#include "pcg_basic.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lifetime {

enum class Method { fast, plain };
const char* method_name(Method m);

// The samples of one chunk: this many (the last chunk of a run is shorter).
constexpr std::uint64_t kFastChunk = 1024;
constexpr std::uint64_t kPlainChunk = 65536;
std::uint64_t chunk_size(Method m);

// A moment at which codewords come to the decoder with two or more devices
// wrong or marked: a fault's arrival, or a scrub that marks a device.
struct Event {
    double time = 0;
    std::vector<Cell> cells;
};

// The events of one lifetime with these faults (in any order), in time order.
std::vector<Event> lifetime_events(const Module& m, std::vector<Fault> faults);

// Draws one fault uniformly in time, device, mode and kind by rate, and
// placement.
Fault draw_fault(const Module& m, pcg32_rng* rng);

// Outcomes: due, sdc, failure (= due + sdc).
constexpr int kOutcomes = 3;
constexpr const char* kOutcomeNames[kOutcomes] = {"due", "sdc", "failure"};
constexpr int kPairs = kModes * (kModes + 1) / 2;
int pair_index(int larger, int smaller);

// Sums over the samples of a chunk (or of many): for every rule, year and
// outcome the sum of the sample's probability of it by that year and of its
// square, and per rule and pair of modes the sum of the failures by the
// last year. Each value is held in units of 2^-60, so that sums are exact
// and the same in any order: a run cut into parts gives its single run.
__extension__ typedef unsigned __int128 Fixed;
constexpr int kFixedBits = 60;
std::string fixed_text(Fixed v);
Fixed fixed_of_text(const std::string& text);  // throws std::invalid_argument

struct Sums {
    std::uint64_t samples = 0;
    int years = 0;
    std::vector<Fixed> sum;    // [rule][year - 1][outcome]
    std::vector<Fixed> sumsq;
    std::vector<Fixed> pairs;  // [rule][pair]

    explicit Sums(int y = 0);
    std::size_t at(int rule, int year, int outcome) const;
    void add(const Sums& o);
    std::string bytes() const;
    static Sums from_bytes(const std::string& b);
};

// The samples first .. first + count - 1 of chunk chunk.
Sums run_chunk(const Module& m, Method method, std::uint64_t seed, std::uint64_t chunk, std::uint64_t count);

// Lifetimes with exactly k faults, each Rao-Blackwellised as the fast
// method does: what the exact sum over two faults is checked against.
Sums run_faults(const Module& m, int k, std::uint64_t seed, std::uint64_t count);
// One lifetime of these events Rao-Blackwellised as the fast method does,
// its reading orders drawn from seed: per rule, P(failure by the last year).
std::array<double, kRules> sampled_failure(const Module& m, const std::vector<Event>& events, std::uint64_t seed);
double mean(const Sums& s, std::size_t i);
double mean_square(const Sums& s, std::size_t i);

struct Estimate {
    double p = 0;
    double low = 0;
    double high = 0;
};

// P(K >= k0) for the module's number of faults K.
double at_least(const Module& m, int k0);
double two_or_more(const Module& m);
// The fast method draws lifetimes with at least this many faults (3 where
// those with two are summed exactly), each standing for P(K >= that).
int sampled_from(const Module& m);
double sampled_weight(const Module& m);
// The estimate of (rule, year, outcome) from sums of samples of method; for
// the fast method, with the exact sum over lifetimes of two faults.
Estimate estimate(const Module& m, Method method, const Sums& s, int rule, int year, int outcome);
// The share of a rule's failures by the last year that came from a pair of
// modes (pair_index of the larger and the smaller).
double share(const Module& m, Method method, const Sums& s, int rule, int pair);

}  // namespace lifetime

#endif
