// The two samplers of lifetimes, run chunk by chunk:
//
// - fast: only lifetimes with enough faults to fail that are not summed
//   exactly (analytic.h) are drawn, K from its Poisson law conditioned on
//   that; for each, the probability of each outcome given its faults and
//   their placement is computed exactly over the values the faults take
//   and the order the codewords are read in (Rao-Blackwellised);
// - plain: whole lifetimes as they come, every value drawn and every
//   codeword decided by the codec itself; the reference.
//
// A chunk's sums depend only on (module, method, seed, chunk).
#ifndef RS_LIFETIME_ESTIMATE_SAMPLERS_H
#define RS_LIFETIME_ESTIMATE_SAMPLERS_H

#include "history/events.h"
#include "history/sums.h"
#include "module/module.h"
#include "x4/decide.h"

#include <array>
#include <cstdint>
#include <vector>

namespace lifetime {

enum class Method { fast, plain };
const char* method_name(Method m);

// The samples of one chunk: this many (the last chunk of a run is shorter).
constexpr std::uint64_t kFastChunk = 1024;
constexpr std::uint64_t kPlainChunk = 65536;
std::uint64_t chunk_size(Method m);

// The samples first .. first + count - 1 of chunk chunk.
Sums run_chunk(const Module& m, Method method, std::uint64_t seed, std::uint64_t chunk, std::uint64_t count);

// Lifetimes with exactly k faults, each Rao-Blackwellised as the fast
// method does (on the DDR5 stack followed line by line as it does): what
// the exact sum over two faults is checked against.
Sums run_faults(const Module& m, int k, std::uint64_t seed, std::uint64_t count);
// One lifetime of these events Rao-Blackwellised as the fast method does,
// its reading orders drawn from seed: per rule, P(failure by the last year).
std::array<double, kRules> sampled_failure(const Module& m, const std::vector<Event>& events, std::uint64_t seed);
// One plain lifetime of these faults (ids set), its values keyed and its
// reading orders drawn from seed: per rule, 1 if it failed by the last year.
std::array<double, kRules> plain_failure(const Module& m, const std::vector<Fault>& faults, std::uint64_t seed);
// The same with the module's weak cells (drawn from seed) and fault
// density: the start of service read, then every event: per rule, 1 if it
// failed by the last year.
std::array<double, kAllRules> weak_plain_failure(const Module& m, const std::vector<Fault>& faults, std::uint64_t seed);

}  // namespace lifetime

#endif
