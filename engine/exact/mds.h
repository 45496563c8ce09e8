// Exact outcome rates of a bounded-distance decoder of a Reed-Solomon code
// under random byte errors, in closed form from the weight distribution of
// an MDS code (derivation in docs/parity.md). Any field size, length, parity
// count, number of erasures and radius: no enumeration.
#ifndef RS_ENGINE_EXACT_MDS_H
#define RS_ENGINE_EXACT_MDS_H

#include "exact/codeword.h"

#include <gmpxx.h>

#include <vector>

namespace engine {

// The number of codewords of weight w in an MDS code of length n and minimum
// distance d over a field of q elements.
mpz_class mds_weight_count(long q, long n, long d, long w);

// The error patterns of weight k with syndrome S, for an MDS code of length
// n and redundancy r over a field of q elements (any r of its parity-check
// columns independent) and a nonzero S, from low[j] for j = 1..r-1: the
// patterns of weight j with syndrome S (low[0] is ignored). The low weights
// decide all others; S = 0 gives mds_weight_count.
mpz_class patterns_with_syndrome(long q, long n, int r, int k, const std::vector<long>& low);

// The code RS(length, length - parity) over a field of q elements, its
// decoder correcting at most radius errors beside the erasures (2 * radius +
// erasures <= parity). A trial marks erasures bytes, each with a value
// uniform among the q - 1 nonzero ones, and adds k errors on distinct free
// bytes, positions and nonzero values uniform. The rates (clean is 0):
//   gs   the errors and the erased values form a codeword;
//   dce  k <= radius;
//   dme  another codeword lies within radius of the word on the free bytes;
//   due  the rest.
ExactRates bounded_distance_rates(long q, int length, int parity, int erasures, int radius, int k);

}  // namespace engine

#endif
