// rs-lifetime's model: the overlap geometry against brute force on a tiny
// module, the decisions against the codec on every value, and the fast
// estimator against plain lifetimes.
#include "estimate/analytic.h"
#include "estimate/estimators.h"
#include "estimate/fault_count.h"
#include "estimate/samplers.h"
#include "history/events.h"
#include "history/sums.h"
#include "module/module.h"
#include "x4/decide.h"
#include "x4/overlap.h"

#include "ecc.h"

#include "lifetime_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <array>
#include <map>
#include <set>
#include <vector>

namespace {

using namespace lifetime;

using Counts = std::map<std::vector<std::uint8_t>, std::uint64_t>;

Module tiny_module()
{
    Module m;
    m.devices = 3;
    m.ranks = 2;
    m.banks = 2;
    m.rows = 2;
    m.columns = 4;
    return m;
}

// Whether fault f covers the bit dq of column col, row, bank of rank r at
// its own position: the table of what each mode covers, cell by cell.
bool covers(const Fault& f, int r, int bank, int row, int col, int dq)
{
    const bool rank = r == f.rank;
    const bool b = bank == f.bank;
    switch (f.mode) {
    case Mode::bit: return rank && b && row == f.row && col == f.column && dq == f.dq;
    case Mode::word: return rank && b && row == f.row && col == f.column;
    case Mode::column: return rank && b && col == f.column;
    case Mode::row: return rank && b && row == f.row;
    case Mode::bank: return rank && b;
    case Mode::multi_bank: return rank;
    default: return true;
    }
}

Component component_of_mask(unsigned mask)
{
    if (mask == 0x0F) {
        return kHalfLow;
    }
    if (mask == 0xF0) {
        return kHalfHigh;
    }
    if (mask == 0xFF) {
        return kSymbol;
    }
    EXPECT_EQ(__builtin_popcount(mask), 1) << "a fault covers bits " << mask << " of a byte";
    return static_cast<Component>(__builtin_ctz(mask));
}

// Every codeword of the module, bit by bit: which faults cover which bits of
// which byte; the problem codewords (two or more devices, one of them wrong
// and not marked) counted by their pattern.
Counts brute_force(const Module& m, const std::vector<Fault>& faults, const std::vector<int>& marked, int only_rank,
                   const Fault* inside)
{
    Counts c;
    for (int r = 0; r < m.ranks; r++) {
        for (int b = 0; b < m.banks; b++) {
            for (int w = 0; w < m.rows; w++) {
                for (int p = 0; p < m.columns / 2; p++) {
                    if (only_rank >= 0 && r != only_rank) {
                        continue;
                    }
                    Pattern pat;
                    std::vector<bool> is_marked(static_cast<std::size_t>(m.devices), false);
                    for (int d = 0; d < m.devices; d++) {
                        if (marked[static_cast<std::size_t>(r * m.devices + d)] >= 0) {
                            pat.marked.push_back(static_cast<std::uint8_t>(d));
                            is_marked[static_cast<std::size_t>(d)] = true;
                        }
                    }
                    int positions = static_cast<int>(pat.marked.size());
                    bool unmarked = false;
                    bool in_region = inside == nullptr;
                    for (int d = 0; d < m.devices; d++) {
                        Pattern::Byte byte{static_cast<std::uint8_t>(d), {}};
                        for (const Fault& f : faults) {
                            unsigned mask = 0;
                            for (int h = 0; h < 2; h++) {
                                for (int q = 0; q < 4; q++) {
                                    if (f.device == d && covers(f, r, b, w, 2 * p + h, q)) {
                                        mask |= 1U << (q + 4 * h);
                                    }
                                }
                            }
                            if (mask != 0) {
                                byte.components.push_back(component_of_mask(mask));
                                in_region = in_region || &f == inside;
                            }
                        }
                        if (!byte.components.empty()) {
                            std::sort(byte.components.begin(), byte.components.end());
                            positions += is_marked[static_cast<std::size_t>(d)] ? 0 : 1;
                            unmarked = unmarked || !is_marked[static_cast<std::size_t>(d)];
                            pat.bytes.push_back(byte);
                        }
                    }
                    if (positions >= 2 && unmarked && in_region) {
                        c[pattern_key(pat)]++;
                    }
                }
            }
        }
    }
    return c;
}

Counts program(const Module& m, const State& s, const Box& region)
{
    Counts c;
    for (const Cell& cell : problem_cells(m, s, region)) {
        c[cell.key] += cell.count;
    }
    return c;
}

// Every placement of every mode in every device of the tiny module: where
// a mode does not look at a coordinate, one value of it.
std::vector<Fault> every_placement(const Module& m)
{
    std::vector<Fault> all;
    for (int mode = 0; mode < kModes; mode++) {
        const Mode md = static_cast<Mode>(mode);
        const int banks = md >= Mode::multi_bank ? 1 : m.banks;
        const int rows = md == Mode::bit || md == Mode::word || md == Mode::row ? m.rows : 1;
        const int columns = md <= Mode::column ? m.columns : 1;
        const int dqs = md == Mode::bit ? 4 : 1;
        for (int r = 0; r < m.ranks; r++) {
            for (int d = 0; d < m.devices; d++) {
                for (int b = 0; b < banks; b++) {
                    for (int w = 0; w < rows; w++) {
                        for (int c = 0; c < columns; c++) {
                            for (int q = 0; q < dqs; q++) {
                                Fault f;
                                f.mode = md;
                                f.rank = r;
                                f.device = d;
                                f.bank = b;
                                f.row = w;
                                f.column = c;
                                f.dq = q;
                                all.push_back(f);
                            }
                        }
                    }
                }
            }
        }
    }
    return all;
}

TEST(LifetimeGeometry, EveryPairOfPlacementsMatchesBruteForce)
{
    const Module m = tiny_module();
    const std::vector<Fault> all = every_placement(m);
    ASSERT_EQ(all.size(), 2U * 3U * (64 + 16 + 8 + 4 + 2 + 1 + 1));
    State s;
    s.marked.assign(static_cast<std::size_t>(m.ranks * m.devices), -1);
    const Box everywhere{{kAll, kAll, kAll, kAll}};
    std::uint64_t overlapping = 0;
    for (const Fault& a : all) {
        for (const Fault& b : all) {
            s.present = {a, b};
            // The event of b's arrival: the problem codewords b covers.
            const Counts expected = brute_force(m, s.present, s.marked, -1, &s.present[1]);
            ASSERT_EQ(program(m, s, coverage(b)), expected)
                << mode_name(a.mode) << " in " << a.rank << "/" << a.device << " and " << mode_name(b.mode)
                << " in " << b.rank << "/" << b.device;
            overlapping += expected.empty() ? 0 : 1;
        }
    }
    // Pairs of different positions in the same rank meet often; a test that
    // saw no overlap would prove nothing.
    EXPECT_GT(overlapping, 20000U);
    // Three faults, with the whole module as the region: cells of several patterns.
    for (std::size_t i = 0; i < all.size(); i += 7) {
        for (std::size_t j = 3; j < all.size(); j += 11) {
            s.present = {all[i], all[j], all[(i * 31 + j) % all.size()]};
            ASSERT_EQ(program(m, s, everywhere), brute_force(m, s.present, s.marked, -1, nullptr));
        }
    }
}

TEST(LifetimeGeometry, MarkedDevicesMatchBruteForce)
{
    const Module m = tiny_module();
    const std::vector<Fault> all = every_placement(m);
    State s;
    for (int marked = 0; marked < m.ranks * m.devices; marked++) {
        s.marked.assign(static_cast<std::size_t>(m.ranks * m.devices), -1);
        s.marked[static_cast<std::size_t>(marked)] = static_cast<int>(Mode::bank);
        const int rank = marked / m.devices;
        Box region{{rank, kAll, kAll, kAll}};
        for (std::size_t i = 0; i < all.size(); i++) {
            s.present = {all[i], all[(i * 17 + 5) % all.size()]};
            ASSERT_EQ(program(m, s, region), brute_force(m, s.present, s.marked, rank, nullptr))
                << "marked " << marked << ", " << mode_name(all[i].mode);
        }
    }
}

// The events of whole lifetimes against an independent walk through time on
// the tiny module, every codeword found bit by bit: at a fault's arrival the
// problem codewords it covers; at each scrub the transient faults gone, then
// each device with a permanent fault of the marking mode or larger marked (at
// most two per rank, first come first), and where a rank gained a mark every
// problem codeword of that rank read.
TEST(LifetimeGeometry, EventsOfALifetimeMatchBruteForce)
{
    struct Seen {
        double time;
        Counts counts;
        bool operator==(const Seen& o) const { return time == o.time && counts == o.counts; }
    };
    Module m = tiny_module();
    m.years = 1;
    m.scrub_hours = 1000;
    m.marking = true;
    pcg32_rng rng;
    pcg32_srandom_r(&rng, 5, 6);
    std::vector<Fault> faults;
    std::uint64_t at_scrubs = 0;
    for (int lifetime = 0; lifetime < 1500; lifetime++) {
        m.mark = static_cast<Mode>(lifetime % kModes);
        draw_faults(m, 2 + lifetime % 4, &rng, faults);
        std::vector<Seen> got;
        for (const Event& e : lifetime_events(m, faults)) {
            Seen x{e.time, {}};
            for (const Cell& c : e.cells) {
                x.counts[c.key] += c.count;
            }
            got.push_back(x);
        }
        std::vector<Fault> by_time = faults;
        std::sort(by_time.begin(), by_time.end(), [](const Fault& a, const Fault& b) { return a.time < b.time; });
        std::vector<Seen> want;
        std::vector<Fault> present;
        std::vector<int> marked(static_cast<std::size_t>(m.ranks * m.devices), -1);
        std::size_t next = 0;
        for (int k = 1; k * m.scrub_hours <= m.hours() + m.scrub_hours; k++) {
            const double scrub = k * m.scrub_hours;
            for (; next < by_time.size() && by_time[next].time < scrub; next++) {
                present.push_back(by_time[next]);
                const Counts c = brute_force(m, present, marked, -1, &present.back());
                if (!c.empty()) {
                    want.push_back({present.back().time, c});
                }
            }
            if (scrub > m.hours()) {
                break;
            }
            present.erase(std::remove_if(present.begin(), present.end(), [](const Fault& f) { return !f.permanent; }),
                          present.end());
            std::vector<bool> gained(static_cast<std::size_t>(m.ranks), false);
            for (const Fault& f : present) {
                int& mark = marked[static_cast<std::size_t>(f.rank * m.devices + f.device)];
                int in_rank = 0;
                for (int d = 0; d < m.devices; d++) {
                    in_rank += marked[static_cast<std::size_t>(f.rank * m.devices + d)] >= 0 ? 1 : 0;
                }
                if (f.mode >= m.mark && (mark >= 0 || in_rank < 2)) {
                    gained[static_cast<std::size_t>(f.rank)] = gained[static_cast<std::size_t>(f.rank)] || mark < 0;
                    mark = std::max(mark, static_cast<int>(f.mode));
                }
            }
            Seen x{scrub, {}};
            for (int r = 0; r < m.ranks; r++) {
                if (gained[static_cast<std::size_t>(r)]) {
                    for (const auto& [key, count] : brute_force(m, present, marked, r, nullptr)) {
                        x.counts[key] += count;
                    }
                }
            }
            if (!x.counts.empty()) {
                want.push_back(x);
                at_scrubs++;
            }
        }
        ASSERT_TRUE(got == want) << "lifetime " << lifetime << ": " << got.size() << " events, brute force "
                                 << want.size();
    }
    // Marking at scrubs reads whole ranks often here; a test that saw none
    // would prove nothing.
    EXPECT_GT(at_scrubs, 100U);
}

// The codewords the plain method reads one by one (Codewords::at) are the
// cell's own: distinct, inside the module, and covered by the faults and
// marks that make the cell's pattern; with the counts checked against brute
// force above, every problem codeword is read exactly once.
TEST(LifetimeGeometry, EachCodewordOfACellIsFoundOnce)
{
    Module m = tiny_module();
    m.rows = 4;
    m.columns = 16;
    m.years = 1;
    m.scrub_hours = 2000;
    m.marking = true;
    m.mark = Mode::bit;
    pcg32_rng rng;
    pcg32_srandom_r(&rng, 3, 4);
    std::vector<Fault> faults;
    std::uint64_t read = 0;
    for (int lifetime = 0; lifetime < 300; lifetime++) {
        draw_faults(m, 2 + lifetime % 5, &rng, faults);
        for (const Event& e : lifetime_events(m, faults, true)) {
            const Codewords words(m, e.state);
            std::set<std::array<int, kAxes>> seen;
            for (const Cell& c : e.cells) {
                for (std::uint64_t i = 0; i < c.count; i++) {
                    const Box w = words.at(m, c, i);
                    std::array<int, kAxes> at{};
                    for (int a = 0; a < kAxes; a++) {
                        ASSERT_GE(w.at[a], 0);
                        ASSERT_LT(w.at[a], axis_size(m, a));
                        at[static_cast<std::size_t>(a)] = w.at[a];
                    }
                    ASSERT_TRUE(seen.insert(at).second) << "a codeword read twice in one event";
                    Pattern p;
                    for (int d = 0; d < m.devices; d++) {
                        if (e.state.marked[static_cast<std::size_t>(w.at[0] * m.devices + d)] >= 0) {
                            p.marked.push_back(static_cast<std::uint8_t>(d));
                        }
                        Pattern::Byte byte{static_cast<std::uint8_t>(d), {}};
                        for (std::size_t f = 0; f < e.state.present.size(); f++) {
                            const Fault& x = e.state.present[f];
                            bool in = x.device == d;
                            for (int a = 0; a < kAxes && in; a++) {
                                in = words.boxes[f].at[a] == kAll || words.boxes[f].at[a] == w.at[a];
                            }
                            if (in) {
                                byte.components.push_back(component(x));
                            }
                        }
                        if (!byte.components.empty()) {
                            std::sort(byte.components.begin(), byte.components.end());
                            p.bytes.push_back(byte);
                        }
                    }
                    ASSERT_EQ(pattern_key(p), c.key);
                    read++;
                }
            }
        }
    }
    EXPECT_GT(read, 1000U);
}

// The codec itself on every combination of the pattern's values: a sent
// codeword, the values XORed in, the marked bytes as erasures.
Outcomes enumerate(int length, const Pattern& p)
{
    initialize_ecc();
    std::vector<unsigned char> message(static_cast<std::size_t>(length - NParity));
    for (std::size_t i = 0; i < message.size(); i++) {
        message[i] = static_cast<unsigned char>(37 * i + 11);
    }
    unsigned char sent[256];
    encode_data(message.data(), length - NParity, sent);
    std::vector<std::pair<std::size_t, Component>> slots;  // (byte, component)
    for (std::size_t b = 0; b < p.bytes.size(); b++) {
        for (Component c : p.bytes[b].components) {
            slots.emplace_back(b, c);
        }
    }
    std::vector<std::size_t> at(slots.size(), 0);
    double combos = 1;
    for (const auto& s : slots) {
        combos *= static_cast<double>(component_values(s.second).size());
    }
    Outcomes o;
    int erasures[NParity];
    for (std::size_t j = 0; j < p.marked.size(); j++) {
        erasures[j] = length - 1 - p.marked[j];
    }
    for (;;) {
        unsigned char word[256];
        std::memcpy(word, sent, static_cast<std::size_t>(length));
        for (std::size_t s = 0; s < slots.size(); s++) {
            word[p.bytes[slots[s].first].index] ^= component_values(slots[s].second)[at[s]];
        }
        int t = 0;
        for (int i = 0; i < length; i++) {
            const bool marked = std::count(p.marked.begin(), p.marked.end(), i) > 0;
            t += word[i] != sent[i] && !marked ? 1 : 0;
        }
        const int e = static_cast<int>(p.marked.size());
        const double w = 1 / combos;
        if (2 * t + e <= 2) {
            o[symbol_count].restored += w;
        } else if (t + e == 2) {
            o[symbol_count].due += w;
        } else {
            o[symbol_count].sdc += w;
        }
        decode_data(word, length);
        if (check_syndrome() == 0) {
            const bool same = std::memcmp(word, sent, static_cast<std::size_t>(length)) == 0;
            (same ? o[as_built].restored : o[as_built].sdc) += w;
            (same ? o[bounded].restored : o[bounded].sdc) += w;
        } else if (correct_errors_erasures(word, length, e, erasures) == 0) {
            o[as_built].due += w;
            o[bounded].due += w;
        } else if (std::memcmp(word, sent, static_cast<std::size_t>(length)) == 0) {
            o[as_built].restored += w;
            o[bounded].restored += w;
        } else {
            o[as_built].sdc += w;
            decode_data(word, length);
            (check_syndrome() != 0 ? o[bounded].due : o[bounded].sdc) += w;
        }
        std::size_t s = 0;
        while (s < slots.size() && ++at[s] == component_values(slots[s].second).size()) {
            at[s] = 0;
            s++;
        }
        if (s == slots.size()) {
            break;
        }
    }
    return o;
}

TEST(LifetimeDecide, EveryPatternMatchesTheCodecOnEveryValue)
{
    struct Case {
        int length;
        Pattern p;
    };
    const Component S = kSymbol;
    const Component L = kHalfLow;
    const Component H = kHalfHigh;
    const std::vector<Case> cases = {
        {4, {{}, {{0, {S}}, {1, {S}}}}},
        {4, {{}, {{1, {S}}, {3, {S}}}}},
        {5, {{}, {{0, {3}}, {2, {H}}}}},
        {4, {{}, {{1, {S}}, {3, {5}}}}},
        {4, {{}, {{0, {L}}, {1, {H}}, {3, {L}}}}},
        {4, {{}, {{0, {S}}, {1, {2}}, {2, {7}}}}},
        {4, {{}, {{0, {1, 1}}, {2, {S}}}}},      // the bits cancel: one wrong byte
        {4, {{}, {{0, {S, S}}, {2, {S}}}}},      // one device's two faults XOR, maybe to 0
        {4, {{}, {{0, {L, L}}, {1, {H}}}}},
        {5, {{}, {{0, {S, L}}, {3, {S}}}}},      // 255 values, not all equally likely, beside a whole device
        {5, {{}, {{1, {S, H}}, {2, {L}}}}},
        {4, {{0}, {{1, {S}}}}},                  // a right marked byte and a wrong one
        {4, {{0}, {{0, {S}}, {2, {S}}}}},
        {5, {{2}, {{1, {L}}, {2, {S}}, {4, {6}}}}},
        {4, {{1, 2}, {{0, {S}}}}},
        {4, {{1, 2}, {{0, {4}}, {1, {S}}, {2, {H}}}}},
        {18, {{}, {{3, {S}}, {11, {S}}}}},
        {18, {{7}, {{0, {H}}, {7, {S}}}}},
    };
    for (const Case& c : cases) {
        const Outcomes want = enumerate(c.length, c.p);
        const Outcomes& got = decide(c.length, pattern_key(c.p));
        for (int r = 0; r < kRules; r++) {
            SCOPED_TRACE(std::string(rule_name(r)) + ", pattern key of " + std::to_string(pattern_key(c.p).size()) +
                         " bytes, length " + std::to_string(c.length));
            EXPECT_NEAR(got[static_cast<std::size_t>(r)].restored, want[static_cast<std::size_t>(r)].restored, 1e-9);
            EXPECT_NEAR(got[static_cast<std::size_t>(r)].due, want[static_cast<std::size_t>(r)].due, 1e-9);
            EXPECT_NEAR(got[static_cast<std::size_t>(r)].sdc, want[static_cast<std::size_t>(r)].sdc, 1e-9);
        }
    }
}

using testing_runs::run;
using testing_runs::sigma;

// At rates high enough that plain lifetimes fail thousands of times, the
// fast method and plain lifetimes decided by the codec agree within 5
// standard deviations for every rule, outcome and year.
void expect_agreement(int devices, bool marking, Mode mark, double scale = 40, std::uint64_t lifetimes = 60000)
{
    Module m;
    m.devices = devices;
    m.marking = marking;
    m.mark = mark;
    m.fit_scale = scale;
    m.years = 5;
    const Sums fast = run(m, Method::fast, 5, 8000);
    const Sums plain = run(m, Method::plain, 6, lifetimes);
    for (int r = 0; r < kRules; r++) {
        for (int y = 1; y <= m.years; y++) {
            for (int o = 0; o < kOutcomes; o++) {
                const Estimate f = estimate(m, Method::fast, fast, r, y, o);
                const Estimate p = estimate(m, Method::plain, plain, r, y, o);
                const double sp = std::sqrt(std::max(p.p * (1 - p.p), 1e-9) / static_cast<double>(plain.samples));
                EXPECT_LE(std::fabs(f.p - p.p), 5 * std::hypot(sigma(f), sp))
                    << rule_name(r) << ", year " << y << ", " << kOutcomeNames[o] << ": fast " << f.p << ", plain "
                    << p.p;
            }
        }
        // Thousands of failures, or the agreement says little.
        EXPECT_GT(estimate(m, Method::plain, plain, r, m.years, 2).p * static_cast<double>(lifetimes), 2000)
            << rule_name(r);
    }
}

TEST(LifetimeEstimate, FastAgreesWithPlainLifetimes18) { expect_agreement(18, false, Mode::bit); }
TEST(LifetimeEstimate, FastAgreesWithPlainLifetimes18MarkingRows) { expect_agreement(18, true, Mode::row); }
TEST(LifetimeEstimate, FastAgreesWithPlainLifetimes10) { expect_agreement(10, false, Mode::bit); }
// Where most failures come from lifetimes of two faults, summed exactly.
TEST(LifetimeEstimate, FastAgreesWithPlainLifetimesOfFewFaults) { expect_agreement(18, false, Mode::bit, 6, 600000); }
TEST(LifetimeEstimate, FastAgreesWithPlainLifetimes10MarkingAll) { expect_agreement(10, true, Mode::bit); }

// One event whose one cell of n codewords is restored codeword by codeword
// with probability q (device 0's two faults in one beat cancel one time in
// 15): the lifetime survives only if every codeword is restored, q^n, with q
// the decision's own.
TEST(LifetimeEstimate, SampledReadingOrderCountsEveryCodewordOfACell)
{
    Module m;
    m.years = 1;
    Pattern p;
    p.bytes = {{0, {kHalfLow, kHalfLow}}, {1, {kHalfLow}}};
    Cell c;
    c.key = pattern_key(p);
    c.modes[0] = static_cast<int>(Mode::column);
    c.modes[1] = static_cast<int>(Mode::column);
    constexpr int kDraws = 20000;
    for (const std::uint64_t n : {1U, 2U, 5U}) {
        c.count = n;
        Event e;
        e.time = 100;
        e.cells = {c};
        double sum[kRules] = {0, 0, 0};
        for (std::uint64_t seed = 0; seed < kDraws; seed++) {
            const std::array<double, kRules> f = sampled_failure(m, {e}, seed);
            for (int r = 0; r < kRules; r++) {
                sum[r] += f[static_cast<std::size_t>(r)];
            }
        }
        for (int r = 0; r < kRules; r++) {
            const double q = decide(m.devices, c.key)[static_cast<std::size_t>(r)].restored;
            ASSERT_GT(q, 0.01) << rule_name(r);
            const double want = 1 - std::pow(q, static_cast<double>(n));
            const double sd = std::sqrt(std::max(want * (1 - want), 1e-6) / kDraws);
            EXPECT_NEAR(sum[r] / kDraws, want, 5 * sd) << rule_name(r) << ", " << n << " codewords";
        }
    }
}

// A fault's value in a codeword is the fault's, not the read's. Device 0's
// two word faults in one beat of one codeword cancel in 1 of 15 value pairs.
// Device 1's bit fault there comes next: the codeword is restored only if
// device 0's values cancelled. A second bit fault of device 1 on that bit
// cancels the first; then device 2's bit fault comes, and the codeword is
// restored again only if device 0's byte is still right. With the values
// the faults' own the lifetime survives with probability 1/15; drawn afresh
// at each read, 1/225.
TEST(LifetimeEstimate, PlainValuesStayWithTheFault)
{
    Module m;
    m.years = 1;
    std::vector<Fault> faults(5);
    for (std::size_t i = 0; i < faults.size(); i++) {
        Fault& f = faults[i];
        f.time = 10.0 + static_cast<double>(i);
        f.permanent = true;
        f.mode = i < 2 ? Mode::word : Mode::bit;
        f.device = i < 2 ? 0 : (i < 4 ? 1 : 2);
        f.bank = 3;
        f.row = 77;
        f.column = 10;
        f.dq = 2;
        f.id = static_cast<std::uint32_t>(i);
    }
    constexpr int kLifetimes = 20000;
    double survived[kRules] = {0, 0, 0};
    for (std::uint64_t seed = 0; seed < kLifetimes; seed++) {
        const std::array<double, kRules> f = plain_failure(m, faults, seed);
        for (int r = 0; r < kRules; r++) {
            survived[r] += 1 - f[static_cast<std::size_t>(r)];
        }
    }
    const double want = 1.0 / 15;
    const double sd = std::sqrt(want * (1 - want) / kLifetimes);
    for (int r = 0; r < kRules; r++) {
        EXPECT_NEAR(survived[r] / kLifetimes, want, 5 * sd) << rule_name(r);
    }
}

// The exact sum over lifetimes of two faults against such lifetimes drawn,
// on modules where two faults often meet: few banks and rows, scrubs so
// rare that transient faults often overlap, several ranks.
TEST(LifetimeEstimate, TwoFaultsSumMatchesDrawnPairs)
{
    struct Case {
        int devices;
        int ranks;
        double scrub_hours;
    };
    for (const Case& c : {Case{18, 1, 3}, Case{6, 2, 2000}, Case{4, 1, 700}}) {
        Module m;
        m.devices = c.devices;
        m.ranks = c.ranks;
        m.banks = 2;
        m.rows = 4;
        m.columns = 16;
        m.years = 2;
        m.scrub_hours = c.scrub_hours;
        ASSERT_TRUE(two_faults_exact(m));
        const TwoFaults& exact = two_faults(m);
        const Sums drawn = run_faults(m, 2, 3, 200000);
        for (int r = 0; r < kRules; r++) {
            for (int y = 1; y <= m.years; y++) {
                for (int o = 0; o < kOutcomes; o++) {
                    const std::size_t i = drawn.at(r, y, o);
                    const double mu = mean(drawn, i);
                    const double sd = std::sqrt(std::max(mean_square(drawn, i) - mu * mu, 1e-12) /
                                                static_cast<double>(drawn.samples));
                    EXPECT_NEAR(exact.p[i], mu, 5 * sd + 1e-12)
                        << c.devices << " devices, " << c.ranks << " ranks, scrub " << c.scrub_hours << ": "
                        << rule_name(r) << ", year " << y << ", " << kOutcomeNames[o];
                }
            }
        }
    }
}

// The same with marking, where the events of two faults also come at the
// scrub after the second: a device marked there by a permanent fault of the
// marking mode, every codeword of its rank read, the other device's
// permanent fault of a smaller mode still an error in them. Modes whose sum
// is exact with marking (every codeword of an event fails alike).
TEST(LifetimeEstimate, TwoFaultsSumWithScrubMarkingMatchesDrawnPairs)
{
    struct Case {
        std::vector<Mode> modes;
        Mode mark;
        int ranks;
        double scrub_hours;
    };
    const std::vector<Case> cases = {
        {{Mode::bit, Mode::row}, Mode::row, 1, 4000},
        {{Mode::bit, Mode::column}, Mode::column, 2, 5000},
        {{Mode::bit, Mode::word, Mode::row}, Mode::row, 1, 3000},
    };
    for (const Case& c : cases) {
        Module m;
        m.devices = 4;
        m.ranks = c.ranks;
        m.banks = 2;
        m.rows = 4;
        m.columns = 16;
        m.years = 2;
        m.scrub_hours = c.scrub_hours;
        m.marking = true;
        m.mark = c.mark;
        const Rates field = field_rates();
        m.rates = Rates{};
        for (Mode md : c.modes) {
            const auto i = static_cast<std::size_t>(md);
            m.rates.transient[i] = field.transient[i];
            m.rates.permanent[i] = field.permanent[i];
        }
        ASSERT_TRUE(two_faults_exact(m)) << mode_name(c.mark);
        const TwoFaults& exact = two_faults(m);
        // Events at a scrub happen: the faults of one lifetime with the
        // marking fault first and the other in a smaller mode, both
        // permanent, apart in the module, fail only there.
        Fault a;
        a.mode = c.mark;
        a.permanent = true;
        a.time = 10;
        Fault b;
        b.mode = Mode::bit;
        b.permanent = true;
        b.device = 1;
        b.time = 20;
        b.row = 1;
        b.column = 6;
        const std::vector<Event> events = lifetime_events(m, {a, b});
        ASSERT_EQ(events.size(), 1U) << mode_name(c.mark);
        EXPECT_EQ(events[0].time, c.scrub_hours);
        const Sums drawn = run_faults(m, 2, 4, 100000);
        for (int r = 0; r < kRules; r++) {
            for (int y = 1; y <= m.years; y++) {
                for (int o = 0; o < kOutcomes; o++) {
                    const std::size_t i = drawn.at(r, y, o);
                    const double mu = mean(drawn, i);
                    const double sd = std::sqrt(std::max(mean_square(drawn, i) - mu * mu, 1e-12) /
                                                static_cast<double>(drawn.samples));
                    EXPECT_NEAR(exact.p[i], mu, 5 * sd + 1e-12)
                        << "mark " << mode_name(c.mark) << ", " << c.ranks << " ranks, scrub " << c.scrub_hours
                        << ": " << rule_name(r) << ", year " << y << ", " << kOutcomeNames[o];
                }
            }
        }
    }
}

// The fast method's interval is as wide as its estimates actually spread:
// the standard deviation of 40 independent estimates against the one the
// intervals state.
TEST(LifetimeEstimate, IntervalWidthMatchesTheSpreadOfEstimates)
{
    Module m;
    m.fit_scale = 5;
    m.years = 3;
    std::vector<double> p;
    double stated = 0;
    constexpr int kRuns = 40;
    for (int i = 0; i < kRuns; i++) {
        const Sums s = run(m, Method::fast, 100 + static_cast<std::uint64_t>(i), 2000);
        const Estimate e = estimate(m, Method::fast, s, as_built, m.years, 2);
        p.push_back(e.p);
        stated += sigma(e) / kRuns;
    }
    double mean = 0;
    for (double v : p) {
        mean += v / kRuns;
    }
    double var = 0;
    for (double v : p) {
        var += (v - mean) * (v - mean) / (kRuns - 1);
    }
    // The sample sd of 40 normal values is within 25% of the truth with
    // probability about 0.996.
    EXPECT_NEAR(std::sqrt(var) / stated, 1.0, 0.25) << "spread " << std::sqrt(var) << ", stated " << stated;
}

TEST(LifetimeEstimate, ChunksDependOnlyOnSeedAndIndex)
{
    Module m;
    m.fit_scale = 20;
    const Sums a = run_chunk(m, Method::fast, 9, 3, 200);
    (void)run_chunk(m, Method::fast, 9, 2, 200);
    const Sums b = run_chunk(m, Method::fast, 9, 3, 200);
    EXPECT_EQ(a.bytes(), b.bytes());
    EXPECT_EQ(Sums::from_bytes(a.bytes()).bytes(), a.bytes());
    EXPECT_NE(run_chunk(m, Method::fast, 10, 3, 200).bytes(), a.bytes());
}

TEST(LifetimeModule, RatesFile)
{
    const Rates r = parse_rates(R"({"bit": {"transient": 1.5, "permanent": 2}, "multi-rank": {"permanent": 0}})");
    EXPECT_EQ(r.transient[0], 1.5);
    EXPECT_EQ(r.permanent[0], 2.0);
    EXPECT_EQ(r.permanent[1], 0.0);
    for (const char* bad : {R"({"bits": {"transient": 1}})", R"({"bit": {"transient": -1}})",
                            R"({"bit": {"transient": "1"}})", R"({"bit": {"transint": 1}})", R"([1])", R"({"bit": 3})",
                            "{"}) {
        EXPECT_THROW(parse_rates(bad), std::invalid_argument) << bad;
    }
}

TEST(LifetimeModule, TwoOrMoreFaultsIsExact)
{
    Module m;
    for (double scale : {1e-6, 1.0, 40.0}) {
        m.fit_scale = scale;
        const double l = module_rate(m) * m.hours();
        // Summed the other way: 1 - P(0) - P(1), in long double.
        const long double want = 1.0L - std::exp(-static_cast<long double>(l)) * (1.0L + l);
        EXPECT_NEAR(two_or_more(m) / static_cast<double>(want), 1.0, scale < 1e-3 ? 1e-3 : 1e-9);
    }
}

}  // namespace
