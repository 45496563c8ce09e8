// Two faulty chips in one on-die word (pairs.h): the rank code's decision on
// every syndrome, what a cell or a nibble leaves after the on-die decoder,
// and the joint law of the word's two lines.
#include "ddr5stack/pairs.h"

#include "ddr5stack/on_die.h"
#include "x4/overlap.h"

#include "ddr5/stack.h"
#include "ecc.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lifetime {

namespace {

namespace d5 = engine::ddr5;

constexpr int kLength = d5::kChips;
constexpr int kSpace = 65536;  // syndrome pairs, S0 in the high byte

// Per rule, what a codeword (or the codewords of a half line so far) gave:
// refused, a data byte left wrong, the chips the decoder changed (all ten
// set: two or more, which is all the line rules ask).
using Verdict = std::uint16_t;
constexpr Verdict kRefused = 0x8000;
constexpr Verdict kWrong = 0x4000;
constexpr Verdict kChanged = 0x3FF;

Verdict join(Verdict a, Verdict b)
{
    if (((a | b) & kRefused) != 0) {
        return kRefused;
    }
    const auto v = static_cast<Verdict>(a | b);
    return __builtin_popcount(v & kChanged) >= 2 ? static_cast<Verdict>((v & kWrong) | kChanged) : v;
}

int line_class(Verdict v, int line_rule)
{
    if ((v & kRefused) != 0 || (line_rule == d5::one_chip && __builtin_popcount(v & kChanged) >= 2)) {
        return line_due;
    }
    return (v & kWrong) != 0 ? line_sdc : line_restored;
}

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

const RankCode& rank_code()
{
    static RankCode c;
    if (!c.decision.empty()) {
        return c;
    }
    initialize_ecc();
    c.syn.assign(static_cast<std::size_t>(kLength) * 256, 0);
    unsigned char word[kLength] = {};
    for (int i = 0; i < kLength; i++) {
        for (int v = 0; v < 256; v++) {
            word[i] = static_cast<unsigned char>(v);
            decode_data(word, kLength);
            c.syn[static_cast<std::size_t>(i * 256 + v)] = static_cast<std::uint16_t>(synBytes[0] << 8 | synBytes[1]);
        }
        word[i] = 0;
    }
    std::vector<Correction> table(kSpace);
    for (int s = 1; s < kSpace; s++) {
        synBytes[0] = s >> 8;
        synBytes[1] = s & 0xFF;
        for (unsigned char& b : word) {
            b = 0;
        }
        if (correct_errors_erasures(word, kLength, 0, nullptr) == 0) {
            continue;
        }
        Correction& d = table[static_cast<std::size_t>(s)];
        d.accepted = true;
        int changed = 0;
        for (int i = 0; i < kLength; i++) {
            if (word[i] != 0) {
                changed++;
                d.at = i;
                d.value = word[i];
            }
        }
        // Without erasures the codec changes one byte: a line's chips
        // changed are then one per codeword.
        if (changed != 1) {
            throw std::logic_error("RS(10,8) changed other than one byte without erasures");
        }
        d.consistent = (s ^ c.syn[static_cast<std::size_t>(d.at * 256 + d.value)]) == 0;
    }
    // A byte alone in its codeword is corrected: the lines of two chips
    // whose bytes never share a codeword need no decoding (apart below).
    for (int i = 0; i < kLength; i++) {
        for (int v = 1; v < 256; v++) {
            const Correction& d = table[c.syn[static_cast<std::size_t>(i * 256 + v)]];
            if (!d.accepted || !d.consistent || d.at != i || d.value != v) {
                throw std::logic_error("RS(10,8) does not correct a single byte");
            }
        }
    }
    c.decision = std::move(table);
    return c;
}

// Per rule (as-built, bounded), the verdict on a codeword whose error is
// byte u of chip i and byte v of chip j, as decide_line reaches it.
std::array<Verdict, 2> codeword(const RankCode& c, int i, std::uint8_t u, int j, std::uint8_t v)
{
    if (u == 0 && v == 0) {
        return {0, 0};
    }
    const auto s = static_cast<std::uint16_t>(c.syn[static_cast<std::size_t>(i * 256 + u)] ^
                                              c.syn[static_cast<std::size_t>(j * 256 + v)]);
    std::uint8_t after[kLength] = {};
    after[i] ^= u;
    after[j] ^= v;
    if (s != 0) {
        const Correction& d = c.decision[s];
        if (!d.accepted) {
            return {kRefused, kRefused};
        }
        after[d.at] ^= d.value;
    }
    bool wrong = false;
    for (int k = 0; k < d5::kDataChips; k++) {
        wrong = wrong || after[k] != 0;
    }
    if (s == 0) {
        const Verdict w = wrong ? kWrong : 0;
        return {w, w};
    }
    const Correction& d = c.decision[s];
    const auto x = static_cast<Verdict>((wrong ? kWrong : 0) | 1U << static_cast<unsigned>(d.at));
    return {x, d.consistent ? x : kRefused};
}

// A law over verdicts, per rule.
using Law = std::vector<std::pair<Verdict, double>>;

void add(Law& l, Verdict v, double p)
{
    for (auto& e : l) {
        if (e.first == v) {
            e.second += p;
            return;
        }
    }
    l.emplace_back(v, p);
}

Law combine(const Law& a, const Law& b)
{
    Law out;
    for (const auto& x : a) {
        for (const auto& y : b) {
            add(out, join(x.first, y.first), x.second * y.second);
        }
    }
    return out;
}

// The layer as a cache key: absent, or its matrix.
std::string layer_key(const Module& m)
{
    std::string k(1, m.on_die.present ? '1' : '0');
    for (const std::uint8_t c : m.on_die.columns) {
        k += static_cast<char>(c);
    }
    return k;
}

// What a chip holding one component leaves after its on-die decoder, each
// value equally likely; a whole chip is marked as such (its bytes uniform).
struct Values {
    bool whole = false;
    std::vector<d5::ChipError> after;
};

const Values& values_of(const Module& m, Component c)
{
    static std::map<std::pair<std::string, Component>, Values> cache;
    const auto key = std::make_pair(layer_key(m), c);
    const auto it = cache.find(key);
    if (it != cache.end()) {
        return it->second;
    }
    Values v;
    if (c >= kWhole) {
        v.whole = true;
    } else if (c >= kNibble) {
        const int column = c - kNibble;
        for (unsigned value = 1; value < 16; value++) {
            d5::ChipError e;
            for (int d = 0; d < 4; d++) {
                if ((value >> static_cast<unsigned>(d) & 1U) != 0) {
                    d5::flip(e, 4 * column + d);
                }
            }
            v.after.push_back(e);
        }
    } else {
        d5::ChipError e;
        d5::flip(e, c);
        v.after.push_back(e);
    }
    if (m.on_die.present) {
        for (d5::ChipError& e : v.after) {
            decoder(m.on_die.columns).decode(e);
        }
    }
    return cache.emplace(key, std::move(v)).first->second;
}

std::uint64_t half_bytes(const d5::ChipError& e, int h)
{
    std::uint64_t b = 0;
    for (int k = 0; k < d5::kLineBytes; k++) {
        b |= static_cast<std::uint64_t>(d5::line_byte(e, h, k)) << static_cast<unsigned>(8 * k);
    }
    return b;
}

std::uint8_t byte_at(std::uint64_t bytes, int k)
{
    return static_cast<std::uint8_t>(bytes >> static_cast<unsigned>(8 * k) & 0xFFU);
}

// Per rule, the law of one codeword with a uniform byte in chip w beside
// byte v of chip d (v uniform too where both is set).
const std::array<Law, 2>& uniform_codeword(const Module& m, int w, int d, std::uint8_t v, bool both)
{
    static std::map<std::string, std::vector<std::array<Law, 2>>> cache;
    std::vector<std::array<Law, 2>>& all = cache[layer_key(m)];
    if (all.empty()) {
        all.resize(static_cast<std::size_t>(kLength * kLength * 257));
    }
    std::array<Law, 2>& out = all[static_cast<std::size_t>((w * kLength + d) * 257 + (both ? 256 : v))];
    if (!out[0].empty()) {
        return out;
    }
    const RankCode& c = rank_code();
    // Counted in integers, each verdict's count kept exact.
    std::unordered_map<std::uint32_t, std::uint32_t> count;
    const int from = both ? 0 : v;
    const int to = both ? 255 : v;
    for (int y = from; y <= to; y++) {
        for (int u = 0; u < 256; u++) {
            const std::array<Verdict, 2> x = codeword(c, w, static_cast<std::uint8_t>(u), d, static_cast<std::uint8_t>(y));
            count[static_cast<std::uint32_t>(x[0]) << 16U | x[1]]++;
        }
    }
    const double total = 256.0 * (to - from + 1);
    for (const auto& [k, n] : count) {
        add(out[0], static_cast<Verdict>(k >> 16U), n / total);
        add(out[1], static_cast<Verdict>(k & 0xFFFFU), n / total);
    }
    return out;
}

// Per rule, the law of a half line: chip w uniform, chip d with these bytes
// (or uniform too).
const std::array<Law, 2>& uniform_half(const Module& m, int w, int d, std::uint64_t bytes, bool both)
{
    static std::map<std::tuple<std::string, int, int, std::uint64_t, bool>, std::array<Law, 2>> cache;
    const auto key = std::make_tuple(layer_key(m), w, d, bytes, both);
    const auto it = cache.find(key);
    if (it != cache.end()) {
        return it->second;
    }
    std::array<Law, 2> out{Law{{0, 1.0}}, Law{{0, 1.0}}};
    for (int k = 0; k < d5::kLineBytes; k++) {
        const std::array<Law, 2>& cw = uniform_codeword(m, w, d, byte_at(bytes, k), both);
        for (int r = 0; r < 2; r++) {
            out[static_cast<std::size_t>(r)] = combine(out[static_cast<std::size_t>(r)], cw[static_cast<std::size_t>(r)]);
        }
    }
    return cache.emplace(key, std::move(out)).first->second;
}

// Per slot, the law over line classes of a half from its rules' laws.
std::array<std::array<double, kLineClasses>, kSlots> classes(const std::array<Law, 2>& law)
{
    std::array<std::array<double, kLineClasses>, kSlots> q{};
    for (int s = 0; s < kSlots; s++) {
        for (const auto& [v, p] : law[static_cast<std::size_t>(s % 2)]) {
            q[static_cast<std::size_t>(s)][static_cast<std::size_t>(line_class(v, s / 2))] += p;
        }
    }
    return q;
}

// The law where one chip or both are whole (values_of), chip a's at i.
HalvesLaw uniform_pair(const Module& m, const Values& va, int i, const Values& vb, int j)
{
    HalvesLaw out{};
    if (va.whole && vb.whole) {

        const auto q = classes(uniform_half(m, i, j, 0, true));
        for (int s = 0; s < kSlots; s++) {
            for (int o0 = 0; o0 < kLineClasses; o0++) {
                for (int o1 = 0; o1 < kLineClasses; o1++) {
                    out[static_cast<std::size_t>(s)][static_cast<std::size_t>(kLineClasses * o0 + o1)] =
                        q[static_cast<std::size_t>(s)][static_cast<std::size_t>(o0)] *
                        q[static_cast<std::size_t>(s)][static_cast<std::size_t>(o1)];
                }
            }
        }
        return out;
    }
    // One whole chip: its halves are independent given the other's value.
    const int w = va.whole ? i : j;
    const int d = va.whole ? j : i;
    const Values& other = va.whole ? vb : va;
    const double weight = 1.0 / static_cast<double>(other.after.size());
    for (const d5::ChipError& y : other.after) {
        const auto q0 = classes(uniform_half(m, w, d, half_bytes(y, 0), false));
        const auto q1 = classes(uniform_half(m, w, d, half_bytes(y, 1), false));
        for (int s = 0; s < kSlots; s++) {
            for (int o0 = 0; o0 < kLineClasses; o0++) {
                for (int o1 = 0; o1 < kLineClasses; o1++) {
                    out[static_cast<std::size_t>(s)][static_cast<std::size_t>(kLineClasses * o0 + o1)] +=
                        weight * q0[static_cast<std::size_t>(s)][static_cast<std::size_t>(o0)] *
                        q1[static_cast<std::size_t>(s)][static_cast<std::size_t>(o1)];
                }
            }
        }
    }
    return out;
}

}  // namespace

bool whole_chip_uniform(const Module& m)
{
    if (!m.on_die.present) {
        return true;
    }
    // Rank of the check columns over GF(2), by elimination on their bits.
    std::vector<unsigned> rows;
    for (int r = 0; r < d5::kCheckBits; r++) {
        unsigned x = m.on_die.columns[static_cast<std::size_t>(d5::kDataBits + r)];
        for (unsigned b : rows) {
            x = std::min(x, x ^ b);
        }
        if (x == 0) {
            return false;
        }
        rows.push_back(x);
    }
    return true;
}

namespace {

// Whether no codeword holds both values' bytes: each byte is then alone in
// its codeword and corrected, so that the lines do not depend on the chips'
// positions (restored, unless one-chip sees both chips changed in a half).
bool apart(const d5::ChipError& x, const d5::ChipError& y)
{
    for (int h = 0; h < d5::kHalves; h++) {
        const std::uint64_t bx = half_bytes(x, h);
        const std::uint64_t by = half_bytes(y, h);
        for (int k = 0; k < d5::kLineBytes; k++) {
            if (byte_at(bx, k) != 0 && byte_at(by, k) != 0) {
                return false;
            }
        }
    }
    return true;
}

// The two values' lines at chips i and j into out, with weight w.
void add_values(const RankCode& c, const d5::ChipError& x, int i, const d5::ChipError& y, int j, double w, HalvesLaw& out)
{
    int cls[kSlots][d5::kHalves];
    for (int h = 0; h < d5::kHalves; h++) {
        const std::uint64_t bx = half_bytes(x, h);
        const std::uint64_t by = half_bytes(y, h);
        Verdict v[2] = {0, 0};
        for (int k = 0; k < d5::kLineBytes; k++) {
            const std::array<Verdict, 2> cw = codeword(c, i, byte_at(bx, k), j, byte_at(by, k));
            v[0] = join(v[0], cw[0]);
            v[1] = join(v[1], cw[1]);
        }
        for (int s = 0; s < kSlots; s++) {
            cls[s][h] = line_class(v[s % 2], s / 2);
        }
    }
    for (int s = 0; s < kSlots; s++) {
        out[static_cast<std::size_t>(s)][static_cast<std::size_t>(kLineClasses * cls[s][0] + cls[s][1])] += w;
    }
}

}  // namespace

HalvesLaw two_chips_in_word(const Module& m, Component a, int i, Component b, int j)
{
    return two_chips_at_every_pair(m, a, b)[static_cast<std::size_t>(i * d5::kChips + j)];
}

std::vector<HalvesLaw> two_chips_at_every_pair(const Module& m, Component a, Component b)
{
    const RankCode& c = rank_code();
    const Values& va = values_of(m, a);
    const Values& vb = values_of(m, b);
    std::vector<HalvesLaw> all(static_cast<std::size_t>(d5::kChips * d5::kChips), HalvesLaw{});
    if (!va.whole && !vb.whole) {
        const double w = 1.0 / static_cast<double>(va.after.size() * vb.after.size());
        HalvesLaw everywhere{};
        for (const d5::ChipError& x : va.after) {
            for (const d5::ChipError& y : vb.after) {
                if (apart(x, y)) {
                    // Chips 0 and 1 stand for any two.
                    add_values(c, x, 0, y, 1, w, everywhere);
                    continue;
                }
                for (int i = 0; i < d5::kChips; i++) {
                    for (int j = 0; j < d5::kChips; j++) {
                        if (i != j) {
                            add_values(c, x, i, y, j, w, all[static_cast<std::size_t>(i * d5::kChips + j)]);
                        }
                    }
                }
            }
        }
        for (int i = 0; i < d5::kChips; i++) {
            for (int j = 0; j < d5::kChips; j++) {
                for (int s = 0; s < kSlots && i != j; s++) {
                    for (int o = 0; o < kLineClasses * kLineClasses; o++) {
                        all[static_cast<std::size_t>(i * d5::kChips + j)][static_cast<std::size_t>(s)][static_cast<std::size_t>(o)] +=
                            everywhere[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)];
                    }
                }
            }
        }
        return all;
    }
    for (int i = 0; i < d5::kChips; i++) {
        for (int j = 0; j < d5::kChips; j++) {
            if (i != j) {
                all[static_cast<std::size_t>(i * d5::kChips + j)] = uniform_pair(m, va, i, vb, j);
            }
        }
    }
    return all;
}

}  // namespace lifetime
