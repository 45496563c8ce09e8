// The DDR5 stack's per-word sums of a class of single faults beside the
// other chips' weak patterns: a uniform chip's verdicts averaged per
// codeword, a known chip's decided on its bytes, a marked chip's with its
// erasure, each kept per layer (sums.h).
#include "ddr5stack/sums.h"

#include "ddr5stack/on_die.h"

#include "run/pool.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace lifetime {

namespace {

namespace d5 = engine::ddr5;

constexpr int kSlots = 4;

// The five sums of one word from its two lines' odds.
void add_word(const LineOdds& l0, const LineOdds& l1, double w, WordSums& out)
{
    for (std::size_t s = 0; s < kSlots; s++) {
        const double f0 = l0.due[s] + l0.sdc[s];
        const double f1 = l1.due[s] + l1.sdc[s];
        auto& o = out[s];
        o[0] += w * (l0.due[s] + l1.due[s]);
        o[1] += w * (l0.sdc[s] + l1.sdc[s]);
        o[2] += w * f0 * f1;
        o[3] += w * (l0.due[s] * f1 + l1.due[s] * f0);
        o[4] += w * (l0.sdc[s] * f1 + l1.sdc[s] * f0);
    }
}

void add_counts(const std::vector<double>& count, double scale, const LineOdds& l0, const LineOdds& l1,
                ClassSums& out)
{
    for (std::size_t wi = 0; wi < count.size(); wi++) {
        if (count[wi] != 0) {
            add_word(l0, l1, scale * count[wi], out.by_weight[wi]);
        }
    }
}

d5::ChipError chip_of(const std::uint64_t data[d5::kHalves])
{
    d5::ChipError e;
    e.data[0] = data[0];
    e.data[1] = data[1];
    return e;
}

// Each error's line bytes, per half: what the loops over chips read.
using Bytes = std::array<std::array<std::uint8_t, d5::kLineBytes>, d5::kHalves>;

std::vector<Bytes> bytes_of(const ChipPatterns& cp)
{
    std::vector<Bytes> out(cp.errors.size());
    for (std::size_t i = 0; i < cp.errors.size(); i++) {
        const d5::ChipError chip = chip_of(cp.errors[i].data);
        for (int h = 0; h < d5::kHalves; h++) {
            for (int k = 0; k < d5::kLineBytes; k++) {
                out[i][static_cast<std::size_t>(h)][static_cast<std::size_t>(k)] = d5::line_byte(chip, h, k);
            }
        }
    }
    return out;
}

// Chip c uniform beside chip j's error: each codeword's verdict averaged
// over c's byte, independently per codeword and half.
void add_uniform(int c, int only, const ChipPatterns& cp, ClassSums& out)
{
    const Factors& alone = uniform_factors(c, c == 0 ? 1 : 0, 0);
    std::array<Product, d5::kLineBytes + 1> power;
    for (int k = 1; k <= d5::kLineBytes; k++) {
        power[static_cast<std::size_t>(k)] = power[static_cast<std::size_t>(k - 1)];
        power[static_cast<std::size_t>(k)].times(alone);
    }
    const std::vector<Bytes> bytes = bytes_of(cp);
    for (int j = 0; j < d5::kChips; j++) {
        // These sums take a second or more in a debug build: a stop must not wait for them.
        engine::stop_point();
        if (j == c || (only >= 0 && j != only)) {
            continue;
        }
        const Factors* row = uniform_row(c, j);
        for (std::size_t i = 0; i < cp.errors.size(); i++) {
            const ChipPatterns::Error& e = cp.errors[i];
            LineOdds odds[d5::kHalves];
            for (int h = 0; h < d5::kHalves; h++) {
                if (e.data[h] == 0) {
                    continue;  // c alone in this line: corrected
                }
                const auto& line = bytes[i][static_cast<std::size_t>(h)];
                const auto wrong = static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](std::uint8_t v) { return v != 0; }));
                Product p = power[d5::kLineBytes - wrong];
                for (std::uint8_t v : line) {
                    if (v != 0) {
                        p.times(row[v]);
                    }
                }
                odds[h] = line_odds(p);
            }
            add_counts(e.count, 1.0, odds[0], odds[1], out);
        }
    }
}

// Where chip c's error is nonzero: per half, the mask of its bytes.
std::array<unsigned, d5::kHalves> byte_mask(const d5::ChipError& e)
{
    std::array<unsigned, d5::kHalves> m{0, 0};
    for (int h = 0; h < d5::kHalves; h++) {
        for (int k = 0; k < d5::kLineBytes; k++) {
            m[static_cast<std::size_t>(h)] |= d5::line_byte(e, h, k) != 0 ? 1U << static_cast<unsigned>(k) : 0U;
        }
    }
    return m;
}

// Chip j's errors as a fixed chip c sees them: its bytes where c's are
// nonzero, and per half whether it is wrong elsewhere there (a codeword it
// holds alone, which the code corrects, changing j). The other chip's
// errors that agree on these are alike beside c.
using Seen = std::vector<std::pair<std::vector<std::uint8_t>, std::vector<double>>>;

Seen seen_by(const ChipPatterns& cp, const std::array<unsigned, d5::kHalves>& mask);

// Kept for the sets of chip_patterns (the same masks recur for every chip).
const Seen& kept_seen(const ChipPatterns& cp, const std::array<unsigned, d5::kHalves>& mask, Seen& own)
{
    if (cp.id == 0) {
        own = seen_by(cp, mask);
        return own;
    }
    thread_local std::map<std::pair<std::uint64_t, std::array<unsigned, d5::kHalves>>, Seen> kept;
    const auto key = std::make_pair(cp.id, mask);
    auto it = kept.find(key);
    if (it == kept.end()) {
        it = kept.emplace(key, seen_by(cp, mask)).first;
    }
    return it->second;
}

Seen seen_by(const ChipPatterns& cp, const std::array<unsigned, d5::kHalves>& mask)
{
    std::map<std::vector<std::uint8_t>, std::vector<double>> out;
    for (const ChipPatterns::Error& e : cp.errors) {
        const d5::ChipError chip = chip_of(e.data);
        const std::array<unsigned, d5::kHalves> own = byte_mask(chip);
        std::vector<std::uint8_t> k;
        bool any = false;
        for (int h = 0; h < d5::kHalves; h++) {
            if (mask[static_cast<std::size_t>(h)] == 0) {
                continue;
            }
            for (int b = 0; b < d5::kLineBytes; b++) {
                if ((mask[static_cast<std::size_t>(h)] >> static_cast<unsigned>(b) & 1U) != 0) {
                    k.push_back(d5::line_byte(chip, h, b));
                    any = any || k.back() != 0;
                }
            }
            const bool elsewhere = (own[static_cast<std::size_t>(h)] & ~mask[static_cast<std::size_t>(h)]) != 0;
            k.push_back(elsewhere ? 1 : 0);
            any = any || elsewhere;
        }
        if (!any) {
            continue;  // j is wrong only in halves where c is right
        }
        std::vector<double>& c = out[k];
        c.resize(e.count.size(), 0.0);
        for (std::size_t wi = 0; wi < e.count.size(); wi++) {
            c[wi] += e.count[wi];
        }
    }
    return Seen(out.begin(), out.end());
}

// A line of known bytes decided from its codewords' verdicts: per slot
// (bit 2 * line rule + rule), refused or delivered wrong.
struct Decided {
    unsigned due = 0;
    unsigned sdc = 0;
};

Decided decided_line(const std::array<int, 2>* verdicts, int n)
{
    Decided o;
    for (unsigned r = 0; r < 2; r++) {
        bool refused = false;
        bool wrong = false;
        unsigned touched = 0;
        for (int i = 0; i < n; i++) {
            const int v = verdicts[i][r];
            if (v < 0) {
                refused = true;
                continue;
            }
            wrong = wrong || (v & 1) == 0;
            touched |= v / 2 > 0 ? 1U << static_cast<unsigned>(v / 2 - 1) : 0U;
        }
        const bool refused_one = refused || (touched & (touched - 1)) != 0;
        o.due |= (refused ? 1U : 0U) << r | (refused_one ? 1U : 0U) << (2 + r);
        o.sdc |= (!refused && wrong ? 1U : 0U) << r | (!refused_one && wrong ? 1U : 0U) << (2 + r);
    }
    return o;
}

LineOdds odds_of(const Decided& d)
{
    LineOdds o;
    for (unsigned s = 0; s < kSlots; s++) {
        o.due[s] = (d.due >> s & 1U) != 0 ? 1 : 0;
        o.sdc[s] = (d.sdc >> s & 1U) != 0 ? 1 : 0;
    }
    return o;
}

// Chip c's error known (each of errors with its weight) beside chip j's.
void add_fixed(int c, int only, const ChipPatterns& cp, const ChipCase& cc, ClassSums& out)
{
    for (const auto& [ce, weight] : cc.errors) {
        const std::array<unsigned, d5::kHalves> mask = byte_mask(ce);
        if (mask[0] == 0 && mask[1] == 0) {
            continue;  // c right: j alone is corrected
        }
        Seen own;
        const Seen& seen = kept_seen(cp, mask, own);
        // c's bytes where it is wrong, half by half, in the keys' order.
        std::array<std::vector<std::uint8_t>, d5::kHalves> mine;
        for (int h = 0; h < d5::kHalves; h++) {
            for (int b = 0; b < d5::kLineBytes; b++) {
                if ((mask[static_cast<std::size_t>(h)] >> static_cast<unsigned>(b) & 1U) != 0) {
                    mine[static_cast<std::size_t>(h)].push_back(d5::line_byte(ce, h, b));
                }
            }
        }
        for (int j = 0; j < d5::kChips; j++) {
            engine::stop_point();
            if (j == c || (only >= 0 && j != only)) {
                continue;
            }
            const std::array<int, 2> j_alone = pair_verdict(c, 0, j, 1);  // a codeword of j's alone: corrected
            for (const auto& [k, count] : seen) {
                Decided lines[d5::kHalves];
                std::size_t at = 0;
                for (std::size_t h = 0; h < d5::kHalves; h++) {
                    if (mine[h].empty()) {
                        continue;
                    }
                    std::array<int, 2> verdicts[d5::kLineBytes + 1];
                    int n = 0;
                    for (const std::uint8_t u : mine[h]) {
                        verdicts[n++] = pair_verdict(c, u, j, k[at++]);
                    }
                    if (k[at++] != 0) {
                        verdicts[n++] = j_alone;
                    }
                    lines[h] = decided_line(verdicts, n);
                }
                // Most of j's errors beside c are corrected: nothing to add.
                if ((lines[0].due | lines[0].sdc | lines[1].due | lines[1].sdc) != 0) {
                    add_counts(count, weight, odds_of(lines[0]), odds_of(lines[1]), out);
                }
            }
        }
    }
}

// Chip c marked (an erasure, right where no fault covers the word) beside
// chip j's error: each codeword decided on j's byte with c erased.
void add_marked(int c, const ChipPatterns& cp, ClassSums& out)
{
    const std::vector<Bytes> bytes = bytes_of(cp);
    for (int j = 0; j < d5::kChips; j++) {
        engine::stop_point();
        if (j == c) {
            continue;
        }
        for (std::size_t i = 0; i < cp.errors.size(); i++) {
            Decided lines[d5::kHalves];
            for (std::size_t h = 0; h < d5::kHalves; h++) {
                std::array<int, 2> verdicts[d5::kLineBytes];
                int n = 0;
                for (std::uint8_t v : bytes[i][h]) {
                    if (v != 0) {
                        verdicts[n++] = erased_verdict(c, j, v);
                    }
                }
                lines[h] = decided_line(verdicts, n);
            }
            if ((lines[0].due | lines[0].sdc | lines[1].due | lines[1].sdc) != 0) {
                add_counts(cp.errors[i].count, 1.0, odds_of(lines[0]), odds_of(lines[1]), out);
            }
        }
    }
}

struct Kept {
    std::unique_ptr<ClassSums> marked[d5::kChips];
    std::unique_ptr<ClassSums> uniform[d5::kChips];
    std::unique_ptr<ClassSums> nibble[d5::kChips][kWordColumns];
    std::unique_ptr<ClassSums> cell[d5::kChips];
};

std::mutex kept_lock;

Kept& kept_of(const d5::OnDie& layer)
{
    static std::vector<std::pair<d5::OnDie, std::unique_ptr<Kept>>> all;
    for (auto& [l, k] : all) {
        if (l == layer) {
            return *k;
        }
    }
    all.emplace_back(layer, std::make_unique<Kept>());
    return *all.back().second;
}

const ClassSums& kept_sums(std::unique_ptr<ClassSums>& slot, const d5::OnDie& layer, int chip, const ChipCase& cc)
{
    if (!slot) {
        slot = std::make_unique<ClassSums>(class_sums(chip_patterns(layer), chip, cc));
    }
    return *slot;
}

d5::ChipError decoded(const d5::OnDie& layer, d5::ChipError e)
{
    if (layer.present) {
        decoder(layer.columns).decode(e);
    }
    return e;
}

}  // namespace

ClassSums class_sums(const ChipPatterns& cp, int chip, const ChipCase& cc, int only)
{
    ClassSums out;
    out.by_weight.assign(cp.weights.size(), WordSums{});
    if (cc.uniform) {
        add_uniform(chip, only, cp, out);
    } else {
        add_fixed(chip, only, cp, cc, out);
    }
    return out;
}

const ClassSums& uniform_sums(const d5::OnDie& layer, int chip)
{
    const std::lock_guard<std::mutex> hold(kept_lock);
    ChipCase cc;
    cc.uniform = true;
    return kept_sums(kept_of(layer).uniform[chip], layer, chip, cc);
}

const ClassSums& marked_sums(const d5::OnDie& layer, int chip)
{
    const std::lock_guard<std::mutex> hold(kept_lock);
    std::unique_ptr<ClassSums>& slot = kept_of(layer).marked[chip];
    if (!slot) {
        const ChipPatterns& cp = chip_patterns(layer);
        slot = std::make_unique<ClassSums>();
        slot->by_weight.assign(cp.weights.size(), WordSums{});
        add_marked(chip, cp, *slot);
    }
    return *slot;
}

const ClassSums& nibble_sums(const d5::OnDie& layer, int chip, int column)
{
    const std::lock_guard<std::mutex> hold(kept_lock);
    ChipCase cc;
    for (int v = 1; v < 16; v++) {
        d5::ChipError e;
        for (int d = 0; d < 4; d++) {
            if ((v >> d & 1) != 0) {
                d5::flip(e, 4 * column + d);
            }
        }
        cc.errors.emplace_back(decoded(layer, e), 1.0 / 15);
    }
    return kept_sums(kept_of(layer).nibble[chip][column], layer, chip, cc);
}

const ClassSums& cell_sums(const d5::OnDie& layer, int chip)
{
    const std::lock_guard<std::mutex> hold(kept_lock);
    ChipCase cc;
    const int n = d5::chip_bits(layer);
    for (int b = 0; b < n; b++) {
        d5::ChipError e;
        d5::flip(e, b);
        cc.errors.emplace_back(decoded(layer, e), 1.0 / n);
    }
    return kept_sums(kept_of(layer).cell[chip], layer, chip, cc);
}

}  // namespace lifetime
