#include "mds.h"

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

}  // namespace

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
