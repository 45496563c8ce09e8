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
    const unsigned changed = v & kChanged;
    return (changed & (changed - 1)) != 0 ? static_cast<Verdict>((v & kWrong) | kChanged) : v;
}

int line_class(Verdict v, int line_rule)
{
    const unsigned changed = v & kChanged;
    if ((v & kRefused) != 0 || (line_rule == d5::one_chip && (changed & (changed - 1)) != 0)) {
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
    // One or two nonzero bytes of a code of distance 3 never have syndrome 0.
    if (s == 0) {
        throw std::logic_error("a word of two chips' bytes with syndrome 0");
    }
    const Correction& d = c.decision[s];
    if (!d.accepted) {
        return {kRefused, kRefused};
    }
    // The word after the correction: chip i, chip j, and the changed byte.
    const bool wrong = (i < d5::kDataChips && (u ^ (d.at == i ? d.value : 0)) != 0) ||
                       (j < d5::kDataChips && (v ^ (d.at == j ? d.value : 0)) != 0) ||
                       (d.at < d5::kDataChips && d.at != i && d.at != j);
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

// A chip's bytes in the line of half h, byte k at bits 8k.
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

// A codeword's verdict, per rule, as a small number: refused, or whether a
// data byte is left wrong and which chip (if any) the decoder changed.
constexpr int kCodewordVerdicts = 23;

int verdict_index(Verdict v)
{
    if ((v & kRefused) != 0) {
        return kCodewordVerdicts - 1;
    }
    const unsigned changed = v & kChanged;
    return ((v & kWrong) != 0 ? 11 : 0) + (changed == 0 ? 0 : 1 + __builtin_ctz(changed));
}

Verdict verdict_of(int index)
{
    if (index == kCodewordVerdicts - 1) {
        return kRefused;
    }
    const int changed = index % 11;
    return static_cast<Verdict>((index >= 11 ? kWrong : 0U) |
                                (changed == 0 ? 0U : 1U << static_cast<unsigned>(changed - 1)));
}

// What a chip holding one component leaves after its on-die decoder, each
// value equally likely; a whole chip is marked as such (its bytes uniform).
struct Values {
    bool whole = false;
    std::vector<d5::ChipError> after;
    std::vector<std::array<std::uint64_t, d5::kHalves>> bytes;  // each value's halves, byte k at bits 8k
};

const Values& values_of(const Module& m, Component c)
{
    // Kept for one layer at a time.
    static std::vector<Values> cache;
    static std::vector<bool> known;
    static d5::OnDie of;
    if (known.empty() || of != m.on_die) {
        cache.assign(kWhole + 1, Values{});
        known.assign(kWhole + 1, false);
        of = m.on_die;
    }
    if (known[c]) {
        return cache[c];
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
    for (const d5::ChipError& e : v.after) {
        v.bytes.push_back({half_bytes(e, 0), half_bytes(e, 1)});
    }
    cache[c] = std::move(v);
    known[c] = true;
    return cache[c];
}

// Per rule, the law of one codeword with a uniform byte in chip w beside
// byte v of chip d, over the 256 values of the uniform byte. The rank code
// alone decides: nothing here depends on the layer.
const std::array<Law, 2>& uniform_codeword(int w, int d, std::uint8_t v)
{
    static std::vector<std::array<Law, 2>> all(static_cast<std::size_t>(kLength * kLength * 256));
    std::array<Law, 2>& out = all[static_cast<std::size_t>((w * kLength + d) * 256 + v)];
    if (!out[0].empty()) {
        return out;
    }
    const RankCode& c = rank_code();
    // Counted in integers, so that each verdict's count is exact.
    std::array<std::uint32_t, kCodewordVerdicts * kCodewordVerdicts> count{};
    for (int u = 0; u < 256; u++) {
        const std::array<Verdict, 2> x = codeword(c, w, static_cast<std::uint8_t>(u), d, v);
        count[static_cast<std::size_t>(verdict_index(x[0]) * kCodewordVerdicts + verdict_index(x[1]))]++;
    }
    for (int k = 0; k < kCodewordVerdicts * kCodewordVerdicts; k++) {
        const std::uint32_t n = count[static_cast<std::size_t>(k)];
        if (n != 0) {
            add(out[0], verdict_of(k / kCodewordVerdicts), n / 256.0);
            add(out[1], verdict_of(k % kCodewordVerdicts), n / 256.0);
        }
    }
    return out;
}

// How the decisions fall over the syndromes, whatever the chips: accepted
// and consistent, or accepted and not, with the byte changed (at[p]); of the
// inconsistent ones changing byte p, those whose syndrome less the change
// is that of a single byte of chip q (single_after[p][q]); and refused.
struct SyndromeCounts {
    std::uint32_t refused = 0;
    std::array<std::uint32_t, kLength> consistent{};
    std::array<std::uint32_t, kLength> inconsistent{};
    std::array<std::array<std::uint32_t, kLength>, kLength> single_after{};
};

const SyndromeCounts& syndrome_counts()
{
    static SyndromeCounts n;
    static bool done = false;
    if (done) {
        return n;
    }
    const RankCode& c = rank_code();
    std::vector<std::int8_t> single(kSpace, -1);  // the chip whose single byte has this syndrome
    for (int i = 0; i < kLength; i++) {
        for (int v = 1; v < 256; v++) {
            single[c.syn[static_cast<std::size_t>(i * 256 + v)]] = static_cast<std::int8_t>(i);
        }
    }
    for (int s = 1; s < kSpace; s++) {
        const Correction& d = c.decision[static_cast<std::size_t>(s)];
        if (!d.accepted) {
            n.refused++;
        } else if (d.consistent) {
            n.consistent[static_cast<std::size_t>(d.at)]++;
        } else {
            n.inconsistent[static_cast<std::size_t>(d.at)]++;
            const int rest = s ^ c.syn[static_cast<std::size_t>(d.at * 256 + d.value)];
            const int q = single[static_cast<std::size_t>(rest)];
            if (q >= 0) {
                n.single_after[static_cast<std::size_t>(d.at)][static_cast<std::size_t>(q)]++;
            }
        }
    }
    done = true;
    return n;
}

// Per rule, the law of one codeword with uniform bytes in chips i and j.
// Their error (u, v) and its syndrome s determine each other, so s is
// uniform over the 65536 pairs, and the verdict follows from the decision
// on s: refused; consistent, changing byte p, which restores the word
// where p is i or j (s is then that of u or v alone) and otherwise leaves
// a word of weight 3 with data wrong; inconsistent (both u and v nonzero:
// a single byte's syndrome is decided consistent), changing byte p, data
// left wrong except where the bytes left wrong are only check chips' (p
// is i, say: u corrected to the right value and j a check chip, or both
// i and j check chips).
std::array<Law, 2> both_uniform_codeword(int i, int j)
{
    const SyndromeCounts& n = syndrome_counts();
    const auto data = [](int c) { return c < d5::kDataChips; };
    std::array<Law, 2> out;
    const double total = kSpace;
    for (std::size_t r = 0; r < 2; r++) {
        add(out[r], 0, 1 / total);
        add(out[r], kRefused, n.refused / total);
    }
    for (int p = 0; p < kLength; p++) {
        const auto at = static_cast<Verdict>(1U << static_cast<unsigned>(p));
        const bool ours = p == i || p == j;
        const double cons = n.consistent[static_cast<std::size_t>(p)] / total;
        for (std::size_t r = 0; r < 2; r++) {
            add(out[r], static_cast<Verdict>(at | (ours ? 0 : kWrong)), cons);
        }
        const double inc = n.inconsistent[static_cast<std::size_t>(p)] / total;
        add(out[1], kRefused, inc);
        if (!ours) {
            add(out[0], static_cast<Verdict>(at | kWrong), inc);
            continue;
        }
        const int q = p == i ? j : i;
        const double right = n.single_after[static_cast<std::size_t>(p)][static_cast<std::size_t>(q)] / total;
        add(out[0], static_cast<Verdict>(at | (data(q) ? kWrong : 0)), right);
        add(out[0], static_cast<Verdict>(at | (data(p) || data(q) ? kWrong : 0)), inc - right);
    }
    return out;
}

// Per rule, the law of a half line: chip w uniform, chip d with these
// bytes (the law of each codeword depends on its byte alone, so only their
// multiset counts), or uniform too where both is set.
const std::array<Law, 2>& uniform_half(int w, int d, std::uint64_t bytes, bool both)
{
    static std::unordered_map<std::uint64_t, std::array<Law, 2>> cache[kLength * kLength][2];
    std::uint8_t sorted[d5::kLineBytes];
    for (int k = 0; k < d5::kLineBytes; k++) {
        sorted[k] = byte_at(bytes, k);
    }
    std::sort(sorted, sorted + d5::kLineBytes);
    std::uint64_t key_bytes = 0;
    for (int k = 0; k < d5::kLineBytes; k++) {
        key_bytes |= static_cast<std::uint64_t>(sorted[k]) << static_cast<unsigned>(8 * k);
    }
    auto& here = cache[w * kLength + d][both ? 1 : 0];
    const std::uint64_t key = both ? 0 : key_bytes;
    const auto it = here.find(key);
    if (it != here.end()) {
        return it->second;
    }
    const std::array<Law, 2> uniform = both ? both_uniform_codeword(w, d) : std::array<Law, 2>{};
    std::array<Law, 2> out{Law{{0, 1.0}}, Law{{0, 1.0}}};
    for (int k = 0; k < d5::kLineBytes; k++) {
        const std::array<Law, 2>& x = both ? uniform : uniform_codeword(w, d, sorted[k]);
        for (std::size_t r = 0; r < 2; r++) {
            out[r] = combine(out[r], x[r]);
        }
    }
    return here.emplace(key, std::move(out)).first->second;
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
HalvesLaw uniform_pair(const Values& va, int i, const Values& vb, int j)
{
    HalvesLaw out{};
    if (va.whole && vb.whole) {

        const auto q = classes(uniform_half(i, j, 0, true));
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
        const auto q0 = classes(uniform_half(w, d, half_bytes(y, 0), false));
        const auto q1 = classes(uniform_half(w, d, half_bytes(y, 1), false));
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

// Where no codeword holds both values' bytes, each byte is alone in its
// codeword and corrected: the lines do not depend on the chips' positions
// (restored, unless one-chip sees both chips changed in a half).
// A half of two values: the codewords holding both chips' bytes, and
// whether either chip has a byte alone in a codeword (corrected there).
struct HalfPlan {
    int shared = 0;
    std::uint8_t u[d5::kLineBytes] = {};
    std::uint8_t v[d5::kLineBytes] = {};
    bool x_alone = false;
    bool y_alone = false;
};

// Bit 8k set where byte k is nonzero.
std::uint64_t nonzero_bytes(std::uint64_t x)
{
    x |= x >> 4U;
    x |= x >> 2U;
    x |= x >> 1U;
    return x & 0x0101010101010101ULL;
}

HalfPlan plan_of(std::uint64_t bx, std::uint64_t by)
{
    HalfPlan p;
    if ((nonzero_bytes(bx) & nonzero_bytes(by)) == 0) {
        p.x_alone = bx != 0;
        p.y_alone = by != 0;
        return p;
    }
    for (int k = 0; k < d5::kLineBytes; k++) {
        const std::uint8_t u = byte_at(bx, k);
        const std::uint8_t v = byte_at(by, k);
        if (u != 0 && v != 0) {
            p.u[p.shared] = u;
            p.v[p.shared] = v;
            p.shared++;
        } else {
            p.x_alone = p.x_alone || u != 0;
            p.y_alone = p.y_alone || v != 0;
        }
    }
    return p;
}

// The two values' lines at chips i and j into out, with weight w.
void add_values(const RankCode& c, const HalfPlan plan[d5::kHalves], int i, int j, double w, HalvesLaw& out)
{
    int cls[kSlots][d5::kHalves];
    for (int h = 0; h < d5::kHalves; h++) {
        const HalfPlan& p = plan[h];
        const auto alone = static_cast<Verdict>((p.x_alone ? 1U << static_cast<unsigned>(i) : 0U) |
                                                (p.y_alone ? 1U << static_cast<unsigned>(j) : 0U));
        Verdict v[2] = {join(0, alone), join(0, alone)};
        for (int k = 0; k < p.shared; k++) {
            const std::array<Verdict, 2> cw = codeword(c, i, p.u[k], j, p.v[k]);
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
    PairLaws all;
    two_chips_at_every_pair(m, a, b, all);
    const auto ij = static_cast<std::size_t>(i * d5::kChips + j);
    HalvesLaw law = all.everywhere;
    for (int s = 0; s < kSlots && all.own[ij]; s++) {
        for (int o = 0; o < kLineClasses * kLineClasses; o++) {
            law[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)] += all.at[ij][static_cast<std::size_t>(s)][static_cast<std::size_t>(o)];
        }
    }
    return law;
}

void two_chips_at_every_pair(const Module& m, Component a, Component b, PairLaws& all)
{
    const RankCode& c = rank_code();
    const Values& va = values_of(m, a);
    const Values& vb = values_of(m, b);
    // Only the entries used before are cleared: most pairs of components
    // use none.
    constexpr auto kPairs = static_cast<std::size_t>(d5::kChips * d5::kChips);
    all.everywhere = HalvesLaw{};
    all.at.resize(kPairs);
    all.own.resize(kPairs, false);
    for (std::size_t ij = 0; ij < kPairs; ij++) {
        if (all.own[ij]) {
            all.at[ij] = HalvesLaw{};
            all.own[ij] = false;
        }
    }
    if (!va.whole && !vb.whole) {
        const double w = 1.0 / static_cast<double>(va.after.size() * vb.after.size());
        for (const auto& x : va.bytes) {
            for (const auto& y : vb.bytes) {
                const HalfPlan plan[d5::kHalves] = {plan_of(x[0], y[0]), plan_of(x[1], y[1])};
                if (plan[0].shared == 0 && plan[1].shared == 0) {
                    // Chips 0 and 1 stand for any two.
                    add_values(c, plan, 0, 1, w, all.everywhere);
                    continue;
                }
                for (int i = 0; i < d5::kChips; i++) {
                    for (int j = 0; j < d5::kChips; j++) {
                        if (i != j) {
                            const auto ij = static_cast<std::size_t>(i * d5::kChips + j);
                            add_values(c, plan, i, j, w, all.at[ij]);
                            all.own[ij] = true;
                        }
                    }
                }
            }
        }
        return;
    }
    for (int i = 0; i < d5::kChips; i++) {
        for (int j = 0; j < d5::kChips; j++) {
            if (i != j) {
                const auto ij = static_cast<std::size_t>(i * d5::kChips + j);
                all.at[ij] = uniform_pair(va, i, vb, j);
                all.own[ij] = true;
            }
        }
    }
}

}  // namespace lifetime
