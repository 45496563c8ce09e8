// What the codec does with a codeword of known faults: its decision on every
// syndrome pair and erasure set, kept per length and marking, and the exact
// outcome probabilities summed from them over the faults' values.
#include "x4/decide.h"

#include "ecc.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <memory>
#include <stdexcept>

namespace lifetime {

namespace {

constexpr int kSpace = 65536;  // syndrome pairs, S0 in the high byte

// What the codec did with one syndrome pair and erasure set: refused, or the
// bytes it changed and whether the corrected word's syndromes are zero.
struct Decision {
    bool accepted = false;
    bool consistent = false;
    std::uint8_t changed = 0;
    std::uint8_t index[NParity] = {};
    std::uint8_t value[NParity] = {};
};

struct Codec {
    int length = 0;
    // syndrome pair of value v in byte index i: syn[i * 256 + v]
    std::vector<std::uint16_t> syn;
    std::map<std::vector<std::uint8_t>, std::vector<Decision>> decisions;  // by marked bytes
    std::map<std::vector<std::uint8_t>, Outcomes> outcomes;                // by pattern key
    // Without erasures: whether every accepted word had one byte changed,
    // and per syndrome pair 0 zero, 1 refused, 2 consistent, 3 inconsistent.
    bool single = false;
    std::vector<std::uint8_t> verdict;
    // Per byte index i, once needed: the coset of {syndrome of v in byte i}
    // each syndrome pair lies in, and per coset how many of its pairs have
    // each verdict class.
    std::map<int, std::pair<std::vector<std::uint8_t>, std::vector<std::array<std::uint32_t, 4>>>> cosets;
};

struct Wrong {
    std::uint8_t index;
    bool marked;
    std::vector<std::pair<std::uint8_t, double>> values;  // nonzero values, conditional probabilities
    bool every = false;  // every value 1..255 equally often, once values are complete
};

// A byte wrong with every value 1..255 adds to s0 each syndrome of the coset
// s0 + {syndromes of byte i} but s0 itself: its verdict classes are the
// coset's counts less s0's own.
const std::pair<std::vector<std::uint8_t>, std::vector<std::array<std::uint32_t, 4>>>& cosets(Codec& c, int i)
{
    auto it = c.cosets.find(i);
    if (it != c.cosets.end()) {
        return it->second;
    }
    std::vector<std::uint8_t> id(kSpace, 0);
    std::vector<std::uint8_t> seen(kSpace, 0);
    std::vector<std::array<std::uint32_t, 4>> count;
    // When a value's syndrome pair has the value itself as S0 (S0 is the
    // sum of the errors), each coset holds one pair of S0 = 0, whose S1 then
    // names the coset.
    const std::uint16_t* si = &c.syn[static_cast<std::size_t>(i * 256)];
    bool by_s1 = true;
    for (int v = 0; v < 256; v++) {
        by_s1 = by_s1 && si[v] >> 8 == v;
    }
    if (by_s1) {
        count.assign(256, {0, 0, 0, 0});
        for (int s = 0; s < kSpace; s++) {
            const auto k = static_cast<std::uint8_t>((s ^ si[s >> 8]) & 0xFF);
            id[static_cast<std::size_t>(s)] = k;
            count[k][c.verdict[static_cast<std::size_t>(s)]]++;
        }
        return c.cosets.emplace(i, std::make_pair(std::move(id), std::move(count))).first->second;
    }
    for (int s = 0; s < kSpace; s++) {
        if (seen[static_cast<std::size_t>(s)]) {
            continue;
        }
        const auto k = static_cast<std::uint8_t>(count.size());
        count.push_back({0, 0, 0, 0});
        for (int v = 0; v < 256; v++) {
            const auto t = static_cast<std::size_t>(s ^ c.syn[static_cast<std::size_t>(i * 256 + v)]);
            seen[t] = 1;
            id[t] = k;
            count.back()[c.verdict[t]]++;
        }
    }
    return c.cosets.emplace(i, std::make_pair(std::move(id), std::move(count))).first->second;
}

Codec& codec(int length)
{
    static std::map<int, std::unique_ptr<Codec>> all;
    std::unique_ptr<Codec>& c = all[length];
    if (!c) {
        c = std::make_unique<Codec>();
        c->length = length;
        initialize_ecc();
        c->syn.assign(static_cast<std::size_t>(length) * 256, 0);
        std::vector<unsigned char> word(static_cast<std::size_t>(length), 0);
        for (int i = 0; i < length; i++) {
            for (int v = 0; v < 256; v++) {
                word[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v);
                decode_data(word.data(), length);
                c->syn[static_cast<std::size_t>(i * 256 + v)] = static_cast<std::uint16_t>(synBytes[0] << 8 | synBytes[1]);
            }
            word[static_cast<std::size_t>(i)] = 0;
        }
    }
    return *c;
}

const std::vector<Decision>& decisions(Codec& c, const std::vector<std::uint8_t>& marked)
{
    auto it = c.decisions.find(marked);
    if (it != c.decisions.end()) {
        return it->second;
    }
    initialize_ecc();
    int erasures[NParity];
    for (std::size_t j = 0; j < marked.size(); j++) {
        erasures[j] = c.length - 1 - marked[j];
    }
    std::vector<Decision> table(kSpace);
    std::vector<unsigned char> word(static_cast<std::size_t>(c.length), 0);
    for (int s = 1; s < kSpace; s++) {
        synBytes[0] = s >> 8;
        synBytes[1] = s & 0xFF;
        Decision& d = table[static_cast<std::size_t>(s)];
        if (correct_errors_erasures(word.data(), c.length, static_cast<int>(marked.size()), erasures) == 0) {
            continue;
        }
        d.accepted = true;
        int after = s;
        for (int i = 0; i < c.length; i++) {
            const unsigned char v = word[static_cast<std::size_t>(i)];
            if (v != 0) {
                if (d.changed == NParity) {
                    throw std::logic_error("the corrector changed more bytes than it has parity bytes");
                }
                d.index[d.changed] = static_cast<std::uint8_t>(i);
                d.value[d.changed] = v;
                d.changed++;
                after ^= c.syn[static_cast<std::size_t>(i * 256 + v)];
                word[static_cast<std::size_t>(i)] = 0;
            }
        }
        d.consistent = after == 0;
    }
    if (marked.empty()) {
        c.single = true;
        c.verdict.assign(kSpace, 0);
        for (int s = 1; s < kSpace; s++) {
            const Decision& d = table[static_cast<std::size_t>(s)];
            c.single = c.single && (!d.accepted || d.changed == 1);
            c.verdict[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(!d.accepted ? 1 : (d.consistent ? 2 : 3));
        }
    }
    return c.decisions.emplace(marked, std::move(table)).first->second;
}

void add(Outcome& o, double restored, double due, double sdc, double w)
{
    o.restored += w * restored;
    o.due += w * due;
    o.sdc += w * sdc;
}

// In-place Walsh-Hadamard transform of a vector of 2^k doubles.
void walsh_hadamard(std::vector<double>& a)
{
    for (std::size_t h = 1; h < a.size(); h *= 2) {
        for (std::size_t i = 0; i < a.size(); i += 2 * h) {
            for (std::size_t j = i; j < i + h; j++) {
                const double x = a[j];
                const double y = a[j + h];
                a[j] = x + y;
                a[j + h] = x - y;
            }
        }
    }
}

// Whether a wrong byte takes every value 1..255 equally often.
bool every_value(const Wrong& b)
{
    if (b.values.size() != 255) {
        return false;
    }
    for (const auto& vp : b.values) {
        if (std::fabs(vp.second - 1.0 / 255) > 1e-15) {
            return false;
        }
    }
    return true;
}

// The codec's outcomes when exactly the bytes of u are wrong, with their
// conditional distributions; added into o with weight w.
void codec_outcomes(Codec& c, const std::vector<Decision>& table, bool no_erasures, const std::vector<const Wrong*>& u,
                    double w, Outcomes& o)
{
    auto score = [&](int s, double pw, const std::uint8_t* idx, const std::uint8_t* val, std::size_t n) {
        if (s == 0) {
            add(o[as_built], 0, 0, 1, pw);
            add(o[bounded], 0, 0, 1, pw);
            return;
        }
        const Decision& d = table[static_cast<std::size_t>(s)];
        if (!d.accepted) {
            add(o[as_built], 0, 1, 0, pw);
            add(o[bounded], 0, 1, 0, pw);
            return;
        }
        bool restored = d.changed == n;
        for (std::size_t j = 0; restored && j < n; j++) {
            bool found = false;
            for (int k = 0; k < d.changed; k++) {
                found = found || (d.index[k] == idx[j] && d.value[k] == val[j]);
            }
            restored = found;
        }
        if (restored) {
            add(o[as_built], 1, 0, 0, pw);
            add(o[bounded], 1, 0, 0, pw);
            return;
        }
        add(o[as_built], 0, 0, 1, pw);
        add(o[bounded], 0, d.consistent ? 0 : 1, d.consistent ? 1 : 0, pw);
    };
    const auto syn = [&](std::uint8_t i, std::uint8_t v) { return c.syn[static_cast<std::size_t>(i * 256 + v)]; };
    if (u.size() == 1) {
        for (const auto& [v, p] : u[0]->values) {
            score(syn(u[0]->index, v), w * p, &u[0]->index, &v, 1);
        }
        return;
    }
    if (u.size() == 2 && no_erasures && c.single) {
        // Without erasures a correction changes one byte, so two wrong bytes
        // are never restored: only the verdict's class matters.
        double by[4] = {0, 0, 0, 0};
        const Wrong* outer = u[0];
        const Wrong* inner = u[1];
        if (outer->every && !inner->every) {
            std::swap(outer, inner);
        }
        if (inner->every) {
            const auto& [id, count] = cosets(c, inner->index);
            for (const auto& [v0, p0] : outer->values) {
                const std::size_t s0 = syn(outer->index, v0);
                const std::array<std::uint32_t, 4>& n = count[id[s0]];
                for (std::uint8_t k = 0; k < 4; k++) {
                    by[k] += p0 * (n[k] - (c.verdict[s0] == k ? 1 : 0)) / 255.0;
                }
            }
            add(o[as_built], 0, by[1], by[0] + by[2] + by[3], w);
            add(o[bounded], 0, by[1] + by[3], by[0] + by[2], w);
            return;
        }
        const std::uint16_t* syn1 = &c.syn[static_cast<std::size_t>(u[1]->index * 256)];
        for (const auto& [v0, p0] : u[0]->values) {
            const int s0 = syn(u[0]->index, v0);
            double row[4] = {0, 0, 0, 0};
            for (const auto& [v1, p1] : u[1]->values) {
                row[c.verdict[static_cast<std::size_t>(s0 ^ syn1[v1])]] += p1;
            }
            for (int k = 0; k < 4; k++) {
                by[k] += p0 * row[k];
            }
        }
        add(o[as_built], 0, by[1], by[0] + by[2] + by[3], w);
        add(o[bounded], 0, by[1] + by[3], by[0] + by[2], w);
        return;
    }
    if (u.size() == 2) {
        const std::uint8_t idx[2] = {u[0]->index, u[1]->index};
        for (const auto& [v0, p0] : u[0]->values) {
            const int s0 = syn(idx[0], v0);
            for (const auto& [v1, p1] : u[1]->values) {
                const std::uint8_t val[2] = {v0, v1};
                score(s0 ^ syn(idx[1], v1), w * p0 * p1, idx, val, 2);
            }
        }
        return;
    }
    // Three or more wrong bytes are never restored (a correction changes at
    // most two); the syndrome's distribution is the XOR convolution of the
    // bytes' own, as a product of their Walsh-Hadamard transforms.
    std::vector<double> hat(kSpace, 1.0);
    for (const Wrong* b : u) {
        std::vector<double> one(kSpace, 0.0);
        for (const auto& [v, p] : b->values) {
            one[syn(b->index, v)] += p;
        }
        walsh_hadamard(one);
        for (int x = 0; x < kSpace; x++) {
            hat[static_cast<std::size_t>(x)] *= one[static_cast<std::size_t>(x)];
        }
    }
    walsh_hadamard(hat);
    for (int s = 0; s < kSpace; s++) {
        const double p = hat[static_cast<std::size_t>(s)] / kSpace;
        if (p > 0) {
            score(s, w * p, nullptr, nullptr, 3);
        }
    }
}

Outcomes compute(Codec& c, const std::vector<std::uint8_t>& marked, const std::vector<ByteLaw>& laws)
{
    // Every byte that matters: the marked ones (right or wrong) and the covered ones.
    std::vector<Wrong> bytes;
    std::vector<double> zero;
    for (std::uint8_t m : marked) {
        bytes.push_back({m, true, {}, false});
        zero.push_back(1.0);
    }
    for (const ByteLaw& b : laws) {
        std::size_t at = bytes.size();
        for (std::size_t j = 0; j < bytes.size(); j++) {
            if (bytes[j].index == b.index) {
                at = j;
            }
        }
        if (at == bytes.size()) {
            bytes.push_back({b.index, false, {}, false});
            zero.push_back(1.0);
        }
        const std::array<double, 256>& d = b.p;
        zero[at] = d[0];
        double nonzero = 1.0 - d[0];
        for (int v = 1; v < 256; v++) {
            if (d[static_cast<std::size_t>(v)] > 0) {
                bytes[at].values.emplace_back(static_cast<std::uint8_t>(v), d[static_cast<std::size_t>(v)] / nonzero);
            }
        }
    }
    for (Wrong& b : bytes) {
        b.every = every_value(b);
    }
    const std::vector<Decision>& table = decisions(c, marked);
    const int e = static_cast<int>(marked.size());
    Outcomes o;
    const std::size_t n = bytes.size();
    for (std::uint32_t set = 0; set < (1U << n); set++) {
        double w = 1;
        std::vector<const Wrong*> u;
        int t = 0;
        for (std::size_t j = 0; j < n; j++) {
            if (set >> j & 1U) {
                w *= 1.0 - zero[j];
                u.push_back(&bytes[j]);
                t += bytes[j].marked ? 0 : 1;
            } else {
                w *= zero[j];
            }
        }
        if (w <= 0) {
            continue;
        }
        if (2 * t + e <= 2) {
            add(o[symbol_count], 1, 0, 0, w);
        } else {
            add(o[symbol_count], 0, t + e == 2 ? 1 : 0, t + e >= 3 ? 1 : 0, w);
        }
        if (u.empty()) {
            add(o[as_built], 1, 0, 0, w);
            add(o[bounded], 1, 0, 0, w);
        } else {
            codec_outcomes(c, table, marked.empty(), u, w, o);
        }
    }
    return o;
}

// Byte index i wrong by one component, per (i, component), as compute()
// builds it: every value equally likely.
const Wrong& single(Codec& c, int i, Component a)
{
    static std::map<int, std::vector<Wrong>> all;
    std::vector<Wrong>& w = all[c.length];
    if (w.empty()) {
        for (int b = 0; b < c.length; b++) {
            for (int k = 0; k < kComponents; k++) {
                const std::vector<std::uint8_t>& values = component_values(static_cast<Component>(k));
                Wrong x{static_cast<std::uint8_t>(b), false, {}, false};
                for (std::uint8_t v : values) {
                    x.values.emplace_back(v, 1.0 / static_cast<double>(values.size()));
                }
                x.every = every_value(x);
                w.push_back(std::move(x));
            }
        }
    }
    return w[static_cast<std::size_t>(i * kComponents + a)];
}

}  // namespace

Outcomes decide_two(int length, int i, Component a, int j, Component b)
{
    if (i > j) {
        std::swap(i, j);
        std::swap(a, b);
    }
    Codec& c = codec(length);
    const std::vector<Decision>& table = decisions(c, {});
    if (!c.single) {
        Pattern p;
        p.bytes = {{static_cast<std::uint8_t>(i), {a}}, {static_cast<std::uint8_t>(j), {b}}};
        return decide(length, pattern_key(p));
    }
    // A component's value is never zero: both bytes are wrong, two devices.
    Outcomes o;
    add(o[symbol_count], 0, 1, 0, 1.0);
    codec_outcomes(c, table, true, {&single(c, i, a), &single(c, j, b)}, 1.0, o);
    return o;
}

const Outcomes& decide(int length, const std::vector<std::uint8_t>& key)
{
    Codec& c = codec(length);
    auto it = c.outcomes.find(key);
    if (it != c.outcomes.end()) {
        return it->second;
    }
    const Pattern p = pattern_of_key(key);
    std::vector<ByteLaw> laws;
    for (const Pattern::Byte& b : p.bytes) {
        laws.push_back({b.index, byte_distribution(b.components)});
    }
    return c.outcomes.emplace(key, compute(c, p.marked, laws)).first->second;
}

Outcomes decide_laws(int length, const std::vector<std::uint8_t>& marked, const std::vector<ByteLaw>& laws)
{
    return compute(codec(length), marked, laws);
}

Outcomes decide_every_byte(int length, const std::array<double, 256>& law)
{
    Codec& c = codec(length);
    decisions(c, {});
    if (!c.single) {
        throw std::logic_error("two wrong bytes may be restored: the word's rate needs more than the syndromes");
    }
    // In the transform each byte's law is law[0] + eps_i(x); the words with
    // two or more wrong bytes are the terms of degree >= 2 of the product,
    // kept apart from those of degree 0 and 1 byte by byte (no cancelling),
    // so that rates far below 1e-16 keep their digits.
    const auto n = static_cast<std::size_t>(length);
    std::vector<double> eps(kSpace);
    std::vector<double> one(kSpace, 0.0);  // degree 1
    std::vector<double> two(kSpace, 0.0);  // degree >= 2
    double none = 1;                       // degree 0
    for (std::size_t i = 0; i < n; i++) {
        std::fill(eps.begin(), eps.end(), 0.0);
        for (int v = 1; v < 256; v++) {
            eps[c.syn[i * 256 + static_cast<std::size_t>(v)]] += law[static_cast<std::size_t>(v)];
        }
        walsh_hadamard(eps);
        for (std::size_t x = 0; x < kSpace; x++) {
            two[x] = two[x] * (law[0] + eps[x]) + one[x] * eps[x];
            one[x] = one[x] * law[0] + none * eps[x];
        }
        none *= law[0];
    }
    walsh_hadamard(two);
    double by[4] = {0, 0, 0, 0};
    for (std::size_t s = 0; s < kSpace; s++) {
        by[c.verdict[s]] += std::max(0.0, two[s] / kSpace);
    }
    Outcomes o;
    o[as_built] = {1.0 - (by[0] + by[1] + by[2] + by[3]), by[1], by[0] + by[2] + by[3]};
    o[bounded] = {o[as_built].restored, by[1] + by[3], by[0] + by[2]};
    // symbol-count: two wrong bytes a DUE, three or more an SDC.
    // The chance a byte is wrong summed from its values: 1 - law[0] is 0 for
    // rates below 1e-17.
    double b = 0;
    for (int v = 1; v < 256; v++) {
        b += law[static_cast<std::size_t>(v)];
    }
    const double clean = std::pow(law[0], static_cast<double>(n));
    const double single = static_cast<double>(n) * b * std::pow(law[0], static_cast<double>(n - 1));
    const double pair = static_cast<double>(n) * static_cast<double>(n - 1) / 2 * b * b * std::pow(law[0], static_cast<double>(n - 2));
    double three = 0;
    double term = pair;
    for (std::size_t t = 3; t <= n; t++) {
        term *= static_cast<double>(n - t + 1) / static_cast<double>(t) * b / law[0];
        three += term;
    }
    o[symbol_count] = {clean + single, pair, three};
    return o;
}

bool two_bytes_never_restored(int length)
{
    Codec& c = codec(length);
    decisions(c, {});
    return c.single;
}

}  // namespace lifetime
