// Systematic encoder, syndromes and displays.
#include "ecc.h"

#include <cstdio>

int genPoly[PolyLen * 2];
int pBytes[PolyLen];
int synBytes[PolyLen];
int DEBUG = 0;

namespace {

// genpoly = (x + alpha)(x + alpha^2)...(x + alpha^nbytes). The running product
// is carried in PolyLen coefficients, so the result is exact only for
// nbytes <= PolyLen; the codec calls it with NParity.
void compute_genpoly(int nbytes, int genpoly[])
{
    int tp[PolyLen];
    int tp1[PolyLen];
    zero_poly(tp1);
    tp1[0] = 1;
    for (int i = 1; i <= nbytes; i++) {
        zero_poly(tp);
        tp[0] = gexp[i];
        tp[1] = 1;
        mult_polys(genpoly, tp, tp1);
        copy_poly(tp1, genpoly);
    }
}

void print_bytes(const char* label, const int bytes[])
{
    std::printf("%s", label);
    for (int i = 0; i < NParity; i++) {
        std::printf("[%d]:%x, ", i, bytes[i]);
    }
    std::printf("\n");
}

}  // namespace

void initialize_ecc()
{
    init_galois_tables();
    compute_genpoly(NParity, genPoly);
}

void encode_data(const unsigned char msg[], int nbytes, unsigned char dst[])
{
    int LFSR[NParity] = {};
    for (int i = 0; i < nbytes; i++) {
        const int dbyte = msg[i] ^ LFSR[NParity - 1];
        for (int j = NParity - 1; j > 0; j--) {
            LFSR[j] = LFSR[j - 1] ^ gmult(genPoly[j], dbyte);
        }
        LFSR[0] = gmult(genPoly[0], dbyte);
    }
    for (int i = 0; i < NParity; i++) {
        pBytes[i] = LFSR[i];
    }
    build_codeword(msg, nbytes, dst);
}

void build_codeword(const unsigned char msg[], int nbytes, unsigned char dst[])
{
    for (int i = 0; i < nbytes; i++) {
        dst[i] = msg[i];
    }
    for (int i = 0; i < NParity; i++) {
        dst[nbytes + i] = static_cast<unsigned char>(pBytes[NParity - 1 - i]);
    }
}

void decode_data(const unsigned char data[], int nbytes)
{
    // Horner's rule at alpha^(j+1); byte 0 is the highest power.
    for (int j = 0; j < NParity; j++) {
        int sum = 0;
        for (int i = 0; i < nbytes; i++) {
            sum = data[i] ^ gmult(gexp[j + 1], sum);
        }
        synBytes[j] = sum;
    }
}

int check_syndrome()
{
    for (int i = 0; i < NParity; i++) {
        if (synBytes[i] != 0) {
            return 1;
        }
    }
    return 0;
}

void print_parity()
{
    print_bytes("Parity Bytes: ", pBytes);
}

void print_syndrome()
{
    print_bytes("Syndrome Bytes: ", synBytes);
}

void debug_check_syndrome()
{
    // Reads synBytes[0..3]; the entries past NParity are 0, and ginv(0) = 1.
    for (int i = 0; i < 3; i++) {
        std::printf(" inv log S[%d]/S[%d] = %d\n", i, i + 1,
                    glog[gmult(synBytes[i], ginv(synBytes[i + 1]))]);
    }
}

void zero_fill_from(unsigned char buf[], int from, int to)
{
    for (int i = from; i < to; i++) {
        buf[i] = 0;
    }
}
