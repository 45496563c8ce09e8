// One chip's weak patterns by weight, a codeword's verdict as factors, a
// line's outcome from its products (patterns.h).
#include "ddr5stack/patterns.h"

#include "ddr5stack/codeword.h"

#include "ecc.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace lifetime {

namespace {

namespace d5 = engine::ddr5;

// Enumerates the weak-cell patterns of one chip and turns the rank code's decisions into the odds
// of a line's outcome. The codec's answers are laid out once as flat tables over the syndrome
// pairs; each codeword's error bytes then reduce to one small integer state per rule. States
// become rows of factors, either 0 or 1 for known bytes or averages over a uniform byte. The
// factors of a line's codewords multiply in Product, and line_odds combines the products into
// refusal and wrong-data odds. The costly tables are built under a lock or a static initializer
// and handed out by reference or by entry.
constexpr int kSpace = 65536;  // syndrome pairs S0 << 8 | S1
// Weights are enumerated from the least on while a weight has at most this
// many patterns: 9,180 of two cells with the layer; 128 and 8,128 without.
constexpr double kMostPatterns = 10000;

// The codec's decision on every syndrome pair of RS(10,8), from the codec:
// refused, or the chip it changes (-1: none) by what, and whether the
// corrected word's syndromes are zero.
struct Codec {
    // The syndrome pair that byte v at chip i contributes alone. The code is linear, so XORing one
    // entry per chip gives the pair of a whole codeword.
    std::uint16_t syn[d5::kChips][256];
    bool refused[kSpace];
    bool consistent[kSpace];
    std::int8_t chip[kSpace];
    std::uint8_t value[kSpace];
};

// The rank code's decisions (codeword.h), laid out flat for the loops here.
const Codec& codec()
{
    // Built on first use by a static initializer, which C++ runs once even with several threads
    // calling, so readers need no lock afterwards.
    static const std::unique_ptr<Codec> t = [] {
        const RankCode& r = rank_code();
        auto c = std::make_unique<Codec>();
        for (int i = 0; i < d5::kChips; i++) {
            for (int v = 0; v < 256; v++) {
                c->syn[i][v] = r.syn[static_cast<std::size_t>(i * 256 + v)];
            }
        }
        // Pair 0 is skipped and keeps the zeros of make_unique, which would read as chip 0
        // changed. Callers therefore have to settle a zero syndrome before they look anything up.
        for (int s = 1; s < kSpace; s++) {
            const Correction& d = r.decision[static_cast<std::size_t>(s)];
            c->refused[s] = !d.accepted;
            c->chip[s] = static_cast<std::int8_t>(d.accepted ? d.at : -1);
            c->value[s] = d.accepted ? d.value : 0;
            c->consistent[s] = d.accepted && d.consistent;
        }
        return c;
    }();
    return *t;
}

// Per rule, the codeword's state: -1 refused, else 2 * (changed chip + 1) + right.
std::array<int, 2> codeword_state(const Codec& t, const std::uint8_t e[d5::kChips])
{
    int s = 0;
    bool any = false;
    bool data = false;
    for (int c = 0; c < d5::kChips; c++) {
        s ^= t.syn[c][e[c]];
        any = any || e[c] != 0;
        data = data || (c < d5::kDataChips && e[c] != 0);
    }
    // A clean codeword is state 1 under both rules: no chip changed (0) and data right (1).
    if (!any) {
        return {1, 1};
    }
    if (s == 0) {
        // Undetected: nothing changed, wrong where a data byte is.
        const int v = data ? 0 : 1;
        return {v, v};
    }
    if (t.refused[s]) {
        return {-1, -1};
    }
    // From here the syndrome is nonzero and accepted, so x names the chip the codec changes, which
    // need not be a chip that was wrong.
    const int x = t.chip[s];
    bool right = true;
    for (int c = 0; c < d5::kDataChips; c++) {
        // The error left after the correction: the codec's value cancels chip x's error if it
        // equals it, and otherwise leaves or creates a wrong byte. Check chips are outside the
        // loop, since they do not reach the data.
        const std::uint8_t after = c == x ? static_cast<std::uint8_t>(e[c] ^ t.value[s]) : e[c];
        right = right && after == 0;
    }
    // For example, chip 3 changed with the data right is 2 * 4 + 1 = 9, and the same change with
    // wrong data is 8.
    const int v = 2 * (x + 1) + (right ? 1 : 0);
    // The second rule also refuses a correction whose result still has nonzero syndromes; the
    // first rule delivers it.
    return {v, t.consistent[s] ? v : -1};
}

// The same for a codeword whose only wrong bytes are chip c's u and chip
// j's v (c != j): what the uniform chip's averages run over.
std::array<int, 2> pair_state(const Codec& t, int c, int u, int j, int v)
{
    if ((u | v) == 0) {
        return {1, 1};
    }
    const int s = t.syn[c][u] ^ t.syn[j][v];
    if (s == 0) {
        const int right = (c < d5::kDataChips && u != 0) || (j < d5::kDataChips && v != 0) ? 0 : 1;
        return {right, right};
    }
    if (t.refused[s]) {
        return {-1, -1};
    }
    const int x = t.chip[s];
    const int fix = t.value[s];
    // A check chip counts as 0 whatever its byte, because only data bytes decide whether the word
    // is right.
    const int after_c = c < d5::kDataChips ? u ^ (x == c ? fix : 0) : 0;
    const int after_j = j < d5::kDataChips ? v ^ (x == j ? fix : 0) : 0;
    // A change to a third data chip spoils a byte that was correct, so the word is wrong even if c
    // and j are both check chips.
    const bool other = x >= 0 && x != c && x != j && x < d5::kDataChips;
    const bool right = after_c == 0 && after_j == 0 && !other;
    const int state = 2 * (x + 1) + (right ? 1 : 0);
    return {state, t.consistent[s] ? state : -1};
}

// Adds a state of probability w to one rule's factors. A refused state adds nothing, so the amount
// by which f[0] falls short of 1 is the refused share.
void add_state(int state, double w, std::array<double, kFactors>& f)
{
    if (state < 0) {
        return;
    }
    const int changed = state / 2;  // 0: none, else the chip changed + 1, as x counts
    const bool right = (state & 1) != 0;
    f[0] += w;
    f[1] += right ? w : 0;
    // No change lies within any chip, so it counts at every x from 0 to 10; a change counts only
    // at its own. State 9 (changed = 4) adds w to f[0], f[1], f[6] and f[17].
    for (int x = 0; x <= d5::kChips; x++) {
        if (changed == 0 || changed == x) {
            f[static_cast<std::size_t>(2 + x)] += w;
            f[static_cast<std::size_t>(13 + x)] += right ? w : 0;
        }
    }
}

}  // namespace

bool check_part_invertible(const d5::Columns& h)
{
    // Elimination on the eight columns as 8-bit vectors, each reduced by
    // the basis so far, kept by its leading bit.
    std::array<unsigned, 8> basis{};
    int rank = 0;
    for (int r = 0; r < d5::kCheckBits; r++) {
        unsigned v = h[static_cast<std::size_t>(d5::kDataBits + r)];
        for (int b = 7; b >= 0; b--) {
            if ((v >> static_cast<unsigned>(b) & 1U) == 0) {
                continue;
            }
            if (basis[static_cast<std::size_t>(b)] == 0) {
                basis[static_cast<std::size_t>(b)] = v;
                rank++;
                break;
            }
            // The XOR clears bit b, so the scan goes on with lower bits only. A column that
            // depends on earlier ones ends at zero and adds no rank.
            v ^= basis[static_cast<std::size_t>(b)];
        }
    }
    return rank == d5::kCheckBits;
}

// Works through logarithms because the binomial coefficient and the powers of p can leave a
// double's range when taken apart. A p of zero or less is answered first, as its logarithm is not
// finite.
double weight_law(int n, int k, double p)
{
    if (p <= 0) {
        return k == 0 ? 1.0 : 0.0;
    }
    return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) + k * std::log(p) +
                    (n - k) * std::log1p(-p));
}

// The whole search and enumeration run under the lock, so two callers cannot build the same set
// twice. References stay valid while the vector grows, because each set lives in its own heap
// allocation.
const ChipPatterns& chip_patterns(const d5::OnDie& layer, int top)
{
    static std::mutex lock;
    static std::vector<std::pair<std::pair<d5::OnDie, int>, std::unique_ptr<ChipPatterns>>> kept;
    const std::lock_guard<std::mutex> hold(lock);
    for (const auto& [l, p] : kept) {
        if (l.first == layer && l.second == top) {
            return *p;
        }
    }
    auto out = std::make_unique<ChipPatterns>();
    ChipPatterns& cp = *out;
    // Taken from the count of sets already kept, so ids start at 1 and 0 stays free for a caller's
    // own set.
    cp.id = kept.size() + 1;
    cp.cells = d5::chip_bits(layer);
    cp.least = layer.present ? 2 : 1;
    // C(cells, w) for w from the least on.
    const auto choose = [&](int w) {
        double c = 1;
        for (int i = 1; i <= w; i++) {
            // After step i, c is C(cells, i), so each division is exact while the products fit a
            // double: 136, then 136 * 135 / 2 = 9,180.
            c = c * (cp.cells - i + 1) / i;
        }
        return c;
    };
    // With the layer and top 0, weight 3 gives 410,040 patterns and ends the loop, leaving weight
    // 2 alone. A top below the least weight leaves no weights and so no errors.
    for (int w = cp.least; top > 0 ? w <= top : choose(w) <= kMostPatterns; w++) {
        cp.weights.push_back(w);
    }
    const d5::Decoder dec(layer.columns);
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> at;
    for (std::size_t wi = 0; wi < cp.weights.size(); wi++) {
        const int w = cp.weights[wi];
        std::vector<int> cell(static_cast<std::size_t>(w));
        for (int i = 0; i < w; i++) {
            cell[static_cast<std::size_t>(i)] = i;
        }
        for (;;) {
            d5::ChipError e;
            for (int b : cell) {
                d5::flip(e, b);
            }
            if (layer.present) {
                dec.decode(e);
            }
            // Patterns that leave both data halves zero are dropped, including those whose
            // remaining error lies in check cells only; their share is not recorded in errors.
            if (e.data[0] != 0 || e.data[1] != 0) {
                const auto key = std::make_pair(e.data[0], e.data[1]);
                auto it = at.find(key);
                if (it == at.end()) {
                    ChipPatterns::Error x;
                    x.data[0] = e.data[0];
                    x.data[1] = e.data[1];
                    x.count.assign(cp.weights.size(), 0.0);
                    cp.errors.push_back(x);
                    it = at.emplace(key, cp.errors.size() - 1).first;
                }
                // Different patterns can decode to the same data error. They share one entry, with
                // the tally kept apart by weight since each weight has its own probability.
                cp.errors[it->second].count[wi] += 1;
            }
            // The next w-subset of the cells in lexicographic order.
            int i = w - 1;
            // Finds the rightmost cell that can still move up; position i can reach cells - w + i
            // at most. With 136 cells and w = 2, {0, 135} has its last cell at the limit, so the
            // first moves to 1 and the next subset is {1, 2}.
            while (i >= 0 && cell[static_cast<std::size_t>(i)] == cp.cells - w + i) {
                i--;
            }
            if (i < 0) {
                break;
            }
            cell[static_cast<std::size_t>(i)]++;
            for (int k = i + 1; k < w; k++) {
                cell[static_cast<std::size_t>(k)] = cell[static_cast<std::size_t>(k - 1)] + 1;
            }
        }
    }
    kept.emplace_back(std::make_pair(layer, top), std::move(out));
    return *kept.back().second;
}

std::array<int, 2> codeword_verdict(const std::uint8_t e[d5::kChips])
{
    return codeword_state(codec(), e);
}

std::array<int, 2> pair_verdict(int c, int u, int j, int v)
{
    return pair_state(codec(), c, u, j, v);
}

// The first call fills the table for all pairs by running the codec itself with chip a erased;
// later calls only look up. The lock also covers that run, in which check_syndrome reads what
// decode_data left behind.
std::array<int, 2> erased_verdict(int c, int j, int v)
{
    static std::mutex lock;
    static std::unique_ptr<std::array<std::array<int, 2>, d5::kChips * d5::kChips * 256>> table;
    const std::lock_guard<std::mutex> hold(lock);
    if (!table) {
        codec();  // initialize_ecc, once
        table = std::make_unique<std::array<std::array<int, 2>, d5::kChips * d5::kChips * 256>>();
        for (int a = 0; a < d5::kChips; a++) {
            for (int b = 0; b < d5::kChips; b++) {
                // Entries with a equal to b are skipped and keep their initial zeros, so c and j
                // must differ in a call.
                for (int x = 0; x < 256 && a != b; x++) {
                    unsigned char w[d5::kChips] = {};
                    w[b] = static_cast<unsigned char>(x);
                    auto& out = (*table)[static_cast<std::size_t>((a * d5::kChips + b) * 256 + x)];
                    if (x == 0) {
                        out = {1, 1};
                        continue;
                    }
                    unsigned char before[d5::kChips];
                    std::copy(w, w + d5::kChips, before);
                    decode_data(w, d5::kChips);
                    if (check_syndrome() == 0) {
                        const int right = b < d5::kDataChips ? 0 : 1;
                        out = {right, right};
                        continue;
                    }
                    // The codec counts erasure positions from the end of the word, so chip 0 is
                    // location 9 and chip 9 is location 0.
                    int erasure = d5::kChips - 1 - a;
                    if (correct_errors_erasures(w, d5::kChips, 1, &erasure) == 0) {
                        out = {-1, -1};
                        continue;
                    }
                    unsigned changed = 0;
                    bool right = true;
                    for (int i = 0; i < d5::kChips; i++) {
                        // A change at the erased chip is not counted as a changed chip, yet the
                        // next line still requires that chip's data byte to be zero.
                        changed |= w[i] != before[i] && i != a ? 1U << static_cast<unsigned>(i) : 0U;
                        right = right && (i >= d5::kDataChips || w[i] == 0);
                    }
                    // A state has room for one changed chip, so two or more could not be encoded
                    // and stop the run.
                    if (__builtin_popcount(changed) > 1) {
                        throw std::logic_error("ddr5: a correction beside an erasure changed two bytes");
                    }
                    const int chip = changed == 0 ? 0 : __builtin_ctz(changed) + 1;
                    const int state = 2 * chip + (right ? 1 : 0);
                    // The syndromes are computed again on the corrected word; if they are not
                    // zero, only the second rule refuses.
                    decode_data(w, d5::kChips);
                    out = {state, check_syndrome() == 0 ? state : -1};
                }
            }
        }
    }
    return (*table)[static_cast<std::size_t>((c * d5::kChips + j) * 256 + v)];
}

Factors codeword_factors(const std::uint8_t e[d5::kChips])
{
    const std::array<int, 2> s = codeword_state(codec(), e);
    Factors f;
    for (int r = 0; r < 2; r++) {
        add_state(s[static_cast<std::size_t>(r)], 1.0, f.f[static_cast<std::size_t>(r)]);
    }
    return f;
}

const Factors& uniform_factors(int c, int j, int v)
{
    return uniform_row(c, j)[v];
}

// Fills the 256 entries of one ordered pair the first time it is asked for, then returns the start
// of that row. The table is never reallocated and a finished row is never rewritten, so the
// pointer can be used after the lock is released.
const Factors* uniform_row(int c, int j)
{
    static std::mutex lock;
    static std::unique_ptr<std::array<Factors, d5::kChips * d5::kChips * 256>> table;
    static bool done[d5::kChips][d5::kChips] = {};
    const std::lock_guard<std::mutex> hold(lock);
    if (!table) {
        table = std::make_unique<std::array<Factors, d5::kChips * d5::kChips * 256>>();
    }
    auto& t = *table;
    const auto index = [](int a, int b, int x) { return static_cast<std::size_t>((a * d5::kChips + b) * 256 + x); };
    if (!done[c][j]) {
        const Codec& cd = codec();
        for (int x = 0; x < 256; x++) {
            // Counts of each state over chip c's byte, then factors.
            int counts[2][2 * (d5::kChips + 1)] = {};
            int refused[2] = {0, 0};
            for (int u = 0; u < 256; u++) {
                const std::array<int, 2> s = pair_state(cd, c, u, j, x);
                for (int r = 0; r < 2; r++) {
                    const int k = s[static_cast<std::size_t>(r)];
                    (k < 0 ? refused[r] : counts[r][k])++;
                }
            }
            Factors& f = t[index(c, j, x)];
            f = Factors{};
            for (int r = 0; r < 2; r++) {
                for (int k = 0; k < 2 * (d5::kChips + 1); k++) {
                    if (counts[r][k] != 0) {
                        // Refused values are left out of the sum: if 4 of the 256 bytes are
                        // refused, f[0] comes to 252 / 256 = 0.984375.
                        add_state(k, counts[r][k] / 256.0, f.f[static_cast<std::size_t>(r)]);
                    }
                }
            }
        }
        done[c][j] = true;
    }
    return &t[index(c, j, 0)];
}

Product::Product()
{
    for (auto& r : f) {
        r.fill(1.0);
    }
}

// Each factor is the chance that one codeword meets a condition, so the product is the chance that
// all do, provided the codewords' errors are independent or fixed.
void Product::times(const Factors& x)
{
    for (std::size_t r = 0; r < 2; r++) {
        for (std::size_t i = 0; i < kFactors; i++) {
            f[r][i] *= x.f[r][i];
        }
    }
}

LineOdds line_odds(const Product& p)
{
    LineOdds o;
    for (std::size_t r = 0; r < 2; r++) {
        const auto& f = p.f[r];
        const double no_refusal = f[0];
        const double right = f[1];
        // A line with no change is counted in each of the ten single-chip terms, so nine copies
        // are taken off. For a clean line all factors are 1 and the sum is 10 - 9 = 1; changes in
        // two different chips make every term 0, and the line is refused.
        double one_no_refusal = -(d5::kChips - 1) * f[2];
        double one_right = -(d5::kChips - 1) * f[13];
        for (std::size_t x = 1; x <= d5::kChips; x++) {
            one_no_refusal += f[2 + x];
            one_right += f[13 + x];
        }
        o.due[r] = 1 - no_refusal;
        // Delivered wrong is what is not refused less what is not refused and right, so refusal,
        // wrong data and restoration sum to 1 before the clamping below.
        o.sdc[r] = no_refusal - right;
        o.due[2 + r] = 1 - one_no_refusal;
        o.sdc[2 + r] = one_no_refusal - one_right;
    }
    for (std::size_t s = 0; s < 4; s++) {
        // Rounding below zero where the line is restored for sure.
        o.due[s] = std::max(0.0, o.due[s]);
        o.sdc[s] = std::max(0.0, o.sdc[s]);
    }
    return o;
}

}  // namespace lifetime
