// The fast and plain samplers of lifetimes (samplers.h).
#include "samplers.h"

#include "ddr5_lines.h"
#include "draws.h"
#include "fault_count.h"
#include "generic.h"

#include "ecc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <utility>

namespace lifetime {

namespace {

void rao_blackwell_generic(const Module& m, const std::vector<Event>& events, pcg32_rng* rng, Sample& x);

// The probabilities of a lifetime's events, given its faults: exact over
// the values and the reading order where every codeword of an event fails
// for sure, else with the order drawn.
void rao_blackwell(const Module& m, const std::vector<Event>& events, pcg32_rng* rng, Sample& x)
{
    if (m.generic()) {
        rao_blackwell_generic(m, events, rng, x);
        return;
    }
    double alive[kRules] = {1, 1, 1};
    std::vector<double> v;
    for (const Event& e : events) {
        const int y = year_of(e.time);
        v.clear();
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
                sure = sure && decide(m.devices, c.key)[static_cast<std::size_t>(r)].restored == 0;
            }
            double due = 0;
            double sdc = 0;
            double* pairs = &x.pairs[static_cast<std::size_t>(r * kPairs)];
            if (sure) {
                for (const Cell& c : e.cells) {
                    const Outcome& o = decide(m.devices, c.key)[static_cast<std::size_t>(r)];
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
                    if (f <= 0) {
                        continue;
                    }
                    const double when = -std::expm1(std::log(v[c]) / static_cast<double>(e.cells[c].count)) / f;
                    if (when < first) {
                        first = when;
                        at = &e.cells[c];
                    }
                }
                if (at != nullptr && first <= 1) {
                    const Outcome& o = decide(m.devices, at->key)[static_cast<std::size_t>(r)];
                    const double f = o.due + o.sdc;
                    due = o.due / f;
                    sdc = o.sdc / f;
                    pairs[pair_index(at->modes[0], at->modes[1])] += alive[r];
                }
            }
            x.due[static_cast<std::size_t>(r * m.years + y - 1)] += alive[r] * due;
            x.sdc[static_cast<std::size_t>(r * m.years + y - 1)] += alive[r] * sdc;
            // A sure failure ends the lifetime exactly, without a residue of rounding.
            alive[r] = sure ? 0.0 : alive[r] * std::max(0.0, 1.0 - due - sdc);
        }
    }
}

// A pcg32 stream as a standard random bit generator, for the binomial law.
struct Bits {
    using result_type = std::uint32_t;
    pcg32_rng* rng;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return 0xFFFFFFFFU; }
    result_type operator()() { return pcg32_random_r(rng); }
};

// The fast method's events where the generic codec decides. Per rule, a
// codeword of a cell is restored for sure with the split's probability a;
// the others (each codeword independently with 1 - a) come in a uniform
// order among themselves, so their number per cell is drawn (binomial) and
// they are read one by one, each with its set of wrong bytes and, beyond
// the radius, its values drawn, until one is not restored. Where every
// codeword of an event fails and no outcome needs the values, the event's
// outcome is exact, as at two parity bytes.
void rao_blackwell_generic(const Module& m, const std::vector<Event>& events, pcg32_rng* rng, Sample& x)
{
    double alive[kAllRules] = {1, 1, 1, 1};
    std::vector<const Split*> sp;
    std::vector<std::uint64_t> left;
    Bits bits{rng};
    for (const Event& e : events) {
        const int y = year_of(e.time);
        sp.clear();
        for (const Cell& c : e.cells) {
            sp.push_back(&split_of(m, c.key));
        }
        for (int r = 0; r < kAllRules; r++) {
            if (alive[r] == 0) {
                continue;
            }
            double total = 0;
            bool sure = true;
            for (std::size_t c = 0; c < e.cells.size(); c++) {
                total += static_cast<double>(e.cells[c].count);
                sure = sure && sp[c]->restored[r] == 0 && !sp[c]->by_values[r];
            }
            double due = 0;
            double sdc = 0;
            double* pairs = &x.pairs[static_cast<std::size_t>(r * kPairs)];
            if (sure) {
                for (std::size_t c = 0; c < e.cells.size(); c++) {
                    const Outcome& o = sp[c]->sure[static_cast<std::size_t>(r)];
                    const double share = static_cast<double>(e.cells[c].count) / total;
                    due += share * o.due;
                    sdc += share * o.sdc;
                    pairs[pair_index(e.cells[c].modes[0], e.cells[c].modes[1])] += alive[r] * share * (o.due + o.sdc);
                }
            } else {
                left.assign(e.cells.size(), 0);
                std::uint64_t unsure = 0;
                for (std::size_t c = 0; c < e.cells.size(); c++) {
                    const double g = 1.0 - sp[c]->restored[r];
                    const std::uint64_t n = e.cells[c].count;
                    left[c] = g <= 0 ? 0 : g >= 1 ? n : std::binomial_distribution<std::uint64_t>(n, g)(bits);
                    unsure += left[c];
                }
                while (unsure > 0) {
                    std::uint64_t i = draw64(rng, unsure);
                    std::size_t c = 0;
                    while (i >= left[c]) {
                        i -= left[c];
                        c++;
                    }
                    left[c]--;
                    unsure--;
                    const int v = draw_unsure(m, *sp[c], r, rng);
                    if (v != 0) {
                        (v == 1 ? due : sdc) = 1;
                        pairs[pair_index(e.cells[c].modes[0], e.cells[c].modes[1])] += alive[r];
                        break;
                    }
                }
            }
            x.due[static_cast<std::size_t>(r * m.years + y - 1)] += alive[r] * due;
            x.sdc[static_cast<std::size_t>(r * m.years + y - 1)] += alive[r] * sdc;
            alive[r] = sure ? 0.0 : alive[r] * std::max(0.0, 1.0 - due - sdc);
        }
    }
}

// The codec on a codeword of random data with error[i] XORed into byte i,
// the marked bytes (ascending) given as erasures.
Verdicts run_codec(const Module& m, const unsigned char* error, const std::vector<int>& marked, pcg32_rng* rng)
{
    if (m.generic()) {
        return generic_verdicts(m, error, marked);
    }
    const int n = m.devices;
    unsigned char message[256];
    unsigned char sent[256];
    unsigned char received[256];
    for (int i = 0; i < n - NParity; i++) {
        message[i] = static_cast<unsigned char>(draw(rng, 256));
    }
    encode_data(message, n - NParity, sent);
    int t = 0;
    for (int i = 0; i < n; i++) {
        received[i] = static_cast<unsigned char>(sent[i] ^ error[i]);
        const bool is_marked = std::find(marked.begin(), marked.end(), i) != marked.end();
        t += error[i] != 0 && !is_marked ? 1 : 0;
    }
    const int e = static_cast<int>(marked.size());
    int erasures[NParity];
    for (int j = 0; j < e; j++) {
        erasures[j] = n - 1 - marked[static_cast<std::size_t>(j)];
    }
    Verdicts v{};
    v.rule[symbol_count] = 2 * t + e <= 2 ? 0 : (t + e == 2 ? 1 : 2);
    const auto bytes = static_cast<std::size_t>(n);
    decode_data(received, n);
    if (check_syndrome() == 0) {
        v.rule[as_built] = v.rule[bounded] = std::memcmp(received, sent, bytes) == 0 ? 0 : 2;
    } else if (correct_errors_erasures(received, n, e, erasures) == 0) {
        v.rule[as_built] = v.rule[bounded] = 1;
    } else if (std::memcmp(received, sent, bytes) == 0) {
        v.rule[as_built] = v.rule[bounded] = 0;
    } else {
        v.rule[as_built] = 2;
        decode_data(received, n);
        v.rule[bounded] = check_syndrome() != 0 ? 1 : 2;
    }
    return v;
}

// The value fault f puts into the codeword at w: drawn once from a stream
// keyed by the lifetime, the fault and the codeword, so that a codeword read
// again at a later event holds the same wrong bits.
std::uint8_t fault_value(std::uint64_t lifetime_key, const Fault& f, const Box& w)
{
    const std::vector<std::uint8_t>& values = component_values(component(f));
    if (values.size() == 1) {
        return values[0];
    }
    // rank < 16, bank < 2^10, row < 2^24, pair < 2^19: one number per codeword.
    const std::uint64_t where = ((static_cast<std::uint64_t>(w.at[0]) << 10U | static_cast<std::uint64_t>(w.at[1]))
                                     << 24U |
                                 static_cast<std::uint64_t>(w.at[2]))
                                    << 19U |
                                static_cast<std::uint64_t>(w.at[3]);
    pcg32_rng g;
    pcg32_srandom_r(&g, splitmix(splitmix(lifetime_key ^ splitmix(f.id)) ^ where), 0x7a1e);
    return values[pcg32_boundedrand_r(&g, static_cast<std::uint32_t>(values.size()))];
}

// One lifetime's events decided by the codec: the codewords of each event in
// a uniform order, each with its faults' values, until every rule still
// alive has met a codeword it does not restore. The events need their states.
void plain_lifetime(const Module& m, const std::vector<Event>& events, std::uint64_t key, pcg32_rng* rng, Sample& x)
{
    const int rules = m.rules();
    bool alive[kAllRules] = {true, true, true, rules > kRules};
    const auto living = [&] { return alive[0] || alive[1] || alive[2] || alive[3]; };
    std::set<std::pair<std::size_t, std::uint64_t>> seen;
    unsigned char error[256];
    std::vector<int> marked;
    for (const Event& e : events) {
        const int y = year_of(e.time);
        const Codewords words(m, e.state);
        // With more parity, cells whose every codeword each living rule
        // restores for sure (within its radius) are left out of the reading
        // order, again whenever a rule fails: the order of the others among
        // themselves stays uniform.
        std::vector<std::size_t> read;
        std::uint64_t total = 0;
        const auto choose = [&] {
            read.clear();
            total = 0;
            for (std::size_t c = 0; c < e.cells.size(); c++) {
                bool needed = !m.generic();
                for (int r = 0; r < rules && !needed; r++) {
                    needed = alive[r] && split_of(m, e.cells[c].key).restored[r] < 1;
                }
                if (needed) {
                    read.push_back(c);
                    total += e.cells[c].count;
                }
            }
            for (auto it = seen.begin(); it != seen.end();) {
                it = std::find(read.begin(), read.end(), it->first) == read.end() ? seen.erase(it) : std::next(it);
            }
        };
        seen.clear();
        choose();
        while (seen.size() < total && living()) {
            std::uint64_t i = draw64(rng, total);
            std::size_t k = 0;
            while (i >= e.cells[read[k]].count) {
                i -= e.cells[read[k]].count;
                k++;
            }
            const std::size_t c = read[k];
            if (!seen.emplace(c, i).second) {
                continue;
            }
            const Box w = words.at(m, e.cells[c], i);
            std::memset(error, 0, sizeof error);
            for (std::size_t f = 0; f < e.state.present.size(); f++) {
                const Box& b = words.boxes[f];
                bool in = true;
                for (int a = 0; a < kAxes && in; a++) {
                    in = b.at[a] == kAll || b.at[a] == w.at[a];
                }
                if (in) {
                    const Fault& fault = e.state.present[f];
                    error[fault.device] = static_cast<unsigned char>(error[fault.device] ^ fault_value(key, fault, w));
                }
            }
            marked.clear();
            for (int d = 0; d < m.devices; d++) {
                if (e.state.marked[static_cast<std::size_t>(w.at[0] * m.devices + d)] >= 0) {
                    marked.push_back(d);
                }
            }
            const Verdicts v = run_codec(m, error, marked, rng);
            bool failed = false;
            for (int r = 0; r < rules; r++) {
                if (alive[r] && v.rule[r] != 0) {
                    alive[r] = false;
                    failed = true;
                    (v.rule[r] == 1 ? x.due : x.sdc)[static_cast<std::size_t>(r * m.years + y - 1)] = 1;
                    x.pairs[static_cast<std::size_t>(r * kPairs + pair_index(e.cells[c].modes[0], e.cells[c].modes[1]))] = 1;
                }
            }
            if (failed && m.generic()) {
                choose();
            }
        }
        if (!living()) {
            return;
        }
    }
}

std::array<double, kAllRules> failure_by_last_year(const Module& m, const Sample& x)
{
    std::array<double, kAllRules> failure{};
    for (int r = 0; r < m.rules(); r++) {
        for (int y = 0; y < m.years; y++) {
            const auto i = static_cast<std::size_t>(r * m.years + y);
            failure[static_cast<std::size_t>(r)] += x.due[i] + x.sdc[i];
        }
    }
    return failure;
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

Sums run_chunk(const Module& m, Method method, std::uint64_t seed, std::uint64_t chunk, std::uint64_t count)
{
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, splitmix(seed ^ splitmix(chunk)), method == Method::fast ? 0x11fe : 0x9a1e);
    const double rate = module_rate(m) * m.hours();
    const int from = sampled_from(m);
    const double weight = sampled_weight(m);
    Sums s(m.years, m.rules());
    Sample x;
    std::vector<Fault> faults;
    for (std::uint64_t i = 0; i < count; i++) {
        x.clear(m.years, m.rules());
        const double u = uniform(&rng);
        const int k = method == Method::fast ? poisson_at_least(rate, from, u * weight) : poisson(rate, u);
        draw_faults(m, k, &rng, faults);
        if (k >= 2 && m.ddr5) {
            const std::uint64_t key = static_cast<std::uint64_t>(pcg32_random_r(&rng)) << 32U | pcg32_random_r(&rng);
            ddr5_lifetime(m, lifetime_events(m, faults, true), key, method == Method::fast, &rng, x);
        } else if (k >= 2) {
            const bool plain = method == Method::plain;
            const std::vector<Event> events = lifetime_events(m, faults, plain);
            if (plain) {
                const std::uint64_t key = static_cast<std::uint64_t>(pcg32_random_r(&rng)) << 32U | pcg32_random_r(&rng);
                plain_lifetime(m, events, key, &rng, x);
            } else {
                rao_blackwell(m, events, &rng, x);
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
    Sums s(m.years, m.rules());
    Sample x;
    std::vector<Fault> faults;
    for (std::uint64_t i = 0; i < count; i++) {
        x.clear(m.years, m.rules());
        draw_faults(m, k, &rng, faults);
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
    x.clear(m.years, m.rules());
    rao_blackwell(m, events, &rng, x);
    const std::array<double, kAllRules> f = failure_by_last_year(m, x);
    return {f[0], f[1], f[2]};
}

std::array<double, kRules> plain_failure(const Module& m, const std::vector<Fault>& faults, std::uint64_t seed)
{
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, splitmix(seed), 0x2fa2);
    Sample x;
    x.clear(m.years, m.rules());
    plain_lifetime(m, lifetime_events(m, faults, true), splitmix(seed ^ 0x5eed), &rng, x);
    const std::array<double, kAllRules> f = failure_by_last_year(m, x);
    return {f[0], f[1], f[2]};
}

}  // namespace lifetime
