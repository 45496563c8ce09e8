// Reed-Solomon codes RS(N, N-P) with P = 2..16 parity symbols over GF(2^m),
// m = 4..8, beside the codec of the experiment (which stays at two parity
// bytes). The algorithms are that codec's: systematic encoder, syndromes
// S_j = r(alpha^(j+1)), Berlekamp-Massey started from the erasure locator,
// a search over every nonzero field element for the locator's roots, and
// Forney's error values. Generator: (x + alpha)(x + alpha^2)...(x + alpha^P).
//
// Layout as in the codec: the message symbols, then the parity symbols. Symbol
// k of a word of N symbols is the coefficient of x^(N-1-k); location L names
// index N-1-L, so location 0 is the last symbol.
//
// All state is in caller-owned structs of fixed size: a ParityCode is read
// only by the calls below, so one may serve several threads, each with its
// own ParityDecode.
#ifndef RS_ENGINE_CODES_PARITY_CODEC_H
#define RS_ENGINE_CODES_PARITY_CODEC_H

namespace engine {

constexpr int kMinParity = 2;
constexpr int kMaxParity = 16;
constexpr int kMinFieldBits = 4;
constexpr int kMaxFieldBits = 8;
constexpr int kMaxFieldSize = 1 << kMaxFieldBits;
// The production field, the experiment's: x^8 + x^4 + x^3 + x^2 + 1, alpha = 2.
constexpr int kByteFieldBits = 8;
constexpr int kByteFieldPoly = 0x11D;
// Working polynomials hold 2P coefficients, as the experiment's codec does.
constexpr int kMaxPolyLen = 2 * kMaxParity;

struct GaloisField {
    int bits;   // m
    int size;   // 2^m
    int order;  // 2^m - 1, the number of nonzero elements
    int poly;   // the primitive polynomial, x^m term included
    // exp[i] = alpha^i for 0 <= i < 2 * order (doubled, so that a sum of two
    // logarithms needs no modulo); log[v] for v = 1 .. order; log[0] = 0.
    int exp[2 * kMaxFieldSize];
    int log[kMaxFieldSize];
    // spread[i] = alpha^(i mod order) for i < 17 * order: the root search
    // reads Lambda[k] alpha^(k r) at log Lambda[k] + k r, k <= 16, r <= order.
    unsigned char spread[(kMaxParity + 1) * (kMaxFieldSize - 1)];
};

// False (f unusable) unless 4 <= bits <= 8 and poly has degree bits and is
// primitive, i.e. alpha = x has order 2^bits - 1.
bool field_init(GaloisField& f, int bits, int poly);
int field_mul(const GaloisField& f, int a, int b);
// field_inv(f, 0) is 1, as ginv(0) is in the experiment's codec.
int field_inv(const GaloisField& f, int a);

struct ParityCode {
    GaloisField field;
    int parity;                // P
    int length;                // N, symbols per word
    int gen[kMaxParity + 1];   // generator polynomial, index = power of x; gen[P] = 1
};

// False unless 2 <= parity <= 16, parity + 1 <= length <= field order, and
// the field is valid. The default field is the production one.
bool parity_code_init(ParityCode& c, int parity, int length, int bits = kByteFieldBits,
                      int poly = kByteFieldPoly);

// Writes the N symbols of the codeword of message (N - P symbols, each below
// the field size) into word: the message, then the parity symbols, highest
// power first.
void parity_encode(const ParityCode& c, const unsigned char message[], unsigned char word[]);

// syndromes[j] = word(alpha^(j+1)) for j < P, word being N symbols each below
// the field size; entries from P on are set to 0.
void parity_syndromes(const ParityCode& c, const unsigned char word[], int syndromes[kMaxParity]);
bool parity_syndromes_zero(const ParityCode& c, const int syndromes[kMaxParity]);

// The acceptance test a decode applies to a word.
enum class Acceptance {
    // The experiment codec's test, unchanged in form: at least one root, and
    // every root found inside the word. Lambda is searched with its first
    // P + 1 coefficients.
    as_built,
    // Distinct roots inside the word = degree of Lambda = the length L that
    // Berlekamp-Massey found, and 2 (L - E) + E <= P. It takes a word with
    // all syndromes zero and no erasure as it is (the literal test finds no
    // root there and refuses).
    sound,
};

// One decode's findings; everything is written by parity_decode.
struct ParityDecode {
    int erasures;               // E
    int lambda[kMaxPolyLen];    // errata locator, index = power of x; lambda[0] = 1
    int omega[kMaxPolyLen];     // evaluator (Lambda S) mod x^P
    int length;                 // L, from Berlekamp-Massey (E <= L)
    int degree;                 // degree of lambda
    int nroots;                 // roots among all nonzero field elements
    int roots[kMaxParity];      // their locations, highest first
    int values[kMaxParity];     // Forney's error value at each root (0 unless as_built_ok)
    int inside;                 // roots at a location < N
    bool as_built_ok;           // verdict of Acceptance::as_built
    bool sound_ok;              // verdict of Acceptance::sound
    int changed;                // nonzero values (bytes a correction changes)
    int changed_outside;        // of these, at a location not among the erasures
};

// Decodes from the word's syndromes (parity_syndromes) and nerasures distinct
// locations below N (erasures is not read when nerasures is 0): fills d, both
// verdicts included, and touches no word. nerasures above P, or below 0,
// gives a decode refused under both tests with no roots.
void parity_decode(const ParityCode& c, const int syndromes[kMaxParity], int nerasures,
                   const int erasures[], ParityDecode& d);

// Whether d is accepted under the test; when it is, XORs d's error values
// into word (N symbols), otherwise leaves it as it is.
bool parity_apply(const ParityCode& c, const ParityDecode& d, Acceptance test, unsigned char word[]);

// parity_decode, then parity_apply: the corrector of the experiment's codec
// with P parity symbols and a choice of test.
bool parity_correct(const ParityCode& c, const int syndromes[kMaxParity], int nerasures,
                    const int erasures[], Acceptance test, unsigned char word[], ParityDecode& d);

// True when the word corrected with d's values (whether or not a test
// accepted them) has all syndromes zero; from the syndromes alone, no word.
bool parity_residual_zero(const ParityCode& c, const int syndromes[kMaxParity], const ParityDecode& d);

// The rules a decode is scored under.
enum class ParityRule {
    as_built,  // the as-built test's verdict
    bounded,   // as_built, and the corrected word's syndromes all zero
    strict,    // the sound test, at most T symbols changed outside the erasures, and 2T + E <= P
};

// The largest radius E erasures leave: (P - E) / 2, or -1 when E > P.
int parity_default_radius(int parity, int nerasures);

// Whether the rule accepts the decode d of a word with these syndromes;
// radius is T for strict (ignored by the other rules): a radius with
// 2T + E > P refuses every word, so a caller with a fixed T and a varying
// number of erasures passes min(T, parity_default_radius(P, E)).
bool parity_rule_accepts(const ParityCode& c, ParityRule rule, int radius,
                         const int syndromes[kMaxParity], const ParityDecode& d);

}  // namespace engine

#endif
