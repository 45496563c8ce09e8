// Systematic encoder, syndromes and displays.
#include "ecc.h"

#include <cstdio>
#include <cstring>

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
    // genPoly depends only on the field tables, which come out the same on
    // every initialisation: build it once, and copy it back on every call.
    static int built[PolyLen * 2];
    static bool have_built = false;
    if (!have_built) {
        compute_genpoly(NParity, built);
        have_built = true;
    }
    std::memcpy(genPoly, built, sizeof genPoly);
}

void encode_data(const unsigned char msg[], int nbytes, unsigned char dst[])
{
    // Products with the fixed coefficients genPoly[j] are taken in log form:
    // their logarithms are looked up once per call, not once per byte.
    int genLog[NParity];
    for (int j = 0; j < NParity; j++) {
        genLog[j] = glog[genPoly[j]];
    }
    const auto gen_times = [&genLog](int j, int logd) {
        return genPoly[j] == 0 ? 0 : gexp[genLog[j] + logd];
    };

    int LFSR[NParity] = {};
    for (int i = 0; i < nbytes; i++) {
        const int dbyte = msg[i] ^ LFSR[NParity - 1];
        if (dbyte == 0) {
            // Every product is zero: the register just shifts.
            for (int j = NParity - 1; j > 0; j--) {
                LFSR[j] = LFSR[j - 1];
            }
            LFSR[0] = 0;
            continue;
        }
        const int logd = glog[dbyte];
        for (int j = NParity - 1; j > 0; j--) {
            LFSR[j] = LFSR[j - 1] ^ gen_times(j, logd);
        }
        LFSR[0] = gen_times(0, logd);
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
    // Horner's rule at alpha^(j+1); byte 0 is the highest power. Multiplying
    // by alpha^(j+1) adds j+1 to the logarithm. The NParity evaluations run
    // side by side so that their dependency chains overlap.
    int sum[NParity] = {};
    for (int i = 0; i < nbytes; i++) {
        for (int j = 0; j < NParity; j++) {
            sum[j] = data[i] ^ (sum[j] == 0 ? 0 : gexp[glog[sum[j]] + j + 1]);
        }
    }
    for (int j = 0; j < NParity; j++) {
        synBytes[j] = sum[j];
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
