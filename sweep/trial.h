// The trials of the sweep: k random byte errors in one RS(18,16) codeword,
// decoded by the codec and scored under two acceptance rules at once.
#ifndef RS_SWEEP_TRIAL_H
#define RS_SWEEP_TRIAL_H

#include "pcg_basic.h"

#include <cstdint>

namespace sweep {

constexpr int kMessageBytes = 16;
constexpr int kCodewordBytes = 18;

// as_built: the codec's own verdict. bounded: an accepted word whose
// syndromes are not all zero after the correction counts as refused, as in a
// bounded-distance decoder.
enum Rule { as_built = 0, bounded = 1 };
constexpr int kRules = 2;
const char* rule_name(int rule);

struct Tally {
    std::uint64_t dce = 0;  // accepted, and equal to the sent codeword
    std::uint64_t due = 0;  // detected, and refused
    std::uint64_t dme = 0;  // accepted, but not the sent codeword
    std::uint64_t gs = 0;   // all syndromes zero: undetected
};

struct PointCounts {
    std::uint64_t trials = 0;
    Tally rule[kRules];
};

void add(PointCounts& into, const PointCounts& from);
// The count of outcome (dce, due, dme, gs, sdc = dme + gs: 0..4).
std::uint64_t outcome_count(const Tally& t, int outcome);
bool operator==(const Tally& a, const Tally& b);
bool operator==(const PointCounts& a, const PointCounts& b);

// The generator of one chunk, from (seed, errors, chunk) alone: a distinct
// PCG32 stream for every (errors, chunk), from a scrambled starting state.
void seed_chunk(pcg32_rng* rng, std::uint64_t seed, int errors, std::uint64_t chunk);

// XORs errors (1..18) values drawn uniformly from 1..255 into as many distinct
// positions of word, drawn uniformly: for each error a position among those
// not yet hit (a partial Fisher-Yates shuffle of order, which must hold a
// permutation of 0..17 and is left holding another), then its value.
void inject_errors(pcg32_rng* rng, int errors, unsigned char order[kCodewordBytes],
                   unsigned char word[kCodewordBytes]);

// Runs trials trials with errors byte errors each (1..18) on the chunk's
// generator. Per trial: 16 message bytes from four outputs, encode_data, then
// for each error a position among those not yet hit and a value in 1..255
// (unbiased bounded draws), decode_data and check_syndrome, and
// correct_errors_erasures without erasures. initialize_ecc must have run.
PointCounts run_chunk(std::uint64_t seed, int errors, std::uint64_t chunk, std::uint64_t trials);

}  // namespace sweep

#endif
