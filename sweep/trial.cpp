/*
 * Simulates byte errors in random codewords and scores each decode under two rules at once.
 * run_chunk seeds a generator, then encodes, corrupts, decodes and tallies one trial after
 * another. The codec keeps its syndromes between calls, so decode_data must come before
 * check_syndrome and correct_errors_erasures.
 */
#include "trial.h"

#include "ecc.h"

#include <cstring>

namespace sweep {

namespace {

static_assert(kCodewordBytes == kMessageBytes + NParity);

// SplitMix64's finaliser: every input bit reaches every output bit.
std::uint64_t mix64(std::uint64_t z)
{
    // Each step is invertible, so different inputs give different results.
    z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31U);
}

}  // namespace

const char* rule_name(int rule)
{
    return rule == as_built ? "as-built" : "bounded";
}

void add(PointCounts& into, const PointCounts& from)
{
    into.trials += from.trials;
    for (int r = 0; r < kRules; r++) {
        into.rule[r].dce += from.rule[r].dce;
        into.rule[r].due += from.rule[r].due;
        into.rule[r].dme += from.rule[r].dme;
        into.rule[r].gs += from.rule[r].gs;
    }
}

std::uint64_t outcome_count(const Tally& t, int outcome)
{
    switch (outcome) {
    case 0: return t.dce;
    case 1: return t.due;
    case 2: return t.dme;
    case 3: return t.gs;
    default: return t.dme + t.gs;
    }
}

bool operator==(const Tally& a, const Tally& b)
{
    return a.dce == b.dce && a.due == b.due && a.dme == b.dme && a.gs == b.gs;
}

bool operator==(const PointCounts& a, const PointCounts& b)
{
    // Names both rules one by one, so it has to grow with kRules.
    return a.trials == b.trials && a.rule[0] == b.rule[0] && a.rule[1] == b.rule[1];
}

void seed_chunk(pcg32_rng* rng, std::uint64_t seed, int errors, std::uint64_t chunk)
{
    // chunk < 2^40 under the trial limit, so the stream selector is unique.
    const std::uint64_t stream = (static_cast<std::uint64_t>(errors) << 40U) | chunk;
    // For 3 errors and chunk 5 the stream is 3 * 2^40 + 5. PCG drops the selector's top bit, which
    // is clear for errors up to 18.
    pcg32_srandom_r(rng, mix64(seed ^ mix64(stream)), stream);
}

void inject_errors(pcg32_rng* rng, int errors, unsigned char order[kCodewordBytes],
                   unsigned char word[kCodewordBytes])
{
    // The positions not yet hit are order[i .. 17].
    for (int i = 0; i < errors; i++) {
        const auto j = static_cast<int>(
            static_cast<std::uint32_t>(i) +
            pcg32_boundedrand_r(rng, static_cast<std::uint32_t>(kCodewordBytes - i)));
        // The chosen position moves to slot i, out of reach of later draws. From the identity
        // order, drawing 5 first leaves order[0] = 5 and order[5] = 0, and the next draw covers
        // slots 1 to 17.
        const unsigned char pos = order[j];
        order[j] = order[i];
        order[i] = pos;
        // The draw is 0 to 254, so the XOR value is never 0 and the byte does change.
        word[pos] ^= static_cast<unsigned char>(1U + pcg32_boundedrand_r(rng, 255));
    }
}

PointCounts run_chunk(std::uint64_t seed, int errors, std::uint64_t chunk, std::uint64_t trials)
{
    pcg32_rng rng;
    seed_chunk(&rng, seed, errors, chunk);

    PointCounts c;
    c.trials = trials;
    unsigned char message[kMessageBytes];
    unsigned char sent[kCodewordBytes];
    unsigned char received[kCodewordBytes];
    // Any permutation gives uniform positions, so the order carries over
    // from one trial to the next.
    unsigned char order[kCodewordBytes];
    for (int i = 0; i < kCodewordBytes; i++) {
        order[i] = static_cast<unsigned char>(i);
    }

    for (std::uint64_t t = 0; t < trials; t++) {
        for (int w = 0; w < kMessageBytes / 4; w++) {
            const std::uint32_t v = pcg32_random_r(&rng);
            for (int b = 0; b < 4; b++) {
                // Low byte first by shifting, so the message is the same on any byte order.
                message[4 * w + b] = static_cast<unsigned char>(v >> (8U * static_cast<unsigned>(b)));
            }
        }
        encode_data(message, kMessageBytes, sent);
        std::memcpy(received, sent, kCodewordBytes);
        inject_errors(&rng, errors, order, received);

        decode_data(received, kCodewordBytes);
        // With at least one error injected, zero syndromes mean the word became another codeword.
        if (check_syndrome() == 0) {
            c.rule[as_built].gs++;
            c.rule[bounded].gs++;
            continue;
        }
        // Zero means refused; otherwise received now holds the corrected word.
        if (correct_errors_erasures(received, kCodewordBytes, 0, nullptr) == 0) {
            c.rule[as_built].due++;
            c.rule[bounded].due++;
            continue;
        }
        if (std::memcmp(received, sent, kCodewordBytes) == 0) {
            // The sent word is a codeword: its syndromes are zero.
            c.rule[as_built].dce++;
            c.rule[bounded].dce++;
            continue;
        }
        c.rule[as_built].dme++;
        // The syndromes belong to the word before correction, so they are computed again. If they
        // are zero, the result is a wrong codeword and both rules count dme; if not, bounded
        // counts due.
        decode_data(received, kCodewordBytes);
        if (check_syndrome() != 0) {
            c.rule[bounded].due++;
        } else {
            c.rule[bounded].dme++;
        }
    }
    return c;
}

}  // namespace sweep
