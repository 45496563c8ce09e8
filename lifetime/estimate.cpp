/*
 * Estimates by sampling lifetimes how likely a module's faults are to end in a refused or a
 * silently wrong read, year by year. run_chunk draws the faults, lifetime_events replays them with
 * the scrubs into timed sets of problem cells, and these go either to rao_blackwell, which adds
 * probabilities, or to plain_lifetime, which runs the codec. record gathers each sample in
 * fixed-point integers, so that chunks add up to the same sums in any order. estimate and share
 * turn the sums into results, adding the exactly known two-fault part that the fast method leaves
 * out. The sampling functions call initialize_ecc before anything is decided.
 */
#include "estimate.h"

#include "analytic.h"
#include "ecc.h"
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>

namespace lifetime {

namespace {

// The two-sided 95% point of the normal distribution, which estimate multiplies with the standard
// error.
constexpr double kZ95 = 1.959963984540054;
// -ln(0.025): with no sample showing an outcome, its probability per sample
// is below this over the number of samples at 95%.
constexpr double kNoneSeen = 3.6888794541139363;

std::uint64_t splitmix(std::uint64_t x)
{
    // The SplitMix64 step. It maps different inputs to different outputs and spreads near ones,
    // such as chunks 0 and 1, far apart, as seeds need.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27U)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31U);
}

double uniform(pcg32_rng* rng)
{
    // Two named draws fix which one is the high half. The shift leaves 53 bits, which a double
    // holds exactly, so the result never rounds up to 1.
    const std::uint64_t hi = pcg32_random_r(rng);
    const std::uint64_t lo = pcg32_random_r(rng);
    return static_cast<double>(((hi << 32U) | lo) >> 11U) * 0x1p-53;
}

// Uniform in (0, 1].
double uniform_open(pcg32_rng* rng)
{
    // Zero cannot come out, which keeps the logarithm in rao_blackwell finite.
    return 1.0 - uniform(rng);
}

int draw(pcg32_rng* rng, int bound)
{
    return static_cast<int>(pcg32_boundedrand_r(rng, static_cast<std::uint32_t>(bound)));
}

std::uint64_t draw64(pcg32_rng* rng, std::uint64_t bound)
{
    // limit is a multiple of bound, and larger draws are repeated, so that every remainder is
    // equally likely: for bound 10 the top six of the 2^64 values are rejected. bound must not be
    // zero.
    const std::uint64_t limit = ~0ULL - (~0ULL % bound);
    for (;;) {
        const std::uint64_t r = static_cast<std::uint64_t>(pcg32_random_r(rng)) << 32U | pcg32_random_r(rng);
        if (r < limit) {
            return r % bound;
        }
    }
}

int year_of(double hours)
{
    // Years count from 1: 1.5 years is year 2, a time exactly at the end of a year still belongs
    // to it, and the maximum puts time 0 into year 1.
    return std::max(1, static_cast<int>(std::ceil(hours / kHoursPerYear)));
}

// The scrub after time t.
double next_scrub(const Module& m, double t)
{
    // Strictly later than t, even when t is itself a scrub: with a scrub every 24 hours, 30 gives
    // 48 and 48 gives 72.
    return m.scrub_hours * (std::floor(t / m.scrub_hours) + 1.0);
}

// What one sample gives: per rule, the probability of a DUE and of an SDC
// first happening in each year, and of failures by pair of modes.
struct Sample {
    std::vector<double> due;  // [rule][year - 1]
    std::vector<double> sdc;
    std::vector<double> pairs;  // [rule][pair]

    // Nothing seen yet: the start of the next lifetime.
    void clear(int years)
    {
        due.assign(static_cast<std::size_t>(kRules * years), 0.0);
        sdc.assign(static_cast<std::size_t>(kRules * years), 0.0);
        pairs.assign(static_cast<std::size_t>(kRules * kPairs), 0.0);
    }
};

// The clamp keeps a rounding residue below 0 or above 1 out of the sums; the rest is rounded to
// the nearest multiple of 2^-kFixedBits.
Fixed to_fixed(double v)
{
    return static_cast<Fixed>(std::llround(std::ldexp(std::min(1.0, std::max(0.0, v)), kFixedBits)));
}

double to_double(Fixed v)
{
    return std::ldexp(static_cast<double>(v), -kFixedBits);
}

void record(Sums& s, const Sample& x)
{
    // Counted before the early return, as lifetimes without a failure belong in the denominator of
    // the means.
    s.samples++;
    // Most lifetimes never fail: nothing to add.
    const auto zero = [](double v) { return v == 0; };
    if (std::all_of(x.due.begin(), x.due.end(), zero) && std::all_of(x.sdc.begin(), x.sdc.end(), zero)) {
        return;
    }
    for (int r = 0; r < kRules; r++) {
        double due = 0;
        double sdc = 0;
        for (int y = 1; y <= s.years; y++) {
            // Running totals turn the chance of failing in a year into that of failing by its end:
            // 0.1 in year 1 and 0.2 in year 3 are stored as 0.1, 0.1 and 0.3.
            due += x.due[static_cast<std::size_t>(r * s.years + y - 1)];
            sdc += x.sdc[static_cast<std::size_t>(r * s.years + y - 1)];
            const double v[kOutcomes] = {due, sdc, due + sdc};
            for (int o = 0; o < kOutcomes; o++) {
                s.sum[s.at(r, y, o)] += to_fixed(v[o]);
                // The square is taken per sample for the variance in estimate. That of due + sdc
                // needs its own sum, since it is not the sum of the two squares.
                s.sumsq[s.at(r, y, o)] += to_fixed(v[o] * v[o]);
            }
        }
        for (int p = 0; p < kPairs; p++) {
            s.pairs[static_cast<std::size_t>(r * kPairs + p)] += to_fixed(x.pairs[static_cast<std::size_t>(r * kPairs + p)]);
        }
    }
}

// The probabilities of a lifetime's events, given its faults: exact over
// the values and the reading order where every codeword of an event fails
// for sure, else with the order drawn.
void rao_blackwell(const Module& m, const std::vector<Event>& events, pcg32_rng* rng, Sample& x)
{
    // Per rule, the probability that no earlier event has failed it. Later events are scaled by
    // it, so a failure is counted once, at its first event.
    double alive[kRules] = {1, 1, 1};
    std::vector<double> v;
    for (const Event& e : events) {
        const int y = year_of(e.time);
        v.clear();
        // One number per cell, drawn before the rules are looked at: the rules share one reading
        // order, and how many numbers an event takes does not depend on its outcomes.
        for (std::size_t c = 0; c < e.cells.size(); c++) {
            v.push_back(uniform_open(rng));
        }
        for (int r = 0; r < kRules; r++) {
            if (alive[r] == 0) {
                continue;
            }
            double total = 0;
            bool sure = true;
            for (const Cell& c : e.cells) {
                total += static_cast<double>(c.count);
                // With nothing restored in any cell, the first codeword read already fails, so
                // only the cell it lies in matters and no draw is used.
                sure = sure && decide(m.devices, c.key)[static_cast<std::size_t>(r)].restored == 0;
            }
            double due = 0;
            double sdc = 0;
            double* pairs = &x.pairs[static_cast<std::size_t>(r * kPairs)];
            if (sure) {
                for (const Cell& c : e.cells) {
                    const Outcome& o = decide(m.devices, c.key)[static_cast<std::size_t>(r)];
                    // The first codeword falls into a cell in proportion to its count: counts 3
                    // and 1, the first all DUE and the second all SDC, give 0.75 and 0.25.
                    const double share = static_cast<double>(c.count) / total;
                    due += share * o.due;
                    sdc += share * o.sdc;
                    pairs[pair_index(c.modes[0], c.modes[1])] += alive[r] * share * (o.due + o.sdc);
                }
            } else {
                // Each cell's first failing codeword in a uniform order comes at
                // M with P(M > u) = (1 - f u)^count; the earliest decides.
                double first = 2;
                const Cell* at = nullptr;
                for (std::size_t c = 0; c < e.cells.size(); c++) {
                    const Outcome& o = decide(m.devices, e.cells[c].key)[static_cast<std::size_t>(r)];
                    const double f = 1.0 - o.restored;
                    // A cell that is always restored never fails, and would divide by zero below.
                    if (f <= 0) {
                        continue;
                    }
                    // Solves (1 - f u)^count = v for u; log and expm1 keep the digits when count
                    // is large. With count 2 and f = 0.5, v = 0.36 gives (1 - 0.6) / 0.5 = 0.8,
                    // while v = 0.16 gives 1.2, past the end of the order: no failure in this
                    // cell.
                    const double when = -std::expm1(std::log(v[c]) / static_cast<double>(e.cells[c].count)) / f;
                    if (when < first) {
                        first = when;
                        at = &e.cells[c];
                    }
                }
                if (at != nullptr && first <= 1) {
                    const Outcome& o = decide(m.devices, at->key)[static_cast<std::size_t>(r)];
                    const double f = o.due + o.sdc;
                    // Given that the codeword fails, its outcome is split by the odds of the two
                    // kinds. They add up to 1, so a drawn failure ends the rule just as a sure one
                    // does.
                    due = o.due / f;
                    sdc = o.sdc / f;
                    pairs[pair_index(at->modes[0], at->modes[1])] += alive[r];
                }
            }
            // Added rather than set, since several events can fall into one year.
            x.due[static_cast<std::size_t>(r * m.years + y - 1)] += alive[r] * due;
            x.sdc[static_cast<std::size_t>(r * m.years + y - 1)] += alive[r] * sdc;
            // A sure failure ends the lifetime exactly, without a residue of rounding.
            alive[r] = sure ? 0.0 : alive[r] * std::max(0.0, 1.0 - due - sdc);
        }
    }
}

// Rule outcomes of one word: 0 restored, 1 due, 2 sdc.
struct Verdicts {
    int rule[kRules];
};

// Encodes a random message, adds the pattern's errors and decodes it. Comparison with the bytes
// sent tells a right correction from a wrong one, which the decoder itself cannot. The buffers
// hold 256 bytes, so a codeword must not be longer.
Verdicts run_codec(const Module& m, const Pattern& p, pcg32_rng* rng)
{
    const int n = m.devices;
    unsigned char message[256];
    unsigned char sent[256];
    unsigned char received[256];
    for (int i = 0; i < n - NParity; i++) {
        message[i] = static_cast<unsigned char>(draw(rng, 256));
    }
    encode_data(message, n - NParity, sent);
    std::memcpy(received, sent, static_cast<std::size_t>(n));
    int t = 0;
    for (const Pattern::Byte& b : p.bytes) {
        unsigned char v = 0;
        for (Component c : b.components) {
            const std::vector<std::uint8_t>& values = component_values(c);
            v = static_cast<unsigned char>(v ^ values[static_cast<std::size_t>(draw(rng, static_cast<int>(values.size())))]);
        }
        received[b.index] = static_cast<unsigned char>(received[b.index] ^ v);
        const bool marked = std::find(p.marked.begin(), p.marked.end(), b.index) != p.marked.end();
        // Components of one byte can cancel to zero, and such a byte is no error; a marked byte
        // counts as an erasure in e instead.
        t += v != 0 && !marked ? 1 : 0;
    }
    const int e = static_cast<int>(p.marked.size());
    int erasures[NParity];
    for (int j = 0; j < e; j++) {
        // The codec is given erasures counted from the last byte: with 18 devices, byte 0 is
        // position 17. The array has room for NParity of them, so a pattern must not carry more
        // marks.
        erasures[j] = n - 1 - p.marked[static_cast<std::size_t>(j)];
    }
    Verdicts v{};
    // Judged by counting alone. One error (2 * 1 + 0 = 2) is restored and so are two erasures; two
    // errors, or one error beside an erasure, are a DUE; anything more is an SDC.
    v.rule[symbol_count] = 2 * t + e <= 2 ? 0 : (t + e == 2 ? 1 : 2);
    const auto bytes = static_cast<std::size_t>(n);
    decode_data(received, n);
    // A zero syndrome means that the bytes form a codeword, so the decoder sees nothing wrong. If
    // it is not the one sent, both rules deliver wrong data.
    if (check_syndrome() == 0) {
        v.rule[as_built] = v.rule[bounded] = std::memcmp(received, sent, bytes) == 0 ? 0 : 2;
    } else if (correct_errors_erasures(received, n, e, erasures) == 0) {
        v.rule[as_built] = v.rule[bounded] = 1;
    } else if (std::memcmp(received, sent, bytes) == 0) {
        v.rule[as_built] = v.rule[bounded] = 0;
    } else {
        // The one case where the two rules part: the decoder has changed the bytes, but not back
        // to those sent. as_built delivers them, while bounded computes the syndrome again and
        // refuses them unless it is zero.
        v.rule[as_built] = 2;
        decode_data(received, n);
        v.rule[bounded] = check_syndrome() != 0 ? 1 : 2;
    }
    return v;
}

// One lifetime's events decided by the codec: the codewords of each event in
// a uniform order, each with its values drawn, until every rule still alive
// has met a codeword it does not restore.
void plain_lifetime(const Module& m, const std::vector<Event>& events, pcg32_rng* rng, Sample& x)
{
    bool alive[kRules] = {true, true, true};
    // The codewords already read, as cell and index within it. Repeats are drawn again, which
    // makes a uniform order without listing it; the set grows only with the codewords read.
    std::set<std::pair<std::size_t, std::uint64_t>> seen;
    for (const Event& e : events) {
        const int y = year_of(e.time);
        std::uint64_t total = 0;
        for (const Cell& c : e.cells) {
            total += c.count;
        }
        seen.clear();
        // Ends when all codewords are read or every rule has failed. With a total of zero the body
        // is not entered, so draw64 never gets a zero bound.
        while (seen.size() < total && (alive[0] || alive[1] || alive[2])) {
            std::uint64_t i = draw64(rng, total);
            std::size_t c = 0;
            // Finds the cell that holds number i: with counts 5 and 3, i = 6 becomes index 1 of
            // the second cell.
            while (i >= e.cells[c].count) {
                i -= e.cells[c].count;
                c++;
            }
            if (!seen.emplace(c, i).second) {
                continue;
            }
            const Verdicts v = run_codec(m, pattern_of_key(e.cells[c].key), rng);
            for (int r = 0; r < kRules; r++) {
                // Only a rule's first failure is recorded, so its entries are a single 1 at most,
                // which estimate relies on when it reads the sum as a count.
                if (alive[r] && v.rule[r] != 0) {
                    alive[r] = false;
                    (v.rule[r] == 1 ? x.due : x.sdc)[static_cast<std::size_t>(r * m.years + y - 1)] = 1;
                    x.pairs[static_cast<std::size_t>(r * kPairs + pair_index(e.cells[c].modes[0], e.cells[c].modes[1]))] = 1;
                }
            }
        }
        if (!(alive[0] || alive[1] || alive[2])) {
            return;
        }
    }
}

// Poisson(L) terms e^-L L^k / k! from k = k0 on, until u (a share of
// P(K >= k0)) is used up.
int poisson_at_least(double rate, int k0, double u)
{
    // Builds P(K = k0) first, then spends u on one term after another: rate 1, k0 = 2 and u = 0.2
    // use up 0.1839 for two faults, and the rest falls to k = 3.
    double term = std::exp(-rate);
    for (int k = 1; k <= k0; k++) {
        term *= rate / k;
    }
    int k = k0;
    // The bound on k ends the loop when rounding leaves some of u after the terms have shrunk to
    // nothing.
    while (u > term && k < 100000) {
        u -= term;
        k++;
        term *= rate / k;
    }
    return k;
}

int poisson(double rate, double u)
{
    // Inversion from k = 0: at rate 1, u = 0.5 exceeds 0.3679, and the 0.1321 left falls to k = 1.
    double term = std::exp(-rate);
    int k = 0;
    while (u > term && k < 100000) {
        u -= term;
        k++;
        term *= rate / k;
    }
    return k;
}

}  // namespace

const char* method_name(Method m)
{
    return m == Method::fast ? "fast" : "plain";
}

std::uint64_t chunk_size(Method m)
{
    return m == Method::fast ? kFastChunk : kPlainChunk;
}

int pair_index(int larger, int smaller)
{
    // Index into a triangle stored row by row, which needs larger >= smaller: (2, 0) is 3 and (2,
    // 1) is 4. Swapped arguments would land on another pair.
    return larger * (larger + 1) / 2 + smaller;
}

std::string fixed_text(Fixed v)
{
    std::string t;
    // The body runs before the test, so that zero gives "0" and not an empty text, which
    // fixed_of_text refuses.
    do {
        t.insert(t.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return t;
}

Fixed fixed_of_text(const std::string& text)
{
    // 38 digits stay below 10^38, which fits in 128 bits.
    if (text.empty() || text.size() > 38) {
        throw std::invalid_argument("not a sum: '" + text + "'");
    }
    Fixed v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            throw std::invalid_argument("not a sum: '" + text + "'");
        }
        v = v * 10 + static_cast<Fixed>(c - '0');
    }
    return v;
}

Sums::Sums(int y)
    : years(y),
      sum(static_cast<std::size_t>(kRules * y * kOutcomes), 0),
      sumsq(static_cast<std::size_t>(kRules * y * kOutcomes), 0),
      pairs(static_cast<std::size_t>(kRules * kPairs), 0)
{
}

std::size_t Sums::at(int rule, int year, int outcome) const
{
    // Rule, then year from 1, then outcome. With 5 years and 3 outcomes, rule 1, year 2, outcome 0
    // is (5 + 2 - 1) * 3 = 18.
    return static_cast<std::size_t>((rule * years + year - 1) * kOutcomes + outcome);
}

void Sums::add(const Sums& o)
{
    // With other years the same index would mean another rule and year, so such sums cannot be
    // added.
    if (o.years != years) {
        throw std::logic_error("sums of different years");
    }
    samples += o.samples;
    for (std::size_t i = 0; i < sum.size(); i++) {
        sum[i] += o.sum[i];
        sumsq[i] += o.sumsq[i];
    }
    for (std::size_t i = 0; i < pairs.size(); i++) {
        pairs[i] += o.pairs[i];
    }
}

std::string Sums::bytes() const
{
    // The numbers are copied as they lie in memory, so the reader needs the same types and byte
    // order. No array lengths are written: from_bytes derives them from years.
    std::string b(sizeof samples + sizeof years, '\0');
    std::memcpy(&b[0], &samples, sizeof samples);
    std::memcpy(&b[sizeof samples], &years, sizeof years);
    for (const std::vector<Fixed>* v : {&sum, &sumsq, &pairs}) {
        b.append(reinterpret_cast<const char*>(v->data()), v->size() * sizeof(Fixed));
    }
    return b;
}

Sums Sums::from_bytes(const std::string& b)
{
    std::uint64_t samples = 0;
    int years = 0;
    if (b.size() < sizeof samples + sizeof years) {
        throw std::runtime_error("a chunk's result is cut short");
    }
    std::memcpy(&samples, b.data(), sizeof samples);
    std::memcpy(&years, b.data() + sizeof samples, sizeof years);
    // Checked before the arrays are made, since years sets their size and a damaged value could
    // ask for any amount of memory.
    if (years < 0 || years > 1000) {
        throw std::runtime_error("a chunk's result is damaged");
    }
    Sums s(years);
    s.samples = samples;
    std::size_t at = sizeof samples + sizeof years;
    for (std::vector<Fixed>* v : {&s.sum, &s.sumsq, &s.pairs}) {
        const std::size_t n = v->size() * sizeof(Fixed);
        if (b.size() < at + n) {
            throw std::runtime_error("a chunk's result is cut short");
        }
        std::memcpy(v->data(), b.data() + at, n);
        at += n;
    }
    return s;
}

Fault draw_fault(const Module& m, pcg32_rng* rng)
{
    Fault f;
    f.time = uniform(rng) * m.hours();
    double total = 0;
    for (int i = 0; i < kModes; i++) {
        total += m.rates.transient[static_cast<std::size_t>(i)] + m.rates.permanent[static_cast<std::size_t>(i)];
    }
    // u walks along the rates, each mode's transient one before its permanent one: rates 1 and 3
    // with u = 2 pass the first and stop in the second with 1 left.
    double u = uniform(rng) * total;
    // These values stand only if rounding carries u past the last rate.
    f.mode = Mode::multi_rank;
    f.permanent = true;
    bool found = false;
    for (int i = 0; i < kModes && !found; i++) {
        for (int kind = 0; kind < 2 && !found; kind++) {
            const double r = (kind == 0 ? m.rates.transient : m.rates.permanent)[static_cast<std::size_t>(i)];
            if (u < r) {
                f.mode = static_cast<Mode>(i);
                f.permanent = kind == 1;
                found = true;
            }
            u -= r;
        }
    }
    // Every coordinate is drawn whatever the mode; coverage decides which of them count.
    f.rank = draw(rng, m.ranks);
    f.device = draw(rng, m.devices);
    f.bank = draw(rng, m.banks);
    f.row = draw(rng, m.rows);
    f.column = draw(rng, m.columns);
    f.dq = draw(rng, 4);
    return f;
}

std::vector<Event> lifetime_events(const Module& m, std::vector<Fault> faults)
{
    // Stable, so that faults with equal times keep their given order and a run repeats exactly.
    std::stable_sort(faults.begin(), faults.end(), [](const Fault& a, const Fault& b) { return a.time < b.time; });
    State st;
    st.marked.assign(static_cast<std::size_t>(m.ranks * m.devices), -1);
    std::vector<Event> events;
    const Box everywhere{{kAll, kAll, kAll, kAll}};
    auto scrub = [&](double t) {
        // A scrub removes the transient faults first, so they can neither cause a mark nor meet
        // the new marks as errors.
        st.present.erase(std::remove_if(st.present.begin(), st.present.end(), [](const Fault& f) { return !f.permanent; }),
                         st.present.end());
        if (!m.marking) {
            return;
        }
        // A rank has two parity bytes, so at most two of its devices are
        // marked; a third keeps its faults as errors.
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
            if (mark < 0) {
                int& in_rank = marks_in_rank[static_cast<std::size_t>(f.rank)];
                if (in_rank == kMaxMarks) {
                    continue;
                }
                in_rank++;
                // Only a new mark puts its rank on the list. A larger mode in a device already
                // marked raises the stored mode below but makes no event.
                ranks.push_back(f.rank);
            }
            mark = std::max(mark, static_cast<int>(f.mode));
        }
        if (ranks.empty()) {
            return;
        }
        std::sort(ranks.begin(), ranks.end());
        // Two devices of one rank can be marked at the same scrub; without this its cells would be
        // counted twice.
        ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
        Event e;
        e.time = t;
        for (int r : ranks) {
            Box region = everywhere;
            region.at[0] = r;
            std::vector<Cell> cells = problem_cells(m, st, region);
            e.cells.insert(e.cells.end(), cells.begin(), cells.end());
        }
        if (!e.cells.empty()) {
            events.push_back(std::move(e));
        }
    };
    // One pending scrub is enough, because later ones find nothing new until another fault comes.
    // With a scrub every 24 hours, faults at 5 and 10 share the one at 24; a fault at 30 first
    // runs that one and then sets 48.
    double pending = -1;
    for (const Fault& f : faults) {
        if (pending >= 0 && pending <= f.time) {
            scrub(pending);
        }
        // The fault joins the state before the search, which then looks only inside its coverage,
        // as nothing has changed elsewhere.
        st.present.push_back(f);
        Event e;
        e.time = f.time;
        e.cells = problem_cells(m, st, coverage(f));
        if (!e.cells.empty()) {
            events.push_back(std::move(e));
        }
        pending = next_scrub(m, f.time);
    }
    // The last scrub counts only if it comes before the lifetime is over.
    if (pending >= 0 && pending <= m.hours()) {
        scrub(pending);
    }
    return events;
}

double at_least(const Module& m, int k0)
{
    const double rate = module_rate(m) * m.hours();
    // Here the tail is large enough to subtract from 1: rate 2 and k0 = 2 give 1 - 3 e^-2 = 0.594.
    if (rate > 1) {
        double below = 0;
        double term = std::exp(-rate);
        for (int k = 0; k < k0; k++) {
            below += term;
            term *= rate / (k + 1);
        }
        return 1.0 - below;
    }
    // Summed from its terms: 1 - P(K < k0) loses digits for small L.
    double term = 1;
    for (int k = 1; k <= k0; k++) {
        term *= rate / k;
    }
    double sum = 0;
    // Stops once a term no longer changes a double's sum. The factor e^-L is left to the end, and
    // a rate of zero gives 0 for k0 above zero.
    for (int k = k0 + 1; term > sum * 1e-18 && k < 200; k++) {
        sum += term;
        term *= rate / k;
    }
    return std::exp(-rate) * sum;
}

double two_or_more(const Module& m)
{
    return at_least(m, 2);
}

int sampled_from(const Module& m)
{
    // Where two_faults gives the two-fault lifetimes exactly, the fast method samples from three
    // faults on, and estimate and share add the exact part.
    return two_faults_exact(m) ? 3 : 2;
}

double sampled_weight(const Module& m)
{
    return at_least(m, sampled_from(m));
}

double exactly_two(const Module& m)
{
    const double rate = module_rate(m) * m.hours();
    return std::exp(-rate) * rate * rate / 2;
}

namespace {

// The k faults of one lifetime, in place of the last one's.
void draw_faults(const Module& m, int k, pcg32_rng* rng, std::vector<Fault>& faults)
{
    faults.clear();
    for (int j = 0; j < k; j++) {
        faults.push_back(draw_fault(m, rng));
    }
}

}  // namespace

Sums run_chunk(const Module& m, Method method, std::uint64_t seed, std::uint64_t chunk, std::uint64_t count)
{
    initialize_ecc();
    pcg32_rng rng;
    // The stream depends only on seed, chunk and method, so a chunk gives the same sums whenever
    // and beside whichever others it runs.
    pcg32_srandom_r(&rng, splitmix(seed ^ splitmix(chunk)), method == Method::fast ? 0x11fe : 0x9a1e);
    const double rate = module_rate(m) * m.hours();
    const int from = sampled_from(m);
    const double weight = sampled_weight(m);
    Sums s(m.years);
    Sample x;
    std::vector<Fault> faults;
    for (std::uint64_t i = 0; i < count; i++) {
        x.clear(m.years);
        const double u = uniform(&rng);
        // Scaling u by weight puts it within P(K >= from), the share that poisson_at_least
        // expects; the plain method draws from all counts, zero included.
        const int k = method == Method::fast ? poisson_at_least(rate, from, u * weight) : poisson(rate, u);
        draw_faults(m, k, &rng, faults);
        // Fewer than two faults leave the sample at zero, but it is recorded all the same.
        if (k >= 2) {
            const std::vector<Event> events = lifetime_events(m, faults);
            if (method == Method::fast) {
                rao_blackwell(m, events, &rng, x);
            } else {
                plain_lifetime(m, events, &rng, x);
            }
        }
        record(s, x);
    }
    return s;
}

Sums run_faults(const Module& m, int k, std::uint64_t seed, std::uint64_t count)
{
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, splitmix(seed), 0x2fa0);
    Sums s(m.years);
    Sample x;
    std::vector<Fault> faults;
    for (std::uint64_t i = 0; i < count; i++) {
        x.clear(m.years);
        draw_faults(m, k, &rng, faults);
        // The means are those of lifetimes with exactly k faults; no probability of k enters.
        rao_blackwell(m, lifetime_events(m, faults), &rng, x);
        record(s, x);
    }
    return s;
}

std::array<double, kRules> sampled_failure(const Module& m, const std::vector<Event>& events, std::uint64_t seed)
{
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, splitmix(seed), 0x2fa1);
    Sample x;
    x.due.assign(static_cast<std::size_t>(kRules * m.years), 0.0);
    x.sdc.assign(static_cast<std::size_t>(kRules * m.years), 0.0);
    x.pairs.assign(static_cast<std::size_t>(kRules * kPairs), 0.0);
    // A single pass: exact for a rule whose events are all sure, otherwise one draw that depends
    // on seed.
    rao_blackwell(m, events, &rng, x);
    std::array<double, kRules> failure{};
    for (int r = 0; r < kRules; r++) {
        for (int y = 0; y < m.years; y++) {
            const auto i = static_cast<std::size_t>(r * m.years + y);
            failure[static_cast<std::size_t>(r)] += x.due[i] + x.sdc[i];
        }
    }
    return failure;
}

double mean(const Sums& s, std::size_t i)
{
    // Not weighted: for the fast method this is the mean over the sampled lifetimes only.
    return to_double(s.sum[i]) / static_cast<double>(s.samples);
}

double mean_square(const Sums& s, std::size_t i)
{
    return to_double(s.sumsq[i]) / static_cast<double>(s.samples);
}

Estimate estimate(const Module& m, Method method, const Sums& s, int rule, int year, int outcome)
{
    const std::size_t i = s.at(rule, year, outcome);
    Estimate e;
    if (s.samples == 0) {
        e.high = 1;
        return e;
    }
    const auto n = static_cast<double>(s.samples);
    const double sum = to_double(s.sum[i]);
    if (method == Method::plain) {
        // Plain samples are 0 or 1, so the whole part of the sum is the number of failed
        // lifetimes, as the Wilson interval needs.
        const auto count = static_cast<std::uint64_t>(s.sum[i] >> kFixedBits);
        const engine::Interval w = engine::wilson95(count, s.samples);
        e.p = sum / n;
        e.low = w.low;
        e.high = w.high;
        return e;
    }
    const double weight = sampled_weight(m);
    const double mean = sum / n;
    // The maximum cuts a negative rounding residue. One sample shows no spread, so the variance is
    // then taken as 1, more than values within [0, 1] can have.
    const double var = s.samples > 1 ? std::max(0.0, (to_double(s.sumsq[i]) - n * mean * mean) / (n - 1)) : 1.0;
    const double half = kZ95 * weight * std::sqrt(var / n);
    // The two-fault part carries no sampling error, so it shifts the estimate without widening it.
    // Its table is indexed like Sums.
    const double exact = two_faults_exact(m) ? exactly_two(m) * two_faults(m).p[i] : 0.0;
    e.p = exact + weight * mean;
    // The sampled part cannot be negative, so the exact part is a lower limit.
    e.low = std::max(exact, e.p - half);
    // The normal interval says nothing where only a handful of samples saw
    // the outcome: its upper end is never below what seeing it in none
    // would allow.
    e.high = std::min(1.0, std::max(e.p + half, exact + weight * kNoneSeen / n));
    return e;
}

double share(const Module& m, Method method, const Sums& s, int rule, int pair)
{
    // Only the fast method leaves the two-fault lifetimes out; for the plain one, adding them
    // would count them twice.
    const bool exact = method == Method::fast && two_faults_exact(m);
    const double n = std::max(1.0, static_cast<double>(s.samples));
    const double weight = method == Method::fast ? sampled_weight(m) : 1.0;
    auto mass = [&](int p) {
        const std::size_t i = static_cast<std::size_t>(rule * kPairs + p);
        return weight * to_double(s.pairs[i]) / n + (exact ? exactly_two(m) * two_faults(m).pairs[i] : 0.0);
    };
    double total = 0;
    for (int p = 0; p < kPairs; p++) {
        total += mass(p);
    }
    // Without a failure there is nothing to share out, and the division would be 0 / 0.
    return total == 0 ? 0.0 : mass(pair) / total;
}

}  // namespace lifetime
