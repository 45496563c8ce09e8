/*
 * Checks the codec's GF(2^8) tables, multiply and inverse against fixed values and the table-free
 * multiply of gf_reference.h. The tables are globals shared by the tests, so each test calls
 * initialize_ecc() before reading them. The last test overwrites them and rebuilds them with a
 * second call.
 */
#include "ecc.h"
#include "gf_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace {

TEST(Field, KnownTableEntries)
{
    initialize_ecc();
    // 2^8 is 0x100, which reduces by 0x11D to 0x1D = 29.
    EXPECT_EQ(gexp[8], 29);
    EXPECT_EQ(gexp[255], 1);
    EXPECT_EQ(gexp[510], 1);
    EXPECT_EQ(glog[0], 0);
    EXPECT_EQ(glog[1], 0);  // not 255
    EXPECT_EQ(glog[2], 1);
    EXPECT_EQ(glog[3], 25);
    EXPECT_EQ(glog[4], 2);
    EXPECT_EQ(glog[5], 50);
    const int start[] = {1, 2, 4, 8, 16, 32, 64, 128, 29, 58, 116, 232, 205, 135, 19, 38, 76};
    for (int i = 0; i < static_cast<int>(std::size(start)); i++) {
        EXPECT_EQ(gexp[i], start[i]) << "i=" << i;
    }
}

TEST(Field, TablesMatchIndependentPowersOfAlpha)
{
    initialize_ecc();
    for (int i = 0; i < 255; i++) {
        ASSERT_EQ(gexp[i], ref::alpha_pow(i)) << "i=" << i;
        // Holding for all 255 exponents, this also proves the powers distinct, so they cover every
        // nonzero byte.
        ASSERT_EQ(glog[gexp[i]], i) << "i=" << i;
    }
    // The upper half repeats with period 255: gexp[256] must be 2 again.
    for (int i = 255; i <= 510; i++) {
        ASSERT_EQ(gexp[i], ref::alpha_pow(i)) << "i=" << i;
    }
}

TEST(Field, MultMatchesBitwiseMultiplyForAllPairs)
{
    initialize_ecc();
    for (int a = 0; a < 256; a++) {
        for (int b = 0; b < 256; b++) {
            ASSERT_EQ(gmult(a, b), ref::mul(a, b)) << "a=" << a << " b=" << b;
        }
    }
    EXPECT_EQ(gmult(2, 128), 29);
}

TEST(Field, InverseOfEveryElement)
{
    initialize_ecc();
    for (int v = 1; v < 256; v++) {
        ASSERT_EQ(gmult(v, ginv(v)), 1) << "v=" << v;
    }
    EXPECT_EQ(ginv(1), 1);
    // 2 * 142 = 0x11C, and XOR 0x11D leaves 1.
    EXPECT_EQ(ginv(2), 142);
    EXPECT_EQ(ginv(0), 1);  // zero acts as exponent 0; the decoder relies on it
}

TEST(Field, InitialisationRestoresScribbledTables)
{
    initialize_ecc();
    int exp_before[511];
    int log_before[256];
    int gen_before[2 * PolyLen];
    std::copy(gexp, gexp + 511, exp_before);
    std::copy(std::begin(glog), std::end(glog), log_before);
    std::copy(std::begin(genPoly), std::end(genPoly), gen_before);

    // An initialisation that skipped an entry, or ran only once, would leave these fillers to fail
    // the comparisons below.
    std::fill(gexp, gexp + 511, 0x5A);
    std::fill(std::begin(glog), std::end(glog), -7);
    std::fill(std::begin(genPoly), std::end(genPoly), 99);
    initialize_ecc();

    EXPECT_TRUE(std::equal(exp_before, exp_before + 511, gexp));
    EXPECT_TRUE(std::equal(std::begin(log_before), std::end(log_before), glog));
    EXPECT_TRUE(std::equal(std::begin(gen_before), std::end(gen_before), genPoly));
}

}  // namespace
