// The fast and plain samplers of lifetimes (samplers.h).
#include "samplers.h"

#include "draws.h"
#include "fault_count.h"

#include "ecc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

namespace lifetime {

namespace {

// The probabilities of a lifetime's events, given its faults: exact over
// the values and the reading order where every codeword of an event fails
// for sure, else with the order drawn.
void rao_blackwell(const Module& m, const std::vector<Event>& events, pcg32_rng* rng, Sample& x)
{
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

// Rule outcomes of one word: 0 restored, 1 due, 2 sdc.
struct Verdicts {
    int rule[kRules];
};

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
        t += v != 0 && !marked ? 1 : 0;
    }
    const int e = static_cast<int>(p.marked.size());
    int erasures[NParity];
    for (int j = 0; j < e; j++) {
        erasures[j] = n - 1 - p.marked[static_cast<std::size_t>(j)];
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

// One lifetime's events decided by the codec: the codewords of each event in
// a uniform order, each with its values drawn, until every rule still alive
// has met a codeword it does not restore.
void plain_lifetime(const Module& m, const std::vector<Event>& events, pcg32_rng* rng, Sample& x)
{
    bool alive[kRules] = {true, true, true};
    std::set<std::pair<std::size_t, std::uint64_t>> seen;
    for (const Event& e : events) {
        const int y = year_of(e.time);
        std::uint64_t total = 0;
        for (const Cell& c : e.cells) {
            total += c.count;
        }
        seen.clear();
        while (seen.size() < total && (alive[0] || alive[1] || alive[2])) {
            std::uint64_t i = draw64(rng, total);
            std::size_t c = 0;
            while (i >= e.cells[c].count) {
                i -= e.cells[c].count;
                c++;
            }
            if (!seen.emplace(c, i).second) {
                continue;
            }
            const Verdicts v = run_codec(m, pattern_of_key(e.cells[c].key), rng);
            for (int r = 0; r < kRules; r++) {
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
    Sums s(m.years);
    Sample x;
    std::vector<Fault> faults;
    for (std::uint64_t i = 0; i < count; i++) {
        x.clear(m.years);
        const double u = uniform(&rng);
        const int k = method == Method::fast ? poisson_at_least(rate, from, u * weight) : poisson(rate, u);
        draw_faults(m, k, &rng, faults);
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
    x.clear(m.years);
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

}  // namespace lifetime
