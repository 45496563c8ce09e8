// An event's lines on the DDR5 stack, read in a uniform order through the
// stack until every rule and line rule has met one it does not restore, and
// the start of service of a lifetime with weak cells (lines.h).
#include "ddr5stack/lines.h"

#include "ddr5stack/on_die.h"
#include "ddr5stack/start.h"
#include "ddr5stack/words.h"
#include "module/draws.h"
#include "x4/decide.h"

#include "run/pool.h"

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

}  // namespace

void read_start_line(const Module& m, const d5::ChipError chips[d5::kChips], int half, unsigned& alive, Sample& x)
{
    // Fewer than two chips wrong in the line: restored under every slot.
    int wrong = 0;
    for (int c = 0; c < d5::kChips; c++) {
        wrong += chips[c].data[half] != 0 ? 1 : 0;
    }
    if (wrong < 2) {
        return;
    }
    std::uint8_t errors[d5::kLineBytes][d5::kChips];
    d5::line_errors(chips, half, errors);
    record_line(m, d5::decide_line(errors), 1, nullptr, no_fault, alive, x);
}

void ddr5_lifetime(const Module& m, const std::vector<Event>& events, std::uint64_t key, pcg32_rng* rng, Sample& x,
                   WeakCells* weak)
{
    engine::stop_point();
    unsigned alive = kAllSlots;
    std::vector<std::vector<WeakBit>> unplaced;
    if (weak != nullptr) {
        unplaced = ddr5_start(m, *weak, rng, alive, x);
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
            engine::stop_point();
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
