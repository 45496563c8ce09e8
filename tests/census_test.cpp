// The census's exact rates of the as-built and bounded rules against a brute
// force through the codec over GF(16): every error pattern of every weight,
// every marked position and value, decoded and scored as a trial is.
#include "exact/census.h"
#include "exact/mds.h"
#include "codes/parity_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr int kBits = 4;
constexpr int kPoly = 0x13;  // x^4 + x + 1
constexpr int kQ = 1 << kBits;

// counts[k][rule]: dce, due, dme, gs of the patterns with k free errors.
using Counts = std::vector<std::array<std::array<long, 4>, engine::kRules>>;

// Tallies every nonzero pattern on the unmarked positions, indexed by its weight k; the error at a
// marked position is not part of k. Handles at most one erasure, and a length of at most 16, the
// size of word.
Counts brute_force(const engine::ParityCode& code, int erasures)
{
    const int n = code.length;
    Counts counts(static_cast<std::size_t>(n + 1));
    const int positions = erasures == 0 ? 1 : n;
    for (int marked = 0; marked < positions; marked++) {
        // Locations count from the end of the word: with n = 5, index 0 is location 4.
        const int marked_loc = n - 1 - marked;
        std::vector<int> free;
        for (int i = 0; i < n; i++) {
            if (erasures == 0 || i != marked) {
                free.push_back(i);
            }
        }
        // One word per filling of the free positions: 16^5 = 1048576 for length 5 without
        // erasures, which is why the codes tested are this short.
        long words = 1;
        for (std::size_t i = 0; i < free.size(); i++) {
            words *= kQ;
        }
        // Without erasures the body runs once and value goes unused. With one, the marked position
        // takes each of the 15 nonzero values, so it is always in error.
        for (int value = 1; value < (erasures == 0 ? 2 : kQ); value++) {
            // Starting at 1 leaves out the pattern without free errors, so counts[0] stays empty.
            for (long w = 1; w < words; w++) {
                // The sent word is the zero codeword: the outcome depends on
                // the error alone.
                unsigned char word[16] = {};
                int k = 0;
                for (std::size_t i = 0; i < free.size(); i++) {
                    // Each free position takes one base-16 digit of w: w = 0x203 puts 3 in the
                    // first, 0 in the second and 2 in the third, giving k = 2.
                    word[free[i]] = static_cast<unsigned char>((w >> (kBits * i)) & (kQ - 1));
                    k += word[free[i]] != 0 ? 1 : 0;
                }
                if (erasures != 0) {
                    word[marked] = static_cast<unsigned char>(value);
                }
                auto& at = counts[static_cast<std::size_t>(k)];
                int s[engine::kMaxParity];
                engine::parity_syndromes(code, word, s);
                // The word is nonzero here, so zero syndromes mean it is another codeword:
                // undetected under both rules.
                if (engine::parity_syndromes_zero(code, s)) {
                    at[engine::as_built][3]++;
                    at[engine::bounded][3]++;
                    continue;
                }
                engine::ParityDecode d;
                if (!engine::parity_correct(code, s, erasures, &marked_loc, engine::Acceptance::as_built, word, d)) {
                    at[engine::as_built][1]++;
                    at[engine::bounded][1]++;
                    continue;
                }
                // The correction was made in word itself, and the sent word is all zero, so any
                // byte left over means a wrong result.
                bool restored = true;
                for (int i = 0; i < n; i++) {
                    restored = restored && word[i] == 0;
                }
                if (restored) {
                    at[engine::as_built][0]++;
                    at[engine::bounded][0]++;
                    continue;
                }
                at[engine::as_built][2]++;
                // The syndromes in s predate the correction and must be taken again. If they are
                // now zero, the word became a wrong codeword and is a dme under both rules; if
                // not, bounded counts it as refused while as_built keeps the dme.
                engine::parity_syndromes(code, word, s);
                at[engine::bounded][engine::parity_syndromes_zero(code, s) ? 2 : 1]++;
            }
        }
    }
    return counts;
}

// GMP compares rationals correctly only in lowest terms, so 6/4 has to become 3/2 first. b must
// not be zero.
mpq_class fraction(long a, long b)
{
    mpq_class q(a, b);
    q.canonicalize();
    return q;
}

TEST(Census, RatesEqualABruteForceThroughTheCodecOverGf16)
{
    struct Case {
        int length;
        int parity;
        int erasures;
    };
    for (const Case c : {Case{5, 4, 0}, Case{5, 3, 0}, Case{5, 4, 1}, Case{4, 3, 1}}) {
        engine::ParityCode code;
        ASSERT_TRUE(engine::parity_code_init(code, c.parity, c.length, kBits, kPoly));
        const engine::Census census = engine::take_census(code, c.erasures, 2);
        const Counts counts = brute_force(code, c.erasures);
        // An erased position cannot hold a free error, so length 5 with one erasure ends at k = 4.
        for (int k = 1; k <= c.length - c.erasures; k++) {
            const engine::ExactPair rates = engine::census_rates(census, k);
            const auto& at = counts[static_cast<std::size_t>(k)];
            for (int rule = 0; rule < engine::kRules; rule++) {
                // Every pattern adds one to each rule, so both rules share this total. For length
                // 5, no erasures and k = 1 it is 5 * 15 = 75. Dividing by it weighs all patterns
                // equally, as the trials' uniform draws do.
                const long all = at[rule][0] + at[rule][1] + at[rule][2] + at[rule][3];
                const std::string where = "N=" + std::to_string(c.length) + " P=" + std::to_string(c.parity) +
                                          " E=" + std::to_string(c.erasures) + " k=" + std::to_string(k) +
                                          " " + engine::rule_name(rule);
                const engine::ExactRates& e = rates[static_cast<std::size_t>(rule)];
                // Both sides are exact fractions, so they are compared for equality with no
                // tolerance.
                EXPECT_EQ(e.dce, fraction(at[rule][0], all)) << where;
                EXPECT_EQ(e.due, fraction(at[rule][1], all)) << where;
                EXPECT_EQ(e.dme, fraction(at[rule][2], all)) << where;
                EXPECT_EQ(e.gs, fraction(at[rule][3], all)) << where;
            }
        }
    }
}

TEST(Census, SurvivesItsTextAndRefusesDamagedText)
{
    engine::ParityCode code;
    ASSERT_TRUE(engine::parity_code_init(code, 4, 7, kBits, kPoly));
    const engine::Census census = engine::take_census(code, 1, 1);
    engine::Census back;
    // The assertion stops the test here if parsing fails, before the fields of back are compared.
    ASSERT_TRUE(engine::parse_census(engine::census_text(census), &back));
    EXPECT_EQ(back.classes, census.classes);
    EXPECT_EQ(back.length, 7);
    EXPECT_EQ(back.parity, 4);
    EXPECT_EQ(back.erasures, 1);
    const std::string text = engine::census_text(census);
    // One text loses its last 4 characters. The next has its first 14 replaced by 14 others, so
    // everything after them stays where it was.
    std::vector<std::string> damaged_texts = {text.substr(0, text.size() - 4),
                                              std::string("rs18 census 0\n") + text.substr(14), std::string()};
    // Each label of the header wrong on its own: a cache written by something
    // else is retaken, not read.
    for (const std::string label : {"census", "length", "parity", "erasures", "field"}) {
        std::string bad = text;
        const std::size_t at = bad.find(label + " ");
        // Guards the replacement below, which would throw if the label were not in the text.
        ASSERT_NE(at, std::string::npos) << label;
        // Only the name changes and its value stays, as in "length 7" becoming "lengths 7", so a
        // parser that skipped over the labels and read just the numbers would fail this test.
        bad.replace(at, label.size(), label + "s");
        damaged_texts.push_back(bad);
    }
    for (const std::string& bad : damaged_texts) {
        engine::Census damaged;
        EXPECT_FALSE(engine::parse_census(bad, &damaged)) << bad.substr(0, 60);
    }
}

}  // namespace
