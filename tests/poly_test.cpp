/*
 * Checks the polynomial routines over a byte field in two ways: a table of small cases with
 * hand-worked results, and random products compared with a plain convolution built on ref::mul.
 * Coefficients are stored lowest degree first, one int each, and addition is XOR, so equal terms
 * cancel. Both tests call initialize_ecc themselves before using the routines, so neither depends
 * on the other having run. Several cases pass one array as both input and output, or as both
 * factors, to pin down that such aliasing gives the same result.
 */
#include "ecc.h"
#include "gf_reference.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Poly = std::array<int, PolyLen>;
using Product = std::array<int, 2 * PolyLen>;

std::vector<int> product_of(const Poly& p1, const Poly& p2)
{
    Product dst{};
    // No coefficient can be -1, so an entry that mult_polys leaves unwritten shows up in the
    // comparison. This includes the last one, which must be 0 because two degree-3 factors reach
    // only degree 6.
    dst.fill(-1);
    mult_polys(dst.data(), p1.data(), p2.data());
    return {dst.begin(), dst.end()};
}

struct PolyCase {
    std::string name;
    // Returns a vector rather than a Poly or Product, so that 4-entry and 8-entry results fit in
    // one table.
    std::function<std::vector<int>()> run;
    std::vector<int> expected;
};

TEST(Polynomials, WorkspaceOperations)
{
    initialize_ecc();
    const std::vector<PolyCase> cases = {
        {"(x+2)(x+4) = x^2+6x+8",
         [] { return product_of({2, 1, 0, 0}, {4, 1, 0, 0}); },
         {8, 6, 1, 0, 0, 0, 0, 0}},
        {"times 1 appends four zeros",
         [] { return product_of({7, 0, 200, 3}, {1, 0, 0, 0}); },
         {7, 0, 200, 3, 0, 0, 0, 0}},
        {"full degree-3 product",
         [] { return product_of({3, 1, 0, 0}, {0, 0, 0, 2}); },
         {0, 0, 0, 6, 2, 0, 0, 0}},
        {"square with p1 and p2 the same array",
         [] {
             Poly p = {2, 1, 0, 0};
             Product dst{};
             mult_polys(dst.data(), p.data(), p.data());
             return std::vector<int>(dst.begin(), dst.end());
         },
         {4, 0, 1, 0, 0, 0, 0, 0}},  // (x+2)^2 = x^2 + 4
        {"times x",
         [] { return product_of({11, 22, 33, 44}, {0, 1, 0, 0}); },
         {0, 11, 22, 33, 44, 0, 0, 0}},
        {"scale by 0 clears",
         [] {
             Poly p = {5, 6, 7, 8};
             scale_poly(0, p.data());
             return std::vector<int>(p.begin(), p.end());
         },
         {0, 0, 0, 0}},
        {"scale by 1 keeps",
         [] {
             Poly p = {5, 6, 7, 8};
             scale_poly(1, p.data());
             return std::vector<int>(p.begin(), p.end());
         },
         {5, 6, 7, 8}},
        {"scale by 2",
         [] {
             Poly p = {1, 128, 0, 3};
             // Doubling 128 overflows the byte and is reduced to 29 (0x1d), while 1 and 3 simply
             // become 2 and 6.
             scale_poly(2, p.data());
             return std::vector<int>(p.begin(), p.end());
         },
         {2, 29, 0, 6}},
        {"add to itself clears",
         [] {
             Poly p = {9, 255, 1, 77};
             add_polys(p.data(), p.data());
             return std::vector<int>(p.begin(), p.end());
         },
         {0, 0, 0, 0}},
        {"add",
         [] {
             Poly p = {1, 2, 3, 4};
             const Poly q = {1, 1, 1, 1};
             add_polys(p.data(), q.data());
             return std::vector<int>(p.begin(), p.end());
         },
         {0, 3, 2, 5}},
        {"copy, zero",
         [] {
             Poly p = {9, 8, 7, 6};
             Poly q = {1, 1, 1, 1};
             copy_poly(q.data(), p.data());
             // Clearing the source after the copy shows that q holds its own values; the result
             // lists q first, then the cleared p.
             zero_poly(p.data());
             std::vector<int> out(q.begin(), q.end());
             out.insert(out.end(), p.begin(), p.end());
             return out;
         },
         {9, 8, 7, 6, 0, 0, 0, 0}},
        {"compute_next_omega, separate arrays",
         [] {
             const Poly A = {1, 2, 0, 128};
             const Poly src = {10, 20, 30, 40};
             Poly dst = {-1, -1, -1, -1};
             // Each entry becomes src[i] XOR 2*A[i]: the last is 40 XOR 2*128, that is 0x28 ^
             // 0x1d, and the third stays 30 because A[2] is 0.
             compute_next_omega(2, A.data(), dst.data(), src.data());
             return std::vector<int>(dst.begin(), dst.end());
         },
         {0x0a ^ 0x02, 0x14 ^ 0x04, 0x1e, 0x28 ^ 0x1d}},
        {"compute_next_omega, dst the same array as src",
         [] {
             const Poly A = {1, 2, 0, 128};
             Poly p = {10, 20, 30, 40};
             compute_next_omega(2, A.data(), p.data(), p.data());
             return std::vector<int>(p.begin(), p.end());
         },
         {0x0a ^ 0x02, 0x14 ^ 0x04, 0x1e, 0x28 ^ 0x1d}},
    };
    for (const PolyCase& c : cases) {
        EXPECT_EQ(c.run(), c.expected) << c.name;
    }
}

// Random full-length products against a convolution in the reference field,
// including the square through one array.
TEST(Polynomials, ProductMatchesReferenceConvolution)
{
    initialize_ecc();
    std::mt19937 gen(2024);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int trial = 0; trial < 2000; trial++) {
        Poly p1;
        Poly p2;
        for (int i = 0; i < PolyLen; i++) {
            p1[static_cast<size_t>(i)] = byte(gen);
            p2[static_cast<size_t>(i)] = byte(gen);
        }
        // Every fourth trial squares p1. Because q is a reference, both factors then have the same
        // address, not merely equal values.
        const bool square = trial % 4 == 0;
        const Poly& q = square ? p1 : p2;
        std::vector<int> expected(2 * PolyLen, 0);
        for (size_t i = 0; i < PolyLen; i++) {
            for (size_t j = 0; j < PolyLen; j++) {
                // Products whose degrees sum to the same i + j are combined by XOR. The largest
                // index reached is 6, so expected[7] keeps its initial 0.
                expected[i + j] ^= ref::mul(p1[i], q[j]);
            }
        }
        Product dst{};
        mult_polys(dst.data(), p1.data(), q.data());
        // Stops at the first mismatch; the fixed seed lets the reported trial be reproduced.
        ASSERT_EQ(std::vector<int>(dst.begin(), dst.end()), expected) << "trial " << trial;
    }
}

}  // namespace
