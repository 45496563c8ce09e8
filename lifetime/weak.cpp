// The terms of weak cells the fast method sums (weak.h).
#include "weak.h"

#include "draws.h"
#include "fault_count.h"
#include "generic.h"
#include "overlap.h"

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

// 1 - (1 - f)^n without losing digits for small f.
double any_of(double f, double n)
{
    if (f <= 0) {
        return 0;
    }
    // At f = 1 log1p gives minus infinity and above it NaN, so the certain case is answered before
    // the formula.
    if (f >= 1) {
        return 1;
    }
    // With f = 1e-20 and n = 1e10, 1 - f would round to 1 and the result to 0; log1p and expm1
    // keep the 1e-10.
    return -std::expm1(n * std::log1p(-f));
}

// The generic codec's per-word rate: the wrong bytes t are binomial; within
// the radius every rule restores, symbol-count counts, and beyond it the
// words are drawn.
Outcomes generic_word_rate(const Module& m)
{
    const int n = m.devices;
    const std::array<double, 256> law = weak_byte_law(m.cell_ber);
    const double b = 1.0 - law[0];
    std::vector<double> at(static_cast<std::size_t>(n + 1));
    for (int t = 0; t <= n; t++) {
        // C(n, t) b^t (1 - b)^(n - t) taken through logarithms, since the factorials themselves
        // overflow a double from 171! on.
        at[static_cast<std::size_t>(t)] =
            std::exp(std::lgamma(n + 1.0) - std::lgamma(t + 1.0) - std::lgamma(n - t + 1.0) + t * std::log(b) +
                     (n - t) * std::log(law[0]));
    }
    // Up to this many wrong bytes the three rules drawn below restore without a draw. Parity 5
    // with a radius of 2 or more gives 2.
    const int sure = std::min(m.radius(), m.parity / 2);
    Outcomes o{};
    for (int t = 0; t <= n; t++) {
        const double w = at[static_cast<std::size_t>(t)];
        // Symbol-count needs only t, so its sum over all t is exact and it stays out of the draws
        // below.
        const int v = t == 0 ? 0 : symbol_count_verdict(m, t, 0);
        (v == 0 ? o[symbol_count].restored : v == 1 ? o[symbol_count].due : o[symbol_count].sdc) += w;
    }
    // Values of a wrong byte by its law given that it is wrong.
    std::vector<double> below;
    double acc = 0;
    for (int v = 1; v < 256; v++) {
        // Entry v - 1 ends up holding the chance that a wrong byte's value is at most v, the table
        // the draws search.
        acc += law[static_cast<std::size_t>(v)] / b;
        below.push_back(acc);
    }
    pcg32_rng rng;
    // The seed is fixed, so the same module gets the same split on each run.
    pcg32_srandom_r(&rng, 0x5eedce11, 0x77);
    const int rules[3] = {as_built, bounded, strict};
    Outcome split[3][kDrawnCounts];
    // The bound on n matters: with t above n the placing loop could never find enough free bytes
    // and would not end.
    for (int j = 0; j < kDrawnCounts && sure + 1 + j <= n; j++) {
        const int t = sure + 1 + j;
        for (int k = 0; k < kDrawnWords; k++) {
            unsigned char error[256] = {};
            int placed = 0;
            while (placed < t) {
                const int i = draw(&rng, n);
                // A byte already hit is drawn again, so exactly t distinct bytes are wrong. This
                // works because a placed value is never 0.
                if (error[i] != 0) {
                    continue;
                }
                // Rounding can leave the last entry slightly off 1; scaling by it keeps the search
                // inside the table. Index 0 stands for value 1, hence the v + 1 below.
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
            // With sure = 2 and n = 10, t = 3, 4, 5 read columns 0, 1, 2 and t = 6 to 10 read
            // column 2 again. Where n - sure is below kDrawnCounts, the inner min stops at the
            // last column that was filled.
            const Outcome& s = split[r][std::min(t - sure - 1, std::min(kDrawnCounts, n - sure) - 1)];
            x.restored += w * s.restored;
            x.due += w * s.due;
            x.sdc += w * s.sdc;
        }
    }
    return o;
}

}  // namespace

// The chance that at least one of the words fails is shared between DUE and SDC in proportion to
// their per-word rates. With 3e-12 and 1e-12 over 1e9 words it is about 0.004, split 0.003 and
// 0.001. The test on f avoids 0 / 0.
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

// Averages the classes by weight, so the weights have to sum to 1. A class that cannot fail adds
// nothing and falls into restored, which is taken as the remainder at the end.
Outcomes one_fault_term(const std::vector<FaultClass>& classes)
{
    Outcomes o{};
    for (const FaultClass& c : classes) {
        for (std::size_t r = 0; r < o.size(); r++) {
            const Outcome& w = c.per_word[r];
            const double f = w.due + w.sdc;
            // A covered word holds the fault only with chance density, so density 0.5 and f = 2e-6
            // give 1e-6 per word.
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

// Builds cumulative failure chances by year from the two terms. A null `one` means lifetimes of
// one fault are left out altogether, their start included.
WeakExact weak_exact_of(int years, int rules, double k0, double k1, const Outcomes& start, const Outcomes* one)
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
                // Evaluated left to right in doubles; putting y / years in parentheses would make
                // it an integer division, 0 in all years but the last.
                due += k1 * alive * f.due * y / years;
                sdc += k1 * alive * f.sdc * y / years;
            }
            // Rules are the outer index, then years, then DUE, SDC and their sum: with 5 years,
            // rule 1 in year 2 starts at (5 + 1) * 3 = 18.
            const auto at = static_cast<std::size_t>((r * years + y - 1) * 3);
            w.p[at] = due;
            w.p[at + 1] = sdc;
            w.p[at + 2] = due + sdc;
        }
        // Causes cover the whole lifetime, so for a rule these two entries add up to the sum
        // stored for the last year, up to rounding.
        w.causes[static_cast<std::size_t>(r * kCauses + no_fault)] = seen * (s.due + s.sdc);
        if (one != nullptr) {
            const Outcome& f = (*one)[static_cast<std::size_t>(r)];
            w.causes[static_cast<std::size_t>(r * kCauses + one_fault)] = k1 * alive * (f.due + f.sdc);
        }
    }
    return w;
}

// Index v is the error pattern of eight cells, each wrong independently with chance p, so only its
// number of set bits counts. At p = 0.01, v = 3 has 0.01^2 * 0.99^6, about 9.4e-5.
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
    // A module field that newly enters the word rate must join this key, or modules differing in
    // it would share one result. References handed out stay valid, as a map does not move its
    // entries on insertion.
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
        // An axis the fault leaves open multiplies by its full size, a fixed one by 1: open axes
        // of 8 and 4 give 32 words.
        n *= b.at[a] == kAll ? static_cast<std::uint64_t>(axis_size(m, a)) : 1U;
    }
    return n;
}

std::vector<FaultClass> x4_fault_classes(const Module& m)
{
    // The sum below pairs the fault with a single weak byte, which is complete only if words with
    // two weak bytes never get past the start.
    if (m.generic() || !two_bytes_never_restored(m.devices)) {
        throw std::logic_error("single faults with weak cells are summed at two parity bytes only");
    }
    const int n = m.devices;
    const std::array<double, 256> law = weak_byte_law(m.cell_ber);
    const double b = 1.0 - law[0];
    // Through the start come the words with at most one wrong byte (two are
    // never restored); given that, byte i alone is wrong with beta / (1 + N
    // beta), with its law given that it is wrong.
    const double beta = b / law[0];
    const double alone = beta / (1 + n * beta);
    std::array<double, 256> wrong{};
    for (int v = 1; v < 256; v++) {
        wrong[static_cast<std::size_t>(v)] = law[static_cast<std::size_t>(v)] / b;
    }
    double total = 0;
    for (int i = 0; i < kModes; i++) {
        total += m.rates.transient[static_cast<std::size_t>(i)] + m.rates.permanent[static_cast<std::size_t>(i)];
    }
    std::vector<FaultClass> classes;
    for (int mode = 0; mode < kModes; mode++) {
        const double rate = m.rates.transient[static_cast<std::size_t>(mode)] + m.rates.permanent[static_cast<std::size_t>(mode)];
        // Also keeps total from being a zero divisor: with no positive rate each mode is skipped
        // and the list stays empty.
        if (rate <= 0) {
            continue;
        }
        // The parts of the byte a fault's value lies in, each equally likely.
        std::vector<Component> parts;
        if (mode == static_cast<int>(Mode::bit)) {
            for (int k = 0; k < 8; k++) {
                parts.push_back(static_cast<Component>(k));
            }
        } else if (mode <= static_cast<int>(Mode::column)) {
            // This test and the one against Mode::row rest on the order of the enumerators, so a
            // new mode must be placed with care.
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
                // Mode, device and part are independent, and the weights sum to 1. A bit mode with
                // half the total rate on 18 devices gives 0.5 / 18 / 8 per class.
                c.weight = rate / total / n / static_cast<double>(parts.size());
                c.words = words;
                c.density = density;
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
                        // The other bytes are exclusive cases, so their shares add. The chance
                        // left over, no other byte wrong, goes to restored below.
                        c.per_word[r].due += alone * o[r].due;
                        c.per_word[r].sdc += alone * o[r].sdc;
                    }
                }
                for (Outcome& x : c.per_word) {
                    x.restored = 1 - x.due - x.sdc;
                }
                classes.push_back(c);
            }
        }
    }
    return classes;
}

// The smallest number of faults whose lifetimes are not summed here: 2 lets weak_exact add the
// one-fault term, 1 leaves it with the start alone.
int weak_sampled_from(const Module& m)
{
    return m.generic() || m.marking ? 1 : 2;
}

const WeakExact& weak_exact(const Module& m)
{
    static std::mutex lock;
    // The unique_ptr keeps returned references valid when the vector grows and moves its pairs.
    static std::vector<std::pair<Module, std::unique_ptr<WeakExact>>> kept;
    const std::lock_guard<std::mutex> hold(lock);
    const auto same = [&](const Module& a) {
        // Each setting that affects the result has to be compared here, or a result kept for
        // another module would be returned.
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
    // The expected number of faults in a lifetime; their count is Poisson. At 0.1, k0 is 0.905 and
    // k1 0.0905, and the remaining 0.0047 for two or more is not in this sum.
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
        const Outcomes one = one_fault_term(x4_fault_classes(m));
        w = std::make_unique<WeakExact>(weak_exact_of(m.years, m.rules(), k0, k1, start, &one));
    } else {
        w = std::make_unique<WeakExact>(weak_exact_of(m.years, m.rules(), k0, k1, start, nullptr));
    }
    kept.emplace_back(m, std::move(w));
    return *kept.back().second;
}

}  // namespace lifetime
