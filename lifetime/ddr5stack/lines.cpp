// An event's lines on the DDR5 stack, read in a uniform order through the
// stack until every rule and line rule has met one it does not restore, and
// the start of service of a lifetime with weak cells (lines.h).
#include "ddr5stack/lines.h"

#include "ddr5stack/on_die.h"
#include "ddr5stack/words.h"
#include "module/draws.h"
#include "x4/decide.h"

#include "ecc.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace lifetime {

namespace {

namespace d5 = engine::ddr5;

constexpr int kSlots = 4;
constexpr unsigned kAllSlots = (1U << kSlots) - 1;
constexpr std::size_t kExtra = static_cast<std::size_t>(-1);

// Records a line's verdicts: the slots alive that it fails end, with the
// line's year, pair of modes (where a cell's) and cause. Returns whether any did.
bool record_line(const Module& m, const d5::LineVerdicts& v, int y, const int* modes, int cause, unsigned& alive,
                 Sample& x)
{
    bool failed = false;
    for (int s = 0; s < kSlots; s++) {
        const d5::Line l = v[static_cast<std::size_t>(s / 2)][static_cast<std::size_t>(s % 2)];
        if ((alive >> static_cast<unsigned>(s) & 1U) == 0 || (l != d5::Line::due && l != d5::Line::sdc)) {
            continue;
        }
        alive &= ~(1U << static_cast<unsigned>(s));
        failed = true;
        (l == d5::Line::due ? x.due : x.sdc)[static_cast<std::size_t>(s * m.years + y - 1)] = 1;
        if (modes != nullptr) {
            x.pairs[static_cast<std::size_t>(s * kPairs + pair_index(modes[0], modes[1]))] = 1;
        }
        if (!x.causes.empty()) {
            x.causes[static_cast<std::size_t>(s * kCauses + cause)] = 1;
        }
    }
    return failed;
}

// Whether a word with weak cells that only one chip's faults (or marks)
// cover keeps at most that chip wrong past the on-die decoders, whatever the
// values: every other chip holding its weak cells has a single one, which its
// decoder repairs. Most words a large fault brings are such.
bool one_chip_left(const Module& m, const State& s, const std::vector<Box>& boxes, const Box& w, WeakCells& weak)
{
    if (!m.on_die.present) {
        return false;
    }
    // A marked chip is an erasure beside whatever else is wrong.
    const std::vector<Fault>& present = s.present;
    unsigned covered = marked_chips(m, s, w.at[0]);
    for (std::size_t i = 0; i < present.size(); i++) {
        bool in = true;
        for (int a = 0; a < kAxes && in; a++) {
            in = boxes[i].at[a] == kAll || boxes[i].at[a] == w.at[a];
        }
        covered |= in ? 1U << static_cast<unsigned>(present[i].device) : 0U;
    }
    const std::vector<WeakBit>* bits = weak_at(weak, w);
    if (bits == nullptr) {
        return true;
    }
    const int n = d5::chip_bits(m.on_die);
    int per_chip[d5::kChips] = {};
    for (WeakBit b : *bits) {
        per_chip[b / n]++;
    }
    for (int c = 0; c < d5::kChips; c++) {
        covered |= per_chip[c] >= 2 ? 1U << static_cast<unsigned>(c) : 0U;
    }
    return __builtin_popcount(covered) <= 1;
}

// With the layer, the words with two or more weak cells that an event
// brings: a word with one weak cell beside one chip's faults is restored
// (one_chip_left), so the blocks of words with one need not be drawn; those
// with two or more were placed at the start of service.
std::vector<Box> multi_in_event(const Module& m, const WeakCells& weak, const Event& e)
{
    Box region{{kAll, kAll, kAll, kAll}};
    if (e.arrival) {
        region = coverage(m, e.fault);
    }
    std::vector<Box> out;
    for (const auto& [id, placed] : weak.placed) {
        const auto rank_bank = static_cast<int>(id / static_cast<std::uint64_t>(m.rows));
        const int rank = rank_bank / m.banks;
        const int bank = rank_bank % m.banks;
        if (e.arrival ? region.at[0] != kAll && region.at[0] != rank
                      : std::find(e.ranks.begin(), e.ranks.end(), rank) == e.ranks.end()) {
            continue;
        }
        if (region.at[1] != kAll && region.at[1] != bank) {
            continue;
        }
        for (const WeakWord& x : placed) {
            if ((region.at[2] == kAll || region.at[2] == x.row) && (region.at[3] == kAll || region.at[3] == x.pair)) {
                out.push_back({{rank, bank, x.row, x.pair}});
            }
        }
    }
    std::sort(out.begin(), out.end(), [](const Box& a, const Box& b) {
        return std::lexicographical_compare(a.at, a.at + kAxes, b.at, b.at + kAxes);
    });
    return out;
}

// The start of service: every line read once with its weak cells. Only
// words with two or more weak cells can fail, and of those only the ones
// where two or more chips keep an error past the on-die decoder (two weak
// cells in a chip with the layer, one without): they are drawn and their
// lines read in a uniform order. Returns the words of two or more, to be
// placed in the module when an event first needs them (most lifetimes have
// none): where they lie is drawn on its own.
std::vector<std::vector<WeakBit>> weak_start(const Module& m, WeakCells& weak, pcg32_rng* rng, unsigned& alive,
                                             Sample& x)
{
    const std::uint64_t count = draw_multi_count(weak, rng);
    std::vector<std::vector<WeakBit>> all;
    std::vector<std::size_t> able;
    const int n = d5::chip_bits(m.on_die);
    const int least = m.on_die.present ? 2 : 1;
    for (std::uint64_t j = 0; j < count; j++) {
        all.push_back(draw_multi_bits(weak, rng));
        int per_chip[d5::kChips] = {};
        for (WeakBit b : all.back()) {
            per_chip[b / n]++;
        }
        int wrong = 0;
        for (int c : per_chip) {
            wrong += c >= least ? 1 : 0;
        }
        if (wrong >= 2) {
            able.push_back(all.size() - 1);
        }
    }
    std::set<std::uint64_t> seen;
    while (seen.size() < 2 * able.size() && alive != 0) {
        const std::uint64_t i = draw64(rng, 2 * able.size());
        if (!seen.insert(i).second) {
            continue;
        }
        d5::ChipError chips[d5::kChips];
        for (WeakBit b : all[able[i / 2]]) {
            d5::flip(chips[b / n], b % n);
        }
        if (m.on_die.present) {
            for (d5::ChipError& c : chips) {
                decoder(m.on_die.columns).decode(c);
            }
        }
        std::uint8_t errors[d5::kLineBytes][d5::kChips];
        d5::line_errors(chips, static_cast<int>(i % 2), errors);
        record_line(m, d5::decide_line(errors), 1, nullptr, no_fault, alive, x);
    }
    return all;
}

}  // namespace

void ddr5_lifetime(const Module& m, const std::vector<Event>& events, std::uint64_t key, pcg32_rng* rng, Sample& x,
                   WeakCells* weak)
{
    unsigned alive = kAllSlots;
    std::vector<std::vector<WeakBit>> unplaced;
    if (weak != nullptr) {
        unplaced = weak_start(m, *weak, rng, alive, x);
    }
    bool placed = weak == nullptr;
    std::set<std::pair<std::size_t, std::uint64_t>> seen;
    std::vector<std::array<unsigned, d5::kHalves>> sure;
    std::vector<std::size_t> read;   // entries 2 * cell + half of the lines still in the order
    std::vector<std::uint64_t> size;  // their lines
    std::vector<std::size_t> extra;  // entries 2 * weak word + half read on their own
    d5::ChipError chips[d5::kChips];
    std::uint8_t errors[d5::kLineBytes][d5::kChips];
    for (const Event& e : events) {
        if (alive == 0) {
            return;
        }
        if (!placed) {
            place_multi(*weak, std::move(unplaced), rng);
            placed = true;
        }
        const int y = year_of(e.time);
        const Codewords words(m, e.state);
        sure.clear();
        for (const Cell& c : e.cells) {
            sure.push_back(sure_slots(m, c.key));
        }
        // The event's words with weak cells, each with the cell it lies in
        // (kExtra: none, one chip's faults alone there).
        std::vector<std::pair<Box, std::size_t>> weak_words;
        if (weak != nullptr) {
            std::map<std::array<int, kAxes>, std::size_t> cell_at;
            for (std::size_t c = 0; c < e.cells.size(); c++) {
                const Box& at = e.cells[c].where;
                cell_at[{at.at[0], at.at[1], at.at[2], at.at[3]}] = c;
            }
            for (const Box& w : m.on_die.present ? multi_in_event(m, *weak, e) : weak_in_event(m, *weak, e)) {
                std::array<int, kAxes> where{w.at[0], kAll, kAll, kAll};
                for (int a = 1; a < kAxes; a++) {
                    const std::vector<int>& named = words.named[a];
                    where[static_cast<std::size_t>(a)] =
                        std::binary_search(named.begin(), named.end(), w.at[a]) ? w.at[a] : kAll;
                }
                const auto it = cell_at.find(where);
                if (it == cell_at.end() && one_chip_left(m, e.state, words.boxes, w, *weak)) {
                    continue;
                }
                weak_words.emplace_back(w, it == cell_at.end() ? kExtra : it->second);
            }
        }
        // The lines that every living slot restores for sure are left out
        // of the order, again whenever a slot fails: the order of the
        // others among themselves stays uniform. A word with weak cells in
        // a half left out comes on its own, its weak cells read with it.
        std::uint64_t total = 0;
        const auto choose = [&] {
            read.clear();
            size.clear();
            extra.clear();
            total = 0;
            for (std::size_t c = 0; c < e.cells.size(); c++) {
                for (int h = 0; h < d5::kHalves; h++) {
                    if ((alive & ~sure[c][static_cast<std::size_t>(h)]) != 0) {
                        read.push_back(2 * c + static_cast<std::size_t>(h));
                        size.push_back(e.cells[c].count);
                        total += e.cells[c].count;
                    }
                }
            }
            for (std::size_t j = 0; j < weak_words.size(); j++) {
                for (std::size_t h = 0; h < d5::kHalves; h++) {
                    const std::size_t c = weak_words[j].second;
                    if (c == kExtra || std::find(read.begin(), read.end(), 2 * c + h) == read.end()) {
                        extra.push_back(2 * j + h);
                    }
                }
            }
            for (auto it = seen.begin(); it != seen.end();) {
                it = it->first == kExtra || std::find(read.begin(), read.end(), it->first) != read.end() ? std::next(it)
                                                                                                     : seen.erase(it);
            }
        };
        seen.clear();
        choose();
        while (seen.size() < total + extra.size() && alive != 0) {
            std::uint64_t i = draw64(rng, total + extra.size());
            const int* modes = nullptr;
            Box w{};
            int half = 0;
            if (i >= total) {
                const std::size_t j = extra[i - total];
                if (!seen.emplace(kExtra, j).second) {
                    continue;
                }
                w = weak_words[j / 2].first;
                half = static_cast<int>(j % 2);
            } else {
                std::size_t k = 0;
                while (i >= size[k]) {
                    i -= size[k];
                    k++;
                }
                if (!seen.emplace(read[k], i).second) {
                    continue;
                }
                const Cell& cell = e.cells[read[k] / 2];
                half = static_cast<int>(read[k] % 2);
                w = words.at(m, cell, i);
                modes = cell.modes;
            }
            // A fault that does not corrupt a word does not bring it.
            if (e.arrival && !corrupts_word(m, e.fault, w, key)) {
                continue;
            }
            int covering = 0;
            read_word(m, e.state.present, words.boxes, w, key, weak, chips, covering);
            // One chip wrong and none marked, or marked chips only: restored
            // whatever the values, without the rank code's work.
            const unsigned marked = marked_chips(m, e.state, w.at[0]);
            int wrong = 0;
            for (int c = 0; c < d5::kChips; c++) {
                wrong += chips[c].data[half] != 0 && (marked >> static_cast<unsigned>(c) & 1U) == 0 ? 1 : 0;
            }
            if (wrong == 0 || (wrong == 1 && marked == 0)) {
                continue;
            }
            d5::line_errors(chips, half, errors);
            const d5::LineVerdicts v = d5::decide_line(errors, marked);
            if (record_line(m, v, y, modes, std::min(covering, static_cast<int>(more_faults)), alive, x)) {
                choose();
            }
        }
    }
}

WeakGeometry ddr5_weak_geometry(const Module& m)
{
    WeakGeometry g;
    g.p = m.cell_ber;
    g.bits = d5::kChips * d5::chip_bits(m.on_die);
    g.words = m.words();
    g.rows = m.rows;
    g.banks = m.banks;
    g.ranks = m.ranks;
    return g;
}

namespace {

// P(X = k) for X binomial(n, q), in logs (n may be the module's words).
double binomial_pmf(double n, double q, double k)
{
    if (q <= 0) {
        return k == 0 ? 1.0 : 0.0;
    }
    return std::exp(std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1) + k * std::log(q) +
                    (n - k) * std::log1p(-q));
}

// A chip's weak cells that can keep an error past its on-die decoder.
int able_least(const Module& m)
{
    return m.on_die.present ? 2 : 1;
}

// P(a chip holds at least able_least weak cells), summed from its terms.
double able_chip(const Module& m)
{
    const int n = d5::chip_bits(m.on_die);
    double r = 0;
    for (int k = able_least(m); k <= n; k++) {
        r += binomial_pmf(n, m.cell_ber, k);
    }
    return r;
}

// The count k >= k0 of a binomial(n, q) whose distribution from k0 on
// first reaches u (u a share of P(X >= k0)).
std::uint64_t binomial_at_least(double n, double q, std::uint64_t k0, double u)
{
    std::uint64_t k = k0;
    double term = binomial_pmf(n, q, static_cast<double>(k0));
    while (static_cast<double>(k) < n && u >= term && term > 0) {
        u -= term;
        term *= (n - static_cast<double>(k)) / static_cast<double>(k + 1) * q / (1 - q);
        k++;
    }
    return k;
}

}  // namespace

double able_word(const Module& m)
{
    const double r = able_chip(m);
    double a = 0;
    for (int k = 2; k <= d5::kChips; k++) {
        a += binomial_pmf(d5::kChips, r, k);
    }
    return a;
}

double able_start(const Module& m)
{
    const double a = able_word(m);
    if (a <= 0) {
        return 0;
    }
    const double words = static_cast<double>(m.ranks) * m.banks * m.rows * m.words();
    return -std::expm1(words * std::log1p(-a));
}

void able_lifetime(const Module& m, pcg32_rng* rng, Sample& x)
{
    const int n = d5::chip_bits(m.on_die);
    const int least = able_least(m);
    const double p = m.cell_ber;
    const double r = able_chip(m);
    const double a = able_word(m);
    const double words = static_cast<double>(m.ranks) * m.banks * m.rows * m.words();
    const std::uint64_t count = binomial_at_least(words, a, 1, uniform(rng) * able_start(m));
    // Below the least a chip holds none or (with the layer) one weak cell.
    const double none = binomial_pmf(n, p, 0);
    const double one = least == 2 ? binomial_pmf(n, p, 1) : 0.0;
    std::vector<std::array<d5::ChipError, d5::kChips>> able(count);
    for (auto& chips : able) {
        const auto chips_able = static_cast<int>(binomial_at_least(d5::kChips, r, 2, uniform(rng) * a));
        int order[d5::kChips];
        for (int c = 0; c < d5::kChips; c++) {
            order[c] = c;
        }
        for (int c = 0; c < chips_able; c++) {
            std::swap(order[c], order[c + draw(rng, d5::kChips - c)]);
        }
        for (int j = 0; j < d5::kChips; j++) {
            const int c = order[j];
            int cells = 0;
            if (j < chips_able) {
                cells = static_cast<int>(binomial_at_least(n, p, static_cast<std::uint64_t>(least), uniform(rng) * r));
            } else {
                cells = uniform(rng) * (none + one) < one ? 1 : 0;
            }
            std::set<int> at;
            while (static_cast<int>(at.size()) < cells) {
                at.insert(draw(rng, n));
            }
            for (int b : at) {
                d5::flip(chips[static_cast<std::size_t>(c)], b);
            }
        }
        if (m.on_die.present) {
            for (d5::ChipError& c : chips) {
                decoder(m.on_die.columns).decode(c);
            }
        }
    }
    // Every other line is restored: the lines of the able words come in a
    // uniform order until every slot has failed or all are read.
    unsigned alive = kAllSlots;
    std::set<std::uint64_t> seen;
    while (seen.size() < 2 * able.size() && alive != 0) {
        const std::uint64_t i = draw64(rng, 2 * able.size());
        if (!seen.insert(i).second) {
            continue;
        }
        std::uint8_t errors[d5::kLineBytes][d5::kChips];
        d5::line_errors(able[i / 2].data(), static_cast<int>(i % 2), errors);
        record_line(m, d5::decide_line(errors), 1, nullptr, no_fault, alive, x);
    }
}

Sample ddr5_sample(const Module& m, const std::vector<Fault>& faults, std::uint64_t seed)
{
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, splitmix(seed), 0xd5a3);
    Sample x;
    x.clear(m.years, m.rules());
    if (m.weak()) {
        WeakCells weak;
        weak_begin(weak, ddr5_weak_geometry(m), splitmix(seed ^ 0x5eed));
        ddr5_lifetime(m, every_event(m, faults), splitmix(seed ^ 0x5eed), &rng, x, &weak);
    } else {
        ddr5_lifetime(m, lifetime_events(m, faults, true), splitmix(seed ^ 0x5eed), &rng, x);
    }
    return x;
}

}  // namespace lifetime
