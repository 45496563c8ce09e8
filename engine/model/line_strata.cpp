/*
 * Draws random lines from the part of a --ber point that its exact sum leaves out. line_strata
 * sorts a chip's flip counts into quiet, light and heavy, and weighs each stratum by its numbers
 * of chips in error and of heavy ones. draw_remainder_line picks a stratum by weight and
 * draw_in_stratum fills the chips. Strata is only read while drawing; StrataDraws holds orders
 * that every draw shuffles further.
 */
#include "model/line_strata.h"

#include "model/trial.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace engine {

namespace {

using ddr5::kChips;

// After step i, c is C(n, i + 1), so each division comes out whole: C(5, 2) goes 5, then 5 * 4 / 2
// = 10.
long double choose(int n, int k)
{
    long double c = 1;
    for (int i = 0; i < k; i++) {
        c = c * static_cast<long double>(n - i) / static_cast<long double>(i + 1);
    }
    return c;
}

// The first index whose cumulative share exceeds u.
int pick(const std::vector<double>& cdf, double u)
{
    // The last entry is never compared, so a u that no earlier share exceeds falls to it. With
    // shares 0.2, 0.7, 1, u = 0.5 gives index 1. The list must not be empty.
    for (std::size_t i = 0; i + 1 < cdf.size(); i++) {
        if (u < cdf[i]) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(cdf.size()) - 1;
}

std::vector<double> cumulative(const std::vector<long double>& weights)
{
    long double sum = 0;
    for (const long double w : weights) {
        sum += w;
    }
    std::vector<double> cdf;
    long double run = 0;
    for (const long double w : weights) {
        run += w;
        cdf.push_back(static_cast<double>(run / sum));
    }
    return cdf;
}

// A partial Fisher-Yates shuffle, so the flipped bits are distinct. Swaps stay within the first
// bits entries, which remain a permutation; the next draw can therefore start from the order left
// here without a reset. That holds only while one order is used with one value of bits.
void flip_some(pcg32_rng* rng, int weight, int bits, unsigned char order[], ddr5::ChipError& e)
{
    for (int i = 0; i < weight; i++) {
        const auto j = static_cast<int>(i + pcg32_boundedrand_r(rng, static_cast<std::uint32_t>(bits - i)));
        const unsigned char b = order[j];
        order[j] = order[i];
        order[i] = b;
        ddr5::flip(e, b);
    }
}

}  // namespace

Strata line_strata(const Scenario& s)
{
    Strata st;
    st.bits = ddr5::chip_bits(s.on_die);
    st.least_light = s.on_die.present ? 2 : 1;
    const long double p = std::strtold(s.ber.c_str(), nullptr);
    const int n = st.bits;
    // Each weight's binomial term on its own, never a complement: at
    // p = 1e-12 the heavy chance is 1e-31.
    std::vector<long double> term(static_cast<std::size_t>(n + 1));
    for (int w = 0; w <= n; w++) {
        term[static_cast<std::size_t>(w)] = choose(n, w) * std::pow(p, static_cast<long double>(w)) *
                                            std::pow(1 - p, static_cast<long double>(n - w));
    }
    // With the layer a single flip counts as quiet, without it as light. Quiet, light and heavy
    // thus cover each weight 0..n exactly once.
    st.quiet = term[0] + (s.on_die.present ? term[1] : 0);
    st.light = term[2] + (s.on_die.present ? 0 : term[1]);
    std::vector<long double> heavy(term.begin() + 3, term.end());
    long double heavy4 = 0;  // four flips or more
    for (const long double t : heavy) {
        st.heavy += t;
    }
    for (std::size_t w = 4; w < term.size(); w++) {
        heavy4 += term[w];
    }
    st.light_single = s.on_die.present ? 0 : static_cast<double>(term[1] / st.light);
    st.heavy_cdf = cumulative(heavy);
    st.heavy4_cdf = cumulative(std::vector<long double>(term.begin() + 4, term.end()));
    std::vector<long double> weights;
    for (int m = 2; m <= kChips; m++) {
        for (int h = 0; h <= m; h++) {
            // Lines with fewer than two chips in error are in the sum too, hence m starts at 2.
            if (m == 2 && h == 0) {
                continue;  // in the sum
            }
            Stratum x;
            x.chips = m;
            x.heavy = h;
            // On die the sum holds a DE chip beside one of three flips.
            x.least_heavy = s.on_die.present && m == 2 && h == 1 ? 4 : 3;
            // Which m chips are in error, times which h of them are heavy, times each chip's class
            // chance. For m = 3, h = 1 that is C(kChips, 3) * 3 * quiet^(kChips - 3) * light^2 *
            // heavy. The heavy4 chance occurs only with h = 1, matching the single chip drawn from
            // heavy4_cdf.
            x.weight = choose(kChips, m) * choose(m, h) * std::pow(st.quiet, static_cast<long double>(kChips - m)) *
                       std::pow(st.light, static_cast<long double>(m - h)) *
                       std::pow(x.least_heavy == 4 ? heavy4 : st.heavy, static_cast<long double>(h));
            st.rest.push_back(x);
            weights.push_back(x.weight);
            st.total += x.weight;
        }
    }
    st.rest_cdf = cumulative(weights);
    return st;
}

StrataDraws::StrataDraws()
{
    for (int c = 0; c < kChips; c++) {
        chips[c] = static_cast<unsigned char>(c);
    }
    for (int b = 0; b < ddr5::kWordBits; b++) {
        bits[b] = static_cast<unsigned char>(b);
    }
}

int draw_in_stratum(pcg32_rng* rng, const Strata& st, int chips, int heavy, int least_heavy, StrataDraws& d,
                    ddr5::ChipError out[kChips])
{
    // Only 3 and 4 have a cumulative table to draw from.
    if (chips < 1 || chips > kChips || heavy < 0 || heavy > chips || least_heavy < 3 || least_heavy > 4) {
        throw std::logic_error("ddr5: no stratum of " + std::to_string(chips) + " chips, " + std::to_string(heavy) +
                               " heavy");
    }
    const int half = static_cast<int>(pcg32_random_r(rng) & 1U);
    for (int c = 0; c < kChips; c++) {
        out[c] = ddr5::ChipError{};
    }
    // The chips come out in random order, so making the first heavy of them the heavy ones already
    // chooses that subset uniformly.
    for (int i = 0; i < chips; i++) {
        const auto j = static_cast<int>(i + pcg32_boundedrand_r(rng, static_cast<std::uint32_t>(kChips - i)));
        const unsigned char chip = d.chips[j];
        d.chips[j] = d.chips[i];
        d.chips[i] = chip;
        int weight = 0;
        if (i < heavy) {
            // Index 0 of each table stands for its smallest weight, three or four flips, hence the
            // offset.
            weight = least_heavy == 3 ? 3 + pick(st.heavy_cdf, uniform(rng)) : 4 + pick(st.heavy4_cdf, uniform(rng));
        } else {
            // Where the least light weight is 2 the test short-circuits and takes no number from
            // the generator.
            weight = st.least_light == 2 || uniform(rng) >= st.light_single ? 2 : 1;
        }
        flip_some(rng, weight, st.bits, d.bits, out[chip]);
    }
    return half;
}

int draw_remainder_line(pcg32_rng* rng, const Strata& st, StrataDraws& d, ddr5::ChipError out[kChips], int* drawn)
{
    const int i = pick(st.rest_cdf, uniform(rng));
    if (drawn != nullptr) {
        *drawn = i;
    }
    const Stratum& x = st.rest[static_cast<std::size_t>(i)];
    return draw_in_stratum(rng, st, x.chips, x.heavy, x.least_heavy, d, out);
}

}  // namespace engine
