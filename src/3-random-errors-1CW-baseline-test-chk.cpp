// Measures what an RS(18,16) code over GF(2^8) does with three random byte
// errors per codeword: how often they go undetected, are refused, or are
// "corrected" into a wrong word.
#include "3-random-errors-1CW-baseline-test-chk.h"

#include "ecc.h"
#include "pcg_basic.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

static_assert(kCodewordBytes == kMessageBytes + NParity);
// random_local's formula assumes rand() covers 0 .. 2147483647.
static_assert(RAND_MAX == 2147483647);

int dummy_global;

void pcg32x2_srandom_r(pcg32x2_rng* rng, std::uint64_t seed1, std::uint64_t seed2,
                       std::uint64_t seq1, std::uint64_t seq2)
{
    // The top bit of a stream selector is dropped, so equal low 63 bits would
    // run both halves on one stream.
    constexpr std::uint64_t kStreamBits = 0x7fffffffffffffffULL;
    if (((seq1 ^ seq2) & kStreamBits) == 0U) {
        seq2 = ~seq2;
    }
    pcg32_srandom_r(&rng->hi, seed1, seq1);
    pcg32_srandom_r(&rng->lo, seed2, seq2);
}

std::uint64_t pcg32x2_random_r(pcg32x2_rng* rng)
{
    const std::uint64_t a = pcg32_random_r(&rng->hi);
    const std::uint64_t b = pcg32_random_r(&rng->lo);
    return (a << 32U) | b;
}

void rnd_pcg_based(std::uint64_t len, unsigned char buf[])
{
    int local = 0;  // only its address is used
    pcg32x2_rng rng;
    std::uint64_t words[8];

    // Two clock readings: the first seeds the low half, the second the high.
    const auto t2 = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint64_t seed2 = ~t2 ^ reinterpret_cast<std::uintptr_t>(&pcg32_random_r);
    const auto t1 = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint64_t seed1 = t1 ^ reinterpret_cast<std::uintptr_t>(&std::printf);
    pcg32x2_srandom_r(&rng, seed1, seed2, reinterpret_cast<std::uintptr_t>(&local),
                      reinterpret_cast<std::uintptr_t>(&dummy_global));

    const std::uint64_t nwords = len / 8U;
    for (std::uint64_t j = 0; j < nwords; j++) {
        words[j] = pcg32x2_random_r(&rng);
    }
    for (std::uint64_t j = 0; j < nwords; j++) {
        for (unsigned k = 0; k < 8U; k++) {
            buf[8U * j + k] = static_cast<unsigned char>(words[j] >> (8U * k));
        }
    }
}

int random_local(int low, int high)
{
    const int r = std::rand();
    return low + r / (2147483647 / (high - low + 1) + 1);
}

void inject_three_errors(unsigned char received[kCodewordBytes])
{
    unsigned char value[3];
    for (unsigned char& v : value) {
        v = static_cast<unsigned char>(random_local(1, 255));
    }
    const int p1 = std::rand() % kCodewordBytes;
    int p2 = std::rand() % kCodewordBytes;
    while (p2 == p1) {
        p2 = std::rand() % kCodewordBytes;
    }
    int p3 = std::rand() % kCodewordBytes;
    while (p3 == p1 || p3 == p2) {
        p3 = std::rand() % kCodewordBytes;
    }
    received[p1] ^= value[0];
    received[p2] ^= value[1];
    received[p3] ^= value[2];
}

outcome_counts run_trials(std::int64_t ntrials)
{
    outcome_counts c = {};
    unsigned char message[kMessageBytes];
    unsigned char sent[kCodewordBytes];
    unsigned char received[kCodewordBytes];

    for (c.trials = 0; c.trials < ntrials; c.trials++) {
        rnd_pcg_based(kMessageBytes, message);
        initialize_ecc();
        encode_data(message, kMessageBytes, sent);
        std::memcpy(received, sent, kCodewordBytes);
        inject_three_errors(received);

        decode_data(received, kCodewordBytes);
        if (check_syndrome() == 0) {
            c.gs++;
        } else if (correct_errors_erasures(received, kCodewordBytes, 0, nullptr) == 0) {
            c.due++;
        } else if (std::memcmp(received, sent, kCodewordBytes) == 0) {
            c.dce++;
        } else {
            c.dme++;
        }
    }
    return c;
}

void print_report(std::FILE* out, const outcome_counts& counts)
{
    std::fprintf(out, "\n total iterations = %ld \n ", static_cast<long>(counts.trials));
    std::fprintf(out, "\n total dce = %ld \n ", static_cast<long>(counts.dce));
    std::fprintf(out, "\n total due = %ld \n ", static_cast<long>(counts.due));
    std::fprintf(out, "\n total dme = %ld \n ", static_cast<long>(counts.dme));
    std::fprintf(out, "\n total gs = %ld \n ", static_cast<long>(counts.gs));
    std::fprintf(out, "\n total sdc(dme+gs) = %ld \n ",
                 static_cast<long>(counts.dme + counts.gs));
    std::fprintf(out, "\n total dce+due+sdc = %ld \n ",
                 static_cast<long>(counts.due + counts.dce + counts.dme + counts.gs));
}

// Tests build this file with THREE_ERRORS_NO_MAIN to reuse everything above.
#ifndef THREE_ERRORS_NO_MAIN
int main()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const outcome_counts counts = run_trials(kTrials);
    print_report(stdout, counts);
    // A report lost on a full disk or a closed descriptor must not pass for
    // a finished run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "3-random-errors-1CW-baseline-test-chk: cannot write the report: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
#endif
