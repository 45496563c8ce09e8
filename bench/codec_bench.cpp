// Per-call costs of the codec and of the experiment's trial loop.
#include "3-random-errors-1CW-baseline-test-chk.h"
#include "ecc.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The search below restarts from sent on each attempt, so received carries the errors of one
// attempt and no more.
struct Word {
    unsigned char sent[kCodewordBytes];
    unsigned char received[kCodewordBytes];
};

// A codeword with a typical three-error pattern: detected and refused, which
// is what 93 % of the trials come to.
Word refused_three_error_word()
{
    unsigned char message[kMessageBytes];
    for (int i = 0; i < kMessageBytes; i++) {
        // From i = 9 on the sum passes 255 and the cast keeps its low eight bits: 286 is stored as
        // 30.
        message[i] = static_cast<unsigned char>(i * 31 + 7);
    }
    Word w;
    initialize_ecc();
    encode_data(message, kMessageBytes, w.sent);
    // Seeds 1, 2, 3 and so on are tried until a pattern is both detected and refused; the loop has
    // no other exit.
    for (unsigned seed = 1;; seed++) {
        std::memcpy(w.received, w.sent, kCodewordBytes);
        std::srand(seed);
        inject_three_errors(w.received);
        decode_data(w.received, kCodewordBytes);
        // check_syndrome takes no word: it judges what the last decode_data left behind, so
        // decode_data has to run first.
        if (check_syndrome() != 0 &&
            correct_errors_erasures(w.received, kCodewordBytes, 0, nullptr) == 0) {
            return w;
        }
    }
}

void BM_initialize_ecc(benchmark::State& state)
{
    for (auto _ : state) {
        initialize_ecc();
        // Nothing here reads the result, so without these two calls the compiler could drop the
        // writes being timed.
        benchmark::DoNotOptimize(gexp);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_initialize_ecc);

void BM_encode_data_16(benchmark::State& state)
{
    initialize_ecc();
    unsigned char message[kMessageBytes];
    unsigned char codeword[kCodewordBytes];
    for (int i = 0; i < kMessageBytes; i++) {
        message[i] = static_cast<unsigned char>(i * 13 + 1);
    }
    for (auto _ : state) {
        encode_data(message, kMessageBytes, codeword);
        benchmark::DoNotOptimize(codeword);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_encode_data_16);

void BM_decode_data_and_check_syndrome_18(benchmark::State& state)
{
    const Word w = refused_three_error_word();
    for (auto _ : state) {
        decode_data(w.received, kCodewordBytes);
        benchmark::DoNotOptimize(check_syndrome());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_decode_data_and_check_syndrome_18);

void BM_correct_errors_erasures_three_errors(benchmark::State& state)
{
    Word w = refused_three_error_word();
    // Run once outside the timing, so that the loop measures correct_errors_erasures alone on
    // syndromes already computed.
    decode_data(w.received, kCodewordBytes);
    for (auto _ : state) {
        // Refused, so the word and the syndromes stay as they are.
        benchmark::DoNotOptimize(correct_errors_erasures(w.received, kCodewordBytes, 0, nullptr));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_correct_errors_erasures_three_errors);

void BM_rnd_pcg_based_16(benchmark::State& state)
{
    unsigned char message[kMessageBytes];
    for (auto _ : state) {
        rnd_pcg_based(kMessageBytes, message);
        benchmark::DoNotOptimize(message);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_rnd_pcg_based_16);

void BM_inject_three_errors(benchmark::State& state)
{
    // Not reset between iterations: errors pile up in one buffer, and no copy is included in the
    // timed cost.
    unsigned char word[kCodewordBytes] = {};
    std::srand(1);
    for (auto _ : state) {
        inject_three_errors(word);
        benchmark::DoNotOptimize(word);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_inject_three_errors);

void BM_one_trial(benchmark::State& state)
{
    // Seeded once before the timing, so that iterations go on through one random sequence instead
    // of replaying the first trial.
    std::srand(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_trials(1));
    }
}
BENCHMARK(BM_one_trial);

void BM_million_trials(benchmark::State& state)
{
    for (auto _ : state) {
        // Reseeding inside the loop starts each iteration from the same random state, so that
        // iterations are comparable with each other.
        std::srand(1);
        benchmark::DoNotOptimize(run_trials(kTrials));
    }
}
// Process CPU time adds up the work of all threads, while wall time decides how many iterations
// are run.
BENCHMARK(BM_million_trials)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One received word through the codec as rs18.decode_many takes it: copy,
// decode_data, check_syndrome and, when detected, correct_errors_erasures;
// over a fixed set of random words, most of them detected and refused.
void BM_decode_word_18(benchmark::State& state)
{
    constexpr int kWords = 4096;
    static unsigned char words[kWords][kCodewordBytes];
    std::uint32_t x = 1;
    for (auto& w : words) {
        for (unsigned char& b : w) {
            // The byte is taken from the top of the state because the low bits of a generator
            // modulo 2^32 repeat after short periods. From x = 1 the first state is 1015568748 and
            // the first byte 60.
            x = x * 1664525U + 1013904223U;
            b = static_cast<unsigned char>(x >> 24U);
        }
    }
    initialize_ecc();
    unsigned char word[kCodewordBytes];
    int i = 0;
    for (auto _ : state) {
        // Correction can rewrite the word in place, so it works on a copy; otherwise the second
        // pass over the set would meet words already corrected.
        std::memcpy(word, words[i], kCodewordBytes);
        decode_data(word, kCodewordBytes);
        if (check_syndrome() != 0) {
            benchmark::DoNotOptimize(correct_errors_erasures(word, kCodewordBytes, 0, nullptr));
        }
        benchmark::ClobberMemory();
        i = (i + 1) % kWords;
    }
}
BENCHMARK(BM_decode_word_18);

}  // namespace
