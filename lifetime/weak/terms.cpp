// The terms of weak cells the fast method sums (terms.h).
#include "weak/terms.h"

#include "module/draws.h"
#include "weak/generic_classes.h"
#include "x4/generic.h"
#include "x4/overlap.h"

#include "ecc.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace lifetime {

namespace {

// Words drawn per number of wrong bytes where the generic codec's split of a
// word beyond its radius is not known exactly.
constexpr int kDrawnWords = 1 << 14;
// Beyond the radius, numbers of wrong bytes drawn: the radius + 1 .. + this;
// more are rarer by a factor of about 8Np each and take the last one's split.
constexpr int kDrawnCounts = 3;

// The chance a byte is wrong, summed from its values: 1 - law[0] is 0 for
// rates below 1e-17.
double wrong_byte(const std::array<double, 256>& law)
{
    double b = 0;
    for (int v = 1; v < 256; v++) {
        b += law[static_cast<std::size_t>(v)];
    }
    return b;
}

// 1 - (1 - f)^n without losing digits for small f.
double any_of(double f, double n)
{
    if (f <= 0) {
        return 0;
    }
    if (f >= 1) {
        return 1;
    }
    return -std::expm1(n * std::log1p(-f));
}

// The generic codec's per-word rate: the wrong bytes t are binomial; within
// the radius every rule restores, symbol-count counts, and beyond it the
// words are drawn.
Outcomes generic_word_rate(const Module& m)
{
    const int n = m.devices;
    const std::array<double, 256> law = weak_byte_law(m.cell_ber);
    const double b = wrong_byte(law);
    std::vector<double> at(static_cast<std::size_t>(n + 1));
    for (int t = 0; t <= n; t++) {
        at[static_cast<std::size_t>(t)] =
            std::exp(std::lgamma(n + 1.0) - std::lgamma(t + 1.0) - std::lgamma(n - t + 1.0) + t * std::log(b) +
                     (n - t) * std::log(law[0]));
    }
    const int sure = std::min(m.radius(), m.parity / 2);
    Outcomes o{};
    for (int t = 0; t <= n; t++) {
        const double w = at[static_cast<std::size_t>(t)];
        const int v = t == 0 ? 0 : symbol_count_verdict(m, t, 0);
        (v == 0 ? o[symbol_count].restored : v == 1 ? o[symbol_count].due : o[symbol_count].sdc) += w;
    }
    // Values of a wrong byte by its law given that it is wrong.
    std::vector<double> below;
    double acc = 0;
    for (int v = 1; v < 256; v++) {
        acc += law[static_cast<std::size_t>(v)] / b;
        below.push_back(acc);
    }
    pcg32_rng rng;
    pcg32_srandom_r(&rng, 0x5eedce11, 0x77);
    const int rules[3] = {as_built, bounded, strict};
    Outcome split[3][kDrawnCounts];
    for (int j = 0; j < kDrawnCounts && sure + 1 + j <= n; j++) {
        const int t = sure + 1 + j;
        for (int k = 0; k < kDrawnWords; k++) {
            unsigned char error[256] = {};
            int placed = 0;
            while (placed < t) {
                const int i = draw(&rng, n);
                if (error[i] != 0) {
                    continue;
                }
                const double u = uniform(&rng) * below.back();
                const auto v = std::lower_bound(below.begin(), below.end(), u) - below.begin();
                error[i] = static_cast<unsigned char>(v + 1);
                placed++;
            }
            const Verdicts ver = generic_verdicts(m, error, {});
            for (int r = 0; r < 3; r++) {
                const int x = ver.rule[rules[r]];
                Outcome& s = split[r][j];
                (x == 0 ? s.restored : x == 1 ? s.due : s.sdc) += 1.0 / kDrawnWords;
            }
        }
    }
    for (int t = 0; t <= n; t++) {
        const double w = at[static_cast<std::size_t>(t)];
        for (int r = 0; r < 3; r++) {
            Outcome& x = o[static_cast<std::size_t>(rules[r])];
            if (t <= sure) {
                x.restored += w;
                continue;
            }
            const Outcome& s = split[r][std::min(t - sure - 1, std::min(kDrawnCounts, n - sure) - 1)];
            x.restored += w * s.restored;
            x.due += w * s.due;
            x.sdc += w * s.sdc;
        }
    }
    return o;
}

// A word with byte d erased and byte i wrong by this law, per (d, i), kept:
// the same for every fault of device d.
Outcomes marked_of(int n, int d, int i, const std::array<double, 256>& wrong)
{
    static std::map<std::tuple<int, int, int, double>, Outcomes> kept;
    const auto key = std::make_tuple(n, d, i, wrong[1]);
    auto it = kept.find(key);
    if (it == kept.end()) {
        it = kept.emplace(key, decide_laws(n, {static_cast<std::uint8_t>(d)}, {{static_cast<std::uint8_t>(i), wrong}})).first;
    }
    return it->second;
}

// The classes of faults of one mode and kind (0 transient, 1 permanent, 2
// either), this share of all faults, by device and part of the byte.
void add_classes(const Module& m, int mode, int kind, double share, std::vector<FaultClass>& classes)
{
    const int n = m.devices;
    const std::array<double, 256> law = weak_byte_law(m.cell_ber);
    const double b = wrong_byte(law);
    // Through the start come the words with at most one wrong byte (two are
    // never restored); given that, byte i alone is wrong with beta / (1 + N
    // beta), with its law given that it is wrong.
    const double beta = b / law[0];
    const double alone = beta / (1 + n * beta);
    std::array<double, 256> wrong{};
    for (int v = 1; v < 256; v++) {
        wrong[static_cast<std::size_t>(v)] = law[static_cast<std::size_t>(v)] / b;
    }
    std::uint64_t rank_words = 1;
    for (int a = 1; a < kAxes; a++) {
        rank_words *= static_cast<std::uint64_t>(axis_size(m, a));
    }
    const bool marks = m.marking && kind == 1 && mode >= static_cast<int>(m.mark);
    // The parts of the byte a fault's value lies in, each equally likely.
    std::vector<Component> parts;
    if (mode == static_cast<int>(Mode::bit)) {
        for (int k = 0; k < 8; k++) {
            parts.push_back(static_cast<Component>(k));
        }
    } else if (mode <= static_cast<int>(Mode::column)) {
        parts = {kHalfLow, kHalfHigh};
    } else {
        parts = {kSymbol};
    }
    const std::uint64_t words = x4_words_covered(m, static_cast<Mode>(mode));
    const double density = mode >= static_cast<int>(Mode::row) ? m.fault_density : 1.0;
    for (int d = 0; d < n; d++) {
        for (Component part : parts) {
            FaultClass c;
            c.mode = mode;
            c.device = d;
            c.part = part;
            c.permanent = kind == 1;
            c.weight = share / n / static_cast<double>(parts.size());
            c.words = words;
            c.density = density;
            c.marks = marks;
            c.rank_words = rank_words;
            c.words_in_rank = mode == static_cast<int>(Mode::multi_rank) ? words / static_cast<std::uint64_t>(m.ranks) : words;
            if (m.generic()) {
                const GenericFaultWord& g = generic_fault_word(m, part);
                c.per_word = g.arrival;
                if (marks) {
                    c.marked_word = g.marked;
                } else {
                    for (Outcome& x : c.marked_word) {
                        x.restored = 1;
                    }
                }
                classes.push_back(c);
                continue;
            }
            // The fault's own byte alone wrong is corrected; with another
            // byte wrong by its weak cells the pair is decided.
            std::array<double, 256> own{};
            for (std::uint8_t v : component_values(part)) {
                own[v] = 1.0 / static_cast<double>(component_values(part).size());
            }
            for (int i = 0; i < n; i++) {
                if (i == d) {
                    continue;
                }
                const Outcomes o =
                    decide_laws(n, {}, {{static_cast<std::uint8_t>(d), own}, {static_cast<std::uint8_t>(i), wrong}});
                for (std::size_t r = 0; r < kRules; r++) {
                    c.per_word[r].due += alone * o[r].due;
                    c.per_word[r].sdc += alone * o[r].sdc;
                }
                // At the marking scrub: byte d erased, byte i wrong by its
                // weak cells (the fault's value, erased, is moot).
                if (marks) {
                    const Outcomes e = marked_of(n, d, i, wrong);
                    for (std::size_t r = 0; r < kRules; r++) {
                        c.marked_word[r].due += alone * e[r].due;
                        c.marked_word[r].sdc += alone * e[r].sdc;
                    }
                }
            }
            for (Outcome& x : c.per_word) {
                x.restored = 1 - x.due - x.sdc;
            }
            for (Outcome& x : c.marked_word) {
                x.restored = 1 - x.due - x.sdc;
            }
            classes.push_back(c);
        }
    }
}

}  // namespace

Outcomes no_fault_term(std::uint64_t words, const Outcomes& per_word)
{
    Outcomes o{};
    for (std::size_t r = 0; r < o.size(); r++) {
        const double f = per_word[r].due + per_word[r].sdc;
        const double any = any_of(f, static_cast<double>(words));
        o[r].due = f > 0 ? any * per_word[r].due / f : 0;
        o[r].sdc = f > 0 ? any * per_word[r].sdc / f : 0;
        o[r].restored = 1 - any;
    }
    return o;
}

Outcomes one_fault_term(const std::vector<FaultClass>& classes)
{
    Outcomes o{};
    for (const FaultClass& c : classes) {
        for (std::size_t r = 0; r < o.size(); r++) {
            const Outcome& w = c.per_word[r];
            const double f = w.due + w.sdc;
            const double any = any_of(c.density * f, static_cast<double>(c.words));
            if (f > 0) {
                o[r].due += c.weight * any * w.due / f;
                o[r].sdc += c.weight * any * w.sdc / f;
            }
        }
    }
    for (Outcome& x : o) {
        x.restored = 1 - x.due - x.sdc;
    }
    return o;
}

Outcomes mark_term(const std::vector<FaultClass>& classes)
{
    Outcomes o{};
    for (const FaultClass& c : classes) {
        if (!c.marks) {
            continue;
        }
        for (std::size_t r = 0; r < o.size(); r++) {
            const Outcome& w = c.per_word[r];
            const Outcome& m = c.marked_word[r];
            const double f = w.due + w.sdc;
            const double g = m.due + m.sdc;
            if (g <= 0) {
                continue;
            }
            const double x = c.density;
            // In logs: both factors are products over millions of words.
            const double arrival = static_cast<double>(c.words) * std::log1p(-x * f);
            const double covered = std::log1p(-(x * f + (1 - x) * g));
            const double both = static_cast<double>(c.words_in_rank) * covered +
                                static_cast<double>(c.rank_words - c.words_in_rank) * std::log1p(-g);
            // What the arrivals in the other ranks spoil (a multi-rank
            // fault's) is in the arrival's factor alone.
            const double elsewhere = static_cast<double>(c.words - c.words_in_rank) * std::log1p(-x * f);
            const double failed = std::exp(arrival) - std::exp(both + elsewhere);
            o[r].due += c.weight * failed * m.due / g;
            o[r].sdc += c.weight * failed * m.sdc / g;
        }
    }
    for (Outcome& x : o) {
        x.restored = 1 - x.due - x.sdc;
    }
    return o;
}

std::vector<double> mark_years(double scrub_hours, int years)
{
    // A fault in [(k - 1) H, k H) is marked at k H: each scrub up to the end
    // stands for H / T of the arrivals.
    const double end = years * kHoursPerYear;
    std::vector<double> share(static_cast<std::size_t>(years), 0.0);
    for (int y = 1; y <= years; y++) {
        const double before = std::floor((y - 1) * kHoursPerYear / scrub_hours);
        const double upto = std::floor(std::min(y * kHoursPerYear, end) / scrub_hours);
        share[static_cast<std::size_t>(y - 1)] = (upto - before) * scrub_hours / end;
    }
    return share;
}

WeakExact weak_exact_of(int years, int rules, double k0, double k1, const Outcomes& start, const Outcomes* one,
                        const Outcomes* marked, const std::vector<double>& marked_years)
{
    WeakExact w;
    w.years = years;
    w.rules = rules;
    w.p.assign(static_cast<std::size_t>(rules * years * 3), 0.0);
    w.causes.assign(static_cast<std::size_t>(rules * kCauses), 0.0);
    // Lifetimes of no fault and (where summed) of one see the start; those
    // of one that survive it then see their fault, arriving uniformly in
    // time, so by year y a share y / years of its term.
    const double seen = k0 + (one != nullptr ? k1 : 0.0);
    for (int r = 0; r < rules; r++) {
        const Outcome& s = start[static_cast<std::size_t>(r)];
        const double alive = 1.0 - s.due - s.sdc;
        for (int y = 1; y <= years; y++) {
            double due = seen * s.due;
            double sdc = seen * s.sdc;
            if (one != nullptr) {
                const Outcome& f = (*one)[static_cast<std::size_t>(r)];
                due += k1 * alive * f.due * y / years;
                sdc += k1 * alive * f.sdc * y / years;
            }
            if (marked != nullptr) {
                double by = 0;
                for (int j = 0; j < y; j++) {
                    by += marked_years[static_cast<std::size_t>(j)];
                }
                const Outcome& f = (*marked)[static_cast<std::size_t>(r)];
                due += k1 * alive * f.due * by;
                sdc += k1 * alive * f.sdc * by;
            }
            const auto at = static_cast<std::size_t>((r * years + y - 1) * 3);
            w.p[at] = due;
            w.p[at + 1] = sdc;
            w.p[at + 2] = due + sdc;
        }
        w.causes[static_cast<std::size_t>(r * kCauses + no_fault)] = seen * (s.due + s.sdc);
        if (one != nullptr) {
            const Outcome& f = (*one)[static_cast<std::size_t>(r)];
            w.causes[static_cast<std::size_t>(r * kCauses + one_fault)] = k1 * alive * (f.due + f.sdc);
        }
        // The words a marking scrub fails hold weak cells beside the erasure
        // and no fault's value.
        if (marked != nullptr) {
            double by = 0;
            for (double x : marked_years) {
                by += x;
            }
            const Outcome& f = (*marked)[static_cast<std::size_t>(r)];
            w.causes[static_cast<std::size_t>(r * kCauses + no_fault)] += k1 * alive * (f.due + f.sdc) * by;
        }
    }
    return w;
}

std::array<double, 256> weak_byte_law(double p)
{
    std::array<double, 256> law{};
    for (int v = 0; v < 256; v++) {
        const int w = __builtin_popcount(static_cast<unsigned>(v));
        law[static_cast<std::size_t>(v)] = std::pow(p, w) * std::pow(1 - p, 8 - w);
    }
    return law;
}

const Outcomes& x4_word_rate(const Module& m)
{
    static std::mutex lock;
    static std::map<std::tuple<int, int, int, double>, Outcomes> kept;
    const std::lock_guard<std::mutex> hold(lock);
    const auto key = std::make_tuple(m.devices, m.parity, m.correct, m.cell_ber);
    auto it = kept.find(key);
    if (it == kept.end()) {
        Outcomes o = m.generic() ? generic_word_rate(m) : decide_every_byte(m.devices, weak_byte_law(m.cell_ber));
        it = kept.emplace(key, o).first;
    }
    return it->second;
}

std::uint64_t x4_words_covered(const Module& m, Mode mode)
{
    Fault f;
    f.mode = mode;
    const Box b = coverage(f);
    std::uint64_t n = 1;
    for (int a = 0; a < kAxes; a++) {
        n *= b.at[a] == kAll ? static_cast<std::uint64_t>(axis_size(m, a)) : 1U;
    }
    return n;
}

std::vector<FaultClass> x4_fault_classes(const Module& m)
{
    if (!m.generic() && !two_bytes_never_restored(m.devices)) {
        throw std::logic_error("single faults with weak cells are summed where two wrong bytes are never restored");
    }
    double total = 0;
    for (int i = 0; i < kModes; i++) {
        total += m.rates.transient[static_cast<std::size_t>(i)] + m.rates.permanent[static_cast<std::size_t>(i)];
    }
    // With marking the kinds differ (a permanent fault of the mode marks);
    // without, they are one class (kind 2).
    std::vector<FaultClass> classes;
    for (int mode = 0; mode < kModes; mode++) {
        for (int kind = m.marking ? 0 : 2; kind < (m.marking ? 2 : 3); kind++) {
            const double transient = m.rates.transient[static_cast<std::size_t>(mode)];
            const double permanent = m.rates.permanent[static_cast<std::size_t>(mode)];
            const double rate = kind == 0 ? transient : kind == 1 ? permanent : transient + permanent;
            if (rate > 0) {
                add_classes(m, mode, kind, rate / total, classes);
            }
        }
    }
    return classes;
}

int weak_sampled_from(const Module&)
{
    return 2;
}

const WeakExact& weak_exact(const Module& m)
{
    static std::mutex lock;
    static std::vector<std::pair<Module, std::unique_ptr<WeakExact>>> kept;
    const std::lock_guard<std::mutex> hold(lock);
    const auto same = [&](const Module& a) {
        return a.devices == m.devices && a.ranks == m.ranks && a.banks == m.banks && a.rows == m.rows &&
               a.columns == m.columns && a.years == m.years && a.rates.transient == m.rates.transient &&
               a.rates.permanent == m.rates.permanent && a.fit_scale == m.fit_scale && a.marking == m.marking &&
               a.mark == m.mark && a.parity == m.parity && a.correct == m.correct && a.cell_ber == m.cell_ber &&
               a.fault_density == m.fault_density;
    };
    for (const auto& [k, w] : kept) {
        if (same(k)) {
            return *w;
        }
    }
    initialize_ecc();
    const double rate = module_rate(m) * m.hours();
    const double k0 = std::exp(-rate);
    const double k1 = rate * k0;
    std::uint64_t words = 1;
    for (int a = 0; a < kAxes; a++) {
        words *= static_cast<std::uint64_t>(axis_size(m, a));
    }
    const Outcomes start = no_fault_term(words, x4_word_rate(m));
    std::unique_ptr<WeakExact> w;
    if (weak_sampled_from(m) == 2) {
        const std::vector<FaultClass> classes = x4_fault_classes(m);
        const Outcomes one = one_fault_term(classes);
        const Outcomes marked = mark_term(classes);
        w = std::make_unique<WeakExact>(weak_exact_of(m.years, m.rules(), k0, k1, start, &one,
                                                      m.marking ? &marked : nullptr, mark_years(m.scrub_hours, m.years)));
    } else {
        w = std::make_unique<WeakExact>(weak_exact_of(m.years, m.rules(), k0, k1, start, nullptr));
    }
    kept.emplace_back(m, std::move(w));
    return *kept.back().second;
}

}  // namespace lifetime
