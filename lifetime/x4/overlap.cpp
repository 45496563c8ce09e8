// The codewords faults cover, the component each puts into a byte, and the
// cells of codewords that several devices' faults meet in (overlap.h).
#include "x4/overlap.h"

#include <algorithm>

namespace lifetime {

namespace {

// A value of one axis that some fault names, or (value kAll) the rest.
struct Slot {
    int value;
    // How many values of the axis the slot stands for: 1 for a named value, the count of the
    // remaining ones for kAll. The sizes of an axis's slots multiply into Cell::count.
    std::uint64_t size;
};

}  // namespace

// Axis 3 counts on-die words on the DDR5 stack and column pairs otherwise, the same unit that
// coverage(m, f) puts into at[3]; the two must change together.
int axis_size(const Module& m, int axis)
{
    switch (axis) {
    case 0: return m.ranks;
    case 1: return m.banks;
    case 2: return m.rows;
    default: return m.ddr5 ? m.words() : m.pairs();
    }
}

// The two range comparisons rely on the numeric order of Mode: every mode from multi_bank on
// covers all banks, and every mode up to column stays within one column pair. A column fault
// therefore names its pair but leaves the row open, while a row fault names its row and leaves the
// pair open. Columns 2p and 2p + 1 share pair p, so column 7 gives pair 3.
Box coverage(const Fault& f)
{
    const int m = static_cast<int>(f.mode);
    Box b{};
    b.at[0] = f.mode == Mode::multi_rank ? kAll : f.rank;
    b.at[1] = m >= static_cast<int>(Mode::multi_bank) ? kAll : f.bank;
    const bool one_row = f.mode == Mode::bit || f.mode == Mode::word || f.mode == Mode::row;
    b.at[2] = one_row ? f.row : kAll;
    b.at[3] = m <= static_cast<int>(Mode::column) ? f.column / 2 : kAll;
    return b;
}

Box coverage(const Module& m, const Fault& f)
{
    Box b = coverage(f);
    if (m.ddr5 && b.at[3] != kAll) {
        // Divides the fault's own column, not b.at[3], which is already halved to a pair index. A
        // fault that covers the whole axis keeps its kAll.
        b.at[3] = f.column / kWordColumns;
    }
    return b;
}

// An odd column supplies the upper four bits of the byte: a bit fault on dq 2 hits bit 2 in an
// even column and bit 6 in an odd one. A word or column fault stays within one half; the remaining
// modes may change the whole byte.
Component component(const Fault& f)
{
    const int half = f.column % 2;
    switch (f.mode) {
    case Mode::bit: return static_cast<Component>(f.dq + 4 * half);
    case Mode::word:
    case Mode::column: return half == 0 ? kHalfLow : kHalfHigh;
    default: return kSymbol;
    }
}

Component component(const Module& m, const Fault& f)
{
    if (!m.ddr5) {
        return component(f);
    }
    switch (f.mode) {
    case Mode::bit: return static_cast<Component>(f.cell);
    case Mode::word:
    // The column's place inside its on-die word selects the component, so two faults in the same
    // column of a word get the same one.
    case Mode::column: return static_cast<Component>(kNibble + f.column % kWordColumns);
    default: return static_cast<Component>(kWhole);
    }
}

// Cuts each axis into slots, the values that faults name plus one slot for the rest, and visits
// every combination of slots. All codewords in one combination are covered by the same faults, so
// one Cell with a count stands for them all. The work grows with the product of the slots per
// axis, not with the size of the module.
std::vector<Cell> problem_cells(const Module& m, const State& s, const Box& region)
{
    std::vector<Box> boxes;
    boxes.reserve(s.present.size());
    for (const Fault& f : s.present) {
        boxes.push_back(coverage(m, f));
    }
    // Per axis: every value a fault names inside the region, then the rest.
    // Ranks are all listed, for the marks are per rank.
    std::vector<Slot> slots[kAxes];
    for (int a = 0; a < kAxes; a++) {
        const int size = axis_size(m, a);
        if (region.at[a] != kAll) {
            // A region fixed on this axis needs one slot of one value. Faults that name another
            // value there simply fail the match below.
            slots[a].push_back({region.at[a], 1});
            continue;
        }
        std::vector<int> named;
        if (a == 0) {
            // With every rank listed nothing is left for a kAll slot, so r.value is a real rank
            // and can index s.marked below.
            for (int r = 0; r < size; r++) {
                named.push_back(r);
            }
        } else {
            for (const Box& b : boxes) {
                if (b.at[a] != kAll) {
                    named.push_back(b.at[a]);
                }
            }
            // A value named by two faults must give one slot: a duplicate would count its
            // codewords twice and make the rest too small.
            std::sort(named.begin(), named.end());
            named.erase(std::unique(named.begin(), named.end()), named.end());
        }
        for (int v : named) {
            slots[a].push_back({v, 1});
        }
        // With 16 banks and faults naming banks 3 and 5, the slots are 3, 5 and a kAll slot of
        // size 14.
        const auto rest = static_cast<std::uint64_t>(size) - named.size();
        if (rest > 0) {
            slots[a].push_back({kAll, rest});
        }
    }
    std::vector<Cell> cells;
    std::vector<std::size_t> covering;
    std::vector<std::vector<Component>> comps;
    for (const Slot& r : slots[0]) {
        for (const Slot& b : slots[1]) {
            for (const Slot& w : slots[2]) {
                for (const Slot& p : slots[3]) {
                    const int at[kAxes] = {r.value, b.value, w.value, p.value};
                    // In a kAll slot at[a] is kAll, which equals no named value, so only faults
                    // covering the whole axis match there.
                    covering.clear();
                    for (std::size_t i = 0; i < boxes.size(); i++) {
                        bool in = true;
                        for (int a = 0; a < kAxes && in; a++) {
                            in = boxes[i].at[a] == kAll || boxes[i].at[a] == at[a];
                        }
                        if (in) {
                            covering.push_back(i);
                        }
                    }
                    // Most slots see too little to matter: no fault, or one
                    // and no mark.
                    if (covering.empty()) {
                        continue;
                    }
                    if (covering.size() == 1) {
                        bool any_mark = false;
                        for (int d = 0; d < m.devices && !any_mark; d++) {
                            any_mark = s.marked[static_cast<std::size_t>(r.value * m.devices + d)] >= 0;
                        }
                        if (!any_mark) {
                            continue;
                        }
                    }
                    comps.resize(static_cast<std::size_t>(m.devices));
                    // Bytes: marked ones of this rank, and covered ones.
                    Pattern pat;
                    // Per device the largest mode seen here, or -1 for a device with neither mark
                    // nor fault. A marked device starts from the mode that marked it, and a
                    // covering fault can raise that.
                    int mode_of[256];
                    std::fill(mode_of, mode_of + m.devices, -1);
                    for (int d = 0; d < m.devices; d++) {
                        const int mark = s.marked[static_cast<std::size_t>(r.value * m.devices + d)];
                        if (mark >= 0) {
                            pat.marked.push_back(static_cast<std::uint8_t>(d));
                            mode_of[d] = mark;
                        }
                    }
                    for (auto& c : comps) {
                        c.clear();
                    }
                    for (std::size_t i : covering) {
                        const Fault& f = s.present[i];
                        comps[static_cast<std::size_t>(f.device)].push_back(component(m, f));
                        mode_of[f.device] = std::max(mode_of[f.device], static_cast<int>(f.mode));
                    }
                    int devices = 0;
                    bool unmarked = false;
                    int top[2] = {-1, -1};
                    for (int d = 0; d < m.devices; d++) {
                        if (mode_of[d] < 0) {
                            continue;
                        }
                        devices++;
                        unmarked = unmarked || (!comps[static_cast<std::size_t>(d)].empty() &&
                                                s.marked[static_cast<std::size_t>(r.value * m.devices + d)] < 0);
                        // Keeps the two largest modes over the devices. Equal modes fill both
                        // places: 2, 4, 4 leads through {2, -1} and {4, 2} to {4, 4}.
                        if (mode_of[d] > top[0]) {
                            top[1] = top[0];
                            top[0] = mode_of[d];
                        } else if (mode_of[d] > top[1]) {
                            top[1] = mode_of[d];
                        }
                        auto& c = comps[static_cast<std::size_t>(d)];
                        if (!c.empty()) {
                            // Sorted components and ascending devices make the key independent of
                            // the order in which the faults arrived, so equal patterns share one
                            // key.
                            std::sort(c.begin(), c.end());
                            pat.bytes.push_back({static_cast<std::uint8_t>(d), c});
                        }
                    }
                    // Errors on marked bytes alone are erasures the code corrects.
                    if (devices < 2 || !unmarked) {
                        continue;
                    }
                    Cell cell;
                    // One rank, the 14 unnamed banks, one row and one pair make a cell of 14
                    // codewords.
                    cell.count = r.size * b.size * w.size * p.size;
                    for (int a = 0; a < kAxes; a++) {
                        cell.where.at[a] = at[a];
                    }
                    cell.key = pattern_key(pat);
                    cell.modes[0] = top[0];
                    cell.modes[1] = top[1];
                    cells.push_back(std::move(cell));
                }
            }
        }
    }
    return cells;
}

}  // namespace lifetime
