// rs-lifetime on the DDR5 stack: what each fault mode puts into the on-die
// words it covers, a lifetime's outcome against one enumerated by hand
// through the on-die decoder and the rank code, the lines left out of the
// reading order against the stack's verdicts, and the fast method against
// plain lifetimes.
#include "ddr5stack/lines.h"
#include "ddr5stack/words.h"
#include "estimate/estimators.h"
#include "estimate/samplers.h"
#include "history/events.h"
#include "history/sums.h"
#include "module/module.h"
#include "x4/overlap.h"

#include "ddr5/stack.h"
#include "ecc.h"
#include "pcg_basic.h"

#include "ddr5_lines.h"
#include "lifetime_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace lifetime {
namespace {

namespace d5 = engine::ddr5;
using testing_ddr5::assemble;
using testing_ddr5::bit;

Module small_ddr5(bool layer)
{
    Module m;
    m.ddr5 = true;
    m.devices = d5::kChips;
    m.ranks = 2;
    m.banks = 2;
    m.rows = 4;
    m.columns = 64;  // two on-die words per row
    m.years = 2;
    m.on_die.present = layer;
    return m;
}

Fault make_fault(Mode mode, int rank, int device, int bank, int row, int column, std::uint32_t id)
{
    Fault f;
    f.time = 1 + id;
    f.mode = mode;
    f.permanent = true;
    f.rank = rank;
    f.device = device;
    f.bank = bank;
    f.row = row;
    f.column = column;
    f.id = id;
    return f;
}

// Every mode covers the words it should (rank, bank, row, word), and puts
// there what it should: bit its one cell, word and column a nonzero value
// in the 4 cells of their column (column: a value of its own per word), row
// and larger every cell, the check cells with the layer, flipping about
// half the time each.
TEST(LifetimeDdr5, EachModeCoversItsWordsWithItsValues)
{
    for (const bool layer : {true, false}) {
        const Module m = small_ddr5(layer);
        const int cells = d5::chip_bits(m.on_die);
        for (int mode = 0; mode < kModes; mode++) {
            Fault f = make_fault(static_cast<Mode>(mode), 1, 4, 1, 2, 45, 7);
            f.cell = layer ? 131 : 4 * (45 % 32) + 2;
            const Box b = coverage(m, f);
            std::array<int, d5::kWordBits> flips{};
            std::set<unsigned> values;
            int covered = 0;
            for (int rank = 0; rank < m.ranks; rank++) {
                for (int bank = 0; bank < m.banks; bank++) {
                    for (int row = 0; row < m.rows; row++) {
                        for (int w = 0; w < m.words(); w++) {
                            const bool same_rank = rank == 1 || mode == static_cast<int>(Mode::multi_rank);
                            const bool same_bank = bank == 1 || mode >= static_cast<int>(Mode::multi_bank);
                            const bool same_row = row == 2 || (mode != static_cast<int>(Mode::bit) &&
                                                               mode != static_cast<int>(Mode::word) &&
                                                               mode != static_cast<int>(Mode::row));
                            const bool same_word = w == 1 || mode >= static_cast<int>(Mode::row);
                            const bool want = same_rank && same_bank && same_row && same_word;
                            const Box at{{rank, bank, row, w}};
                            bool in = true;
                            for (int a = 0; a < kAxes; a++) {
                                in = in && (b.at[a] == kAll || b.at[a] == at.at[a]);
                            }
                            ASSERT_EQ(in, want) << mode_name(mode) << " at " << rank << bank << row << w;
                            if (!in) {
                                continue;
                            }
                            covered++;
                            for (std::uint64_t key = 0; key < 8; key++) {
                                const d5::ChipError e = fault_error(m, f, at, key);
                                unsigned nibble = 0;
                                for (int j = 0; j < d5::kWordBits; j++) {
                                    flips[static_cast<std::size_t>(j)] += bit(e, j) ? 1 : 0;
                                    if (j >= 4 * 13 && j < 4 * 13 + 4 && bit(e, j)) {
                                        nibble |= 1U << (j - 4 * 13);
                                    }
                                }
                                values.insert(nibble + 16 * static_cast<unsigned>(row));
                                ASSERT_EQ(fault_error(m, f, at, key), e) << "a word read again holds its values";
                            }
                        }
                    }
                }
            }
            const int reads = 8 * covered;
            for (int j = 0; j < d5::kWordBits; j++) {
                const int n = flips[static_cast<std::size_t>(j)];
                switch (static_cast<Mode>(mode)) {
                case Mode::bit: EXPECT_EQ(n, j == f.cell ? reads : 0) << j; break;
                case Mode::word:
                case Mode::column:
                    if (j >= 4 * 13 && j < 4 * 13 + 4) {
                        EXPECT_GT(n, 0) << mode_name(mode) << " cell " << j;
                    } else {
                        EXPECT_EQ(n, 0) << mode_name(mode) << " cell " << j;
                    }
                    break;
                default:
                    if (j >= cells) {
                        EXPECT_EQ(n, 0) << mode_name(mode) << " check cell " << j << " without the layer";
                    } else {
                        EXPECT_NEAR(n, reads / 2.0, 5 * std::sqrt(reads / 4.0)) << mode_name(mode) << " cell " << j;
                    }
                }
            }
            if (mode == static_cast<int>(Mode::word) || mode == static_cast<int>(Mode::column)) {
                // Nonzero always; 8 keys of a word give several of the 15.
                for (unsigned v : values) {
                    EXPECT_NE(v % 16, 0U) << mode_name(mode);
                }
                std::set<unsigned> by_row[4];
                for (unsigned v : values) {
                    by_row[v / 16].insert(v % 16);
                }
                EXPECT_GE(by_row[2].size(), 4U) << mode_name(mode);
            }
            if (mode == static_cast<int>(Mode::column)) {
                // Each word its own value: the rows do not all see the same ones.
                std::set<unsigned> first_key_values;
                for (int row = 0; row < m.rows; row++) {
                    const Box at{{1, 1, row, 1}};
                    const d5::ChipError e = fault_error(m, f, at, 0);
                    first_key_values.insert(static_cast<unsigned>(e.data[0] >> 52U) & 0xFU);
                }
                EXPECT_GT(first_key_values.size(), 1U);
            }
        }
    }
}

// With --fault-density X a fault of mode row or larger corrupts each word
// it covers with probability X, once for the fault (the same words when
// read again); smaller modes every word.
TEST(LifetimeDdr5, FaultDensityThinsLargeFaultsOncePerWord)
{
    Module m = small_ddr5(true);
    m.rows = 256;
    m.fault_density = 0.25;
    for (int mode = 0; mode < kModes; mode++) {
        const Fault f = make_fault(static_cast<Mode>(mode), 0, 1, 0, 3, 40, 2);
        int corrupted = 0;
        int words = 0;
        for (int row = 0; row < m.rows; row++) {
            for (int w = 0; w < m.words(); w++) {
                const Box at{{0, 0, row, w}};
                const bool c = corrupts_word(m, f, at, 99);
                ASSERT_EQ(corrupts_word(m, f, at, 99), c);
                corrupted += c ? 1 : 0;
                words++;
            }
        }
        if (mode < static_cast<int>(Mode::row)) {
            EXPECT_EQ(corrupted, words) << mode_name(mode);
        } else {
            EXPECT_NEAR(corrupted, 0.25 * words, 5 * std::sqrt(0.25 * 0.75 * words)) << mode_name(mode);
        }
    }
}

// A bit fault's cell is uniform over the 136 of its word (the 128 data
// cells without the layer), and a data cell is DQ cell % 4 of column
// 32w + cell / 4 of the fault's word.
TEST(LifetimeDdr5, BitFaultsFallOnEveryCellAlike)
{
    for (const bool layer : {true, false}) {
        Module m = small_ddr5(layer);
        m.rates = Rates{};
        m.rates.permanent[static_cast<std::size_t>(Mode::bit)] = 1;
        pcg32_rng rng;
        pcg32_srandom_r(&rng, 11, 3);
        constexpr int kDraws = 136 * 400;
        std::array<int, d5::kWordBits> seen{};
        for (int i = 0; i < kDraws; i++) {
            const Fault f = draw_fault(m, &rng);
            ASSERT_LT(f.cell, d5::chip_bits(m.on_die));
            seen[static_cast<std::size_t>(f.cell)]++;
            if (f.cell < d5::kDataBits) {
                ASSERT_EQ(f.column % kWordColumns, f.cell / 4);
                ASSERT_EQ(f.dq, f.cell % 4);
            }
        }
        const double want = static_cast<double>(kDraws) / d5::chip_bits(m.on_die);
        for (int j = 0; j < d5::chip_bits(m.on_die); j++) {
            EXPECT_NEAR(seen[static_cast<std::size_t>(j)], want, 5 * std::sqrt(want)) << "cell " << j;
        }
    }
}

void put_nibble(d5::ChipError& e, int column, unsigned v)
{
    for (int d = 0; d < 4; d++) {
        if ((v >> d & 1U) != 0) {
            d5::flip(e, 4 * column + d);
        }
    }
}

// A module of one on-die word (two lines): a column fault in chip 0, a word
// fault in chip 3 and (with the layer) a bit fault in chip 7 of that word. The outcome of
// the lifetime under each rule and line rule is enumerated here over the
// 15 x 15 values and the two orders of the lines, through the on-die
// decoder and the rank code; the lifetimes give it within 5 standard
// deviations.
TEST(LifetimeDdr5, OneWordLifetimeEqualsItsEnumeration)
{
    initialize_ecc();
    struct Case {
        bool layer;
        int column0, column3, cell7;
    };
    for (const Case& t : {Case{true, 5, 9, 130}, Case{true, 20, 20, 81}, Case{false, 5, 7, 21}, Case{false, 17, 30, 100}}) {
        Module m = small_ddr5(t.layer);
        m.ranks = 1;
        m.banks = 1;
        m.rows = 1;
        m.columns = 32;
        m.years = 1;
        // One event: the word fault comes last (the bit fault, with the
        // layer only, is repaired on die and brings no line before it).
        std::vector<Fault> faults = {make_fault(Mode::column, 0, 0, 0, 0, t.column0, 0),
                                     make_fault(Mode::word, 0, 3, 0, 0, t.column3, 2)};
        if (t.layer) {
            faults.push_back(make_fault(Mode::bit, 0, 7, 0, 0, t.cell7 / 4 % 32, 1));
            faults.back().cell = t.cell7;
        }
        const d5::Decoder dec(d5::default_columns());
        double want[4][2] = {};  // [slot][due, sdc]
        for (unsigned v0 = 1; v0 < 16; v0++) {
            for (unsigned v3 = 1; v3 < 16; v3++) {
                d5::ChipError chips[d5::kChips];
                put_nibble(chips[0], t.column0, v0);
                put_nibble(chips[3], t.column3, v3);
                if (t.layer) {
                    d5::flip(chips[7], t.cell7);
                }
                if (t.layer) {
                    for (d5::ChipError& c : chips) {
                        dec.decode(c);
                    }
                }
                d5::LineVerdicts v[2];
                for (int h = 0; h < 2; h++) {
                    std::uint8_t errors[d5::kLineBytes][d5::kChips];
                    assemble(chips, h, errors);
                    v[h] = d5::decide_line(errors);
                }
                for (int s = 0; s < 4; s++) {
                    for (int first = 0; first < 2; first++) {
                        for (int h : {first, 1 - first}) {
                            const d5::Line l = v[h][static_cast<std::size_t>(s / 2)][static_cast<std::size_t>(s % 2)];
                            if (l == d5::Line::due || l == d5::Line::sdc) {
                                want[s][l == d5::Line::due ? 0 : 1] += 1.0 / (2 * 225);
                                break;
                            }
                        }
                    }
                }
            }
        }
        constexpr int kLifetimes = 6000;
        {
            double got[4][2] = {};
            for (int i = 0; i < kLifetimes; i++) {
                const Sample x = ddr5_sample(m, faults, 1000 + static_cast<std::uint64_t>(i));
                for (int s = 0; s < 4; s++) {
                    got[s][0] += x.due[static_cast<std::size_t>(s)];
                    got[s][1] += x.sdc[static_cast<std::size_t>(s)];
                }
            }
            for (int s = 0; s < 4; s++) {
                for (int o = 0; o < 2; o++) {
                    const double p = want[s][o];
                    EXPECT_NEAR(got[s][o] / kLifetimes, p, 5 * std::sqrt(std::max(p * (1 - p), 1e-6) / kLifetimes))
                        << "layer " << t.layer << ", columns " << t.column0 << " " << t.column3 << ", cell " << t.cell7
                        << ", slot " << s << (o == 0 ? " due" : " sdc");
                }
            }
        }
    }
}

// A chip marked for its bank fault is given to the codec as an erasure:
// a column fault in another chip of the one-word module then meets one
// erasure and its own error in each line; the outcomes under every slot,
// from values drawn here (the marked chip's whole word, the column's value,
// the order of the two lines) through the on-die decoder and the rank code
// with that erasure, equal the lifetimes' within 5 standard deviations.
TEST(LifetimeDdr5, MarkedChipIsAnErasure)
{
    initialize_ecc();
    for (const bool layer : {true, false}) {
        Module m = small_ddr5(layer);
        m.ranks = 1;
        m.banks = 1;
        m.rows = 1;
        m.columns = 32;
        m.years = 1;
        m.marking = true;
        m.mark = Mode::bank;
        Fault bank = make_fault(Mode::bank, 0, 2, 0, 0, 0, 0);
        Fault column = make_fault(Mode::column, 0, 0, 0, 0, 5, 1);
        column.time = 10;  // after the scrub at 3 h that marks chip 2
        const d5::Decoder dec(d5::default_columns());
        pcg32_rng rng;
        pcg32_srandom_r(&rng, 77, 1);
        constexpr int kDraws = 40000;
        double want[4][2] = {};
        for (int i = 0; i < kDraws; i++) {
            d5::ChipError chips[d5::kChips];
            for (std::uint64_t& half : chips[2].data) {
                half = static_cast<std::uint64_t>(pcg32_random_r(&rng)) << 32U | pcg32_random_r(&rng);
            }
            chips[2].check = layer ? static_cast<std::uint8_t>(pcg32_random_r(&rng)) : 0;
            put_nibble(chips[0], 5, 1 + pcg32_boundedrand_r(&rng, 15));
            if (layer) {
                for (d5::ChipError& c : chips) {
                    dec.decode(c);
                }
            }
            d5::LineVerdicts v[2];
            for (int h = 0; h < 2; h++) {
                std::uint8_t errors[d5::kLineBytes][d5::kChips];
                assemble(chips, h, errors);
                v[h] = d5::decide_line(errors, 1U << 2);
            }
            const int first = static_cast<int>(pcg32_boundedrand_r(&rng, 2));
            for (int s = 0; s < 4; s++) {
                for (int h : {first, 1 - first}) {
                    const d5::Line l = v[h][static_cast<std::size_t>(s / 2)][static_cast<std::size_t>(s % 2)];
                    if (l == d5::Line::due || l == d5::Line::sdc) {
                        want[s][l == d5::Line::due ? 0 : 1] += 1.0 / kDraws;
                        break;
                    }
                }
            }
        }
        constexpr int kLifetimes = 6000;
        double got[4][2] = {};
        for (int i = 0; i < kLifetimes; i++) {
            const Sample x = ddr5_sample(m, {bank, column}, 5000 + static_cast<std::uint64_t>(i));
            for (int s = 0; s < 4; s++) {
                got[s][0] += x.due[static_cast<std::size_t>(s)];
                got[s][1] += x.sdc[static_cast<std::size_t>(s)];
            }
        }
        for (int s = 0; s < 4; s++) {
            for (int o = 0; o < 2; o++) {
                const double p = want[s][o];
                const double sd = std::sqrt(std::max(p * (1 - p), 1e-6) * (1.0 / kLifetimes + 1.0 / kDraws));
                EXPECT_NEAR(got[s][o] / kLifetimes, p, 5 * sd)
                    << "layer " << layer << ", slot " << s << (o == 0 ? " due" : " sdc");
            }
        }
    }
}

// Two marked chips' errors, whatever they are, are erasures the rank code
// restores in every codeword, and the one-chip rule does not count the
// marked chips it changed; unmarked, the same two chips make the line a DUE
// under one-chip (and nearly always under free).
TEST(LifetimeDdr5, TwoMarkedChipsAreRestoredUnderBothLineRules)
{
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, 3, 3);
    for (int i = 0; i < 2000; i++) {
        const int a = static_cast<int>(pcg32_boundedrand_r(&rng, d5::kChips));
        const int b = (a + 1 + static_cast<int>(pcg32_boundedrand_r(&rng, d5::kChips - 1))) % d5::kChips;
        std::uint8_t errors[d5::kLineBytes][d5::kChips] = {};
        for (int k = 0; k < d5::kLineBytes; k++) {
            errors[k][a] = static_cast<std::uint8_t>(1 + pcg32_boundedrand_r(&rng, 255));
            errors[k][b] = static_cast<std::uint8_t>(1 + pcg32_boundedrand_r(&rng, 255));
        }
        const d5::LineVerdicts marked = d5::decide_line(errors, 1U << a | 1U << b);
        const d5::LineVerdicts unmarked = d5::decide_line(errors, 0);
        for (int lr = 0; lr < 2; lr++) {
            for (int r = 0; r < 2; r++) {
                ASSERT_EQ(marked[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)], d5::Line::dce)
                    << a << " " << b << " line rule " << lr << " rule " << r;
            }
            ASSERT_EQ(unmarked[1][static_cast<std::size_t>(lr)], d5::Line::due) << a << " " << b;
        }
    }
}

// A marked chip is an erasure: beside a bit fault the layer repairs it is
// never a failure; without the layer the bit is a second wrong chip, and
// one erasure and one error are beyond RS(10,8): almost every line fails.
TEST(LifetimeDdr5, MarkedChipBesideABitFault)
{
    for (const bool layer : {true, false}) {
        Module m = small_ddr5(layer);
        m.marking = true;
        m.mark = Mode::bank;
        m.scrub_hours = 3;
        Fault bank = make_fault(Mode::bank, 0, 2, 1, 0, 0, 0);
        Fault b = make_fault(Mode::bit, 0, 6, 1, 3, 40, 1);
        b.time = 100;  // long after the scrub that marks chip 2
        b.cell = 4 * (40 % 32) + 1;
        int failed = 0;
        for (int i = 0; i < 200; i++) {
            const Sample x = ddr5_sample(m, {bank, b}, static_cast<std::uint64_t>(i));
            failed += x.due[0] + x.sdc[0] > 0 ? 1 : 0;
        }
        if (layer) {
            EXPECT_EQ(failed, 0);
        } else {
            EXPECT_GE(failed, 190);
        }
    }
}

// The lines sure_slots leaves out of the reading order are restored by the
// stack under those slots, on the words of events of drawn lifetimes
// (several faults, some marks) with drawn values.
TEST(LifetimeDdr5, LinesLeftOutAreRestored)
{
    initialize_ecc();
    for (const bool layer : {true, false}) {
        Module m = small_ddr5(layer);
        m.fit_scale = 1e5;
        m.rates.transient = {40, 30, 30, 5, 5, 1, 1};
        m.rates.permanent = {40, 30, 30, 5, 5, 1, 1};
        m.marking = true;
        m.mark = Mode::row;
        pcg32_rng rng;
        pcg32_srandom_r(&rng, 5, 9);
        std::vector<Fault> faults;
        int sure_lines = 0;
        for (int life = 0; life < 300; life++) {
            draw_faults(m, 3 + life % 4, &rng, faults);
            for (const Event& e : lifetime_events(m, faults, true)) {
                const Codewords words(m, e.state);
                for (const Cell& c : e.cells) {
                    const std::array<unsigned, 2> sure = sure_slots(m, c.key);
                    if ((sure[0] | sure[1]) == 0) {
                        continue;
                    }
                    for (int n = 0; n < 4; n++) {
                        const Box w = words.at(m, c, pcg32_boundedrand_r(&rng, static_cast<std::uint32_t>(c.count)));
                        d5::ChipError chips[d5::kChips];
                        word_errors(m, e.state.present, words.boxes, w, pcg32_random_r(&rng), chips);
                        for (int h = 0; h < 2; h++) {
                            std::uint8_t errors[d5::kLineBytes][d5::kChips];
                            assemble(chips, h, errors);
                            const d5::LineVerdicts v = d5::decide_line(errors, marked_chips(m, e.state, w.at[0]));
                            for (int s = 0; s < 4; s++) {
                                if ((sure[static_cast<std::size_t>(h)] >> s & 1U) == 0) {
                                    continue;
                                }
                                sure_lines++;
                                const d5::Line l = v[static_cast<std::size_t>(s / 2)][static_cast<std::size_t>(s % 2)];
                                ASSERT_TRUE(l == d5::Line::clean || l == d5::Line::dce)
                                    << "layer " << layer << ", slot " << s << ", half " << h;
                            }
                        }
                    }
                }
            }
        }
        EXPECT_GT(sure_lines, 1000);
    }
}

// A lifetime with weak cells followed here directly: every cell of every
// chip of every word weak with probability p (drawn cell by cell, by
// geometric gaps), every line of the module read at the start in a uniform
// order, then at the bank fault's arrival (if given: chip 0, bank 0)
// every line again with the fault's values, and (marked) at the scrub that
// marks chip 0 every line again with chip 0 an erasure; per slot 0
// restored, 1 DUE, 2 SDC.
std::array<int, 4> direct_weak_lifetime(const Module& m, bool bank_fault, bool marked, pcg32_rng* rng)
{
    const int n = d5::chip_bits(m.on_die);
    const int words = m.banks * m.rows * m.words();
    const int in_bank0 = m.rows * m.words();  // the bank fault's words
    std::vector<d5::ChipError> weak(static_cast<std::size_t>(words * d5::kChips));
    const double log_q = std::log1p(-m.cell_ber);
    const long long cells = static_cast<long long>(weak.size()) * n;
    for (long long at = -1;;) {
        const double u = (pcg32_random_r(rng) + 0.5) / 4294967296.0;
        at += 1 + static_cast<long long>(std::floor(std::log(u) / log_q));
        if (at >= cells) {
            break;
        }
        d5::flip(weak[static_cast<std::size_t>(at / n)], static_cast<int>(at % n));
    }
    const d5::Decoder dec(d5::default_columns());
    std::array<int, 4> out{};
    unsigned alive = 0xF;
    // The fault's values, kept for the scrub that marks its chip.
    std::vector<d5::ChipError> fault(static_cast<std::size_t>(words));
    for (d5::ChipError& c : fault) {
        c.data[0] = static_cast<std::uint64_t>(pcg32_random_r(rng)) << 32U | pcg32_random_r(rng);
        c.data[1] = static_cast<std::uint64_t>(pcg32_random_r(rng)) << 32U | pcg32_random_r(rng);
        c.check = static_cast<std::uint8_t>(m.on_die.present ? pcg32_random_r(rng) & 0xFFU : 0U);
    }
    for (int pass = 0; pass < (bank_fault ? (marked ? 3 : 2) : 1) && alive != 0; pass++) {
        std::vector<d5::ChipError> word_chips(weak);
        if (pass >= 1) {
            for (int w = 0; w < in_bank0; w++) {
                d5::ChipError& c = word_chips[static_cast<std::size_t>(w * d5::kChips)];
                const d5::ChipError& f = fault[static_cast<std::size_t>(w)];
                c.data[0] ^= f.data[0];
                c.data[1] ^= f.data[1];
                c.check = static_cast<std::uint8_t>(c.check ^ f.check);
            }
        }
        if (m.on_die.present) {
            for (d5::ChipError& c : word_chips) {
                dec.decode(c);
            }
        }
        std::vector<int> order(static_cast<std::size_t>(2 * words));
        for (std::size_t i = 0; i < order.size(); i++) {
            order[i] = static_cast<int>(i);
        }
        for (std::size_t i = order.size() - 1; i > 0; i--) {
            std::swap(order[i], order[pcg32_boundedrand_r(rng, static_cast<std::uint32_t>(i + 1))]);
        }
        for (int line : order) {
            std::uint8_t errors[d5::kLineBytes][d5::kChips];
            assemble(&word_chips[static_cast<std::size_t>(line / 2 * d5::kChips)], line % 2, errors);
            const d5::LineVerdicts v = d5::decide_line(errors, pass == 2 ? 1U : 0U);
            for (int s = 0; s < 4; s++) {
                const d5::Line l = v[static_cast<std::size_t>(s / 2)][static_cast<std::size_t>(s % 2)];
                if ((alive >> s & 1U) != 0 && (l == d5::Line::due || l == d5::Line::sdc)) {
                    alive &= ~(1U << s);
                    out[static_cast<std::size_t>(s)] = l == d5::Line::due ? 1 : 2;
                }
            }
        }
    }
    return out;
}

// The start of service, a bank fault's arrival and the scrub that marks its
// chip, with weak cells: the lifetimes' outcomes under every slot against
// the same lifetime followed directly, cell by cell, with and without the
// layer.
TEST(LifetimeDdr5, WeakCellsAtTheStartAndBesideABankFault)
{
    initialize_ecc();
    struct Case {
        bool layer;
        double p;
        bool fault;
        bool marked;
    };
    for (const Case& t : {Case{true, 1e-3, false, false}, Case{false, 2e-4, false, false},
                          Case{true, 4e-4, true, false}, Case{false, 3e-5, true, false}, Case{true, 2e-4, true, true}}) {
        Module m = small_ddr5(t.layer);
        m.ranks = 1;
        m.banks = t.marked ? 2 : 1;  // marked: the scrub reads the other bank too
        m.rows = 16;
        m.columns = 64;
        m.years = 1;
        m.cell_ber = t.p;
        m.marking = t.marked;
        m.mark = Mode::bank;
        std::vector<Fault> faults;
        if (t.fault) {
            faults.push_back(make_fault(Mode::bank, 0, 0, 0, 0, 0, 0));
        }
        constexpr int kLifetimes = 4000;
        pcg32_rng rng;
        pcg32_srandom_r(&rng, 8, 8);
        double want[4][2] = {};
        double got[4][2] = {};
        for (int i = 0; i < kLifetimes; i++) {
            const std::array<int, 4> d = direct_weak_lifetime(m, t.fault, t.marked, &rng);
            const Sample x = ddr5_sample(m, faults, 700 + static_cast<std::uint64_t>(i));
            for (int s = 0; s < 4; s++) {
                if (d[static_cast<std::size_t>(s)] != 0) {
                    want[s][d[static_cast<std::size_t>(s)] - 1] += 1.0 / kLifetimes;
                }
                got[s][0] += x.due[static_cast<std::size_t>(s)] / kLifetimes;
                got[s][1] += x.sdc[static_cast<std::size_t>(s)] / kLifetimes;
            }
        }
        for (int s = 0; s < 4; s++) {
            for (int o = 0; o < 2; o++) {
                const double p = (want[s][o] + got[s][o]) / 2;
                EXPECT_NEAR(got[s][o], want[s][o], 5 * std::sqrt(std::max(p * (1 - p), 1e-4) * 2 / kLifetimes))
                    << "layer " << t.layer << ", p " << t.p << ", fault " << t.fault << ", marked " << t.marked
                    << ", slot " << s
                    << (o == 0 ? " due" : " sdc");
            }
        }
        EXPECT_GT(got[0][0] + got[0][1], 0.02) << "layer " << t.layer << ", p " << t.p;
        EXPECT_LT(got[0][0] + got[0][1], 0.95) << "layer " << t.layer << ", p " << t.p;
    }
}

// The fast method's lifetimes of no fault: only words where two or more
// chips hold enough weak cells to keep an error past on die are drawn,
// given that there is one, with that chance as their weight. Per slot and
// outcome, the weighted draw against the start of service followed
// directly, cell by cell, with and without the layer.
TEST(LifetimeDdr5, StartOfServiceDrawnWhereWeakCellsCanFail)
{
    initialize_ecc();
    for (const auto& [layer, p] : {std::pair{true, 1e-3}, std::pair{false, 1.5e-4}}) {
        Module m = small_ddr5(layer);
        m.ranks = 1;
        m.banks = 1;
        m.rows = 16;
        m.columns = 64;
        m.years = 1;
        m.cell_ber = p;
        constexpr int kLifetimes = 6000;
        pcg32_rng rng;
        pcg32_srandom_r(&rng, 9, 9);
        const double weight = able_start(m);
        double want[4][2] = {};
        double got[4][2] = {};
        for (int i = 0; i < kLifetimes; i++) {
            const std::array<int, 4> d = direct_weak_lifetime(m, false, false, &rng);
            Sample x;
            x.clear(m.years, m.rules());
            able_lifetime(m, &rng, x);
            for (int s = 0; s < 4; s++) {
                if (d[static_cast<std::size_t>(s)] != 0) {
                    want[s][d[static_cast<std::size_t>(s)] - 1] += 1.0 / kLifetimes;
                }
                got[s][0] += weight * x.due[static_cast<std::size_t>(s)] / kLifetimes;
                got[s][1] += weight * x.sdc[static_cast<std::size_t>(s)] / kLifetimes;
            }
        }
        for (int s = 0; s < 4; s++) {
            for (int o = 0; o < 2; o++) {
                const double q = want[s][o];
                EXPECT_NEAR(got[s][o], want[s][o], 5 * std::sqrt(std::max(q * (1 - q), 1e-4) * 2 / kLifetimes))
                    << "layer " << layer << ", slot " << s << (o == 0 ? " due" : " sdc");
            }
        }
        EXPECT_GT(want[0][0] + want[0][1], 0.02) << "layer " << layer;
        EXPECT_LT(weight, 0.5) << "layer " << layer;
    }
}

using testing_runs::run;
using testing_runs::sigma;

// Fast and plain within 5 standard deviations, every slot, year and
// outcome, on a module small enough for plain lifetimes to be quick.
void expect_agreement(bool layer, bool marking, double scale)
{
    Module m = small_ddr5(layer);
    m.ranks = 1;
    m.banks = 2;
    m.rows = 64;
    m.columns = 64;
    m.fit_scale = scale;
    m.marking = marking;
    m.mark = Mode::bank;
    const Sums fast = run(m, Method::fast, 5, 10000);
    const Sums plain = run(m, Method::plain, 6, 60000);
    for (int r = 0; r < m.rules(); r++) {
        for (int y = 1; y <= m.years; y++) {
            for (int o = 0; o < kOutcomes; o++) {
                const Estimate f = estimate(m, Method::fast, fast, r, y, o);
                const Estimate p = estimate(m, Method::plain, plain, r, y, o);
                const double sp = std::sqrt(std::max(p.p * (1 - p.p), 1e-9) / static_cast<double>(plain.samples));
                EXPECT_LE(std::fabs(f.p - p.p), 5 * std::hypot(sigma(f), sp))
                    << "layer " << layer << ", marking " << marking << ": slot " << r << ", year " << y << ", "
                    << kOutcomeNames[o] << ": fast " << f.p << ", plain " << p.p;
            }
        }
        EXPECT_GT(estimate(m, Method::plain, plain, r, m.years, 2).p * static_cast<double>(plain.samples), 200) << r;
    }
}

TEST(LifetimeDdr5, FastAgreesWithPlain) { expect_agreement(true, false, 500); }
TEST(LifetimeDdr5, FastAgreesWithPlainWithoutTheLayer) { expect_agreement(false, false, 500); }
TEST(LifetimeDdr5, FastAgreesWithPlainMarkingBank) { expect_agreement(true, true, 500); }

}  // namespace
}  // namespace lifetime
