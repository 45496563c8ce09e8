#include "3-random-errors-1CW-baseline-test-chk.h"
#include "ecc.h"
#include "gf_reference.h"
#include "report_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(Report, ExactText)
{
    const outcome_counts c = {1000000, 0, 929630, 70355, 15};
    EXPECT_EQ(report_text(c),
              "\n total iterations = 1000000 \n "
              "\n total dce = 0 \n "
              "\n total due = 929630 \n "
              "\n total dme = 70355 \n "
              "\n total gs = 15 \n "
              "\n total sdc(dme+gs) = 70370 \n "
              "\n total dce+due+sdc = 1000000 \n ");
}

// Every counter distinct and nonzero, and the trial count apart from their
// sum: a line that shows the wrong counter, or adds one in or leaves one out
// of the totals, shows a wrong number.
TEST(Report, EveryLineShowsItsOwnNumber)
{
    const outcome_counts c = {1000003, 1, 20, 300, 4000};
    EXPECT_EQ(report_text(c),
              "\n total iterations = 1000003 \n "
              "\n total dce = 1 \n "
              "\n total due = 20 \n "
              "\n total dme = 300 \n "
              "\n total gs = 4000 \n "
              "\n total sdc(dme+gs) = 4300 \n "
              "\n total dce+due+sdc = 4321 \n ");
}

// The injection step draws three values with random_local(1, 255), then the
// positions p1, p2, p3 with rand() % 18 and redraws; replayed here by hand.
TEST(Injection, ThreeDistinctNonzeroBytesInDrawOrder)
{
    std::srand(31337);
    for (int trial = 0; trial < 20000; trial++) {
        const unsigned state_seed = static_cast<unsigned>(trial) * 7919U + 1U;
        std::srand(state_seed);
        std::array<unsigned char, kCodewordBytes> word = {};
        inject_three_errors(word.data());

        int changed = 0;
        for (unsigned char b : word) {
            changed += b != 0 ? 1 : 0;
        }
        ASSERT_EQ(changed, 3) << "trial " << trial;

        std::srand(state_seed);
        int value[3];
        for (int& v : value) {
            v = 1 + std::rand() / 8421505;  // 2147483647 / 255 + 1
        }
        int p[3];
        for (int k = 0; k < 3; k++) {
            bool fresh;
            do {
                p[k] = std::rand() % 18;
                fresh = k < 1 || (p[k] != p[0] && (k < 2 || p[k] != p[1]));
            } while (!fresh);
        }
        for (int k = 0; k < 3; k++) {
            ASSERT_EQ(word[static_cast<size_t>(p[k])], value[k]) << "trial " << trial;
        }
    }
}

TEST(TrialLoop, EveryTrialLandsInOneCounterAndRunsRepeat)
{
    std::srand(4242);
    const outcome_counts a = run_trials(30000);
    std::srand(4242);
    const outcome_counts b = run_trials(30000);
    EXPECT_EQ(a.trials, 30000);
    EXPECT_EQ(a.dce + a.due + a.dme + a.gs, a.trials);
    EXPECT_EQ(a.dce, 0);
    EXPECT_EQ(report_text(a), report_text(b));
}

// The exact outcome probabilities of one trial, derived without the codec.
//
// For three distinct locations with X_i = alpha^L_i, the syndromes of the
// error values e are S = sum e_i (X_i, X_i^2): a linear map of rank 2 (any two
// columns form an invertible Vandermonde matrix). Inclusion-exclusion over
// which e_i are zero gives, for the 255^3 nonzero triples, the number that
// reach each S: 255 for S = 0, 254 for S = e (X_i, X_i^2) with e != 0, and
// 253 for every other S (checked by brute force below). The decoder's verdict
// is a function of S alone (ref::classify), so summing the verdicts with those
// weights over the 816 equally likely position sets gives the exact rates.
struct Rates {
    double gs;
    double due;
    double dme;
};

std::array<int, 3> syndrome_weights_by_outcome(int loc1, int loc2, int loc3,
                                               const std::vector<int>& base)
{
    std::array<int, 3> w = {base[0], base[1], base[2]};
    w[static_cast<size_t>(ref::Outcome::undetected)] += 255;
    for (int loc : {loc1, loc2, loc3}) {
        for (int e = 1; e < 256; e++) {
            const ref::Verdict v = ref::classify(ref::mul(e, ref::alpha_pow(loc)),
                                                 ref::mul(e, ref::alpha_pow(2 * loc)), 18);
            w[static_cast<size_t>(v.outcome)] += 1;  // 254 in all, the base gave 253
        }
    }
    return w;
}

std::vector<int> base_weights()
{
    std::vector<int> base(3, 0);
    for (int s0 = 0; s0 < 256; s0++) {
        for (int s1 = 0; s1 < 256; s1++) {
            if (s0 != 0 || s1 != 0) {
                base[static_cast<size_t>(ref::classify(s0, s1, 18).outcome)] += 253;
            }
        }
    }
    return base;
}

Rates exact_rates()
{
    const std::vector<int> base = base_weights();
    double total[3] = {0, 0, 0};
    int sets = 0;
    for (int a = 0; a < 18; a++) {
        for (int b = a + 1; b < 18; b++) {
            for (int c = b + 1; c < 18; c++) {
                const auto w = syndrome_weights_by_outcome(a, b, c, base);
                for (size_t k = 0; k < 3; k++) {
                    total[k] += w[k];
                }
                sets++;
            }
        }
    }
    const double denom = static_cast<double>(sets) * 255.0 * 255.0 * 255.0;
    return {total[static_cast<size_t>(ref::Outcome::undetected)] / denom,
            total[static_cast<size_t>(ref::Outcome::refused)] / denom,
            total[static_cast<size_t>(ref::Outcome::accepted)] / denom};
}

// The weights used above, against a count over every nonzero value triple.
TEST(Statistics, SyndromeWeightsMatchBruteForce)
{
    for (const std::array<int, 3> locs : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{3, 9, 17}}) {
        std::vector<std::array<int, 2>> col[3];
        for (size_t i = 0; i < 3; i++) {
            col[i].resize(256);
            for (int e = 1; e < 256; e++) {
                col[i][static_cast<size_t>(e)] = {ref::mul(e, ref::alpha_pow(locs[i])),
                                                  ref::mul(e, ref::alpha_pow(2 * locs[i]))};
            }
        }
        std::vector<int> hist(65536, 0);
        for (int e1 = 1; e1 < 256; e1++) {
            for (int e2 = 1; e2 < 256; e2++) {
                const int s0 = col[0][static_cast<size_t>(e1)][0] ^ col[1][static_cast<size_t>(e2)][0];
                const int s1 = col[0][static_cast<size_t>(e1)][1] ^ col[1][static_cast<size_t>(e2)][1];
                for (int e3 = 1; e3 < 256; e3++) {
                    const auto& t = col[2][static_cast<size_t>(e3)];
                    hist[static_cast<size_t>(((s0 ^ t[0]) << 8) | (s1 ^ t[1]))]++;
                }
            }
        }
        std::vector<int> expected(65536, 253);
        expected[0] = 255;
        for (size_t i = 0; i < 3; i++) {
            for (int e = 1; e < 256; e++) {
                const auto& t = col[i][static_cast<size_t>(e)];
                expected[static_cast<size_t>((t[0] << 8) | t[1])] = 254;
            }
        }
        ASSERT_EQ(hist, expected) << "locations " << locs[0] << " " << locs[1] << " " << locs[2];
    }
}

TEST(Statistics, MillionTrialsMatchExactRates)
{
    const Rates p = exact_rates();
    // Independent of the positions: gs = 1/255^2, dme = (253*4608 + 765)/255^3.
    EXPECT_DOUBLE_EQ(p.gs, 1.0 / 65025.0);
    EXPECT_DOUBLE_EQ(p.dme, (253.0 * 4608.0 + 765.0) / (255.0 * 255.0 * 255.0));
    EXPECT_DOUBLE_EQ(p.gs + p.due + p.dme, 1.0);

    std::srand(20261222);
    const outcome_counts c = run_trials(kTrials);
    const double n = static_cast<double>(c.trials);
    ASSERT_EQ(c.trials, kTrials);
    EXPECT_EQ(c.dce, 0);
    const struct {
        const char* name;
        std::int64_t count;
        double p;
    } rows[] = {{"gs", c.gs, p.gs}, {"due", c.due, p.due}, {"dme", c.dme, p.dme}};
    for (const auto& r : rows) {
        const double mean = n * r.p;
        const double sd = std::sqrt(n * r.p * (1.0 - r.p));
        EXPECT_NEAR(static_cast<double>(r.count), mean, 5.0 * sd)
            << r.name << ": expected " << mean << " +- " << sd;
        std::printf("%-3s observed %7ld expected %11.3f sd %8.3f\n", r.name,
                    static_cast<long>(r.count), mean, sd);
    }
}

}  // namespace

namespace {

// Pinned results of the program as first built: any change to the drawn error
// patterns or to a verdict changes them. They rest on glibc's rand().
TEST(Pinned, ReportForAFixedSeed)
{
    std::srand(1234567U);
    const outcome_counts c = run_trials(250000);
    EXPECT_EQ(report_text(c),
              "\n total iterations = 250000 \n "
              "\n total dce = 0 \n "
              "\n total due = 232360 \n "
              "\n total dme = 17636 \n "
              "\n total gs = 4 \n "
              "\n total sdc(dme+gs) = 17640 \n "
              "\n total dce+due+sdc = 250000 \n ");
}

// Counters can hide two changes that cancel out; this digest covers every
// trial's injected pattern, the verdict and the word the decoder returned
// (as differences from the sent codeword, so the message plays no part).
TEST(Pinned, EveryPatternAndVerdictForAFixedSeed)
{
    std::uint64_t digest = 14695981039346656037ULL;  // FNV-1a
    auto mix = [&digest](unsigned v) {
        digest = (digest ^ v) * 1099511628211ULL;
    };
    unsigned char message[kMessageBytes];
    for (int i = 0; i < kMessageBytes; i++) {
        message[i] = static_cast<unsigned char>(i * 29 + 3);
    }
    std::srand(7654321U);
    for (int trial = 0; trial < 100000; trial++) {
        unsigned char sent[kCodewordBytes];
        unsigned char received[kCodewordBytes];
        initialize_ecc();
        encode_data(message, kMessageBytes, sent);
        std::copy(sent, sent + kCodewordBytes, received);
        inject_three_errors(received);
        for (int i = 0; i < kCodewordBytes; i++) {
            mix(static_cast<unsigned>(received[i] ^ sent[i]));
        }
        decode_data(received, kCodewordBytes);
        const int detected = check_syndrome();
        const int result = detected != 0 ? correct_errors_erasures(received, kCodewordBytes, 0, nullptr) : 0;
        mix(static_cast<unsigned>(detected * 2 + result));
        for (int i = 0; i < kCodewordBytes; i++) {
            mix(static_cast<unsigned>(received[i] ^ sent[i]));
        }
    }
    EXPECT_EQ(digest, 6082210952966005900ULL);
}

}  // namespace
