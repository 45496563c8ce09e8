// rs-lifetime on the DDR5 stack: lifetimes of exactly two faults summed
// exactly. Each word's law of its two lines against a count made here value
// by value and cell by cell (the lines assembled bit by bit, the on-die
// decoder and decide_line deciding), whole chips against words drawn here
// cell by cell; the first failing line of an event against every order of
// its lines; the whole sum against lifetimes of two faults drawn and
// followed line by line.
#include "ddr5stack/pairs.h"
#include "estimate/analytic.h"
#include "estimate/samplers.h"
#include "estimate/two_chips.h"
#include "history/sums.h"
#include "module/module.h"
#include "x4/overlap.h"

#include "ddr5/stack.h"
#include "ecc.h"
#include "pcg_basic.h"

#include "ddr5_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace lifetime {
namespace {

namespace d5 = engine::ddr5;
using testing_ddr5::assemble;

// What a component puts into a chip for one of its values (value 0..14 of
// a nibble is 1..15; a cell has one value).
d5::ChipError put(Component c, int value)
{
    d5::ChipError e;
    if (c < kNibble) {
        d5::flip(e, c);
        return e;
    }
    for (int d = 0; d < 4; d++) {
        if (((value + 1) >> d & 1) != 0) {
            d5::flip(e, 4 * (c - kNibble) + d);
        }
    }
    return e;
}

int values(Component c)
{
    return c < kNibble ? 1 : 15;
}

// Per slot, the class of each half's line (0 restored, 1 DUE, 2 SDC).
std::array<std::array<int, 2>, kSlots> lines_of(const Module& m, d5::ChipError chips[d5::kChips])
{
    if (m.on_die.present) {
        const d5::Decoder dec(m.on_die.columns);
        for (int c = 0; c < d5::kChips; c++) {
            dec.decode(chips[c]);
        }
    }
    std::array<std::array<int, 2>, kSlots> out{};
    for (int h = 0; h < 2; h++) {
        std::uint8_t errors[d5::kLineBytes][d5::kChips];
        assemble(chips, h, errors);
        const d5::LineVerdicts v = d5::decide_line(errors);
        for (int s = 0; s < kSlots; s++) {
            const d5::Line l = v[static_cast<std::size_t>(s / 2)][static_cast<std::size_t>(s % 2)];
            out[static_cast<std::size_t>(s)][static_cast<std::size_t>(h)] =
                l == d5::Line::due ? line_due : l == d5::Line::sdc ? line_sdc : line_restored;
        }
    }
    return out;
}

// A vendor's matrix: the default one with its data columns in another
// order (each still of two or more ones); and one whose check columns are
// not independent.
d5::OnDie vendor_layer()
{
    d5::OnDie l;
    std::reverse(l.columns.begin(), l.columns.begin() + d5::kDataBits);
    return l;
}

// Cells and nibbles: every value of both chips counted here, at chips
// holding data and check symbols, with the default layer, a vendor's and
// none.
TEST(LifetimeDdr5Two, WordLawEqualsItsCount)
{
    initialize_ecc();
    struct Case {
        Component a;
        Component b;
    };
    const std::vector<Case> cases = {
        {5, 6},                                                                  // two cells of one byte
        {130, 7},                                                                // a check cell, a data cell
        {kNibble + 3, 13},                                                       // a nibble beside a cell of its byte
        {kNibble + 3, kNibble + 2},                                              // two nibbles of one byte
        {kNibble + 20, kNibble + 20},                                            // one column in both
        {kNibble + 1, kNibble + 30},                                             // apart
        {kNibble + 17, kNibble + 16},
    };
    const std::vector<std::pair<int, int>> chips = {{0, 1}, {3, 8}, {9, 8}, {7, 2}};
    for (int layer = 0; layer < 3; layer++) {
        Module m;
        m.ddr5 = true;
        m.devices = d5::kChips;
        m.on_die.present = layer != 2;
        if (layer == 1) {
            m.on_die = vendor_layer();
        }
        for (const Case& c : cases) {
            if (!m.on_die.present && (c.a >= d5::kDataBits && c.a < kNibble)) {
                continue;
            }
            for (const auto& [i, j] : chips) {
                const HalvesLaw got = two_chips_in_word(m, c.a, i, c.b, j);
                HalvesLaw want{};
                const double w = 1.0 / (values(c.a) * values(c.b));
                for (int va = 0; va < values(c.a); va++) {
                    for (int vb = 0; vb < values(c.b); vb++) {
                        d5::ChipError word[d5::kChips];
                        word[i] = put(c.a, va);
                        word[j] = put(c.b, vb);
                        const auto cls = lines_of(m, word);
                        for (int s = 0; s < kSlots; s++) {
                            want[static_cast<std::size_t>(s)][static_cast<std::size_t>(
                                3 * cls[static_cast<std::size_t>(s)][0] + cls[static_cast<std::size_t>(s)][1])] += w;
                        }
                    }
                }
                for (int s = 0; s < kSlots; s++) {
                    for (int o = 0; o < 9; o++) {
                        EXPECT_NEAR(got[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)],
                                    want[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)], 1e-12)
                            << "layer " << layer << ", components " << int(c.a) << " " << int(c.b) << ", chips " << i
                            << " " << j << ", slot " << s << ", lines " << o / 3 << o % 3;
                    }
                }
            }
        }
    }
}

// A whole chip (a row or larger fault): every one of its 136 cells (128
// without the layer) drawn here as a fair coin, through the on-die
// decoder, beside a nibble or another whole chip; within 5 standard
// deviations of the law, whose tail the draws cannot see kept to 1e-4.
TEST(LifetimeDdr5Two, WholeChipAgainstDrawnCells)
{
    initialize_ecc();
    constexpr int kWords = 15000;
    struct Case {
        bool layer;
        Component other;
        int i;
        int j;
    };
    const std::vector<Case> cases = {{true, kNibble + 5, 2, 6}, {true, kWhole, 8, 3}, {false, kWhole, 9, 8},
                                     {false, kNibble + 30, 0, 9}};
    pcg32_rng rng;
    pcg32_srandom_r(&rng, 77, 5);
    for (const Case& c : cases) {
        Module m;
        m.ddr5 = true;
        m.devices = d5::kChips;
        m.on_die.present = c.layer;
        const HalvesLaw law = two_chips_in_word(m, kWhole, c.i, c.other, c.j);
        HalvesLaw seen{};
        for (int n = 0; n < kWords; n++) {
            d5::ChipError word[d5::kChips];
            const auto coins = [&](d5::ChipError& e) {
                for (int x = 0; x < d5::chip_bits(m.on_die); x += 32) {
                    const std::uint32_t r = pcg32_random_r(&rng);
                    for (int y = x; y < std::min(x + 32, d5::chip_bits(m.on_die)); y++) {
                        if ((r >> (y - x) & 1U) != 0) {
                            d5::flip(e, y);
                        }
                    }
                }
            };
            coins(word[c.i]);
            if (c.other == kWhole) {
                coins(word[c.j]);
            } else {
                word[c.j] = put(c.other, static_cast<int>(pcg32_boundedrand_r(&rng, 15)));
            }
            const auto cls = lines_of(m, word);
            for (int s = 0; s < kSlots; s++) {
                seen[static_cast<std::size_t>(s)][static_cast<std::size_t>(
                    3 * cls[static_cast<std::size_t>(s)][0] + cls[static_cast<std::size_t>(s)][1])] += 1.0 / kWords;
            }
        }
        for (int s = 0; s < kSlots; s++) {
            for (int o = 0; o < 9; o++) {
                const double p = law[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)];
                EXPECT_NEAR(seen[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)], p,
                            5 * std::sqrt(std::max(p * (1 - p), 1e-4) / kWords))
                    << "layer " << c.layer << ", other " << int(c.other) << ", chips " << c.i << " " << c.j << ", slot "
                    << s << ", lines " << o / 3 << o % 3;
            }
        }
    }
}

// The first failing line of n words alike in a uniform order of their 2n
// lines: against every assignment of the words' line pairs and every order
// of the lines, for n = 1..3; against the sum over how many words fail one
// line and how many both for n = 64 and 300; for a large n the two
// outcomes add up to the chance that some word fails.
TEST(LifetimeDdr5Two, FirstFailingLineEqualsEveryOrder)
{
    const std::vector<std::array<double, 9>> laws = {
        {0.5, 0.1, 0.05, 0.1, 0.1, 0.02, 0.03, 0.04, 0.06},
        {0.9, 0.05, 0, 0.05, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0.7, 0.1, 0, 0.2, 0},
        {0.2, 0, 0.3, 0, 0.5, 0, 0, 0, 0},
        {0.999, 0.0005, 0, 0.0003, 0.0001, 0, 0, 0.0001, 0},
    };
    for (const auto& j : laws) {
        for (int n = 1; n <= 3; n++) {
            std::array<double, 2> want{};
            int types = 1;
            for (int k = 0; k < n; k++) {
                types *= 9;
            }
            std::vector<int> order(static_cast<std::size_t>(2 * n));
            for (int t = 0; t < types; t++) {
                std::vector<int> line(static_cast<std::size_t>(2 * n));
                double p = 1;
                for (int k = 0, rest = t; k < n; k++, rest /= 9) {
                    p *= j[static_cast<std::size_t>(rest % 9)];
                    line[static_cast<std::size_t>(2 * k)] = rest % 9 / 3;
                    line[static_cast<std::size_t>(2 * k + 1)] = rest % 9 % 3;
                }
                if (p == 0) {
                    continue;
                }
                std::iota(order.begin(), order.end(), 0);
                double orders = 0;
                std::array<double, 2> first{};
                do {
                    orders++;
                    for (int x : order) {
                        if (line[static_cast<std::size_t>(x)] != line_restored) {
                            first[static_cast<std::size_t>(line[static_cast<std::size_t>(x)] - 1)]++;
                            break;
                        }
                    }
                } while (std::next_permutation(order.begin(), order.end()));
                want[0] += p * first[0] / orders;
                want[1] += p * first[1] / orders;
            }
            const std::array<double, 2> got = first_failing_line(j, n);
            EXPECT_NEAR(got[0], want[0], 1e-12) << "n " << n << ", law from " << j[0];
            EXPECT_NEAR(got[1], want[1], 1e-12) << "n " << n << ", law from " << j[0];
        }
        // For more words, the sum over how many words fail one line (n1)
        // and both (n2): the first failing line is any failing line alike.
        const double one = j[1] + j[2] + j[3] + j[6];
        const double both = j[4] + j[5] + j[7] + j[8];
        const double a[2] = {j[1] + j[3], j[2] + j[6]};
        const double b[2] = {2 * j[4] + j[5] + j[7], 2 * j[8] + j[5] + j[7]};
        for (const int n : {64, 300}) {
            std::array<double, 2> want{};
            for (int n1 = 0; n1 <= n; n1++) {
                for (int n2 = 0; n1 + n2 <= n; n2++) {
                    const int n0 = n - n1 - n2;
                    if (n1 + n2 == 0 || (n1 > 0 && one == 0) || (n2 > 0 && both == 0) || (n0 > 0 && j[0] == 0)) {
                        continue;
                    }
                    const double p = std::exp(std::lgamma(n + 1.0) - std::lgamma(n1 + 1.0) - std::lgamma(n2 + 1.0) -
                                              std::lgamma(n0 + 1.0) + (n1 > 0 ? n1 * std::log(one) : 0.0) +
                                              (n2 > 0 ? n2 * std::log(both) : 0.0) + (n0 > 0 ? n0 * std::log(j[0]) : 0.0));
                    for (int o = 0; o < 2; o++) {
                        want[static_cast<std::size_t>(o)] +=
                            p * ((n1 > 0 ? n1 * a[o] / one : 0.0) + (n2 > 0 ? n2 * b[o] / both : 0.0)) / (n1 + 2.0 * n2);
                    }
                }
            }
            const std::array<double, 2> got = first_failing_line(j, n);
            EXPECT_NEAR(got[0], want[0], 1e-11 * want[0] + 1e-15) << "n " << n << ", law from " << j[0];
            EXPECT_NEAR(got[1], want[1], 1e-11 * want[1] + 1e-15) << "n " << n << ", law from " << j[0];
        }
        for (const double n : {64.0, 65536.0, 4194304.0}) {
            const std::array<double, 2> got = first_failing_line(j, n);
            const double fail = -std::expm1(n * std::log(j[0]));
            EXPECT_NEAR(got[0] + got[1], j[0] == 0 ? 1.0 : fail, 1e-12) << "n " << n;
        }
    }
}

// The sum against lifetimes of two faults drawn and followed line by line
// (run_faults), within 5 standard deviations, on small modules where two
// faults often meet, with the layer, a vendor's and none, one rank and two,
// a fault density of 0.3 (a row or larger fault corrupting each word on its own);
// and two column faults meeting in 256 words, where the chance that some
// word fails is far from linear in the chance for each.
TEST(LifetimeDdr5Two, SumMatchesDrawnPairs)
{
    struct Case {
        int layer;  // 0 default, 1 a vendor's, 2 none
        int ranks;
        double scrub_hours;
        int banks;
        int rows;
        int columns;
        bool columns_only;  // column faults alone: two meet in every row of a bank
        double density;
    };
    for (const Case& c : {Case{0, 2, 2000, 2, 4, 64, false, 1}, Case{1, 1, 3, 2, 4, 32, false, 1},
                          Case{2, 2, 700, 2, 4, 64, false, 1}, Case{0, 1, 3, 1, 256, 32, true, 1},
                          Case{0, 1, 2000, 2, 4, 64, false, 0.3}}) {
        Module m;
        m.ddr5 = true;
        m.devices = d5::kChips;
        m.ranks = c.ranks;
        m.banks = c.banks;
        m.rows = c.rows;
        m.columns = c.columns;
        m.years = 2;
        m.scrub_hours = c.scrub_hours;
        m.fault_density = c.density;
        if (c.columns_only) {
            const Rates field = field_rates();
            m.rates = Rates{};
            m.rates.permanent[static_cast<std::size_t>(Mode::column)] = field.permanent[static_cast<std::size_t>(Mode::column)];
        }
        m.on_die.present = c.layer != 2;
        if (c.layer == 1) {
            m.on_die = vendor_layer();
        }
        ASSERT_TRUE(two_faults_exact(m));
        const TwoFaults& exact = two_faults(m);
        const Sums drawn = run_faults(m, 2, 3, c.columns_only ? 15000 : 60000);
        for (int r = 0; r < m.rules(); r++) {
            for (int y = 1; y <= m.years; y++) {
                for (int o = 0; o < kOutcomes; o++) {
                    const std::size_t i = drawn.at(r, y, o);
                    const double mu = mean(drawn, i);
                    // A lifetime fails or not: where few drawn ones show the
                    // outcome, the binomial spread of the exact figure.
                    const double p = exact.p[i];
                    const double sd = std::sqrt(std::max(mean_square(drawn, i) - mu * mu, p * (1 - p)) /
                                                static_cast<double>(drawn.samples));
                    EXPECT_NEAR(exact.p[i], mu, 5 * sd)
                        << "layer " << c.layer << ", " << c.ranks << " ranks, " << c.rows << " rows, density " << c.density
                        << ", scrub " << c.scrub_hours
                        << ": slot " << r
                        << ", year " << y << ", " << kOutcomeNames[o];
                }
            }
        }
    }
}

// Two permanent column faults alone, summed here as the sum's terms read:
// they meet where their chips differ and they share bank and word, in every
// row of it; each pair of columns and each ordered pair of chips has its
// chance that some word's line fails first, averaged outside that chance
// (two check chips' bytes in one codeword fail less often than others', so
// at 2 rows averaging inside would differ).
TEST(LifetimeDdr5Two, ColumnPairsSummedOutsideTheirPositions)
{
    for (const auto& [layer, rows] : {std::make_pair(true, 2), std::make_pair(false, 2), std::make_pair(true, 256)}) {
        Module m;
        m.ddr5 = true;
        m.devices = d5::kChips;
        m.banks = 2;
        m.rows = rows;
        m.columns = 64;
        m.years = 1;
        m.on_die.present = layer;
        m.rates = Rates{};
        m.rates.permanent[static_cast<std::size_t>(Mode::column)] = 1;
        ASSERT_TRUE(two_faults_exact(m));
        const TwoFaults& exact = two_faults(m);
        const double meet = 0.9 / m.banks / m.words();
        std::array<std::array<double, 2>, kSlots> want{};
        PairLaws all;
        for (int ca = 0; ca < 32; ca++) {
            for (int cb = 0; cb < 32; cb++) {
                two_chips_at_every_pair(m, static_cast<Component>(kNibble + ca), static_cast<Component>(kNibble + cb), all);
                for (int i = 0; i < d5::kChips; i++) {
                    for (int j = 0; j < d5::kChips; j++) {
                        if (i == j) {
                            continue;
                        }
                        const auto ij = static_cast<std::size_t>(i * d5::kChips + j);
                        HalvesLaw law = all.everywhere;
                        for (int s = 0; s < kSlots && all.own[ij]; s++) {
                            for (int o = 0; o < 9; o++) {
                                law[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)] +=
                                    all.at[ij][static_cast<std::size_t>(s)][static_cast<std::size_t>(o)];
                            }
                        }
                        for (int s = 0; s < kSlots; s++) {
                            const auto f = first_failing_line(law[static_cast<std::size_t>(s)], m.rows);
                            for (int o = 0; o < 2; o++) {
                                want[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)] +=
                                    meet * f[static_cast<std::size_t>(o)] / (32 * 32 * 90);
                            }
                        }
                    }
                }
            }
        }
        for (int s = 0; s < kSlots; s++) {
            for (int o = 0; o < 2; o++) {
                const double w = want[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)];
                EXPECT_NEAR(exact.p[static_cast<std::size_t>(s * kOutcomes + o)], w, 1e-10 * w + 1e-300)
                    << "layer " << layer << ", " << rows << " rows, slot " << s << ", outcome " << o;
            }
        }
    }
}

// Where the sum does not hold it is not used: marking, weak cells, a matrix
// whose check columns are dependent; a fault density is summed.
TEST(LifetimeDdr5Two, SumOnlyWhereItHolds)
{
    Module m;
    m.ddr5 = true;
    m.devices = d5::kChips;
    EXPECT_TRUE(two_faults_exact(m));
    Module marked = m;
    marked.marking = true;
    marked.mark = Mode::bank;
    EXPECT_FALSE(two_faults_exact(marked));
    Module weak = m;
    weak.cell_ber = 1e-8;
    EXPECT_FALSE(two_faults_exact(weak));
    Module thinned = m;
    thinned.fault_density = 0.5;
    EXPECT_TRUE(two_faults_exact(thinned));
    Module dependent = m;
    dependent.on_die.columns[d5::kDataBits + 7] = static_cast<std::uint8_t>(
        dependent.on_die.columns[d5::kDataBits] ^ dependent.on_die.columns[d5::kDataBits + 1]);
    EXPECT_FALSE(two_faults_exact(dependent));
}

}  // namespace
}  // namespace lifetime
