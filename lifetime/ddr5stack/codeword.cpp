// Two chips' bytes in one codeword of RS(10,8) (codeword.h).
#include "ddr5stack/codeword.h"

#include "ecc.h"

#include <stdexcept>

namespace lifetime {

namespace {

namespace d5 = engine::ddr5;

constexpr int kLength = d5::kChips;
constexpr int kSpace = 65536;  // syndrome pairs, S0 in the high byte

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

}  // namespace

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

}  // namespace lifetime
