// The fast method's lifetimes: the probabilities of their events given
// their faults, exact over the values and the reading order where it can be,
// for the experiment's code and the generic one, and the cells a fault
// density thins (lifetimes.h).
#include "estimate/lifetimes.h"

#include "module/draws.h"
#include "x4/generic.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <random>
#include <utility>

namespace lifetime {

namespace {

// A pcg32 stream as a standard random bit generator, for the binomial law.
struct Bits {
    using result_type = std::uint32_t;
    pcg32_rng* rng;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xFFFFFFFFU; }
    result_type operator()() { return pcg32_random_r(rng); }
};

// The fast method's events where the generic codec decides. Per rule, a
// codeword of a cell is restored for sure with the split's probability a;
// the others (each codeword independently with 1 - a) come in a uniform
// order among themselves, so their number per cell is drawn (binomial) and
// they are read one by one, each with its set of wrong bytes and, beyond
// the radius, its values drawn, until one is not restored. Where every
// codeword of an event fails and no outcome needs the values, the event's
// outcome is exact, as at two parity bytes.
void rao_blackwell_generic(const Module& m, const std::vector<Event>& events, pcg32_rng* rng, Sample& x)
{
    double alive[kAllRules] = {1, 1, 1, 1};
    std::vector<const Split*> sp;
    std::vector<std::uint64_t> left;
    Bits bits{rng};
    for (const Event& e : events) {
        const int y = year_of(e.time);
        sp.clear();
        for (const Cell& c : e.cells) {
            sp.push_back(&split_of(m, c.key));
        }
        for (int r = 0; r < kAllRules; r++) {
            if (alive[r] == 0) {
                continue;
            }
            double total = 0;
            bool sure = true;
            for (std::size_t c = 0; c < e.cells.size(); c++) {
                total += static_cast<double>(e.cells[c].count);
                sure = sure && sp[c]->restored[r] == 0 && !sp[c]->by_values[r];
            }
            double due = 0;
            double sdc = 0;
            double* pairs = &x.pairs[static_cast<std::size_t>(r * kPairs)];
            if (sure) {
                for (std::size_t c = 0; c < e.cells.size(); c++) {
                    const Outcome& o = sp[c]->sure[static_cast<std::size_t>(r)];
                    const double share = static_cast<double>(e.cells[c].count) / total;
                    due += share * o.due;
                    sdc += share * o.sdc;
                    pairs[pair_index(e.cells[c].modes[0], e.cells[c].modes[1])] += alive[r] * share * (o.due + o.sdc);
                }
            } else {
                left.assign(e.cells.size(), 0);
                std::uint64_t unsure = 0;
                for (std::size_t c = 0; c < e.cells.size(); c++) {
                    const double g = 1.0 - sp[c]->restored[r];
                    const std::uint64_t n = e.cells[c].count;
                    left[c] = g <= 0 ? 0 : g >= 1 ? n : std::binomial_distribution<std::uint64_t>(n, g)(bits);
                    unsure += left[c];
                }
                while (unsure > 0) {
                    std::uint64_t i = draw64(rng, unsure);
                    std::size_t c = 0;
                    while (i >= left[c]) {
                        i -= left[c];
                        c++;
                    }
                    left[c]--;
                    unsure--;
                    const int v = draw_unsure(m, *sp[c], r, rng);
                    if (v != 0) {
                        (v == 1 ? due : sdc) = 1;
                        pairs[pair_index(e.cells[c].modes[0], e.cells[c].modes[1])] += alive[r];
                        break;
                    }
                }
            }
            x.due[static_cast<std::size_t>(r * m.years + y - 1)] += alive[r] * due;
            x.sdc[static_cast<std::size_t>(r * m.years + y - 1)] += alive[r] * sdc;
            alive[r] = sure ? 0.0 : alive[r] * std::max(0.0, 1.0 - due - sdc);
        }
    }
}

// The cells of an event as a fault density thins them: each fault of mode
// row or larger (a value in 1..255) corrupts each codeword it covers with
// the density, on its own, so a cell's codewords fall into sub-cells by
// which of those faults corrupt them, their numbers drawn (multinomial);
// sub-cells with fewer than two devices wrong or marked are left out.
std::vector<Cell> thin_cells(const Module& m, const std::vector<Cell>& cells, pcg32_rng* rng)
{
    Bits bits{rng};
    std::vector<Cell> out;
    for (const Cell& c : cells) {
        const Pattern p = pattern_of_key(c.key);
        std::vector<std::pair<std::size_t, std::size_t>> thinned;  // (byte, component) of each such fault
        for (std::size_t b = 0; b < p.bytes.size(); b++) {
            for (std::size_t j = 0; j < p.bytes[b].components.size(); j++) {
                if (p.bytes[b].components[j] == kSymbol) {
                    thinned.emplace_back(b, j);
                }
            }
        }
        if (thinned.empty()) {
            out.push_back(c);
            continue;
        }
        const std::uint32_t sets = 1U << thinned.size();
        std::uint64_t left = c.count;
        double mass = 1;
        for (std::uint32_t set = 0; set < sets && left > 0; set++) {
            double w = 1;
            for (std::size_t k = 0; k < thinned.size(); k++) {
                w *= (set >> k & 1U) != 0 ? m.fault_density : 1 - m.fault_density;
            }
            const std::uint64_t n =
                set + 1 == sets || w >= mass ? left
                                             : std::binomial_distribution<std::uint64_t>(left, std::min(1.0, w / mass))(bits);
            mass -= w;
            left -= n;
            if (n == 0) {
                continue;
            }
            Pattern q;
            q.marked = p.marked;
            for (std::size_t b = 0; b < p.bytes.size(); b++) {
                Pattern::Byte byte{p.bytes[b].index, {}};
                for (std::size_t j = 0; j < p.bytes[b].components.size(); j++) {
                    const auto at = std::find(thinned.begin(), thinned.end(), std::make_pair(b, j));
                    if (at == thinned.end() || (set >> (at - thinned.begin()) & 1U) != 0) {
                        byte.components.push_back(p.bytes[b].components[j]);
                    }
                }
                if (!byte.components.empty()) {
                    q.bytes.push_back(std::move(byte));
                }
            }
            // Two or more devices wrong or marked, one of them wrong and not marked.
            std::vector<std::uint8_t> devices = q.marked;
            bool unmarked = false;
            for (const Pattern::Byte& b : q.bytes) {
                if (std::find(devices.begin(), devices.end(), b.index) == devices.end()) {
                    devices.push_back(b.index);
                    unmarked = true;
                }
            }
            if (devices.size() < 2 || !unmarked) {
                continue;
            }
            Cell sub = c;
            sub.count = n;
            sub.key = pattern_key(q);
            out.push_back(std::move(sub));
        }
    }
    return out;
}

}  // namespace

void rao_blackwell(const Module& m, const std::vector<Event>& events, pcg32_rng* rng, Sample& x)
{
    if (m.generic()) {
        rao_blackwell_generic(m, events, rng, x);
        return;
    }
    double alive[kRules] = {1, 1, 1};
    std::vector<double> v;
    for (const Event& e : events) {
        const int y = year_of(e.time);
        v.clear();
        for (std::size_t c = 0; c < e.cells.size(); c++) {
            v.push_back(uniform_open(rng));
        }
        for (int r = 0; r < kRules; r++) {
            if (alive[r] == 0) {
                continue;
            }
            double total = 0;
            bool sure = true;
            for (const Cell& c : e.cells) {
                total += static_cast<double>(c.count);
                sure = sure && decide(m.devices, c.key)[static_cast<std::size_t>(r)].restored == 0;
            }
            double due = 0;
            double sdc = 0;
            double* pairs = &x.pairs[static_cast<std::size_t>(r * kPairs)];
            if (sure) {
                for (const Cell& c : e.cells) {
                    const Outcome& o = decide(m.devices, c.key)[static_cast<std::size_t>(r)];
                    const double share = static_cast<double>(c.count) / total;
                    due += share * o.due;
                    sdc += share * o.sdc;
                    pairs[pair_index(c.modes[0], c.modes[1])] += alive[r] * share * (o.due + o.sdc);
                }
            } else {
                // Each cell's first failing codeword in a uniform order comes at
                // M with P(M > u) = (1 - f u)^count; the earliest decides.
                double first = 2;
                const Cell* at = nullptr;
                for (std::size_t c = 0; c < e.cells.size(); c++) {
                    const Outcome& o = decide(m.devices, e.cells[c].key)[static_cast<std::size_t>(r)];
                    const double f = 1.0 - o.restored;
                    if (f <= 0) {
                        continue;
                    }
                    const double when = -std::expm1(std::log(v[c]) / static_cast<double>(e.cells[c].count)) / f;
                    if (when < first) {
                        first = when;
                        at = &e.cells[c];
                    }
                }
                if (at != nullptr && first <= 1) {
                    const Outcome& o = decide(m.devices, at->key)[static_cast<std::size_t>(r)];
                    const double f = o.due + o.sdc;
                    due = o.due / f;
                    sdc = o.sdc / f;
                    pairs[pair_index(at->modes[0], at->modes[1])] += alive[r];
                }
            }
            x.due[static_cast<std::size_t>(r * m.years + y - 1)] += alive[r] * due;
            x.sdc[static_cast<std::size_t>(r * m.years + y - 1)] += alive[r] * sdc;
            // A sure failure ends the lifetime exactly, without a residue of rounding.
            alive[r] = sure ? 0.0 : alive[r] * std::max(0.0, 1.0 - due - sdc);
        }
    }
}

std::vector<Event> thinned_events(const Module& m, const std::vector<Event>& events, pcg32_rng* rng)
{
    std::vector<Event> out;
    for (const Event& e : events) {
        Event t;
        t.time = e.time;
        t.cells = thin_cells(m, e.cells, rng);
        if (!t.cells.empty()) {
            out.push_back(std::move(t));
        }
    }
    return out;
}

}  // namespace lifetime
