// The trials of the sweep: one word of the scenario's length, its marked
// bytes and the errors of its model, decoded by the codec and scored under
// two acceptance rules at once.
#ifndef RS_ENGINE_MODEL_TRIAL_H
#define RS_ENGINE_MODEL_TRIAL_H

#include "pcg_basic.h"
#include "model/scenario.h"

#include <cstdint>

namespace engine {

// as_built: the codec's own verdict. bounded: an accepted word whose
// syndromes are not all zero after the correction counts as refused, as in a
// bounded-distance decoder.
enum Rule { as_built = 0, bounded = 1, strict = 2 };
constexpr int kRules = 2;
// strict: the sound acceptance test, at most T bytes changed outside the
// erasures, 2T + E <= P (codes/parity_codec.h); scored only by the generic codec's
// trials (Scenario::generic).
constexpr int kMaxRules = 3;
const char* rule_name(int rule);
// The rules a scenario's outputs show: strict joins the two where the
// generic codec runs.
int rules_of(const Scenario& s);

struct Tally {
    std::uint64_t dce = 0;    // accepted, and equal to the sent codeword
    std::uint64_t due = 0;    // detected, and refused
    std::uint64_t dme = 0;    // accepted, but not the sent codeword
    std::uint64_t gs = 0;     // all syndromes zero, the word not the sent one: undetected
    std::uint64_t clean = 0;  // the word arrived as sent (only under --ber without erasures)
};

struct PointCounts {
    std::uint64_t trials = 0;
    Tally rule[kMaxRules];
    // Under the ddr5 stack a trial is a line: rule holds the line rule free and
    // one_chip the line rule one-chip, with a line's sdc counted as dme (gs
    // stays 0). Zero for codewords.
    Tally one_chip[kRules];
};

void add(PointCounts& into, const PointCounts& from);
// The count of outcome (dce, due, dme, gs, sdc = dme + gs, clean: 0..5).
std::uint64_t outcome_count(const Tally& t, int outcome);
std::uint64_t total(const Tally& t);
bool operator==(const Tally& a, const Tally& b);
bool operator==(const PointCounts& a, const PointCounts& b);

// The generator of one chunk, from (seed, scenario, chunk) alone: a distinct
// PCG32 stream for every (scenario, chunk), from a scrambled starting state.
void seed_chunk(pcg32_rng* rng, std::uint64_t seed, const Scenario& s, std::uint64_t chunk);

// Uniform in [0, 1) with 53 random bits (two outputs of rng).
double uniform(pcg32_rng* rng);

// The positions among n bits that flip, each on its own with probability p,
// in ascending order, written to positions (room for n); returns how many.
// The method of the --ber trials: whether any flips, where the first one is,
// then geometric gaps.
int draw_flips(pcg32_rng* rng, double p, int n, std::uint16_t positions[]);

// The state one chunk's trials carry from one to the next: permutations of
// the byte indices and of the free bits. Any permutation gives uniform draws,
// so they need not be reset.
struct Draws {
    Draws();
    unsigned char bytes[256];
    std::uint16_t bits[8 * 256];
};

// XORs one trial's errors into word (s.length bytes): first the marked
// bytes, each with a value uniform in 1..255, whose locations (length - 1 -
// index) go to erasures; then the model's errors on the other bytes.
void inject(pcg32_rng* rng, const Scenario& s, Draws& d, unsigned char word[], int erasures[]);

// Runs trials trials of scenario s on the chunk's generator: per trial the
// message bytes (four to a PCG32 output), encode_data, inject, decode_data and
// check_syndrome, and correct_errors_erasures with the marked bytes as
// erasures. initialize_ecc must have run.
PointCounts run_chunk(std::uint64_t seed, const Scenario& s, std::uint64_t chunk, std::uint64_t trials);

}  // namespace engine

#endif
