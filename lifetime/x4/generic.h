// Decisions where the module is generic() (more parity than two bytes, or a
// radius given with --correct): the generic codec RS(N, N-P) decides every
// codeword under as-built, bounded and strict, and symbol-count counts
// devices with the radius T.
//
// No table of every syndrome fits beyond two parity bytes, so a pattern is
// split instead by which of its bytes are nonzero: a set of t wrong
// unmarked bytes and e marked ones with 2t + e <= P is within the unique
// decoding radius, where the decoder finds the error itself (as-built and
// bounded restore it; strict restores it while t <= min(T, (P - e) / 2)
// and refuses it otherwise); beyond it the outcome depends on the values,
// which are drawn and decoded.
#ifndef RS_LIFETIME_X4_GENERIC_H
#define RS_LIFETIME_X4_GENERIC_H

#include "module/module.h"
#include "x4/decide.h"

#include "pcg_basic.h"

#include <cstdint>
#include <vector>

namespace lifetime {

// Per rule: 0 restored, 1 DUE, 2 SDC.
struct Verdicts {
    int rule[kAllRules];
};

// The generic codec's verdicts on a codeword of m with error[i] XORed into
// byte i (m.devices bytes), the marked bytes (ascending) as erasures. The
// decision depends only on the error, the code being linear.
Verdicts generic_verdicts(const Module& m, const unsigned char* error, const std::vector<int>& marked);

// symbol-count's verdict (0, 1, 2) on t wrong unmarked devices and e
// marked ones.
int symbol_count_verdict(const Module& m, int t, int e);

// A pattern split by the set of its nonzero bytes.
struct Split {
    struct Byte {
        bool marked = false;
        std::uint8_t index = 0;
        std::vector<std::uint8_t> values;  // nonzero values it takes
        std::vector<double> below;         // their cumulative conditional probabilities
    };
    struct Set {
        double weight = 0;
        std::uint32_t nonzero = 0;  // bit j: byte j is wrong
        int verdict[kAllRules];     // 0, 1, 2 as in Verdicts; 3: by the values
    };
    std::vector<Byte> bytes;
    std::vector<Set> sets;
    // Per rule: the probability a codeword is restored for sure (by a set
    // within the radius), and whether some set's outcome needs the values.
    double restored[kAllRules] = {0, 0, 0, 0};
    bool by_values[kAllRules] = {false, false, false, false};
    // Per rule the outcomes of the sets decided without values (by_values
    // false: exact).
    Outcomes sure{};
};

// The split of a pattern (pattern_key) in module m, computed once and kept.
const Split& split_of(const Module& m, const std::vector<std::uint8_t>& key);

// Draws the outcome (0, 1, 2) of one codeword with this split under rule,
// given that it is not among those restored for sure; its values, where
// needed, from rng.
int draw_unsure(const Module& m, const Split& s, int rule, pcg32_rng* rng);

}  // namespace lifetime

#endif
