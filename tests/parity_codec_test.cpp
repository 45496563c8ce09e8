// The codec with P parity symbols: fields, generator, round trips, equality
// with the experiment's codec at P = 2, and the sound acceptance test against
// the literal one.
#include "ecc.h"
#include "codes/parity_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using engine::Acceptance;
using engine::GaloisField;
using engine::kMaxParity;
using engine::ParityCode;
using engine::ParityDecode;
using engine::ParityRule;

using Bytes = std::vector<unsigned char>;

// Carry-less multiply reduced bit by bit: shares nothing with the codec's tables.
int ref_mul(int a, int b, int bits, int poly)
{
    int p = 0;
    while (b != 0) {
        if ((b & 1) != 0) {
            p ^= a;
        }
        b >>= 1;
        a <<= 1;
        if ((a >> bits) != 0) {
            a ^= poly;
        }
    }
    return p;
}

int ref_pow(int a, int e, int bits, int poly)
{
    int r = 1;
    for (int i = 0; i < e; i++) {
        r = ref_mul(r, a, bits, poly);
    }
    return r;
}

ParityCode make_code(int parity, int length, int bits = 8, int poly = 0x11D)
{
    ParityCode c;
    EXPECT_TRUE(engine::parity_code_init(c, parity, length, bits, poly));
    return c;
}

Bytes random_codeword(const ParityCode& c, std::mt19937& gen)
{
    Bytes msg(static_cast<size_t>(c.length - c.parity));
    for (unsigned char& b : msg) {
        b = static_cast<unsigned char>(gen() % static_cast<unsigned>(c.field.size));
    }
    Bytes word(static_cast<size_t>(c.length));
    engine::parity_encode(c, msg.data(), word.data());
    return word;
}

// Distinct indices in 0 .. n-1, k of them.
std::vector<int> distinct_indices(int n, int k, std::mt19937& gen)
{
    std::vector<int> all(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        all[static_cast<size_t>(i)] = i;
    }
    for (int i = 0; i < k; i++) {
        const auto j = static_cast<size_t>(i) + gen() % static_cast<unsigned>(n - i);
        std::swap(all[static_cast<size_t>(i)], all[j]);
    }
    all.resize(static_cast<size_t>(k));
    return all;
}

unsigned char nonzero_symbol(const ParityCode& c, std::mt19937& gen)
{
    return static_cast<unsigned char>(1 + gen() % static_cast<unsigned>(c.field.order));
}

struct Outcome {
    bool accepted;
    Bytes word;
    ParityDecode d;
};

Outcome decode_word(const ParityCode& c, Bytes word, const std::vector<int>& erasures, Acceptance test)
{
    int syn[kMaxParity];
    engine::parity_syndromes(c, word.data(), syn);
    Outcome o;
    o.accepted = engine::parity_correct(c, syn, static_cast<int>(erasures.size()), erasures.data(), test,
                                        word.data(), o.d);
    o.word = word;
    return o;
}

// ---- Fields and generator --------------------------------------------------

TEST(ParityField, TablesAgreeWithCarrylessArithmeticForEveryFieldSize)
{
    // One primitive polynomial per size.
    const int polys[] = {0x13, 0x25, 0x43, 0x89, 0x11D};
    for (int bits = 4; bits <= 8; bits++) {
        const int poly = polys[bits - 4];
        GaloisField f;
        ASSERT_TRUE(engine::field_init(f, bits, poly)) << bits;
        EXPECT_EQ(f.order, (1 << bits) - 1);
        for (int a = 0; a < f.size; a++) {
            for (int b = 0; b < f.size; b++) {
                ASSERT_EQ(engine::field_mul(f, a, b), ref_mul(a, b, bits, poly)) << bits << " " << a << " " << b;
            }
            if (a != 0) {
                ASSERT_EQ(ref_mul(a, engine::field_inv(f, a), bits, poly), 1);
            }
        }
        EXPECT_EQ(engine::field_inv(f, 0), 1);
    }
}

TEST(ParityField, ByteFieldIsTheExperimentsField)
{
    GaloisField f;
    ASSERT_TRUE(engine::field_init(f, engine::kByteFieldBits, engine::kByteFieldPoly));
    initialize_ecc();
    for (int i = 0; i < 2 * 255; i++) {
        ASSERT_EQ(f.exp[i], gexp[i]) << i;
    }
    for (int v = 0; v < 256; v++) {
        ASSERT_EQ(f.log[v], glog[v]) << v;
    }
}

TEST(ParityField, RefusesPolynomialsThatAreNotPrimitiveAndBadSizes)
{
    GaloisField f;
    EXPECT_FALSE(engine::field_init(f, 8, 0x11B));  // irreducible, but x has order 51
    EXPECT_FALSE(engine::field_init(f, 4, 0x1F));   // irreducible, x has order 5
    EXPECT_FALSE(engine::field_init(f, 4, 0x15));   // reducible: (x^2 + x + 1)^2
    EXPECT_FALSE(engine::field_init(f, 4, 0x11D));  // wrong degree
    EXPECT_FALSE(engine::field_init(f, 3, 0xB));
    EXPECT_FALSE(engine::field_init(f, 9, 0x211));
    EXPECT_TRUE(engine::field_init(f, 4, 0x19));    // x^4 + x^3 + 1
}

TEST(ParityCodeInit, RefusesParityAndLengthOutOfRange)
{
    ParityCode c;
    EXPECT_FALSE(engine::parity_code_init(c, 1, 18));
    EXPECT_FALSE(engine::parity_code_init(c, 17, 40));
    EXPECT_FALSE(engine::parity_code_init(c, 4, 4));
    EXPECT_FALSE(engine::parity_code_init(c, 4, 256));
    EXPECT_FALSE(engine::parity_code_init(c, 4, 16, 4, 0x13));
    EXPECT_TRUE(engine::parity_code_init(c, 4, 15, 4, 0x13));
    EXPECT_TRUE(engine::parity_code_init(c, 16, 17));
    EXPECT_TRUE(engine::parity_code_init(c, 2, 255));
    EXPECT_TRUE(engine::parity_code_init(c, 16, 255));
}

// GF(16), x^4 + x + 1: (x + a)(x + a^2) = x^2 + a^5 x + a^3 with a^5 = 6
// and a^3 = 8, by hand; and P = 4 against a product taken here.
TEST(ParityGenerator, KnownCoefficientsOverGf16)
{
    const ParityCode c2 = make_code(2, 15, 4, 0x13);
    EXPECT_EQ(c2.gen[0], 8);
    EXPECT_EQ(c2.gen[1], 6);
    EXPECT_EQ(c2.gen[2], 1);

    for (int p : {3, 4, 6, 14}) {
        const ParityCode c = make_code(p, 15, 4, 0x13);
        std::vector<int> g = {1};
        for (int i = 1; i <= p; i++) {
            const int a = ref_pow(2, i, 4, 0x13);
            std::vector<int> next(g.size() + 1, 0);
            for (size_t j = 0; j < g.size(); j++) {
                next[j + 1] ^= g[j];
                next[j] ^= ref_mul(g[j], a, 4, 0x13);
            }
            g = next;
        }
        for (int j = 0; j <= p; j++) {
            EXPECT_EQ(c.gen[j], g[static_cast<size_t>(j)]) << "P " << p << " x^" << j;
        }
        // Every alpha^i, i = 1..P, is a root.
        for (int i = 1; i <= p; i++) {
            int v = 0;
            for (int j = p; j >= 0; j--) {
                v = ref_mul(v, ref_pow(2, i, 4, 0x13), 4, 0x13) ^ c.gen[j];
            }
            EXPECT_EQ(v, 0) << "P " << p << " root alpha^" << i;
        }
    }
}

TEST(ParityEncoder, MatchesTheExperimentsEncoderAtTwoParityBytes)
{
    initialize_ecc();
    const ParityCode c = make_code(2, 18);
    for (int j = 0; j <= 2; j++) {
        EXPECT_EQ(c.gen[j], genPoly[j]);
    }
    std::mt19937 gen(5);
    for (int t = 0; t < 200; t++) {
        unsigned char msg[16];
        for (unsigned char& b : msg) {
            b = static_cast<unsigned char>(gen());
        }
        unsigned char a[18];
        unsigned char b[18];
        encode_data(msg, 16, a);
        engine::parity_encode(c, msg, b);
        ASSERT_EQ(std::memcmp(a, b, 18), 0) << t;
        int syn[kMaxParity];
        engine::parity_syndromes(c, b, syn);
        decode_data(b, 18);
        EXPECT_EQ(syn[0], synBytes[0]);
        EXPECT_EQ(syn[1], synBytes[1]);
    }
}

// Codewords have all syndromes zero, and a single symbol changed never does.
TEST(ParityEncoder, CodewordsHaveZeroSyndromes)
{
    struct Case {
        int parity, length, bits, poly;
    };
    const Case cases[] = {{2, 18, 8, 0x11D}, {4, 36, 8, 0x11D}, {8, 40, 8, 0x11D}, {16, 255, 8, 0x11D},
                          {4, 15, 4, 0x13},  {6, 31, 5, 0x25},  {16, 17, 8, 0x11D}};
    std::mt19937 gen(9);
    for (const Case& k : cases) {
        const ParityCode c = make_code(k.parity, k.length, k.bits, k.poly);
        for (int t = 0; t < 20; t++) {
            Bytes w = random_codeword(c, gen);
            int syn[kMaxParity];
            engine::parity_syndromes(c, w.data(), syn);
            ASSERT_TRUE(engine::parity_syndromes_zero(c, syn)) << k.parity << " " << k.length;
            for (int j = k.parity; j < kMaxParity; j++) {
                ASSERT_EQ(syn[j], 0);
            }
            const int i = static_cast<int>(gen() % static_cast<unsigned>(c.length));
            w[static_cast<size_t>(i)] ^= nonzero_symbol(c, gen);
            engine::parity_syndromes(c, w.data(), syn);
            ASSERT_FALSE(engine::parity_syndromes_zero(c, syn));
        }
    }
}

// Massey's textbook form of the iteration, started from the erasure
// locator, with its own bookkeeping (the last nonzero discrepancy b and the
// shift of B, and a length change when 2L <= n + E): the codec's locator and
// length for any syndromes, the ties beyond the radius included.
TEST(ParityLocator, AgreesWithTheTextbookIterationForAnySyndromes)
{
    std::mt19937 gen(31);
    for (int p : {2, 3, 4, 5, 8, 16}) {
        const ParityCode c = make_code(p, 40);
        const GaloisField& f = c.field;
        for (int rep = 0; rep < 400; rep++) {
            const int e = static_cast<int>(gen() % static_cast<unsigned>(p + 1));
            const std::vector<int> erasures = distinct_indices(c.length, e, gen);
            int syn[kMaxParity] = {};
            for (int j = 0; j < p; j++) {
                // Zeros often, so that zero discrepancies come up.
                syn[j] = gen() % 3 == 0 ? 0 : static_cast<int>(gen() % 256);
            }
            std::vector<int> C = {1};
            for (int loc : erasures) {
                std::vector<int> next(C.size() + 1, 0);
                for (size_t i = 0; i < C.size(); i++) {
                    next[i] ^= C[i];
                    next[i + 1] ^= ref_mul(C[i], ref_pow(2, loc, 8, 0x11D), 8, 0x11D);
                }
                C = next;
            }
            std::vector<int> B = C;
            int L = e;
            int b = 1;
            int shift = 1;
            for (int n = e; n < p; n++) {
                int d = 0;
                for (int i = 0; i <= L && i < static_cast<int>(C.size()); i++) {
                    d ^= ref_mul(C[static_cast<size_t>(i)], syn[n - i], 8, 0x11D);
                }
                if (d == 0) {
                    shift++;
                    continue;
                }
                const int scale = ref_mul(d, engine::field_inv(f, b), 8, 0x11D);
                std::vector<int> next = C;
                next.resize(std::max(C.size(), B.size() + static_cast<size_t>(shift)), 0);
                for (size_t i = 0; i < B.size(); i++) {
                    next[i + static_cast<size_t>(shift)] ^= ref_mul(scale, B[i], 8, 0x11D);
                }
                if (2 * L <= n + e) {
                    B = C;
                    L = n + 1 + e - L;
                    b = d;
                    shift = 1;
                } else {
                    shift++;
                }
                C = next;
            }
            C.resize(engine::kMaxPolyLen, 0);
            ParityDecode dec;
            engine::parity_decode(c, syn, e, erasures.data(), dec);
            ASSERT_EQ(dec.length, L) << "P " << p << " E " << e << " rep " << rep;
            for (int i = 0; i < engine::kMaxPolyLen; i++) {
                ASSERT_EQ(dec.lambda[i], C[static_cast<size_t>(i)]) << "P " << p << " E " << e << " x^" << i;
            }
        }
    }
}

// ---- Round trips under the sound test -------------------------------------

// Any t <= (P - E) / 2 errors and E erasures (values random, zero allowed
// for an erasure) come back exactly, with L = E + t and t bytes changed
// outside the erasures, under both tests.
TEST(ParityRoundTrip, RestoresEveryPatternWithinTheRadius)
{
    struct Case {
        int parity, length, bits, poly;
    };
    const Case cases[] = {{2, 18, 8, 0x11D}, {2, 255, 8, 0x11D}, {4, 36, 8, 0x11D}, {4, 20, 8, 0x11D},
                          {8, 40, 8, 0x11D}, {8, 200, 8, 0x11D}, {16, 48, 8, 0x11D}, {16, 255, 8, 0x11D},
                          {4, 15, 4, 0x13},  {8, 31, 5, 0x25}};
    std::mt19937 gen(2024);
    for (const Case& k : cases) {
        const ParityCode c = make_code(k.parity, k.length, k.bits, k.poly);
        for (int e = 0; e <= k.parity; e++) {
            for (int t = 0; 2 * t + e <= k.parity; t++) {
                for (int rep = 0; rep < 6; rep++) {
                    const Bytes sent = random_codeword(c, gen);
                    Bytes word = sent;
                    const std::vector<int> at = distinct_indices(c.length, e + t, gen);
                    std::vector<int> erasures;
                    for (int i = 0; i < e + t; i++) {
                        const auto index = static_cast<size_t>(at[static_cast<size_t>(i)]);
                        if (i < e) {
                            erasures.push_back(c.length - 1 - at[static_cast<size_t>(i)]);
                            word[index] ^= static_cast<unsigned char>(gen() % static_cast<unsigned>(c.field.size));
                        } else {
                            word[index] ^= nonzero_symbol(c, gen);
                        }
                    }
                    for (Acceptance test : {Acceptance::sound, Acceptance::as_built}) {
                        const Outcome o = decode_word(c, word, erasures, test);
                        if (e + t == 0 && test == Acceptance::as_built) {
                            // No syndrome and no erasure: no root, refused, unchanged.
                            EXPECT_FALSE(o.accepted);
                            EXPECT_EQ(o.word, sent);
                            continue;
                        }
                        ASSERT_TRUE(o.accepted) << "P " << k.parity << " N " << k.length << " E " << e << " t " << t;
                        ASSERT_EQ(o.word, sent) << "P " << k.parity << " N " << k.length << " E " << e << " t " << t;
                        EXPECT_EQ(o.d.length, e + t);
                        EXPECT_EQ(o.d.degree, e + t);
                        EXPECT_EQ(o.d.changed_outside, t);
                    }
                }
            }
        }
    }
}

// Every single error of a 36-byte word at P = 4, and every pair of errors on
// a word of GF(16) at P = 4: all restored, by both tests.
TEST(ParityRoundTrip, EverySingleErrorAndEveryErrorPair)
{
    std::mt19937 gen(3);
    {
        const ParityCode c = make_code(4, 36);
        const Bytes sent = random_codeword(c, gen);
        for (int i = 0; i < 36; i++) {
            for (int v = 1; v < 256; v++) {
                Bytes word = sent;
                word[static_cast<size_t>(i)] ^= static_cast<unsigned char>(v);
                const Outcome o = decode_word(c, word, {}, Acceptance::sound);
                ASSERT_TRUE(o.accepted && o.word == sent) << i << " " << v;
                ASSERT_TRUE(o.d.as_built_ok);
            }
        }
    }
    {
        const ParityCode c = make_code(4, 15, 4, 0x13);
        const Bytes sent = random_codeword(c, gen);
        for (int i = 0; i < 15; i++) {
            for (int j = i + 1; j < 15; j++) {
                for (int u = 1; u < 16; u++) {
                    for (int v = 1; v < 16; v++) {
                        Bytes word = sent;
                        word[static_cast<size_t>(i)] ^= static_cast<unsigned char>(u);
                        word[static_cast<size_t>(j)] ^= static_cast<unsigned char>(v);
                        const Outcome o = decode_word(c, word, {}, Acceptance::sound);
                        ASSERT_TRUE(o.accepted && o.word == sent) << i << " " << j << " " << u << " " << v;
                        ASSERT_TRUE(o.d.as_built_ok);
                    }
                }
            }
        }
    }
}

// ---- P = 2: the literal test is the experiment's codec ---------------------

// Verdict and corrected word of correct_errors_erasures and of the as-built
// test, from the same syndromes and erasures.
void expect_as_built_equals_experiment(const ParityCode& c, int s0, int s1, const std::vector<int>& erasures,
                                       const Bytes& word)
{
    Bytes a = word;
    synBytes[0] = s0;
    synBytes[1] = s1;
    const int ne = static_cast<int>(erasures.size());
    const int ra = correct_errors_erasures(a.data(), c.length, ne, erasures.data());
    Bytes b = word;
    int syn[kMaxParity] = {s0, s1};
    ParityDecode d;
    const bool rb = engine::parity_correct(c, syn, ne, erasures.data(), Acceptance::as_built, b.data(), d);
    ASSERT_EQ(ra == 1, rb) << s0 << " " << s1 << " erasures " << ne;
    ASSERT_EQ(a, b) << s0 << " " << s1 << " erasures " << ne;
}

TEST(ParityAsBuilt, EqualsTheExperimentsCodecForEverySyndromePair)
{
    initialize_ecc();
    const ParityCode c = make_code(2, 18);
    std::mt19937 gen(11);
    const Bytes word = random_codeword(c, gen);
    for (int s0 = 0; s0 < 256; s0++) {
        for (int s1 = 0; s1 < 256; s1++) {
            expect_as_built_equals_experiment(c, s0, s1, {}, word);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

// Every one- and two-erasure set of an 18-byte word, each with a sample of
// syndrome pairs (all s0 with a stride of s1 that moves with the set), and
// every pair on a 4-byte word.
TEST(ParityAsBuilt, EqualsTheExperimentsCodecWithErasures)
{
    initialize_ecc();
    std::mt19937 gen(12);
    for (int length : {18, 4}) {
        const ParityCode c = make_code(2, length);
        const Bytes word = random_codeword(c, gen);
        const int stride = length == 18 ? 37 : 1;
        int set = 0;
        for (int a = 0; a < length; a++) {
            for (int b = a; b < length; b++, set++) {
                const std::vector<int> erasures = a == b ? std::vector<int>{a} : std::vector<int>{a, b};
                for (int s0 = 0; s0 < 256; s0++) {
                    for (int s1 = set % stride; s1 < 256; s1 += stride) {
                        expect_as_built_equals_experiment(c, s0, s1, erasures, word);
                        if (testing::Test::HasFatalFailure()) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

// ---- The sound test against the bounded rule -------------------------------

struct Census {
    long sound_changes = 0;    // as-built accepted, sound refused
    long bounded_differs = 0;  // as-built accepted, corrected syndromes nonzero
    long beyond_radius = 0;    // as-built accepted, syndromes zero, more changed than (P - E) / 2
};

// For every syndrome vector given: the sound verdict is the as-built one
// restricted to corrections that reach a codeword within (P - E) / 2 changes
// outside the erasures. Tallies the differences.
void check_sound_against_rules(const ParityCode& c, const int syn[], const std::vector<int>& erasures, Census& n)
{
    ParityDecode d;
    const int ne = static_cast<int>(erasures.size());
    engine::parity_decode(c, syn, ne, erasures.data(), d);
    const bool residual = engine::parity_residual_zero(c, syn, d);
    const bool within = d.changed_outside <= engine::parity_default_radius(c.parity, ne);
    if (ne == 0 && engine::parity_syndromes_zero(c, syn)) {
        // A codeword: the sound test accepts it unchanged, the literal one
        // finds no root; no program hands such a word to the corrector.
        ASSERT_TRUE(d.sound_ok && !d.as_built_ok && d.changed == 0);
        return;
    }
    ASSERT_EQ(d.sound_ok, d.as_built_ok && residual && within)
        << "syndromes " << syn[0] << " " << syn[1] << " erasures " << ne;
    if (d.as_built_ok && !d.sound_ok) {
        n.sound_changes++;
    }
    if (d.as_built_ok && !residual) {
        n.bounded_differs++;
    }
    if (d.as_built_ok && residual && !within) {
        n.beyond_radius++;
    }
}

// P = 2, every syndrome pair: with no erasure and with two, the sound test
// changes exactly the verdicts where the bounded rule already refuses; with
// one erasure it also refuses the words that the literal test "corrects" to a
// codeword by changing a byte besides the erasure (radius 0).
TEST(ParitySound, AtTwoParityBytesChangesExactlyWhatBoundedRefusesPlusBeyondRadius)
{
    const ParityCode c18 = make_code(2, 18);
    const ParityCode c4 = make_code(2, 4);
    Census none;
    Census one;
    Census two;
    for (int s0 = 0; s0 < 256; s0++) {
        for (int s1 = 0; s1 < 256; s1++) {
            const int syn[kMaxParity] = {s0, s1};
            check_sound_against_rules(c18, syn, {}, none);
            for (int a = 0; a < 4; a++) {
                check_sound_against_rules(c4, syn, {a}, one);
                for (int b = a + 1; b < 4; b++) {
                    check_sound_against_rules(c4, syn, {a, b}, two);
                }
            }
            if (HasFatalFailure()) {
                return;
            }
        }
    }
    EXPECT_GT(none.sound_changes, 0);
    EXPECT_EQ(none.sound_changes, none.bounded_differs);
    EXPECT_EQ(none.beyond_radius, 0);
    EXPECT_EQ(two.sound_changes, 0);
    EXPECT_EQ(two.bounded_differs, 0);
    EXPECT_GT(one.beyond_radius, 0);
    EXPECT_EQ(one.sound_changes, one.bounded_differs + one.beyond_radius);
    RecordProperty("no_erasure_changed", static_cast<int>(none.sound_changes));
    RecordProperty("one_erasure_changed", static_cast<int>(one.sound_changes));
    RecordProperty("one_erasure_beyond_radius", static_cast<int>(one.beyond_radius));
}

// The same relation at P = 4, 8 and 16 on codewords hit by E erasures and t
// errors, t from 0 to P: within the radius and beyond it.
TEST(ParitySound, AcceptsExactlyTheCorrectionsToACodewordWithinTheRadius)
{
    std::mt19937 gen(77);
    for (int p : {3, 4, 8, 16}) {
        const ParityCode c = make_code(p, 2 * p + 4);
        Census n;
        for (int rep = 0; rep < 1500; rep++) {
            const int e = static_cast<int>(gen() % static_cast<unsigned>(p + 1));
            const int t = static_cast<int>(gen() % static_cast<unsigned>(p + 1));
            Bytes word = random_codeword(c, gen);
            const std::vector<int> at = distinct_indices(c.length, e + t, gen);
            std::vector<int> erasures;
            for (int i = 0; i < e + t; i++) {
                word[static_cast<size_t>(at[static_cast<size_t>(i)])] ^= nonzero_symbol(c, gen);
                if (i < e) {
                    erasures.push_back(c.length - 1 - at[static_cast<size_t>(i)]);
                }
            }
            int syn[kMaxParity];
            engine::parity_syndromes(c, word.data(), syn);
            check_sound_against_rules(c, syn, erasures, n);
            if (HasFatalFailure()) {
                return;
            }
        }
        EXPECT_GT(n.sound_changes, 0) << p;
    }
}

// The residual from the syndromes is the corrected word's own syndromes.
TEST(ParitySound, ResidualIsTheCorrectedWordsSyndromes)
{
    std::mt19937 gen(8);
    for (int p : {2, 4, 8}) {
        const ParityCode c = make_code(p, 20 + p);
        int zero = 0;
        for (int rep = 0; rep < 3000; rep++) {
            Bytes word = random_codeword(c, gen);
            const int t = 1 + static_cast<int>(gen() % static_cast<unsigned>(p));
            for (int i : distinct_indices(c.length, t, gen)) {
                word[static_cast<size_t>(i)] ^= nonzero_symbol(c, gen);
            }
            std::vector<int> erasures;
            if (rep % 2 == 1) {
                erasures.push_back(static_cast<int>(gen() % static_cast<unsigned>(c.length)));
            }
            int syn[kMaxParity];
            engine::parity_syndromes(c, word.data(), syn);
            ParityDecode d;
            engine::parity_decode(c, syn, static_cast<int>(erasures.size()), erasures.data(), d);
            if (!d.as_built_ok) {
                continue;
            }
            engine::parity_apply(c, d, Acceptance::as_built, word.data());
            int after[kMaxParity];
            engine::parity_syndromes(c, word.data(), after);
            ASSERT_EQ(engine::parity_residual_zero(c, syn, d), engine::parity_syndromes_zero(c, after));
            zero += engine::parity_syndromes_zero(c, after) ? 1 : 0;
        }
        EXPECT_GT(zero, 0) << p;
    }
}

// ---- The fault the literal test has beyond two parity bytes ---------------

struct Rates {
    long trials = 0;
    long as_built_wrong = 0;
    long sound_wrong = 0;
};

// One erasure and k further errors on a 36-byte word: how often each test
// delivers a word that is not the one sent.
Rates miscorrections(int parity, int k, long trials, std::uint32_t seed)
{
    const ParityCode c = make_code(parity, 36);
    std::mt19937 gen(seed);
    Rates r;
    r.trials = trials;
    for (long t = 0; t < trials; t++) {
        const Bytes sent = random_codeword(c, gen);
        Bytes word = sent;
        const std::vector<int> at = distinct_indices(c.length, 1 + k, gen);
        for (int i : at) {
            word[static_cast<size_t>(i)] ^= nonzero_symbol(c, gen);
        }
        const std::vector<int> erasures = {c.length - 1 - at[0]};
        int syn[kMaxParity];
        engine::parity_syndromes(c, word.data(), syn);
        ParityDecode d;
        engine::parity_decode(c, syn, 1, erasures.data(), d);
        Bytes a = word;
        Bytes s = word;
        if (engine::parity_apply(c, d, Acceptance::as_built, a.data()) && a != sent) {
            r.as_built_wrong++;
        }
        if (engine::parity_apply(c, d, Acceptance::sound, s.data()) && s != sent) {
            r.sound_wrong++;
        }
    }
    return r;
}

double sigma(double p, long n)
{
    return std::sqrt(p * (1.0 - p) / static_cast<double>(n));
}

// P = 4, one erasure, three further errors: the locator is the erasure's
// factor times a quadratic, and the literal test accepts whenever that
// quadratic has no root in the field (one in two quadratics with a nonzero
// constant term, (q^2 - q)/2 irreducible of q^2 - q) or both its roots
// inside the word. The sound test delivers a wrong word only when the
// received word lies within one error of another codeword, (N - 1) (q - 1)
// of the q^3 - 1 nonzero punctured syndromes.
TEST(ParitySound, OneErasureAtFourParityBytesLiteralMiscorrectsAboutHalf)
{
    constexpr long kTrials = 4000;
    const Rates r = miscorrections(4, 3, kTrials, 41);
    const double q = 256.0;
    const double inside = 35.0 * 34.0 / (255.0 * 254.0);
    const double expect = 0.5 + 0.5 * (q - 2.0) / q * inside;
    const double rate = static_cast<double>(r.as_built_wrong) / kTrials;
    EXPECT_NEAR(rate, expect, 4.0 * sigma(expect, kTrials) + 0.01) << rate;
    const double sound_expect = 35.0 * 255.0 / (q * q * q);
    // Below 4 standard deviations above the expectation (about 2 in 4000).
    EXPECT_LE(static_cast<double>(r.sound_wrong),
              sound_expect * kTrials + 4.0 * std::sqrt(sound_expect * kTrials) + 1.0);
}

// P = 8, one erasure, six further errors: the locator is the erasure's
// factor times a quartic, which the literal test takes when none of its
// roots lies outside the word. For a random quartic over a large field the
// chance of exactly j distinct roots is (1/j!) sum_{i <= 4-j} (-1)^i / i!
// (3/8, 1/3, 1/4, 0, 1/24), each root inside with chance 35/254. The sound
// test (radius 3) errs only when the word lies within three errors of
// another codeword, C(35, 3) 255^3 / 256^7, about 1.5e-6: none in this sample.
TEST(ParitySound, OneErasureAtEightParityBytesLiteralMiscorrectsOften)
{
    constexpr long kTrials = 3000;
    const Rates r = miscorrections(8, 6, kTrials, 42);
    const double f = 35.0 / 254.0;
    const double expect = 3.0 / 8.0 + f / 3.0 + f * f / 4.0 + f * f * f * f / 24.0;
    const double rate = static_cast<double>(r.as_built_wrong) / kTrials;
    EXPECT_NEAR(rate, expect, 4.0 * sigma(expect, kTrials) + 0.01) << rate;
    EXPECT_EQ(r.sound_wrong, 0);
}

// ---- The rules ---------------------------------------------------------------

// Two errors at P = 4: bounded and strict with T = 2 correct them; strict
// with T = 1 (single-correct, double-detect) refuses; with an erasure the
// radius that 2T + E <= P allows is 1, so T = 2 refuses.
TEST(ParityRules, StrictRadiusAndErasures)
{
    const ParityCode c = make_code(4, 36);
    std::mt19937 gen(6);
    const Bytes sent = random_codeword(c, gen);
    Bytes word = sent;
    word[3] ^= 0x55;
    word[20] ^= 0x0F;
    int syn[kMaxParity];
    engine::parity_syndromes(c, word.data(), syn);
    ParityDecode d;
    engine::parity_decode(c, syn, 0, nullptr, d);
    EXPECT_TRUE(engine::parity_rule_accepts(c, ParityRule::as_built, 0, syn, d));
    EXPECT_TRUE(engine::parity_rule_accepts(c, ParityRule::bounded, 0, syn, d));
    EXPECT_TRUE(engine::parity_rule_accepts(c, ParityRule::strict, 2, syn, d));
    EXPECT_FALSE(engine::parity_rule_accepts(c, ParityRule::strict, 1, syn, d));
    EXPECT_EQ(engine::parity_default_radius(4, 0), 2);

    // One erasure at a third byte, and the same two errors: E = 1, t = 2,
    // beyond what P = 4 corrects; bounded may still take a codeword.
    word[30] ^= 0x11;
    const int erasure[] = {36 - 1 - 30};
    engine::parity_syndromes(c, word.data(), syn);
    engine::parity_decode(c, syn, 1, erasure, d);
    EXPECT_FALSE(d.sound_ok);
    EXPECT_FALSE(engine::parity_rule_accepts(c, ParityRule::strict, 1, syn, d));
    EXPECT_FALSE(engine::parity_rule_accepts(c, ParityRule::strict, 2, syn, d));
    EXPECT_EQ(engine::parity_default_radius(4, 1), 1);
    EXPECT_EQ(engine::parity_default_radius(4, 5), -1);

    // One erasure and one error: strict with T = 1 restores, T = 2 refuses
    // (2T + E > P), T = 0 refuses (one byte changed outside the erasure).
    word = sent;
    word[30] ^= 0x11;
    word[3] ^= 0x55;
    engine::parity_syndromes(c, word.data(), syn);
    engine::parity_decode(c, syn, 1, erasure, d);
    EXPECT_TRUE(engine::parity_rule_accepts(c, ParityRule::strict, 1, syn, d));
    EXPECT_FALSE(engine::parity_rule_accepts(c, ParityRule::strict, 2, syn, d));
    EXPECT_FALSE(engine::parity_rule_accepts(c, ParityRule::strict, 0, syn, d));
    EXPECT_TRUE(engine::parity_rule_accepts(c, ParityRule::bounded, 0, syn, d));
    EXPECT_TRUE(engine::parity_apply(c, d, Acceptance::sound, word.data()));
    EXPECT_EQ(word, sent);
}

TEST(ParityRules, MoreErasuresThanParityAreRefused)
{
    const ParityCode c = make_code(2, 18);
    const int syn[kMaxParity] = {1, 2};
    const int erasures[] = {0, 1, 2};
    ParityDecode d;
    engine::parity_decode(c, syn, 3, erasures, d);
    EXPECT_FALSE(d.as_built_ok);
    EXPECT_FALSE(d.sound_ok);
    EXPECT_EQ(d.nroots, 0);
}

}  // namespace
