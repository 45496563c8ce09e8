// Two chips' bytes in one codeword of the DDR5 stack's rank code, RS(10,8)
// without erasures: the code's decision on every syndrome pair, a
// codeword's verdict per rule as decide_line reaches it, and laws over
// verdicts where one chip's byte (or both) is uniform. For pairs.cpp and
// patterns.cpp; not for use outside ddr5stack/.
#ifndef RS_LIFETIME_DDR5STACK_CODEWORD_H
#define RS_LIFETIME_DDR5STACK_CODEWORD_H

#include "ddr5stack/pairs.h"

#include "ddr5/stack.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace lifetime {

// Per rule, what a codeword (or the codewords of a half line so far) gave:
// refused, a data byte left wrong, the chips the decoder changed (all ten
// set: two or more, which is all the line rules ask).
using Verdict = std::uint16_t;
constexpr Verdict kRefused = 0x8000;
constexpr Verdict kWrong = 0x4000;
constexpr Verdict kChanged = 0x3FF;

// Two verdicts of one line, joined; a line's class under a line rule.
Verdict join(Verdict a, Verdict b);
int line_class(Verdict v, int line_rule);

// What RS(10,8) does with one syndrome pair and no erasures: refused, or
// the one byte it changes and whether the corrected word's syndromes are 0.
struct Correction {
    bool accepted = false;
    bool consistent = false;
    int at = 0;
    std::uint8_t value = 0;
};

struct RankCode {
    std::vector<std::uint16_t> syn;  // byte v of chip i: syn[i * 256 + v]
    std::vector<Correction> decision;
};

// Built once from the codec (overwriting its state); checks that a byte
// alone in its codeword is corrected.
const RankCode& rank_code();

// Per rule (as-built, bounded), the verdict on a codeword whose error is
// byte u of chip i and byte v of chip j != i, as decide_line reaches it.
std::array<Verdict, 2> codeword(const RankCode& c, int i, std::uint8_t u, int j, std::uint8_t v);

// A law over verdicts, per rule; the law of two parts of a line joined.
using Law = std::vector<std::pair<Verdict, double>>;
Law combine(const Law& a, const Law& b);

// Per rule, the law of one codeword with a uniform byte in chip w beside
// byte v of chip d; and with uniform bytes in both chips i and j.
const std::array<Law, 2>& uniform_codeword(int w, int d, std::uint8_t v);
std::array<Law, 2> both_uniform_codeword(int i, int j);

}  // namespace lifetime

#endif
