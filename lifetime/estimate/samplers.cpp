// The fast and plain samplers of lifetimes (samplers.h).
#include "estimate/samplers.h"

#include "ddr5stack/lines.h"
#include "module/draws.h"
#include "estimate/fault_count.h"
#include "x4/generic.h"
#include "weak/sparse.h"

#include "ecc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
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

// The codeword's place as one number: rank < 16, bank < 2^10, row < 2^24,
// pair < 2^19.
std::uint64_t place_of(const Box& w)
{
    return ((static_cast<std::uint64_t>(w.at[0]) << 10U | static_cast<std::uint64_t>(w.at[1])) << 24U |
            static_cast<std::uint64_t>(w.at[2]))
               << 19U |
           static_cast<std::uint64_t>(w.at[3]);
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
    pcg32_rng g;
    pcg32_srandom_r(&g, splitmix(splitmix(lifetime_key ^ splitmix(f.id)) ^ place_of(w)), 0x7a1e);
    return values[pcg32_boundedrand_r(&g, static_cast<std::uint32_t>(values.size()))];
}

// Whether fault f corrupts the codeword at w it covers: always below mode
// row, else with the fault density, drawn once per fault and codeword from a
// stream keyed as its values are.
bool corrupts(const Module& m, std::uint64_t lifetime_key, const Fault& f, const Box& w)
{
    if (f.mode < Mode::row || !m.thinned()) {
        return true;
    }
    const std::uint64_t h = splitmix(splitmix(lifetime_key ^ splitmix(f.id) ^ 0xde45171eULL) ^ place_of(w));
    return static_cast<double>(h >> 11U) * 0x1.0p-53 < m.fault_density;
}

// Whether every living rule restores a codeword with this error for sure:
// one wrong byte, or with more parity as many as each one's radius.
bool weak_sure(const Module& m, const bool* alive, const unsigned char* error)
{
    int t = 0;
    for (int i = 0; i < m.devices; i++) {
        t += error[i] != 0 ? 1 : 0;
    }
    if (t <= 1) {
        return true;
    }
    if (!m.generic()) {
        return false;
    }
    bool sure = true;
    for (int r = 0; r < kAllRules; r++) {
        const int radius = r == strict ? m.radius() : r == symbol_count ? std::min(m.radius(), m.parity / 2) : m.parity / 2;
        sure = sure && (!alive[r] || t <= radius);
    }
    return sure;
}

void add_bits(unsigned char* error, const std::vector<WeakBit>& bits)
{
    for (WeakBit b : bits) {
        error[b / 8] = static_cast<unsigned char>(error[b / 8] ^ (1U << (b % 8U)));
    }
}

// The start of service: every codeword read once with its weak cells. Only
// those with two or more weak bits can fail; they are drawn and read in a
// uniform order, and placed in the module once some rule outlives them.
void weak_start(const Module& m, WeakCells& weak, pcg32_rng* rng, bool* alive, Sample& x)
{
    const int rules = m.rules();
    const auto living = [&] { return alive[0] || alive[1] || alive[2] || alive[3]; };
    const std::uint64_t count = draw_multi_count(weak, rng);
    std::vector<std::vector<WeakBit>> all;
    unsigned char error[256];
    for (std::uint64_t j = 0; j < count && living(); j++) {
        all.push_back(draw_multi_bits(weak, rng));
        std::memset(error, 0, sizeof error);
        add_bits(error, all.back());
        if (weak_sure(m, alive, error)) {
            continue;
        }
        const Verdicts v = run_codec(m, error, {}, rng);
        for (int r = 0; r < rules; r++) {
            if (alive[r] && v.rule[r] != 0) {
                alive[r] = false;
                (v.rule[r] == 1 ? x.due : x.sdc)[static_cast<std::size_t>(r * m.years)] = 1;
                x.causes[static_cast<std::size_t>(r * kCauses + no_fault)] = 1;
            }
        }
    }
    if (living()) {
        place_multi(weak, std::move(all), rng);
    }
}

// One lifetime's events decided by the codec: the codewords of each event in
// a uniform order, each with its faults' values, until every rule still
// alive has met a codeword it does not restore. The events need their states.
// With weak cells (weak not null) the start of service is read first, and
// each event also reads the codewords it brings that hold weak cells; the
// events are then every_event's.
void plain_lifetime(const Module& m, const std::vector<Event>& events, std::uint64_t key, pcg32_rng* rng, Sample& x,
                    WeakCells* weak = nullptr)
{
    const int rules = m.rules();
    bool alive[kAllRules] = {true, true, true, rules > kRules};
    const auto living = [&] { return alive[0] || alive[1] || alive[2] || alive[3]; };
    std::set<std::pair<std::size_t, std::uint64_t>> seen;
    unsigned char error[256];
    std::vector<int> marked;
    if (weak != nullptr) {
        weak_start(m, *weak, rng, alive, x);
    }
    constexpr std::size_t kExtra = static_cast<std::size_t>(-1);
    for (const Event& e : events) {
        if (!living()) {
            return;
        }
        const int y = year_of(e.time);
        const Codewords words(m, e.state);
        // The event's codewords with weak cells, each with the cell it lies
        // in (kExtra: none, one device's faults alone there).
        std::vector<std::pair<Box, std::size_t>> weak_words;
        if (weak != nullptr) {
            std::map<std::array<int, kAxes>, std::size_t> cell_at;
            for (std::size_t c = 0; c < e.cells.size(); c++) {
                cell_at[{e.cells[c].where.at[0], e.cells[c].where.at[1], e.cells[c].where.at[2], e.cells[c].where.at[3]}] = c;
            }
            for (const Box& w : weak_in_event(m, *weak, e)) {
                std::array<int, kAxes> where{w.at[0], kAll, kAll, kAll};
                for (int a = 1; a < kAxes; a++) {
                    const std::vector<int>& n = words.named[a];
                    where[static_cast<std::size_t>(a)] = std::binary_search(n.begin(), n.end(), w.at[a]) ? w.at[a] : kAll;
                }
                const auto it = cell_at.find(where);
                weak_words.emplace_back(w, it == cell_at.end() ? kExtra : it->second);
            }
        }
        std::vector<std::size_t> extra;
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
            // Weak codewords outside the cells read come on their own.
            extra.clear();
            for (std::size_t j = 0; j < weak_words.size(); j++) {
                const std::size_t c = weak_words[j].second;
                if (c == kExtra || std::find(read.begin(), read.end(), c) == read.end()) {
                    extra.push_back(j);
                }
            }
            for (auto it = seen.begin(); it != seen.end();) {
                it = it->first == kExtra || std::find(read.begin(), read.end(), it->first) != read.end() ? std::next(it)
                                                                                                     : seen.erase(it);
            }
        };
        seen.clear();
        choose();
        while (seen.size() < total + extra.size() && living()) {
            std::uint64_t i = draw64(rng, total + extra.size());
            std::size_t c = kExtra;
            Box w{};
            if (i >= total) {
                const std::uint64_t j = extra[i - total];
                if (!seen.emplace(kExtra, j).second) {
                    continue;
                }
                w = weak_words[j].first;
            } else {
                std::size_t k = 0;
                while (i >= e.cells[read[k]].count) {
                    i -= e.cells[read[k]].count;
                    k++;
                }
                c = read[k];
                if (!seen.emplace(c, i).second) {
                    continue;
                }
                w = words.at(m, e.cells[c], i);
            }
            // A fault that does not corrupt a codeword does not bring it.
            if (e.arrival && !corrupts(m, key, e.fault, w)) {
                continue;
            }
            std::memset(error, 0, sizeof error);
            int covering = 0;
            for (std::size_t f = 0; f < e.state.present.size(); f++) {
                const Box& b = words.boxes[f];
                bool in = true;
                for (int a = 0; a < kAxes && in; a++) {
                    in = b.at[a] == kAll || b.at[a] == w.at[a];
                }
                const Fault& fault = e.state.present[f];
                if (in && corrupts(m, key, fault, w)) {
                    error[fault.device] = static_cast<unsigned char>(error[fault.device] ^ fault_value(key, fault, w));
                    covering++;
                }
            }
            if (weak != nullptr) {
                if (const std::vector<WeakBit>* bits = weak_at(*weak, w)) {
                    add_bits(error, *bits);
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
            const int cause = std::min(covering, static_cast<int>(more_faults));
            for (int r = 0; r < rules; r++) {
                if (alive[r] && v.rule[r] != 0) {
                    alive[r] = false;
                    failed = true;
                    (v.rule[r] == 1 ? x.due : x.sdc)[static_cast<std::size_t>(r * m.years + y - 1)] = 1;
                    // A failure is counted by its pair of modes where two
                    // devices' faults or marks meet in the codeword.
                    if (c != kExtra) {
                        x.pairs[static_cast<std::size_t>(r * kPairs + pair_index(e.cells[c].modes[0], e.cells[c].modes[1]))] = 1;
                    }
                    x.causes[static_cast<std::size_t>(r * kCauses + cause)] = 1;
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

// The cells of an event as a fault density thins them: each fault of mode
// row or larger (a value in 1..255) corrupts each codeword it covers with
// the density, on its own, so a cell's codewords fall into sub-cells by
// which of those faults corrupt them, their numbers drawn (multinomial);
// sub-cells with fewer than two devices wrong or marked are left out.
std::vector<Cell> thin_cells(const Module& m, const std::vector<Cell>& cells, pcg32_rng* rng)
{
    Bits bits{rng};
    std::vector<Cell> out;
    for (const Cell& c : cells) {
        const Pattern p = pattern_of_key(c.key);
        std::vector<std::pair<std::size_t, std::size_t>> thinned;  // (byte, component) of each such fault
        for (std::size_t b = 0; b < p.bytes.size(); b++) {
            for (std::size_t j = 0; j < p.bytes[b].components.size(); j++) {
                if (p.bytes[b].components[j] == kSymbol) {
                    thinned.emplace_back(b, j);
                }
            }
        }
        if (thinned.empty()) {
            out.push_back(c);
            continue;
        }
        const std::uint32_t sets = 1U << thinned.size();
        std::uint64_t left = c.count;
        double mass = 1;
        for (std::uint32_t set = 0; set < sets && left > 0; set++) {
            double w = 1;
            for (std::size_t k = 0; k < thinned.size(); k++) {
                w *= (set >> k & 1U) != 0 ? m.fault_density : 1 - m.fault_density;
            }
            const std::uint64_t n =
                set + 1 == sets || w >= mass ? left
                                             : std::binomial_distribution<std::uint64_t>(left, std::min(1.0, w / mass))(bits);
            mass -= w;
            left -= n;
            if (n == 0) {
                continue;
            }
            Pattern q;
            q.marked = p.marked;
            for (std::size_t b = 0; b < p.bytes.size(); b++) {
                Pattern::Byte byte{p.bytes[b].index, {}};
                for (std::size_t j = 0; j < p.bytes[b].components.size(); j++) {
                    const auto at = std::find(thinned.begin(), thinned.end(), std::make_pair(b, j));
                    if (at == thinned.end() || (set >> (at - thinned.begin()) & 1U) != 0) {
                        byte.components.push_back(p.bytes[b].components[j]);
                    }
                }
                if (!byte.components.empty()) {
                    q.bytes.push_back(std::move(byte));
                }
            }
            // Two or more devices wrong or marked, one of them wrong and not marked.
            std::vector<std::uint8_t> devices = q.marked;
            bool unmarked = false;
            for (const Pattern::Byte& b : q.bytes) {
                if (std::find(devices.begin(), devices.end(), b.index) == devices.end()) {
                    devices.push_back(b.index);
                    unmarked = true;
                }
            }
            if (devices.size() < 2 || !unmarked) {
                continue;
            }
            Cell sub = c;
            sub.count = n;
            sub.key = pattern_key(q);
            out.push_back(std::move(sub));
        }
    }
    return out;
}

std::vector<Event> thinned_events(const Module& m, const std::vector<Event>& events, pcg32_rng* rng)
{
    std::vector<Event> out;
    for (const Event& e : events) {
        Event t;
        t.time = e.time;
        t.cells = thin_cells(m, e.cells, rng);
        if (!t.cells.empty()) {
            out.push_back(std::move(t));
        }
    }
    return out;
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
    const double faulted = at_least(m, 1);
    Sums s(m.years, m.rules());
    Sample x;
    std::vector<Fault> faults;
    WeakCells weak;
    for (std::uint64_t i = 0; i < count; i++) {
        x.clear(m.years, m.rules());
        const double u = uniform(&rng);
        // On the DDR5 stack with weak cells the fast method's weight has two
        // parts: lifetimes of one or more faults, then those of none in
        // which weak cells can fail a line.
        const bool start_only = method == Method::fast && m.ddr5 && m.weak() && u * weight >= faulted;
        const int k = start_only ? 0 : method == Method::fast ? poisson_at_least(rate, from, u * weight) : poisson(rate, u);
        draw_faults(m, k, &rng, faults);
        if (start_only) {
            able_lifetime(m, &rng, x);
        } else if (m.ddr5 && m.weak()) {
            // Weak cells can fail a lifetime of any number of faults, from
            // the start of service on: every lifetime is followed whole.
            const std::uint64_t key = static_cast<std::uint64_t>(pcg32_random_r(&rng)) << 32U | pcg32_random_r(&rng);
            weak_begin(weak, ddr5_weak_geometry(m), key);
            ddr5_lifetime(m, every_event(m, faults), key, &rng, x, &weak);
        } else if (k >= 2 && m.ddr5) {
            const std::uint64_t key = static_cast<std::uint64_t>(pcg32_random_r(&rng)) << 32U | pcg32_random_r(&rng);
            ddr5_lifetime(m, lifetime_events(m, faults, true), key, &rng, x);
        } else if (m.weak()) {
            // Weak cells can fail a lifetime of any number of faults: each
            // is followed as the plain method does (the fast method only
            // those it does not sum).
            const std::uint64_t key = static_cast<std::uint64_t>(pcg32_random_r(&rng)) << 32U | pcg32_random_r(&rng);
            weak_begin(weak, x4_weak_geometry(m), key);
            plain_lifetime(m, every_event(m, faults), key, &rng, x, &weak);
        } else if (k >= 2) {
            const bool plain = method == Method::plain;
            const std::vector<Event> events = lifetime_events(m, faults, plain);
            if (plain) {
                const std::uint64_t key = static_cast<std::uint64_t>(pcg32_random_r(&rng)) << 32U | pcg32_random_r(&rng);
                plain_lifetime(m, events, key, &rng, x);
            } else if (m.thinned()) {
                rao_blackwell(m, thinned_events(m, events, &rng), &rng, x);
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

std::array<double, kAllRules> weak_plain_failure(const Module& m, const std::vector<Fault>& faults, std::uint64_t seed)
{
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, splitmix(seed), 0x2fa3);
    Sample x;
    x.clear(m.years, m.rules());
    WeakCells weak;
    const std::uint64_t key = splitmix(seed ^ 0x3eed);
    if (m.weak()) {
        weak_begin(weak, x4_weak_geometry(m), key);
    }
    plain_lifetime(m, every_event(m, faults), key, &rng, x, m.weak() ? &weak : nullptr);
    return failure_by_last_year(m, x);
}

}  // namespace lifetime
