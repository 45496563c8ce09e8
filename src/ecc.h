// Reed-Solomon codec over GF(2^8) with NParity parity bytes per codeword.
//
// Field: primitive element alpha = 2, field polynomial x^8+x^4+x^3+x^2+1
// (0x11D). Field elements are ints 0..255; addition is XOR.
//
// Codeword layout: the message bytes, then the parity bytes. Byte k of a
// word of csize bytes is the coefficient of x^(csize-1-k). A *location* L
// names byte index csize-1-L, so location 0 is the last byte.
//
// All state is module-level: the codec is not reentrant, and each call's
// results stay in the arrays below until the next call overwrites them.
#ifndef ECC_H
#define ECC_H

constexpr int NParity = 2;            // parity bytes per codeword, and syndromes
constexpr int PolyLen = 2 * NParity;  // coefficients of every working polynomial

// ---- Shared codec state -------------------------------------------------

// gexp[i] = alpha^i for i = 0..254; gexp[255] = 1 and gexp[i+255] = gexp[i]
// for i = 1..255, so a sum of two logarithms indexes it without a modulo.
// Entry 511 is never written or read.
extern int gexp[512];
// glog[v] = z with alpha^z = v for v = 1..255 (0..254). glog[0] = 0: zero has
// no logarithm; gmult guards it, ginv lets it act as exponent 0.
extern int glog[256];

extern int genPoly[PolyLen * 2];  // generator polynomial, index = power of x
extern int pBytes[PolyLen];       // parity remainder of the last encode_data
extern int synBytes[PolyLen];     // S_j = r(alpha^(j+1)) of the last decode_data;
                                  // entries from NParity on stay 0

// Nonzero turns on the decoder's diagnostics on standard error. Projects that
// build with -DDEBUG must still see a declaration, not "extern int 1;".
#pragma push_macro("DEBUG")
#undef DEBUG
extern int DEBUG;
#pragma pop_macro("DEBUG")

// ---- Field arithmetic (galois) -------------------------------------------

// Builds gexp and glog. May be repeated; always yields the same contents.
void init_galois_tables();
int gmult(int a, int b);
// Inverse of elt. ginv(0) is 1 (glog[0] = 0 and gexp[255] = 1); the decoder
// relies on that when it divides by a zero derivative.
int ginv(int elt);

// ---- Polynomial workspace (berlekamp) --------------------------------------
// Every operation works on exactly PolyLen coefficients (products on
// 2*PolyLen) whatever the operands' degrees; terms pushed past the top are lost.

void zero_poly(int poly[]);
void copy_poly(int dst[], const int src[]);
void add_polys(int dst[], const int src[]);
void scale_poly(int k, int poly[]);
// dst[0 .. 2*PolyLen-1] = p1 * p2. dst must not be p1 or p2 (it is cleared
// first); p1 and p2 may be the same array.
void mult_polys(int dst[], const int p1[], const int p2[]);
// dst[i] = src[i] ^ d*A[i]; dst may be src.
void compute_next_omega(int d, const int A[], int dst[], const int src[]);

// ---- Encoder and syndromes (rs) ------------------------------------------

// Builds the field tables and genPoly. Must run before any other codec call;
// may be repeated, always with the same result.
void initialize_ecc();
// Encodes nbytes message bytes: sets pBytes, then writes the
// nbytes + NParity byte codeword into dst.
void encode_data(const unsigned char msg[], int nbytes, unsigned char dst[]);
// Copies the message into dst and appends the parity bytes of pBytes,
// highest power first (pBytes[NParity-1] ... pBytes[0]).
void build_codeword(const unsigned char msg[], int nbytes, unsigned char dst[]);
// Computes synBytes[0 .. NParity-1] of the whole received word (message plus
// parity, nbytes in all). It corrects nothing.
void decode_data(const unsigned char data[], int nbytes);
// 1 if any syndrome is nonzero, else 0.
int check_syndrome();

// Displays on standard output.
void print_parity();
void print_syndrome();
void debug_check_syndrome();
// buf[i] = 0 for from <= i < to.
void zero_fill_from(unsigned char buf[], int from, int to);

// ---- Decoder (berlekamp) ---------------------------------------------------

// Builds the errata locator Lambda and the evaluator Omega from synBytes and
// the erasures recorded by correct_errors_erasures.
void Modified_Berlekamp_Massey();
// Searches all 255 nonzero field elements for roots of Lambda and records
// their locations, highest location first.
void Find_Roots();
// Corrects codeword (csize bytes) in place. Precondition: decode_data has just
// run on this word. erasures holds nerasures distinct locations (0..254; at
// most 256 of them, at most NParity for a meaningful result) and is not read
// when nerasures is 0. Returns 1 when the error values were XORed in, 0 when
// the word was refused (no root found, or a root outside the word); a
// refused word is left untouched.
int correct_errors_erasures(unsigned char codeword[], int csize, int nerasures,
                            const int erasures[]);

#endif
