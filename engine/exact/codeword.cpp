#include "exact/codeword.h"

#include "ecc.h"
#include "run/pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

namespace {

// A loop over the syndrome pairs looks for a stop signal every 256 of them,
// and a transform at each of its 16 steps, so that Ctrl-C ends a computation
// of many seconds (a long word, one marked byte, a single job) within a few
// milliseconds, as it ends trials.
constexpr int kStopEvery = 256;

void stop_if_signalled(int s)
{
    if (s % kStopEvery == 0 && stop_signal() != 0) {
        throw Interrupted(stop_signal());
    }
}

constexpr int kSpace = 65536;  // syndrome pairs, S0 in the high byte

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

int syndrome_pair(const unsigned char word[], int length)
{
    decode_data(word, length);
    return synBytes[0] << 8 | synBytes[1];
}

int parity8(unsigned v)
{
    v ^= v >> 4U;
    v ^= v >> 2U;
    v ^= v >> 1U;
    return static_cast<int>(v & 1U);
}

// In-place Walsh-Hadamard transform over GF(2)^16: out[u] = sum_s (-1)^(u.s) in[s].
void walsh_hadamard(std::vector<std::int32_t>& a)
{
    for (std::size_t h = 1; h < a.size(); h *= 2) {
        stop_if_signalled(0);
        for (std::size_t i = 0; i < a.size(); i += 2 * h) {
            for (std::size_t j = i; j < i + h; j++) {
                const std::int32_t x = a[j];
                const std::int32_t y = a[j + h];
                a[j] = x + y;
                a[j + h] = x - y;
            }
        }
    }
}

mpz_class binomial(long n, long k)
{
    if (k < 0 || n < 0 || k > n) {
        return 0;
    }
    mpz_class r;
    mpz_bin_uiui(r.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
    return r;
}

mpz_class falling(long n, long m)
{
    mpz_class r = 1;
    for (long i = 0; i < m; i++) {
        r *= n - i;
    }
    return r;
}

mpz_class to_mpz(i128 v)
{
    const bool negative = v < 0;
    const u128 m = negative ? -static_cast<u128>(v) : static_cast<u128>(v);
    mpz_class hi(static_cast<unsigned long>(m >> 64U));
    mpz_class r = hi << 64;
    r += mpz_class(static_cast<unsigned long>(m & 0xFFFFFFFFFFFFFFFFULL));
    return negative ? mpz_class(-r) : r;
}

// ---- Byte functionals and their types ---------------------------------------
//
// For a u in GF(2)^16 and a byte index, the map x -> u . S(x at that byte) is
// a linear functional a on byte values; every model's transform depends on u
// only through which functionals its bytes have, and only through these
// features of each: its weight, whether it is zero on the low and on the high
// nibble, and how many pin pairs {d, d+4} it is zero on.

struct TypeInfo {
    int weight;
    bool low_zero;
    bool high_zero;
    int pins_zero;
};

struct Types {
    std::array<std::uint8_t, 256> of{};
    std::vector<TypeInfo> info;
    int zero = 0;  // the type of the zero functional
};

const Types& types()
{
    static const Types t = [] {
        Types r;
        for (unsigned a = 0; a < 256; a++) {
            int pins = 0;
            for (unsigned d = 0; d < 4; d++) {
                pins += (a & ((1U << d) | (1U << (d + 4)))) == 0 ? 1 : 0;
            }
            const TypeInfo ti{__builtin_popcount(a), (a & 0x0FU) == 0, (a & 0xF0U) == 0, pins};
            std::size_t id = 0;
            while (id < r.info.size() &&
                   !(r.info[id].weight == ti.weight && r.info[id].low_zero == ti.low_zero &&
                     r.info[id].high_zero == ti.high_zero && r.info[id].pins_zero == ti.pins_zero)) {
                id++;
            }
            if (id == r.info.size()) {
                r.info.push_back(ti);
            }
            r.of[a] = static_cast<std::uint8_t>(id);
        }
        r.zero = r.of[0];
        return r;
    }();
    return t;
}

// A component's value distribution, transformed at a functional of the
// type, times the component's scale (so that it is an integer).
int component_scale(Component c)
{
    static const int scale[kComponentKinds] = {255, 8, 28, 30, 12};
    return scale[static_cast<int>(c)];
}

int component_transform(Component c, const TypeInfo& t)
{
    const int w = t.weight;
    switch (c) {
    case Component::S: return w == 0 ? 255 : -1;
    case Component::B: return 8 - 2 * w;
    case Component::D: return w * (w - 1) / 2 + (8 - w) * (7 - w) / 2 - w * (8 - w);
    case Component::N: return (t.low_zero ? 15 : -1) + (t.high_zero ? 15 : -1);
    default: return 4 * t.pins_zero - 4;
    }
}

// ---- What depends on the word length alone ------------------------------------

struct Geometry {
    int length = 0;
    int type_count = 0;
    std::vector<std::array<std::uint8_t, 256>> high;  // functional = high[i][u >> 8] ^ low[i][u & 255]
    std::vector<std::array<std::uint8_t, 256>> low;
    std::vector<std::uint8_t> hist;     // [u * type_count + type]: bytes with a functional of that type
    std::vector<std::uint16_t> weight;  // [u]: the functionals' weights summed over the bytes

    std::uint8_t functional(int index, int u) const
    {
        return static_cast<std::uint8_t>(high[static_cast<std::size_t>(index)][static_cast<std::size_t>(u >> 8)] ^
                                         low[static_cast<std::size_t>(index)][static_cast<std::size_t>(u & 255)]);
    }
    int zeros(int u) const { return hist[static_cast<std::size_t>(u * type_count + types().zero)]; }
};

Geometry make_geometry(int length)
{
    initialize_ecc();
    const Types& ty = types();
    Geometry g;
    g.length = length;
    g.type_count = static_cast<int>(ty.info.size());
    g.high.resize(static_cast<std::size_t>(length));
    g.low.resize(static_cast<std::size_t>(length));
    for (int i = 0; i < length; i++) {
        int v[8];
        for (int b = 0; b < 8; b++) {
            std::vector<unsigned char> word(static_cast<std::size_t>(length), 0);  // zero is a codeword
            word[static_cast<std::size_t>(i)] = static_cast<unsigned char>(1U << static_cast<unsigned>(b));
            v[b] = syndrome_pair(word.data(), length);
        }
        for (unsigned x = 0; x < 256; x++) {
            unsigned hi = 0;
            unsigned lo = 0;
            for (int b = 0; b < 8; b++) {
                hi |= static_cast<unsigned>(parity8(x & (static_cast<unsigned>(v[b]) >> 8U))) << static_cast<unsigned>(b);
                lo |= static_cast<unsigned>(parity8(x & (static_cast<unsigned>(v[b]) & 0xFFU))) << static_cast<unsigned>(b);
            }
            g.high[static_cast<std::size_t>(i)][x] = static_cast<std::uint8_t>(hi);
            g.low[static_cast<std::size_t>(i)][x] = static_cast<std::uint8_t>(lo);
        }
    }
    g.hist.assign(static_cast<std::size_t>(kSpace * g.type_count), 0);
    g.weight.assign(kSpace, 0);
    for (int u = 0; u < kSpace; u++) {
        stop_if_signalled(u);
        for (int i = 0; i < length; i++) {
            const std::uint8_t a = g.functional(i, u);
            g.hist[static_cast<std::size_t>(u * g.type_count + ty.of[a])]++;
            g.weight[static_cast<std::size_t>(u)] = static_cast<std::uint16_t>(g.weight[static_cast<std::size_t>(u)] + __builtin_popcount(a));
        }
    }
    return g;
}

// What the codec did with one syndrome pair: its verdict, and the bytes it
// changed (at most NParity: more throws).
struct Decision {
    Verdict verdict = Verdict::undetected;
    int changed = 0;
    int index[NParity] = {};
    unsigned char value[NParity] = {};
};

// word must hold length zero bytes, and holds them again on return.
Decision decide(int s, int length, int nerasures, const int erasures[], unsigned char word[])
{
    synBytes[0] = s >> 8;
    synBytes[1] = s & 0xFF;
    Decision d;
    if (correct_errors_erasures(word, length, nerasures, erasures) == 0) {
        d.verdict = Verdict::refused;
        return d;
    }
    for (int i = 0; i < length; i++) {
        if (word[i] != 0) {
            if (d.changed == NParity) {
                throw std::logic_error("the corrector changed more bytes than it has parity bytes");
            }
            d.index[d.changed] = i;
            d.value[d.changed] = word[i];
            d.changed++;
            word[i] = 0;
        }
    }
    // The received word's syndromes after the correction are s minus the
    // correction's, S0 = sum c_i alpha^L and S1 = sum c_i alpha^2L at location
    // L = length - 1 - i (what decode_data computes for the correction alone).
    int s0 = 0;
    int s1 = 0;
    for (int j = 0; j < d.changed; j++) {
        const int location = length - 1 - d.index[j];
        s0 ^= gmult(d.value[j], gexp[location]);
        s1 ^= gmult(d.value[j], gexp[(2 * location) % 255]);
    }
    d.verdict = (s0 << 8 | s1) == s ? Verdict::consistent : Verdict::inconsistent;
    return d;
}

// Without erasures: the transform of each verdict class, and how many
// consistent corrections change one byte to each value.
struct NoErasure {
    std::array<std::vector<std::int32_t>, kVerdicts> hat;
    std::array<std::uint64_t, 256> corrections{};
};

NoErasure make_no_erasure(int length)
{
    initialize_ecc();
    NoErasure r;
    for (auto& h : r.hat) {
        h.assign(kSpace, 0);
    }
    r.hat[static_cast<int>(Verdict::undetected)][0] = 1;
    std::vector<unsigned char> word(static_cast<std::size_t>(length));
    for (int s = 1; s < kSpace; s++) {
        stop_if_signalled(s);
        const Decision d = decide(s, length, 0, nullptr, word.data());
        r.hat[static_cast<int>(d.verdict)][static_cast<std::size_t>(s)] = 1;
        if (d.verdict == Verdict::consistent) {
            if (d.changed != 1) {
                throw std::logic_error("a correction without erasures changed other than one byte");
            }
            r.corrections[d.value[0]]++;
        }
    }
    for (auto& h : r.hat) {
        walsh_hadamard(h);
    }
    return r;
}

// With one erasure: the transforms of the verdict classes of every erased
// byte, added up by the type of that byte's functional (the marked byte's
// transform depends on u through it), and the consistent corrections that
// change the erased byte: how many change nothing else, and how many change
// one other byte to each value.
struct OneErasure {
    int type_count = 0;
    std::vector<std::int32_t> sum;  // [(class * type_count + type) * kSpace + u]
    std::uint64_t alone = 0;
    std::array<std::uint64_t, 256> with_one{};

    std::int32_t at(int c, int type, int u) const
    {
        return sum[(static_cast<std::size_t>(c * type_count + type)) * kSpace + static_cast<std::size_t>(u)];
    }
};

// A share of the erased bytes: first, first + step, ... of the word. For
// each, the codec runs over all syndrome pairs (its state is global, so
// shares run in worker processes). Only the refused and the inconsistent
// class need sending: the other two follow from them (make_one_erasure).
struct ErasedShare {
    std::vector<std::int32_t> sum;  // [(class * type_count + type) * kSpace + u], class 0 refused, 1 inconsistent
    std::uint64_t alone = 0;
    std::array<std::uint64_t, 256> with_one{};
};
constexpr int kSentClasses = 2;

std::string erased_share(const Geometry& g, int first, int step)
{
    const Types& ty = types();
    const int length = g.length;
    const std::size_t nt = static_cast<std::size_t>(g.type_count);
    ErasedShare r;
    r.sum.assign(kSentClasses * nt * kSpace, 0);
    std::vector<unsigned char> word(static_cast<std::size_t>(length), 0);
    std::vector<std::int32_t> refused(kSpace);
    std::vector<std::int32_t> inconsistent(kSpace);
    for (int index = first; index < length; index += step) {
        const int location = length - 1 - index;
        std::fill(refused.begin(), refused.end(), 0);
        std::fill(inconsistent.begin(), inconsistent.end(), 0);
        for (int s = 1; s < kSpace; s++) {
            stop_if_signalled(s);
            const Decision d = decide(s, length, 1, &location, word.data());
            if (d.verdict == Verdict::refused) {
                refused[static_cast<std::size_t>(s)] = 1;
                continue;
            }
            if (d.verdict == Verdict::inconsistent) {
                inconsistent[static_cast<std::size_t>(s)] = 1;
                continue;
            }
            // Only a correction of the erased byte can undo its error.
            for (int j = 0; j < d.changed; j++) {
                if (d.index[j] != index) {
                    continue;
                }
                if (d.changed == 1) {
                    r.alone++;
                } else {
                    r.with_one[d.value[1 - j]]++;
                }
            }
        }
        walsh_hadamard(refused);
        walsh_hadamard(inconsistent);
        for (int u = 0; u < kSpace; u++) {
            const std::size_t type = ty.of[g.functional(index, u)];
            const auto uu = static_cast<std::size_t>(u);
            r.sum[type * kSpace + uu] += refused[uu];
            r.sum[(nt + type) * kSpace + uu] += inconsistent[uu];
        }
    }
    std::string bytes(reinterpret_cast<const char*>(r.sum.data()), r.sum.size() * sizeof(std::int32_t));
    bytes.append(reinterpret_cast<const char*>(&r.alone), sizeof r.alone);
    bytes.append(reinterpret_cast<const char*>(r.with_one.data()), sizeof r.with_one);
    return bytes;
}

// Adds a share's bytes into the refused and inconsistent classes of r.
void add_erased_share(const std::string& bytes, OneErasure& r)
{
    const std::size_t cells = kSentClasses * static_cast<std::size_t>(r.type_count) * kSpace;
    const std::size_t size = cells * sizeof(std::int32_t) + sizeof(std::uint64_t) * 257;
    if (bytes.size() != size) {
        throw RunError("a worker process sent " + std::to_string(bytes.size()) + " bytes of exact rates, not " +
                       std::to_string(size));
    }
    const std::size_t nt = static_cast<std::size_t>(r.type_count);
    const std::size_t refused_at = static_cast<std::size_t>(Verdict::refused) * nt * kSpace;
    const std::size_t inconsistent_at = static_cast<std::size_t>(Verdict::inconsistent) * nt * kSpace;
    const std::size_t half = cells / 2;
    const char* p = bytes.data();
    for (std::size_t i = 0; i < half; i++) {
        std::int32_t ref;
        std::int32_t inc;
        std::memcpy(&ref, p + i * sizeof ref, sizeof ref);
        std::memcpy(&inc, p + (half + i) * sizeof inc, sizeof inc);
        r.sum[refused_at + i] += ref;
        r.sum[inconsistent_at + i] += inc;
    }
    p += cells * sizeof(std::int32_t);
    std::uint64_t n;
    std::memcpy(&n, p, sizeof n);
    r.alone += n;
    for (std::size_t v = 0; v < 256; v++) {
        std::memcpy(&n, p + (1 + v) * sizeof n, sizeof n);
        r.with_one[v] += n;
    }
}

// The erased bytes are cut into shares by their index modulo the number of
// shares; the sums are of integers, so the rates are the same for any. A
// share pays for a table of its own (11 MB) and for adding it in, so short
// words get fewer: one for each 4 erased bytes.
OneErasure make_one_erasure(const Geometry& g, unsigned jobs)
{
    OneErasure r;
    r.type_count = g.type_count;
    const std::size_t nt = static_cast<std::size_t>(g.type_count);
    r.sum.assign(kVerdicts * nt * kSpace, 0);
    const auto shares = static_cast<int>(std::min<unsigned>(std::max(jobs, 1U), static_cast<unsigned>((g.length + 3) / 4)));
    ShareWork work;
    work.init = [] { initialize_ecc(); };
    work.run = [&g, shares](std::uint64_t share) { return erased_share(g, static_cast<int>(share), shares); };
    work.collect = [&r](std::uint64_t, const std::string& bytes) -> std::uint64_t {
        add_erased_share(bytes, r);
        return 0;
    };
    run_shares({0, static_cast<std::uint64_t>(shares)}, jobs, work);

    // Summed over the bytes whose functional at u has type t: the undetected
    // class {0} has transform 1 for each, and the four classes together are
    // everything, whose transform is 65536 at u = 0 and 0 elsewhere.
    const auto row = [&r, nt](Verdict c, std::size_t t) {
        return r.sum.data() + (static_cast<std::size_t>(c) * nt + t) * kSpace;
    };
    for (std::size_t t = 0; t < nt; t++) {
        std::int32_t* und = row(Verdict::undetected, t);
        std::int32_t* con = row(Verdict::consistent, t);
        const std::int32_t* ref = row(Verdict::refused, t);
        const std::int32_t* inc = row(Verdict::inconsistent, t);
        for (std::size_t u = 0; u < kSpace; u++) {
            const std::int32_t bytes = g.hist[u * nt + t];
            und[u] = bytes;
            con[u] = (u == 0 ? kSpace * bytes : 0) - bytes - ref[u] - inc[u];
        }
    }
    return r;
}

template <typename T>
const T& cached(std::map<int, std::unique_ptr<T>>& cache, int length, T (*make)(int))
{
    auto it = cache.find(length);
    if (it == cache.end()) {
        it = cache.emplace(length, std::make_unique<T>(make(length))).first;
    }
    return *it->second;
}

const Geometry& geometry(int length)
{
    static std::map<int, std::unique_ptr<Geometry>> cache;
    return cached(cache, length, make_geometry);
}

const NoErasure& no_erasure(int length)
{
    static std::map<int, std::unique_ptr<NoErasure>> cache;
    return cached(cache, length, make_no_erasure);
}

const OneErasure& one_erasure(int length, unsigned jobs)
{
    static std::map<int, std::unique_ptr<OneErasure>> cache;
    auto it = cache.find(length);
    if (it == cache.end()) {
        it = cache.emplace(length, std::make_unique<OneErasure>(make_one_erasure(geometry(length), jobs))).first;
    }
    return *it->second;
}

// ---- The errors on the free bytes --------------------------------------------
//
// The transform of the free bytes' syndrome distribution at u, as a function
// of the types of their functionals: for bytes of a count of zero
// functionals (the key), for bits and ber of their summed weight (the key),
// for patterns of the sums beta_B over the bytes of the products of the
// components' transforms in each subset B of the components.

class FreeErrors {
public:
    FreeErrors(const Scenario& s, int free_bytes) : s_(s), free_(free_bytes)
    {
        const int bits = 8 * free_;
        switch (s.model) {
        case Model::bytes: {
            // e_k of m ones and F - m values -1/255, over C(F, k): times 255^k.
            const int k = s.k;
            den_ = binomial(free_, k);
            mpz_class p255;
            mpz_ui_pow_ui(p255.get_mpz_t(), 255, static_cast<unsigned long>(k));
            den_ *= p255;
            for (int m = 0; m <= free_; m++) {
                mpz_class sum = 0;
                mpz_class pow = 1;  // 255^j
                for (int j = 0; j <= k; j++) {
                    const mpz_class term = binomial(m, j) * binomial(free_ - m, k - j) * pow;
                    sum += (k - j) % 2 == 0 ? term : mpz_class(-term);
                    pow *= 255;
                }
                num_.push_back(sum);
            }
            break;
        }
        case Model::bits:
            num_ = krawtchouk(bits, s.k);
            den_ = binomial(bits, s.k);
            break;
        case Model::ber: {
            const Decimal d = decimal_of(s.ber);
            p_num_ = mpz_class(d.digits);
            mpz_ui_pow_ui(p_den_.get_mpz_t(), 10, static_cast<unsigned long>(d.scale));
            break;
        }
        default: {
            const Types& ty = types();
            const int m = static_cast<int>(s.pattern.size());
            blocks_ = 1 << m;
            g_.assign(static_cast<std::size_t>(blocks_ * static_cast<int>(ty.info.size())), 0);
            for (int b = 1; b < blocks_; b++) {
                for (std::size_t t = 0; t < ty.info.size(); t++) {
                    std::int64_t prod = 1;
                    for (int i = 0; i < m; i++) {
                        if ((b >> i) & 1) {
                            prod *= component_transform(s.pattern[static_cast<std::size_t>(i)], ty.info[t]);
                        }
                    }
                    g_[static_cast<std::size_t>(b) * ty.info.size() + t] = prod;
                }
            }
            partitions(m);
            den_ = falling(free_, m);
            for (const Component c : s.pattern) {
                den_ *= component_scale(c);
            }
            break;
        }
        }
    }

    bool keyed() const { return s_.model != Model::pattern; }
    // The key of a set of bytes from its count of zero functionals and its
    // summed weight.
    int key(int zeros, int weight) const { return s_.model == Model::bytes ? zeros : weight; }
    std::size_t keys() const { return static_cast<std::size_t>(s_.model == Model::bytes ? free_ + 1 : 8 * free_ + 1); }

    // sum over keys of weights[key] * transform(key), exactly.
    mpq_class sum(const std::vector<std::int64_t>& weights) const
    {
        if (s_.model != Model::ber) {
            mpz_class total = 0;
            for (std::size_t key = 0; key < weights.size(); key++) {
                if (weights[key] != 0) {
                    total += num_[key] * mpz_class(static_cast<long>(weights[key]));
                }
            }
            mpq_class r(total, den_);
            r.canonicalize();
            return r;
        }
        // (1 - 2p)^W = x^W / y^W with p = a / y, x = y - 2a: the sum times y^M
        // by Horner's rule, M the largest key.
        const mpz_class x = p_den_ - 2 * p_num_;
        const mpz_class& y = p_den_;
        mpz_class acc = 0;
        mpz_class xw = 1;
        for (std::size_t w = 0; w < weights.size(); w++) {
            acc = acc * y + xw * mpz_class(static_cast<long>(weights[w]));
            xw *= x;
        }
        mpz_class ym;
        mpz_pow_ui(ym.get_mpz_t(), y.get_mpz_t(), static_cast<unsigned long>(weights.size() - 1));
        mpq_class r(acc, ym);
        r.canonicalize();
        return r;
    }

    // Patterns: beta[b] for every subset b of the components, of a byte
    // histogram (hist[type]); then the transform's numerator over den().
    void betas(const std::uint8_t hist[], std::int64_t beta[]) const
    {
        const std::size_t nt = types().info.size();
        for (int b = 1; b < blocks_; b++) {
            std::int64_t sum = 0;
            for (std::size_t t = 0; t < nt; t++) {
                sum += static_cast<std::int64_t>(hist[t]) * g_[static_cast<std::size_t>(b) * nt + t];
            }
            beta[b] = sum;
        }
    }
    // The same with one byte of a type taken out.
    void remove(std::int64_t beta[], int type) const
    {
        const std::size_t nt = types().info.size();
        for (int b = 1; b < blocks_; b++) {
            beta[b] -= g_[static_cast<std::size_t>(b) * nt + static_cast<std::size_t>(type)];
        }
    }
    // Sum over distinct bytes of the components' products, by Moebius
    // inversion over the set partitions of the components.
    i128 numerator(const std::int64_t beta[]) const
    {
        i128 total = 0;
        for (const Partition& p : partitions_) {
            i128 prod = p.mu;
            for (const int b : p.blocks) {
                prod *= beta[b];
            }
            total += prod;
        }
        return total;
    }
    const mpz_class& den() const { return den_; }

    // P(the free bytes have no error at all).
    mpq_class none() const
    {
        if (s_.model != Model::ber) {
            return 0;
        }
        return power(8 * free_, 0);
    }
    // P(the free bytes' errors are exactly the value v in one given byte).
    mpq_class single(unsigned v) const
    {
        const int w = __builtin_popcount(v);
        switch (s_.model) {
        case Model::bytes: return s_.k == 1 ? mpq_class(1, 255UL * static_cast<unsigned long>(free_)) : mpq_class(0);
        case Model::bits: return s_.k == w ? mpq_class(mpz_class(1), binomial(8 * free_, s_.k)) : mpq_class(0);
        case Model::ber: return power(8 * free_ - w, w);
        default: {
            if (s_.pattern.size() != 1) {
                return 0;
            }
            const std::vector<unsigned char>& values = component_values(s_.pattern[0]);
            const bool in = std::find(values.begin(), values.end(), static_cast<unsigned char>(v)) != values.end();
            return in ? mpq_class(1, static_cast<unsigned long>(values.size() * static_cast<std::size_t>(free_)))
                      : mpq_class(0);
        }
        }
    }

private:
    struct Partition {
        long mu;
        std::vector<int> blocks;
    };

    // (1 - p)^keep * p^flip.
    mpq_class power(int keep, int flip) const
    {
        mpz_class a;
        mpz_class b;
        mpz_pow_ui(a.get_mpz_t(), mpz_class(p_den_ - p_num_).get_mpz_t(), static_cast<unsigned long>(keep));
        mpz_class f;
        mpz_pow_ui(f.get_mpz_t(), p_num_.get_mpz_t(), static_cast<unsigned long>(flip));
        mpz_pow_ui(b.get_mpz_t(), p_den_.get_mpz_t(), static_cast<unsigned long>(keep + flip));
        mpq_class r(a * f, b);
        r.canonicalize();
        return r;
    }

    void partitions(int m)
    {
        // Each element joins an existing block or opens a new one.
        std::vector<std::vector<int>> current = {{}};
        for (int e = 0; e < m; e++) {
            std::vector<std::vector<int>> next;
            for (const std::vector<int>& blocks : current) {
                for (std::size_t i = 0; i < blocks.size(); i++) {
                    std::vector<int> b = blocks;
                    b[i] |= 1 << e;
                    next.push_back(b);
                }
                std::vector<int> b = blocks;
                b.push_back(1 << e);
                next.push_back(b);
            }
            current = next;
        }
        for (const std::vector<int>& blocks : current) {
            long mu = 1;
            for (const int b : blocks) {
                const int size = __builtin_popcount(static_cast<unsigned>(b));
                for (int i = 1; i < size; i++) {
                    mu *= -i;  // (-1)^(size-1) (size-1)!
                }
            }
            partitions_.push_back({mu, blocks});
        }
    }

    const Scenario& s_;
    int free_;
    std::vector<mpz_class> num_;
    mpz_class den_ = 1;
    mpz_class p_num_;
    mpz_class p_den_ = 1;
    int blocks_ = 0;
    std::vector<std::int64_t> g_;
    std::vector<Partition> partitions_;
};

constexpr std::size_t kMaxBlocks = 1U << kMaxComponents;

// P(verdict class) for a scenario without erasures or with one.
std::array<mpq_class, kVerdicts> class_rates(const Scenario& s, const Geometry& g, unsigned jobs)
{
    std::array<mpq_class, kVerdicts> p;
    const std::size_t nt = static_cast<std::size_t>(g.type_count);
    const Types& ty = types();
    if (s.erasures == 0) {
        const NoErasure& v = no_erasure(s.length);
        const FreeErrors fe(s, s.length);
        for (int c = 0; c < kVerdicts; c++) {
            const std::vector<std::int32_t>& hat = v.hat[static_cast<std::size_t>(c)];
            if (fe.keyed()) {
                std::vector<std::int64_t> w(fe.keys(), 0);
                for (int u = 0; u < kSpace; u++) {
                    stop_if_signalled(u);
                    w[static_cast<std::size_t>(fe.key(g.zeros(u), g.weight[static_cast<std::size_t>(u)]))] +=
                        hat[static_cast<std::size_t>(u)];
                }
                p[static_cast<std::size_t>(c)] = fe.sum(w) / kSpace;
            } else {
                mpz_class total = 0;
                std::int64_t beta[kMaxBlocks];
                for (int u = 0; u < kSpace; u++) {
                    stop_if_signalled(u);
                    if (hat[static_cast<std::size_t>(u)] == 0) {
                        continue;
                    }
                    fe.betas(&g.hist[static_cast<std::size_t>(u) * nt], beta);
                    total += to_mpz(fe.numerator(beta) * hat[static_cast<std::size_t>(u)]);
                }
                p[static_cast<std::size_t>(c)] = mpq_class(total, fe.den() * kSpace);
            }
        }
    } else {
        const OneErasure& v = one_erasure(s.length, jobs);
        const FreeErrors fe(s, s.length - 1);
        for (int c = 0; c < kVerdicts; c++) {
            if (fe.keyed()) {
                // The erased byte's own transform: 1 at a zero functional, -1/255 elsewhere.
                std::vector<std::int64_t> zero(fe.keys(), 0);
                std::vector<std::int64_t> other(fe.keys(), 0);
                for (int u = 0; u < kSpace; u++) {
                    stop_if_signalled(u);
                    for (std::size_t t = 0; t < nt; t++) {
                        const std::int32_t a = v.at(c, static_cast<int>(t), u);
                        if (a == 0) {
                            continue;
                        }
                        const bool is_zero = static_cast<int>(t) == ty.zero;
                        const int key = fe.key(g.zeros(u) - (is_zero ? 1 : 0),
                                                 g.weight[static_cast<std::size_t>(u)] - ty.info[t].weight);
                        (is_zero ? zero : other)[static_cast<std::size_t>(key)] += a;
                    }
                }
                p[static_cast<std::size_t>(c)] = (fe.sum(zero) - fe.sum(other) / 255) / (kSpace * s.length);
            } else {
                mpz_class total = 0;
                std::int64_t base[kMaxBlocks];
                std::int64_t beta[kMaxBlocks];
                for (int u = 0; u < kSpace; u++) {
                    stop_if_signalled(u);
                    fe.betas(&g.hist[static_cast<std::size_t>(u) * nt], base);
                    i128 sum = 0;
                    for (std::size_t t = 0; t < nt; t++) {
                        const std::int32_t a = v.at(c, static_cast<int>(t), u);
                        if (a == 0) {
                            continue;
                        }
                        std::copy(base, base + kMaxBlocks, beta);
                        fe.remove(beta, static_cast<int>(t));
                        sum += fe.numerator(beta) * a * (static_cast<int>(t) == ty.zero ? 255 : -1);
                    }
                    total += to_mpz(sum);
                }
                p[static_cast<std::size_t>(c)] = mpq_class(total, fe.den() * kSpace * s.length * 255);
            }
        }
    }
    for (mpq_class& q : p) {
        q.canonicalize();
    }
    return p;
}

// Two erasures take both parity bytes: the codec accepts every nonzero
// syndrome pair and writes the one pattern on the two marked bytes that has
// it (see the derivations; the tests check it against the codec). A trial
// is then undetected exactly when the free errors' syndrome equals the
// marked bytes', and corrected exactly when the free bytes have no error.
ExactPair two_erasures(const Scenario& s, const Geometry& g)
{
    const int n = s.length;
    const Types& ty = types();
    const std::size_t nt = static_cast<std::size_t>(g.type_count);
    mpq_class all_free;  // sum over u and over erasure pairs of the free transform
    mpq_class on_marked; // sum over u, pairs and their marked bytes j with a zero functional
    if (s.model == Model::bits || s.model == Model::ber) {
        const FreeErrors fe(s, n - 2);
        std::vector<std::int64_t> wg(fe.keys(), 0);
        std::vector<std::int64_t> wh(fe.keys(), 0);
        for (int u = 0; u < kSpace; u++) {
            stop_if_signalled(u);
            std::int64_t by_weight[9] = {};
            for (std::size_t t = 0; t < nt; t++) {
                by_weight[ty.info[t].weight] += g.hist[static_cast<std::size_t>(u) * nt + t];
            }
            const int total = g.weight[static_cast<std::size_t>(u)];
            for (int w1 = 0; w1 <= 8; w1++) {
                for (int w2 = w1; w2 <= 8; w2++) {
                    const std::int64_t pairs = w1 == w2 ? by_weight[w1] * (by_weight[w1] - 1) / 2
                                                        : by_weight[w1] * by_weight[w2];
                    if (pairs != 0) {
                        wg[static_cast<std::size_t>(total - w1 - w2)] += pairs;
                    }
                }
                const std::int64_t others = by_weight[w1] - (w1 == 0 ? 1 : 0);
                if (by_weight[0] > 0 && others > 0) {
                    wh[static_cast<std::size_t>(total - w1)] += by_weight[0] * others;
                }
            }
        }
        all_free = fe.sum(wg);
        on_marked = fe.sum(wh);
    } else {
        // Errors on m distinct bytes: summed over the pairs they avoid, the
        // free transforms are multiples of the transform over all n bytes
        // (and, with one byte fixed, over the other n - 1).
        const long m = s.model == Model::bytes ? s.k : static_cast<long>(s.pattern.size());
        const FreeErrors whole(s, n);
        const FreeErrors but_one(s, n - 1);
        mpq_class sum_whole;
        mpq_class sum_but_one;
        if (whole.keyed()) {
            std::vector<std::int64_t> w1(whole.keys(), 0);
            std::vector<std::int64_t> w2(but_one.keys(), 0);
            for (int u = 0; u < kSpace; u++) {
                stop_if_signalled(u);
                const int z = g.zeros(u);
                w1[static_cast<std::size_t>(z)] += 1;
                if (z > 0) {
                    w2[static_cast<std::size_t>(z - 1)] += z;
                }
            }
            sum_whole = whole.sum(w1);
            sum_but_one = but_one.sum(w2);
        } else {
            mpz_class t1 = 0;
            mpz_class t2 = 0;
            std::int64_t beta[kMaxBlocks];
            for (int u = 0; u < kSpace; u++) {
                stop_if_signalled(u);
                whole.betas(&g.hist[static_cast<std::size_t>(u) * nt], beta);
                t1 += to_mpz(whole.numerator(beta));
                const int z = g.zeros(u);
                if (z > 0) {
                    but_one.remove(beta, ty.zero);
                    t2 += to_mpz(but_one.numerator(beta) * z);
                }
            }
            sum_whole = mpq_class(t1, whole.den());
            sum_but_one = mpq_class(t2, but_one.den());
        }
        all_free = sum_whole * mpq_class(binomial(n - m, 2) * falling(n, m), falling(n - 2, m));
        on_marked = sum_but_one * mpq_class((n - 1 - m) * falling(n - 1, m), falling(n - 2, m));
    }
    const mpz_class pairs = binomial(n, 2);
    mpq_class gs = (mpq_class(pairs) - on_marked / 256 + all_free / kSpace) / (pairs * 65025);
    gs.canonicalize();
    const FreeErrors fe(s, n - 2);
    ExactRates r;
    r.gs = gs;
    r.dce = fe.none();
    r.due = 0;
    r.clean = 0;
    r.dme = 1 - r.gs - r.dce;
    r.dme.canonicalize();
    return {r, r};
}

ExactPair compute(const Scenario& s, unsigned jobs)
{
    const Geometry& g = geometry(s.length);
    if (s.erasures == 2) {
        return two_erasures(s, g);
    }
    const std::array<mpq_class, kVerdicts> p = class_rates(s, g, jobs);
    const mpq_class& undetected = p[static_cast<std::size_t>(Verdict::undetected)];
    const mpq_class& refused = p[static_cast<std::size_t>(Verdict::refused)];
    const mpq_class& consistent = p[static_cast<std::size_t>(Verdict::consistent)];
    const mpq_class& inconsistent = p[static_cast<std::size_t>(Verdict::inconsistent)];
    if (undetected + refused + consistent + inconsistent != 1) {
        throw std::logic_error("the verdict classes of " + label(s) + " do not add up to 1");
    }

    // dce: the errors are exactly the correction the codec makes.
    mpq_class dce = 0;
    mpq_class clean = 0;
    if (s.erasures == 0) {
        const FreeErrors fe(s, s.length);
        const NoErasure& v = no_erasure(s.length);
        for (unsigned value = 1; value < 256; value++) {
            if (v.corrections[value] != 0) {
                dce += fe.single(value) * mpz_class(static_cast<unsigned long>(v.corrections[value]));
            }
        }
        clean = fe.none();
    } else {
        // The marked byte's error must be the correction there (1/255), and
        // the free bytes' errors the rest of it.
        const FreeErrors fe(s, s.length - 1);
        const OneErasure& v = one_erasure(s.length, jobs);
        dce = fe.none() * mpz_class(static_cast<unsigned long>(v.alone));
        for (unsigned value = 1; value < 256; value++) {
            if (v.with_one[value] != 0) {
                dce += fe.single(value) * mpz_class(static_cast<unsigned long>(v.with_one[value]));
            }
        }
        dce /= 255 * s.length;
    }
    dce.canonicalize();

    ExactPair r;
    for (ExactRates& e : r) {
        e.dce = dce;
        e.clean = clean;
        e.gs = undetected - clean;
    }
    r[as_built].due = refused;
    r[as_built].dme = consistent + inconsistent - dce;
    r[bounded].due = refused + inconsistent;
    r[bounded].dme = consistent - dce;
    for (ExactRates& e : r) {
        for (mpq_class* q : {&e.dce, &e.due, &e.dme, &e.gs, &e.clean}) {
            q->canonicalize();
        }
    }
    return r;
}

}  // namespace

double nearest_double(const mpq_class& q)
{
    const double toward_zero = q.get_d();
    const double away = std::nextafter(toward_zero, q > 0 ? HUGE_VAL : -HUGE_VAL);
    if (!std::isfinite(away)) {
        return toward_zero;
    }
    const mpq_class a(toward_zero);
    const mpq_class b(away);
    return abs(q - b) < abs(q - a) ? away : toward_zero;
}

mpq_class exact_outcome(const ExactRates& e, int outcome)
{
    switch (outcome) {
    case 0: return e.dce;
    case 1: return e.due;
    case 2: return e.dme;
    case 3: return e.gs;
    case 4: return e.dme + e.gs;
    default: return e.clean;
    }
}

std::vector<mpz_class> krawtchouk(int n, int k)
{
    // (n - x) K(x + 1) = (n - 2k) K(x) - x K(x - 1), from K(0) = C(n, k).
    std::vector<mpz_class> K(static_cast<std::size_t>(n) + 1);
    K[0] = binomial(n, k);
    if (n >= 1) {
        K[1] = binomial(n - 1, k) - binomial(n - 1, k - 1);
    }
    for (int x = 1; x < n; x++) {
        mpz_class next = (n - 2 * k) * K[static_cast<std::size_t>(x)] - x * K[static_cast<std::size_t>(x - 1)];
        mpz_divexact_ui(next.get_mpz_t(), next.get_mpz_t(), static_cast<unsigned long>(n - x));
        K[static_cast<std::size_t>(x) + 1] = next;
    }
    return K;
}

std::array<Verdict, 65536> verdict_table(int length)
{
    initialize_ecc();
    std::array<Verdict, kSpace> verdict{};
    std::vector<unsigned char> word(static_cast<std::size_t>(length), 0);
    for (int s = 1; s < kSpace; s++) {
        stop_if_signalled(s);
        verdict[static_cast<std::size_t>(s)] = decide(s, length, 0, nullptr, word.data()).verdict;
    }
    return verdict;
}

const ExactPair& exact_rates(const Scenario& s, unsigned jobs)
{
    static std::vector<std::pair<Scenario, std::unique_ptr<ExactPair>>> cache;
    for (const auto& [key, value] : cache) {
        if (key == s) {
            return *value;
        }
    }
    cache.emplace_back(s, std::make_unique<ExactPair>(compute(s, jobs)));
    return *cache.back().second;
}

}  // namespace engine
