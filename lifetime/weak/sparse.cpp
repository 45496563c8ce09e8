// The plain method's sparse weak cells (sparse.h).
#include "weak/sparse.h"

#include "history/events.h"
#include "module/draws.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace lifetime {

namespace {

// The terms of Binomial(n, p) from k0 on, cumulated and scaled to sum to 1,
// until what is left is below 1e-18 of them.
std::vector<double> binomial_cdf(double n, double p, int k0)
{
    std::vector<double> terms;
    double log_term = std::lgamma(n + 1) - std::lgamma(k0 + 1.0) - std::lgamma(n - k0 + 1) + k0 * std::log(p) +
                      (n - k0) * std::log1p(-p);
    double term = std::exp(log_term);
    if (!(term > 0)) {
        return {};  // too many to sum term by term: drawn otherwise
    }
    double sum = 0;
    for (int k = k0; k <= n && (terms.empty() || term > sum * 1e-18); k++) {
        terms.push_back(term);
        sum += term;
        term *= (n - k) / (k + 1.0) * p / (1 - p);
    }
    std::vector<double> cdf;
    double acc = 0;
    for (double t : terms) {
        acc += t / sum;
        cdf.push_back(acc);
    }
    cdf.back() = 1;
    return cdf;
}

int invert(const std::vector<double>& cdf, double u)
{
    return static_cast<int>(std::upper_bound(cdf.begin(), cdf.end(), u) - cdf.begin());
}

// A pcg32 stream as a standard random bit generator, for the binomial law.
struct Bits {
    using result_type = std::uint32_t;
    pcg32_rng* rng;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xFFFFFFFFU; }
    result_type operator()() { return pcg32_random_r(rng); }
};

// k distinct weak bits among the codeword's 8N, ascending.
std::vector<WeakBit> distinct_bits(int bits, int k, pcg32_rng* rng)
{
    std::vector<WeakBit> out;
    while (static_cast<int>(out.size()) < k) {
        const auto b = static_cast<WeakBit>(draw(rng, bits));
        if (std::find(out.begin(), out.end(), b) == out.end()) {
            out.push_back(b);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::uint64_t WeakGeometry::total() const
{
    return static_cast<std::uint64_t>(ranks) * static_cast<std::uint64_t>(banks) * static_cast<std::uint64_t>(rows) *
           static_cast<std::uint64_t>(words);
}

WeakGeometry x4_weak_geometry(const Module& m)
{
    WeakGeometry g;
    g.p = m.cell_ber;
    g.bits = 8 * m.devices;
    g.words = m.pairs();
    g.rows = m.rows;
    g.banks = m.banks;
    g.ranks = m.ranks;
    return g;
}

namespace {

// Block ids: (rank, bank, first row).
std::uint64_t block_of(const WeakGeometry& m, int rank, int bank, int row0)
{
    return (static_cast<std::uint64_t>(rank) * static_cast<std::uint64_t>(m.banks) + static_cast<std::uint64_t>(bank)) *
               static_cast<std::uint64_t>(m.rows) +
           static_cast<std::uint64_t>(row0);
}

}  // namespace

void weak_begin(WeakCells& w, const WeakGeometry& m, std::uint64_t key)
{
    const bool same = w.geometry.p == m.p && w.geometry.bits == m.bits && w.geometry.words == m.words &&
                      w.geometry.rows == m.rows;
    w.geometry = m;
    w.key = key;
    w.placed.clear();
    w.blocks.clear();
    if (same) {
        return;
    }
    const double bits = m.bits;
    const double p = m.p;
    const double none = std::exp(bits * std::log1p(-p));
    const double one = bits * p * std::exp((bits - 1) * std::log1p(-p));
    w.multi_cdf = binomial_cdf(bits, p, 2);
    // P(two or more), summed from its terms so that small rates keep their digits.
    double multi = 0;
    double term = bits * (bits - 1) / 2 * p * p * std::exp((bits - 2) * std::log1p(-p));
    for (int k = 2; k <= bits && term > multi * 1e-18; k++) {
        multi += term;
        term *= (bits - k) / (k + 1.0) * p / (1 - p);
    }
    w.multi = multi;
    w.single = one / (none + one);
    // About 32 codewords with a weak bit per block keeps both the blocks a
    // bank fault reads and the codewords a bit fault's block draws few.
    w.block_rows = 1;
    while (w.block_rows < m.rows && 2.0 * w.block_rows * m.words * w.single <= 32) {
        w.block_rows *= 2;
    }
    w.singles_cdf = binomial_cdf(static_cast<double>(w.block_rows) * m.words, w.single, 0);
}

std::uint64_t draw_multi_count(const WeakCells& w, pcg32_rng* rng)
{
    Bits b{rng};
    return std::binomial_distribution<std::uint64_t>(w.geometry.total(), w.multi)(b);
}

std::vector<WeakBit> draw_multi_bits(const WeakCells& w, pcg32_rng* rng)
{
    const int k = 2 + invert(w.multi_cdf, uniform(rng));
    return distinct_bits(w.geometry.bits, k, rng);
}

void place_multi(WeakCells& w, std::vector<std::vector<WeakBit>> bits, pcg32_rng* rng)
{
    const WeakGeometry& m = w.geometry;
    const std::uint64_t total = m.total();
    std::set<std::uint64_t> used;
    for (std::vector<WeakBit>& b : bits) {
        std::uint64_t at = draw64(rng, total);
        while (!used.insert(at).second) {
            at = draw64(rng, total);
        }
        const auto pair = static_cast<int>(at % static_cast<std::uint64_t>(m.words));
        const std::uint64_t row = at / static_cast<std::uint64_t>(m.words);
        const auto r = static_cast<int>(row % static_cast<std::uint64_t>(m.rows));
        const std::uint64_t first = row - static_cast<std::uint64_t>(r % w.block_rows);
        w.placed[first].push_back({r, pair, std::move(b)});
    }
}

const std::vector<WeakWord>& weak_block(WeakCells& w, int rank, int bank, int row0)
{
    const WeakGeometry& m = w.geometry;
    const std::uint64_t id = block_of(m, rank, bank, row0);
    auto it = w.blocks.find(id);
    if (it != w.blocks.end()) {
        return it->second;
    }
    std::vector<WeakWord> words;
    const auto placed = w.placed.find(id);
    if (placed != w.placed.end()) {
        words = placed->second;
    }
    // Each other codeword of the block has one weak bit with probability
    // single, on its own: their number, then distinct places; those that
    // fall on a codeword of two or more are that codeword's.
    pcg32_rng g;
    pcg32_srandom_r(&g, splitmix(splitmix(w.key ^ 0x3eacce11) ^ id), 0x3eac);
    Bits random{&g};
    const std::uint64_t size = static_cast<std::uint64_t>(w.block_rows) * static_cast<std::uint64_t>(m.words);
    const std::uint64_t k = w.singles_cdf.empty() ? std::binomial_distribution<std::uint64_t>(size, w.single)(random)
                                                  : static_cast<std::uint64_t>(invert(w.singles_cdf, uniform(&g)));
    std::set<std::uint64_t> at;
    while (at.size() < k) {
        at.insert(draw64(&g, size));
    }
    const std::size_t multi = words.size();
    for (std::uint64_t a : at) {
        const int row = row0 + static_cast<int>(a / static_cast<std::uint64_t>(m.words));
        const int pair = static_cast<int>(a % static_cast<std::uint64_t>(m.words));
        const auto bit = static_cast<WeakBit>(draw(&g, m.bits));
        bool taken = false;
        for (std::size_t j = 0; j < multi; j++) {
            taken = taken || (words[j].row == row && words[j].pair == pair);
        }
        if (!taken) {
            words.push_back({row, pair, {bit}});
        }
    }
    return w.blocks.emplace(id, std::move(words)).first->second;
}

const std::vector<WeakBit>* weak_at(WeakCells& w, const Box& c)
{
    const int row0 = c.at[2] - c.at[2] % w.block_rows;
    for (const WeakWord& x : weak_block(w, c.at[0], c.at[1], row0)) {
        if (x.row == c.at[2] && x.pair == c.at[3]) {
            return &x.bits;
        }
    }
    return nullptr;
}

// The codewords with weak cells that an event brings: in the arriving
// fault's cover, or in the ranks a scrub marks in.
std::vector<Box> weak_in_event(const Module& m, WeakCells& weak, const Event& e)
{
    Box region{{kAll, kAll, kAll, kAll}};
    std::vector<int> ranks = e.ranks;
    if (e.arrival) {
        region = coverage(m, e.fault);
        ranks.clear();
        for (int r = 0; r < m.ranks; r++) {
            if (region.at[0] == kAll || region.at[0] == r) {
                ranks.push_back(r);
            }
        }
    }
    std::vector<Box> out;
    for (int r : ranks) {
        for (int b = 0; b < m.banks; b++) {
            if (region.at[1] != kAll && region.at[1] != b) {
                continue;
            }
            for (int w = 0; w < m.rows; w += weak.block_rows) {
                if (region.at[2] != kAll && (region.at[2] < w || region.at[2] >= w + weak.block_rows)) {
                    continue;
                }
                for (const WeakWord& x : weak_block(weak, r, b, w)) {
                    if ((region.at[2] == kAll || region.at[2] == x.row) && (region.at[3] == kAll || region.at[3] == x.pair)) {
                        out.push_back({{r, b, x.row, x.pair}});
                    }
                }
            }
        }
    }
    return out;
}

}  // namespace lifetime
