// What faults put into the on-die words they cover on the DDR5 stack, and a
// word read through the chips' on-die decoders (words.h, on_die.h).
#include "ddr5stack/words.h"

#include "ddr5stack/on_die.h"
#include "module/draws.h"
#include "x4/decide.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>

namespace lifetime {

namespace {

namespace d5 = engine::ddr5;

// Beyond this many 4-bit components in one chip their values are not
// enumerated: the chip is taken as able to be wrong anywhere.
constexpr int kMostNibbles = 3;

// Bit k of half h set when byte k of that half is nonzero.
unsigned support(const d5::ChipError& e, int h)
{
    unsigned s = 0;
    for (int k = 0; k < d5::kLineBytes; k++) {
        s |= ((e.data[h] >> static_cast<unsigned>(8 * k)) & 0xFFU) != 0 ? 1U << static_cast<unsigned>(k) : 0U;
    }
    return s;
}

// Per half, the bytes a chip with these components can leave wrong.
std::array<unsigned, d5::kHalves> chip_support(const Module& m, const std::vector<Component>& comps)
{
    // Component numbers come in three ranges: below kNibble a single cell's bit, from kNibble a
    // 4-bit column, from kWhole something that can touch every byte. One of the last kind settles
    // the answer, so the values of the others need not be tried.
    std::vector<int> nibbles;
    d5::ChipError fixed;
    for (Component c : comps) {
        if (c >= kWhole) {
            return {0xFFU, 0xFFU};
        }
        if (c >= kNibble) {
            nibbles.push_back(c - kNibble);
        } else {
            d5::flip(fixed, c);
        }
    }
    if (static_cast<int>(nibbles.size()) > kMostNibbles) {
        return {0xFFU, 0xFFU};
    }
    // The cost is 15 to the power of the nibbles, at most 15 * 15 * 15 = 3375 patterns, which is
    // what kMostNibbles holds down.
    std::array<unsigned, d5::kHalves> out{0, 0};
    int combos = 1;
    for (std::size_t i = 0; i < nibbles.size(); i++) {
        combos *= 15;
    }
    // v is read as base-15 digits, one per nibble, each raised by 1 so that no nibble is zero:
    // with two nibbles, v = 17 has the digits 2 and 1 and so gives the values 3 and 2.
    for (int v = 0; v < combos; v++) {
        d5::ChipError e = fixed;
        int rest = v;
        for (int column : nibbles) {
            const int value = 1 + rest % 15;
            rest /= 15;
            for (int d = 0; d < 4; d++) {
                if ((value >> d & 1) != 0) {
                    d5::flip(e, 4 * column + d);
                }
            }
        }
        // The support is taken after the decoder, on cells and nibbles together, as decoding may
        // clear a byte or leave an error in another one.
        if (m.on_die.present) {
            decoder(m.on_die.columns).decode(e);
        }
        for (int h = 0; h < d5::kHalves; h++) {
            out[static_cast<std::size_t>(h)] |= support(e, h);
        }
    }
    return out;
}

}  // namespace

// The word takes 15 bits, the row 24, the bank 10 and the rank the bits from 49 up. An axis beyond
// its range would spill into the next one, and two words would then share their streams.
std::uint64_t word_address(const Box& w)
{
    // rank < 16, bank < 2^10, row < 2^24, word < 2^15: one number per word.
    return ((static_cast<std::uint64_t>(w.at[0]) << 10U | static_cast<std::uint64_t>(w.at[1])) << 24U |
            static_cast<std::uint64_t>(w.at[2]))
               << 15U |
           static_cast<std::uint64_t>(w.at[3]);
}

// No generator is passed in: the seed mixes key, fault and word, so the result does not depend on
// the order in which words are read and the caller's stream stays where it was. A cell fault needs
// no draw.
d5::ChipError fault_error(const Module& m, const Fault& f, const Box& w, std::uint64_t key)
{
    d5::ChipError e;
    const Component c = component(m, f);
    if (c < kNibble) {
        d5::flip(e, c);
        return e;
    }
    pcg32_rng g;
    pcg32_srandom_r(&g, splitmix(splitmix(key ^ splitmix(f.id)) ^ word_address(w)), 0xd5d5);
    if (c < kWhole) {
        // Drawn from 1 to 15, so the fault always shows: value 5 flips cells 4 * column and 4 *
        // column + 2.
        const auto value = 1 + pcg32_boundedrand_r(&g, 15);
        const int column = c - kNibble;
        for (int d = 0; d < 4; d++) {
            if ((value >> static_cast<unsigned>(d) & 1U) != 0) {
                d5::flip(e, 4 * column + d);
            }
        }
        return e;
    }
    for (std::uint64_t& half : e.data) {
        half = static_cast<std::uint64_t>(pcg32_random_r(&g)) << 32U | pcg32_random_r(&g);
    }
    // Drawn after the data, so that the same key gives the same data bits with and without the
    // layer.
    e.check = m.on_die.present ? static_cast<std::uint8_t>(pcg32_random_r(&g) & 0xFFU) : 0;
    return e;
}

bool corrupts_word(const Module& m, const Fault& f, const Box& w, std::uint64_t key)
{
    if (f.mode < Mode::row || !m.thinned()) {
        return true;
    }
    // The extra constant keeps this hash apart from the seed that fault_error makes of the same
    // three numbers, so whether a word is hit tells nothing about its values.
    const std::uint64_t h = splitmix(splitmix(key ^ splitmix(f.id) ^ 0xde45171eULL) ^ word_address(w));
    // The top 53 bits become a number in [0, 1) that a double holds exactly: density 0 hits no
    // word, density 1 hits each one.
    return static_cast<double>(h >> 11U) * 0x1.0p-53 < m.fault_density;
}

unsigned marked_chips(const Module& m, const State& s, int rank)
{
    unsigned marked = 0;
    for (int d = 0; d < d5::kChips; d++) {
        // Marks lie rank after rank, m.devices apart, and a negative entry is an unmarked chip:
        // with ten devices, chip 3 of rank 1 is entry 13.
        if (s.marked[static_cast<std::size_t>(rank * m.devices + d)] >= 0) {
            marked |= 1U << static_cast<unsigned>(d);
        }
    }
    return marked;
}

std::array<unsigned, d5::kHalves> sure_slots(const Module& m, const std::vector<std::uint8_t>& key)
{
    // One cache per thread needs no lock. Entries are never dropped, so it grows with the number
    // of different patterns met.
    thread_local std::map<std::string, std::array<unsigned, d5::kHalves>> cache;
    // The layer's matrix first: it decides what a pattern leaves.
    std::string cache_key(1, m.on_die.present ? '1' : '0');
    for (const std::uint8_t c : m.on_die.columns) {
        cache_key += static_cast<char>(c);
    }
    for (const std::uint8_t b : key) {
        cache_key += static_cast<char>(b);
    }
    const auto it = cache.find(cache_key);
    if (it != cache.end()) {
        return it->second;
    }
    const Pattern p = pattern_of_key(key);
    const int marks = static_cast<int>(p.marked.size());
    std::array<unsigned, d5::kHalves> out{0, 0};
    std::vector<std::array<unsigned, d5::kHalves>> chips;
    for (const Pattern::Byte& b : p.bytes) {
        // A marked chip's own errors do not count, since it is erased; it weighs in through marks,
        // which leaves its codewords no room for another wrong byte.
        if (std::find(p.marked.begin(), p.marked.end(), b.index) == p.marked.end()) {
            chips.push_back(chip_support(m, b.components));
        }
    }
    for (int h = 0; h < d5::kHalves; h++) {
        bool codewords_alone = true;
        int wrong_chips = 0;
        for (int k = 0; k < d5::kLineBytes; k++) {
            int here = 0;
            for (const auto& s : chips) {
                here += (s[static_cast<std::size_t>(h)] >> static_cast<unsigned>(k) & 1U) != 0 ? 1 : 0;
            }
            // Byte k of every chip forms one codeword. A single wrong chip passes without marks
            // and not beside one; two wrong chips in the same codeword never pass.
            codewords_alone = codewords_alone && (here == 0 || (here == 1 && marks == 0));
        }
        for (const auto& s : chips) {
            wrong_chips += s[static_cast<std::size_t>(h)] != 0 ? 1 : 0;
        }
        // Two chips wrong in different codewords give 0x3, one chip gives 0xF. A clear bit means
        // only that the values decide, not that the line fails.
        if (codewords_alone) {
            // Slots 0, 1: free; 2, 3: one-chip.
            out[static_cast<std::size_t>(h)] = 0x3U | (wrong_chips <= 1 ? 0xCU : 0U);
        }
    }
    cache.emplace(cache_key, out);
    return out;
}

// The decoder of the module's matrix, built once per matrix and thread.
const d5::Decoder& decoder(const d5::Columns& h)
{
    thread_local std::unique_ptr<d5::Decoder> dec;
    thread_local d5::Columns of{};
    // Only the last matrix is kept: asking for another one destroys the old decoder, so a returned
    // reference holds until this thread's next call with a different matrix.
    if (!dec || of != h) {
        dec = std::make_unique<d5::Decoder>(h);
        of = h;
    }
    return *dec;
}

// Faults and weak cells are summed first and decoded once, because errors that a decoder corrects
// one by one may be beyond it together. boxes[i] must be the box of present[i], and covering
// counts just the faults that corrupt w.
void read_word(const Module& m, const std::vector<Fault>& present, const std::vector<Box>& boxes, const Box& w,
               std::uint64_t key, WeakCells* weak, d5::ChipError chips[d5::kChips], int& covering)
{
    for (int c = 0; c < d5::kChips; c++) {
        chips[c] = d5::ChipError{};
    }
    covering = 0;
    for (std::size_t i = 0; i < present.size(); i++) {
        bool in = true;
        for (int a = 0; a < kAxes && in; a++) {
            in = boxes[i].at[a] == kAll || boxes[i].at[a] == w.at[a];
        }
        if (!in || !corrupts_word(m, present[i], w, key)) {
            continue;
        }
        covering++;
        const d5::ChipError e = fault_error(m, present[i], w, key);
        d5::ChipError& chip = chips[present[i].device];
        // XOR, so two faults that flip the same cell cancel.
        chip.data[0] ^= e.data[0];
        chip.data[1] ^= e.data[1];
        chip.check = static_cast<std::uint8_t>(chip.check ^ e.check);
    }
    if (weak != nullptr) {
        if (const std::vector<WeakBit>* bits = weak_at(*weak, w)) {
            const int n = d5::chip_bits(m.on_die);
            for (WeakBit b : *bits) {
                // Weak bits are numbered through the chips in turn: with 136 cells a chip, bit 300
                // is cell 28 of chip 2.
                d5::flip(chips[b / n], b % n);
            }
        }
    }
    if (m.on_die.present) {
        const d5::Decoder& dec = decoder(m.on_die.columns);
        for (int c = 0; c < d5::kChips; c++) {
            dec.decode(chips[c]);
        }
    }
}

void word_errors(const Module& m, const std::vector<Fault>& present, const std::vector<Box>& boxes, const Box& w,
                 std::uint64_t key, d5::ChipError chips[d5::kChips])
{
    // No weak cells are passed, so the chips hold faults alone, and the count of covering faults
    // is dropped.
    int covering = 0;
    read_word(m, present, boxes, w, key, nullptr, chips, covering);
}

}  // namespace lifetime
