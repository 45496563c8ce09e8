// The DDR5 stack's classes of single faults beside weak cells, their
// one-fault term and how the fast method weighs it (classes.h).
#include "ddr5stack/classes.h"

#include "ddr5stack/lines.h"
#include "ddr5stack/patterns.h"
#include "module/draws.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace lifetime {

namespace {

namespace d5 = engine::ddr5;

constexpr int kSlots = 4;
constexpr int kGauss = 16;  // Gauss-Legendre nodes per piece of [0, 1]
constexpr double kPi = 3.14159265358979323846;

// 1 - (1 - f)^n without losing digits for small f.
double any_of(double f, double n)
{
    return f <= 0 ? 0.0 : f >= 1 ? 1.0 : -std::expm1(n * std::log1p(-f));
}

// Gauss-Legendre nodes and weights on [-1, 1], by Newton's method.
const std::array<std::array<double, 2>, kGauss>& gauss()
{
    static const std::array<std::array<double, 2>, kGauss> g = [] {
        std::array<std::array<double, 2>, kGauss> out{};
        for (int i = 0; i < kGauss; i++) {
            double x = std::cos(kPi * (i + 0.75) / (kGauss + 0.5));
            double d = 0;
            for (int it = 0; it < 100; it++) {
                double p0 = 1;
                double p1 = x;
                for (int k = 2; k <= kGauss; k++) {
                    const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
                    p0 = p1;
                    p1 = p2;
                }
                d = kGauss * (x * p1 - p0) / (x * x - 1);
                const double step = p1 / d;
                x -= step;
                if (std::fabs(step) < 1e-16) {
                    break;
                }
            }
            out[static_cast<std::size_t>(i)] = {x, 2 / ((1 - x * x) * d * d)};
        }
        return out;
    }();
    return g;
}

}  // namespace

WordOdds word_odds(const ChipPatterns& cp, double p, const ClassSums& s, bool uniform)
{
    const int n = cp.cells;
    double loud = 0;  // P(a chip holds at least the least weak cells)
    for (int k = cp.least; k <= n; k++) {
        const double t = weight_law(n, k, p);
        loud += t;
        if (t < loud * 1e-20) {
            break;
        }
    }
    const double quiet = 1 - loud;
    // Chip c, beside a uniform fault, quiet so that the start passes; beside
    // a known one, without weak cells (they would change its error).
    const double own = uniform ? quiet : weight_law(n, 0, p);
    const double others = std::exp((d5::kChips - 2) * std::log1p(-loud));
    WordOdds o;
    o.prefactor = own * others;
    double enumerated = 0;
    for (std::size_t wi = 0; wi < cp.weights.size(); wi++) {
        const int w = cp.weights[wi];
        enumerated += weight_law(n, w, p);
        const double one = p <= 0 ? 0.0 : std::exp(w * std::log(p) + (n - w) * std::log1p(-p)) * own * others;
        for (std::size_t sl = 0; sl < kSlots; sl++) {
            for (std::size_t q = 0; q < kWordSums; q++) {
                o.sums[sl][q] += one * s.by_weight[wi][sl][q];
            }
        }
    }
    // Every word where a chip other than c leaves an error, less the ones
    // enumerated: exactly one such chip, of an enumerated weight, c as above.
    const double any_other = -std::expm1((d5::kChips - 1) * std::log1p(-loud));
    o.rest = std::max(0.0, any_other - (d5::kChips - 1) * enumerated * own * others);
    return o;
}

std::array<double, 2> first_failing(const std::array<double, kWordSums>& w, double x, double n)
{
    const double f1 = w[0] + w[1];
    const double f2 = w[2];
    const double total = any_of(x * (f1 - f2), n);
    if (total <= 0) {
        return {0, 0};
    }
    if (n <= 1) {
        return {x * (w[0] - w[3] / 2), x * (w[1] - w[4] / 2)};
    }
    // The first failing line comes at t with density n x (d1 - t d2) times
    // the other words' (1 - x (t f1 - t^2 f2))^(n - 1): pieces of [0, 1]
    // growing geometrically from the scale on which that falls.
    const double scale = std::min(1.0, 1 / (n * x * f1));
    double from = 0;
    double to = scale / 64;
    double due = 0;
    double sdc = 0;
    for (;;) {
        const double mid = (from + to) / 2;
        const double half = (to - from) / 2;
        for (const auto& [z, g] : gauss()) {
            const double t = mid + half * z;
            const double others = std::exp((n - 1) * std::log1p(-x * (t * f1 - t * t * f2)));
            due += g * half * n * x * (w[0] - t * w[3]) * others;
            sdc += g * half * n * x * (w[1] - t * w[4]) * others;
        }
        if (to >= 1) {
            break;
        }
        from = to;
        to = std::min(1.0, 2 * to);
    }
    const double sum = due + sdc;
    return sum <= 0 ? std::array<double, 2>{0, 0} : std::array<double, 2>{total * due / sum, total * sdc / sum};
}

namespace {

// One class of single faults: its mode, chip, nibble's column, share of all
// faults, whether it marks at the next scrub, and its sums.
struct ClassOf {
    int mode;
    int chip;
    int part;
    bool permanent;
    double weight;
    bool marks;
    const ClassSums* sums;
    bool uniform;
};

std::vector<ClassOf> classes_of(const Module& m)
{
    double total = 0;
    for (int i = 0; i < kModes; i++) {
        total += m.rates.transient[static_cast<std::size_t>(i)] + m.rates.permanent[static_cast<std::size_t>(i)];
    }
    std::vector<ClassOf> out;
    for (int mode = 0; mode < kModes; mode++) {
        // With marking the kinds differ (a permanent fault of the mode marks);
        // without, they are one class (kind 2).
        for (int kind = m.marking ? 0 : 2; kind < (m.marking ? 2 : 3); kind++) {
            const double transient = m.rates.transient[static_cast<std::size_t>(mode)];
            const double permanent = m.rates.permanent[static_cast<std::size_t>(mode)];
            const double rate = kind == 0 ? transient : kind == 1 ? permanent : transient + permanent;
            if (rate <= 0) {
                continue;
            }
            const double share = rate / total / d5::kChips;
            const bool marks = m.marking && kind == 1 && mode >= static_cast<int>(m.mark);
            for (int c = 0; c < d5::kChips; c++) {
                if (mode >= static_cast<int>(Mode::row)) {
                    out.push_back({mode, c, 0, kind == 1, share, marks, &uniform_sums(m.on_die, c), true});
                } else if (mode == static_cast<int>(Mode::bit)) {
                    out.push_back({mode, c, 0, kind == 1, share, false, &cell_sums(m.on_die, c), false});
                } else {
                    // A column's nibble apart: its words are many, so the
                    // column is averaged outside the product over them.
                    for (int i = 0; i < kWordColumns; i++) {
                        out.push_back({mode, c, i, kind == 1, share / kWordColumns, false, &nibble_sums(m.on_die, c, i),
                                       false});
                    }
                }
            }
        }
    }
    return out;
}

std::uint64_t words_in_rank(const Module& m)
{
    return static_cast<std::uint64_t>(m.banks) * static_cast<std::uint64_t>(m.rows) *
           static_cast<std::uint64_t>(m.words());
}

// The per-word figures of a class at the module: per slot the failure and
// its split, and with marking the word at the marking scrub.
struct ClassOdds {
    FaultClass point;
    std::array<double, kSlots> high{};         // a word's failure at its arrival, with the rest
    std::array<double, kSlots> marked_high{};  // the same at the marking scrub
    std::array<double, kSlots> slip{};         // a covered word through its arrival and not the scrub, at most
};

// A word's failure f split as the first failing line's outcome is.
Outcome split(double f, const std::array<double, 2>& first)
{
    const double both = first[0] + first[1];
    Outcome x;
    x.due = both > 0 ? f * first[0] / both : 0.0;
    x.sdc = both > 0 ? f * first[1] / both : 0.0;
    x.restored = 1 - x.due - x.sdc;
    return x;
}

ClassOdds class_odds(const Module& m, const ClassOf& k)
{
    const ChipPatterns& cp = chip_patterns(m.on_die);
    const double passes = 1 - able_word(m);
    ClassOdds out;
    FaultClass& c = out.point;
    c.mode = k.mode;
    c.device = k.chip;
    c.part = k.part;
    c.permanent = k.permanent;
    c.weight = k.weight;
    c.words = x4_words_covered(m, static_cast<Mode>(k.mode));
    c.density = k.mode >= static_cast<int>(Mode::row) ? m.fault_density : 1.0;
    const WordOdds o = word_odds(cp, m.cell_ber, *k.sums, k.uniform);
    WordOdds g;
    if (k.marks) {
        c.marks = true;
        c.rank_words = words_in_rank(m);
        c.words_in_rank = k.mode == static_cast<int>(Mode::multi_rank) ? c.words / static_cast<std::uint64_t>(m.ranks)
                                                                        : c.words;
        g = word_odds(cp, m.cell_ber, marked_sums(m.on_die, k.chip), true);
    }
    // The enumerated words where chip j leaves an error at all.
    double loud = 0;
    for (std::size_t wi = 0; wi < cp.weights.size(); wi++) {
        double n = 0;
        for (const ChipPatterns::Error& e : cp.errors) {
            n += e.count[wi];
        }
        const int w = cp.weights[wi];
        loud += n * std::exp(w * std::log(m.cell_ber) + (cp.cells - w) * std::log1p(-m.cell_ber));
    }
    for (std::size_t sl = 0; sl < kSlots; sl++) {
        const auto& w = o.sums[sl];
        const double f = w[0] + w[1] - w[2];
        c.per_word[sl] = split(f, first_failing(w, c.density, static_cast<double>(c.words)));
        out.high[sl] = std::min(1.0, (f + o.rest) / passes);
        if (k.marks) {
            const auto& v = g.sums[sl];
            const double gf = v[0] + v[1] - v[2];
            // The scrub reads every word of the rank: the first failing line
            // among them, most not covered by the fault.
            c.marked_word[sl] = split(gf, first_failing(v, 1.0, static_cast<double>(c.rank_words - c.words_in_rank)));
            out.marked_high[sl] = std::min(1.0, (gf + g.rest) / passes);
            // A covered word that came through its arrival is taken as
            // restored at the scrub; at most those where j is wrong (or not
            // enumerated) are not.
            out.slip[sl] = std::min(1.0, (std::max(0.0, (d5::kChips - 1) * loud * o.prefactor - f) + o.rest) / passes);
        }
    }
    return out;
}

}  // namespace

namespace {

std::vector<ClassOdds> all_odds(const Module& m)
{
    std::vector<ClassOdds> out;
    for (const ClassOf& k : classes_of(m)) {
        out.push_back(class_odds(m, k));
    }
    return out;
}

std::vector<FaultClass> classes_from(const std::vector<ClassOdds>& odds, bool high)
{
    std::vector<FaultClass> out;
    for (ClassOdds o : odds) {
        if (high) {
            for (std::size_t sl = 0; sl < kSlots; sl++) {
                // The high end bounds the failure alone: its split is not used.
                Outcome& x = o.point.per_word[sl];
                x.due = o.high[sl];
                x.sdc = 0;
                x.restored = 1 - x.due;
            }
        }
        out.push_back(o.point);
    }
    return out;
}

Outcomes mark_high_from(const std::vector<ClassOdds>& odds)
{
    Outcomes out{};
    for (const ClassOdds& o : odds) {
        const FaultClass& c = o.point;
        if (!c.marks) {
            continue;
        }
        const double x = c.density;
        const auto n = static_cast<double>(c.words);
        const auto in = static_cast<double>(c.words_in_rank);
        const auto rank = static_cast<double>(c.rank_words);
        for (std::size_t sl = 0; sl < kSlots; sl++) {
            const double f = c.per_word[sl].due + c.per_word[sl].sdc;
            const double fh = o.high[sl];
            const double gh = o.marked_high[sl];
            // Through the arrival at most as often as with the fewest failures;
            // through both at least as often as with the most, covered words
            // slipping at the scrub as often as they may.
            const double through = std::exp(n * std::log1p(-x * f));
            const double covered = std::max(0.0, x * (1 - fh - o.slip[sl]) + (1 - x) * (1 - gh));
            const double both = covered <= 0 ? 0.0
                                             : std::exp(in * std::log(covered) + (rank - in) * std::log1p(-gh) +
                                                        (n - in) * std::log1p(-x * fh));
            out[sl].due += c.weight * std::max(0.0, through - both);
        }
    }
    for (Outcome& y : out) {
        y.restored = 1 - y.due - y.sdc;
    }
    return out;
}

}  // namespace

std::vector<FaultClass> ddr5_fault_classes(const Module& m, bool high)
{
    return classes_from(all_odds(m), high);
}

Outcomes ddr5_mark_high(const Module& m)
{
    return mark_high_from(all_odds(m));
}

StartWeights ddr5_start_weights(const Module& m)
{
    const double rate = module_rate(m) * m.hours();
    const double k0 = std::exp(-rate);
    const double k1 = rate * k0;
    const double able = able_start(m);
    StartWeights w;
    if (!ddr5_one_fault_summed(m)) {
        w.drawn = k0 * able;
        return w;
    }
    w.summed = k1 * (1 - able);
    w.drawn = (k0 + k1) * able;
    w.with_one = k1 / (k0 + k1);
    return w;
}

bool ddr5_one_fault_summed(const Module& m)
{
    return m.ddr5 && m.weak();
}

const Ddr5WeakExact& ddr5_weak_exact(const Module& m)
{
    static std::mutex lock;
    static std::vector<std::pair<Module, std::unique_ptr<Ddr5WeakExact>>> kept;
    const std::lock_guard<std::mutex> hold(lock);
    const auto same = [&](const Module& a) {
        return a.ranks == m.ranks && a.banks == m.banks && a.rows == m.rows && a.columns == m.columns &&
               a.years == m.years && a.rates.transient == m.rates.transient && a.rates.permanent == m.rates.permanent &&
               a.fit_scale == m.fit_scale && a.on_die == m.on_die && a.cell_ber == m.cell_ber &&
               a.fault_density == m.fault_density && a.marking == m.marking && a.mark == m.mark &&
               a.scrub_hours == m.scrub_hours;
    };
    for (const auto& [k, w] : kept) {
        if (same(k)) {
            return *w;
        }
    }
    auto out = std::make_unique<Ddr5WeakExact>();
    const int years = m.years;
    const int rules = m.rules();
    const double rate = module_rate(m) * m.hours();
    const double k1 = rate * std::exp(-rate);
    const StartWeights start = ddr5_start_weights(m);
    const std::vector<ClassOdds> odds = all_odds(m);
    const std::vector<FaultClass> classes = classes_from(odds, false);
    const Outcomes one = one_fault_term(classes);
    const Outcomes high = one_fault_term(classes_from(odds, true));
    out->one = one;
    // With marking, the marking scrub's read: its term and bound, at the
    // years of the scrubs.
    const Outcomes none{};
    const Outcomes marked = m.marking ? mark_term(classes) : none;
    const Outcomes marked_high = m.marking ? mark_high_from(odds) : none;
    out->marked = marked;
    out->mark_years = mark_years(m.scrub_hours, years);
    WeakExact& w = out->exact;
    w.years = years;
    w.rules = rules;
    w.p.assign(static_cast<std::size_t>(rules * years * 3), 0.0);
    w.causes.assign(static_cast<std::size_t>(rules * kCauses), 0.0);
    out->rest.assign(static_cast<std::size_t>(rules * years), 0.0);
    for (int r = 0; r < rules; r++) {
        const Outcome& f = one[static_cast<std::size_t>(r)];
        const Outcome& h = high[static_cast<std::size_t>(r)];
        // Lifetimes of one fault whose start holds no able word survive it.
        const Outcome& g = marked[static_cast<std::size_t>(r)];
        const double g_rest = std::max(0.0, marked_high[static_cast<std::size_t>(r)].due - g.due - g.sdc);
        const double weight = start.summed;
        double marks_by = 0;
        for (int y = 1; y <= years; y++) {
            const auto at = static_cast<std::size_t>((r * years + y - 1) * 3);
            const double by = static_cast<double>(y) / years;
            marks_by += out->mark_years[static_cast<std::size_t>(y - 1)];
            w.p[at] = weight * (f.due * by + g.due * marks_by);
            w.p[at + 1] = weight * (f.sdc * by + g.sdc * marks_by);
            w.p[at + 2] = w.p[at] + w.p[at + 1];
            // The rest of both parts, the drawn starts' too.
            out->rest[static_cast<std::size_t>(r * years + y - 1)] =
                k1 * (std::max(0.0, (h.due + h.sdc) - (f.due + f.sdc)) * by + g_rest * marks_by);
        }
        w.causes[static_cast<std::size_t>(r * kCauses + one_fault)] = weight * (f.due + f.sdc);
        // The words a marking scrub fails hold weak cells beside the erasure
        // and no fault's value.
        w.causes[static_cast<std::size_t>(r * kCauses + no_fault)] = weight * (g.due + g.sdc) * marks_by;
    }
    kept.emplace_back(m, std::move(out));
    return *kept.back().second;
}

void one_fault_after_start(const Module& m, double share, Sample& x)
{
    const Ddr5WeakExact& exact = ddr5_weak_exact(m);
    const Outcomes& one = exact.one;
    for (int r = 0; r < m.rules(); r++) {
        double failed = 0;
        for (int y = 0; y < m.years; y++) {
            const auto i = static_cast<std::size_t>(r * m.years + y);
            failed += x.due[i] + x.sdc[i];
        }
        if (failed > 0) {
            continue;
        }
        const Outcome& f = one[static_cast<std::size_t>(r)];
        const Outcome& g = exact.marked[static_cast<std::size_t>(r)];
        double marks = 0;
        for (int y = 0; y < m.years; y++) {
            const auto i = static_cast<std::size_t>(r * m.years + y);
            const double at = exact.mark_years[static_cast<std::size_t>(y)];
            marks += at;
            x.due[i] += share * (f.due / m.years + g.due * at);
            x.sdc[i] += share * (f.sdc / m.years + g.sdc * at);
        }
        if (!x.causes.empty()) {
            x.causes[static_cast<std::size_t>(r * kCauses + one_fault)] += share * (f.due + f.sdc);
            x.causes[static_cast<std::size_t>(r * kCauses + no_fault)] += share * (g.due + g.sdc) * marks;
        }
    }
}

}  // namespace lifetime
