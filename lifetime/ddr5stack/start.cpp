// The start of service on the DDR5 stack with weak cells (start.h).
#include "ddr5stack/start.h"

#include "ddr5stack/lines.h"
#include "ddr5stack/on_die.h"
#include "module/draws.h"

#include "ddr5/stack.h"
#include "run/pool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

namespace lifetime {

namespace {

namespace d5 = engine::ddr5;

using Chips = std::array<d5::ChipError, d5::kChips>;

constexpr unsigned kAllSlots = 0xFU;  // the four (rule, line rule) slots

// Up to which sizes a start keeps its words (set_start_sizes).
StartSizes kept_sizes;

// Summing the binomial's terms from 1 on is exact while its mean is below
// this: the term at 1, mean * e^-mean, is then at least 7e-302, a normal
// double (1.4.0 summed at any mean, and past about 745 the term is 0).
constexpr double kSummedMean = 700;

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
// first reaches u (u a share of P(X >= k0)). Its first term must not
// underflow: for small means only.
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

double module_words(const Module& m)
{
    return static_cast<double>(m.ranks) * m.banks * m.rows * m.words();
}

// What drawing an able word needs, computed once per start.
struct AbleLaw {
    int n = 0;      // cells of a chip's word
    int least = 0;  // weak cells of an able chip
    double p = 0;
    double r = 0;   // P(a chip is able)
    double a = 0;   // P(a word is able)
    double none = 0;
    double one = 0;  // with the layer: P(exactly one weak cell in a chip)
};

AbleLaw able_law(const Module& m)
{
    AbleLaw l;
    l.n = d5::chip_bits(m.on_die);
    l.least = able_least(m);
    l.p = m.cell_ber;
    l.r = able_chip(m);
    l.a = able_word(m);
    l.none = binomial_pmf(l.n, l.p, 0);
    l.one = l.least == 2 ? binomial_pmf(l.n, l.p, 1) : 0.0;
    return l;
}

// One able word's weak cells (cell j of chip c as c * n + j): the number of
// able chips, binomial(10, r) given at least two, at uniform chips; each
// able chip's weak cells, binomial(n, p) given at least least, each other
// chip's given fewer; every cell uniform and distinct in its chip.
std::vector<WeakBit> able_bits(const AbleLaw& l, pcg32_rng* rng)
{
    std::vector<WeakBit> bits;
    const auto chips_able = static_cast<int>(binomial_at_least(d5::kChips, l.r, 2, uniform(rng) * l.a));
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
            cells = static_cast<int>(binomial_at_least(l.n, l.p, static_cast<std::uint64_t>(l.least), uniform(rng) * l.r));
        } else {
            cells = uniform(rng) * (l.none + l.one) < l.one ? 1 : 0;
        }
        std::set<int> at;
        while (static_cast<int>(at.size()) < cells) {
            at.insert(draw(rng, l.n));
        }
        for (int b : at) {
            bits.push_back(static_cast<WeakBit>(c * l.n + b));
        }
    }
    return bits;
}

// The chips' errors after their on-die decoders.
Chips chips_of(const Module& m, const std::vector<WeakBit>& bits)
{
    const int n = d5::chip_bits(m.on_die);
    Chips chips{};
    for (WeakBit b : bits) {
        d5::flip(chips[static_cast<std::size_t>(b / n)], b % n);
    }
    if (m.on_die.present) {
        for (d5::ChipError& c : chips) {
            decoder(m.on_die.columns).decode(c);
        }
    }
    return chips;
}

bool able(const Module& m, const std::vector<WeakBit>& bits)
{
    const int n = d5::chip_bits(m.on_die);
    int per_chip[d5::kChips] = {};
    for (WeakBit b : bits) {
        per_chip[b / n]++;
    }
    int wrong = 0;
    for (int c : per_chip) {
        wrong += c >= able_least(m) ? 1 : 0;
    }
    return wrong >= 2;
}

// The 2 count lines of count able words in a uniform order until every
// slot has failed: the next line is one of an opened word's (one line of it
// read) or one of a word none of whose lines has come, in proportion; the
// words being independent and alike, one of the latter is a word drawn now,
// from words, its line either half. Only the opened words are kept.
void read_able_lines(const Module& m, const AbleLaw& l, std::uint64_t count, pcg32_rng* order, pcg32_rng* words,
                     unsigned& alive, Sample& x)
{
    struct Opened {
        Chips chips;
        int half = 0;  // the line still to come
    };
    std::vector<Opened> opened;
    std::uint64_t fresh = count;
    while (alive != 0 && (fresh > 0 || !opened.empty())) {
        engine::stop_point();
        const std::uint64_t i = draw64(order, opened.size() + 2 * fresh);
        if (i < opened.size()) {
            const Opened o = opened[i];
            opened[i] = opened.back();
            opened.pop_back();
            read_start_line(m, o.chips.data(), o.half, alive, x);
            continue;
        }
        fresh--;
        const int half = static_cast<int>((i - opened.size()) % 2);
        opened.push_back({chips_of(m, able_bits(l, words)), 1 - half});
        read_start_line(m, opened.back().chips.data(), half, alive, x);
    }
}

// The able words all drawn first and their lines read in a uniform order,
// as for moderate rates before.
void read_kept(const Module& m, const std::vector<Chips>& words, pcg32_rng* rng, unsigned& alive, Sample& x)
{
    std::set<std::uint64_t> seen;
    while (seen.size() < 2 * words.size() && alive != 0) {
        engine::stop_point();
        const std::uint64_t i = draw64(rng, 2 * words.size());
        if (!seen.insert(i).second) {
            continue;
        }
        read_start_line(m, words[i / 2].data(), static_cast<int>(i % 2), alive, x);
    }
}

// The start before a lifetime's events as it always was: every word of two
// or more weak cells drawn, the able ones read.
std::vector<std::vector<WeakBit>> kept_start(const Module& m, const WeakCells& weak, pcg32_rng* rng, unsigned& alive,
                                             Sample& x)
{
    const std::uint64_t count = draw_multi_count(weak, rng);
    std::vector<std::vector<WeakBit>> all;
    std::vector<Chips> words;
    for (std::uint64_t j = 0; j < count; j++) {
        engine::stop_point();
        all.push_back(draw_multi_bits(weak, rng));
        if (able(m, all.back())) {
            words.push_back(chips_of(m, all.back()));
        }
    }
    read_kept(m, words, rng, alive, x);
    return all;
}

}  // namespace

void set_start_sizes(const StartSizes& sizes)
{
    kept_sizes = sizes;
}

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
    return -std::expm1(module_words(m) * std::log1p(-a));
}

std::uint64_t able_count(const Module& m, pcg32_rng* rng, bool given_one)
{
    const double a = able_word(m);
    const double words = module_words(m);
    if (given_one && words * a < kSummedMean) {
        return binomial_at_least(words, a, 1, uniform(rng) * able_start(m));
    }
    // Beyond, none is rarer than e^-700: drawn again until one.
    std::uint64_t k = 0;
    do {
        k = binomial(static_cast<std::uint64_t>(words), a, rng);
    } while (given_one && k == 0);
    return k;
}

void able_lifetime(const Module& m, pcg32_rng* rng, Sample& x)
{
    const AbleLaw l = able_law(m);
    const std::uint64_t count = able_count(m, rng, true);
    unsigned alive = kAllSlots;
    if (count > kept_sizes.able) {
        read_able_lines(m, l, count, rng, rng, alive, x);
        return;
    }
    std::vector<Chips> words;
    for (std::uint64_t j = 0; j < count; j++) {
        engine::stop_point();
        words.push_back(chips_of(m, able_bits(l, rng)));
    }
    // Every other line is restored.
    read_kept(m, words, rng, alive, x);
}

std::vector<std::vector<WeakBit>> ddr5_start(const Module& m, const WeakCells& weak, pcg32_rng* rng, unsigned& alive,
                                             Sample& x)
{
    if (module_words(m) * weak.multi <= kept_sizes.multi) {
        return kept_start(m, weak, rng, alive, x);
    }
    // The able words come from a stream of their own, so that they can be
    // drawn again, in the same order, where the events need them.
    pcg32_rng words;
    pcg32_srandom_r(&words, static_cast<std::uint64_t>(pcg32_random_r(rng)) << 32U | pcg32_random_r(rng), 0xab1e);
    const pcg32_rng first = words;
    const AbleLaw l = able_law(m);
    const std::uint64_t count = able_count(m, rng, false);
    read_able_lines(m, l, count, rng, &words, alive, x);
    if (alive == 0) {
        return {};
    }
    // Some slot outlived every able word: the events need every word of two
    // or more weak cells, the able ones as read and the others (each of the
    // remaining words with P(two or more, not able) / P(not able)) drawn
    // given not able.
    std::vector<std::vector<WeakBit>> all;
    words = first;
    for (std::uint64_t j = 0; j < count; j++) {
        engine::stop_point();
        all.push_back(able_bits(l, &words));
    }
    const double others = std::max(0.0, weak.multi - l.a) / (1 - l.a);
    const std::uint64_t more = binomial(static_cast<std::uint64_t>(module_words(m)) - count, others, rng);
    for (std::uint64_t j = 0; j < more; j++) {
        std::vector<WeakBit> bits;
        do {
            engine::stop_point();
            bits = draw_multi_bits(weak, rng);
        } while (able(m, bits));
        all.push_back(std::move(bits));
    }
    return all;
}

}  // namespace lifetime
