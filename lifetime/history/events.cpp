// The faults of a lifetime and its events (events.h).
#include "history/events.h"

#include "module/draws.h"

#include "run/pool.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace lifetime {

namespace {

// The scrub after time t.
double next_scrub(const Module& m, double t)
{
    // The result lies strictly after t, even when t is itself a multiple of the interval: with
    // scrubs every 3 hours, t = 7 gives 9 and t = 6 gives 9 as well. A fault that arrives on a
    // scrub's moment therefore waits for the following one.
    return m.scrub_hours * (std::floor(t / m.scrub_hours) + 1.0);
}

}  // namespace

// Collects the box of every present fault, then for each axis but the rank the values those boxes
// fix. The rank's list stays empty, so at() would skip nothing there.
Codewords::Codewords(const Module& m, const State& s)
{
    for (const Fault& f : s.present) {
        boxes.push_back(coverage(m, f));
    }
    for (int a = 1; a < kAxes; a++) {
        for (const Box& b : boxes) {
            if (b.at[a] != kAll) {
                named[a].push_back(b.at[a]);
            }
        }
        // at() needs the list ascending and without repeats: it steps over the values in order,
        // and takes the list's length off the axis size, where a value listed twice would count
        // twice.
        std::sort(named[a].begin(), named[a].end());
        named[a].erase(std::unique(named[a].begin(), named[a].end()), named[a].end());
    }
}

// Reads i as a number in mixed radix, the last axis turning fastest, each open axis having as many
// digits as it has unnamed values. Axes the cell already fixes take no digit. i must be below the
// cell's count, and an open axis must have at least one unnamed value, since the modulo divides by
// their number.
Box Codewords::at(const Module& m, const Cell& c, std::uint64_t i) const
{
    Box w = c.where;
    for (int a = kAxes - 1; a >= 0; a--) {
        if (w.at[a] != kAll) {
            continue;
        }
        // Every rank is named, so only the other axes are ever open.
        const std::vector<int>& skip = named[a];
        const auto rest = static_cast<std::uint64_t>(axis_size(m, a)) - skip.size();
        auto v = static_cast<int>(i % rest);
        i /= rest;
        // Turns the digit into the v-th value that is not named. On an axis of 8 with 2 and 5
        // named, the digit 4 passes 2 and becomes 5, then meets 5 and becomes 6; the unnamed
        // values are 0, 1, 3, 4, 6, 7.
        for (int n : skip) {
            v += n <= v ? 1 : 0;
        }
        w.at[a] = v;
    }
    return w;
}

int year_of(double hours)
{
    // Rounding up puts a time at the very end of a year in that year, and the floor of 1 puts time
    // 0 in the first.
    return std::max(1, static_cast<int>(std::ceil(hours / kHoursPerYear)));
}

Fault draw_fault(const Module& m, pcg32_rng* rng)
{
    Fault f;
    f.time = uniform(rng) * m.hours();
    double total = 0;
    for (int i = 0; i < kModes; i++) {
        total += m.rates.transient[static_cast<std::size_t>(i)] + m.rates.permanent[static_cast<std::size_t>(i)];
    }
    double u = uniform(rng) * total;
    // These values stand if rounding in the subtractions below leaves u not under the last rate,
    // so that a fault always has a mode and kind.
    f.mode = Mode::multi_rank;
    f.permanent = true;
    bool found = false;
    for (int i = 0; i < kModes && !found; i++) {
        for (int kind = 0; kind < 2 && !found; kind++) {
            const double r = (kind == 0 ? m.rates.transient : m.rates.permanent)[static_cast<std::size_t>(i)];
            // Walks the rates as adjoining intervals, transient before permanent within a mode.
            // With rates 2 and 3, u = 4 passes the first, becomes 2 and falls in the second.
            if (u < r) {
                f.mode = static_cast<Mode>(i);
                f.permanent = kind == 1;
                found = true;
            }
            u -= r;
        }
    }
    // All coordinates are drawn whatever the mode. Reordering these draws would change the faults
    // a given seed produces.
    f.rank = draw(rng, m.ranks);
    f.device = draw(rng, m.devices);
    f.bank = draw(rng, m.banks);
    f.row = draw(rng, m.rows);
    f.column = draw(rng, m.columns);
    f.dq = draw(rng, 4);
    // Drawn only on the DDR5 stack, so that the x4 stack's stream stays as it was.
    if (m.ddr5 && f.mode == Mode::bit) {
        f.cell = draw(rng, engine::ddr5::chip_bits(m.on_die));
        // A data cell sets the column within its word and the line: cell 13 gives the word's first
        // column plus 3, and dq 1. Other cells keep the column and dq drawn above.
        if (f.cell < engine::ddr5::kDataBits) {
            f.column = f.column / kWordColumns * kWordColumns + f.cell / 4;
            f.dq = f.cell % 4;
        }
    }
    return f;
}

void draw_faults(const Module& m, int k, pcg32_rng* rng, std::vector<Fault>& faults)
{
    faults.clear();
    for (int j = 0; j < k; j++) {
        faults.push_back(draw_fault(m, rng));
        faults.back().id = static_cast<std::uint32_t>(j);
    }
}

namespace {

std::vector<Event> events_of(const Module& m, std::vector<Fault> faults, bool keep_state, bool every)
{
    // The loop below needs arrival order; faults of equal time keep the order they were given in.
    std::stable_sort(faults.begin(), faults.end(), [](const Fault& a, const Fault& b) { return a.time < b.time; });
    State st;
    // One entry per device, rank by rank: -1 for unmarked, otherwise the largest mode it was
    // marked for.
    st.marked.assign(static_cast<std::size_t>(m.ranks * m.devices), -1);
    std::vector<Event> events;
    const Box everywhere{{kAll, kAll, kAll, kAll}};
    auto scrub = [&](double t) {
        // Transient faults go before marks are set, so only permanent ones can mark a device.
        st.present.erase(std::remove_if(st.present.begin(), st.present.end(), [](const Fault& f) { return !f.permanent; }),
                         st.present.end());
        if (!m.marking) {
            return;
        }
        // A rank has P parity bytes, so at most P of its devices are
        // marked; another keeps its faults as errors.
        std::vector<int> ranks;
        std::vector<int> marks_in_rank(static_cast<std::size_t>(m.ranks), 0);
        for (std::size_t i = 0; i < st.marked.size(); i++) {
            marks_in_rank[i / static_cast<std::size_t>(m.devices)] += st.marked[i] >= 0 ? 1 : 0;
        }
        for (const Fault& f : st.present) {
            if (f.mode < m.mark) {
                continue;
            }
            int& mark = st.marked[static_cast<std::size_t>(f.rank * m.devices + f.device)];
            // A device already marked takes no further parity byte and causes no event; only its
            // recorded mode can rise. With a parity of 2 and two devices marked, a third in the
            // rank is passed over.
            if (mark < 0) {
                int& in_rank = marks_in_rank[static_cast<std::size_t>(f.rank)];
                if (in_rank == m.parity) {
                    continue;
                }
                in_rank++;
                ranks.push_back(f.rank);
            }
            mark = std::max(mark, static_cast<int>(f.mode));
        }
        if (ranks.empty()) {
            return;
        }
        std::sort(ranks.begin(), ranks.end());
        ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
        Event e;
        e.time = t;
        e.ranks = ranks;
        for (int r : ranks) {
            Box region = everywhere;
            region.at[0] = r;
            std::vector<Cell> cells = problem_cells(m, st, region);
            e.cells.insert(e.cells.end(), cells.begin(), cells.end());
        }
        if (!e.cells.empty() || every) {
            if (keep_state) {
                e.state = st;
            }
            events.push_back(std::move(e));
        }
    };
    double pending = -1;
    for (const Fault& f : faults) {
        // A lifetime of a hundred faults or more takes a second in a debug build.
        engine::stop_point();
        // One pending scrub is enough: later ones before the next arrival would find nothing new
        // to clear or mark. At equal times the scrub comes first, so it does not clear the
        // arriving fault.
        if (pending >= 0 && pending <= f.time) {
            scrub(pending);
        }
        // The fault must be present before the cells are sought, and the search can stay within
        // its coverage, as no other codeword changes by its arrival.
        st.present.push_back(f);
        Event e;
        e.time = f.time;
        e.arrival = true;
        e.fault = f;
        e.cells = problem_cells(m, st, coverage(m, f));
        if (!e.cells.empty() || every) {
            if (keep_state) {
                e.state = st;
            }
            events.push_back(std::move(e));
        }
        // If the pending scrub was not yet due, this gives the same moment again.
        pending = next_scrub(m, f.time);
    }
    if (pending >= 0 && pending <= m.hours()) {
        scrub(pending);
    }
    return events;
}

}  // namespace

std::vector<Event> lifetime_events(const Module& m, std::vector<Fault> faults, bool keep_state)
{
    return events_of(m, std::move(faults), keep_state, false);
}

std::vector<Event> every_event(const Module& m, std::vector<Fault> faults)
{
    return events_of(m, std::move(faults), true, true);
}

}  // namespace lifetime
