// ns per decode of the codec with P parity symbols, and of the experiment's
// codec at P = 2 for comparison: a word of N bytes with P/2 errors, from the
// received word to the corrected one (syndromes, locator, root search,
// Forney), as a caller of either codec runs it.
#include "ecc.h"
#include "codes/parity_codec.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// A codeword of the code with errors at the first P/2 even indices.
void damaged_word(const engine::ParityCode& c, unsigned char sent[], unsigned char received[])
{
    unsigned char message[256];
    for (int i = 0; i < c.length - c.parity; i++) {
        message[i] = static_cast<unsigned char>(i * 31 + 7);
    }
    engine::parity_encode(c, message, sent);
    std::memcpy(received, sent, static_cast<std::size_t>(c.length));
    for (int e = 0; e < c.parity / 2; e++) {
        received[2 * e] = static_cast<unsigned char>(received[2 * e] ^ (0x35 + 17 * e));
    }
}

void BM_parity_decode(benchmark::State& state)
{
    const auto p = static_cast<int>(state.range(0));
    const auto n = static_cast<int>(state.range(1));
    engine::ParityCode c;
    if (!engine::parity_code_init(c, p, n)) {
        state.SkipWithError("bad code");
        return;
    }
    unsigned char sent[256];
    unsigned char received[256];
    damaged_word(c, sent, received);
    unsigned char word[256];
    engine::ParityDecode d;
    for (auto _ : state) {
        std::memcpy(word, received, static_cast<std::size_t>(n));
        int syn[engine::kMaxParity];
        engine::parity_syndromes(c, word, syn);
        benchmark::DoNotOptimize(engine::parity_correct(c, syn, 0, nullptr, engine::Acceptance::sound, word, d));
        benchmark::ClobberMemory();
    }
    if (std::memcmp(word, sent, static_cast<std::size_t>(n)) != 0) {
        state.SkipWithError("not corrected");
    }
}
BENCHMARK(BM_parity_decode)->ArgNames({"P", "N"})->Args({2, 18})->Args({2, 36})->Args({4, 20})->Args({4, 36})
    ->Args({8, 36})->Args({8, 40})->Args({16, 36});

// The experiment's codec on the same word at P = 2: decode_data, then
// correct_errors_erasures.
void BM_experiment_decode(benchmark::State& state)
{
    const auto n = static_cast<int>(state.range(0));
    engine::ParityCode c;
    engine::parity_code_init(c, 2, n);
    unsigned char sent[256];
    unsigned char received[256];
    damaged_word(c, sent, received);
    initialize_ecc();
    unsigned char word[256];
    for (auto _ : state) {
        std::memcpy(word, received, static_cast<std::size_t>(n));
        decode_data(word, n);
        benchmark::DoNotOptimize(correct_errors_erasures(word, n, 0, nullptr));
        benchmark::ClobberMemory();
    }
    if (std::memcmp(word, sent, static_cast<std::size_t>(n)) != 0) {
        state.SkipWithError("not corrected");
    }
}
BENCHMARK(BM_experiment_decode)->ArgName("N")->Arg(18)->Arg(36);

}  // namespace
