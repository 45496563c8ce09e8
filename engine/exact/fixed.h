// The rates of a codeword point on the generic codec that the code's
// structure fixes at 0 or 1, whatever the trials draw: a nonzero pattern of
// at most P bytes is no codeword, every rule restores a word within its
// radius, and no rule restores a word it cannot change back. The proofs are
// in docs/parity.md, "Rates fixed by the structure".
#ifndef RS_ENGINE_EXACT_FIXED_H
#define RS_ENGINE_EXACT_FIXED_H

#include "model/scenario.h"

namespace engine {

// The fewest and the most free bytes (those not marked) that one trial's
// errors hit: k and k for --errors, the number of components for
// --pattern, ceil(k / 8) and min(k, N - E) for --bit-errors, 0 and N - E
// for --ber. Each marked byte is hit besides (its value is nonzero).
struct FreeWeights {
    int least;
    int most;
};
FreeWeights free_weights(const Scenario& s);

// 0 or 1 where the structure fixes the rate of the outcome (an index into
// kOutcomeNames) under the rule on a codeword point of the generic codec
// (Scenario::generic, no stack); -1 where it does not, and for every other
// point.
int fixed_rate(const Scenario& s, int rule, int outcome);

}  // namespace engine

#endif
