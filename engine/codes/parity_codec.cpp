// The codec with P parity symbols: field tables, encoder, syndromes,
// Berlekamp-Massey with erasures, root search, Forney, and the rules.
#include "codes/parity_codec.h"

#include <cstring>

namespace engine {

namespace {

// Working polynomials: the first n = 2P coefficients of a kMaxPolyLen array
// are in use, and every operation keeps to them, as the experiment's codec
// keeps to its PolyLen; terms pushed past the top are lost.
void zero_poly(int poly[], int n)
{
    for (int i = 0; i < n; i++) {
        poly[i] = 0;
    }
}

void mul_z_poly(int poly[], int n)
{
    for (int i = n - 1; i > 0; i--) {
        poly[i] = poly[i - 1];
    }
    poly[0] = 0;
}

// Gamma(x) = product over the erasures of (1 + alpha^loc x).
void init_gamma(const GaloisField& f, int n, int nerasures, const int erasures[], int gamma[])
{
    int tmp[kMaxPolyLen];
    zero_poly(gamma, n);
    gamma[0] = 1;
    for (int e = 0; e < nerasures; e++) {
        const int x = f.exp[erasures[e]];
        for (int i = 0; i < n; i++) {
            tmp[i] = field_mul(f, gamma[i], x);
        }
        mul_z_poly(tmp, n);
        for (int i = 0; i < n; i++) {
            gamma[i] ^= tmp[i];
        }
    }
}

// Berlekamp-Massey started from the erasure locator; returns L.
int berlekamp_massey(const GaloisField& f, int parity, int nerasures, const int erasures[],
                     const int S[], int lambda[])
{
    const int n = 2 * parity;
    int psi[kMaxPolyLen];
    int psi2[kMaxPolyLen];
    int D[kMaxPolyLen];
    init_gamma(f, n, nerasures, erasures, psi);
    std::memcpy(D, psi, sizeof D);
    mul_z_poly(D, n);

    int k = -1;
    int L = nerasures;
    for (int step = nerasures; step < parity; step++) {
        int d = 0;
        for (int i = 0; i <= L; i++) {
            d ^= field_mul(f, psi[i], S[step - i]);
        }
        if (d != 0) {
            for (int i = 0; i < n; i++) {
                psi2[i] = psi[i] ^ field_mul(f, d, D[i]);
            }
            if (L < step - k) {
                // Length change: D is rebuilt from the locator before this step.
                const int L2 = step - k;
                k = step - L;
                const int dinv = field_inv(f, d);
                for (int i = 0; i < n; i++) {
                    D[i] = field_mul(f, psi[i], dinv);
                }
                L = L2;
            }
            std::memcpy(psi, psi2, sizeof psi);
        }
        mul_z_poly(D, n);
    }
    std::memcpy(lambda, psi, sizeof psi);
    for (int i = n; i < kMaxPolyLen; i++) {
        lambda[i] = 0;
    }
    return L;
}

// Records the roots of Lambda over its first P + 1 coefficients among the
// nonzero elements alpha^r, r = 1 .. order, highest location (order - r)
// first. Lambda[k] alpha^(kr) has the logarithm log Lambda[k] + kr, read from
// the spread table without a modulo; zero coefficients add nothing.
void find_roots(const GaloisField& f, int parity, ParityDecode& d)
{
    const int order = f.order;
    alignas(16) unsigned char value[kMaxFieldSize];
    std::memset(value, d.lambda[0], sizeof value);
    for (int k = 1; k <= parity; k++) {
        if (d.lambda[k] == 0) {
            continue;
        }
        const unsigned char* run = f.spread + f.log[d.lambda[k]];
        for (int r = 1; r <= order; r++) {
            value[r] = static_cast<unsigned char>(value[r] ^ run[k * r]);
        }
    }
    // A nonzero polynomial of degree <= P has at most P roots.
    d.nroots = 0;
    const unsigned char* from = value + 1;
    const unsigned char* const end = value + order + 1;
    while (from < end) {
        const void* at = std::memchr(from, 0, static_cast<std::size_t>(end - from));
        if (at == nullptr) {
            break;
        }
        const auto* zero = static_cast<const unsigned char*>(at);
        d.roots[d.nroots] = order - static_cast<int>(zero - value);
        d.nroots++;
        from = zero + 1;
    }
}

// Forney: err = Omega(X^-1) / Lambda'(X^-1) with X = alpha^loc, over the
// 2P working coefficients; in characteristic 2 only the odd terms survive
// the derivative. A zero derivative inverts to 1, as in the experiment.
int forney(const GaloisField& f, int parity, const ParityDecode& d, int loc)
{
    const int order = f.order;
    const int n = 2 * parity;
    const int step = (order - loc) % order;  // logarithm of X^-1
    // Exponents stay below order: the doubled table takes a sum of two.
    const auto next = [order](int e, int by) { return e + by >= order ? e + by - order : e + by; };
    int num = 0;
    int e = 0;
    for (int j = 0; j < n; j++) {
        num ^= field_mul(f, d.omega[j], f.exp[e]);
        e = next(e, step);
    }
    int denom = 0;
    e = 0;
    const int step2 = next(step, step);
    for (int j = 1; j < n; j += 2) {
        denom ^= field_mul(f, d.lambda[j], f.exp[e]);
        e = next(e, step2);
    }
    return field_mul(f, num, field_inv(f, denom));
}

bool is_erasure(int loc, int nerasures, const int erasures[])
{
    for (int i = 0; i < nerasures; i++) {
        if (erasures[i] == loc) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool field_init(GaloisField& f, int bits, int poly)
{
    std::memset(&f, 0, sizeof f);
    if (bits < kMinFieldBits || bits > kMaxFieldBits || (poly >> bits) != 1) {
        return false;
    }
    f.bits = bits;
    f.size = 1 << bits;
    f.order = f.size - 1;
    f.poly = poly;
    int x = 1;
    for (int i = 0; i < f.order; i++) {
        if (x == 1 && i > 0) {
            return false;  // alpha's order divides i < 2^m - 1: not primitive
        }
        f.exp[i] = x;
        f.exp[i + f.order] = x;
        f.log[x] = i;
        x <<= 1;
        if ((x & f.size) != 0) {
            x ^= poly;
        }
    }
    if (x != 1) {
        return false;
    }
    for (int i = 0; i < (kMaxParity + 1) * f.order; i++) {
        f.spread[i] = static_cast<unsigned char>(f.exp[i % f.order]);
    }
    return true;
}

int field_mul(const GaloisField& f, int a, int b)
{
    if (a == 0 || b == 0) {
        return 0;
    }
    return f.exp[f.log[a] + f.log[b]];
}

int field_inv(const GaloisField& f, int a)
{
    return f.exp[f.order - f.log[a]];
}

bool parity_code_init(ParityCode& c, int parity, int length, int bits, int poly)
{
    std::memset(c.gen, 0, sizeof c.gen);
    c.parity = 0;
    c.length = 0;
    if (!field_init(c.field, bits, poly) || parity < kMinParity || parity > kMaxParity ||
        length < parity + 1 || length > c.field.order) {
        return false;
    }
    c.parity = parity;
    c.length = length;
    c.gen[0] = 1;
    for (int i = 1; i <= parity; i++) {
        // gen <- gen * (x + alpha^i)
        const int a = c.field.exp[i];
        for (int j = i; j > 0; j--) {
            c.gen[j] = c.gen[j - 1] ^ field_mul(c.field, c.gen[j], a);
        }
        c.gen[0] = field_mul(c.field, c.gen[0], a);
    }
    return true;
}

void parity_encode(const ParityCode& c, const unsigned char message[], unsigned char word[])
{
    const int p = c.parity;
    const int k = c.length - p;
    int lfsr[kMaxParity] = {};
    for (int i = 0; i < k; i++) {
        const int dbyte = message[i] ^ lfsr[p - 1];
        for (int j = p - 1; j > 0; j--) {
            lfsr[j] = lfsr[j - 1] ^ field_mul(c.field, c.gen[j], dbyte);
        }
        lfsr[0] = field_mul(c.field, c.gen[0], dbyte);
        word[i] = message[i];
    }
    for (int i = 0; i < p; i++) {
        word[k + i] = static_cast<unsigned char>(lfsr[p - 1 - i]);
    }
}

void parity_syndromes(const ParityCode& c, const unsigned char word[], int syndromes[kMaxParity])
{
    const GaloisField& f = c.field;
    int sum[kMaxParity] = {};
    for (int i = 0; i < c.length; i++) {
        for (int j = 0; j < c.parity; j++) {
            sum[j] = word[i] ^ (sum[j] == 0 ? 0 : f.exp[f.log[sum[j]] + j + 1]);
        }
    }
    std::memcpy(syndromes, sum, sizeof sum);
}

bool parity_syndromes_zero(const ParityCode& c, const int syndromes[kMaxParity])
{
    for (int j = 0; j < c.parity; j++) {
        if (syndromes[j] != 0) {
            return false;
        }
    }
    return true;
}

void parity_decode(const ParityCode& c, const int syndromes[kMaxParity], int nerasures,
                   const int erasures[], ParityDecode& d)
{
    const GaloisField& f = c.field;
    const int p = c.parity;
    const int n = 2 * p;
    std::memset(&d, 0, sizeof d);
    d.erasures = nerasures;
    if (nerasures < 0 || nerasures > p) {
        d.lambda[0] = 1;
        return;
    }

    // The syndromes as a polynomial of 2P coefficients, those from P on 0.
    int S[kMaxPolyLen] = {};
    std::memcpy(S, syndromes, static_cast<unsigned>(p) * sizeof S[0]);
    d.length = berlekamp_massey(f, p, nerasures, erasures, S, d.lambda);
    for (int i = 0; i < p; i++) {
        for (int j = 0; j <= i; j++) {
            d.omega[i] ^= field_mul(f, d.lambda[j], S[i - j]);
        }
    }
    for (int i = n - 1; i > 0; i--) {
        if (d.lambda[i] != 0) {
            d.degree = i;
            break;
        }
    }

    find_roots(f, p, d);
    for (int r = 0; r < d.nroots; r++) {
        if (d.roots[r] < c.length) {
            d.inside++;
        }
    }
    d.as_built_ok = d.nroots > 0 && d.inside == d.nroots;
    const int errors = d.length - nerasures;
    d.sound_ok = d.inside == d.degree && d.degree == d.length && 2 * errors + nerasures <= p;

    // The values, whenever the as-built test takes them: a sound decode is
    // accepted by it too, except the one with no root at all.
    if (d.as_built_ok) {
        for (int r = 0; r < d.nroots; r++) {
            const int v = forney(f, p, d, d.roots[r]);
            d.values[r] = v;
            if (v != 0) {
                d.changed++;
                if (!is_erasure(d.roots[r], nerasures, erasures)) {
                    d.changed_outside++;
                }
            }
        }
    }
}

bool parity_apply(const ParityCode& c, const ParityDecode& d, Acceptance test, unsigned char word[])
{
    const bool ok = test == Acceptance::as_built ? d.as_built_ok : d.sound_ok;
    if (ok) {
        for (int r = 0; r < d.nroots; r++) {
            const int index = c.length - 1 - d.roots[r];
            word[index] = static_cast<unsigned char>(word[index] ^ d.values[r]);
        }
    }
    return ok;
}

bool parity_correct(const ParityCode& c, const int syndromes[kMaxParity], int nerasures,
                    const int erasures[], Acceptance test, unsigned char word[], ParityDecode& d)
{
    parity_decode(c, syndromes, nerasures, erasures, d);
    return parity_apply(c, d, test, word);
}

bool parity_residual_zero(const ParityCode& c, const int syndromes[kMaxParity], const ParityDecode& d)
{
    // The correction adds value * X^(j+1) to syndrome j, X = alpha^loc.
    const GaloisField& f = c.field;
    int s[kMaxParity];
    std::memcpy(s, syndromes, static_cast<std::size_t>(c.parity) * sizeof s[0]);
    for (int r = 0; r < d.nroots; r++) {
        if (d.values[r] == 0) {
            continue;
        }
        const int x = f.exp[d.roots[r]];
        int term = d.values[r];
        for (int j = 0; j < c.parity; j++) {
            term = field_mul(f, term, x);
            s[j] ^= term;
        }
    }
    for (int j = 0; j < c.parity; j++) {
        if (s[j] != 0) {
            return false;
        }
    }
    return true;
}

int parity_default_radius(int parity, int nerasures)
{
    return nerasures > parity ? -1 : (parity - nerasures) / 2;
}

bool parity_rule_accepts(const ParityCode& c, ParityRule rule, int radius,
                         const int syndromes[kMaxParity], const ParityDecode& d)
{
    switch (rule) {
    case ParityRule::as_built:
        return d.as_built_ok;
    case ParityRule::bounded:
        return d.as_built_ok && parity_residual_zero(c, syndromes, d);
    case ParityRule::strict:
        return d.sound_ok && radius >= 0 && d.changed_outside <= radius &&
               2 * radius + d.erasures <= c.parity;
    }
    return false;
}

}  // namespace engine
