// An independent model of GF(2^8) and of what a single-error decoder with two
// syndromes S0 = r(alpha), S1 = r(alpha^2) must do. It shares no code or
// table with the codec, so tests can use it as the oracle.
#ifndef GF_REFERENCE_H
#define GF_REFERENCE_H

namespace ref {

constexpr int kPoly = 0x11D;  // x^8 + x^4 + x^3 + x^2 + 1

// Carry-less multiply, reduced bit by bit.
inline int mul(int a, int b)
{
    int p = 0;
    while (b != 0) {
        if ((b & 1) != 0) {
            p ^= a;
        }
        b >>= 1;
        a <<= 1;
        if ((a & 0x100) != 0) {
            a ^= kPoly;
        }
    }
    return p;
}

struct Field {
    int exp[255];  // alpha^i
    int log[256];  // log[0] unused
    Field() : exp{}, log{}
    {
        int v = 1;
        for (int i = 0; i < 255; i++) {
            exp[i] = v;
            log[v] = i;
            v = mul(v, 2);
        }
    }
};

inline const Field& field()
{
    static const Field f;
    return f;
}

// alpha^e for any integer e.
inline int alpha_pow(long e)
{
    return field().exp[((e % 255) + 255) % 255];
}

inline int log_of(int v)
{
    return field().log[v];
}

inline int div(int a, int b)
{
    return a == 0 ? 0 : alpha_pow(log_of(a) - log_of(b));
}

// r(alpha^j) for a word of n bytes, byte 0 being the highest power.
inline int evaluate(const unsigned char* word, int n, int j)
{
    int s = 0;
    for (int k = 0; k < n; k++) {
        s ^= mul(word[k], alpha_pow(static_cast<long>(j) * (n - 1 - k)));
    }
    return s;
}

enum class Outcome { undetected, refused, accepted };

struct Verdict {
    Outcome outcome;
    int index;  // byte changed when accepted
    int value;  // value XORed into it
};

// What the decoder does with syndromes (s0, s1) on a word of csize bytes,
// with no erasures:
//  - both zero: nothing to do;
//  - s1 = 0 only: the locator is 1, no root, refused;
//  - both nonzero: the single-error locator X = s1/s0 = alpha^L, value
//    s0/X = s0^2/s1;
//  - s0 = 0 only: the locator 1 + s1 x^2 still has the one root
//    x = s1^(-1/2) = alpha^-L (s1 = alpha^2L), and a zero derivative gives
//    the value Omega(x) = s1 x = alpha^L.
// A location outside the word is refused.
inline Verdict classify(int s0, int s1, int csize)
{
    if (s0 == 0 && s1 == 0) {
        return {Outcome::undetected, -1, 0};
    }
    if (s1 == 0) {
        return {Outcome::refused, -1, 0};
    }
    int loc;
    int value;
    if (s0 != 0) {
        loc = log_of(div(s1, s0));
        value = div(mul(s0, s0), s1);
    } else {
        loc = (log_of(s1) * 128) % 255;  // halve the logarithm: 2 * 128 = 1 mod 255
        value = alpha_pow(loc);
    }
    if (loc >= csize) {
        return {Outcome::refused, -1, 0};
    }
    return {Outcome::accepted, csize - 1 - loc, value};
}

}  // namespace ref

#endif
