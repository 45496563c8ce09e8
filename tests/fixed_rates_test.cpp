// The rates the code's structure fixes (exact/fixed.h) against every error
// pattern of small codes decoded by the generic codec: each claimed rate is
// 0 or 1 over the whole enumeration, and on these codes every rate left
// unclaimed lies strictly between, so that no claim is missing either.
#include "codes/parity_codec.h"
#include "exact/fixed.h"
#include "model/plan.h"
#include "model/scenario.h"
#include "model/trial.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using engine::ParityCode;
using engine::Scenario;

// Counts of dce, due, dme, gs, sdc (kOutcomeNames' order) for each rule.
struct Counts {
    std::uint64_t patterns = 0;
    std::uint64_t n[engine::kMaxRules][5] = {};
};

// Scores one error pattern as the generic codec's trials do. The decode
// reads only the syndromes and XORs its values in, so the outcome of a
// pattern is the same for every sent codeword: the sent word is 0 here.
void score(const ParityCode& c, const Scenario& s, const unsigned char error[], const int erasures[], Counts& out)
{
    const int n = c.length;
    unsigned char word[256];
    for (int i = 0; i < n; i++) {
        word[i] = error[i];
    }
    out.patterns++;
    int syndromes[engine::kMaxParity];
    engine::parity_syndromes(c, word, syndromes);
    if (engine::parity_syndromes_zero(c, syndromes)) {
        for (auto& rule : out.n) {
            rule[3]++;  // the patterns here are nonzero: never clean
            rule[4]++;
        }
        return;
    }
    engine::ParityDecode d;
    engine::parity_decode(c, syndromes, s.erasures, erasures, d);
    bool same = false;
    if (d.as_built_ok) {
        engine::parity_apply(c, d, engine::Acceptance::as_built, word);
        same = true;
        for (int i = 0; i < n; i++) {
            same = same && word[i] == 0;
        }
    }
    const int radius = s.radius();
    const bool accepts[engine::kMaxRules] = {
        engine::parity_rule_accepts(c, engine::ParityRule::as_built, radius, syndromes, d),
        engine::parity_rule_accepts(c, engine::ParityRule::bounded, radius, syndromes, d),
        d.as_built_ok && engine::parity_rule_accepts(c, engine::ParityRule::strict, radius, syndromes, d),
    };
    for (int r = 0; r < engine::kMaxRules; r++) {
        if (!accepts[r]) {
            out.n[r][1]++;
        } else if (same) {
            out.n[r][0]++;
        } else {
            out.n[r][2]++;
            out.n[r][4]++;
        }
    }
}

// Calls each(first, count) for every subset of count indices below n,
// ascending, in first[].
template <typename F>
void subsets(int n, int count, F each)
{
    std::vector<int> at(static_cast<std::size_t>(count));
    for (int i = 0; i < count; i++) {
        at[static_cast<std::size_t>(i)] = i;
    }
    for (;;) {
        each(at);
        int i = count - 1;
        while (i >= 0 && at[static_cast<std::size_t>(i)] == n - count + i) {
            i--;
        }
        if (i < 0) {
            return;
        }
        at[static_cast<std::size_t>(i)]++;
        for (int j = i + 1; j < count; j++) {
            at[static_cast<std::size_t>(j)] = at[static_cast<std::size_t>(j - 1)] + 1;
        }
    }
}

// Every pattern of s.erasures marked and s.k hit bytes, all positions and
// all nonzero values: the --errors model.
Counts enumerate_bytes(const ParityCode& c, const Scenario& s)
{
    Counts out;
    const int n = c.length;
    const int e = s.erasures;
    const int w = e + s.k;
    const int top = c.field.order;
    subsets(n, w, [&](const std::vector<int>& hit) {
        subsets(w, e, [&](const std::vector<int>& marked) {
            int erasures[engine::kMaxParity] = {};
            for (int i = 0; i < e; i++) {
                erasures[i] = n - 1 - hit[static_cast<std::size_t>(marked[static_cast<std::size_t>(i)])];
            }
            std::vector<int> value(static_cast<std::size_t>(w), 1);
            for (;;) {
                unsigned char error[256] = {};
                for (int i = 0; i < w; i++) {
                    error[hit[static_cast<std::size_t>(i)]] = static_cast<unsigned char>(value[static_cast<std::size_t>(i)]);
                }
                score(c, s, error, erasures, out);
                int i = 0;
                while (i < w && ++value[static_cast<std::size_t>(i)] > top) {
                    value[static_cast<std::size_t>(i)] = 1;
                    i++;
                }
                if (i == w) {
                    break;
                }
            }
        });
    });
    return out;
}

// Every set of s.k distinct bits of the word flipped: the --bit-errors
// model without marked bytes.
Counts enumerate_bits(const ParityCode& c, const Scenario& s)
{
    Counts out;
    const int bits = c.field.bits;
    subsets(bits * c.length, s.k, [&](const std::vector<int>& flip) {
        unsigned char error[256] = {};
        for (const int f : flip) {
            error[f / bits] = static_cast<unsigned char>(error[f / bits] ^ (1U << (f % bits)));
        }
        score(c, s, error, nullptr, out);
    });
    return out;
}

Scenario point(int parity, int length, int erasures, engine::Model model, int k, int correct = -1)
{
    Scenario s;
    s.parity = parity;
    s.length = length;
    s.erasures = erasures;
    s.model = model;
    s.k = k;
    s.correct = correct;
    return s;
}

std::string name_of(const Scenario& s)
{
    return "RS(" + std::to_string(s.length) + "," + std::to_string(s.length - s.parity) + ") E=" +
           std::to_string(s.erasures) + " " + engine::label(s) +
           (s.correct >= 0 ? " T=" + std::to_string(s.correct) : "");
}

// Small codes over GF(16) (all values) and GF(256) (bits), inside and
// beyond the radius, with and without marked bytes and --correct, at
// weights up to and beyond P: each kind of claim is made, and refused, by
// some case.
TEST(FixedRates, EveryClaimHoldsOverEveryPatternAndNoneIsMissing)
{
    using engine::Model;
    const struct {
        Scenario s;
        int bits;       // the field GF(2^bits)
        bool complete;  // every unclaimed rate lies strictly between 0 and 1 here
    } cases[] = {
        {point(6, 7, 0, Model::bytes, 3), 4, true},     // within the radius: restored
        {point(6, 7, 0, Model::bytes, 3, 1), 4, true},  // beyond T = 1, within P of the sent word: strict refuses
        {point(5, 7, 0, Model::bytes, 3), 4, true},     // beyond the radius, weight P - 2: as-built restores some
        {point(5, 7, 1, Model::bytes, 2), 4, true},     // within, with a marked byte
        {point(5, 6, 1, Model::bytes, 2), 4, true},
        {point(4, 5, 1, Model::bytes, 2), 4, true},     // beyond with a marked byte: 2k + E = P + 1
        {point(4, 5, 0, Model::bytes, 3), 4, true},     // E + T + k = P + 1: strict miscorrects some
        {point(3, 5, 0, Model::bytes, 4), 4, true},     // weight P + 1: codewords among them, nothing restores
        {point(3, 4, 1, Model::bytes, 3), 4, true},     // weight P + 1 with a marked byte
        {point(6, 7, 0, Model::bits, 3), 8, true},      // bits within the radius
        // Four bits, one byte to four: strict restores some. Too few patterns
        // over GF(256) for a miscorrection to show.
        {point(6, 7, 0, Model::bits, 4), 8, false},
    };
    for (const auto& c : cases) {
        const std::string what = name_of(c.s);
        ParityCode code;
        ASSERT_TRUE(engine::parity_code_init(code, c.s.parity, c.s.length, c.bits, c.bits == 4 ? 0x13 : 0x11D));
        const Counts got = c.s.model == Model::bits ? enumerate_bits(code, c.s) : enumerate_bytes(code, c.s);
        ASSERT_GT(got.patterns, 0U) << what;
        int claims = 0;
        for (int r = 0; r < engine::kMaxRules; r++) {
            for (int o = 0; o < 5; o++) {
                const std::uint64_t n = got.n[r][o];
                const std::string rate =
                    what + " " + engine::rule_name(r) + " " + engine::kOutcomeNames[o] + ": " + std::to_string(n) +
                    " of " + std::to_string(got.patterns);
                const int fixed = engine::fixed_rate(c.s, r, o);
                if (fixed == 0) {
                    EXPECT_EQ(n, 0U) << rate << ", claimed 0";
                } else if (fixed == 1) {
                    EXPECT_EQ(n, got.patterns) << rate << ", claimed 1";
                } else {
                    EXPECT_EQ(fixed, -1) << rate;
                    EXPECT_TRUE(!c.complete || (n > 0 && n < got.patterns)) << rate << ", not claimed";
                }
                claims += fixed >= 0 ? 1 : 0;
            }
        }
        EXPECT_GT(claims, 0) << what;
    }
}

// A device pattern's errors are among those of as many byte errors, so it
// has the same claims; a --ber point has none (its weight reaches N > P),
// nor has a point off the generic codec or on the DDR5 stack.
TEST(FixedRates, PatternsAsBytesAndNoneUnderBerOrOffTheGenericCodec)
{
    using engine::Component;
    using engine::Model;
    for (const std::vector<Component>& pattern :
         {std::vector<Component>{Component::S}, {Component::B, Component::D}, {Component::S, Component::N, Component::P},
          {Component::S, Component::S, Component::B, Component::P}}) {
        for (int parity : {3, 5, 6, 8}) {
            for (int erasures = 0; erasures <= 2; erasures++) {
                Scenario s = point(parity, 18, erasures, Model::pattern, 0);
                s.pattern = pattern;
                const Scenario bytes = point(parity, 18, erasures, Model::bytes, static_cast<int>(pattern.size()));
                for (int r = 0; r < engine::kMaxRules; r++) {
                    for (int o = 0; o < engine::kOutcomeCount; o++) {
                        EXPECT_EQ(engine::fixed_rate(s, r, o), engine::fixed_rate(bytes, r, o))
                            << engine::label(s) << " P=" << parity << " E=" << erasures << " " << r << " " << o;
                    }
                }
            }
        }
    }
    Scenario ber = point(8, 18, 1, Model::ber, 0);
    ber.ber = "1e-6";
    ber.p = 1e-6;
    Scenario experiment = point(2, 18, 0, Model::bytes, 1);
    Scenario line = point(6, 10, 0, Model::bytes, 1);
    line.stack = engine::Stack::ddr5;
    for (const Scenario& s : {ber, experiment, line}) {
        for (int r = 0; r < engine::kMaxRules; r++) {
            for (int o = 0; o < engine::kOutcomeCount; o++) {
                EXPECT_EQ(engine::fixed_rate(s, r, o), -1) << engine::label(s) << " " << r << " " << o;
            }
        }
    }
}

}  // namespace
