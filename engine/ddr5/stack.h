// The DDR5 x4 stack beneath the rank code: ten chips, each correcting single
// bit errors on its own die with a Hamming SEC (136,128) code that signals
// nothing, and a 64-byte line read as eight RS(10,8) codewords, one byte of
// every chip in each. Nothing here depends on a scenario or a program.
#ifndef RS_ENGINE_DDR5_STACK_H
#define RS_ENGINE_DDR5_STACK_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {
namespace ddr5 {

constexpr int kChips = 10;        // chips 0..7 hold data, 8 and 9 the rank code's check symbols
constexpr int kDataChips = 8;
constexpr int kDataBits = 128;    // per chip, of which a line reads one half
constexpr int kCheckBits = 8;     // the on-die check bits, which never leave the chip
constexpr int kWordBits = kDataBits + kCheckBits;
constexpr int kHalves = 2;        // BL16: a line reads bits 0..63 or 64..127
constexpr int kLineBytes = 8;     // bytes of one chip in a line: one per codeword

// The on-die parity-check matrix H (8 x 136) by its columns: column j as an
// 8-bit value whose most significant bit is row 0.
using Columns = std::array<std::uint8_t, kWordBits>;

// The project's own: data column j is the j-th smallest 8-bit value with at
// least two bits set; check column 128 + r has its single 1 in row r.
const Columns& default_columns();

// A vendor's matrix as text: 8 lines of 136 digits 0 or 1 (row 0 first),
// blanks between digits allowed, blank lines ignored. Throws UsageError
// naming option and file when it is not 8 x 136 of 0/1, or a column is zero
// or repeated.
Columns parse_columns(const std::string& text, const std::string& option, const std::string& file);

// The layer of one run: absent (--on-die none: a chip holds its 128 data bits
// only), or the matrix every chip decodes with.
struct OnDie {
    bool present = true;
    Columns columns = default_columns();
};
bool operator==(const OnDie& a, const OnDie& b);
bool operator!=(const OnDie& a, const OnDie& b);
int chip_bits(const OnDie& layer);  // 136 with the layer, 128 without

// One chip's error: bit j (0..127) of the data at data[j / 64] bit j % 64,
// on-die check bit r at check bit r. The data stored are irrelevant: both
// codes are linear, so a read differs from what was written by its error.
struct ChipError {
    std::uint64_t data[kHalves] = {0, 0};
    std::uint8_t check = 0;
};
bool operator==(const ChipError& a, const ChipError& b);
void flip(ChipError& e, int bit);

// The syndrome H * e over GF(2), as an 8-bit value like the columns.
std::uint8_t syndrome(const Columns& h, const ChipError& e);

// The on-die decoder: flips bit j when the syndrome equals column j, else
// leaves the word alone. Precomputed per matrix.
class Decoder {
public:
    explicit Decoder(const Columns& h);
    std::uint8_t syndrome(const ChipError& e) const;
    void decode(ChipError& e) const;

private:
    std::uint8_t table_[17][256];  // the syndrome of each byte of the 136 bits
    std::int16_t bit_of_[256];     // the column equal to a syndrome, or -1
};

// Byte k (0..7) of a chip in the line of half h: bits 64h + 8k .. 64h + 8k + 7,
// bit 64h + 8k the most significant.
std::uint8_t line_byte(const ChipError& e, int half, int k);

// Line outcomes.
enum class Line : std::uint8_t { clean, dce, due, sdc };
constexpr int kLineOutcomes = 4;
const char* line_outcome_name(Line l);

// Line rules: free takes every codeword's own verdict; one-chip refuses a line
// whose corrections touch two or more chips.
enum LineRule { free_rule = 0, one_chip = 1 };
constexpr int kLineRules = 2;
const char* line_rule_name(int line_rule);

// The outcome of a line under [line rule][rule] (rule as in model/trial.h:
// 0 as-built, 1 bounded).
using LineVerdicts = std::array<std::array<Line, 2>, kLineRules>;

// Decides a line whose codeword k has the error bytes errors[k][0..9] (chip c
// the codec's byte c) with the project's RS(10,8): decode_data,
// check_syndrome and correct_errors_erasures without erasures, on the errors
// alone (the zero word is a codeword). initialize_ecc must have run.
LineVerdicts decide_line(const std::uint8_t errors[kLineBytes][kChips]);
// The same with the chips of marked (bit c: chip c; at most two) given to
// the codec as erasures in every codeword. Under one-chip only the chips
// changed outside the marked ones count: a marked chip is known to be wrong.
LineVerdicts decide_line(const std::uint8_t errors[kLineBytes][kChips], unsigned marked);

// The error bytes of the line of half h from the chips' errors after the
// on-die decoder (or as they are, without the layer).
void line_errors(const ChipError chips[kChips], int half, std::uint8_t errors[kLineBytes][kChips]);

// Chip faults, each in a chip of its own.
enum class Fault : std::uint8_t {
    SE,  // one bit of the chip, uniform
    DE,  // two distinct bits, uniform among the pairs
    CK,  // the whole chip: every bit flips with probability 1/2
};
std::string faults_text(const std::vector<Fault>& faults);
// "SE,SE+SE,DE+DE,CK+SE": items of at most kChips components.
std::vector<std::vector<Fault>> parse_fault_list(const std::string& text);

}  // namespace ddr5
}  // namespace engine

#endif
