// The three-error experiment: message and error-value sources, error
// injection, the trial loop and its report.
#ifndef THREE_RANDOM_ERRORS_1CW_BASELINE_TEST_CHK_H
#define THREE_RANDOM_ERRORS_1CW_BASELINE_TEST_CHK_H

#include "pcg_basic.h"

#include <cstdint>
#include <cstdio>

constexpr int kMessageBytes = 16;
constexpr int kCodewordBytes = 18;  // kMessageBytes + NParity
constexpr std::int64_t kTrials = 1000000;

// Two PCG32 streams: hi gives the upper, lo the lower 32 bits of each output.
struct pcg32x2_rng {
    pcg32_rng hi;
    pcg32_rng lo;
};

// Only its address is used, as seed material.
extern int dummy_global;

// Seeds both halves; if seq1 and seq2 would select the same stream (they agree
// in their low 63 bits), seq2 is complemented first.
void pcg32x2_srandom_r(pcg32x2_rng* rng, std::uint64_t seed1, std::uint64_t seed2,
                       std::uint64_t seq1, std::uint64_t seq2);
std::uint64_t pcg32x2_random_r(pcg32x2_rng* rng);

// Fills buf[0 .. len/8*8 - 1] from a paired generator seeded afresh from the
// clock (whole seconds) and fixed addresses; the last len % 8 bytes are not
// written. len is at most 64. Calls from the same place within one second give
// the same bytes.
void rnd_pcg_based(std::uint64_t len, unsigned char buf[]);

// A value in low .. high from rand(). Needs low <= high and
// high - low < 2147483647.
int random_local(int low, int high);

struct outcome_counts {
    std::int64_t trials;
    std::int64_t dce;  // accepted, and equal to the sent codeword
    std::int64_t due;  // detected, and refused by the corrector
    std::int64_t dme;  // accepted, but different from the sent codeword
    std::int64_t gs;   // all syndromes zero: the corruption went undetected
};

// XORs three nonzero values from random_local(1, 255) into three distinct
// positions drawn with rand() % kCodewordBytes: values first, then positions.
void inject_three_errors(unsigned char received[kCodewordBytes]);

// Runs ntrials trials on the rand() sequence as currently seeded.
outcome_counts run_trials(std::int64_t ntrials);

// The seven-entry report, exactly as the program prints it.
void print_report(std::FILE* out, const outcome_counts& counts);

#endif
