#include "model/parity_trial.h"

#include "codes/parity_codec.h"

#include <cstring>
#include <memory>

namespace engine {

PointCounts run_parity_chunk(std::uint64_t seed, const Scenario& s, std::uint64_t chunk, std::uint64_t trials)
{
    pcg32_rng rng;
    seed_chunk(&rng, seed, s, chunk);

    // The code's tables are some kilobytes: on the heap, once per chunk.
    const auto code = std::make_unique<ParityCode>();
    if (!parity_code_init(*code, s.parity, s.length)) {
        return PointCounts{};  // not reached: the options were checked
    }
    const int n = s.length;
    const auto bytes = static_cast<std::size_t>(n);
    const int message_bytes = n - s.parity;
    const int radius = s.radius();
    PointCounts c;
    c.trials = trials;
    unsigned char message[256 + 4];
    unsigned char sent[256];
    unsigned char received[256];
    int erasures[kMaxParity];
    int syndromes[kMaxParity];
    ParityDecode d;
    Draws draws;

    for (std::uint64_t t = 0; t < trials; t++) {
        // Four message bytes to an output, least significant first.
        for (int w = 0; w < message_bytes; w += 4) {
            const std::uint32_t v = pcg32_random_r(&rng);
            std::memcpy(message + w, &v, 4);  // x86-64: little-endian
        }
        parity_encode(*code, message, sent);
        std::memcpy(received, sent, bytes);
        inject(&rng, s, draws, received, erasures);

        parity_syndromes(*code, received, syndromes);
        if (parity_syndromes_zero(*code, syndromes)) {
            const bool same = std::memcmp(received, sent, bytes) == 0;
            std::uint64_t Tally::*outcome = same ? &Tally::clean : &Tally::gs;
            for (Tally& r : c.rule) {
                r.*outcome += 1;
            }
            continue;
        }
        parity_decode(*code, syndromes, s.erasures, erasures, d);
        // Every rule that accepts applies the same values (the sound test
        // implies the as-built one), so one corrected word serves all three.
        bool same = false;
        if (d.as_built_ok) {
            parity_apply(*code, d, Acceptance::as_built, received);
            same = std::memcmp(received, sent, bytes) == 0;
        }
        const bool accepts[kMaxRules] = {
            parity_rule_accepts(*code, ParityRule::as_built, radius, syndromes, d),
            parity_rule_accepts(*code, ParityRule::bounded, radius, syndromes, d),
            d.as_built_ok && parity_rule_accepts(*code, ParityRule::strict, radius, syndromes, d),
        };
        for (int r = 0; r < kMaxRules; r++) {
            Tally& tally = c.rule[r];
            if (!accepts[r]) {
                tally.due++;
            } else if (same) {
                tally.dce++;
            } else {
                tally.dme++;
            }
        }
    }
    return c;
}

}  // namespace engine
