#include "exact/mds.h"

namespace engine {

namespace {

mpz_class choose(long n, long k)
{
    if (k < 0 || n < 0 || k > n) {
        return 0;
    }
    mpz_class r;
    mpz_bin_uiui(r.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
    return r;
}

mpz_class power(long base, long exponent)
{
    mpz_class r;
    mpz_ui_pow_ui(r.get_mpz_t(), static_cast<unsigned long>(base), static_cast<unsigned long>(exponent));
    return r;
}

// The words of weight k at distance exactly s from a fixed word of weight w,
// among words of length n: i of its w nonzero bytes made zero, j changed to
// another nonzero value, l zero bytes made nonzero.
mpz_class at_distance(long q, long n, long w, long k, long s)
{
    mpz_class count = 0;
    for (long i = 0; i <= w; i++) {
        const long l = k - w + i;
        const long j = s - i - l;
        if (l < 0 || l > n - w || j < 0 || j > w - i) {
            continue;
        }
        count += choose(w, i) * choose(w - i, j) * power(q - 2, j) * choose(n - w, l) * power(q - 1, l);
    }
    return count;
}

// The q-ary Krawtchouk value K_k(w): the sum, over the words x of weight k
// and length n, of the character of <u, x> for a fixed u of weight w.
mpz_class krawtchouk_q(long q, long n, long k, long w)
{
    mpz_class sum = 0;
    for (long j = 0; j <= k; j++) {
        const mpz_class term = choose(w, j) * choose(n - w, k - j) * power(q - 1, k - j);
        sum += j % 2 == 0 ? term : mpz_class(-term);
    }
    return sum;
}

}  // namespace

mpz_class patterns_with_syndrome(long q, long n, int r, int k, const std::vector<long>& low)
{
    // N_k(S) = q^-r sum over u of chi(<u, S>) K_k(wt(uH)), where uH runs over
    // the dual code. Grouping u by the positions i with <u, h_i> = 0 (at most
    // r - 1 of them for u != 0) and summing over the sets R of positions by
    // Moebius inversion, the u != 0 orthogonal to S and to h_i for i in R
    // number q^(r - |R| - 1 + [S in span h_R]) - 1. The sets of m positions
    // whose span holds S number G_m = sum_j low[j] C(n - j, m - j).
    std::vector<mpz_class> d(static_cast<std::size_t>(r));  // D_m
    for (long m = 0; m < r; m++) {
        for (long i = 0; i <= m; i++) {
            const mpz_class term = choose(m, i) * krawtchouk_q(q, n, k, n - i);
            d[static_cast<std::size_t>(m)] += (m - i) % 2 == 0 ? term : mpz_class(-term);
        }
    }
    mpz_class all = 0;         // sum over u != 0 of K_k(wt(uH))
    mpz_class orthogonal = 0;  // the same over u != 0 with <u, S> = 0
    for (long m = 0; m < r; m++) {
        mpz_class spanning = 0;  // G_m
        for (long j = 1; j <= m; j++) {
            spanning += low[static_cast<std::size_t>(j)] * choose(n - j, m - j);
        }
        const mpz_class& dm = d[static_cast<std::size_t>(m)];
        all += choose(n, m) * (power(q, r - m) - 1) * dm;
        orthogonal += (choose(n, m) * (power(q, r - m - 1) - 1) + spanning * (power(q, r - m) - power(q, r - m - 1))) * dm;
    }
    // Each u != 0 comes with its q - 1 multiples: chi sums to q - 1 over them
    // where <u, S> = 0, and to -1 elsewhere.
    const mpz_class total = choose(n, k) * power(q - 1, k) * (q - 1) + q * orthogonal - all;
    const mpz_class scale = power(q, r) * (q - 1);
    return total / scale;
}

mpz_class mds_weight_count(long q, long n, long d, long w)
{
    if (w == 0) {
        return 1;
    }
    if (w < d || w > n) {
        return 0;
    }
    mpz_class sum = 0;
    for (long j = 0; j <= w - d; j++) {
        const mpz_class term = choose(w, j) * (power(q, w - d + 1 - j) - 1);
        sum += j % 2 == 0 ? term : mpz_class(-term);
    }
    return choose(n, w) * sum;
}

ExactRates bounded_distance_rates(long q, int length, int parity, int erasures, int radius, int k)
{
    const long n = length - erasures;  // the free bytes
    ExactRates r;
    // The whole error is a codeword of the full code with nonzero values on
    // the erased bytes and on k of the free ones. An MDS code has the same
    // number of codewords on every support of one size.
    const long support = k + erasures;
    const mpz_class on_support = mds_weight_count(q, length, parity + 1, support) / choose(length, support);
    r.gs = mpq_class(on_support, power(q - 1, support));
    r.gs.canonicalize();

    // On the free bytes the code is MDS of distance parity - erasures + 1;
    // the balls of the radius about its codewords are disjoint.
    const long d = parity - erasures + 1;
    mpz_class near = 0;
    for (long w = d; w <= n; w++) {
        mpz_class ball = 0;
        for (long s = 0; s <= radius; s++) {
            ball += at_distance(q, n, w, k, s);
        }
        near += mds_weight_count(q, n, d, w) * ball;
    }
    const mpq_class near_other(near, choose(n, k) * power(q - 1, k));
    r.dce = k <= radius ? 1 : 0;
    r.dme = near_other - r.gs;
    r.dme.canonicalize();
    r.due = 1 - r.dce - r.dme - r.gs;
    r.clean = 0;
    return r;
}

}  // namespace engine
