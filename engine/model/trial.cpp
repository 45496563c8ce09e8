#include "model/trial.h"

#include "model/line_trial.h"
#include "ecc.h"
#include "model/parity_trial.h"

#include <cmath>
#include <cstring>

namespace engine {

namespace {

// SplitMix64's finaliser: every input bit reaches every output bit.
std::uint64_t mix64(std::uint64_t z)
{
    z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31U);
}

std::uint32_t draw(pcg32_rng* rng, int bound)
{
    return pcg32_boundedrand_r(rng, static_cast<std::uint32_t>(bound));
}

// Chooses the next byte among order[i .. length-1] (a step of a partial
// Fisher-Yates shuffle) and returns its index.
unsigned char next_byte(pcg32_rng* rng, unsigned char order[], int i, int length)
{
    const auto j = static_cast<int>(static_cast<std::uint32_t>(i) + draw(rng, length - i));
    const unsigned char pos = order[j];
    order[j] = order[i];
    order[i] = pos;
    return pos;
}

// Flips each of the n free bits with probability p: whether any flips at all
// (probability 1 - (1-p)^n), then where the first one is given that one
// does, then geometric gaps to the next ones.
template <class Visit>
void for_each_flip(pcg32_rng* rng, double p, int n, Visit visit)
{
    const double log_q = std::log1p(-p);
    const double none = std::exp(log_q * n);
    if (uniform(rng) < none) {
        return;
    }
    const double v = uniform(rng);
    auto pos = static_cast<long>(std::floor(std::log1p(-v * (1.0 - none)) / log_q));
    if (pos >= n) {
        pos = n - 1;  // rounding at the far edge
    }
    while (pos < n) {
        visit(pos);
        const double gap = std::floor(std::log(1.0 - uniform(rng)) / log_q);
        if (!(gap < static_cast<double>(n))) {
            break;
        }
        pos += 1 + static_cast<long>(gap);
    }
}

void flip_bits(pcg32_rng* rng, double p, const unsigned char free_bytes[], int n, unsigned char word[])
{
    for_each_flip(rng, p, n, [&](long pos) {
        word[free_bytes[pos / 8]] ^= static_cast<unsigned char>(1U << static_cast<unsigned>(pos % 8));
    });
}

}  // namespace

double uniform(pcg32_rng* rng)
{
    const std::uint64_t hi = pcg32_random_r(rng);
    const std::uint64_t lo = pcg32_random_r(rng);
    return static_cast<double>(((hi << 32U) | lo) >> 11U) * 0x1p-53;
}

int draw_flips(pcg32_rng* rng, double p, int n, std::uint16_t positions[])
{
    int count = 0;
    for_each_flip(rng, p, n, [&](long pos) { positions[count++] = static_cast<std::uint16_t>(pos); });
    return count;
}

const char* rule_name(int rule)
{
    return rule == as_built ? "as-built" : rule == bounded ? "bounded" : "strict";
}

int rules_of(const Scenario& s)
{
    return s.generic() ? kMaxRules : kRules;
}

void add(PointCounts& into, const PointCounts& from)
{
    const auto add_tally = [](Tally& a, const Tally& b) {
        a.dce += b.dce;
        a.due += b.due;
        a.dme += b.dme;
        a.gs += b.gs;
        a.clean += b.clean;
    };
    into.trials += from.trials;
    for (int r = 0; r < kMaxRules; r++) {
        add_tally(into.rule[r], from.rule[r]);
    }
    for (int r = 0; r < kRules; r++) {
        add_tally(into.one_chip[r], from.one_chip[r]);
    }
}

std::uint64_t outcome_count(const Tally& t, int outcome)
{
    switch (outcome) {
    case 0: return t.dce;
    case 1: return t.due;
    case 2: return t.dme;
    case 3: return t.gs;
    case 4: return t.dme + t.gs;
    default: return t.clean;
    }
}

std::uint64_t total(const Tally& t)
{
    return t.dce + t.due + t.dme + t.gs + t.clean;
}

bool operator==(const Tally& a, const Tally& b)
{
    return a.dce == b.dce && a.due == b.due && a.dme == b.dme && a.gs == b.gs && a.clean == b.clean;
}

bool operator==(const PointCounts& a, const PointCounts& b)
{
    return a.trials == b.trials && a.rule[0] == b.rule[0] && a.rule[1] == b.rule[1] && a.rule[2] == b.rule[2] &&
           a.one_chip[0] == b.one_chip[0] && a.one_chip[1] == b.one_chip[1];
}

void seed_chunk(pcg32_rng* rng, std::uint64_t seed, const Scenario& s, std::uint64_t chunk)
{
    // chunk < 2^40 under the trial limit, so the stream selector is unique.
    // k byte errors in 18 bytes keep the streams of 1.0.0 (k << 40 | chunk);
    // every other scenario has its key in the stream (bit 62 set, above any
    // k) and in the state.
    const std::uint64_t key = stream_key(s);
    const std::uint64_t tag = key == 0 ? static_cast<std::uint64_t>(s.k) : (key & 0x3FFFFFULL) | 0x400000ULL;
    const std::uint64_t stream = (tag << 40U) | chunk;
    pcg32_srandom_r(rng, mix64(seed ^ mix64(stream) ^ key), stream);
}

Draws::Draws()
{
    for (int i = 0; i < 256; i++) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    for (int i = 0; i < 8 * 256; i++) {
        bits[i] = static_cast<std::uint16_t>(i);
    }
}

namespace {

// The trial loop, compiled for each model and for the 18-byte word of the
// experiment (Length 18; 0 for any other length), so that the common case
// runs with constant sizes.
template <int Length, Model M>
void inject_as(pcg32_rng* rng, const Scenario& s, Draws& d, unsigned char word[], int erasures[])
{
    const int n = Length != 0 ? Length : s.length;
    const int e = s.erasures;
    for (int i = 0; i < e; i++) {
        const unsigned char pos = next_byte(rng, d.bytes, i, n);
        word[pos] ^= static_cast<unsigned char>(1U + draw(rng, 255));
        erasures[i] = n - 1 - pos;
    }
    // The free bytes are d.bytes[e .. n-1].
    if constexpr (M == Model::bytes) {
        for (int i = e; i < e + s.k; i++) {
            const unsigned char pos = next_byte(rng, d.bytes, i, n);
            word[pos] ^= static_cast<unsigned char>(1U + draw(rng, 255));
        }
    } else if constexpr (M == Model::bits) {
        const int nbits = 8 * (n - e);
        for (int i = 0; i < s.k; i++) {
            const auto j = static_cast<int>(static_cast<std::uint32_t>(i) + draw(rng, nbits - i));
            const std::uint16_t f = d.bits[j];
            d.bits[j] = d.bits[i];
            d.bits[i] = f;
            word[d.bytes[e + f / 8]] ^= static_cast<unsigned char>(1U << (f % 8U));
        }
    } else if constexpr (M == Model::pattern) {
        for (std::size_t c = 0; c < s.pattern.size(); c++) {
            const int i = e + static_cast<int>(c);
            const unsigned char pos = next_byte(rng, d.bytes, i, n);
            const std::vector<unsigned char>& values = component_values(s.pattern[c]);
            word[pos] ^= values[draw(rng, static_cast<int>(values.size()))];
        }
    } else {
        flip_bits(rng, s.p, d.bytes + e, 8 * (n - e), word);
    }
}

template <int Length, Model M>
PointCounts run_as(std::uint64_t seed, const Scenario& s, std::uint64_t chunk, std::uint64_t trials)
{
    pcg32_rng rng;
    seed_chunk(&rng, seed, s, chunk);

    PointCounts c;
    c.trials = trials;
    const int n = Length != 0 ? Length : s.length;
    const auto bytes = static_cast<std::size_t>(n);
    const int message_bytes = n - NParity;
    unsigned char message[256];
    unsigned char sent[256];
    unsigned char received[256];
    int erasures[kMaxErasures];
    Draws draws;

    for (std::uint64_t t = 0; t < trials; t++) {
        // Four message bytes to an output, least significant first.
        for (int w = 0; w < message_bytes; w += 4) {
            const std::uint32_t v = pcg32_random_r(&rng);
            std::memcpy(message + w, &v, 4);  // x86-64: little-endian
        }
        encode_data(message, message_bytes, sent);
        std::memcpy(received, sent, bytes);
        inject_as<Length, M>(&rng, s, draws, received, erasures);

        decode_data(received, n);
        if (check_syndrome() == 0) {
            // Only a word with no error at all arrives as sent.
            const bool same = std::memcmp(received, sent, bytes) == 0;
            std::uint64_t Tally::*outcome = same ? &Tally::clean : &Tally::gs;
            c.rule[as_built].*outcome += 1;
            c.rule[bounded].*outcome += 1;
            continue;
        }
        if (correct_errors_erasures(received, n, s.erasures, erasures) == 0) {
            c.rule[as_built].due++;
            c.rule[bounded].due++;
            continue;
        }
        if (std::memcmp(received, sent, bytes) == 0) {
            // The sent word is a codeword: its syndromes are zero.
            c.rule[as_built].dce++;
            c.rule[bounded].dce++;
            continue;
        }
        c.rule[as_built].dme++;
        decode_data(received, n);
        if (check_syndrome() != 0) {
            c.rule[bounded].due++;
        } else {
            c.rule[bounded].dme++;
        }
    }
    return c;
}

template <int Length>
PointCounts run_length(std::uint64_t seed, const Scenario& s, std::uint64_t chunk, std::uint64_t trials)
{
    switch (s.model) {
    case Model::bytes: return run_as<Length, Model::bytes>(seed, s, chunk, trials);
    case Model::bits: return run_as<Length, Model::bits>(seed, s, chunk, trials);
    case Model::pattern: return run_as<Length, Model::pattern>(seed, s, chunk, trials);
    default: return run_as<Length, Model::ber>(seed, s, chunk, trials);
    }
}

}  // namespace

void inject(pcg32_rng* rng, const Scenario& s, Draws& d, unsigned char word[], int erasures[])
{
    switch (s.model) {
    case Model::bytes: inject_as<0, Model::bytes>(rng, s, d, word, erasures); break;
    case Model::bits: inject_as<0, Model::bits>(rng, s, d, word, erasures); break;
    case Model::pattern: inject_as<0, Model::pattern>(rng, s, d, word, erasures); break;
    default: inject_as<0, Model::ber>(rng, s, d, word, erasures); break;
    }
}

PointCounts run_chunk(std::uint64_t seed, const Scenario& s, std::uint64_t chunk, std::uint64_t trials)
{
    if (s.stack == Stack::ddr5) {
        return run_line_chunk(seed, s, chunk, trials);
    }
    if (s.generic()) {
        return run_parity_chunk(seed, s, chunk, trials);
    }
    return s.length == kDefaultLength ? run_length<kDefaultLength>(seed, s, chunk, trials)
                                      : run_length<0>(seed, s, chunk, trials);
}

}  // namespace engine
