#include "ecc.h"
#include "gf_reference.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

std::string root_text(int loc)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "Root found at r = %d, (255-r) = %d\n", 255 - loc, loc);
    return buf;
}

std::string magnitude_text(int value, int csize, int loc)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "Error magnitude %#x at loc %d\n", value, csize - loc);
    return buf;
}

int differing_bytes(const Bytes& a, const Bytes& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); i++) {
        n += a[i] != b[i] ? 1 : 0;
    }
    return n;
}

class Decoder : public testing::Test {
protected:
    void SetUp() override
    {
        initialize_ecc();
        DEBUG = 0;
        std::mt19937 gen(77);
        Bytes msg(16);
        for (unsigned char& b : msg) {
            b = static_cast<unsigned char>(gen());
        }
        codeword.assign(18, 0);
        encode_data(msg.data(), 16, codeword.data());
    }
    void TearDown() override { DEBUG = 0; }

    // Decodes word in place; returns the corrector's result.
    static int correct(Bytes& word, int nerasures = 0, const int* erasures = nullptr)
    {
        decode_data(word.data(), static_cast<int>(word.size()));
        return correct_errors_erasures(word.data(), static_cast<int>(word.size()), nerasures,
                                       erasures);
    }

    Bytes codeword;
};

// All 18 x 255 single errors, with DEBUG on: each is corrected exactly, and
// the diagnostics show one root and the error value at its 1-based position.
TEST_F(Decoder, CorrectsEverySingleError)
{
    std::string expected;
    DEBUG = 1;
    testing::internal::CaptureStderr();
    for (int index = 0; index < 18; index++) {
        const int loc = 17 - index;
        for (int e = 1; e < 256; e++) {
            Bytes word = codeword;
            word[static_cast<size_t>(index)] ^= static_cast<unsigned char>(e);
            const int result = correct(word);
            if (result != 1 || word != codeword) {
                testing::internal::GetCapturedStderr();
                FAIL() << "index " << index << " value " << e << " result " << result;
            }
            expected += root_text(loc) + magnitude_text(e, 18, loc);
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

TEST_F(Decoder, DiagnosticsForAnErrorAtByteFive)
{
    Bytes word = codeword;
    word[5] ^= 0x5a;
    Bytes quiet = word;

    DEBUG = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(correct(word), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Root found at r = 243, (255-r) = 12\n"
              "Error magnitude 0x5a at loc 6\n");

    DEBUG = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(correct(quiet), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(word, codeword);
    EXPECT_EQ(quiet, codeword);
}

// Every pair of erasures (locations 17 - index) with random values, zero
// included, and every single erasure.
TEST_F(Decoder, RestoresEveryErasurePairAndSingleErasure)
{
    std::mt19937 gen(99);
    for (int i = 0; i < 18; i++) {
        for (int j = i; j < 18; j++) {
            const int pair[2] = {17 - i, 17 - j};
            const int count = i == j ? 1 : 2;
            Bytes word = codeword;
            word[static_cast<size_t>(i)] ^= static_cast<unsigned char>(gen());
            word[static_cast<size_t>(j)] ^= static_cast<unsigned char>(gen());
            if (i == j && word == codeword) {
                word[static_cast<size_t>(i)] ^= 1;
            }
            ASSERT_EQ(correct(word, count, pair), 1) << "bytes " << i << ", " << j;
            ASSERT_EQ(word, codeword) << "bytes " << i << ", " << j;
        }
    }
}

// Roots come out highest location first; each erasure's value is reported.
TEST_F(Decoder, ErasureDiagnosticsInRootOrder)
{
    const int erasures[2] = {3, 5};  // bytes 14 and 12
    Bytes word = codeword;
    word[14] ^= 0x11;
    word[12] ^= 0x22;
    DEBUG = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(correct(word, 2, erasures), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              root_text(5) + root_text(3) + magnitude_text(0x22, 18, 5) +
                  magnitude_text(0x11, 18, 3));
    EXPECT_EQ(word, codeword);
}

// Syndromes set as decode_data would leave them, for the two refusals.
TEST_F(Decoder, Refusals)
{
    struct Case {
        const char* name;
        int s0;
        int s1;
        int csize;
        std::string diagnostics;
    };
    const int loc100 = 100;
    const Case cases[] = {
        {"S0 != 0, S1 = 0: locator 1, no root", 3, 0, 18, ""},
        {"single error at location 100 of an 18-byte word", ref::mul(7, ref::alpha_pow(loc100)),
         ref::mul(7, ref::alpha_pow(2 * loc100)), 18,
         root_text(loc100) + "Error loc i=100 outside of codeword length 18\n"},
        {"single error at location 17 of a 10-byte word", ref::alpha_pow(17), ref::alpha_pow(34),
         10, root_text(17) + "Error loc i=17 outside of codeword length 10\n"},
        {"S0 = 0: the one root of 1 + S1 x^2 at location 20", 0, ref::alpha_pow(40), 18,
         root_text(20) + "Error loc i=20 outside of codeword length 18\n"},
    };
    for (const Case& c : cases) {
        Bytes word(codeword.begin(), codeword.begin() + c.csize);
        const Bytes before = word;
        synBytes[0] = c.s0;
        synBytes[1] = c.s1;
        DEBUG = 1;
        testing::internal::CaptureStderr();
        const int result = correct_errors_erasures(word.data(), c.csize, 0, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostics) << c.name;
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(word, before) << c.name;
    }
}

// S0 = 0, S1 != 0 inside the word: the degree-2 locator's single root is
// accepted and the byte takes the value Omega(x) itself.
TEST_F(Decoder, AcceptsSingleRootOfDegreeTwoLocator)
{
    for (int loc = 0; loc < 18; loc++) {
        Bytes word = codeword;
        synBytes[0] = 0;
        synBytes[1] = ref::alpha_pow(2 * loc);
        ASSERT_EQ(correct_errors_erasures(word.data(), 18, 0, nullptr), 1) << loc;
        Bytes expected = codeword;
        expected[static_cast<size_t>(17 - loc)] ^= static_cast<unsigned char>(ref::alpha_pow(loc));
        ASSERT_EQ(word, expected) << loc;
    }
}

// Beyond capacity: three errors are never restored. A refusal leaves the word
// untouched, an acceptance changes exactly one byte, and both agree with the
// independent model of the decoder.
TEST_F(Decoder, NeverRestoresThreeErrors)
{
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> value(1, 255);
    std::uniform_int_distribution<int> position(0, 17);
    int accepted = 0;
    for (int trial = 0; trial < 20000; trial++) {
        Bytes word = codeword;
        int p[3];
        for (int k = 0; k < 3; k++) {
            bool fresh;
            do {
                p[k] = position(gen);
                fresh = true;
                for (int m = 0; m < k; m++) {
                    fresh = fresh && p[m] != p[k];
                }
            } while (!fresh);
            word[static_cast<size_t>(p[k])] ^= static_cast<unsigned char>(value(gen));
        }
        const Bytes corrupted = word;
        decode_data(word.data(), 18);
        const ref::Verdict v = ref::classify(ref::evaluate(corrupted.data(), 18, 1),
                                             ref::evaluate(corrupted.data(), 18, 2), 18);
        if (check_syndrome() == 0) {
            ASSERT_EQ(v.outcome, ref::Outcome::undetected) << "trial " << trial;
            continue;
        }
        const int result = correct_errors_erasures(word.data(), 18, 0, nullptr);
        ASSERT_NE(word, codeword) << "trial " << trial;
        if (result == 0) {
            ASSERT_EQ(v.outcome, ref::Outcome::refused) << "trial " << trial;
            ASSERT_EQ(word, corrupted) << "trial " << trial;
        } else {
            accepted++;
            ASSERT_EQ(result, 1);
            ASSERT_EQ(v.outcome, ref::Outcome::accepted) << "trial " << trial;
            ASSERT_EQ(differing_bytes(word, corrupted), 1) << "trial " << trial;
            ASSERT_EQ(word[static_cast<size_t>(v.index)] ^ corrupted[static_cast<size_t>(v.index)],
                      v.value)
                << "trial " << trial;
        }
    }
    EXPECT_GT(accepted, 0);
}

}  // namespace

namespace {

// Location 254 exists only in a 255-byte word; it is the first element of the
// root search (r = 1).
TEST_F(Decoder, CorrectsAnErrorAtTheFirstByteOfALongestWord)
{
    Bytes msg(253);
    for (size_t i = 0; i < msg.size(); i++) {
        msg[i] = static_cast<unsigned char>(i * 13 + 5);
    }
    Bytes sent(255);
    encode_data(msg.data(), 253, sent.data());
    Bytes word = sent;
    word[0] ^= 0x5a;
    DEBUG = 1;
    testing::internal::CaptureStderr();
    const int result = correct(word);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Root found at r = 1, (255-r) = 254\n"
              "Error magnitude 0x5a at loc 1\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(word, sent);
}

// The decoder's arrays keep what an earlier call left in them; a later call
// must look only at its own roots.
TEST_F(Decoder, RootsOfAnEarlierCallDoNotRefuseTheNext)
{
    const int outside[2] = {200, 100};  // both beyond an 18-byte word
    Bytes word = codeword;
    word[3] ^= 0x44;
    const Bytes before = word;
    EXPECT_EQ(correct(word, 2, outside), 0);
    EXPECT_EQ(word, before);

    word = codeword;
    word[9] ^= 0x21;
    EXPECT_EQ(correct(word), 1);
    EXPECT_EQ(word, codeword);
}

// Three erasures: more than the code can use, but within the contract. The
// locator is the erasure locator itself, of degree 3; the root search sees
// its first three coefficients, and Forney's derivative uses the odd ones,
// the top coefficient included. The expected word is the algorithm evaluated
// step by step with the reference field.
TEST_F(Decoder, ThreeErasuresFollowTheAlgorithmAsWritten)
{
    constexpr int kSize = 40;
    Bytes msg(kSize - 2);
    for (size_t i = 0; i < msg.size(); i++) {
        msg[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    Bytes word(kSize);
    encode_data(msg.data(), kSize - 2, word.data());
    const int erasures[3] = {0, 1, 7};
    word[kSize - 1 - 0] ^= 0x31;
    word[kSize - 1 - 1] ^= 0x0c;
    word[kSize - 1 - 7] ^= 0xe5;

    Bytes expected = word;
    int gamma[4] = {1, 0, 0, 0};  // prod (1 + alpha^L x)
    for (const int loc : erasures) {
        for (int i = 3; i > 0; i--) {
            gamma[i] ^= ref::mul(ref::alpha_pow(loc), gamma[i - 1]);
        }
    }
    const int s0 = ref::evaluate(word.data(), kSize, 1);
    const int s1 = ref::evaluate(word.data(), kSize, 2);
    const int omega[2] = {ref::mul(gamma[0], s0), ref::mul(gamma[0], s1) ^ ref::mul(gamma[1], s0)};
    std::vector<int> roots;
    for (int r = 1; r < 256; r++) {
        if ((gamma[0] ^ ref::mul(gamma[1], ref::alpha_pow(r)) ^ ref::mul(gamma[2], ref::alpha_pow(2 * r))) == 0) {
            roots.push_back(255 - r);
        }
    }
    ASSERT_EQ(roots, (std::vector<int>{34, 12}));
    for (const int loc : roots) {
        const int num = omega[0] ^ ref::mul(omega[1], ref::alpha_pow(-loc));
        const int denom = gamma[1] ^ ref::mul(gamma[3], ref::alpha_pow(-2 * loc));
        const int err = denom == 0 ? num : ref::div(num, denom);
        expected[static_cast<size_t>(kSize - 1 - loc)] ^= static_cast<unsigned char>(err);
    }

    const Bytes before = word;
    EXPECT_EQ(correct(word, 3, erasures), 1);
    EXPECT_EQ(word, expected);
    EXPECT_EQ(differing_bytes(word, before), 2);
}

// The locator's top coefficient at alpha^254 puts the root next to the end
// of the doubled exponent table: syndromes (0, 0x8e) in a 255-byte word name
// location 127, and the value 0xcc goes there.
TEST(RootSearch, RootNextToTheEndOfTheExponentTable)
{
    initialize_ecc();
    unsigned char word[255] = {};
    decode_data(word, 255);
    synBytes[0] = 0;
    synBytes[1] = 0x8e;
    ASSERT_EQ(correct_errors_erasures(word, 255, 0, nullptr), 1);
    for (int i = 0; i < 255; i++) {
        EXPECT_EQ(word[i], i == 127 ? 0xcc : 0) << "byte " << i;
    }
}

}  // namespace
