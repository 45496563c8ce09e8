// The start of service on the DDR5 stack with weak cells. Weak cells alone
// can fail a line only in a word where two or more chips each keep an error
// past their on-die decoders (two weak cells in a chip with the layer, one
// without): an "able" word. Here: the chance of one, how many a lifetime
// holds (drawn exactly at any rate, millions included), and their lines read
// in a uniform order until every rule and line rule has failed, each word
// drawn only when its first line comes, so that neither the time nor the
// memory of a start grows with the number of able words beyond the lines
// read. A run stopped by a signal stops inside these draws.
#ifndef RS_LIFETIME_DDR5STACK_START_H
#define RS_LIFETIME_DDR5STACK_START_H

#include "history/sums.h"
#include "module/module.h"
#include "weak/sparse.h"

#include "pcg_basic.h"

#include <cstdint>
#include <vector>

namespace lifetime {

// P(a word is able), and P(a lifetime's start holds at least one able word)
// over the module's words.
double able_word(const Module& m);
double able_start(const Module& m);

// The number of able words of a start: binomial(words, able_word), given at
// least one when given_one (able_lifetime's law), without the underflow of
// summing its terms from 1 where the mean is in the hundreds or more.
std::uint64_t able_count(const Module& m, pcg32_rng* rng, bool given_one);

// The start of service of a lifetime without faults, given that it holds an
// able word: the fast method samples such lifetimes with the weight
// P(K = 0) * able_start, the others failing nowhere.
void able_lifetime(const Module& m, pcg32_rng* rng, Sample& x);

// The start of service of a lifetime that goes on to its events (weak, as
// weak_begin left it with ddr5_weak_geometry): the slots it fails are
// cleared in alive and recorded in x. Returns the words with two or more
// weak cells, for place_multi, when some slot outlives the start; none when
// every slot failed (the lifetime ends there).
std::vector<std::vector<WeakBit>> ddr5_start(const Module& m, const WeakCells& weak, pcg32_rng* rng, unsigned& alive,
                                             Sample& x);

// Where a start holds at most `able` able words (or, before a lifetime's
// events, `multi` words of two or more weak cells in the mean) they are all
// drawn at once and kept, as before; beyond, each only when its first line
// comes. Both are exact draws of one law, the sizes keep the streams of
// moderate rates as they were; the tests set them to reach either way.
struct StartSizes {
    std::uint64_t able = 1024;
    double multi = 65536;
};
void set_start_sizes(const StartSizes& sizes);

}  // namespace lifetime

#endif
