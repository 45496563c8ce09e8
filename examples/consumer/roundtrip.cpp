// Encodes random messages, puts one byte error into each codeword, and
// checks that the installed decoder restores every one of them.
#include <rs18/ecc.h>
#include <rs18/pcg_basic.h>

#include <cstdio>
#include <cstring>

int main()
{
    initialize_ecc();
    pcg32_rng rng;
    // Fixed seed and stream: each run draws the same messages and errors, so a reported trial
    // number can be reproduced.
    pcg32_srandom_r(&rng, 42, 54);
    for (int trial = 0; trial < 1000; trial++) {
        unsigned char message[16];
        for (unsigned char& b : message) {
            b = static_cast<unsigned char>(pcg32_random_r(&rng));
        }
        unsigned char sent[18];
        encode_data(message, 16, sent);
        unsigned char received[18];
        std::memcpy(received, sent, sizeof received);
        // The index falls in 0..17, parity bytes included. Adding 1 gives an XOR value in 1..255;
        // a zero would leave the codeword intact and fail the syndrome test below.
        received[pcg32_boundedrand_r(&rng, 18)] ^= static_cast<unsigned char>(1 + pcg32_boundedrand_r(&rng, 255));

        decode_data(received, 18);
        // Relies on the syndromes decode_data just computed. The final comparison catches a
        // correction that was accepted but produced another word.
        if (check_syndrome() == 0 || correct_errors_erasures(received, 18, 0, nullptr) != 1 ||
            std::memcmp(received, sent, sizeof sent) != 0) {
            std::fprintf(stderr, "roundtrip: trial %d was not restored\n", trial);
            return 1;
        }
    }
    std::printf("roundtrip: 1000 codewords with one byte error each, all restored\n");
    return 0;
}
