// The chances the plain method draws its sparse weak cells from, for every
// codeword size the module's stacks use, against the binomial law computed
// here exactly: two or more weak bits in a codeword as 1 - P(0) - P(1) in
// rationals, one given fewer than two, the law of a codeword's weak bits
// given two or more, and the law of the number of codewords with one in a
// block.
#include "ddr5stack/lines.h"
#include "module/module.h"
#include "weak/sparse.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace lifetime {
namespace {

// Each chance is a few roundings of a double away from the exact one (at
// most 3e-16 relative here, from p = 1e-17 to 1e-3 and 24 to 2040 bits):
// 1e-13 leaves a wide margin for another libm, yet a factor of (1 - p)^4
// lost in an exponent shows from p = 1e-3 (4e-3) down to 1e-12 (4e-12).
constexpr double kRelative = 1e-13;
// A block's law is a recurrence of up to some hundred steps, each rounded
// (at most 6e-15 relative seen).
constexpr double kBlockRelative = 1e-12;

const double kRates[] = {1e-17, 1e-12, 1e-9, 1e-6, 1e-4, 1e-3};

struct Size {
    const char* name;
    Module module;
    WeakGeometry (*geometry)(const Module&);
};

Module x4(int devices)
{
    Module m;
    m.devices = devices;
    return m;
}

Module ddr5(bool on_die)
{
    Module m;
    m.ddr5 = true;
    m.devices = 10;
    m.on_die.present = on_die;
    return m;
}

// The codewords of the x4 stack (8N bits for N from 3 to 255 devices) and
// the on-die words of the DDR5 stack (ten chips of 136 bits, or 128 without
// the on-die layer).
std::vector<Size> sizes()
{
    return {
        {"x4, 3 devices", x4(3), x4_weak_geometry},
        {"x4, 18 devices", x4(18), x4_weak_geometry},
        {"x4, 255 devices", x4(255), x4_weak_geometry},
        {"ddr5", ddr5(true), ddr5_weak_geometry},
        {"ddr5 without the on-die layer", ddr5(false), ddr5_weak_geometry},
    };
}

std::string label(const Size& s, double p)
{
    std::ostringstream out;
    out << s.name << " at p = " << p;
    return out.str();
}

// |got - want| / want, in exact arithmetic before it is rounded.
double relative_error(double got, const mpq_class& want)
{
    const mpq_class e = (mpq_class(got) - want) / want;
    return std::fabs(e.get_d());
}

// Binomial(n, p) exactly: p is a double, so a dyadic rational.
struct ExactBinomial {
    ExactBinomial(unsigned size, double rate) : n(size), p(rate), q(1 - p) {}
    mpq_class term(unsigned k) const
    {
        mpz_class c;
        mpz_bin_uiui(c.get_mpz_t(), n, k);
        return c * power(p, k) * power(q, n - k);
    }
    static mpq_class power(const mpq_class& x, unsigned k)
    {
        mpz_class num, den;
        mpz_pow_ui(num.get_mpz_t(), x.get_num_mpz_t(), k);
        mpz_pow_ui(den.get_mpz_t(), x.get_den_mpz_t(), k);
        mpq_class r(num, den);
        r.canonicalize();
        return r;
    }
    unsigned n;
    mpq_class p;
    mpq_class q;
};

TEST(WeakSparse, CodewordSizesAreTheStacks)
{
    // What the cases below stand for: the sizes the stacks give the struct.
    const int want[] = {24, 144, 2040, 1360, 1280};
    const std::vector<Size> all = sizes();
    for (std::size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(all[i].geometry(all[i].module).bits, want[i]) << all[i].name;
    }
}

// P(two or more weak bits) = 1 - P(0) - P(1), and P(one | fewer than two)
// = P(1) / (P(0) + P(1)), both exact in rationals; at p = 1e-17 the first
// is 1e-30 against terms of 1, which no floating subtraction keeps.
TEST(WeakSparse, MultiAndSingleAreTheBinomials)
{
    for (const Size& s : sizes()) {
        for (const double p : kRates) {
            Module m = s.module;
            m.cell_ber = p;
            const WeakGeometry g = s.geometry(m);
            WeakCells w;
            weak_begin(w, g, 1);
            const ExactBinomial b(static_cast<unsigned>(g.bits), p);
            const mpq_class none = b.term(0);
            const mpq_class one = b.term(1);
            const mpq_class multi = 1 - none - one;
            const std::string what = label(s, p);
            EXPECT_LE(relative_error(w.multi, multi), kRelative) << what << ": " << w.multi << " against "
                                                                 << multi.get_d();
            EXPECT_LE(relative_error(w.single, one / (none + one)), kRelative) << what;
        }
    }
}

// multi_cdf[j] = P(K <= 2 + j | K >= 2), to where what is left is below
// 1e-18 of it; the last entry is 1. Entries lie near 1, so they are checked
// as absolute errors of a few roundings, and so is the tail cut off.
TEST(WeakSparse, MultiCdfIsTheBinomialGivenTwoOrMore)
{
    for (const Size& s : sizes()) {
        for (const double p : kRates) {
            Module m = s.module;
            m.cell_ber = p;
            const WeakGeometry g = s.geometry(m);
            WeakCells w;
            weak_begin(w, g, 1);
            const ExactBinomial b(static_cast<unsigned>(g.bits), p);
            const mpq_class multi = 1 - b.term(0) - b.term(1);
            const std::string what = label(s, p);
            ASSERT_FALSE(w.multi_cdf.empty()) << what;
            ASSERT_LE(w.multi_cdf.size() + 1, static_cast<std::size_t>(g.bits)) << what;
            mpq_class below = 0;
            for (std::size_t j = 0; j < w.multi_cdf.size(); j++) {
                below += b.term(static_cast<unsigned>(j + 2));
                const mpq_class want = below / multi;
                EXPECT_LE(std::fabs(mpq_class(mpq_class(w.multi_cdf[j]) - want).get_d()), 1e-14)
                    << what << ": entry " << j << " " << w.multi_cdf[j] << " against " << want.get_d();
            }
            EXPECT_EQ(w.multi_cdf.back(), 1.0) << what;
            EXPECT_LE(mpq_class(1 - below / multi).get_d(), 1e-16) << what << ": the tail left out";
        }
    }
}

// singles_cdf[k] = P(at most k of the block's codewords have one weak bit),
// Binomial(block_rows x words, single). Blocks hold up to millions of
// codewords, too many for exact powers: GMP floats of 512 bits serve.
TEST(WeakSparse, SinglesCdfIsTheBinomialOfABlock)
{
    constexpr mp_bitcnt_t kBits = 512;
    for (const Size& s : sizes()) {
        for (const double p : kRates) {
            Module m = s.module;
            m.cell_ber = p;
            const WeakGeometry g = s.geometry(m);
            WeakCells w;
            weak_begin(w, g, 1);
            const std::string what = label(s, p);
            const auto n = static_cast<unsigned long>(w.block_rows) * static_cast<unsigned long>(g.words);
            const mpf_class x(w.single, kBits);
            const mpf_class y(mpf_class(1, kBits) - x, kBits);
            if (w.singles_cdf.empty()) {
                // Left to the library's binomial law: only where its first
                // term is below what a double holds.
                mpf_class none(0, kBits);
                mpf_pow_ui(none.get_mpf_t(), y.get_mpf_t(), n);
                EXPECT_LT(none, DBL_MIN) << what;
                continue;
            }
            mpf_class below(0, kBits);
            for (std::size_t k = 0; k < w.singles_cdf.size(); k++) {
                mpz_class c;
                mpz_bin_uiui(c.get_mpz_t(), n, k);
                mpf_class xk(0, kBits), yk(0, kBits);
                mpf_pow_ui(xk.get_mpf_t(), x.get_mpf_t(), k);
                mpf_pow_ui(yk.get_mpf_t(), y.get_mpf_t(), n - k);
                below += mpf_class(c, kBits) * xk * yk;
                const double want = below.get_d();
                EXPECT_LE(std::fabs(w.singles_cdf[k] - want), kBlockRelative * want)
                    << what << ": entry " << k << " of " << n << " codewords";
            }
            EXPECT_EQ(w.singles_cdf.back(), 1.0) << what;
            EXPECT_LE(mpf_class(1 - below).get_d(), 1e-16) << what << ": the tail left out";
        }
    }
}

}  // namespace
}  // namespace lifetime
