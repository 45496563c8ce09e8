// The DDR5 stack: the on-die matrix and decoder, the bits of a chip in the
// line's bytes, the line's outcome under both rules and line rules, and the
// simulated lines against expectations derived here on their own.
#include "ddr5/stack.h"
#include "model/line_trial.h"
#include "ecc.h"
#include "run/usage.h"
#include "scenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using engine::ddr5::ChipError;
using engine::ddr5::Line;
using engine::ddr5::kChips;
using engine::ddr5::kLineBytes;

constexpr int kAsBuilt = 0;
constexpr int kBounded = 1;

ChipError with_bits(std::initializer_list<int> bits)
{
    ChipError e;
    for (const int b : bits) {
        engine::ddr5::flip(e, b);
    }
    return e;
}

std::vector<int> bits_of(const ChipError& e)
{
    std::vector<int> out;
    for (int j = 0; j < engine::ddr5::kWordBits; j++) {
        ChipError one = with_bits({j});
        const bool set = j < 128 ? (e.data[j / 64] & one.data[j / 64]) != 0 : (e.check & one.check) != 0;
        if (set) {
            out.push_back(j);
        }
    }
    return out;
}

// The matrix as text, row 0 first, from its columns.
std::string matrix_text(const engine::ddr5::Columns& h)
{
    std::string text;
    for (int r = 0; r < 8; r++) {
        for (const std::uint8_t c : h) {
            text += ((c >> (7 - r)) & 1) != 0 ? '1' : '0';
        }
        text += '\n';
    }
    return text;
}

TEST(Ddr5Matrix, DefaultColumnsAreTheSmallestValuesOfTwoOrMoreBits)
{
    const engine::ddr5::Columns& h = engine::ddr5::default_columns();
    // 3, 5, 6, 7, 9, ...: below 128 there are 127 - 7 of them, then 129..136.
    const std::pair<int, int> known[] = {{0, 0x03},   {1, 0x05},   {2, 0x06},   {3, 0x07},   {4, 0x09},
                                         {10, 0x0F},  {119, 0x7F}, {120, 0x81}, {127, 0x88}, {128, 0x80},
                                         {129, 0x40}, {134, 0x02}, {135, 0x01}};
    for (const auto& [j, v] : known) {
        EXPECT_EQ(h[static_cast<std::size_t>(j)], v) << "column " << j;
    }
    // A default matrix written out reads back the same.
    EXPECT_EQ(engine::ddr5::parse_columns(matrix_text(h), "--on-die-matrix", "m"), h);
}

TEST(Ddr5Matrix, AVendorMatrixIsReadOrRefusedNamingTheFault)
{
    engine::ddr5::Columns swapped = engine::ddr5::default_columns();
    std::swap(swapped[0], swapped[135]);
    std::string spaced;
    for (const char c : matrix_text(swapped)) {
        spaced += c == '\n' ? std::string("\n\n") : std::string(1, c) + " ";
    }
    EXPECT_EQ(engine::ddr5::parse_columns(spaced, "--on-die-matrix", "m"), swapped);
    // Saved with CRLF line ends (and tabs between digits): the same matrix.
    std::string crlf;
    for (const char c : matrix_text(swapped)) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c) + "\t";
    }
    EXPECT_EQ(engine::ddr5::parse_columns(crlf, "--on-die-matrix", "m"), swapped);

    const std::string good = matrix_text(engine::ddr5::default_columns());
    std::string zero = good;   // column 5 zero in every row
    std::string twice = good;  // column 1 equal to column 0
    std::string digit = good;
    for (int r = 0; r < 8; r++) {
        zero[static_cast<std::size_t>(r * 137 + 5)] = '0';
        twice[static_cast<std::size_t>(r * 137 + 1)] = good[static_cast<std::size_t>(r * 137)];
    }
    digit[137 * 2 + 7] = '2';
    const std::pair<std::string, std::string> bad[] = {
        {good.substr(0, 137 * 7), "the matrix has 7 rows, not 8"},
        {good + good.substr(0, 137), "the matrix has 9 rows, not 8"},
        {good.substr(0, 137 * 3 + 100) + "\n" + good.substr(137 * 4), "row 3 has 100 digits, not 136"},
        {good.substr(0, 136) + "1" + good.substr(136), "row 0 has 137 digits, not 136"},
        {digit, "line 3 holds '2', not a digit 0 or 1"},
        {zero, "column 5 is zero"},
        {twice, "columns 0 and 1 are the same"},
        {"", "the matrix has 0 rows, not 8"},
    };
    for (const auto& [text, message] : bad) {
        try {
            engine::ddr5::parse_columns(text, "--on-die-matrix", "m.txt");
            ADD_FAILURE() << "accepted: " << message;
        } catch (const engine::UsageError& e) {
            EXPECT_EQ(std::string(e.what()), "--on-die-matrix: m.txt: " + message);
        }
    }
}

// Every single-bit error is restored; every double-bit error is left alone or
// gets a third bit, the one whose column is the pair's syndrome, worked out
// here from the matrix bit by bit.
TEST(Ddr5OnDie, SingleBitsAreRestoredAndPairsGetTheirSyndromesBit)
{
    const engine::ddr5::Columns& h = engine::ddr5::default_columns();
    const engine::ddr5::Decoder decoder(h);
    for (int j = 0; j < 136; j++) {
        ChipError e = with_bits({j});
        EXPECT_EQ(decoder.syndrome(e), h[static_cast<std::size_t>(j)]);
        decoder.decode(e);
        EXPECT_EQ(e, ChipError{}) << "bit " << j;
    }
    int left = 0;
    int third = 0;
    for (int i = 0; i < 136; i++) {
        for (int j = i + 1; j < 136; j++) {
            const unsigned s = h[static_cast<std::size_t>(i)] ^ h[static_cast<std::size_t>(j)];
            int m = -1;
            for (int c = 0; c < 136; c++) {
                m = h[static_cast<std::size_t>(c)] == s ? c : m;
            }
            ChipError e = with_bits({i, j});
            decoder.decode(e);
            if (m < 0) {
                left++;
                ASSERT_EQ(e, with_bits({i, j})) << i << "," << j;
            } else {
                third++;
                ASSERT_EQ(e, with_bits({i, j, m})) << i << "," << j;
            }
        }
    }
    EXPECT_EQ(left + third, 9180);
    // Known pairs: bits 0 and 1 (3 ^ 5 = 6, column 2) and check bits 128, 129
    // (0xC0, above every data column).
    ChipError a = with_bits({0, 1});
    decoder.decode(a);
    EXPECT_EQ(bits_of(a), (std::vector<int>{0, 1, 2}));
    ChipError b = with_bits({128, 129});
    decoder.decode(b);
    EXPECT_EQ(bits_of(b), (std::vector<int>{128, 129}));
    ChipError c = with_bits({0, 135});  // 3 ^ 1 = 2: check bit 134
    decoder.decode(c);
    EXPECT_EQ(bits_of(c), (std::vector<int>{0, 134, 135}));
}

TEST(Ddr5Line, ChipBitsLandInTheirHalfByteAndBitMostSignificantFirst)
{
    const struct {
        int bit, half, byte;
        std::uint8_t value;
    } cases[] = {{0, 0, 0, 0x80}, {7, 0, 0, 0x01}, {8, 0, 1, 0x80}, {13, 0, 1, 0x04}, {63, 0, 7, 0x01},
                 {64, 1, 0, 0x80}, {66, 1, 0, 0x20}, {100, 1, 4, 0x08}, {127, 1, 7, 0x01}};
    for (const auto& t : cases) {
        const ChipError e = with_bits({t.bit});
        for (int half = 0; half < 2; half++) {
            for (int k = 0; k < kLineBytes; k++) {
                const std::uint8_t want = half == t.half && k == t.byte ? t.value : 0;
                EXPECT_EQ(engine::ddr5::line_byte(e, half, k), want) << "bit " << t.bit << " half " << half;
            }
        }
    }
    // Every data bit in exactly one place; check bits in none.
    for (int j = 0; j < 136; j++) {
        const ChipError one = with_bits({j});
        ChipError chips[kChips];
        chips[7] = one;
        int places = 0;
        for (int half = 0; half < 2; half++) {
            std::uint8_t errors[kLineBytes][kChips];
            engine::ddr5::line_errors(chips, half, errors);
            for (int k = 0; k < kLineBytes; k++) {
                for (int c = 0; c < kChips; c++) {
                    places += __builtin_popcount(errors[k][c]);
                    EXPECT_TRUE(errors[k][c] == 0 || (c == 7 && half == j / 64 && k == j % 64 / 8));
                }
            }
        }
        EXPECT_EQ(places, j < 128 ? 1 : 0) << "bit " << j;
    }
}

class Ddr5Decide : public ::testing::Test {
protected:
    void SetUp() override
    {
        initialize_ecc();
        std::memset(errors, 0, sizeof errors);
    }
    // [line rule][rule] as "free as-built, free bounded, one-chip as-built, one-chip bounded".
    std::vector<Line> verdicts() const
    {
        const engine::ddr5::LineVerdicts v = engine::ddr5::decide_line(errors);
        return {v[0][0], v[0][1], v[1][0], v[1][1]};
    }
    std::uint8_t errors[kLineBytes][kChips];
};

TEST_F(Ddr5Decide, ConstructedLines)
{
    EXPECT_EQ(verdicts(), std::vector<Line>(4, Line::clean));

    errors[0][3] = 0x41;  // one byte: corrected
    EXPECT_EQ(verdicts(), std::vector<Line>(4, Line::dce));
    errors[5][3] = 0x10;  // the same chip in another codeword: still one chip
    EXPECT_EQ(verdicts(), std::vector<Line>(4, Line::dce));
    errors[6][9] = 0x01;  // a check chip too: two chips, refused by one-chip
    EXPECT_EQ(verdicts(), (std::vector<Line>{Line::dce, Line::dce, Line::due, Line::due}));

    // A codeword of the code as the error of codeword 2: undetected, so the
    // line is silently wrong under every rule.
    std::memset(errors, 0, sizeof errors);
    unsigned char message[8] = {0, 0, 0, 0x5A, 0, 0, 0, 0};
    unsigned char word[10];
    encode_data(message, 8, word);
    for (int c = 0; c < kChips; c++) {
        errors[2][c] = word[c];
    }
    EXPECT_EQ(verdicts(), std::vector<Line>(4, Line::sdc));
    // A refused codeword beside it makes the line refused.
    errors[7][0] = 0x01;
    errors[7][1] = 0x01;
    decode_data(errors[7], 10);
    unsigned char copy[10];
    std::memcpy(copy, errors[7], 10);
    ASSERT_EQ(correct_errors_erasures(copy, 10, 0, nullptr), 0) << "the pair 1, 1 at bytes 0, 1 is refused";
    EXPECT_EQ(verdicts(), std::vector<Line>(4, Line::due));
}

// Two errors in the check chips alone that the codec accepts by changing a
// check byte leave every data byte right: dce, not sdc. Two in data chips
// accepted are sdc.
TEST_F(Ddr5Decide, AWrongByteLeftInTheCheckChipsIsNotSilentCorruption)
{
    int check_only = 0;
    int data_pair = 0;
    for (int a = 1; a < 256; a++) {
        for (int b = 1; b < 256; b++) {
            for (const int first : {0, 8}) {
                std::memset(errors, 0, sizeof errors);
                errors[4][first] = static_cast<std::uint8_t>(a);
                errors[4][first + 1] = static_cast<std::uint8_t>(b);
                unsigned char word[10];
                std::memcpy(word, errors[4], 10);
                decode_data(word, 10);
                if (correct_errors_erasures(word, 10, 0, nullptr) == 0) {
                    ASSERT_EQ(verdicts(), std::vector<Line>(4, Line::due));
                    continue;
                }
                bool data_right = true;
                for (int c = 0; c < 8; c++) {
                    data_right = data_right && word[c] == 0;
                }
                decode_data(word, 10);
                const bool consistent = check_syndrome() == 0;
                const Line as_built = data_right ? Line::dce : Line::sdc;
                const Line bounded = consistent ? as_built : Line::due;
                ASSERT_EQ(verdicts(), (std::vector<Line>{as_built, bounded, as_built, bounded})) << a << "," << b;
                (first == 8 && data_right ? check_only : data_pair)++;
            }
        }
    }
    EXPECT_GT(check_only, 0);
    EXPECT_GT(data_pair, 0);
}

engine::Scenario line_scenario(std::vector<engine::ddr5::Fault> faults, bool on_die = true)
{
    engine::Scenario s;
    s.stack = engine::Stack::ddr5;
    s.model = engine::Model::pattern;
    s.chip_faults = std::move(faults);
    s.on_die.present = on_die;
    return s;
}

void expect_within_4_sigma(std::uint64_t count, std::uint64_t trials, double p, const std::string& what)
{
    const double mean = static_cast<double>(trials) * p;
    const double sd = std::sqrt(static_cast<double>(trials) * p * (1 - p));
    EXPECT_LE(std::abs(static_cast<double>(count) - mean), 4 * sd + 1e-9) << what << ": " << count << " of "
                                                                          << trials << ", expected " << mean;
}

TEST(Ddr5Trials, LinesFollowTheirFaultsAndRepeatFromTheSeed)
{
    initialize_ecc();
    using engine::ddr5::Fault;
    constexpr std::uint64_t kLines = 20000;
    // On die, single bits are always restored.
    const engine::PointCounts se = engine::run_line_chunk(1, line_scenario({Fault::SE, Fault::SE, Fault::SE}), 0, kLines);
    EXPECT_EQ(se.rule[kAsBuilt].clean, kLines);
    EXPECT_EQ(se.one_chip[kBounded].clean, kLines);

    // Without the layer a single bit reaches the line read half the time and
    // is then corrected.
    const engine::PointCounts raw = engine::run_line_chunk(2, line_scenario({Fault::SE}, false), 0, kLines);
    expect_within_4_sigma(raw.rule[kAsBuilt].clean, kLines, 0.5, "clean");
    EXPECT_EQ(raw.rule[kAsBuilt].clean + raw.rule[kAsBuilt].dce, kLines);

    // A double-bit error on die: the line is clean when none of the bits left
    // after the decoder lies in the half read; found from the matrix here.
    const engine::ddr5::Columns& h = engine::ddr5::default_columns();
    double clean = 0;
    for (int i = 0; i < 136; i++) {
        for (int j = i + 1; j < 136; j++) {
            std::vector<int> bits = {i, j};
            for (int m = 0; m < 136; m++) {
                if (h[static_cast<std::size_t>(m)] == (h[static_cast<std::size_t>(i)] ^ h[static_cast<std::size_t>(j)])) {
                    bits.push_back(m);
                }
            }
            for (int half = 0; half < 2; half++) {
                bool none = true;
                for (const int b : bits) {
                    none = none && !(b < 128 && b / 64 == half);
                }
                clean += none ? 0.5 / 9180 : 0;
            }
        }
    }
    const engine::PointCounts de = engine::run_line_chunk(3, line_scenario({Fault::DE}), 0, kLines);
    expect_within_4_sigma(de.rule[kAsBuilt].clean, kLines, clean, "DE clean");

    // A whole chip: its half's eight bytes are all zero with probability about 2^-64.
    const engine::PointCounts ck = engine::run_line_chunk(4, line_scenario({Fault::CK}), 0, 2000);
    EXPECT_EQ(ck.rule[kAsBuilt].clean, 0U);
    EXPECT_EQ(ck.rule[kAsBuilt].dce, 2000U);
    EXPECT_EQ(ck.one_chip[kAsBuilt].dce, 2000U);

    EXPECT_EQ(engine::run_line_chunk(3, line_scenario({Fault::DE}), 0, kLines), de);
    EXPECT_FALSE(engine::run_line_chunk(3, line_scenario({Fault::DE}), 1, kLines) == de);
}

}  // namespace

namespace {

int popcount(const ChipError& e)
{
    return __builtin_popcountll(e.data[0]) + __builtin_popcountll(e.data[1]) + __builtin_popcount(e.check);
}

// Each component in a chip of its own, with its number of bits; without the
// layer no check bit is touched; over many lines every chip and bit is hit.
TEST(Ddr5Trials, DrawnLinesHoldTheirComponents)
{
    using engine::ddr5::Fault;
    for (const bool on_die : {true, false}) {
        const engine::Scenario s = line_scenario({Fault::DE, Fault::SE, Fault::CK}, on_die);
        pcg32_rng rng;
        pcg32_srandom_r(&rng, 7, 1);
        unsigned char order[kChips] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        int halves[2] = {0, 0};
        int hit[kChips][3] = {};
        std::vector<int> bit_hit(136, 0);
        for (int t = 0; t < 4000; t++) {
            ChipError chips[kChips];
            halves[engine::draw_line(&rng, s, order, chips)]++;
            int faulty = 0;
            for (int c = 0; c < kChips; c++) {
                const int n = popcount(chips[c]);
                if (!on_die) {
                    ASSERT_EQ(chips[c].check, 0);
                }
                if (n == 0) {
                    continue;
                }
                faulty++;
                if (n == 1) {
                    hit[c][0]++;
                    bit_hit[static_cast<std::size_t>(bits_of(chips[c])[0])]++;
                } else if (n == 2) {
                    hit[c][1]++;
                } else {
                    hit[c][2]++;
                }
            }
            // The CK chip is all zero or one or two bits with probability below 2^-120.
            ASSERT_EQ(faulty, 3);
        }
        EXPECT_GT(halves[0], 1800);
        EXPECT_GT(halves[1], 1800);
        for (int c = 0; c < kChips; c++) {
            for (int k = 0; k < 3; k++) {
                EXPECT_GT(hit[c][k], 250) << "chip " << c << " component " << k;
            }
        }
        for (int j = 0; j < 136; j++) {
            EXPECT_EQ(bit_hit[static_cast<std::size_t>(j)] > 0, on_die || j < 128) << "bit " << j;
        }
    }
}

}  // namespace

#include "exact/line.h"

namespace {

struct Item {
    std::vector<engine::ddr5::Fault> faults;
    bool on_die;
};

std::string item_name(const Item& item)
{
    return engine::ddr5::faults_text(item.faults) + (item.on_die ? "" : " (no on-die)");
}

// Every exact rate against a simulation of its item: within 4 standard
// deviations, and exactly where the rate is 0 or 1.
TEST(Ddr5Exact, RatesAgreeWithSimulatedLines)
{
    initialize_ecc();
    using engine::ddr5::Fault;
    const Item items[] = {
        {{Fault::SE}, true},           {{Fault::DE}, true},           {{Fault::CK}, true},
        {{Fault::CK, Fault::DE}, true}, {{Fault::SE, Fault::DE}, true}, {{Fault::CK, Fault::CK}, true},
        {{Fault::CK, Fault::CK, Fault::DE}, true}, {{Fault::SE}, false},  {{Fault::DE}, false},
        {{Fault::CK, Fault::SE}, false}, {{Fault::CK}, false},
        {{Fault::DE, Fault::DE}, true}, {{Fault::SE, Fault::SE}, false}, {{Fault::DE, Fault::SE}, false},
    };
    constexpr std::uint64_t kLines = 30000;
    std::uint64_t seed = 100;
    for (const Item& item : items) {
        const engine::Scenario s = line_scenario(item.faults, item.on_die);
        ASSERT_TRUE(engine::line_exact_covers(s)) << item_name(item);
        const auto& exact = engine::line_exact_rates(s);
        ASSERT_TRUE(exact.has_value());
        const engine::PointCounts pc = engine::run_line_chunk(seed++, s, 0, kLines);
        for (int lr = 0; lr < 2; lr++) {
            for (int r = 0; r < 2; r++) {
                const engine::Tally& t = lr == 0 ? pc.rule[r] : pc.one_chip[r];
                const std::uint64_t counts[] = {t.clean, t.dce, t.due, t.dme};
                mpq_class sum = 0;
                for (int o = 0; o < 4; o++) {
                    const mpq_class& q = (*exact)[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)]
                                                 [static_cast<std::size_t>(o)];
                    sum += q;
                    const std::string what = item_name(item) + " " + engine::ddr5::line_rule_name(lr) + " rule " +
                                             std::to_string(r) + " " +
                                             engine::ddr5::line_outcome_name(static_cast<Line>(o));
                    ASSERT_GE(q, 0) << what;
                    if (q == 0 || q == 1) {
                        EXPECT_EQ(counts[o], q == 0 ? 0 : kLines) << what;
                    } else {
                        expect_within_4_sigma(counts[o], kLines, q.get_d(), what);
                    }
                }
                EXPECT_EQ(sum, 1) << item_name(item);
            }
        }
    }
}

}  // namespace

namespace {

// Items without a whole chip, enumerated whole through the trials' own steps
// (the on-die decoder, line_errors, decide_line): every chip of the fixed
// fault, every pattern, both halves. The exact rates must be these
// frequencies as fractions.
TEST(Ddr5Exact, EqualsEveryLineEnumerated)
{
    initialize_ecc();
    using engine::ddr5::Fault;
    for (const Item& item : {Item{{Fault::DE}, true}, Item{{Fault::DE}, false}, Item{{Fault::SE}, false},
                             Item{{Fault::SE, Fault::DE}, true}}) {
        const engine::Scenario s = line_scenario(item.faults, item.on_die);
        const int nbits = engine::ddr5::chip_bits(s.on_die);
        const bool de = std::find(item.faults.begin(), item.faults.end(), Fault::DE) != item.faults.end();
        const engine::ddr5::Decoder decoder(s.on_die.columns);
        std::uint64_t count[2][2][4] = {};
        std::uint64_t lines = 0;
        for (int chip = 0; chip < kChips; chip++) {
            for (int i = 0; i < nbits; i++) {
                for (int j = de ? i + 1 : i; j < (de ? nbits : i + 1); j++) {
                    ChipError chips[kChips];
                    engine::ddr5::flip(chips[chip], i);
                    if (de) {
                        engine::ddr5::flip(chips[chip], j);
                    }
                    if (s.on_die.present) {
                        decoder.decode(chips[chip]);
                    }
                    for (int half = 0; half < 2; half++) {
                        std::uint8_t errors[kLineBytes][kChips];
                        engine::ddr5::line_errors(chips, half, errors);
                        const engine::ddr5::LineVerdicts v = engine::ddr5::decide_line(errors);
                        for (int lr = 0; lr < 2; lr++) {
                            for (int r = 0; r < 2; r++) {
                                count[lr][r][static_cast<int>(v[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)])]++;
                            }
                        }
                        lines++;
                    }
                }
            }
        }
        const auto& exact = engine::line_exact_rates(s);
        ASSERT_TRUE(exact.has_value());
        for (int lr = 0; lr < 2; lr++) {
            for (int r = 0; r < 2; r++) {
                for (int o = 0; o < 4; o++) {
                    mpq_class frequency(static_cast<unsigned long>(count[lr][r][o]), static_cast<unsigned long>(lines));
                    frequency.canonicalize();
                    EXPECT_EQ((*exact)[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)][static_cast<std::size_t>(o)],
                              frequency)
                        << item_name(item) << " line rule " << lr << " rule " << r << " outcome " << o;
                }
            }
        }
    }
}

}  // namespace

namespace {

// The count over syndrome pairs that stands for two or more whole chips
// against every value of two chips' bytes through the codec, with and
// without a fixed byte beside them.
TEST(Ddr5Exact, TwoWholeChipsCountedBySyndromesEqualEveryValue)
{
    initialize_ecc();
    const struct {
        std::vector<int> ck;
        int fixed;
        std::vector<int> values;
    } cases[] = {{{0, 1}, -1, {0}}, {{8, 9}, 3, {0, 0x80, 0x41}}, {{2, 9}, 8, {0x01, 0xC0}}, {{4, 6}, 9, {0x24}}};
    for (const auto& c : cases) {
        for (const int v : c.values) {
            EXPECT_EQ(engine::codeword_factors(c.ck, c.fixed, v, false), engine::codeword_factors(c.ck, c.fixed, v, true))
                << "CK chips " << c.ck[0] << "," << c.ck[1] << ", chip " << c.fixed << " = " << v;
        }
    }
}

}  // namespace

namespace {

// Two fixed chips: the counts over pairs of patterns by the codewords they
// share, against every line of a subset of real patterns enumerated through
// the trials' own steps (line_errors, decide_line), on placements of two data
// chips, a data and a check chip, and both check chips. The subsets are
// DE patterns after the on-die decoder (two or three bits, some sharing a
// byte, some spread over two or three codewords), DE beside patterns of
// three flips (some with a fourth wrong byte from the decoder), and SE
// without the layer.
TEST(Ddr5Exact, TwoFixedChipsEqualEveryLineEnumerated)
{
    initialize_ecc();
    const engine::ddr5::Decoder decoder(engine::ddr5::default_columns());
    std::vector<ChipError> de;
    std::vector<ChipError> se;
    for (int i = 0; i < 136; i++) {
        for (int j = i + 1; j < 136; j++) {
            ChipError e = with_bits({i, j});
            decoder.decode(e);
            de.push_back(e);
        }
        if (i < 128) {
            se.push_back(with_bits({i}));
        }
    }
    auto every = [](const std::vector<ChipError>& all, std::size_t step, std::size_t from) {
        std::vector<ChipError> out;
        for (std::size_t i = from; i < all.size(); i += step) {
            out.push_back(all[i]);
        }
        return out;
    };
    const std::vector<std::pair<int, int>> placements = {{0, 1}, {6, 3}, {2, 8}, {9, 7}, {8, 9}};
    // Two bytes in one codeword of chips 6 and 3 that as-built accepts and
    // bounded refuses (the correction leaves nonzero syndromes), put at byte 2
    // of half 1 of both chips' patterns.
    std::vector<ChipError> de_first = every(de, 53, 0);
    std::vector<ChipError> de_second = every(de, 47, 5);
    bool found = false;
    for (int a = 1; a < 256 && !found; a++) {
        for (int b = 1; b < 256 && !found; b++) {
            std::uint8_t errors[kLineBytes][kChips] = {};
            errors[0][6] = static_cast<std::uint8_t>(a);
            errors[0][3] = static_cast<std::uint8_t>(b);
            const engine::ddr5::LineVerdicts v = engine::ddr5::decide_line(errors);
            if (v[0][kAsBuilt] != Line::due && v[0][kBounded] == Line::due) {
                found = true;
                ChipError x;
                ChipError y;
                for (int t = 0; t < 8; t++) {
                    if (((a >> (7 - t)) & 1) != 0) {
                        engine::ddr5::flip(x, 64 + 16 + t);
                    }
                    if (((b >> (7 - t)) & 1) != 0) {
                        engine::ddr5::flip(y, 64 + 16 + t);
                    }
                }
                de_first.push_back(x);
                de_second.push_back(y);
            }
        }
    }
    ASSERT_TRUE(found);
    // Three flips (a DE chip beside them is in a --ber point's sum): every
    // 4001st pattern, and some that the decoder gives a fourth wrong byte.
    std::vector<ChipError> three;
    int four_bytes = 0;
    for (int i = 0, at = 0; i < 136; i++) {
        for (int j = i + 1; j < 136; j++) {
            for (int k = j + 1; k < 136; k++, at++) {
                ChipError e = with_bits({i, j, k});
                decoder.decode(e);
                int bytes = 0;
                for (int b = 0; b < kLineBytes; b++) {
                    bytes += engine::ddr5::line_byte(e, 0, b) != 0 ? 1 : 0;
                }
                if (at % 4001 == 0 || (bytes == 4 && four_bytes < 20)) {
                    four_bytes += bytes == 4 ? 1 : 0;
                    three.push_back(e);
                }
            }
        }
    }
    ASSERT_GE(four_bytes, 20);
    const struct {
        std::vector<ChipError> first, second;
        const char* name;
    } cases[] = {
        {de_first, de_second, "DE+DE"},
        {every(de, 97, 3), three, "DE+three flips"},
        {every(se, 3, 0), every(de, 61, 7), "SE+DE"},
        {se, every(se, 2, 1), "SE+SE"},
    };
    for (const auto& c : cases) {
        std::uint64_t count[2][2][4] = {};
        std::uint64_t lines = 0;
        int shared[4] = {};  // pairs by the codewords they share in half 0
        for (const auto& [d1, d2] : placements) {
            for (const ChipError& a : c.first) {
                for (const ChipError& b : c.second) {
                    ChipError chips[kChips];
                    chips[d1] = a;
                    chips[d2] = b;
                    for (int half = 0; half < 2; half++) {
                        std::uint8_t errors[kLineBytes][kChips];
                        engine::ddr5::line_errors(chips, half, errors);
                        if (half == 0 && d1 == 0) {
                            int n = 0;
                            for (int k = 0; k < kLineBytes; k++) {
                                n += errors[k][d1] != 0 && errors[k][d2] != 0 ? 1 : 0;
                            }
                            shared[n]++;
                        }
                        const engine::ddr5::LineVerdicts v = engine::ddr5::decide_line(errors);
                        for (int lr = 0; lr < 2; lr++) {
                            for (int r = 0; r < 2; r++) {
                                count[lr][r][static_cast<int>(v[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)])]++;
                            }
                        }
                        lines++;
                    }
                }
            }
        }
        if (std::string(c.name) == "DE+DE") {
            EXPECT_GT(shared[1], 100);
            EXPECT_GT(shared[2], 5);
            EXPECT_GT(shared[3], 0) << shared[1] << " " << shared[2];
        }
        const engine::LineRates exact = engine::two_fixed_chip_rates(c.first, c.second, placements);
        for (int lr = 0; lr < 2; lr++) {
            for (int r = 0; r < 2; r++) {
                for (int o = 0; o < 4; o++) {
                    mpq_class frequency(static_cast<unsigned long>(count[lr][r][o]), static_cast<unsigned long>(lines));
                    frequency.canonicalize();
                    EXPECT_EQ(exact[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)][static_cast<std::size_t>(o)],
                              frequency)
                        << c.name << " line rule " << lr << " rule " << r << " outcome " << o;
                }
            }
        }
    }
}

}  // namespace

namespace {

engine::Scenario ber_scenario(const std::string& p, bool on_die)
{
    return ddr5_ber_scenario(p, on_die);
}

int weight(const ChipError& e)
{
    return __builtin_popcountll(e.data[0]) + __builtin_popcountll(e.data[1]) + __builtin_popcount(e.check);
}

// The sum against the simulated lines it covers: lines drawn as the trials
// draw them, each sorted by its chips' weights before the on-die decoder
// (covered: at most one chip whose error survives, or two without three or
// more flips), and decided through the trials' own steps. The covered lines
// of each outcome, the lines left out and those left out with two or more
// surviving chips are binomial with the sum's rates, rest and rest_failing;
// a line with one surviving chip (of any weight) is never due nor sdc.
TEST(Ddr5Ber, SumAgreesWithTheSimulatedLinesItCovers)
{
    initialize_ecc();
    constexpr std::uint64_t kLines = 40000;
    for (const auto& [p, on_die] : {std::pair<const char*, bool>{"2e-3", true}, {"1e-3", false}}) {
        const engine::Scenario s = ber_scenario(p, on_die);
        const std::optional<engine::BerRates>& rates = engine::line_ber_rates(s);
        ASSERT_TRUE(rates.has_value());
        EXPECT_FALSE(rates->exact) << p;  // visible rates: far from exact
        const engine::ddr5::Decoder decoder(s.on_die.columns);
        pcg32_rng rng;
        pcg32_srandom_r(&rng, 11, on_die ? 1 : 2);
        unsigned char order[kChips];
        for (int c = 0; c < kChips; c++) {
            order[c] = static_cast<unsigned char>(c);
        }
        std::uint64_t covered[2][2][4] = {};
        std::uint64_t left_out = 0;
        std::uint64_t left_out_failing = 0;
        std::uint64_t lone_failing = 0;
        for (std::uint64_t n = 0; n < kLines; n++) {
            ChipError chips[kChips];
            const int half = engine::draw_line(&rng, s, order, chips);
            int surviving = 0;
            bool heavy = false;
            int heavy_weight = 0;  // of the last heavy chip
            int light = 0;
            for (ChipError& e : chips) {
                surviving += weight(e) >= (on_die ? 2 : 1) ? 1 : 0;
                heavy = heavy || weight(e) >= 3;
                heavy_weight = weight(e) >= 3 ? weight(e) : heavy_weight;
                light += weight(e) >= (on_die ? 2 : 1) && weight(e) <= 2 ? 1 : 0;
                if (on_die) {
                    decoder.decode(e);
                }
            }
            std::uint8_t errors[kLineBytes][kChips];
            engine::ddr5::line_errors(chips, half, errors);
            const engine::ddr5::LineVerdicts v = engine::ddr5::decide_line(errors);
            // On die a DE chip beside one of three flips is summed too.
            const bool de_three = on_die && surviving == 2 && heavy_weight == 3 && light == 1;
            const bool in_sum = surviving <= 1 || (!heavy && surviving == 2) || de_three;
            left_out += in_sum ? 0 : 1;
            left_out_failing += !in_sum && surviving >= 2 ? 1 : 0;
            for (int lr = 0; lr < 2; lr++) {
                for (int r = 0; r < 2; r++) {
                    const Line l = v[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)];
                    if (in_sum) {
                        covered[lr][r][static_cast<int>(l)]++;
                    }
                    lone_failing += surviving <= 1 && (l == Line::due || l == Line::sdc) ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(lone_failing, 0U) << p;
        expect_within_4_sigma(left_out, kLines, rates->rest.get_d(), std::string(p) + " rest");
        expect_within_4_sigma(left_out_failing, kLines, rates->rest_failing.get_d(), std::string(p) + " rest failing");
        for (int lr = 0; lr < 2; lr++) {
            for (int r = 0; r < 2; r++) {
                for (int o = 0; o < 4; o++) {
                    const mpq_class& q = rates->sum[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)]
                                                   [static_cast<std::size_t>(o)];
                    ASSERT_GT(q, 0);
                    expect_within_4_sigma(covered[lr][r][o], kLines, q.get_d(),
                                          std::string(p) + " " + engine::ddr5::line_rule_name(lr) + " rule " +
                                              std::to_string(r) + " " +
                                              engine::ddr5::line_outcome_name(static_cast<Line>(o)));
                }
            }
        }
    }
}

// The bound on its own: the probability of the lines left out, summed term
// by term over the chips' weights in long double (never as a complement),
// and the sum and the rest adding up to 1 exactly.
TEST(Ddr5Ber, BoundIsTheProbabilityOfTheLinesLeftOut)
{
    for (const bool on_die : {true, false}) {
        for (const char* p : {"1e-12", "3e-9", "1e-7", "1e-5", "0.001", "0.02", "0.5"}) {
            const std::optional<engine::BerRates>& rates = engine::line_ber_rates(ber_scenario(p, on_die));
            ASSERT_TRUE(rates.has_value());
            const int n = on_die ? 136 : 128;
            const long double x = std::strtold(p, nullptr);
            // P(exactly k flips among n), and P(3 or more) as its terms.
            auto exactly = [&](int k) {
                long double c = 1;
                for (int i = 0; i < k; i++) {
                    c = c * static_cast<long double>(n - i) / static_cast<long double>(i + 1);
                }
                return c * std::pow(x, static_cast<long double>(k)) * std::pow(1 - x, static_cast<long double>(n - k));
            };
            long double heavy = 0;
            for (int k = 3; k <= n; k++) {
                heavy += exactly(k);
            }
            const long double quiet = on_die ? exactly(0) + exactly(1) : exactly(0);
            const long double light = on_die ? exactly(2) : exactly(1) + exactly(2);
            auto choose10 = [](int k) {
                long double c = 1;
                for (int i = 0; i < k; i++) {
                    c = c * static_cast<long double>(kChips - i) / static_cast<long double>(i + 1);
                }
                return c;
            };
            auto pw = [](long double b, int k) { return std::pow(b, static_cast<long double>(k)); };
            long double failing = 0;
            for (int m = 3; m <= kChips; m++) {  // three or more surviving chips
                failing += choose10(m) * pw(light + heavy, m) * pw(quiet, kChips - m);
            }
            // Two, one or both heavy; on die a DE chip beside three flips is
            // summed, so there its heavy chip has four or more.
            long double beside_light = heavy;
            if (on_die) {
                beside_light = 0;
                for (int k = 4; k <= n; k++) {
                    beside_light += exactly(k);
                }
            }
            failing += (90 * light * beside_light + 45 * heavy * heavy) * pw(quiet, kChips - 2);
            const std::string what = std::string(p) + (on_die ? " on die" : " without");
            // A heavy chip alone is summed: the lines left out are those
            // with two or more surviving chips.
            EXPECT_NEAR(static_cast<long double>(rates->rest_failing.get_d()), failing, failing * 1e-9L) << what;
            EXPECT_EQ(rates->rest_failing, rates->rest) << what;
            for (const auto& by_rule : rates->sum) {
                for (const auto& by_outcome : by_rule) {
                    mpq_class total = rates->rest;
                    for (const mpq_class& q : by_outcome) {
                        total += q;
                    }
                    EXPECT_EQ(total, 1) << what;
                }
            }
        }
    }
}

// The switch: exact exactly where rest_failing is below 1 % of every due
// and sdc rate of the sum, under both rules and line rules.
TEST(Ddr5Ber, ExactWhereTheBoundIsBelowOnePercentOfEveryFailingRate)
{
    struct Case {
        const char* p;
        bool on_die;
        bool exact;
    };
    const Case cases[] = {{"1e-12", true, true},  {"1e-9", true, true},  {"1e-7", true, true},
                          {"1e-5", true, true},   {"3e-5", true, false}, {"1e-3", true, false},
                          {"0.5", true, false},
                          {"1e-12", false, true}, {"1e-8", false, true}, {"3e-8", false, false},
                          {"1e-3", false, false}};
    for (const Case& c : cases) {
        const std::optional<engine::BerRates>& rates = engine::line_ber_rates(ber_scenario(c.p, c.on_die));
        ASSERT_TRUE(rates.has_value());
        bool below = true;
        for (const auto& by_rule : rates->sum) {
            for (const auto& by_outcome : by_rule) {
                below = below && rates->rest_failing * 100 < by_outcome[2] && rates->rest_failing * 100 < by_outcome[3];
            }
        }
        EXPECT_EQ(rates->exact, below) << c.p;
        EXPECT_EQ(rates->exact, c.exact) << c.p << (c.on_die ? " on die" : " without");
    }
    EXPECT_FALSE(engine::line_ber_rates(line_scenario({engine::ddr5::Fault::DE})).has_value());
}

}  // namespace
