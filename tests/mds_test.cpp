// The closed-form rates of a bounded-distance decoder against a brute force
// over every word of a Reed-Solomon code over GF(8), and against the rates
// of RS(18,16) derived by hand.
#include "exact/mds.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

// GF(8) from x^3 + x + 1, alpha = 2: small enough that every word of a code
// of length 7 can be listed.
constexpr int kQ = 8;

int mul8_bits(int a, int b)
{
    int p = 0;
    for (; b != 0; b >>= 1) {
        if ((b & 1) != 0) {
            p ^= a;
        }
        a <<= 1;
        if ((a & 8) != 0) {
            a ^= 0xB;
        }
    }
    return p;
}

// The words of a code as base-8 numbers, digit i the byte i.
int mul8(int a, int b)
{
    static const std::array<std::array<int, 8>, 8> table = [] {
        std::array<std::array<int, 8>, 8> t{};
        for (int x = 0; x < 8; x++) {
            for (int y = 0; y < 8; y++) {
                t[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)] = mul8_bits(x, y);
            }
        }
        return t;
    }();
    return table[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
}

int index_of(const std::vector<int>& word)
{
    int v = 0;
    for (auto it = word.rbegin(); it != word.rend(); ++it) {
        v = v * kQ + *it;  // kQ = 2^3: byte i in bits 3i..3i+2
    }
    return v;
}

// Every codeword of RS(n, n - parity) over GF(8): the messages times the
// generator (x + alpha)...(x + alpha^parity).
std::vector<int> codewords(int n, int parity)
{
    std::vector<int> g{1};
    int root = 1;
    for (int i = 1; i <= parity; i++) {
        root = mul8(root, 2);
        std::vector<int> next(g.size() + 1, 0);
        for (std::size_t j = 0; j < g.size(); j++) {
            next[j] ^= mul8(g[j], root);
            next[j + 1] ^= g[j];
        }
        g = next;
    }
    std::vector<int> words;
    const int messages = [&] {
        int m = 1;
        for (int i = 0; i < n - parity; i++) {
            m *= kQ;
        }
        return m;
    }();
    for (int m = 0; m < messages; m++) {
        std::vector<int> c(static_cast<std::size_t>(n), 0);
        for (int i = 0, v = m; i < n - parity; i++, v /= kQ) {
            for (std::size_t j = 0; j < g.size(); j++) {
                c[static_cast<std::size_t>(i) + j] ^= mul8(v % kQ, g[j]);
            }
        }
        words.push_back(index_of(c));
    }
    return words;
}

int digit(int word, int i)
{
    return (word >> (3 * i)) & 7;
}

// Bytes 0..erasures-1 are the marked ones. Every word is decoded as a
// bounded-distance decoder does: to the codeword within radius on the free
// bytes, if there is one; the rates then weigh the words as the trials draw
// them.
// Entry k of the result is for k errors.
std::vector<engine::ExactRates> brute_force(int n, int parity, int erasures, int radius)
{
    int words = 1;
    for (int i = 0; i < n; i++) {
        words *= kQ;
    }
    enum : std::uint8_t { due, dce, dme, gs };
    std::vector<std::uint8_t> verdict(static_cast<std::size_t>(words), due);
    const std::vector<int> code = codewords(n, parity);
    // Byte i is bits 3i..3i+2 of a word's index, so adding words is XOR.
    std::vector<int> near;  // the words within radius of zero on the free bytes
    for (int w = 0; w < words; w++) {
        int distance = 0;
        for (int i = erasures; i < n; i++) {
            distance += digit(w, i) != 0 ? 1 : 0;
        }
        if (distance <= radius) {
            near.push_back(w);
        }
    }
    for (int c : code) {
        for (int x : near) {
            verdict[static_cast<std::size_t>(c ^ x)] = c == 0 ? dce : dme;
        }
    }
    for (int c : code) {
        if (c != 0) {
            verdict[static_cast<std::size_t>(c)] = gs;
        }
    }
    std::vector<std::array<long, 4>> counts(static_cast<std::size_t>(n + 1), std::array<long, 4>{});
    for (int w = 0; w < words; w++) {
        bool marked = true;
        int weight = 0;
        for (int i = 0; i < n; i++) {
            if (i < erasures) {
                marked = marked && digit(w, i) != 0;
            } else {
                weight += digit(w, i) != 0 ? 1 : 0;
            }
        }
        if (marked) {
            counts[static_cast<std::size_t>(weight)][verdict[static_cast<std::size_t>(w)]]++;
        }
    }
    std::vector<engine::ExactRates> rates;
    for (const std::array<long, 4>& c : counts) {
        const long drawn = c[due] + c[dce] + c[dme] + c[gs];
        engine::ExactRates r;
        if (drawn == 0) {  // no word of this weight: all bytes marked
            rates.push_back(r);
            continue;
        }
        r.due = mpq_class(c[due], drawn);
        r.dce = mpq_class(c[dce], drawn);
        r.dme = mpq_class(c[dme], drawn);
        r.gs = mpq_class(c[gs], drawn);
        for (mpq_class* q : {&r.due, &r.dce, &r.dme, &r.gs}) {
            q->canonicalize();
        }
        rates.push_back(r);
    }
    return rates;
}

TEST(BoundedDistanceRates, EqualABruteForceOverEveryWordOfSmallCodes)
{
    struct Code {
        int n;
        int parity;
    };
    for (const Code c : {Code{6, 2}, Code{6, 3}, Code{6, 4}, Code{7, 4}, Code{5, 5}}) {
        for (int e = 0; e <= c.parity; e++) {
            for (int radius = 0; 2 * radius + e <= c.parity; radius++) {
                const std::vector<engine::ExactRates> all = brute_force(c.n, c.parity, e, radius);
                for (int k = 1; k <= c.n - e; k++) {
                    const engine::ExactRates& want = all[static_cast<std::size_t>(k)];
                    const engine::ExactRates got = engine::bounded_distance_rates(kQ, c.n, c.parity, e, radius, k);
                    const std::string at = "RS(" + std::to_string(c.n) + "," + std::to_string(c.n - c.parity) +
                                           ") E=" + std::to_string(e) + " T=" + std::to_string(radius) +
                                           " k=" + std::to_string(k);
                    EXPECT_EQ(got.dce, want.dce) << at;
                    EXPECT_EQ(got.due, want.due) << at;
                    EXPECT_EQ(got.dme, want.dme) << at;
                    EXPECT_EQ(got.gs, want.gs) << at;
                    EXPECT_EQ(got.clean, 0) << at;
                }
            }
        }
    }
}

TEST(BoundedDistanceRates, ThreeErrorsInRs1816AsDerivedByHand)
{
    // 255 of the 255^3 value triples give a codeword; 253 reach each of the
    // 4,590 syndrome pairs of a single error inside the word, and one more
    // each of the 3 * 255 of the positions hit.
    const engine::ExactRates r = engine::bounded_distance_rates(256, 18, 2, 0, 1, 3);
    EXPECT_EQ(r.gs, mpq_class(1, 65025));
    mpq_class dme(253 * 4590 + 3 * 255, 255 * 255 * 255);
    dme.canonicalize();
    EXPECT_EQ(r.dme, dme);
    EXPECT_EQ(r.dce, 0);
    EXPECT_EQ(r.dce + r.due + r.dme + r.gs, 1);
}

TEST(BoundedDistanceRates, MdsWeightsSumToTheCodeSize)
{
    // RS(36,32): 256^32 codewords, none of weight 1..4.
    mpz_class sum = 0;
    for (long w = 0; w <= 36; w++) {
        const mpz_class a = engine::mds_weight_count(256, 36, 5, w);
        if (w >= 1 && w <= 4) {
            EXPECT_EQ(a, 0) << w;
        }
        EXPECT_GE(a, 0) << w;
        sum += a;
    }
    mpz_class size;
    mpz_ui_pow_ui(size.get_mpz_t(), 256, 32);
    EXPECT_EQ(sum, size);
    // A weight-5 codeword of RS(36,32) on a given support: 255 of them.
    EXPECT_EQ(engine::mds_weight_count(256, 36, 5, 5), 255 * mpz_class(376992));
}

// Every word of length n over GF(8) sorted by its syndrome under the
// parity-check columns v_i * (X_i, X_i^2, ..., X_i^r), X_i = alpha^i: the
// columns of RS(n, n - r) scaled by multipliers, any r of them independent.
TEST(BoundedDistanceRates, PatternsPerSyndromeFollowFromTheLowWeights)
{
    const int n = 7;
    int alpha[7];
    for (int i = 0, a = 1; i < 7; i++, a = mul8(a, 2)) {
        alpha[i] = a;
    }
    for (const int r : {2, 3, 4}) {
        for (const bool scaled : {false, true}) {
            int syndromes = 1;
            for (int j = 0; j < r; j++) {
                syndromes *= kQ;
            }
            int words = 1;
            for (int i = 0; i < n; i++) {
                words *= kQ;
            }
            // count[S][w]: the words of weight w with syndrome S.
            std::vector<std::array<long, 8>> count(static_cast<std::size_t>(syndromes), std::array<long, 8>{});
            for (int w = 0; w < words; w++) {
                int syndrome = 0;
                int weight = 0;
                for (int i = 0; i < n; i++) {
                    const int e = digit(w, i);
                    if (e == 0) {
                        continue;
                    }
                    weight++;
                    int term = scaled ? mul8(e, alpha[(3 * i + 1) % 7]) : e;
                    for (int j = 0; j < r; j++) {
                        term = mul8(term, alpha[i]);
                        syndrome ^= term << (3 * j);
                    }
                }
                count[static_cast<std::size_t>(syndrome)][static_cast<std::size_t>(weight)]++;
            }
            for (int k = 0; k <= n; k++) {
                EXPECT_EQ(engine::mds_weight_count(kQ, n, r + 1, k), count[0][static_cast<std::size_t>(k)]) << k;
            }
            // Syndromes with the same low weights have the same counts.
            std::map<std::vector<long>, std::array<long, 8>> seen;
            for (int sy = 1; sy < syndromes; sy++) {
                const std::array<long, 8>& c = count[static_cast<std::size_t>(sy)];
                const std::vector<long> low(c.begin(), c.begin() + r);
                const auto [at, added] = seen.emplace(low, c);
                ASSERT_EQ(at->second, c) << "r=" << r << " scaled=" << scaled << " S=" << sy;
                if (!added) {
                    continue;
                }
                for (int k = 1; k <= n; k++) {
                    ASSERT_EQ(engine::patterns_with_syndrome(kQ, n, r, k, low), c[static_cast<std::size_t>(k)])
                        << "r=" << r << " scaled=" << scaled << " S=" << sy << " k=" << k;
                }
            }
            EXPECT_GE(seen.size(), static_cast<std::size_t>(r));
        }
    }
}

}  // namespace
