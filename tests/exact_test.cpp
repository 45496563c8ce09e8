// The exact rates of every model against brute force: on words of 3 and 4
// bytes every error pattern the model can make (every marked-byte set and
// value, every free pattern) goes through the real codec, and the outcome
// frequencies must equal the exact rates as fractions.
#include "ecc.h"
#include "exact/codeword.h"
#include "model/scenario.h"
#include "scenarios.h"
#include "model/trial.h"

#include <gtest/gtest.h>

#include <gmpxx.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace sweep {

// How gtest names a scenario in its messages.
void PrintTo(const engine::Scenario& s, std::ostream* os)
{
    *os << engine::label(s) << " in " << s.length << " bytes, " << s.erasures << " marked";
}

}  // namespace sweep

namespace {

using engine::as_built;
using engine::bounded;
using engine::Component;
using engine::Model;

// Outcomes as counted: dce, due, dme, gs, clean for each rule.
enum Outcome { dce, due, dme, gs, clean, kOutcomes };

// Runs a word of n <= 4 bytes (packed, byte i in bits 8i..8i+7) through the
// codec: syndromes by decode_data, the decision by correct_errors_erasures.
// A decision depends only on the syndromes and the erasures, so each
// distinct pair is taken to the codec once, with the first word that has it.
class Codec {
public:
    explicit Codec(int n) : n_(n)
    {
        initialize_ecc();
        for (int i = 0; i < n; i++) {
            for (int v = 0; v < 256; v++) {
                unsigned char word[4] = {};
                word[i] = static_cast<unsigned char>(v);
                decode_data(word, n);
                syn_[static_cast<std::size_t>(i)][static_cast<std::size_t>(v)] = synBytes[0] << 8 | synBytes[1];
            }
        }
    }

    int syndrome(std::uint32_t e) const
    {
        int s = 0;
        for (int i = 0; i < n_; i++) {
            s ^= syn_[static_cast<std::size_t>(i)][(e >> (8 * i)) & 0xFFU];
        }
        return s;
    }

    // The outcome of error pattern e with the marked bytes in mask, under
    // both rules.
    std::array<Outcome, 2> outcome(std::uint32_t e, unsigned mask)
    {
        const int s = syndrome(e);
        if (s == 0) {
            const Outcome o = e == 0 ? clean : gs;
            return {o, o};
        }
        Decision& d = memo_[static_cast<std::size_t>(mask) << 16 | static_cast<unsigned>(s)];
        if (!d.known) {
            unsigned char word[4] = {};
            for (int i = 0; i < n_; i++) {
                word[i] = static_cast<unsigned char>(e >> (8 * i));
            }
            int erasures[2];
            int ne = 0;
            for (int i = 0; i < n_; i++) {
                if ((mask >> i) & 1U) {
                    erasures[ne++] = n_ - 1 - i;
                }
            }
            decode_data(word, n_);
            d.accepted = correct_errors_erasures(word, n_, ne, erasures) == 1;
            std::uint32_t after = 0;
            for (int i = 0; i < n_; i++) {
                after |= static_cast<std::uint32_t>(word[i]) << (8 * i);
            }
            d.correction = after ^ e;
            d.consistent = syndrome(after) == 0;
            d.known = true;
        }
        if (!d.accepted) {
            return {due, due};
        }
        if ((e ^ d.correction) == 0) {
            return {dce, dce};
        }
        return {dme, d.consistent ? dme : due};
    }

private:
    struct Decision {
        bool known = false;
        bool accepted = false;
        bool consistent = false;
        std::uint32_t correction = 0;
    };
    int n_;
    std::array<std::array<int, 256>, 4> syn_{};
    std::vector<Decision> memo_ = std::vector<Decision>(std::size_t{16} << 16);  // [mask << 16 | s]
};

// Counts per rule and outcome, each pattern with an integer weight; under
// ber also by the number of free bits flipped.
struct Counts {
    std::map<int, std::array<std::array<std::uint64_t, kOutcomes>, 2>> by_flips;
};

std::vector<unsigned char> values_of(Component c)
{
    return engine::component_values(c);
}

std::uint64_t next_subset(std::uint64_t m)
{
    const std::uint64_t low = m & -m;
    const std::uint64_t ripple = m + low;
    return ripple | (((m ^ ripple) >> 2) / low);
}

// Calls f(pattern, flips) for every free error pattern of the model on the
// free byte indices, each once (ordered tuples for patterns, as drawn).
void free_patterns(const engine::Scenario& s, const std::vector<int>& free,
                   const std::function<void(std::uint32_t, int)>& f)
{
    const int nf = static_cast<int>(free.size());
    switch (s.model) {
    case Model::bytes: {
        std::function<void(int, int, std::uint32_t)> rec = [&](int start, int left, std::uint32_t e) {
            if (left == 0) {
                f(e, 0);
                return;
            }
            for (int j = start; j < nf; j++) {
                for (unsigned v = 1; v < 256; v++) {
                    rec(j + 1, left - 1, e | v << (8 * free[static_cast<std::size_t>(j)]));
                }
            }
        };
        rec(0, s.k, 0);
        break;
    }
    case Model::bits:
    case Model::ber: {
        const int bits = 8 * nf;
        const std::uint64_t end = std::uint64_t{1} << bits;
        // Every subset of the bits under ber; every k-subset, in Gosper's
        // order, for bits.
        std::uint64_t m = s.model == Model::bits ? (std::uint64_t{1} << s.k) - 1 : 0;
        for (; m < end; m = s.model == Model::bits ? next_subset(m) : m + 1) {
            const int w = __builtin_popcountll(m);
            std::uint32_t e = 0;
            for (int b = 0; b < bits; b++) {
                if ((m >> b) & 1U) {
                    e |= 1U << (8 * free[static_cast<std::size_t>(b / 8)] + b % 8);
                }
            }
            f(e, w);
        }
        break;
    }
    default: {
        std::function<void(std::size_t, std::uint32_t, unsigned)> rec = [&](std::size_t c, std::uint32_t e,
                                                                             unsigned used) {
            if (c == s.pattern.size()) {
                f(e, 0);
                return;
            }
            for (int j = 0; j < nf; j++) {
                if ((used >> j) & 1U) {
                    continue;
                }
                for (const unsigned char v : values_of(s.pattern[c])) {
                    rec(c + 1, e | static_cast<std::uint32_t>(v) << (8 * free[static_cast<std::size_t>(j)]),
                        used | 1U << j);
                }
            }
        };
        rec(0, 0, 0);
        break;
    }
    }
}

Counts enumerate(const engine::Scenario& s)
{
    Codec codec(s.length);
    Counts counts;
    const int n = s.length;
    for (unsigned mask = 0; mask < (1U << n); mask++) {
        if (__builtin_popcount(mask) != s.erasures) {
            continue;
        }
        std::vector<int> marked;
        std::vector<int> free;
        for (int i = 0; i < n; i++) {
            ((mask >> i) & 1U ? marked : free).push_back(i);
        }
        // Every nonzero value of every marked byte.
        std::vector<std::uint32_t> marked_errors = {0};
        for (const int i : marked) {
            std::vector<std::uint32_t> next;
            for (const std::uint32_t e : marked_errors) {
                for (unsigned v = 1; v < 256; v++) {
                    next.push_back(e | v << (8 * i));
                }
            }
            marked_errors = next;
        }
        free_patterns(s, free, [&](std::uint32_t ef, int flips) {
            auto& slot = counts.by_flips[flips];
            for (const std::uint32_t em : marked_errors) {
                const std::array<Outcome, 2> o = codec.outcome(em | ef, mask);
                slot[0][o[0]]++;
                slot[1][o[1]]++;
            }
        });
    }
    return counts;
}

// The brute-force rates: uniform over all patterns, or under ber weighted by
// p^flips (1 - p)^(bits - flips) within each marked configuration.
std::array<std::array<mpq_class, kOutcomes>, 2> rates(const engine::Scenario& s, const Counts& c)
{
    std::array<std::array<mpq_class, kOutcomes>, 2> r;
    if (s.model != Model::ber) {
        unsigned long total = 0;
        for (int o = 0; o < kOutcomes; o++) {
            total += c.by_flips.begin()->second[0][o];
        }
        for (int rule = 0; rule < 2; rule++) {
            for (int o = 0; o < kOutcomes; o++) {
                r[rule][o] = mpq_class(static_cast<unsigned long>(c.by_flips.begin()->second[rule][o]), total);
                r[rule][o].canonicalize();
            }
        }
        return r;
    }
    const engine::Decimal d = engine::decimal_of(s.ber);
    mpz_class den;
    mpz_ui_pow_ui(den.get_mpz_t(), 10, static_cast<unsigned long>(d.scale));
    const mpq_class p(mpz_class(d.digits), den);
    const int bits = 8 * s.free_bytes();
    unsigned long configs = 0;  // marked-byte configurations: sets times values
    for (int o = 0; o < kOutcomes; o++) {
        configs += c.by_flips.at(0)[0][o];
    }
    for (const auto& [flips, slot] : c.by_flips) {
        mpq_class weight = 1;
        for (int i = 0; i < flips; i++) {
            weight *= p;
        }
        for (int i = flips; i < bits; i++) {
            weight *= 1 - p;
        }
        for (int rule = 0; rule < 2; rule++) {
            for (int o = 0; o < kOutcomes; o++) {
                r[rule][o] += weight * mpz_class(static_cast<unsigned long>(slot[rule][o]));
            }
        }
    }
    for (auto& rule : r) {
        for (mpq_class& q : rule) {
            q /= configs;
            q.canonicalize();
        }
    }
    return r;
}

void expect_exact_matches_enumeration(const engine::Scenario& s)
{
    const auto brute = rates(s, enumerate(s));
    const engine::ExactPair& exact = engine::exact_rates(s, 4);
    const char* names[] = {"dce", "due", "dme", "gs", "clean"};
    for (int rule = 0; rule < 2; rule++) {
        const engine::ExactRates& e = exact[static_cast<std::size_t>(rule)];
        const mpq_class got[] = {e.dce, e.due, e.dme, e.gs, e.clean};
        for (int o = 0; o < kOutcomes; o++) {
            EXPECT_EQ(got[o], brute[static_cast<std::size_t>(rule)][static_cast<std::size_t>(o)])
                << engine::label(s) << " in " << s.length << " bytes, " << s.erasures << " marked, "
                << engine::rule_name(rule) << " " << names[o] << ": exact " << got[o].get_str() << ", counted "
                << brute[static_cast<std::size_t>(rule)][static_cast<std::size_t>(o)].get_str();
        }
    }
}

constexpr Component S = Component::S;
constexpr Component B = Component::B;
constexpr Component D = Component::D;
constexpr Component N = Component::N;
constexpr Component P = Component::P;

// One test per scenario, so that CTest runs them side by side.
class ExactAgainstEnumeration : public testing::TestWithParam<engine::Scenario> {};

TEST_P(ExactAgainstEnumeration, EveryPatternThroughTheCodec)
{
    expect_exact_matches_enumeration(GetParam());
}

std::string scenario_name(const testing::TestParamInfo<engine::Scenario>& info)
{
    const engine::Scenario& s = info.param;
    std::string name = "N" + std::to_string(s.length) + "E" + std::to_string(s.erasures) + "_" +
                       engine::model_name(s.model) + "_";
    if (s.model == Model::pattern) {
        name += engine::pattern_text(s.pattern);
    } else if (s.model == Model::ber) {
        name += s.ber;
    } else {
        name += std::to_string(s.k);
    }
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    NoErasures, ExactAgainstEnumeration,
    testing::Values(scenario(3, 0, Model::bytes, 1), scenario(3, 0, Model::bytes, 2), scenario(4, 0, Model::bytes, 2),
                    scenario(3, 0, Model::bits, 1), scenario(3, 0, Model::bits, 2), scenario(3, 0, Model::bits, 3),
                    scenario(4, 0, Model::bits, 5), scenario(3, 0, Model::pattern, 0, {S}),
                    scenario(3, 0, Model::pattern, 0, {B}), scenario(3, 0, Model::pattern, 0, {D}),
                    scenario(3, 0, Model::pattern, 0, {N}), scenario(3, 0, Model::pattern, 0, {P}),
                    scenario(3, 0, Model::pattern, 0, {S, B}), scenario(3, 0, Model::pattern, 0, {B, B}),
                    scenario(3, 0, Model::pattern, 0, {P, N}), scenario(3, 0, Model::pattern, 0, {S, D, B}),
                    scenario(3, 0, Model::ber, 0, {}, "0.001"), scenario(3, 0, Model::ber, 0, {}, "0.5")),
    scenario_name);

INSTANTIATE_TEST_SUITE_P(
    OneMarkedByte, ExactAgainstEnumeration,
    testing::Values(scenario(3, 1, Model::bytes, 1), scenario(3, 1, Model::bytes, 2), scenario(3, 1, Model::bits, 1),
                    scenario(3, 1, Model::bits, 2), scenario(4, 1, Model::bits, 2), scenario(3, 1, Model::pattern, 0, {S}),
                    scenario(3, 1, Model::pattern, 0, {B}), scenario(3, 1, Model::pattern, 0, {D}),
                    scenario(3, 1, Model::pattern, 0, {N}), scenario(3, 1, Model::pattern, 0, {P}),
                    scenario(3, 1, Model::pattern, 0, {S, B}), scenario(3, 1, Model::ber, 0, {}, "0.01")),
    scenario_name);

INSTANTIATE_TEST_SUITE_P(
    TwoMarkedBytes, ExactAgainstEnumeration,
    testing::Values(scenario(3, 2, Model::bytes, 1), scenario(3, 2, Model::bits, 1), scenario(3, 2, Model::bits, 3),
                    scenario(3, 2, Model::bits, 8), scenario(4, 2, Model::bits, 1), scenario(3, 2, Model::pattern, 0, {B}),
                    scenario(3, 2, Model::pattern, 0, {D}), scenario(3, 2, Model::pattern, 0, {N}),
                    scenario(3, 2, Model::pattern, 0, {P}), scenario(4, 2, Model::pattern, 0, {B, P}),
                    scenario(3, 2, Model::ber, 0, {}, "0.25")),
    scenario_name);

// The closed form for two erasures rests on what the codec does with them:
// it accepts every nonzero syndrome pair and changes exactly the two marked
// bytes, to the one pattern on them that has those syndromes.
TEST(TwoErasures, TheCodecAcceptsAndFillsTheMarkedBytes)
{
    initialize_ecc();
    const struct {
        int n;
        int i;
        int j;
    } cases[] = {{3, 0, 2}, {5, 1, 3}, {18, 0, 17}, {18, 4, 5}, {255, 0, 254}, {255, 100, 37}};
    for (const auto& c : cases) {
        const int erasures[2] = {c.n - 1 - c.i, c.n - 1 - c.j};
        std::vector<unsigned char> word(static_cast<std::size_t>(c.n));
        for (int s = 1; s < 65536; s++) {
            std::fill(word.begin(), word.end(), 0);
            synBytes[0] = s >> 8;
            synBytes[1] = s & 0xFF;
            ASSERT_EQ(correct_errors_erasures(word.data(), c.n, 2, erasures), 1) << c.n << " s " << s;
            for (int b = 0; b < c.n; b++) {
                if (b != c.i && b != c.j) {
                    ASSERT_EQ(word[static_cast<std::size_t>(b)], 0) << c.n << " byte " << b;
                }
            }
            decode_data(word.data(), c.n);
            ASSERT_EQ(synBytes[0] << 8 | synBytes[1], s) << c.n << " bytes, syndromes " << s;
        }
    }
}

// Undetected errors of the bytes model against the weight distribution of
// an MDS code, on words far beyond enumeration. Whatever bytes are marked,
// a trial's errors are w = k + E bytes, each uniform in 1..255, on a uniform
// support; the word is undetected exactly when they form a codeword, and an
// [n, n - 2] MDS code over GF(q) has on every support of w bytes the same
// number of codewords, sum_{j=0}^{w-3} (-1)^j C(w, j) (q^(w-2-j) - 1)
// (MacWilliams and Sloane, The Theory of Error-Correcting Codes, ch. 11,
// Theorem 6, divided by C(n, w)). So gs = that / 255^w; and with both parity
// bytes marked no word is refused or corrected, so dme = 1 - gs.
TEST(ExactRates, UndetectedErrorsFollowTheMdsWeightDistribution)
{
    const auto codewords_on = [](int w) {
        mpz_class sum = 0;
        for (int j = 0; j <= w - 3; j++) {
            mpz_class c;
            mpz_bin_uiui(c.get_mpz_t(), static_cast<unsigned long>(w), static_cast<unsigned long>(j));
            mpz_class q;
            mpz_ui_pow_ui(q.get_mpz_t(), 256, static_cast<unsigned long>(w - 2 - j));
            sum += (j % 2 == 0 ? 1 : -1) * c * (q - 1);
        }
        return sum;
    };
    const struct {
        int length;
        int erasures;
    } cases[] = {{7, 0}, {7, 1}, {7, 2}, {18, 0}, {18, 2}, {40, 2}};
    for (const auto& c : cases) {
        for (int k = 1; k <= c.length - c.erasures; k++) {
            const engine::Scenario s = scenario(c.length, c.erasures, Model::bytes, k);
            const int w = k + c.erasures;
            mpz_class all;
            mpz_ui_pow_ui(all.get_mpz_t(), 255, static_cast<unsigned long>(w));
            mpq_class expected(codewords_on(w), all);
            expected.canonicalize();
            for (const int rule : {as_built, bounded}) {
                const engine::ExactRates& e = engine::exact_rates(s, 4)[static_cast<std::size_t>(rule)];
                EXPECT_EQ(e.gs, expected) << testing::PrintToString(s) << " rule " << rule;
                if (c.erasures == 2) {
                    EXPECT_EQ(e.dce, 0) << testing::PrintToString(s);
                    EXPECT_EQ(e.due, 0) << testing::PrintToString(s);
                    EXPECT_EQ(e.dme, 1 - expected) << testing::PrintToString(s);
                }
            }
        }
    }
}

// Two marked bytes with three and four free components, on words of 5 and 6
// bytes, beyond the enumeration of words above: a word is undetected exactly
// when the free errors' syndrome equals the marked bytes', so counting, for
// every marked pair, the marked values and the free placements and values
// by syndrome (each byte's syndrome from the codec, added as the code is
// linear) gives P(gs) exactly. The codec accepts every other word and
// rewrites the marked bytes alone (TheCodecAcceptsAndFillsTheMarkedBytes), and
// the free bytes always keep an error: dme = 1 - gs.
TEST(TwoErasures, UndetectedPatternsMatchAnEnumerationOfSyndromes)
{
    using C = Component;
    const struct {
        int length;
        std::vector<Component> pattern;
    } cases[] = {
        {5, {C::S, C::B, C::D}}, {5, {C::N, C::P, C::S}}, {6, {C::B, C::D, C::P}}, {6, {C::P, C::P, C::P, C::N}},
    };
    for (const auto& c : cases) {
        const int n = c.length;
        initialize_ecc();
        std::vector<std::array<int, 256>> syn(static_cast<std::size_t>(n));
        for (int i = 0; i < n; i++) {
            for (int v = 0; v < 256; v++) {
                unsigned char word[8] = {};
                word[i] = static_cast<unsigned char>(v);
                decode_data(word, n);
                syn[static_cast<std::size_t>(i)][static_cast<std::size_t>(v)] = synBytes[0] << 8 | synBytes[1];
            }
        }
        mpz_class undetected = 0;
        mpz_class all = 0;
        for (int a = 0; a < n; a++) {
            for (int b = a + 1; b < n; b++) {
                std::vector<std::uint64_t> marked(65536, 0);
                for (int v1 = 1; v1 < 256; v1++) {
                    for (int v2 = 1; v2 < 256; v2++) {
                        marked[static_cast<std::size_t>(syn[static_cast<std::size_t>(a)][static_cast<std::size_t>(v1)] ^
                                                        syn[static_cast<std::size_t>(b)][static_cast<std::size_t>(v2)])]++;
                    }
                }
                // Every placement of the components on distinct free bytes, with every value.
                std::vector<std::uint64_t> free(65536, 0);
                std::uint64_t placements = 0;
                std::vector<bool> used(static_cast<std::size_t>(n), false);
                used[static_cast<std::size_t>(a)] = used[static_cast<std::size_t>(b)] = true;
                const std::function<void(std::size_t, int)> place = [&](std::size_t k, int s) {
                    if (k == c.pattern.size()) {
                        free[static_cast<std::size_t>(s)]++;
                        placements++;
                        return;
                    }
                    for (int i = 0; i < n; i++) {
                        if (used[static_cast<std::size_t>(i)]) {
                            continue;
                        }
                        used[static_cast<std::size_t>(i)] = true;
                        for (const unsigned char v : engine::component_values(c.pattern[k])) {
                            place(k + 1, s ^ syn[static_cast<std::size_t>(i)][v]);
                        }
                        used[static_cast<std::size_t>(i)] = false;
                    }
                };
                place(0, 0);
                for (std::size_t s = 0; s < marked.size(); s++) {
                    undetected += mpz_class(static_cast<unsigned long>(marked[s])) * static_cast<unsigned long>(free[s]);
                }
                all += mpz_class(65025UL) * static_cast<unsigned long>(placements);
            }
        }
        mpq_class gs(undetected, all);
        gs.canonicalize();
        const engine::Scenario s = scenario(n, 2, Model::pattern, 0, c.pattern);
        for (const int rule : {as_built, bounded}) {
            const engine::ExactRates& e = engine::exact_rates(s, 4)[static_cast<std::size_t>(rule)];
            EXPECT_EQ(e.gs, gs) << testing::PrintToString(s);
            EXPECT_EQ(e.dme, 1 - gs) << testing::PrintToString(s);
            EXPECT_EQ(e.dce, 0) << testing::PrintToString(s);
            EXPECT_EQ(e.due, 0) << testing::PrintToString(s);
        }
    }
}

TEST(Krawtchouk, RecurrenceMatchesTheSum)
{
    for (const int n : {8, 16, 24}) {
        for (const int k : {0, 1, 2, 5, n / 2, n}) {
            const std::vector<mpz_class> K = engine::krawtchouk(n, k);
            for (int x = 0; x <= n; x++) {
                mpz_class sum = 0;
                for (int j = 0; j <= k; j++) {
                    mpz_class a;
                    mpz_class b;
                    mpz_bin_uiui(a.get_mpz_t(), static_cast<unsigned long>(x), static_cast<unsigned long>(j));
                    if (k - j > n - x) {
                        continue;
                    }
                    mpz_bin_uiui(b.get_mpz_t(), static_cast<unsigned long>(n - x), static_cast<unsigned long>(k - j));
                    sum += (j % 2 == 0 ? 1 : -1) * a * b;
                }
                EXPECT_EQ(K[static_cast<std::size_t>(x)], sum) << "n " << n << " k " << k << " x " << x;
            }
        }
    }
}

}  // namespace
