// The pieces of the DDR5 stack's exact weak-cell terms: one chip's weak
// patterns, enumerated by weight and run through its on-die decoder, as the
// data errors they leave (counted, so that each rate is a few
// multiplications); the rank code's verdict on one codeword as the factors
// of a line's products (exact, from the codec's own decisions on every
// syndrome pair); and a line's outcome under both rules and line rules from
// those products.
#ifndef RS_LIFETIME_DDR5STACK_PATTERNS_H
#define RS_LIFETIME_DDR5STACK_PATTERNS_H

#include "ddr5/stack.h"

#include <array>
#include <cstdint>
#include <vector>

namespace lifetime {

// One chip's weak patterns of the weights enumerated, by the data error
// they leave past its on-die decoder (as they are without the layer).
struct ChipPatterns {
    int cells = 136;           // 136, or 128 without the layer
    int least = 2;             // weak cells a chip needs to leave an error: 2 with the layer, 1 without
    std::vector<int> weights;  // enumerated, from least on
    struct Error {
        std::uint64_t data[engine::ddr5::kHalves] = {0, 0};
        std::vector<double> count;  // per weight: the patterns that leave this error
    };
    std::vector<Error> errors;  // nonzero data errors only
    // Names the set for the caches built on it (0: a set of the caller's,
    // not kept).
    std::uint64_t id = 0;
};

// Whether the check cells' columns of H (128..135) are independent over
// GF(2): then, and only then, a uniform error of the check cells makes the
// syndrome uniform whatever the data cells hold, which the sums over a
// uniform chip rest on (and the matrix stores its 128 data bits).
bool check_part_invertible(const engine::ddr5::Columns& h);

// Computed once per layer (matrix, or none) and kept: the weights from the
// least up to top, or (top 0) while a weight has at most 10,000 patterns
// (two cells with the layer; one and two without).
const ChipPatterns& chip_patterns(const engine::ddr5::OnDie& layer, int top = 0);

// P(a chip's weak cells number exactly k of n), each weak with p.
double weight_law(int n, int k, double p);

// A codeword's verdict as the factors of a line's products, per rule
// (0 as-built, 1 bounded): 0 P(not refused), 1 P(not refused, data right),
// 2 + x P(not refused, the bytes changed within x), 13 + x the same with the
// data right (x = 0: no byte changed; 1..10: chip x - 1 only).
constexpr int kFactors = 24;
struct Factors {
    std::array<std::array<double, kFactors>, 2> f{};
};

// The verdict of the codeword of these ten error bytes per rule: -1
// refused, else 2 x + right, x = 0 where no byte changed, else chip x - 1
// the one changed, right where every data byte is after the correction.
std::array<int, 2> codeword_verdict(const std::uint8_t e[engine::ddr5::kChips]);

// The same for a codeword whose only wrong bytes are chip c's u and chip
// j's v (c != j).
std::array<int, 2> pair_verdict(int c, int u, int j, int v);

// The verdict of a codeword whose chip c is marked (an erasure, its byte
// right) and chip j's byte is v, per rule, as decide_line reaches it with
// c marked: -1 refused, else 2 x + right, x = 0 where no chip outside c
// changed, else chip x - 1 the one. Kept.
std::array<int, 2> erased_verdict(int c, int j, int v);

// The same as factors (0 or 1),
// as decide_line reaches it. initialize_ecc must have run.
Factors codeword_factors(const std::uint8_t e[engine::ddr5::kChips]);

// The verdict averaged over the 256 values of chip c's byte, chip j's byte
// being v (j != c; v = 0: chip c alone). Kept.
const Factors& uniform_factors(int c, int j, int v);
// The same for every v at once: uniform_row(c, j)[v].
const Factors* uniform_row(int c, int j);

// A line's products: the factors of its codewords multiplied.
struct Product {
    std::array<std::array<double, kFactors>, 2> f;
    Product();  // every factor 1: a line of no error
    void times(const Factors& x);
};

// A line's P(DUE) and P(SDC) per slot (2 * line rule + rule), from its
// products: under free, refused unless every codeword is not; under
// one-chip, also where the changes touch two or more chips (the union over
// x of "every change within chip x", less the double counts of no change).
struct LineOdds {
    std::array<double, 4> due{};
    std::array<double, 4> sdc{};
};
LineOdds line_odds(const Product& p);

}  // namespace lifetime

#endif
