// A single fault's codewords beside weak cells under the generic codec
// (generic_classes.h).
#include "weak/generic_classes.h"

#include "module/draws.h"
#include "weak/terms.h"
#include "x4/generic.h"

#include "pcg_basic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace lifetime {

namespace {

// Words drawn per cell (number of other wrong bytes, whether the fault's own
// byte holds weak cells) whose verdict needs the values: more for the
// commonest such cell, which carries nearly all of the drawn part.
constexpr int kLeadWords = 1 << 14;
constexpr int kRestWords = 1 << 10;
// Cells drawn per state of the fault's own byte; rarer ones (by a factor of
// about 8Np each) take the last drawn one's shares.
constexpr int kDrawnLevels = 3;
// Verdict from the counts alone, or 3: it needs the values.
constexpr int kByValues = 3;

// The kinds of part a fault's value lies in: one bit, one beat, the byte.
int kind_of(Component part)
{
    return part < kHalfLow ? 0 : part <= kHalfHigh ? 1 : 2;
}

// The values a fault of this kind of part puts into its byte, over its parts
// (each part equally likely, each value of a part too).
std::vector<std::uint8_t> kind_values(int kind)
{
    std::vector<std::uint8_t> v;
    const std::vector<Component> parts = kind == 0   ? std::vector<Component>{0, 1, 2, 3, 4, 5, 6, 7}
                                          : kind == 1 ? std::vector<Component>{kHalfLow, kHalfHigh}
                                                      : std::vector<Component>{kSymbol};
    for (Component c : parts) {
        for (std::uint8_t x : component_values(c)) {
            v.push_back(x);
        }
    }
    return v;
}

// The verdict on t wrong unmarked bytes and e marked ones where the count
// decides it (within the unique decoding radius, and symbol-count always),
// as the split of x4/generic.h has it.
int count_verdict(const Module& m, int rule, int t, int e)
{
    if (t == 0) {
        return 0;
    }
    if (rule == symbol_count) {
        return symbol_count_verdict(m, t, e);
    }
    if (2 * t + e > m.parity) {
        return kByValues;
    }
    if (rule == strict) {
        return t <= std::min(m.radius(), (m.parity - e) / 2) ? 0 : 1;
    }
    return 0;
}

// Per rule, joint with the start being survived: the start restored, the
// arrival's DUE and SDC, the marking scrub's DUE and SDC.
struct Joint {
    double ok = 0;
    double due = 0;
    double sdc = 0;
    double mdue = 0;
    double msdc = 0;
};
using Joints = std::array<Joint, kAllRules>;

// One cell decided from the counts, per rule (false where it needs values):
// t others wrong, the own byte wrong or not. A start restored by the count
// has t + 1 (own) or t bytes within the radius, and the arrival (the fault's
// byte wrong, or right where its value cancels the weak one) as few, or one
// more where the own byte was right: so the arrival's verdict is that of
// t + 1 wrong bytes either way.
bool count_cell(const Module& m, int rule, int t, bool own, Joint& j)
{
    const int start = count_verdict(m, rule, t + (own ? 1 : 0), 0);
    if (start == kByValues) {
        return false;
    }
    j = Joint{};
    if (start != 0) {
        return true;  // refused or wrong at the start: never comes to the fault
    }
    j.ok = 1;
    const int arrival = count_verdict(m, rule, t + 1, 0);
    const int mark = count_verdict(m, rule, t, 1);
    if (arrival == kByValues || mark == kByValues) {
        return false;
    }
    j.due = arrival == 1;
    j.sdc = arrival == 2;
    j.mdue = mark == 1;
    j.msdc = mark == 2;
    return true;
}

// A cell from drawn words: the device, the t other wrong bytes and every
// wrong byte's weak value drawn, the fault's value among the kind's, each
// read through the codec.
Joints drawn_cell(const Module& m, int t, bool own, const std::vector<double>& below,
                  const std::vector<std::uint8_t>& values, int words, pcg32_rng* rng)
{
    const int n = m.devices;
    Joints out{};
    const auto weak_value = [&]() {
        const double u = uniform(rng) * below.back();
        return static_cast<unsigned char>(std::lower_bound(below.begin(), below.end(), u) - below.begin() + 1);
    };
    for (int k = 0; k < words; k++) {
        unsigned char error[256] = {};
        const int d = draw(rng, n);
        for (int placed = 0; placed < t;) {
            const int i = draw(rng, n);
            if (i != d && error[i] == 0) {
                error[i] = weak_value();
                placed++;
            }
        }
        if (own) {
            error[d] = weak_value();
        }
        const Verdicts start = generic_verdicts(m, error, {});
        bool any = false;
        for (int r = 0; r < kAllRules; r++) {
            any = any || start.rule[r] == 0;
        }
        if (!any) {
            continue;
        }
        const unsigned char weak_d = error[d];
        error[d] = static_cast<unsigned char>(weak_d ^ values[static_cast<std::size_t>(draw(rng, static_cast<int>(values.size())))]);
        const Verdicts arrival = generic_verdicts(m, error, {});
        error[d] = weak_d;
        const Verdicts mark = generic_verdicts(m, error, {d});
        for (int r = 0; r < kAllRules; r++) {
            if (start.rule[r] != 0) {
                continue;
            }
            Joint& j = out[static_cast<std::size_t>(r)];
            j.ok += 1.0 / words;
            if (arrival.rule[r] != 0) {
                (arrival.rule[r] == 1 ? j.due : j.sdc) += 1.0 / words;
            }
            if (mark.rule[r] != 0) {
                (mark.rule[r] == 1 ? j.mdue : j.msdc) += 1.0 / words;
            }
        }
    }
    return out;
}

// The marking scrub's read of a word with one other wrong byte and the own
// byte right, exactly: every device d erased, other byte i and weak value
// (N (N - 1) 255 reads), in place of the drawn shares of that cell.
void enumerate_mark(const Module& m, const std::array<double, 256>& wrong, Joints& cell)
{
    const int n = m.devices;
    const double pair = 1.0 / (static_cast<double>(n) * (n - 1));
    Joints exact{};
    for (int d = 0; d < n; d++) {
        for (int i = 0; i < n; i++) {
            if (i == d) {
                continue;
            }
            unsigned char error[256] = {};
            for (int w = 1; w < 256; w++) {
                error[i] = static_cast<unsigned char>(w);
                const Verdicts mark = generic_verdicts(m, error, {d});
                for (int r = 0; r < kAllRules; r++) {
                    if (mark.rule[r] != 0) {
                        Joint& j = exact[static_cast<std::size_t>(r)];
                        (mark.rule[r] == 1 ? j.mdue : j.msdc) += pair * wrong[static_cast<std::size_t>(w)];
                    }
                }
            }
        }
    }
    // One wrong byte comes through the start under every rule.
    for (int r = 0; r < kAllRules; r++) {
        cell[static_cast<std::size_t>(r)].mdue = exact[static_cast<std::size_t>(r)].mdue;
        cell[static_cast<std::size_t>(r)].msdc = exact[static_cast<std::size_t>(r)].msdc;
    }
}

GenericFaultWord compute(const Module& m, int kind)
{
    const int n = m.devices;
    const std::array<double, 256> law = weak_byte_law(m.cell_ber);
    double b = 0;
    for (int v = 1; v < 256; v++) {
        b += law[static_cast<std::size_t>(v)];
    }
    std::vector<double> below;
    std::array<double, 256> wrong{};
    double acc = 0;
    for (int v = 1; v < 256; v++) {
        wrong[static_cast<std::size_t>(v)] = law[static_cast<std::size_t>(v)] / b;
        acc += wrong[static_cast<std::size_t>(v)];
        below.push_back(acc);
    }
    const std::vector<std::uint8_t> values = kind_values(kind);
    pcg32_rng rng;
    pcg32_srandom_r(&rng, splitmix(0x5eedfa17U + static_cast<std::uint64_t>(kind)), 0x40);
    Joints sum{};
    for (int own = 0; own < 2; own++) {
        int drawn_levels = 0;
        Joints last{};
        for (int t = 0; t < n; t++) {
            // C(N - 1, t) b^t (1 - b)^(N - 1 - t), the own byte's state beside it.
            const double w = std::exp(std::lgamma(n + 0.0) - std::lgamma(t + 1.0) - std::lgamma(n - t + 0.0) +
                                      t * std::log(b) + (n - 1 - t) * std::log(law[0])) *
                             (own != 0 ? b : law[0]);
            Joints by_count{};
            bool needs = false;
            bool exact[kAllRules];
            for (int r = 0; r < kAllRules; r++) {
                exact[r] = count_cell(m, r, t, own != 0, by_count[static_cast<std::size_t>(r)]);
                needs = needs || !exact[r];
            }
            if (needs && drawn_levels < kDrawnLevels) {
                last = drawn_cell(m, t, own != 0, below, values,
                                  drawn_levels == 0 && own == 0 ? kLeadWords : kRestWords, &rng);
                if (t == 1 && own == 0 && 3 > m.parity) {
                    enumerate_mark(m, wrong, last);  // beside the erasure beyond the radius
                }
                drawn_levels++;
            }
            for (int r = 0; r < kAllRules; r++) {
                const Joint& j = exact[r] ? by_count[static_cast<std::size_t>(r)] : last[static_cast<std::size_t>(r)];
                Joint& s = sum[static_cast<std::size_t>(r)];
                s.ok += w * j.ok;
                s.due += w * j.due;
                s.sdc += w * j.sdc;
                s.mdue += w * j.mdue;
                s.msdc += w * j.msdc;
            }
        }
    }
    GenericFaultWord g;
    for (int r = 0; r < kAllRules; r++) {
        const Joint& s = sum[static_cast<std::size_t>(r)];
        Outcome& a = g.arrival[static_cast<std::size_t>(r)];
        Outcome& k = g.marked[static_cast<std::size_t>(r)];
        if (s.ok > 0) {
            a.due = s.due / s.ok;
            a.sdc = s.sdc / s.ok;
            k.due = s.mdue / s.ok;
            k.sdc = s.msdc / s.ok;
        }
        a.restored = 1 - a.due - a.sdc;
        k.restored = 1 - k.due - k.sdc;
    }
    return g;
}

}  // namespace

const GenericFaultWord& generic_fault_word(const Module& m, Component part)
{
    static std::mutex lock;
    static std::map<std::tuple<int, int, int, double, int>, GenericFaultWord> kept;
    const std::lock_guard<std::mutex> hold(lock);
    const int kind = kind_of(part);
    const auto key = std::make_tuple(m.devices, m.parity, m.radius(), m.cell_ber, kind);
    auto it = kept.find(key);
    if (it == kept.end()) {
        it = kept.emplace(key, compute(m, kind)).first;
    }
    return it->second;
}

}  // namespace lifetime
