// Lifetimes of two faults on the DDR5 stack summed exactly (two_chips.h):
// where the two faults meet and in how many words, each word's law from
// the chips' values, the event's first failing line, and the time weights.
#include "estimate/two_chips.h"

#include "ddr5stack/pairs.h"
#include "history/sums.h"
#include "x4/overlap.h"

#include "ddr5/stack.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace lifetime {

namespace {

namespace d5 = engine::ddr5;

// What a mode puts into a word: one cell, a nibble, every cell.
enum Kind { one_cell = 0, nibble = 1, whole = 2 };

Kind kind_of(Mode m)
{
    return m == Mode::bit ? one_cell : m <= Mode::column ? nibble : whole;
}

// The components a fault of this kind may put into a word, each equally
// likely: its cell, its column, or the whole word.
std::vector<Component> components(const Module& m, Kind k)
{
    std::vector<Component> c;
    if (k == one_cell) {
        for (int j = 0; j < d5::chip_bits(m.on_die); j++) {
            c.push_back(static_cast<Component>(j));
        }
    } else if (k == nibble) {
        for (int j = 0; j < kWordColumns; j++) {
            c.push_back(static_cast<Component>(kNibble + j));
        }
    } else {
        c.push_back(static_cast<Component>(kWhole));
    }
    return c;
}

// A word's law as the first failing line sees it: P(both lines restored)
// aside, a_o the chance that exactly one line fails, with outcome o, b_o
// twice the chance that both fail, counted by how many of them give o.
struct Shape {
    double one = 0;   // A: exactly one line fails
    double both = 0;  // B: both fail
    double a[2] = {0, 0};
    double b[2] = {0, 0};
};

Shape shape_of(const std::array<double, 9>& j)
{
    Shape s;
    for (int o = 1; o < kLineClasses; o++) {
        s.a[o - 1] = j[static_cast<std::size_t>(kLineClasses * o)] + j[static_cast<std::size_t>(o)];
        s.one += s.a[o - 1];
        for (int p = 1; p < kLineClasses; p++) {
            const double q = j[static_cast<std::size_t>(kLineClasses * o + p)];
            s.both += q;
            s.b[o - 1] += q;
            s.b[p - 1] += q;
        }
    }
    return s;
}

// With n words, a word's lines at uniform times in [0, 1], x = 1 - t: the
// first failing line is of word w at x with density a_o + b_o x, the other
// words' lines all later with S(x)^(n-1), S(x) = 1 - A - B + A x + B x^2.
// So P(o) = a_o I0 + b_o I1, I0 = n int S^(n-1), I1 = n int x S^(n-1);
// in y = 1 - x the integrand falls from y = 0 on with the scale 1/(n(A+2B)),
// integrated by Gauss-Legendre on intervals doubling from that scale.
std::pair<double, double> integrals(double one, double both, double n)
{
    if (n == 1) {
        return {1.0, 0.5};
    }
    if (both == 0) {
        // S linear: I0 = (1 - (1 - A)^n) / A; I1 is not needed (b = 0).
        return {one == 0 ? n : -std::expm1(n * std::log1p(std::max(-1.0, -one))) / one, 0.0};
    }
    static constexpr double kNode[8] = {0.0950125098376374, 0.2816035507792589, 0.4580167776572274, 0.6178762444026438,
                                        0.7554044083550030, 0.8656312023878318, 0.9445750230732326, 0.9894009349916499};
    static constexpr double kWeight[8] = {0.1894506104550685, 0.1826034150449236, 0.1691565193950025, 0.1495959888165767,
                                          0.1246289712555339, 0.0951585116824928, 0.0622535239386479, 0.0271524594117541};
    const double c = one + 2 * both;
    double i0 = 0;
    double i1 = 0;
    double lo = 0;
    const double first = std::min(1.0, 1.0 / (n * c));
    while (lo < 1) {
        const double hi = std::min(1.0, lo == 0 ? first : 2 * lo);
        const double mid = (lo + hi) / 2;
        const double half = (hi - lo) / 2;
        for (int k = 0; k < 16; k++) {
            const double y = mid + (k < 8 ? -1 : 1) * half * kNode[k % 8];
            // S >= 0; rounding must not take it below.
            const double f = n * std::exp((n - 1) * std::log1p(std::max(-1.0, -c * y + both * y * y)));
            i0 += half * kWeight[k % 8] * f;
            i1 += half * kWeight[k % 8] * (1 - y) * f;
        }
        // Beyond e^-60 of the start nothing adds a digit.
        if ((n - 1) * std::log1p(std::max(-1.0, -c * hi + both * hi * hi)) < -60) {
            break;
        }
        lo = hi;
    }
    return {i0, i1};
}

// Per slot, sums of a and b over words with the same (A, B), weighted.
using Keyed = std::map<std::pair<double, double>, std::array<double, 4>>;

struct Pending {
    std::array<Keyed, kSlots> keyed;
};

// Where two faults meet: the words they share (n), and the chance q that
// both corrupt one of them (1, or the fault density for each of mode row
// or larger). A word not corrupted by both has one chip wrong at most and
// is restored, so the word's law is q times J beside restored: a, b, A and
// B all scale by q.
using Spread = std::pair<double, double>;
using Given = std::array<std::array<double, 2>, kSlots>;

// What two faults of these kinds give when they meet so: per slot, P(DUE)
// and P(SDC) of the event, averaged over their components and the chips'
// ordered positions, for every spread asked for at once.
std::map<Spread, Given> meeting(const Module& m, Kind ka, Kind kb, const std::set<Spread>& asked)
{
    std::set<double> ns;
    for (const Spread& x : asked) {
        ns.insert(x.first);
    }
    Given linear{};  // n = 1, q = 1
    std::map<double, Pending> pending;
    for (double n : ns) {
        pending[n];
    }
    const std::vector<Component> ca = components(m, ka);
    const std::vector<Component> cb = components(m, kb);
    constexpr int kPositions = d5::kChips * (d5::kChips - 1);
    const double w = 1.0 / (static_cast<double>(ca.size() * cb.size()) * kPositions);
    // Adds the law of a word at `times` positions of chips to each n.
    const auto add = [&](const HalvesLaw& law, double times) {
        for (int s = 0; s < kSlots; s++) {
            const Shape sh = shape_of(law[static_cast<std::size_t>(s)]);
            if (sh.one == 0 && sh.both == 0) {
                continue;
            }
            for (double n : ns) {
                if (n == 1) {
                    // Linear in the law: averaged directly.
                    for (int o = 0; o < 2; o++) {
                        linear[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)] +=
                            times * w * (sh.a[o] + sh.b[o] / 2);
                    }
                    continue;
                }
                std::array<double, 4>& k = pending[n].keyed[static_cast<std::size_t>(s)][{sh.one, sh.both}];
                k[0] += times * w * sh.a[0];
                k[1] += times * w * sh.a[1];
                k[2] += times * w * sh.b[0];
                k[3] += times * w * sh.b[1];
            }
        }
    };
    const bool only_one = ns.size() == 1 && *ns.begin() == 1;
    PairLaws laws;
    for (std::size_t ia = 0; ia < ca.size(); ia++) {
        // Of two faults of one kind, the pairs (a, b) and (b, a) give the
        // same laws over the ordered pairs of chips: each is taken once,
        // twice over.
        for (std::size_t ib = ka == kb ? ia : 0; ib < cb.size(); ib++) {
            const Component a = ca[ia];
            const Component b = cb[ib];
            const double times = ka == kb && ia != ib ? 2.0 : 1.0;
            two_chips_at_every_pair(m, a, b, laws);
            // Where n = 1 alone is asked for, everything adds linearly;
            // otherwise the positions without a law of their own share one.
            HalvesLaw sum{};
            int shared = 0;
            for (int ij = 0; ij < d5::kChips * d5::kChips; ij++) {
                if (ij / d5::kChips == ij % d5::kChips) {
                    continue;
                }
                const auto at = static_cast<std::size_t>(ij);
                if (!laws.own[at]) {
                    shared++;
                    continue;
                }
                HalvesLaw& law = laws.at[at];
                for (int s = 0; s < kSlots; s++) {
                    for (int o = 0; o < kLineClasses * kLineClasses; o++) {
                        auto& x = law[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)];
                        if (only_one) {
                            sum[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)] += x;
                        } else {
                            x += laws.everywhere[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)];
                        }
                    }
                }
                if (!only_one) {
                    add(law, times);
                }
            }
            if (only_one) {
                for (int s = 0; s < kSlots; s++) {
                    for (int o = 0; o < kLineClasses * kLineClasses; o++) {
                        sum[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)] +=
                            kPositions * laws.everywhere[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)];
                    }
                }
                add(sum, times);
            } else if (shared > 0) {
                add(laws.everywhere, times * shared);
            }
        }
    }
    std::map<Spread, Given> out;
    for (const auto& [n, q] : asked) {
        Given& g = out[{n, q}];
        for (int s = 0; s < kSlots; s++) {
            for (int o = 0; o < 2 && n == 1; o++) {
                g[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)] =
                    q * linear[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)];
            }
            for (const auto& [key, sums] : pending[n].keyed[static_cast<std::size_t>(s)]) {
                const auto [i0, i1] = integrals(q * key.first, q * key.second, n);
                for (int o = 0; o < 2; o++) {
                    g[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)] +=
                        q * (sums[static_cast<std::size_t>(o)] * i0 + sums[static_cast<std::size_t>(2 + o)] * i1);
                }
            }
        }
    }
    return out;
}

// A meeting of two faults: their kinds of value, the words they share, and
// the weight of the pair of modes and placements.
struct Meeting {
    Kind ka;
    Kind kb;
    Spread spread;
    double weight;
    bool a_permanent;
    int pair;
};

std::vector<Meeting> meetings(const Module& m)
{
    std::vector<Meeting> out;
    const double distinct = static_cast<double>(d5::kChips - 1) / d5::kChips;
    for (const KindPair& kp : kind_pairs(m)) {
        const double wt = kp.weight;
        const Fault a = kp.a;
        Fault b = kp.b;
        b.device = 1;
        for (int other = 0; other < 2; other++) {
            // Chips of other ranks meet only through a multi-rank fault.
            const double wr = (other == 0 ? 1.0 / m.ranks : 1.0 - 1.0 / m.ranks) * distinct;
            if (wr == 0 || (other == 1 && a.mode != Mode::multi_rank && b.mode != Mode::multi_rank)) {
                continue;
            }
            b.rank = other;
            const Box ba = coverage(m, a);
            const Box bb0 = coverage(m, b);
            for (const AxisChoice& bank : same_or_not(ba.at[1] != kAll && bb0.at[1] != kAll, m.banks)) {
                for (const AxisChoice& row : same_or_not(ba.at[2] != kAll && bb0.at[2] != kAll, m.rows)) {
                    for (const AxisChoice& word : same_or_not(ba.at[3] != kAll && bb0.at[3] != kAll, m.words())) {
                        b.bank = bank.value;
                        b.row = row.value;
                        b.column = kWordColumns * word.value;
                        const Box bb = coverage(m, b);
                        double n = 1;
                        for (int x = 0; x < kAxes; x++) {
                            if (ba.at[x] == kAll && bb.at[x] == kAll) {
                                n *= axis_size(m, x);
                            } else if (ba.at[x] != kAll && bb.at[x] != kAll && ba.at[x] != bb.at[x]) {
                                n = 0;
                            }
                        }
                        if (n == 0) {
                            continue;
                        }
                        const int hi = std::max(static_cast<int>(a.mode), static_cast<int>(b.mode));
                        const int lo = std::min(static_cast<int>(a.mode), static_cast<int>(b.mode));
                        // A fault of mode row or larger corrupts each word
                        // it covers with the density, on its own.
                        const double q = (a.mode >= Mode::row ? m.fault_density : 1.0) *
                                         (b.mode >= Mode::row ? m.fault_density : 1.0);
                        out.push_back({kind_of(a.mode), kind_of(b.mode), {n, q},
                                       wt * wr * bank.weight * row.weight * word.weight, a.permanent,
                                       pair_index(hi, lo)});
                    }
                }
            }
        }
    }
    return out;
}

}  // namespace

std::array<double, 2> first_failing_line(const std::array<double, 9>& j, double n)
{
    const Shape s = shape_of(j);
    if (s.one == 0 && s.both == 0) {
        return {0, 0};
    }
    const auto [i0, i1] = integrals(s.one, s.both, n);
    return {s.a[0] * i0 + s.b[0] * i1, s.a[1] * i0 + s.b[1] * i1};
}

bool ddr5_two_faults_exact(const Module& m)
{
    return m.ddr5 && !m.weak() && !m.marking && whole_chip_uniform(m);
}

TwoFaults ddr5_two_faults(const Module& m)
{
    const std::vector<Meeting> all = meetings(m);
    // The words each pair of kinds meets in, then what they give there.
    std::map<std::pair<int, int>, std::set<Spread>> ns;
    for (const Meeting& x : all) {
        ns[{x.ka, x.kb}].insert(x.spread);
    }
    std::map<std::pair<int, int>, std::map<Spread, Given>> given;
    // Two kinds give the same in either order: every ordered pair of chips
    // is averaged over.
    for (const auto& [kinds, n] : ns) {
        if (kinds.first <= kinds.second) {
            std::set<Spread> both = n;
            const auto swapped = ns.find({kinds.second, kinds.first});
            if (swapped != ns.end()) {
                both.insert(swapped->second.begin(), swapped->second.end());
            }
            given[kinds] = meeting(m, static_cast<Kind>(kinds.first), static_cast<Kind>(kinds.second), both);
            given[{kinds.second, kinds.first}] = given[kinds];
        }
    }
    for (const auto& [kinds, n] : ns) {
        if (given.count(kinds) == 0) {
            given[kinds] = meeting(m, static_cast<Kind>(kinds.second), static_cast<Kind>(kinds.first), n);
        }
    }
    // acc[class][slot][due, sdc], per pair of modes failure by class.
    std::array<std::array<std::array<double, 2>, kSlots>, 2> acc{};
    std::array<std::array<std::array<double, kPairs>, kSlots>, 2> pairs{};
    for (const Meeting& x : all) {
        const auto& f = given[{x.ka, x.kb}][x.spread];
        // A transient first fault is gone at the scrub after it: the two
        // meet only within one scrub interval.
        for (int cls = 0; cls < 2; cls++) {
            if (cls == different_intervals && !x.a_permanent) {
                continue;
            }
            for (int s = 0; s < kSlots; s++) {
                for (int o = 0; o < 2; o++) {
                    acc[static_cast<std::size_t>(cls)][static_cast<std::size_t>(s)][static_cast<std::size_t>(o)] +=
                        x.weight * f[static_cast<std::size_t>(s)][static_cast<std::size_t>(o)];
                }
                pairs[static_cast<std::size_t>(cls)][static_cast<std::size_t>(s)][static_cast<std::size_t>(x.pair)] +=
                    x.weight * (f[static_cast<std::size_t>(s)][0] + f[static_cast<std::size_t>(s)][1]);
            }
        }
    }
    TwoFaults out;
    out.years = m.years;
    out.p.assign(static_cast<std::size_t>(kSlots * m.years * kOutcomes), 0.0);
    out.pairs.assign(static_cast<std::size_t>(kSlots * kPairs), 0.0);
    for (int cls = 0; cls < 2; cls++) {
        for (int y = 1; y <= m.years; y++) {
            const double tw = two_fault_time_weight(m, cls, at_second, y * kHoursPerYear);
            for (int s = 0; s < kSlots; s++) {
                const auto& a = acc[static_cast<std::size_t>(cls)][static_cast<std::size_t>(s)];
                const std::size_t at = static_cast<std::size_t>((s * m.years + y - 1) * kOutcomes);
                out.p[at] += tw * a[0];
                out.p[at + 1] += tw * a[1];
                out.p[at + 2] += tw * (a[0] + a[1]);
                for (int p = 0; p < kPairs && y == m.years; p++) {
                    out.pairs[static_cast<std::size_t>(s * kPairs + p)] +=
                        tw * pairs[static_cast<std::size_t>(cls)][static_cast<std::size_t>(s)][static_cast<std::size_t>(p)];
                }
            }
        }
    }
    return out;
}

}  // namespace lifetime
