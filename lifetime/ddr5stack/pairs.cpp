// Two faulty chips in one on-die word (pairs.h): what a cell or a nibble
// leaves after the on-die decoder, and the joint law of the word's two
// lines from the rank code's verdicts (codeword.h).
#include "ddr5stack/pairs.h"

#include "ddr5stack/codeword.h"
#include "ddr5stack/on_die.h"
#include "x4/overlap.h"

#include "ddr5/stack.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lifetime {

namespace {

namespace d5 = engine::ddr5;

constexpr int kLength = d5::kChips;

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
