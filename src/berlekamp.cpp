// Polynomial workspace, modified Berlekamp-Massey solver, root search and
// Forney correction.
#include "ecc.h"

#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Decoder state shared by the solver and the corrector.
int Lambda[PolyLen];  // errata locator; Lambda[0] = 1 after every solve
int Omega[PolyLen];   // error evaluator (Lambda * S) mod x^NParity
int ErrorLocs[256];   // locations found by the last root search, in order found
int NErrors;
int ErasureLocs[256];  // the caller's erasure locations
int NErasures;

// Multiply by x in place; the old top coefficient is lost.
void mul_z_poly(int src[])
{
    for (int i = PolyLen - 1; i > 0; i--) {
        src[i] = src[i - 1];
    }
    src[0] = 0;
}

// Erasure locator Gamma(x) = product over the erasures of (1 + alpha^loc x).
void init_gamma(int gamma[])
{
    int tmp[PolyLen];
    zero_poly(gamma);
    zero_poly(tmp);
    gamma[0] = 1;
    for (int e = 0; e < NErasures; e++) {
        copy_poly(tmp, gamma);
        scale_poly(gexp[ErasureLocs[e]], tmp);
        mul_z_poly(tmp);
        add_polys(gamma, tmp);
    }
}

int compute_discrepancy(const int lambda[], const int S[], int L, int n)
{
    int sum = 0;
    for (int i = 0; i <= L; i++) {
        sum ^= gmult(lambda[i], S[n - i]);
    }
    return sum;
}

// Omega = (Lambda * S) mod x^NParity: only the low NParity coefficients of
// the product are formed.
void compute_modified_omega()
{
    zero_poly(Omega);
    for (int i = 0; i < NParity; i++) {
        for (int j = 0; j <= i; j++) {
            Omega[i] ^= gmult(Lambda[j], synBytes[i - j]);
        }
    }
}

// value[r] ^= exps[r] for r = 0..255, exps being field elements held in ints.
// The root search spends most of its time here.
[[gnu::always_inline]] inline void add_exp_run(unsigned char value[256], const int exps[256])
{
#if defined(__SSE2__)
    // Field elements fit a byte, so the saturating packs are exact.
    for (int r = 0; r < 256; r += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(exps + r);
        const __m128i lo = _mm_packs_epi32(_mm_loadu_si128(in), _mm_loadu_si128(in + 1));
        const __m128i hi = _mm_packs_epi32(_mm_loadu_si128(in + 2), _mm_loadu_si128(in + 3));
        auto* out = reinterpret_cast<__m128i*>(value + r);
        _mm_store_si128(out, _mm_xor_si128(_mm_load_si128(out), _mm_packus_epi16(lo, hi)));
    }
#else
    for (int r = 0; r < 256; r++) {
        value[r] ^= static_cast<unsigned char>(exps[r]);
    }
#endif
}

// even[j] = alpha^(2j mod 255) for j = 0..509, taken from gexp on first use:
// the field tables hold the same values whenever the decoder runs.
const int* even_powers()
{
    static int even[512];
    static bool ready = false;
    if (!ready) {
        for (int j = 0; j < 510; j++) {
            even[j] = gexp[(2 * j) % 255];
        }
        ready = true;
    }
    return even;
}

// The first r >= from with value[r] == 0, or 256 if there is none.
int next_zero(const unsigned char value[256], int from)
{
    if (from >= 256) {
        return 256;
    }
    const void* at = std::memchr(value + from, 0, static_cast<std::size_t>(256 - from));
    return at == nullptr ? 256 : static_cast<int>(static_cast<const unsigned char*>(at) - value);
}

}  // namespace

// ---- Polynomial workspace --------------------------------------------------

void zero_poly(int poly[])
{
    for (int i = 0; i < PolyLen; i++) {
        poly[i] = 0;
    }
}

void copy_poly(int dst[], const int src[])
{
    for (int i = 0; i < PolyLen; i++) {
        dst[i] = src[i];
    }
}

void add_polys(int dst[], const int src[])
{
    for (int i = 0; i < PolyLen; i++) {
        dst[i] ^= src[i];
    }
}

void scale_poly(int k, int poly[])
{
    for (int i = 0; i < PolyLen; i++) {
        poly[i] = gmult(k, poly[i]);
    }
}

void mult_polys(int dst[], const int p1[], const int p2[])
{
    int tmp1[PolyLen * 2];
    for (int j = 0; j < PolyLen * 2; j++) {
        dst[j] = 0;
    }
    for (int i = 0; i < PolyLen; i++) {
        for (int j = PolyLen; j < PolyLen * 2; j++) {
            tmp1[j] = 0;
        }
        for (int j = 0; j < PolyLen; j++) {
            tmp1[j] = gmult(p2[j], p1[i]);
        }
        // Shift the row up by i places.
        for (int j = PolyLen * 2 - 1; j >= i; j--) {
            tmp1[j] = tmp1[j - i];
        }
        for (int j = 0; j < i; j++) {
            tmp1[j] = 0;
        }
        for (int j = 0; j < PolyLen * 2; j++) {
            dst[j] ^= tmp1[j];
        }
    }
}

void compute_next_omega(int d, const int A[], int dst[], const int src[])
{
    for (int i = 0; i < PolyLen; i++) {
        dst[i] = src[i] ^ gmult(d, A[i]);
    }
}

// ---- Error-locator solver --------------------------------------------------

void Modified_Berlekamp_Massey()
{
    int gamma[PolyLen];
    int psi[PolyLen];
    int psi2[PolyLen];
    int D[PolyLen];

    init_gamma(gamma);
    // D = x * Gamma, psi = Gamma: the iteration starts from the erasure locator.
    copy_poly(D, gamma);
    mul_z_poly(D);
    copy_poly(psi, gamma);

    int k = -1;
    int L = NErasures;
    for (int n = NErasures; n < NParity; n++) {
        const int d = compute_discrepancy(psi, synBytes, L, n);
        if (d != 0) {
            // psi2(x) <- psi(x) - d * D(x)
            for (int i = 0; i < PolyLen; i++) {
                psi2[i] = psi[i] ^ gmult(d, D[i]);
            }
            if (L < n - k) {
                // Length change: D is rebuilt from the locator before this step.
                const int L2 = n - k;
                k = n - L;
                for (int i = 0; i < PolyLen; i++) {
                    D[i] = gmult(psi[i], ginv(d));
                }
                L = L2;
            }
            for (int i = 0; i < PolyLen; i++) {
                psi[i] = psi2[i];
            }
        }
        mul_z_poly(D);
    }

    for (int i = 0; i < PolyLen; i++) {
        Lambda[i] = psi[i];
    }
    compute_modified_omega();
}

// ---- Root search and correction ------------------------------------------

void Find_Roots()
{
    // value[r] = Lambda(alpha^r) for r = 1..255 over the first NParity + 1
    // coefficients, built one term at a time: Lambda[k] * alpha^(k*r) has the
    // logarithm glog[Lambda[k]] + k*r, which steps by k from one r to the next,
    // so no product or modulo is needed per point. Zero coefficients add nothing.
    // value[0] is filled too but never searched.
    alignas(16) unsigned char value[256];
    std::memset(value, Lambda[0], sizeof value);
    for (int k = 1; k <= NParity; k++) {
        if (Lambda[k] == 0) {
            continue;
        }
        const int lc = glog[Lambda[k]];
        // Lambda[k] alpha^(kr) has the logarithm lc + kr: for k = 1 a run of
        // the doubled exponent table (lc + 255 <= 509); for k = 2, since
        // 2 * 128 = 1 (mod 255), alpha^(lc + 2r) = alpha^(2(h + r)) with
        // h = 128 lc mod 255, a run of the table of even powers.
        static_assert(NParity == 2, "the root search handles locators of degree 2 at most");
        add_exp_run(value, k == 1 ? &gexp[lc] : &even_powers()[(128 * lc) % 255]);
    }

    // The roots in increasing r, hence highest location first.
    NErrors = 0;
    for (int r = next_zero(value, 1); r < 256; r = next_zero(value, r + 1)) {
        ErrorLocs[NErrors] = 255 - r;
        NErrors++;
        if (DEBUG) {
            std::fprintf(stderr, "Root found at r = %d, (255-r) = %d\n", r, 255 - r);
        }
    }
}

int correct_errors_erasures(unsigned char codeword[], int csize, int nerasures,
                            const int erasures[])
{
    NErasures = nerasures;
    for (int i = 0; i < nerasures; i++) {
        ErasureLocs[i] = erasures[i];
    }

    Modified_Berlekamp_Massey();
    Find_Roots();

    if (NErrors <= 0) {
        return 0;
    }

    // Refuse before touching the word if any root lies outside it.
    for (int r = 0; r < NErrors; r++) {
        if (ErrorLocs[r] >= csize) {
            if (DEBUG) {
                std::fprintf(stderr, "Error loc i=%d outside of codeword length %d\n",
                             ErrorLocs[r], csize);
            }
            return 0;
        }
    }

    for (int r = 0; r < NErrors; r++) {
        const int i = ErrorLocs[r];
        // Forney: err = Omega(X^-1) / Lambda'(X^-1) with X = alpha^i. The
        // syndromes start at alpha^1, so no extra power of X is needed. In
        // characteristic 2 only the odd terms of Lambda survive the derivative.
        int num = 0;
        for (int j = 0; j < PolyLen; j++) {
            num ^= gmult(Omega[j], gexp[((255 - i) * j) % 255]);
        }
        int denom = 0;
        for (int j = 1; j < PolyLen; j += 2) {
            denom ^= gmult(Lambda[j], gexp[((255 - i) * (j - 1)) % 255]);
        }
        // A zero derivative inverts to 1 (ginv(0) = 1).
        const int err = gmult(num, ginv(denom));
        if (DEBUG) {
            std::fprintf(stderr, "Error magnitude %#x at loc %d\n", err, csize - i);
        }
        codeword[csize - i - 1] = static_cast<unsigned char>(codeword[csize - i - 1] ^ err);
    }
    return 1;
}
