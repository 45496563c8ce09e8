// Decisions of the generic codec (generic.h).
#include "x4/generic.h"

#include "module/draws.h"

#include "codes/parity_codec.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

namespace lifetime {

// Returns 0 restored, 1 DUE, 2 SDC, the coding the other functions here share, from counts alone:
// t wrong unmarked bytes and e marked ones. With parity 4 and radius 2, t = 2, e = 0 gives 0, t =
// 3 gives 1 and t = 5 gives 2.
int symbol_count_verdict(const Module& m, int t, int e)
{
    if (t <= m.radius() && 2 * t + e <= m.parity) {
        return 0;
    }
    return t + e <= m.parity ? 1 : 2;
}

namespace {

const engine::ParityCode& code_of(const Module& m)
{
    // One code per shape, set up on first use. The radius is not part of the key because it is
    // only passed in when a decode is judged.
    static std::map<std::pair<int, int>, std::unique_ptr<engine::ParityCode>> all;
    std::unique_ptr<engine::ParityCode>& c = all[{m.devices, m.parity}];
    if (!c) {
        c = std::make_unique<engine::ParityCode>();
        engine::parity_code_init(*c, m.parity, m.devices);
    }
    return *c;
}

// The strict rule's radius in a codeword with e marked bytes.
int radius_with(const Module& m, int e)
{
    return std::min(m.radius(), engine::parity_default_radius(m.parity, e));
}

// Splits a pattern into the subsets of its bytes that are really wrong, each with its probability
// and a verdict per rule. Where the counts settle the verdict its weight goes into sure; the rest
// is left for draw_unsure to decide by drawing values.
Split compute_split(const Module& m, const Pattern& p)
{
    Split s;
    std::vector<double> zero;
    for (std::uint8_t k : p.marked) {
        Split::Byte b;
        b.marked = true;
        b.index = k;
        s.bytes.push_back(b);
        // A marked byte is right with certainty until a component law below covers it, so subsets
        // that have it wrong get weight 0 and are dropped.
        zero.push_back(1.0);
    }
    for (const Pattern::Byte& pb : p.bytes) {
        std::size_t at = s.bytes.size();
        for (std::size_t j = 0; j < s.bytes.size(); j++) {
            if (s.bytes[j].index == pb.index) {
                at = j;
            }
        }
        if (at == s.bytes.size()) {
            Split::Byte b;
            b.index = pb.index;
            s.bytes.push_back(b);
            zero.push_back(1.0);
        }
        const std::array<double, 256> d = byte_distribution(pb.components);
        zero[at] = d[0];
        double sum = 0;
        for (int v = 1; v < 256; v++) {
            const double pv = d[static_cast<std::size_t>(v)];
            if (pv > 0) {
                // Running sum of the probabilities given that the byte is wrong, which draw_unsure
                // searches. If the components always cancel, d[0] is 1 and no value gets here, so
                // there is no division by zero.
                sum += pv / (1.0 - d[0]);
                s.bytes[at].values.push_back(static_cast<std::uint8_t>(v));
                s.bytes[at].below.push_back(sum);
            }
        }
    }
    const std::size_t n = s.bytes.size();
    const int e = static_cast<int>(p.marked.size());
    // Bit j of set says that bytes[j] is wrong. The loop doubles with every byte, and the shift
    // needs n below 32.
    for (std::uint32_t set = 0; set < (1U << n); set++) {
        Split::Set x;
        x.weight = 1;
        x.nonzero = set;
        int t = 0;
        for (std::size_t j = 0; j < n; j++) {
            if (set >> j & 1U) {
                x.weight *= 1.0 - zero[j];
                t += s.bytes[j].marked ? 0 : 1;
            } else {
                x.weight *= zero[j];
            }
        }
        if (x.weight <= 0) {
            continue;
        }
        // Within 2t + e <= parity the outcome is the same for all values; beyond it 3 means that
        // the values decide. Strict can still refuse inside that bound: with parity 4, e = 0 and a
        // strict radius of 1, t = 2 is restored as-built but a DUE under strict.
        const bool within = set == 0 || 2 * t + e <= m.parity;
        x.verdict[as_built] = within ? 0 : 3;
        x.verdict[bounded] = within ? 0 : 3;
        x.verdict[strict] = within ? (t <= radius_with(m, e) ? 0 : 1) : 3;
        x.verdict[symbol_count] = set == 0 ? 0 : symbol_count_verdict(m, t, e);
        for (int r = 0; r < kAllRules; r++) {
            const int v = x.verdict[r];
            Outcome& o = s.sure[static_cast<std::size_t>(r)];
            if (v == 3) {
                s.by_values[r] = true;
            } else {
                (v == 0 ? o.restored : v == 1 ? o.due : o.sdc) += x.weight;
            }
        }
        s.sets.push_back(x);
    }
    for (int r = 0; r < kAllRules; r++) {
        // All or none restored, exactly, whatever the rounding of the weights.
        bool all = true;
        bool none = true;
        // Verdict 3 counts as not restored here, so restored[r] holds only the share certain
        // without values; a draw may still restore some of the rest.
        for (const Split::Set& x : s.sets) {
            all = all && x.verdict[r] == 0;
            none = none && x.verdict[r] != 0;
        }
        s.restored[r] = all ? 1.0 : none ? 0.0 : s.sure[static_cast<std::size_t>(r)].restored;
    }
    return s;
}

}  // namespace

// Decides one concrete error pattern. The error itself is decoded in place of a received word, so
// a correction is right exactly when it equals the error.
Verdicts generic_verdicts(const Module& m, const unsigned char* error, const std::vector<int>& marked)
{
    const engine::ParityCode& c = code_of(m);
    const int n = m.devices;
    const int e = static_cast<int>(marked.size());
    int t = 0;
    bool any = false;
    for (int i = 0; i < n; i++) {
        any = any || error[i] != 0;
        t += error[i] != 0 && std::find(marked.begin(), marked.end(), i) == marked.end() ? 1 : 0;
    }
    Verdicts v{};
    // Set before the early return below, since this rule looks at counts and not at syndromes.
    v.rule[symbol_count] = any ? symbol_count_verdict(m, t, e) : 0;
    int syn[engine::kMaxParity];
    parity_syndromes(c, error, syn);
    if (parity_syndromes_zero(c, syn)) {
        // A word whose syndromes are zero goes out as it is.
        v.rule[as_built] = v.rule[bounded] = v.rule[strict] = any ? 2 : 0;
        return v;
    }
    int erasures[engine::kMaxParity];
    for (int j = 0; j < e && j < engine::kMaxParity; j++) {
        // The codec names bytes by location, counted from the end of the word; the roots are
        // turned back into indices the same way.
        erasures[j] = n - 1 - marked[static_cast<std::size_t>(j)];
    }
    engine::ParityDecode d;
    parity_decode(c, syn, e, erasures, d);
    // Restored when the correction is the error itself.
    unsigned char fix[256] = {};
    for (int k = 0; k < d.nroots; k++) {
        if (d.roots[k] < n) {
            const int i = n - 1 - d.roots[k];
            fix[i] = static_cast<unsigned char>(fix[i] ^ d.values[k]);
        }
    }
    const bool right = std::equal(fix, fix + n, error);
    const std::pair<int, engine::ParityRule> rules[] = {{as_built, engine::ParityRule::as_built},
                                                        {bounded, engine::ParityRule::bounded},
                                                        {strict, engine::ParityRule::strict}};
    // One decode serves the three rules, which differ only in whether they accept it. An accepted
    // correction that is not the error is an SDC.
    for (const auto& [rule, pr] : rules) {
        if (!parity_rule_accepts(c, pr, radius_with(m, e), syn, d)) {
            v.rule[rule] = 1;
        } else {
            v.rule[rule] = right ? 0 : 2;
        }
    }
    return v;
}

const Split& split_of(const Module& m, const std::vector<std::uint8_t>& key)
{
    // The radius belongs in the key because the strict and symbol-count verdicts depend on it. Map
    // entries do not move, so returned references stay valid as the cache grows.
    static std::map<std::pair<std::vector<int>, std::vector<std::uint8_t>>, Split> cache;
    const auto id = std::make_pair(std::vector<int>{m.devices, m.parity, m.radius()}, key);
    auto it = cache.find(id);
    if (it != cache.end()) {
        return it->second;
    }
    return cache.emplace(id, compute_split(m, pattern_of_key(key))).first->second;
}

// Draws an outcome given that the word is not among those surely restored: first a subset by
// weight, then, if its verdict is 3, values for its wrong bytes. The result can therefore still be
// 0.
int draw_unsure(const Module& m, const Split& s, int rule, pcg32_rng* rng)
{
    double unsure = 0;
    for (const Split::Set& x : s.sets) {
        unsure += x.verdict[rule] != 0 ? x.weight : 0.0;
    }
    double u = uniform(rng) * unsure;
    const Split::Set* at = nullptr;
    // With weights 0.5 (verdict 0), 0.3 (1) and 0.2 (3), unsure is 0.5; a uniform of 0.8 gives u =
    // 0.4, which passes the 0.3 and lands in the last set. If rounding leaves u past the end, at
    // stays on the last unsure set.
    for (const Split::Set& x : s.sets) {
        if (x.verdict[rule] != 0) {
            at = &x;
            if (u < x.weight) {
                break;
            }
            u -= x.weight;
        }
    }
    if (at == nullptr) {
        return 0;
    }
    if (at->verdict[rule] != 3) {
        return at->verdict[rule];
    }
    unsigned char error[256] = {};
    std::vector<int> marked;
    for (std::size_t j = 0; j < s.bytes.size(); j++) {
        const Split::Byte& b = s.bytes[j];
        // Marked bytes are listed even when right, because the decoder is given their erasures
        // either way.
        if (b.marked) {
            marked.push_back(b.index);
        }
        if (at->nonzero >> j & 1U) {
            const double w = uniform(rng);
            const auto k = static_cast<std::size_t>(std::upper_bound(b.below.begin(), b.below.end(), w) - b.below.begin());
            // The last running sum can round to just under 1, so the index is held to the last
            // value.
            error[b.index] = b.values[std::min(k, b.values.size() - 1)];
        }
    }
    std::sort(marked.begin(), marked.end());
    return generic_verdicts(m, error, marked).rule[rule];
}

}  // namespace lifetime
