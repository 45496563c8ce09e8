// Lifetimes with exactly two faults summed exactly (analytic.h): the outcome
// of their events for every pair of kinds, modes and placements, weighted by
// when they arrive, kept per module.
#include "estimate/analytic.h"

#include "estimate/two_chips.h"
#include "history/events.h"
#include "history/sums.h"
#include "x4/decide.h"
#include "x4/generic.h"
#include "x4/overlap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace lifetime {

namespace {

// A pattern of bytes 0 and 1 with those bytes moved to positions i and j.
std::vector<std::uint8_t> moved(const std::vector<std::uint8_t>& key, int i, int j)
{
    // The key's bytes 0 and 1 stand for the two devices: index 0 goes to i, anything else to j. As
    // i may exceed j, marks and bytes are sorted again before the key is rebuilt: with i = 5 and j
    // = 2, byte 1 comes first, at 2, then byte 0, at 5.
    const Pattern p = pattern_of_key(key);
    const auto at = [i, j](std::uint8_t index) { return static_cast<std::uint8_t>(index == 0 ? i : j); };
    Pattern q;
    for (std::uint8_t mk : p.marked) {
        q.marked.push_back(at(mk));
    }
    std::sort(q.marked.begin(), q.marked.end());
    for (const Pattern::Byte& b : p.bytes) {
        q.bytes.push_back({at(b.index), b.components});
    }
    std::sort(q.bytes.begin(), q.bytes.end(),
              [](const Pattern::Byte& x, const Pattern::Byte& y) { return x.index < y.index; });
    return pattern_key(q);
}

// The outcomes of a pattern of bytes 0 and 1 at every ordered pair of
// distinct positions, index i * length + j.
struct NotExact;

// With the generic codec: the split's outcomes where none needs the values.
Outcomes generic_outcomes(const Module& m, const std::vector<std::uint8_t>& key);

// Results are kept per code (devices, parity, correct) and pattern. The returned reference stays
// valid as the cache grows, because a std::map does not move its elements, so callers may hold
// pointers to several tables at once. Entries with i == j are left default-constructed and must
// not be read. If the generic codec throws NotExact on the way, nothing is stored.
const std::vector<Outcomes>& at_every_pair(const Module& m, const std::vector<std::uint8_t>& key)
{
    static std::map<std::pair<std::vector<int>, std::vector<std::uint8_t>>, std::vector<Outcomes>> cache;
    const int length = m.devices;
    const std::vector<int> code = {m.devices, m.parity, m.correct};
    const auto id = std::make_pair(code, key);
    auto it = cache.find(id);
    if (it != cache.end()) {
        return it->second;
    }
    std::vector<Outcomes> all(static_cast<std::size_t>(length * length));
    const Pattern p = pattern_of_key(key);
    // decide_two takes exactly one component per device and no marks, so only such patterns of the
    // non-generic codec go that way. The two loops below both test this flag, and exactly one of
    // them runs.
    const bool two = !m.generic() && p.marked.empty() && p.bytes.size() == 2 && p.bytes[0].index == 0 && p.bytes[1].index == 1 &&
                     p.bytes[0].components.size() == 1 && p.bytes[1].components.size() == 1;
    // Bytes 0 and 1 swapped: the same two wrong bytes at every pair, read
    // the other way round.
    const std::vector<Outcomes>* mirror = nullptr;
    if (two) {
        // With the components exchanged, q at (j, i) puts the same components at the same devices
        // as key at (i, j), so a table already made for q is read transposed instead of decoding
        // again. A pattern with equal components is its own mirror, is not yet in the cache, and
        // is computed in full.
        Pattern q;
        q.bytes = {{0, p.bytes[1].components}, {1, p.bytes[0].components}};
        auto mi = cache.find(std::make_pair(code, pattern_key(q)));
        mirror = mi == cache.end() ? nullptr : &mi->second;
    }
    for (int i = 0; two && i < length; i++) {
        for (int j = 0; j < length; j++) {
            if (i != j) {
                all[static_cast<std::size_t>(i * length + j)] =
                    mirror != nullptr ? (*mirror)[static_cast<std::size_t>(j * length + i)]
                                      : decide_two(length, i, p.bytes[0].components[0], j, p.bytes[1].components[0]);
            }
        }
    }
    for (int i = 0; !two && i < length; i++) {
        for (int j = 0; j < length; j++) {
            if (i != j) {
                all[static_cast<std::size_t>(i * length + j)] =
                    m.generic() ? generic_outcomes(m, moved(key, i, j)) : decide(length, moved(key, i, j));
            }
        }
    }
    return cache.emplace(id, std::move(all)).first->second;
}

// Two faults whose codewords a decoder can restore and fail in different
// proportions within one event have no closed form here; the fast method
// then samples lifetimes of two faults as well.
struct NotExact : std::runtime_error {
    NotExact() : std::runtime_error("no closed form") {}
};

Outcomes generic_outcomes(const Module& m, const std::vector<std::uint8_t>& key)
{
    // The split is taken at the moved positions, so the check runs for each ordered pair. One used
    // rule whose outcome depends on the values the faults take is enough to give up the exact sum
    // for the module: the exception passes through compute to cached.
    const Split& s = split_of(m, key);
    for (int r = 0; r < m.rules(); r++) {
        if (s.by_values[r]) {
            throw NotExact();
        }
    }
    // The split keeps the restored share apart from the sure outcomes. It is copied in here, since
    // events_outcome tells certain failure from possible restoration by that field alone.
    Outcomes o = s.sure;
    for (int r = 0; r < kAllRules; r++) {
        o[static_cast<std::size_t>(r)].restored = s.restored[r];
    }
    return o;
}

// What the events of one lifetime of two faults give, per rule: the
// probabilities of a DUE and an SDC at each event, and of a failure from
// each cell's pair of modes; averaged over every ordered pair of distinct
// positions (i, j) the two devices can take.
struct EventsOutcome {
    std::vector<std::array<double, 2 * kAllRules>> at;  // per event: due, sdc for each rule
    std::vector<std::vector<std::array<double, kAllRules>>> cells;  // per event and cell: failure per rule
};

// Walks the events in time order for each placement of the two devices, carrying per rule the
// probability that the lifetime has not failed yet. The result holds no times and no modes, so
// placements of different faults that yield the same codeword patterns and counts share one entry;
// the caller adds times and modes from its own events.
const EventsOutcome& events_outcome(const Module& m, const std::vector<Event>& events)
{
    static std::map<std::pair<std::vector<int>, std::vector<std::pair<std::vector<std::uint8_t>, std::uint64_t>>>, EventsOutcome> cache;
    const int length = m.devices;
    std::vector<std::pair<std::vector<std::uint8_t>, std::uint64_t>> id;
    for (const Event& e : events) {
        for (const Cell& c : e.cells) {
            id.emplace_back(c.key, c.count);
        }
        // Without this end mark, one event with cells A and B would have the same id as two events
        // with A and then B, though the second event counts only if the first did not fail.
        id.emplace_back(std::vector<std::uint8_t>{}, 0);  // ends the event
    }
    const auto key = std::make_pair(std::vector<int>{m.devices, m.parity, m.correct}, id);
    auto it = cache.find(key);
    if (it != cache.end()) {
        return it->second;
    }
    EventsOutcome out;
    out.at.assign(events.size(), {});
    out.cells.resize(events.size());
    for (std::size_t e = 0; e < events.size(); e++) {
        out.cells[e].assign(events[e].cells.size(), {});
    }
    // Each ordered pair of distinct positions is equally likely: 18 devices give 18 * 17 = 306
    // pairs, each of weight 1/306. That the devices are distinct at all is weighted in compute,
    // not here.
    const double w = 1.0 / (static_cast<double>(length) * (length - 1));
    std::vector<const Outcomes*> o;
    std::vector<std::vector<const std::vector<Outcomes>*>> pairs(events.size());
    for (std::size_t e = 0; e < events.size(); e++) {
        for (const Cell& c : events[e].cells) {
            pairs[e].push_back(&at_every_pair(m, c.key));
        }
    }
    for (int i = 0; i < length; i++) {
        for (int j = 0; j < length; j++) {
            if (i == j) {
                continue;
            }
            // P(no failure in the events so far), per rule. Each rule needs its own 1 here: an
            // element without an initializer would start at 0 and drop all its outcomes.
            double alive[kAllRules] = {1, 1, 1, 1};
            for (std::size_t e = 0; e < events.size(); e++) {
                o.clear();
                double count = 0;
                for (std::size_t c = 0; c < events[e].cells.size(); c++) {
                    o.push_back(&(*pairs[e][c])[static_cast<std::size_t>(i * length + j)]);
                    count += static_cast<double>(events[e].cells[c].count);
                }
                for (int r = 0; r < m.rules(); r++) {
                    const auto rr = static_cast<std::size_t>(r);
                    // sure means that no codeword of the event can be restored, so the first one
                    // read decides. one_class means that all cells have the same outcome
                    // probabilities, so the order of reading does not matter. In a mix of both the
                    // result depends on how the cells interleave, which this sum does not cover.
                    bool sure = true;
                    bool one_class = true;
                    for (const Outcomes* x : o) {
                        sure = sure && (*x)[rr].restored == 0;
                        one_class = one_class && (*x)[rr].restored == (*o[0])[rr].restored &&
                                    (*x)[rr].due == (*o[0])[rr].due && (*x)[rr].sdc == (*o[0])[rr].sdc;
                    }
                    if (!sure && !one_class) {
                        throw NotExact();
                    }
                    double fail = 1;  // P(some codeword of the event fails)
                    double all_fail = 1;  // the failing share of the one class
                    if (!sure) {
                        const Outcome& x = (*o[0])[rr];
                        all_fail = 1 - x.restored;
                        // This is 1 - restored^count, written with expm1 and log so that a tiny
                        // failure probability over many codewords is not lost in rounding. With
                        // restored = 0.9 and count = 2 it is 1 - 0.81 = 0.19. Where everything is
                        // restored, the test on all_fail gives 0 and also prevents a division of 0
                        // by 0 below.
                        fail = all_fail <= 0 ? 0 : -std::expm1(count * std::log(x.restored));
                    }
                    for (std::size_t c = 0; c < o.size(); c++) {
                        const Outcome& x = (*o[c])[rr];
                        const double sh = sure ? static_cast<double>(events[e].cells[c].count) / count
                                               : static_cast<double>(events[e].cells[c].count) / count;
                        // The chance that the event's first failing codeword lies in this cell, in
                        // proportion to its count. It is then split by kind: with fail = 0.19, due
                        // = 0.08 and sdc = 0.02, a single cell gives a DUE of 0.19 * 0.08 / 0.1 =
                        // 0.152 and an SDC of 0.038.
                        const double f = sure ? sh : (all_fail <= 0 ? 0 : sh * fail);
                        const double due = sure ? sh * x.due : (all_fail <= 0 ? 0 : f * x.due / all_fail);
                        const double sdc = sure ? sh * x.sdc : (all_fail <= 0 ? 0 : f * x.sdc / all_fail);
                        out.at[e][rr] += w * alive[r] * due;
                        out.at[e][kAllRules + rr] += w * alive[r] * sdc;
                        out.cells[e][c][rr] += w * alive[r] * (due + sdc);
                    }
                    // A sure event has fail = 1, so nothing after it counts for this rule.
                    alive[r] *= 1 - fail;
                }
            }
        }
    }
    return cache.emplace(key, std::move(out)).first->second;
}

// An axis that matters is spread evenly over its values; one that does not gets the single value 0
// with weight 1, which keeps the nested loops of compute short without changing the total weight.
std::vector<AxisChoice> spread(bool uses, int values)
{
    if (!uses) {
        return {{0, 1.0}};
    }
    std::vector<AxisChoice> c;
    for (int v = 0; v < values; v++) {
        c.push_back({v, 1.0 / values});
    }
    return c;
}

// Enumerates everything that decides the outcome of two faults: their kinds, whether they share
// rank, bank, row and column pair, and their place within the pair. Each case is run through
// lifetime_events at representative times and summed by interval class and role of the event. Only
// at the end are these sums multiplied by the probability of each class and role by every year, so
// the decoding does not grow with the number of years.
TwoFaults compute(const Module& m)
{
    TwoFaults out;
    out.years = m.years;
    // acc[class][role][rule][outcome], pairs[class][role][rule][pair]
    const int rules = m.rules();
    std::vector<double> acc(static_cast<std::size_t>(2 * 2 * rules * kOutcomes), 0.0);
    std::vector<double> pairs(static_cast<std::size_t>(2 * 2 * rules * kPairs), 0.0);
    // The representative times need room for the scrubs after them.
    Module room = m;
    room.years = 1000;
    const double h = m.scrub_hours;
    // P(the second fault hits another device position). Two faults at one position are given no
    // failures, so their weight is simply left out: with 18 devices 17/18 remains.
    const double distinct = static_cast<double>(m.devices - 1) / m.devices;
    for (const KindPair& kp : kind_pairs(m)) {
        const double wt = kp.weight;
        // a is the fault that arrives first. kind_pairs lists both orders of two different kinds,
        // so fixing the order here loses no case.
        Fault a = kp.a;
        Fault b = kp.b;
        const Box ca = coverage(a);
        const Box cb = coverage(b);
        for (int other = 0; other < 2; other++) {
            // Devices in other ranks meet only through a multi-rank fault.
            const double wr = (other == 0 ? 1.0 / m.ranks : 1.0 - 1.0 / m.ranks) * distinct;
            if (wr == 0 || (other == 1 && a.mode != Mode::multi_rank && b.mode != Mode::multi_rank)) {
                continue;
            }
            for (const AxisChoice& bank : same_or_not(ca.at[1] != kAll && cb.at[1] != kAll, m.banks)) {
                for (const AxisChoice& row : same_or_not(ca.at[2] != kAll && cb.at[2] != kAll, m.rows)) {
                    for (const AxisChoice& pair : same_or_not(ca.at[3] != kAll && cb.at[3] != kAll, m.pairs())) {
                        for (const AxisChoice& ha : spread(a.mode <= Mode::column, 2)) {
                            for (const AxisChoice& hb : spread(b.mode <= Mode::column, 2)) {
                                for (const AxisChoice& qa : spread(a.mode == Mode::bit, 4)) {
                                    for (const AxisChoice& qb : spread(b.mode == Mode::bit, 4)) {
                                        const double w = wt * wr * bank.weight * row.weight * pair.weight *
                                                         ha.weight * hb.weight * qa.weight * qb.weight;
                                        // Only the position of b relative to a matters, so a keeps
                                        // its default bank and row and sits in column pair 0. A
                                        // column is 2 * pair + half: pair 1 with half 1 puts b in
                                        // column 3.
                                        a.rank = 0;
                                        a.device = 0;
                                        a.column = ha.value;
                                        a.dq = qa.value;
                                        b.rank = other;
                                        b.device = 1;
                                        b.bank = bank.value;
                                        b.row = row.value;
                                        b.column = 2 * pair.value + hb.value;
                                        b.dq = qb.value;
                                        for (int cls = 0; cls < 2; cls++) {
                                            // In the first class both faults come before the scrub
                                            // at h; in the second the scrub at h falls between
                                            // them and the next one is at 2h. Any moment within an
                                            // interval serves, as only the order of arrivals and
                                            // scrubs matters.
                                            a.time = cls == same_interval ? 0.25 * h : 0.5 * h;
                                            b.time = cls == same_interval ? 0.5 * h : 1.5 * h;
                                            const double s2 = cls == same_interval ? h : 2 * h;
                                            const std::vector<Event> events = lifetime_events(room, {a, b});
                                            const EventsOutcome& eo = events_outcome(m, events);
                                            for (std::size_t e = 0; e < events.size(); e++) {
                                                int role = at_second;
                                                // Event times are compared exactly, so
                                                // lifetime_events must return the arrival time
                                                // unchanged and the scrub as exactly h or 2h. An
                                                // event at any other time has no weight in
                                                // two_fault_time_weight and is refused; cached does
                                                // not catch that exception.
                                                if (events[e].time == s2) {
                                                    role = at_scrub;
                                                } else if (events[e].time != b.time) {
                                                    throw std::logic_error("an event of two faults before the second");
                                                }
                                                for (int r = 0; r < rules; r++) {
                                                    const auto rr = static_cast<std::size_t>(r);
                                                    const std::size_t at = static_cast<std::size_t>(((cls * 2 + role) * rules + r) * kOutcomes);
                                                    acc[at] += w * eo.at[e][rr];
                                                    acc[at + 1] += w * eo.at[e][kAllRules + rr];
                                                    acc[at + 2] += w * (eo.at[e][rr] + eo.at[e][kAllRules + rr]);
                                                    for (std::size_t c = 0; c < events[e].cells.size(); c++) {
                                                        const Cell& cell = events[e].cells[c];
                                                        // pair_index expects the larger mode first, so this
                                                        // relies on cell.modes being held in that order.
                                                        pairs[static_cast<std::size_t>(((cls * 2 + role) * rules + r) * kPairs +
                                                                                       pair_index(cell.modes[0], cell.modes[1]))] +=
                                                            w * eo.cells[e][c][rr];
                                                    }
                                                }
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    out.p.assign(static_cast<std::size_t>(rules * m.years * kOutcomes), 0.0);
    out.pairs.assign(static_cast<std::size_t>(rules * kPairs), 0.0);
    for (int cls = 0; cls < 2; cls++) {
        for (int role = 0; role < 2; role++) {
            for (int y = 1; y <= m.years; y++) {
                // The weights are cumulative, covering events up to the end of year y, so each
                // year is filled on its own and not added to the one before. The pairs of modes
                // are wanted for the last year only.
                const double tw = two_fault_time_weight(m, cls, role, y * kHoursPerYear);
                for (int r = 0; r < rules; r++) {
                    for (int o = 0; o < kOutcomes; o++) {
                        out.p[static_cast<std::size_t>((r * m.years + y - 1) * kOutcomes + o)] +=
                            tw * acc[static_cast<std::size_t>(((cls * 2 + role) * rules + r) * kOutcomes + o)];
                    }
                    if (y == m.years) {
                        for (int p = 0; p < kPairs; p++) {
                            out.pairs[static_cast<std::size_t>(r * kPairs + p)] +=
                                tw * pairs[static_cast<std::size_t>(((cls * 2 + role) * rules + r) * kPairs + p)];
                        }
                    }
                }
            }
        }
    }
    return out;
}

// Any module field that changes the result of compute has to appear here, or two modules would
// share one sum. Seventeen digits tell any two different doubles apart.
std::string module_key(const Module& m)
{
    std::ostringstream k;
    k.precision(17);
    k << m.devices << ' ' << m.ranks << ' ' << m.banks << ' ' << m.rows << ' ' << m.columns << ' ' << m.years << ' '
      << m.scrub_hours << ' ' << m.marking << ' ' << static_cast<int>(m.mark) << ' ' << m.parity << ' ' << m.correct;
    for (int i = 0; i < kModes; i++) {
        k << ' ' << m.rates.transient[static_cast<std::size_t>(i)] << ' ' << m.rates.permanent[static_cast<std::size_t>(i)];
    }
    return k.str();
}

// Returns null where no closed form exists, and remembers that in none so the costly attempt is
// not repeated. The pointer stays valid for the rest of the run.
const TwoFaults* cached(const Module& m)
{
    // The fit scale does not change which fault is which, only how many.
    static std::map<std::string, std::unique_ptr<TwoFaults>> cache;
    static std::map<std::string, bool> none;
    const std::string key = module_key(m);
    if (none.count(key) > 0) {
        return nullptr;
    }
    std::unique_ptr<TwoFaults>& t = cache[key];
    if (!t) {
        try {
            t = std::make_unique<TwoFaults>(compute(m));
        } catch (const NotExact&) {
            // The lookup above has already inserted an empty entry; it is removed, and t must not
            // be used after this.
            cache.erase(key);
            none[key] = true;
            return nullptr;
        }
    }
    return t.get();
}

}  // namespace

// A kind k packs mode and permanence: k / 2 is the mode and an odd k is permanent, so k = 5 is
// mode 2, permanent. The weights are products of shares of the total rate and sum to 1: two kinds
// with rates 1 and 3 give 1/16, 3/16, 3/16 and 9/16.
std::vector<KindPair> kind_pairs(const Module& m)
{
    double total = 0;
    for (int i = 0; i < kModes; i++) {
        total += m.rates.transient[static_cast<std::size_t>(i)] + m.rates.permanent[static_cast<std::size_t>(i)];
    }
    const auto rate = [&m](int k) {
        return (k % 2 == 0 ? m.rates.transient : m.rates.permanent)[static_cast<std::size_t>(k / 2)];
    };
    std::vector<KindPair> out;
    for (int ka = 0; ka < 2 * kModes; ka++) {
        for (int kb = 0; kb < 2 * kModes; kb++) {
            const double wt = rate(ka) / total * rate(kb) / total;
            if (wt == 0) {
                continue;
            }
            KindPair p;
            p.a.mode = static_cast<Mode>(ka / 2);
            p.a.permanent = ka % 2 == 1;
            p.b.mode = static_cast<Mode>(kb / 2);
            p.b.permanent = kb % 2 == 1;
            p.weight = wt;
            out.push_back(p);
        }
    }
    return out;
}

// Value 1 stands for all size - 1 values that differ from the first fault's 0, since which one it
// is makes no difference. Sixteen banks give 1/16 for the same and 15/16 for another. If either
// fault covers the whole axis they meet on it anyway, and one choice suffices.
std::vector<AxisChoice> same_or_not(bool both, int size)
{
    if (!both) {
        return {{0, 1.0}};
    }
    std::vector<AxisChoice> c = {{0, 1.0 / size}};
    if (size > 1) {
        c.push_back({1, 1.0 - 1.0 / size});
    }
    return c;
}

// P(two arrivals uniform over the life fall in this class and their event comes by hour y). With h
// = 10, y = 25 and t = 100 there are 2 full intervals and a rest of 5. At the second arrival the
// same interval has (200 + 25) / 10000 = 0.0225 and different ones 0.0625 - 0.0225 = 0.04. At the
// scrub only full intervals count: 200 / 10000 = 0.02 and 100 * 2 * 1 / 10000 = 0.02.
double two_fault_time_weight(const Module& m, int cls, int role, double y)
{
    const double t = m.hours();
    const double h = m.scrub_hours;
    // The small factor keeps a whole number of intervals from being rounded down: 0.3 / 0.1 is
    // just under 3 in doubles and would give 2. The rest can then come out slightly negative,
    // hence the max with 0.
    const double full = std::floor(y / h * (1 + 1e-12));
    const double rest = std::max(0.0, y - full * h);
    const double same_second = (full * h * h + rest * rest) / (t * t);
    if (role == at_second) {
        return cls == same_interval ? same_second : y * y / (t * t) - same_second;
    }
    return cls == same_interval ? full * h * h / (t * t) : h * h * full * (full - 1) / (t * t);
}

bool two_faults_exact(const Module& m)
{
    // Weak cells and thinned faults change what two faults do beyond the
    // codewords they share: such lifetimes are sampled.
    if (m.ddr5) {
        return ddr5_two_faults_exact(m);
    }
    if (m.weak_or_thinned()) {
        return false;
    }
    // The device limit is tested first so that a wider module never starts the computation.
    // Otherwise the answer is found by doing the sum, which two_faults then takes from the cache.
    return m.devices <= kAnalyticDevices && cached(m) != nullptr;
}

// To be called only where two_faults_exact returns true: the device limit and the test for weak
// cells and thinned faults are made there and not repeated here.
const TwoFaults& two_faults(const Module& m)
{
    if (m.ddr5 && ddr5_two_faults_exact(m)) {
        static std::map<std::string, std::unique_ptr<TwoFaults>> ddr5;
        std::ostringstream density;
        density.precision(17);
        density << m.fault_density;
        // The DDR5 sum also depends on the fault density and the on-die code with its columns,
        // which module_key leaves out, so they are appended.
        std::string key = module_key(m) + " ddr5 " + density.str() + ' ' + std::to_string(m.on_die.present ? 1 : 0);
        for (const std::uint8_t c : m.on_die.columns) {
            key += ' ' + std::to_string(c);
        }
        std::unique_ptr<TwoFaults>& t = ddr5[key];
        if (!t) {
            t = std::make_unique<TwoFaults>(ddr5_two_faults(m));
        }
        return *t;
    }
    const TwoFaults* t = m.ddr5 ? nullptr : cached(m);
    if (t == nullptr) {
        throw std::logic_error("two faults are not summed exactly for this module");
    }
    return *t;
}

}  // namespace lifetime
