/*
 * Checks the encoder and syndrome code against fixed vectors, a separate field implementation and
 * exhaustive single errors. Results come back partly in the caller's buffer and partly in globals:
 * encoding leaves the parity in pBytes, decoding leaves the syndromes in synBytes, and
 * check_syndrome and the print functions report from those. A test therefore has to read them
 * before the next encode or decode call overwrites them.
 */
#include "ecc.h"
#include "gf_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Encodes msg into a buffer with sentinel bytes after the codeword.
Bytes encode(const Bytes& msg, int extra = 4)
{
    Bytes out(msg.size() + NParity + static_cast<size_t>(extra), 0xEE);
    encode_data(msg.data(), static_cast<int>(msg.size()), out.data());
    return out;
}

TEST(Encoder, GeneratorPolynomial)
{
    initialize_ecc();
    // Coefficients run from the constant term up: (x + 2)(x + 4) = x^2 + 6x + 8 over GF(256),
    // where addition is XOR, gives 8, 6, 1.
    const std::vector<int> g(genPoly, genPoly + 2 * PolyLen);
    EXPECT_EQ(g, (std::vector<int>{8, 6, 1, 0, 0, 0, 0, 0}));
}

TEST(Encoder, KnownVectors)
{
    initialize_ecc();

    Bytes out = encode({0x61, 0x62, 0x63});
    EXPECT_EQ(pBytes[0], 0x9E);
    EXPECT_EQ(pBytes[1], 0x33);
    // Parity is appended highest index first, so pBytes[1] = 0x33 comes before pBytes[0] = 0x9E.
    EXPECT_EQ(out, (Bytes{0x61, 0x62, 0x63, 0x33, 0x9E, 0xEE, 0xEE, 0xEE, 0xEE}));

    Bytes counting(16);
    for (int i = 0; i < 16; i++) {
        counting[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    }
    out = encode(counting, 0);
    EXPECT_EQ(out[16], 0x24);
    EXPECT_EQ(out[17], 0x34);

    // Stale nonzero parity shows that an empty message still resets pBytes.
    pBytes[0] = pBytes[1] = 77;
    out = encode({});
    EXPECT_EQ(pBytes[0], 0);
    EXPECT_EQ(pBytes[1], 0);
    EXPECT_EQ(out, (Bytes{0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
}

// Random messages of random lengths: systematic layout, roots at alpha and
// alpha^2 by an independent evaluation, and zero syndromes from the codec.
TEST(Encoder, EveryCodewordHasZeroSyndromes)
{
    initialize_ecc();
    std::mt19937 gen(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    // 253 message bytes plus two parity bytes make 255, the longest codeword with a distinct
    // nonzero field element per position.
    std::uniform_int_distribution<int> length(0, 253);
    for (int trial = 0; trial < 500; trial++) {
        // The first 20 trials take lengths 0 to 19 in turn, so the empty and very short messages
        // do not depend on the draw.
        Bytes msg(static_cast<size_t>(trial < 20 ? trial : length(gen)));
        std::generate(msg.begin(), msg.end(), [&] { return static_cast<unsigned char>(byte(gen)); });
        const Bytes cw = encode(msg);
        const int n = static_cast<int>(msg.size()) + NParity;
        ASSERT_TRUE(std::equal(msg.begin(), msg.end(), cw.begin()));
        ASSERT_EQ(ref::evaluate(cw.data(), n, 1), 0) << "length " << msg.size();
        ASSERT_EQ(ref::evaluate(cw.data(), n, 2), 0) << "length " << msg.size();
        ASSERT_TRUE(std::all_of(cw.begin() + n, cw.end(), [](unsigned char b) { return b == 0xEE; }));

        // No syndrome byte can be -1, so the zeros expected below must have been written by this
        // decode.
        synBytes[0] = synBytes[1] = -1;
        decode_data(cw.data(), n);
        ASSERT_EQ(synBytes[0], 0);
        ASSERT_EQ(synBytes[1], 0);
        ASSERT_EQ(check_syndrome(), 0);
    }
}

// Every single error in an 18-byte codeword is detected, with the syndromes
// e*alpha^L and e*alpha^2L of an error e at location L.
TEST(Encoder, EverySingleErrorIsDetected)
{
    initialize_ecc();
    Bytes msg(16);
    for (size_t i = 0; i < msg.size(); i++) {
        msg[i] = static_cast<unsigned char>(37 * i + 5);
    }
    const Bytes cw = encode(msg, 0);
    for (int index = 0; index < 18; index++) {
        // Locations count from the end: byte 0 has location 17, the last parity byte location 0.
        const int loc = 17 - index;
        for (int e = 1; e < 256; e++) {
            Bytes word = cw;
            word[static_cast<size_t>(index)] ^= static_cast<unsigned char>(e);
            decode_data(word.data(), 18);
            ASSERT_EQ(check_syndrome(), 1) << "index " << index << " value " << e;
            ASSERT_EQ(synBytes[0], ref::mul(e, ref::alpha_pow(loc)));
            ASSERT_EQ(synBytes[1], ref::mul(e, ref::alpha_pow(2 * loc)));
        }
    }
}

TEST(Encoder, CheckSyndromeLooksAtEachSyndrome)
{
    // Each row holds the two syndromes and the expected result, which is 1 even for 200 and 3, a
    // flag rather than a value.
    const int cases[][3] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {200, 3, 1}};
    for (const auto& c : cases) {
        synBytes[0] = c[0];
        synBytes[1] = c[1];
        EXPECT_EQ(check_syndrome(), c[2]) << c[0] << "," << c[1];
    }
}

TEST(Encoder, DisplayTexts)
{
    initialize_ecc();
    Bytes cw = encode({0x61, 0x62, 0x63});

    testing::internal::CaptureStdout();
    print_parity();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Parity Bytes: [0]:9e, [1]:33, \n");

    cw[1] ^= 0x10;
    decode_data(cw.data(), 5);
    // Byte 1 of 5 has location 3, so 0x10 = alpha^4 gives alpha^7 = 0x80 and alpha^10 = 0x74.
    // Their ratio alpha^-3 wraps modulo 255 to the 252 printed below.
    EXPECT_EQ(synBytes[0], 0x80);
    EXPECT_EQ(synBytes[1], 0x74);

    testing::internal::CaptureStdout();
    print_syndrome();
    debug_check_syndrome();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Syndrome Bytes: [0]:80, [1]:74, \n"
              " inv log S[0]/S[1] = 252\n"
              " inv log S[1]/S[2] = 10\n"
              " inv log S[2]/S[3] = 0\n");
}

TEST(Encoder, ZeroFillFrom)
{
    unsigned char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The arguments are a start and an exclusive end: a start at or past the end changes nothing,
    // while 2 and 5 clear bytes 2 to 4.
    zero_fill_from(buf, 5, 5);
    zero_fill_from(buf, 6, 2);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    zero_fill_from(buf, 2, 5);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{1, 2, 0, 0, 0, 6, 7, 8}));
}

}  // namespace
