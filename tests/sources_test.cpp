#include "3-random-errors-1CW-baseline-test-chk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

TEST(PairedGenerator, EqualStreamsAreSeparated)
{
    struct Case {
        std::uint64_t seq1;
        std::uint64_t seq2;
        bool complemented;
    };
    const Case cases[] = {
        {54, 54, true},
        {54, 54 | (1ULL << 63U), true},  // the same stream once the top bit is dropped
        {54, 55, false},
    };
    for (const Case& c : cases) {
        pcg32x2_rng rng;
        pcg32x2_srandom_r(&rng, 1, 2, c.seq1, c.seq2);
        pcg32_rng hi;
        pcg32_rng lo;
        pcg32_srandom_r(&hi, 1, c.seq1);
        pcg32_srandom_r(&lo, 2, c.complemented ? ~c.seq2 : c.seq2);
        EXPECT_EQ(rng.hi.increment, hi.increment);
        EXPECT_EQ(rng.lo.increment, lo.increment);
        EXPECT_NE(rng.hi.increment, rng.lo.increment);
        for (int i = 0; i < 20; i++) {
            const std::uint64_t a = pcg32_random_r(&hi);
            const std::uint64_t b = pcg32_random_r(&lo);
            ASSERT_EQ(pcg32x2_random_r(&rng), (a << 32U) | b);
        }
    }
}

// Calls rnd_pcg_based(len) twice from this one place, into buffers prefilled
// with 0x00 and 0xFF, until both calls fall in the same clock second.
std::array<std::array<unsigned char, 64>, 2> two_calls(std::uint64_t len)
{
    for (;;) {
        std::array<std::array<unsigned char, 64>, 2> bufs;
        bufs[0].fill(0x00);
        bufs[1].fill(0xFF);
        const std::time_t before = std::time(nullptr);
        for (auto& buf : bufs) {
            rnd_pcg_based(len, buf.data());
        }
        if (std::time(nullptr) == before) {
            return bufs;
        }
    }
}

// Bytes below len/8*8 are written, and identically by both calls of the same
// second; the rest keep their sentinel.
TEST(MessageSource, WritesWholeWordsOnlyAndRepeatsWithinASecond)
{
    for (std::uint64_t len : {16U, 12U, 7U, 0U, 64U}) {
        const auto bufs = two_calls(len);
        const std::uint64_t written = len / 8U * 8U;
        for (std::uint64_t i = 0; i < 64; i++) {
            if (i < written) {
                ASSERT_EQ(bufs[0][i], bufs[1][i]) << "len " << len << " byte " << i;
            } else {
                ASSERT_EQ(bufs[0][i], 0x00) << "len " << len << " byte " << i;
                ASSERT_EQ(bufs[1][i], 0xFF) << "len " << len << " byte " << i;
            }
        }
    }
    const auto bufs = two_calls(16);
    EXPECT_NE(std::vector<unsigned char>(bufs[0].begin(), bufs[0].begin() + 8),
              std::vector<unsigned char>(bufs[0].begin() + 8, bufs[0].begin() + 16));
}

TEST(ErrorValueSource, StaysInRangeAndReachesBothEnds)
{
    struct Case {
        int low;
        int high;
    };
    for (const Case c : {Case{1, 255}, Case{-3, 3}, Case{0, 17}}) {
        std::srand(42);
        std::vector<int> seen(static_cast<size_t>(c.high - c.low + 1), 0);
        for (int i = 0; i < 200000; i++) {
            const int v = random_local(c.low, c.high);
            ASSERT_GE(v, c.low);
            ASSERT_LE(v, c.high);
            seen[static_cast<size_t>(v - c.low)]++;
        }
        for (size_t k = 0; k < seen.size(); k++) {
            EXPECT_GT(seen[k], 0) << "value " << c.low + static_cast<int>(k);
        }
    }
}

// Within one clock second the low half of every 64-bit word is known to a
// caller: the generator seeded with (NOT time) XOR the address of
// pcg32_random_r, on the stream of dummy_global's address. Each word's bytes
// go least significant first, so its low half is bytes 0..3.
TEST(MessageSource, LowHalvesFollowTheClockAndByteOrder)
{
    for (;;) {
        const std::time_t before = std::time(nullptr);
        unsigned char buf[64];
        rnd_pcg_based(64, buf);
        if (std::time(nullptr) != before) {
            continue;
        }
        pcg32_rng lo;
        pcg32_srandom_r(&lo, ~static_cast<std::uint64_t>(before) ^ reinterpret_cast<std::uintptr_t>(&pcg32_random_r),
                        reinterpret_cast<std::uintptr_t>(&dummy_global));
        for (unsigned j = 0; j < 8; j++) {
            const std::uint32_t low = pcg32_random_r(&lo);
            for (unsigned k = 0; k < 4; k++) {
                ASSERT_EQ(buf[8 * j + k], (low >> (8 * k)) & 0xFFU) << "word " << j << " byte " << k;
            }
        }
        return;
    }
}

// The high half of every word comes from the generator seeded with time XOR
// the address of printf, on the stream of a local of rnd_pcg_based. That
// local sits in the next stack frame below this test's, so the stream is
// found by trying the addresses there; only the right seed reproduces all
// eight high halves.
TEST(MessageSource, HighHalvesFollowTheClockXorPrintf)
{
    for (;;) {
        int here = 0;
        const std::time_t before = std::time(nullptr);
        unsigned char buf[64];
        rnd_pcg_based(64, buf);
        if (std::time(nullptr) != before) {
            continue;
        }
        std::uint32_t high[8];
        for (unsigned j = 0; j < 8; j++) {
            high[j] = 0;
            for (unsigned k = 0; k < 4; k++) {
                high[j] |= static_cast<std::uint32_t>(buf[8 * j + 4 + k]) << (8 * k);
            }
        }
        const std::uint64_t seed = static_cast<std::uint64_t>(before) ^ reinterpret_cast<std::uintptr_t>(&std::printf);
        const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(&here);
        bool found = false;
        for (std::uintptr_t a = top - 256 * 1024; a < top + 4096 && !found; a += alignof(int)) {
            pcg32_rng hi;
            pcg32_srandom_r(&hi, seed, a);
            found = true;
            for (unsigned j = 0; j < 8 && found; j++) {
                found = pcg32_random_r(&hi) == high[j];
            }
        }
        EXPECT_TRUE(found) << "no stream near the caller's stack gives the high halves from time ^ &printf";
        return;
    }
}

}  // namespace
