// GF(2^8) arithmetic by exponent and logarithm tables.
#include "ecc.h"

#include <cstring>

int gexp[512];
int glog[256];

namespace {

struct FieldTables {
    int exp[512];
    int log[256];
};

// The tables are computed once, at compile time, by the shift register below;
// init_exp_table only copies them, because the experiment re-initialises the
// codec in every trial.
constexpr FieldTables build_field_tables()
{
    FieldTables t{};
    // Stages p1..p8 hold bits 0..7 of the current power of alpha.
    int p1 = 1, p2 = 0, p3 = 0, p4 = 0, p5 = 0, p6 = 0, p7 = 0, p8 = 0;
    t.exp[0] = 1;
    t.exp[255] = t.exp[0];
    t.log[0] = 0;
    for (int i = 1; i < 256; i++) {
        // Multiply by x; the bit shifted out of stage 8 folds back into bits
        // 0, 2, 3 and 4 (reduction by x^8 + x^4 + x^3 + x^2 + 1).
        const int pinit = p8;
        p8 = p7;
        p7 = p6;
        p6 = p5;
        p5 = p4 ^ pinit;
        p4 = p3 ^ pinit;
        p3 = p2 ^ pinit;
        p2 = p1;
        p1 = pinit;
        t.exp[i] = p1 + 2 * p2 + 4 * p3 + 8 * p4 + 16 * p5 + 32 * p6 + 64 * p7 + 128 * p8;
        t.exp[i + 255] = t.exp[i];
    }
    // gexp[0..254] are distinct, so this is the first z with gexp[z] = v;
    // in particular glog[1] = 0, not 255.
    for (int z = 0; z < 255; z++) {
        t.log[t.exp[z]] = z;
    }
    return t;
}

constexpr FieldTables kField = build_field_tables();

static_assert(kField.exp[8] == 29 && kField.exp[255] == 1 && kField.exp[510] == 1);
static_assert(kField.log[1] == 0 && kField.log[2] == 1 && kField.log[3] == 25);

void init_exp_table()
{
    // Entry 511 is not part of the table and stays as it is.
    std::memcpy(gexp, kField.exp, 511 * sizeof gexp[0]);
    std::memcpy(glog, kField.log, sizeof glog);
}

}  // namespace

void init_galois_tables()
{
    init_exp_table();
}

int gmult(int a, int b)
{
    if (a == 0 || b == 0) {
        return 0;
    }
    return gexp[glog[a] + glog[b]];
}

int ginv(int elt)
{
    return gexp[255 - glog[elt]];
}
