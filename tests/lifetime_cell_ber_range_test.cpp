// rs-lifetime's two methods across the whole --cell-ber range, on both
// stacks (x4, DDR5 with and without the on-die layer): from rates where
// weak cells rarely fail the start of service, through those where they
// fail it in about half the lifetimes, to those where they fail it in every
// one (on DDR5 with hundreds to millions of words able to fail a line, where
// summing the binomial law of their number term by term from one underflows).
// The DDR5 start of service two ways too: its words drawn all at once and
// each only when its first line comes, against plain lifetimes.
#include "ddr5stack/lines.h"
#include "ddr5stack/start.h"
#include "estimate/estimators.h"
#include "estimate/samplers.h"
#include "history/sums.h"
#include "module/draws.h"
#include "module/module.h"

#include "ddr5/stack.h"
#include "ecc.h"
#include "pcg_basic.h"

#include "lifetime_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lifetime {
namespace {

using testing_runs::run;
using testing_runs::sigma;

enum class Stack { x4, ddr5_sec, ddr5_none };

const char* stack_name(Stack s)
{
    return s == Stack::x4 ? "x4" : s == Stack::ddr5_sec ? "ddr5 sec" : "ddr5 none";
}

// words: the module's words (codewords on x4, on-die words on DDR5) in
// thousands, 512 or 16.
Module module_of(Stack s, int kilo_words, double p)
{
    Module m;
    if (s != Stack::x4) {
        m.ddr5 = true;
        m.devices = engine::ddr5::kChips;
        m.on_die.present = s == Stack::ddr5_sec;
    }
    m.ranks = 1;
    m.banks = 2;
    m.rows = kilo_words == 512 ? 4096 : 1024;
    // 64 on-die words or 128 x4 codewords a row at 2,048 columns.
    const int per_row = kilo_words * 1024 / (m.banks * m.rows);
    m.columns = s == Stack::x4 ? 2 * per_row : 32 * per_row;
    m.years = 2;
    m.fit_scale = 100;
    m.cell_ber = p;
    return m;
}

// Per slot (rule, and line rule on DDR5), years 1 and 2, DUE, SDC and
// failure: fast within 5 standard deviations of plain, the fast one's from
// its interval, the plain one's binomial over its lifetimes.
void expect_agreement(const Module& m, const Sums& fast, const Sums& plain, const std::string& what)
{
    for (int r = 0; r < m.rules(); r++) {
        for (int y = 1; y <= m.years; y++) {
            for (int o = 0; o < kOutcomes; o++) {
                const Estimate f = estimate(m, Method::fast, fast, r, y, o);
                const Estimate p = estimate(m, Method::plain, plain, r, y, o);
                const double sp = std::sqrt(std::max(p.p * (1 - p.p), 1e-9) / static_cast<double>(plain.samples));
                EXPECT_LE(std::fabs(f.p - p.p), 5 * std::hypot(sigma(f), sp))
                    << what << ": slot " << r << ", year " << y << ", " << kOutcomeNames[o] << ": fast " << f.p
                    << " [" << f.low << ", " << f.high << "], plain " << p.p;
            }
        }
    }
}

struct Case {
    Stack stack;
    int kilo_words;
    double p;
    // P(failure by year 1) as-built (free on DDR5) by plain lifetimes lies
    // in [low, high]: where in the range the case sits.
    double low;
    double high;
};

// Low rates (start rarely failed), middle ones (failed in a good share of
// lifetimes), high ones (always failed); on DDR5 the high ones have 1,900
// (with the layer at 1e-3) and 3,700 (without it at 1e-4) able words in the
// mean, the figures of the 1.4.0 release there about 0.4 where they are 1.
const Case kCases[] = {
    {Stack::x4, 256, 1e-6, 0, 0.4},          {Stack::x4, 256, 2e-5, 0.2, 0.9},
    {Stack::x4, 256, 1e-4, 0.999, 1},        {Stack::x4, 256, 1e-3, 0.999, 1},
    {Stack::ddr5_sec, 512, 1e-6, 0, 0.2},    {Stack::ddr5_sec, 512, 1e-5, 0, 0.5},
    {Stack::ddr5_sec, 16, 3e-4, 0.2, 0.9},   {Stack::ddr5_sec, 512, 5e-4, 0.999, 1},
    {Stack::ddr5_sec, 512, 1e-3, 0.999, 1},  {Stack::ddr5_none, 512, 1e-7, 0, 0.5},
    {Stack::ddr5_none, 512, 1e-6, 0.1, 0.5}, {Stack::ddr5_none, 16, 1e-5, 0.1, 0.9},
    {Stack::ddr5_none, 512, 1e-4, 0.999, 1}, {Stack::ddr5_none, 512, 1e-3, 0.999, 1},
};

void expect_agreement_over_the_range(Stack stack)
{
    initialize_ecc();
    for (const Case& c : kCases) {
        if (c.stack != stack) {
            continue;
        }
        const Module m = module_of(c.stack, c.kilo_words, c.p);
        const std::string what = std::string(stack_name(c.stack)) + ", " + std::to_string(c.kilo_words) +
                                 "k words, cell-ber " + std::to_string(c.p);
        const Sums fast = run(m, Method::fast, 11, 2048);
        const Sums plain = run(m, Method::plain, 12, 2000);
        expect_agreement(m, fast, plain, what);
        const double start = estimate(m, Method::plain, plain, 0, 1, 2).p;
        EXPECT_GE(start, c.low) << what;
        EXPECT_LE(start, c.high) << what;
    }
}

TEST(LifetimeCellBer, FastAgreesWithPlainOverTheWholeRangeX4) { expect_agreement_over_the_range(Stack::x4); }
TEST(LifetimeCellBer, FastAgreesWithPlainOverTheWholeRangeDdr5) { expect_agreement_over_the_range(Stack::ddr5_sec); }
TEST(LifetimeCellBer, FastAgreesWithPlainOverTheWholeRangeDdr5WithoutTheLayer)
{
    expect_agreement_over_the_range(Stack::ddr5_none);
}

// The DDR5 start of service with its words all drawn at once and kept, and
// with each drawn when its first line comes (where some slot outlives the
// start: the able words drawn again, the others of two or more weak cells
// drawn given not able, all placed for the events): both against plain
// lifetimes that draw as the sizes of the run say, at middle rates where
// lifetimes of faults come through their start and meet its weak cells.
TEST(LifetimeCellBer, Ddr5StartDrawnEitherWayAgreesWithPlain)
{
    initialize_ecc();
    struct Way {
        const char* name;
        StartSizes sizes;
    };
    for (const Way& w : {Way{"each word when its first line comes", StartSizes{0, 0}},
                         Way{"all words at once", StartSizes{1U << 30U, 1e12}}}) {
        for (const auto& [stack, p] : {std::pair{Stack::ddr5_sec, 3e-4}, std::pair{Stack::ddr5_none, 1e-5}}) {
            Module m = module_of(stack, 16, p);
            m.fit_scale = 200;  // lifetimes of faults come through the start
            const std::string what = std::string(stack_name(stack)) + ", " + w.name;
            set_start_sizes(w.sizes);
            const Sums fast = run(m, Method::fast, 13, 2048);
            set_start_sizes(StartSizes{});
            const Sums plain = run(m, Method::plain, 14, 3000);
            expect_agreement(m, fast, plain, what);
            // Faults count here: failures by year 2 well beyond the start's.
            const double start = estimate(m, Method::plain, plain, 0, 1, 2).p;
            EXPECT_GT(estimate(m, Method::plain, plain, 0, 2, 2).p, start + 0.05) << what;
            EXPECT_LT(start, 0.9) << what;
        }
    }
    set_start_sizes(StartSizes{});
}

// Where some slot outlives a start whose words were drawn each when its
// first line came, the words handed on to the events hold the very able
// words read: each of them, decoded here chip by chip and line by line,
// is restored under every slot still alive, and none of the other words
// of two or more weak cells is able.
TEST(LifetimeCellBer, Ddr5StartHandsOnTheWordsItRead)
{
    initialize_ecc();
    namespace d5 = engine::ddr5;
    for (const auto& [stack, p] : {std::pair{Stack::ddr5_sec, 3e-4}, std::pair{Stack::ddr5_none, 1e-5}}) {
        const Module m = module_of(stack, 16, p);
        const int n = d5::chip_bits(m.on_die);
        const d5::Decoder decoder(m.on_die.columns);
        set_start_sizes(StartSizes{0, 0});
        pcg32_rng rng;
        pcg32_srandom_r(&rng, 15, 15);
        int survived = 0;
        int able_read = 0;
        for (int i = 0; i < 3000; i++) {
            WeakCells weak;
            weak_begin(weak, ddr5_weak_geometry(m), splitmix(static_cast<std::uint64_t>(i)));
            Sample x;
            x.clear(m.years, m.rules());
            unsigned alive = 0xF;
            const std::vector<std::vector<WeakBit>> words = ddr5_start(m, weak, &rng, alive, x);
            if (alive == 0) {
                EXPECT_TRUE(words.empty());
                continue;
            }
            survived++;
            for (const std::vector<WeakBit>& bits : words) {
                ASSERT_GE(bits.size(), 2U);
                d5::ChipError chips[d5::kChips];
                int per_chip[d5::kChips] = {};
                for (WeakBit b : bits) {
                    d5::flip(chips[b / n], b % n);
                    per_chip[b / n]++;
                }
                int wrong = 0;
                for (int c = 0; c < d5::kChips; c++) {
                    wrong += per_chip[c] >= (m.on_die.present ? 2 : 1) ? 1 : 0;
                    if (m.on_die.present) {
                        decoder.decode(chips[c]);
                    }
                }
                if (wrong < 2) {
                    continue;
                }
                able_read++;
                for (int h = 0; h < d5::kHalves; h++) {
                    std::uint8_t errors[d5::kLineBytes][d5::kChips];
                    d5::line_errors(chips, h, errors);
                    const d5::LineVerdicts v = d5::decide_line(errors);
                    for (int s = 0; s < 4; s++) {
                        const d5::Line l = v[static_cast<std::size_t>(s / 2)][static_cast<std::size_t>(s % 2)];
                        EXPECT_TRUE((alive >> s & 1U) == 0 || l == d5::Line::clean || l == d5::Line::dce)
                            << stack_name(stack) << ", start " << i << ", slot " << s << ", half " << h;
                    }
                }
            }
        }
        set_start_sizes(StartSizes{});
        EXPECT_GT(survived, 1000) << stack_name(stack);
        EXPECT_GT(able_read, 100) << stack_name(stack);
    }
}

}  // namespace
}  // namespace lifetime
