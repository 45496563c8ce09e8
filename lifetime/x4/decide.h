// What the codec does with one codeword that faults of several devices (or a
// marked device and another's faults) cover: the probabilities that it is
// restored, refused (DUE) or delivered wrong (SDC), under three rules, over
// the values the faults put there.
#ifndef RS_LIFETIME_X4_DECIDE_H
#define RS_LIFETIME_X4_DECIDE_H

#include <array>
#include <cstdint>
#include <vector>

namespace lifetime {

// as-built and bounded: the codec's verdicts as rs-sweep scores them.
// symbol-count: the idealisation that counts faulty devices: with t wrong
// unmarked devices and e marked ones, restored while 2t + e <= 2, else a DUE
// when t + e = 2 and an SDC when t + e >= 3.
// strict (with more parity, or --correct): a bounded-distance decoder of
// radius T, refusing what it would correct beyond T bytes outside the
// erasures. The three rules of RS(N, N-2) come first, so that their sums
// keep their places.
enum Rule { as_built = 0, bounded = 1, symbol_count = 2, strict = 3 };
constexpr int kRules = 3;
constexpr int kAllRules = 4;
const char* rule_name(int rule);
// The rules of a run of this many (3 or 4) in the order outputs show them:
// as-built, bounded, strict, symbol-count.
const std::vector<int>& rule_order(int rules);

// What one fault puts into a byte it covers. 0..7: that bit; 8, 9: a nonzero
// value inside bits 0-3 or bits 4-7 (one beat of a x4 device); 10: a value
// uniform in 1..255.
using Component = std::uint8_t;
constexpr Component kHalfLow = 8;
constexpr Component kHalfHigh = 9;
constexpr Component kSymbol = 10;
constexpr int kComponents = 11;

// The faults in one codeword: the marked bytes, and for each byte index some
// faults cover, their components (several faults of one device XOR their
// values). Byte index i has location length - 1 - i, as in the codec.
struct Pattern {
    std::vector<std::uint8_t> marked;  // byte indices, ascending, at most the parity bytes
    struct Byte {
        std::uint8_t index;
        std::vector<Component> components;  // ascending
    };
    std::vector<Byte> bytes;  // ascending index
};

// A key that names a pattern (and orders patterns for caches).
std::vector<std::uint8_t> pattern_key(const Pattern& p);
Pattern pattern_of_key(const std::vector<std::uint8_t>& key);

struct Outcome {
    double restored = 0;
    double due = 0;
    double sdc = 0;
};
using Outcomes = std::array<Outcome, kAllRules>;

// The exact outcome probabilities of a word of length bytes with pattern p
// (computed from the codec's decision on every syndrome pair, with the
// marked bytes as erasures, and kept). Overwrites the codec state.
const Outcomes& decide(int length, const std::vector<std::uint8_t>& key);

// The same as decide() for the pattern of two distinct unmarked bytes i and
// j, one component each, computed directly rather than through the cache of
// patterns (the sum over two faults meets every such pair once per order).
Outcomes decide_two(int length, int i, Component a, int j, Component b);

// A byte's error as a law over its 256 values (p[0]: the byte is right),
// for errors no set of components describes, such as weak cells.
struct ByteLaw {
    std::uint8_t index;
    std::array<double, 256> p;
};
// The exact outcome probabilities of a word of length bytes (at two parity
// bytes) with these marked bytes and independent byte errors of these laws
// (at most one law per index), not kept. Overwrites the codec state.
Outcomes decide_laws(int length, const std::vector<std::uint8_t>& marked, const std::vector<ByteLaw>& laws);
// The exact outcome probabilities of a word of length bytes (at two parity
// bytes, no erasures) whose every byte is wrong on its own by this law
// (law[0]: right), as a word under a raw bit-error rate is. Needs
// two_bytes_never_restored(length). Overwrites the codec state.
Outcomes decide_every_byte(int length, const std::array<double, 256>& law);
// Whether the codec, without erasures, changes one byte in every word it
// accepts, so that two or more wrong bytes are never restored.
bool two_bytes_never_restored(int length);

// The distribution of one byte's error: the XOR of its components' values.
std::array<double, 256> byte_distribution(const std::vector<Component>& components);

// The values a component takes, each equally likely.
const std::vector<std::uint8_t>& component_values(Component c);

}  // namespace lifetime

#endif
