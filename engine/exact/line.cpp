#include "exact/line.h"

#include "ecc.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

namespace {

using ddr5::ChipError;
using ddr5::Fault;
using ddr5::kChips;
using ddr5::kDataChips;
using ddr5::kLineBytes;

constexpr int kSpace = 65536;  // syndrome pairs S0 << 8 | S1
constexpr int kNone = -1;      // no byte changed

// What the codec does with a codeword of errors whose syndromes are s.
struct Correction {
    bool refused = false;
    bool consistent = false;  // accepted, and the corrected word's syndromes are zero
    int chip = kNone;         // the byte changed
    std::uint8_t value = 0;   // XORed into it
};

// The codec's view of one codeword, from the codec itself: each byte's
// syndromes, the check bytes that give any syndrome pair, and the correction
// of every pair.
struct CodecTables {
    std::uint16_t syn[kChips][256];
    std::uint8_t check_of[kSpace][2];  // bytes 8 and 9 alone with syndromes s
    Correction correction[kSpace];
    // The error that leaves the data right after the correction of s
    // (required below), and the chips where it is nonzero.
    std::uint8_t req[kSpace][kChips];
    std::uint16_t req_chips[kSpace];
};

void required(const CodecTables& t, int s, const Correction& c, std::uint8_t req[kChips]);

std::uint16_t syndromes_of(const unsigned char word[kChips])
{
    decode_data(word, kChips);
    return static_cast<std::uint16_t>(synBytes[0] << 8 | synBytes[1]);
}

const CodecTables& codec_tables()
{
    static const std::unique_ptr<CodecTables> t = [] {
        initialize_ecc();
        auto r = std::make_unique<CodecTables>();
        unsigned char word[kChips] = {};
        for (int c = 0; c < kChips; c++) {
            for (int v = 0; v < 256; v++) {
                word[c] = static_cast<unsigned char>(v);
                r->syn[c][v] = syndromes_of(word);
            }
            word[c] = 0;
        }
        // Two positions' syndromes are independent, so bytes 8 and 9 reach
        // every pair exactly once.
        std::vector<bool> seen(kSpace, false);
        for (int a = 0; a < 256; a++) {
            for (int b = 0; b < 256; b++) {
                const std::uint16_t s = r->syn[8][a] ^ r->syn[9][b];
                if (seen[s]) {
                    throw std::logic_error("the check bytes' syndromes repeat");
                }
                seen[s] = true;
                r->check_of[s][0] = static_cast<std::uint8_t>(a);
                r->check_of[s][1] = static_cast<std::uint8_t>(b);
            }
        }
        for (int s = 1; s < kSpace; s++) {
            unsigned char w[kChips] = {};
            w[8] = r->check_of[s][0];
            w[9] = r->check_of[s][1];
            unsigned char before[kChips];
            std::memcpy(before, w, sizeof w);
            decode_data(w, kChips);
            Correction& c = r->correction[s];
            if (correct_errors_erasures(w, kChips, 0, nullptr) == 0) {
                c.refused = true;
                continue;
            }
            for (int i = 0; i < kChips; i++) {
                if (w[i] != before[i]) {
                    if (c.chip != kNone) {
                        throw std::logic_error("a correction changed two bytes");
                    }
                    c.chip = i;
                    c.value = static_cast<std::uint8_t>(w[i] ^ before[i]);
                }
            }
            c.consistent = syndromes_of(w) == 0;
            required(*r, s, c, r->req[s]);
            r->req_chips[s] = 0;
            for (int i = 0; i < kChips; i++) {
                r->req_chips[s] = static_cast<std::uint16_t>(r->req_chips[s] | (r->req[s][i] != 0 ? 1U << i : 0U));
            }
        }
        return r;
    }();
    return *t;
}

// A codeword's outcome, per rule, as counts: zero error; syndromes zero with
// an error (undetected, data wrong); refused; accepted changing chip x (index
// x + 1, 0 for no change), and of those, with every data byte right.
struct Counts {
    std::uint64_t zero = 0;
    std::uint64_t undetected = 0;
    std::uint64_t refused[2] = {0, 0};
    std::uint64_t accepted[2][kChips + 1] = {};
    std::uint64_t right[2][kChips + 1] = {};
};

// The errors that leave the data right after correction c of syndromes s:
// the corrected byte alone on the data, the check bytes whatever gives s.
void required(const CodecTables& t, int s, const Correction& c, std::uint8_t req[kChips])
{
    std::memset(req, 0, kChips);
    std::uint16_t rest = static_cast<std::uint16_t>(s);
    if (c.chip != kNone && c.chip < kDataChips) {
        req[c.chip] = c.value;
        rest = static_cast<std::uint16_t>(rest ^ t.syn[c.chip][c.value]);
    }
    req[8] = t.check_of[rest][0];
    req[9] = t.check_of[rest][1];
}

// One codeword of errors e through the codec's decision.
void score(const CodecTables& t, const std::uint8_t e[kChips], Counts& w)
{
    std::uint16_t s = 0;
    bool any = false;
    for (int c = 0; c < kChips; c++) {
        s = static_cast<std::uint16_t>(s ^ t.syn[c][e[c]]);
        any = any || e[c] != 0;
    }
    if (s == 0) {
        (any ? w.undetected : w.zero)++;
        return;
    }
    const Correction& c = t.correction[s];
    if (c.refused) {
        w.refused[0]++;
        w.refused[1]++;
        return;
    }
    bool right = true;
    for (int i = 0; i < kDataChips; i++) {
        const std::uint8_t after = i == c.chip ? static_cast<std::uint8_t>(e[i] ^ c.value) : e[i];
        right = right && after == 0;
    }
    for (int r = 0; r < 2; r++) {
        if (r == 1 && !c.consistent) {
            w.refused[1]++;
            continue;
        }
        w.accepted[r][c.chip + 1]++;
        w.right[r][c.chip + 1] += right ? 1 : 0;
    }
}

// The factors of a line's products (docs/ddr5.md), per codeword, over the
// codeword's denominator D = 256^(CK chips): 0 P(zero); per rule, from 1 + 25 r,
// +0 P(not refused), +1 P(not refused, data right), +2 + x P(not refused,
// touching no chip or chip x - 1), +13 + x the same with the data right
// (x = 0: touching none).
constexpr int kFactors = 1 + 2 * 25;

// The codewords of one placement: CK chips ck (uniform bytes), and at most
// one chip fixed whose byte is given per codeword.
class Placement {
public:
    // enumerate: every value of the CK bytes through the codec, however many
    // (the check of the method for two or more).
    Placement(const std::vector<int>& ck, int fixed, bool enumerate = false)
        : ck_(ck), fixed_(fixed), enumerate_(enumerate || ck.size() < 2)
    {
        mpz_ui_pow_ui(denominator_.get_mpz_t(), 256, static_cast<unsigned long>(ck_.size()));
        unit_ = 1;
        if (enumerate_) {
            return;
        }
        // The syndromes are uniform over all pairs whatever the fixed byte;
        // only the right corrections depend on it.
        mpz_ui_pow_ui(unit_.get_mpz_t(), 256, static_cast<unsigned long>(ck_.size() - 2));
        const CodecTables& t = codec_tables();
        common_.undetected = 1;  // s = 0, in units of unit_, zero errors included
        unsigned open = 0;  // where the required error may be nonzero
        for (const int c : ck_) {
            open |= 1U << static_cast<unsigned>(c);
        }
        if (fixed_ != kNone) {
            open |= 1U << static_cast<unsigned>(fixed_);
        }
        for (int s = 1; s < kSpace; s++) {
            const Correction& c = t.correction[s];
            if (c.refused) {
                common_.refused[0]++;
                common_.refused[1]++;
                continue;
            }
            const bool fits = (t.req_chips[s] & ~open) == 0;
            const int key = fixed_ == kNone ? 0 : t.req[s][fixed_];
            for (int r = 0; r < 2; r++) {
                if (r == 1 && !c.consistent) {
                    common_.refused[1]++;
                    continue;
                }
                common_.accepted[r][c.chip + 1]++;
                right_[r][key][c.chip + 1] += fits ? 1 : 0;
            }
        }
    }

    // The factors of a codeword whose fixed byte is v (0 without one).
    const std::array<mpz_class, kFactors>& factors(int v)
    {
        auto it = cache_.find(v);
        if (it != cache_.end()) {
            return it->second;
        }
        const CodecTables& t = codec_tables();
        // zero and right are in units of 1, the rest in units of unit_.
        Counts w;
        mpz_class zero_undetected;
        if (!enumerate_) {
            w = common_;
            w.zero = v == 0 ? 1 : 0;
            for (int r = 0; r < 2; r++) {
                for (int x = 0; x <= kChips; x++) {
                    w.right[r][x] = right_[r][v][x];
                }
            }
            zero_undetected = unit_;
        } else {
            std::uint8_t e[kChips] = {};
            if (fixed_ != kNone) {
                e[fixed_] = static_cast<std::uint8_t>(v);
            }
            const std::uint64_t values = 1ULL << (8 * ck_.size());
            for (std::uint64_t u = 0; u < values; u++) {
                for (std::size_t i = 0; i < ck_.size(); i++) {
                    e[ck_[i]] = static_cast<std::uint8_t>(u >> (8 * i));
                }
                score(t, e, w);
            }
            zero_undetected = w.zero + w.undetected;
        }
        std::array<mpz_class, kFactors> f;
        f[0] = static_cast<unsigned long>(w.zero);
        for (int r = 0; r < 2; r++) {
            const int base = 1 + 25 * r;
            f[static_cast<std::size_t>(base)] = denominator_ - unit_ * static_cast<unsigned long>(w.refused[r]);
            mpz_class right = static_cast<unsigned long>(w.zero);
            for (int x = 0; x <= kChips; x++) {
                right += static_cast<unsigned long>(w.right[r][x]);
            }
            f[static_cast<std::size_t>(base + 1)] = right;
            const mpz_class none = zero_undetected + unit_ * static_cast<unsigned long>(w.accepted[r][0]);
            const unsigned long right_none = static_cast<unsigned long>(w.zero + w.right[r][0]);
            for (int x = 0; x <= kChips; x++) {
                f[static_cast<std::size_t>(base + 2 + x)] =
                    x == 0 ? none : none + unit_ * static_cast<unsigned long>(w.accepted[r][x]);
                f[static_cast<std::size_t>(base + 13 + x)] =
                    right_none + (x == 0 ? 0UL : static_cast<unsigned long>(w.right[r][x]));
            }
        }
        return cache_.emplace(v, std::move(f)).first->second;
    }

    // The powers 0..8 of the factors of a codeword without a fixed byte.
    const std::array<std::array<mpz_class, kLineBytes + 1>, kFactors>& powers()
    {
        if (powers_.empty()) {
            powers_.resize(1);
            const std::array<mpz_class, kFactors>& f = factors(0);
            for (int i = 0; i < kFactors; i++) {
                mpz_class p = 1;
                for (int k = 0; k <= kLineBytes; k++) {
                    powers_[0][static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = p;
                    p *= f[static_cast<std::size_t>(i)];
                }
            }
        }
        return powers_[0];
    }

    const mpz_class& denominator() const { return denominator_; }

    // Whether factor i depends on the fixed byte: with two or more CK chips
    // only P(zero) and those of the data right do (the syndromes are uniform).
    bool varies(int i) const
    {
        if (enumerate_) {
            return true;
        }
        const int j = (i - 1) % 25;
        return i == 0 || j == 1 || j >= 13;
    }

private:
    std::vector<int> ck_;
    int fixed_;
    bool enumerate_;
    mpz_class denominator_;
    mpz_class unit_;
    Counts common_;
    std::uint32_t right_[2][256][kChips + 1] = {};
    std::map<int, std::array<mpz_class, kFactors>> cache_;
    std::vector<std::array<std::array<mpz_class, kLineBytes + 1>, kFactors>> powers_;
};

// Numerators over D^8 of [line rule][rule][outcome].
struct LineSums {
    mpz_class n[ddr5::kLineRules][2][ddr5::kLineOutcomes];
};

// One line whose codewords have the fixed bytes in nonzero (the others none),
// weighed by weight: the outcomes from products over the codewords of
// P(all zero), P(none refused), P(none refused, data right), and the same
// with every correction in one chip (docs/ddr5.md).
void add_line(Placement& place, const std::vector<int>& nonzero, const mpz_class& weight, LineSums& sums)
{
    const auto& pw = place.powers();
    const std::size_t rest = kLineBytes - nonzero.size();
    std::vector<const std::array<mpz_class, kFactors>*> fs;
    for (const int v : nonzero) {
        fs.push_back(&place.factors(v));
    }
    auto product = [&](int i) {
        if (!place.varies(i)) {
            return pw[static_cast<std::size_t>(i)][kLineBytes];
        }
        mpz_class p = pw[static_cast<std::size_t>(i)][rest];
        for (const auto* f : fs) {
            p *= (*f)[static_cast<std::size_t>(i)];
        }
        return p;
    };
    mpz_class total = pw[1][0];  // 1
    for (int k = 0; k < kLineBytes; k++) {
        total *= place.denominator();
    }
    const mpz_class clean = product(0);
    for (int r = 0; r < 2; r++) {
        const int base = 1 + 25 * r;
        const mpz_class no_refusal = product(base);
        const mpz_class all_right = product(base + 1);
        // One chip: the union over x of "every correction in x", which meet
        // in "no correction at all".
        mpz_class one_no_refusal = -(kChips - 1) * product(base + 2);
        mpz_class one_right = -(kChips - 1) * product(base + 13);
        for (int x = 1; x <= kChips; x++) {
            one_no_refusal += product(base + 2 + x);
            one_right += product(base + 13 + x);
        }
        const mpz_class* by_rule[2][2] = {{&no_refusal, &all_right}, {&one_no_refusal, &one_right}};
        for (int lr = 0; lr < ddr5::kLineRules; lr++) {
            const mpz_class& nr = *by_rule[lr][0];
            const mpz_class& ok = *by_rule[lr][1];
            mpz_class* out = sums.n[lr][r];
            out[static_cast<int>(ddr5::Line::clean)] += weight * clean;
            out[static_cast<int>(ddr5::Line::dce)] += weight * (ok - clean);
            out[static_cast<int>(ddr5::Line::sdc)] += weight * (nr - ok);
            out[static_cast<int>(ddr5::Line::due)] += weight * (total - nr);
        }
    }
}

// The fixed chip's patterns after the on-die decoder, each equally likely.
std::vector<ChipError> fixed_patterns(const Scenario& s, Fault f)
{
    const int nbits = ddr5::chip_bits(s.on_die);
    const ddr5::Decoder decoder(s.on_die.columns);
    std::vector<ChipError> out;
    auto keep = [&](ChipError e) {
        if (s.on_die.present) {
            decoder.decode(e);
        }
        out.push_back(e);
    };
    for (int i = 0; i < nbits; i++) {
        if (f == Fault::SE) {
            ChipError e;
            ddr5::flip(e, i);
            keep(e);
            continue;
        }
        for (int j = i + 1; j < nbits; j++) {
            ChipError e;
            ddr5::flip(e, i);
            ddr5::flip(e, j);
            keep(e);
        }
    }
    return out;
}

// The check columns independent: then a CK chip's data after decoding are
// uniform (docs/ddr5.md).
bool check_columns_independent(const ddr5::Columns& h)
{
    std::uint8_t basis[8] = {};  // basis[b]: a vector whose highest bit is b
    for (int r = 0; r < 8; r++) {
        unsigned v = h[static_cast<std::size_t>(ddr5::kDataBits + r)];
        for (int b = 7; b >= 0 && v != 0; b--) {
            if (((v >> static_cast<unsigned>(b)) & 1U) == 0) {
                continue;
            }
            if (basis[b] == 0) {
                basis[b] = static_cast<std::uint8_t>(v);
                break;
            }
            v ^= basis[b];
        }
        if (v == 0) {
            return false;
        }
    }
    return true;
}

// Two fixed chips and no whole chip (docs/ddr5.md): every codeword is
// deterministic. A codeword touched by one fixed chip alone holds a single
// byte error, which the codec corrects in that chip (checked for every byte
// and chip); so a line's outcome depends only on which chips have such
// codewords and on the verdicts of the codewords both chips touch.

// A chip's pattern in the half read: its nonzero bytes (at most four, as a
// pattern of three flips can gain a fourth from the on-die decoder) and how
// many patterns share them.
constexpr int kMostBytes = 4;

struct Sparse {
    int n = 0;
    std::uint8_t pos[kMostBytes] = {};
    std::uint8_t byte[kMostBytes] = {};
    unsigned mask = 0;
    std::uint64_t count = 0;
};

std::vector<Sparse> sparse_patterns(const std::vector<ChipError>& patterns, int half)
{
    // Each pattern's nonzero bytes packed in 12 bits apiece, k + 1 and the
    // byte, first codeword highest: equal keys, equal bytes.
    std::vector<std::uint64_t> keys;
    keys.reserve(patterns.size());
    for (const ChipError& e : patterns) {
        std::uint64_t key = 0;
        int n = 0;
        for (int k = 0; k < kLineBytes; k++) {
            const unsigned b = ddr5::line_byte(e, half, k);
            if (b != 0) {
                key = key << 12 | static_cast<std::uint64_t>(k + 1) << 8 | b;
                n++;
            }
        }
        if (n > kMostBytes) {
            throw std::logic_error("a chip's pattern has more than four wrong bytes");
        }
        keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<Sparse> out;
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i;
        while (j < keys.size() && keys[j] == keys[i]) {
            j++;
        }
        Sparse p;
        std::uint64_t key = keys[i];
        std::uint8_t pos[kMostBytes];
        std::uint8_t byte[kMostBytes];
        for (; key != 0; key >>= 12) {
            pos[p.n] = static_cast<std::uint8_t>(((key >> 8) & 0xF) - 1);
            byte[p.n] = static_cast<std::uint8_t>(key & 0xFF);
            p.n++;
        }
        for (int a = 0; a < p.n; a++) {  // back in the order of the codewords
            p.pos[a] = pos[p.n - 1 - a];
            p.byte[a] = byte[p.n - 1 - a];
            p.mask |= 1U << p.pos[a];
        }
        p.count = j - i;
        out.push_back(p);
        i = j;
    }
    return out;
}

// The pairs of patterns of one half by what decides their line: pairs
// sharing no codeword by whether each chip has a nonzero byte, the others by
// a key of whether each chip touches a codeword alone and the sorted byte
// pairs (a, b) of the shared codewords, as indices into pairs.
struct PairClasses {
    std::uint64_t disjoint[2][2] = {};  // [first nonempty][second nonempty]
    std::vector<std::uint32_t> pairs;   // a << 8 | b of shared codewords
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;  // key, number of pattern pairs
};

constexpr std::uint32_t kNoPair = 0xFFFFFFFF;

// Counts by a 64-bit key, open addressing: the pairs of a DE chip beside
// one of three flips visit it 4·10^7 times, which a node-based map makes
// the slowest part (most of all in a debug build).
class KeyCounts {
public:
    KeyCounts() : slots_(1U << 16) {}
    void add(std::uint64_t key, std::uint64_t count)
    {
        // A key is never all ones (its pair indices are below 2^16).
        std::size_t i = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 20) & (slots_.size() - 1);
        Slot* slot = slots_.data();
        while (slot[i].key != kEmpty && slot[i].key != key) {
            i = (i + 1) & (slots_.size() - 1);
        }
        if (slot[i].key == kEmpty) {
            slot[i].key = key;
            if (++used_ * 2 > slots_.size()) {
                slot[i].count = count;
                grow();
                return;
            }
        }
        slot[i].count += count;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries() const
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const Slot& s : slots_) {
            if (s.key != kEmpty) {
                out.emplace_back(s.key, s.count);
            }
        }
        return out;
    }

private:
    static constexpr std::uint64_t kEmpty = ~0ULL;
    struct Slot {
        std::uint64_t key = kEmpty;
        std::uint64_t count = 0;
    };
    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        used_ = 0;
        for (const Slot& s : old) {
            if (s.key != kEmpty) {
                add(s.key, s.count);
            }
        }
    }
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// key: bit 0 the first chip alone in a codeword, bit 1 the second, bits 2-3
// the shared codewords' number, then 16 bits per pair index (both bytes
// nonzero: fewer than 65,536 pairs).
PairClasses pair_classes(const std::vector<Sparse>& p1, const std::vector<Sparse>& p2)
{
    PairClasses out;
    std::uint64_t by_support2[256] = {};
    for (const Sparse& w : p2) {
        by_support2[w.mask] += w.count;
    }
    std::uint64_t by_support1[256] = {};
    for (const Sparse& u : p1) {
        by_support1[u.mask] += u.count;
    }
    for (unsigned a = 0; a < 256; a++) {
        for (unsigned b = 0; b < 256; b++) {
            if ((a & b) == 0) {
                out.disjoint[a != 0][b != 0] += by_support1[a] * by_support2[b];
            }
        }
    }
    // The second chip's patterns by each codeword they touch.
    std::vector<std::size_t> at[kLineBytes];
    for (std::size_t j = 0; j < p2.size(); j++) {
        for (int i = 0; i < p2[j].n; i++) {
            at[p2[j].pos[i]].push_back(j);
        }
    }
    std::vector<std::uint32_t> pair_index(kSpace, kNoPair);
    KeyCounts keys;
    for (const Sparse& u : p1) {
        for (int i = 0; i < u.n; i++) {
            const int k = u.pos[i];
            for (const std::size_t j : at[k]) {
                const Sparse& w = p2[j];
                const unsigned shared = u.mask & w.mask;
                if (__builtin_ctz(shared) != k) {
                    continue;  // counted at the first shared codeword
                }
                if (__builtin_popcount(shared) > 3) {
                    throw std::logic_error("two patterns share more than three codewords");
                }
                std::uint32_t idx[3];
                int n = 0;
                for (int a = 0; a < u.n; a++) {
                    for (int b = 0; b < w.n; b++) {
                        if (u.pos[a] == w.pos[b]) {
                            const std::uint32_t ab = static_cast<std::uint32_t>(u.byte[a] << 8 | w.byte[b]);
                            if (pair_index[ab] == kNoPair) {
                                pair_index[ab] = static_cast<std::uint32_t>(out.pairs.size());
                                out.pairs.push_back(ab);
                            }
                            idx[n++] = pair_index[ab];
                        }
                    }
                }
                for (int a = 1; a < n; a++) {  // at most three: sorted in place
                    for (int b = a; b > 0 && idx[b - 1] > idx[b]; b--) {
                        std::swap(idx[b - 1], idx[b]);
                    }
                }
                std::uint64_t key = ((u.mask & ~shared) != 0 ? 1U : 0U) | ((w.mask & ~shared) != 0 ? 2U : 0U) |
                                    static_cast<std::uint64_t>(n) << 2;
                for (int a = 0; a < n; a++) {
                    key |= static_cast<std::uint64_t>(idx[a]) << (4 + 16 * a);
                }
                keys.add(key, u.count * w.count);
            }
        }
    }
    out.keys = keys.entries();
    return out;
}

// One codeword's verdict under a rule.
struct Verdict {
    bool refused = false;
    bool right = false;  // every data byte right after the decoder
    int chip = kNone;    // the byte the decoder changed
};

// The codeword with byte a at chip d1, b at chip d2 and nothing else.
std::array<Verdict, 2> verdict(const CodecTables& t, int d1, int a, int d2, int b)
{
    std::uint8_t e[kChips] = {};
    e[d1] = static_cast<std::uint8_t>(a);
    e[d2] = static_cast<std::uint8_t>(b);
    const std::uint16_t s = static_cast<std::uint16_t>(t.syn[d1][a] ^ t.syn[d2][b]);
    std::array<Verdict, 2> v;
    const Correction& c = t.correction[s];
    if (s != 0 && c.refused) {
        v[0].refused = v[1].refused = true;
        return v;
    }
    bool right = true;
    for (int i = 0; i < kDataChips; i++) {
        const int after = s != 0 && i == c.chip ? e[i] ^ c.value : e[i];
        right = right && after == 0;
    }
    for (int r = 0; r < 2; r++) {
        v[r].right = right;
        v[r].chip = s == 0 ? kNone : c.chip;
        v[r].refused = r == 1 && s != 0 && !c.consistent;
    }
    return v;
}

// Adds the lines of placement (d1, d2) over the classes of one half.
void add_two_fixed(const PairClasses& pc, int d1, int d2, std::uint64_t n[ddr5::kLineRules][2][ddr5::kLineOutcomes])
{
    const CodecTables& t = codec_tables();
    for (const int d : {d1, d2}) {
        for (int a = 1; a < 256; a++) {
            const std::array<Verdict, 2> v = verdict(t, d, a, d == d1 ? d2 : d1, 0);
            if (v[1].refused || !v[1].right || v[1].chip != d) {
                throw std::logic_error("a single byte error was not corrected in its chip");
            }
        }
    }
    constexpr int clean = static_cast<int>(ddr5::Line::clean);
    constexpr int dce = static_cast<int>(ddr5::Line::dce);
    constexpr int due = static_cast<int>(ddr5::Line::due);
    constexpr int sdc = static_cast<int>(ddr5::Line::sdc);
    for (int r = 0; r < 2; r++) {
        n[ddr5::free_rule][r][clean] += pc.disjoint[0][0];
        n[ddr5::one_chip][r][clean] += pc.disjoint[0][0];
        const std::uint64_t one = pc.disjoint[0][1] + pc.disjoint[1][0];
        n[ddr5::free_rule][r][dce] += one + pc.disjoint[1][1];
        n[ddr5::one_chip][r][dce] += one;
        n[ddr5::one_chip][r][due] += pc.disjoint[1][1];  // corrections in both chips
    }
    std::vector<std::array<Verdict, 2>> verdicts;
    verdicts.reserve(pc.pairs.size());
    for (const std::uint32_t ab : pc.pairs) {
        verdicts.push_back(verdict(t, d1, static_cast<int>(ab >> 8), d2, static_cast<int>(ab & 0xFF)));
    }
    for (const auto& [key, count] : pc.keys) {
        const int shared = static_cast<int>((key >> 2) & 3U);
        for (int r = 0; r < 2; r++) {
            bool refused = false;
            bool wrong = false;
            unsigned touched = ((key & 1U) != 0 ? 1U << static_cast<unsigned>(d1) : 0U) |
                               ((key & 2U) != 0 ? 1U << static_cast<unsigned>(d2) : 0U);
            for (int i = 0; i < shared; i++) {
                const Verdict& v = verdicts[(key >> (4 + 16 * i)) & 0xFFFFU][static_cast<std::size_t>(r)];
                refused = refused || v.refused;
                wrong = wrong || !v.right;
                touched |= v.chip == kNone ? 0U : 1U << static_cast<unsigned>(v.chip);
            }
            n[ddr5::free_rule][r][refused ? due : wrong ? sdc : dce] += count;
            const bool one_refused = refused || __builtin_popcount(touched) >= 2;
            n[ddr5::one_chip][r][one_refused ? due : wrong ? sdc : dce] += count;
        }
    }
}

LineRates two_fixed(const std::vector<ChipError>& p1, const std::vector<ChipError>& p2,
                    const std::vector<std::pair<int, int>>& placements)
{
    std::uint64_t n[ddr5::kLineRules][2][ddr5::kLineOutcomes] = {};
    for (int half = 0; half < ddr5::kHalves; half++) {
        const PairClasses pc = pair_classes(sparse_patterns(p1, half), sparse_patterns(p2, half));
        for (const auto& [d1, d2] : placements) {
            add_two_fixed(pc, d1, d2, n);
        }
    }
    mpz_class whole = static_cast<unsigned long>(p1.size());
    whole *= static_cast<unsigned long>(p2.size());
    whole *= static_cast<unsigned long>(placements.size() * ddr5::kHalves);
    LineRates rates;
    for (int lr = 0; lr < ddr5::kLineRules; lr++) {
        for (int r = 0; r < 2; r++) {
            for (int o = 0; o < ddr5::kLineOutcomes; o++) {
                mpq_class q(mpz_class(static_cast<unsigned long>(n[lr][r][o])), whole);
                q.canonicalize();
                rates[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)][static_cast<std::size_t>(o)] = q;
            }
        }
    }
    return rates;
}

// Every pattern of three flips of an on-die chip, after its decoder.
std::vector<ChipError> three_flip_patterns(const Scenario& s)
{
    const int nbits = ddr5::chip_bits(s.on_die);
    const ddr5::Decoder decoder(s.on_die.columns);
    std::vector<ChipError> out;
    for (int i = 0; i < nbits; i++) {
        for (int j = i + 1; j < nbits; j++) {
            for (int k = j + 1; k < nbits; k++) {
                ChipError e;
                ddr5::flip(e, i);
                ddr5::flip(e, j);
                ddr5::flip(e, k);
                decoder.decode(e);
                out.push_back(e);
            }
        }
    }
    return out;
}

// The rates of a DE chip beside a chip of three flips, on die, every ordered
// placement: computed once per matrix and kept.
const LineRates& de_beside_three(const Scenario& s)
{
    static std::vector<std::pair<ddr5::OnDie, std::unique_ptr<LineRates>>> cache;
    for (const auto& [layer, rates] : cache) {
        if (layer == s.on_die) {
            return *rates;
        }
    }
    std::vector<std::pair<int, int>> placements;
    for (int d1 = 0; d1 < kChips; d1++) {
        for (int d2 = 0; d2 < kChips; d2++) {
            if (d1 != d2) {
                placements.emplace_back(d1, d2);
            }
        }
    }
    auto rates = std::make_unique<LineRates>(
        two_fixed(fixed_patterns(s, Fault::DE), three_flip_patterns(s), placements));
    cache.emplace_back(s.on_die, std::move(rates));
    return *cache.back().second;
}

LineRates compute(const Scenario& s)
{
    int ck = 0;
    std::optional<Fault> fixed;
    std::vector<Fault> all_fixed;
    for (const Fault f : s.chip_faults) {
        if (f == Fault::CK) {
            ck++;
        } else if (f == Fault::DE || !s.on_die.present) {
            fixed = f;
            all_fixed.push_back(f);
        }
    }
    if (all_fixed.size() == 2) {
        std::vector<std::pair<int, int>> placements;
        for (int d1 = 0; d1 < kChips; d1++) {
            for (int d2 = 0; d2 < kChips; d2++) {
                if (d1 != d2) {
                    placements.emplace_back(d1, d2);
                }
            }
        }
        return two_fixed(fixed_patterns(s, all_fixed[0]), fixed_patterns(s, all_fixed[1]), placements);
    }
    // Every placement of the fixed chip and of the CK chips, equally likely
    // (the on-die SE chips' places do not matter).
    std::vector<ChipError> patterns = fixed ? fixed_patterns(s, *fixed) : std::vector<ChipError>{ChipError{}};
    // A line depends on its codewords' fixed bytes as a multiset.
    std::map<std::vector<int>, std::uint64_t> classes[ddr5::kHalves];
    for (int half = 0; half < ddr5::kHalves; half++) {
        for (const ChipError& e : patterns) {
            std::vector<int> bytes;
            for (int k = 0; k < kLineBytes; k++) {
                bytes.push_back(ddr5::line_byte(e, half, k));
            }
            bytes.erase(std::remove(bytes.begin(), bytes.end(), 0), bytes.end());
            std::sort(bytes.begin(), bytes.end());
            classes[half][bytes]++;
        }
    }
    mpz_class denominator;
    mpz_ui_pow_ui(denominator.get_mpz_t(), 256, static_cast<unsigned long>(ck));
    LineSums sums;
    std::uint64_t placements = 0;
    for (int d = fixed ? 0 : kNone; d < (fixed ? kChips : kNone + 1); d++) {
        for (unsigned mask = 0; mask < (1U << kChips); mask++) {
            if (__builtin_popcount(mask) != ck || (d != kNone && ((mask >> static_cast<unsigned>(d)) & 1U) != 0)) {
                continue;
            }
            std::vector<int> ck_chips;
            for (int c = 0; c < kChips; c++) {
                if (((mask >> static_cast<unsigned>(c)) & 1U) != 0) {
                    ck_chips.push_back(c);
                }
            }
            placements++;
            Placement place(ck_chips, d);
            for (int half = 0; half < ddr5::kHalves; half++) {
                for (const auto& [bytes, count] : classes[half]) {
                    add_line(place, bytes, mpz_class(static_cast<unsigned long>(count)), sums);
                }
            }
        }
    }
    mpz_class whole;
    mpz_pow_ui(whole.get_mpz_t(), denominator.get_mpz_t(), kLineBytes);
    whole *= static_cast<unsigned long>(patterns.size()) * static_cast<unsigned long>(placements) * ddr5::kHalves;
    LineRates rates;
    for (int lr = 0; lr < ddr5::kLineRules; lr++) {
        for (int r = 0; r < 2; r++) {
            for (int o = 0; o < ddr5::kLineOutcomes; o++) {
                mpq_class q(sums.n[lr][r][o], whole);
                q.canonicalize();
                rates[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)][static_cast<std::size_t>(o)] = q;
            }
        }
    }
    return rates;
}

// q^k, exactly.
mpq_class power(const mpq_class& q, unsigned long k)
{
    mpz_class num;
    mpz_class den;
    mpz_pow_ui(num.get_mpz_t(), q.get_num_mpz_t(), k);
    mpz_pow_ui(den.get_mpz_t(), q.get_den_mpz_t(), k);
    mpq_class out(num, den);
    out.canonicalize();
    return out;
}

mpq_class rational_of(const std::string& text)
{
    const Decimal d = decimal_of(text);
    mpz_class pow10;
    mpz_ui_pow_ui(pow10.get_mpz_t(), 10, static_cast<unsigned long>(d.scale < 0 ? -d.scale : d.scale));
    mpq_class p{mpz_class(d.digits)};
    if (d.scale >= 0) {
        p /= pow10;
    } else {
        p *= pow10;
    }
    p.canonicalize();
    return p;
}

// The patterns of weight w (0..n) of one chip, counted over both halves,
// whose half read is clean after the on-die decoder: its flips all outside
// the half read and their syndrome no column of it, or exactly one inside
// and the others' syndrome zero (the decoder restores that one). Without
// the layer: every flip outside the half read.
std::vector<mpz_class> clean_alone_counts(const Scenario& s)
{
    const int n = ddr5::chip_bits(s.on_die);
    std::vector<mpz_class> out(static_cast<std::size_t>(n + 1), 0);
    constexpr int kHalfBits = ddr5::kDataBits / ddr5::kHalves;
    for (int half = 0; half < ddr5::kHalves; half++) {
        if (!s.on_die.present) {
            for (int w = 0; w <= kHalfBits; w++) {
                mpz_class c;
                mpz_bin_uiui(c.get_mpz_t(), kHalfBits, static_cast<unsigned long>(w));
                out[static_cast<std::size_t>(w)] += c;
            }
            continue;
        }
        // by[k][s]: the k-subsets of the bits outside the half read whose
        // syndrome is s.
        const int outside = n - kHalfBits;
        std::vector<std::array<mpz_class, 256>> by(static_cast<std::size_t>(outside + 1));
        for (auto& row : by) {
            row.fill(0);
        }
        by[0][0] = 1;
        bool inside[256] = {};
        int seen = 0;
        for (int j = 0; j < n; j++) {
            const std::uint8_t col = s.on_die.columns[static_cast<std::size_t>(j)];
            if (j >= kHalfBits * half && j < kHalfBits * (half + 1)) {
                inside[col] = true;
                continue;
            }
            for (int k = seen; k >= 0; k--) {
                for (int v = 0; v < 256; v++) {
                    if (by[static_cast<std::size_t>(k)][static_cast<std::size_t>(v)] != 0) {
                        by[static_cast<std::size_t>(k + 1)][static_cast<std::size_t>(v ^ col)] +=
                            by[static_cast<std::size_t>(k)][static_cast<std::size_t>(v)];
                    }
                }
            }
            seen++;
        }
        for (int w = 0; w <= n; w++) {
            mpz_class c = 0;
            if (w <= outside) {
                for (int v = 0; v < 256; v++) {
                    c += inside[v] ? mpz_class(0) : by[static_cast<std::size_t>(w)][static_cast<std::size_t>(v)];
                }
            }
            if (w >= 1 && w - 1 <= outside) {
                c += kHalfBits * by[static_cast<std::size_t>(w - 1)][0];
            }
            out[static_cast<std::size_t>(w)] += c;
        }
    }
    return out;
}

BerRates ber_rates(const Scenario& s)
{
    const auto n = static_cast<unsigned long>(ddr5::chip_bits(s.on_die));
    const mpq_class p = rational_of(s.ber);
    const mpq_class q = 1 - p;
    // A chip's chance of exactly 0, 1 and 2 flipped bits among its n.
    const mpq_class w0 = power(q, n);
    const mpq_class w1 = n * p * power(q, n - 1);
    const mpq_class w2 = mpq_class(n * (n - 1) / 2) * p * p * power(q, n - 2);
    // Quiet: nothing reaches the rank code (with the layer one flip is
    // restored). Light: one of the chip-fault patterns, uniform given the
    // weight (SE without the layer, DE).
    const mpq_class quiet = s.on_die.present ? mpq_class(w0 + w1) : w0;
    std::vector<std::pair<Fault, mpq_class>> light;
    if (!s.on_die.present) {
        light.emplace_back(Fault::SE, w1);
    }
    light.emplace_back(Fault::DE, w2);

    BerRates out;
    for (auto& by_rule : out.sum) {
        for (auto& by_outcome : by_rule) {
            by_outcome.fill(mpq_class(0));
        }
    }
    const mpq_class all_quiet = power(quiet, kChips);
    mpq_class covered = all_quiet;
    mpq_class pairs = 0;
    auto add_rates = [&](const LineRates& rates, bool one_chip, const mpq_class& weight) {
        for (int lr = 0; lr < ddr5::kLineRules; lr++) {
            for (int r = 0; r < 2; r++) {
                for (int o = 0; o < ddr5::kLineOutcomes; o++) {
                    const auto l = static_cast<std::size_t>(lr);
                    const auto ru = static_cast<std::size_t>(r);
                    const auto oi = static_cast<std::size_t>(o);
                    // One chip's error alone is always corrected (a single
                    // byte per codeword): the bound on due and sdc rests on it.
                    if (one_chip && o >= static_cast<int>(ddr5::Line::due) && rates[l][ru][oi] != 0) {
                        throw std::logic_error("ddr5: one chip's error left a line refused or wrong");
                    }
                    out.sum[l][ru][oi] += weight * rates[l][ru][oi];
                }
            }
        }
        covered += weight;
    };
    auto add = [&](const std::vector<Fault>& faults, const mpq_class& weight) {
        Scenario item;
        item.stack = Stack::ddr5;
        item.length = kChips;
        item.model = Model::pattern;
        item.on_die = s.on_die;
        item.chip_faults = faults;
        const std::optional<LineRates>& rates = line_exact_rates(item);
        if (!rates) {
            throw std::logic_error("ddr5: the chip-fault rates of a --ber term are not exact");
        }
        add_rates(*rates, faults.size() == 1, weight);
    };
    out.sum[ddr5::free_rule][0][0] += all_quiet;
    out.sum[ddr5::free_rule][1][0] += all_quiet;
    out.sum[ddr5::one_chip][0][0] += all_quiet;
    out.sum[ddr5::one_chip][1][0] += all_quiet;
    const mpq_class quiet9 = power(quiet, kChips - 1);
    const mpq_class quiet8 = power(quiet, kChips - 2);
    for (const auto& [f, w] : light) {
        add({f}, kChips * quiet9 * w);
    }
    for (std::size_t i = 0; i < light.size(); i++) {
        for (std::size_t j = i; j < light.size(); j++) {
            // Unordered pairs of chips; two kinds of chip in either order.
            const mpq_class weight = (i == j ? 45 : 90) * quiet8 * light[i].second * light[j].second;
            add({light[i].first, light[j].first}, weight);
            pairs += weight;
        }
    }
    if (s.on_die.present) {
        // A DE chip beside a chip of three flips, in either place.
        const mpq_class w3 = mpq_class(n * (n - 1) * (n - 2) / 6) * power(p, 3) * power(q, n - 3);
        const mpq_class weight = 90 * quiet8 * w2 * w3;
        add_rates(de_beside_three(s), false, weight);
        pairs += weight;
    }
    // One heavy chip alone: never due nor sdc (one byte per codeword), and
    // clean exactly when its half read is.
    const std::vector<mpz_class> clean = clean_alone_counts(s);
    mpq_class heavy = 1 - w0 - w1 - w2;
    mpq_class heavy_clean = 0;
    for (unsigned long w = 3; w <= n; w++) {
        mpz_class c;
        mpz_bin_uiui(c.get_mpz_t(), n, w);
        mpq_class share(clean[w], mpz_class(2 * c));
        share.canonicalize();
        heavy_clean += mpq_class(c) * power(p, w) * power(q, n - w) * share;
    }
    const mpq_class alone = kChips * quiet9;
    for (auto& by_rule : out.sum) {
        for (auto& by_outcome : by_rule) {
            by_outcome[static_cast<std::size_t>(ddr5::Line::clean)] += alone * heavy_clean;
            by_outcome[static_cast<std::size_t>(ddr5::Line::dce)] += alone * (heavy - heavy_clean);
        }
    }
    covered += alone * heavy;
    out.rest = 1 - covered;
    // Lines with at most one chip not quiet are decided (clean or dce) or
    // never due nor sdc; of the rest the pairs of light chips are summed.
    const mpq_class at_most_one = all_quiet + kChips * quiet9 * (1 - quiet);
    out.rest_failing = 1 - at_most_one - pairs;
    out.exact = true;
    for (const auto& by_rule : out.sum) {
        for (const auto& by_outcome : by_rule) {
            for (const int o : {static_cast<int>(ddr5::Line::due), static_cast<int>(ddr5::Line::sdc)}) {
                out.exact = out.exact && 100 * out.rest_failing < by_outcome[static_cast<std::size_t>(o)];
            }
        }
    }
    return out;
}

}  // namespace

const LineRates& line_de_beside_three_rates(const Scenario& s)
{
    return de_beside_three(s);
}

std::vector<mpz_class> line_clean_alone_counts(const Scenario& s)
{
    return clean_alone_counts(s);
}

std::vector<mpq_class> codeword_factors(const std::vector<int>& ck, int fixed, int v, bool enumerate)
{
    Placement place(ck, fixed, enumerate);
    std::vector<mpq_class> out;
    for (const mpz_class& f : place.factors(v)) {
        mpq_class q(f, place.denominator());
        q.canonicalize();
        out.push_back(q);
    }
    return out;
}

LineRates two_fixed_chip_rates(const std::vector<ddr5::ChipError>& first, const std::vector<ddr5::ChipError>& second,
                               const std::vector<std::pair<int, int>>& placements)
{
    return two_fixed(first, second, placements);
}

std::optional<LineRates> compute_line_exact_rates(const Scenario& s)
{
    if (!line_exact_covers(s)) {
        return std::nullopt;
    }
    return compute(s);
}

bool line_exact_covers(const Scenario& s)
{
    if (s.stack != Stack::ddr5 || s.model != Model::pattern) {
        return false;
    }
    int fixed = 0;
    bool ck = false;
    for (const Fault f : s.chip_faults) {
        fixed += f == Fault::DE || (f == Fault::SE && !s.on_die.present) ? 1 : 0;
        ck = ck || f == Fault::CK;
    }
    if (fixed == 2) {
        return !ck;
    }
    return fixed <= 1 && (!ck || !s.on_die.present || check_columns_independent(s.on_die.columns));
}

const std::optional<LineRates>& line_exact_rates(const Scenario& s)
{
    static std::vector<std::pair<Scenario, std::unique_ptr<std::optional<LineRates>>>> cache;
    for (const auto& [key, value] : cache) {
        if (key == s) {
            return *value;
        }
    }
    auto rates = std::make_unique<std::optional<LineRates>>(compute_line_exact_rates(s));
    cache.emplace_back(s, std::move(rates));
    return *cache.back().second;
}

std::optional<BerRates> compute_line_ber_rates(const Scenario& s)
{
    if (s.stack != Stack::ddr5 || s.model != Model::ber) {
        return std::nullopt;
    }
    return ber_rates(s);
}

const std::optional<BerRates>& line_ber_rates(const Scenario& s)
{
    static std::vector<std::pair<Scenario, std::unique_ptr<std::optional<BerRates>>>> cache;
    for (const auto& [key, value] : cache) {
        if (key == s) {
            return *value;
        }
    }
    auto rates = std::make_unique<std::optional<BerRates>>(compute_line_ber_rates(s));
    cache.emplace_back(s, std::move(rates));
    return *cache.back().second;
}

bool line_stratified(const Scenario& s)
{
    if (s.stack != Stack::ddr5 || s.model != Model::ber) {
        return false;
    }
    return !line_ber_rates(s)->exact;
}

void mark_line_rest(std::vector<Scenario>& points)
{
    for (Scenario& s : points) {
        s.draw_rest = line_stratified(s);
    }
}

const mpq_class& ber_bound(const BerRates& r, int outcome)
{
    return outcome >= static_cast<int>(ddr5::Line::due) ? r.rest_failing : r.rest;
}

}  // namespace engine
