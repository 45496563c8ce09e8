// The plain method's lifetimes: every codeword an event brings decided by
// the codec itself, its faults' values keyed by the lifetime, with the
// weak cells of the start of service and of each event (lifetimes.h).
#include "estimate/lifetimes.h"

#include "module/draws.h"
#include "weak/sparse.h"
#include "x4/generic.h"

#include "ecc.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>

namespace lifetime {

namespace {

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

}  // namespace

void plain_lifetime(const Module& m, const std::vector<Event>& events, std::uint64_t key, pcg32_rng* rng, Sample& x,
                    WeakCells* weak)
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

}  // namespace lifetime
