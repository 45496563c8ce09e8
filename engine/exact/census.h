// Exact rates of the as-built and bounded rules beyond two parity bytes
// (P = 3 or 4, at most one marked byte), under random byte errors: a census
// of the codec's verdicts over the classes of syndromes, and the number of
// error patterns of each weight in a class from its low weights (exact/mds.h).
// Derivation in docs/parity.md.
#ifndef RS_ENGINE_EXACT_CENSUS_H
#define RS_ENGINE_EXACT_CENSUS_H

#include "exact/codeword.h"
#include "codes/parity_codec.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace engine {

constexpr int kCensusMaxParity = 4;

// What the codec did with a syndrome. Multiplying the syndromes by a nonzero
// constant scales the error patterns that give them; the decoder's locator
// mostly stays as it is, so most classes of multiples are decoded once (the
// others member by member). With a marked byte, adding a multiple of its
// column changes only the marked byte's value, so the syndromes with the
// column divided out decide.
struct CensusKey {
    // Error patterns of weight 1, 2, 3 (on the free bytes) with this
    // syndrome; 0 where the redundancy leaves no such weight.
    std::array<std::uint32_t, 3> low{};
    bool accepted = false;    // by the as-built test
    bool consistent = false;  // accepted, and the corrected word has zero syndromes
    int weight = 0;           // consistent: bytes changed outside the marked one
    bool zero = false;        // marked byte only: the syndromes are its column's
    bool marked_changed = false;  // zero class, consistent: the marked byte's value is changed

    bool operator<(const CensusKey& o) const;
    bool operator==(const CensusKey& o) const;
};

struct Census {
    int length = 0;
    int parity = 0;
    int erasures = 0;
    int field_bits = 0;
    // Classes per key, summed over the marked byte's positions.
    std::map<CensusKey, std::uint64_t> classes;
};

// Whether the census gives this code's rates at a cost worth paying
// (P = 3 or 4, E <= 1, and few enough weight-3 patterns to list).
bool census_covers(int length, int parity, int erasures);

// Decodes a representative of every class with the code's decoder on up to
// threads threads (the generic codec keeps no global state). Throws
// Interrupted once a stop signal has been caught (run/pool.h).
Census take_census(const ParityCode& code, int erasures, unsigned threads);

// The census as text and back, for the cache; parse_census returns false on
// anything it does not recognise.
std::string census_text(const Census& c);
bool parse_census(const std::string& text, Census* c);

// The census of the byte field's code, read from the user's cache folder
// when a previous run wrote it there, else taken and written there (the
// cache is skipped, without a message, where it cannot be written).
const Census& cached_census(int length, int parity, int erasures, unsigned threads);

// The rates for k errors on distinct free bytes (values uniform nonzero),
// with a marked byte's value uniform nonzero: [as_built, bounded].
ExactPair census_rates(const Census& c, int k);

}  // namespace engine

#endif
