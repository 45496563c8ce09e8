/*
 * Follows chip errors through two layers of correction and classes the line they end in. A matrix
 * of on-die columns, built in or parsed from text, is turned into a Decoder, which changes a
 * ChipError in place. line_errors then spreads one half of the ten chips over eight codewords, and
 * decide_line runs the rank codec on them and folds the findings into one verdict per pair of
 * rules. Errors stand in for the data throughout, so a data byte that is nonzero after decoding is
 * a wrong one. The fault lists at the end are converted between text and vectors and take no part
 * in the decoding.
 */
#include "ddr5/stack.h"

#include "ecc.h"
#include "run/usage.h"

#include <algorithm>
#include <cstring>

namespace engine {
namespace ddr5 {

namespace {

constexpr int kRankLength = kChips;  // RS(10,8): one byte of every chip

// Data columns have two or more bits set and check columns exactly one, so all 136 are nonzero and
// distinct, as single-bit correction needs. There are 247 candidates for 128 places, so the scan
// cannot run out; the first taken are 3, 5, 6, 7 and 9.
Columns make_default()
{
    Columns h{};
    int j = 0;
    for (unsigned v = 0; v < 256 && j < kDataBits; v++) {
        if (__builtin_popcount(v) >= 2) {
            h[static_cast<std::size_t>(j++)] = static_cast<std::uint8_t>(v);
        }
    }
    for (int r = 0; r < kCheckBits; r++) {
        h[static_cast<std::size_t>(kDataBits + r)] = static_cast<std::uint8_t>(0x80U >> static_cast<unsigned>(r));
    }
    return h;
}

bool bit_of(const ChipError& e, int j)
{
    if (j < kDataBits) {
        return ((e.data[j / 64] >> static_cast<unsigned>(j % 64)) & 1U) != 0;
    }
    return ((e.check >> static_cast<unsigned>(j - kDataBits)) & 1U) != 0;
}

// Byte b (0..16) of the 136 bits: bits 8b .. 8b + 7, bit 8b lowest.
unsigned byte_of(const ChipError& e, int b)
{
    // Byte 10, for example, is data[1] shifted right by 16; byte 16 is the check byte.
    if (b < 16) {
        return static_cast<unsigned>((e.data[b / 8] >> static_cast<unsigned>(8 * (b % 8))) & 0xFFU);
    }
    return e.check;
}

// Bit i moves to bit 7 - i: 0x01 becomes 0x80 and 0x06 becomes 0x60.
std::uint8_t reverse8(unsigned v)
{
    unsigned r = 0;
    for (int i = 0; i < 8; i++) {
        r |= ((v >> static_cast<unsigned>(i)) & 1U) << static_cast<unsigned>(7 - i);
    }
    return static_cast<std::uint8_t>(r);
}

}  // namespace

// Built on the first call, so it is ready even when a static object elsewhere has an OnDie member
// initialised from it.
const Columns& default_columns()
{
    static const Columns h = make_default();
    return h;
}

Columns parse_columns(const std::string& text, const std::string& option, const std::string& file)
{
    const std::string what = option + ": " + file + ": ";
    std::vector<std::string> rows;
    std::size_t from = 0;
    int line = 0;
    // A text that ends in a newline gives one more, empty line, which is dropped like other blank
    // ones. After the last line from is text.size() + 1, which ends the loop.
    while (from <= text.size()) {
        line++;
        std::size_t at = text.find('\n', from);
        if (at == std::string::npos) {
            at = text.size();
        }
        std::string row;
        for (std::size_t i = from; i < at; i++) {
            const char c = text[i];
            if (c == ' ' || c == '\t' || c == '\r') {
                continue;
            }
            if (c != '0' && c != '1') {
                // This message counts lines of the file from 1, blank ones included; the row
                // messages below count from 0 and only rows that hold digits.
                throw UsageError(what + "line " + std::to_string(line) + " holds '" + std::string(1, c) +
                                 "', not a digit 0 or 1");
            }
            row += c;
        }
        if (!row.empty()) {
            rows.push_back(row);
        }
        from = at + 1;
    }
    if (rows.size() != kCheckBits) {
        throw UsageError(what + "the matrix has " + std::to_string(rows.size()) + " rows, not " +
                         std::to_string(kCheckBits));
    }
    Columns h{};
    for (std::size_t r = 0; r < rows.size(); r++) {
        if (rows[r].size() != kWordBits) {
            throw UsageError(what + "row " + std::to_string(r) + " has " + std::to_string(rows[r].size()) +
                             " digits, not " + std::to_string(kWordBits));
        }
        for (std::size_t j = 0; j < kWordBits; j++) {
            if (rows[r][j] == '1') {
                // A 1 in row 2 sets 0x20, so row 0 ends up as the most significant bit.
                h[j] = static_cast<std::uint8_t>(h[j] | (0x80U >> r));
            }
        }
    }
    // A zero column leaves its bit's error unseen; two equal ones make the
    // decoder unable to tell their bits apart.
    int first[256];
    // first[v] is the column already seen with value v, or -1, so that the message can name both
    // columns of a pair.
    std::fill(first, first + 256, -1);
    for (int j = 0; j < kWordBits; j++) {
        const std::uint8_t v = h[static_cast<std::size_t>(j)];
        if (v == 0) {
            throw UsageError(what + "column " + std::to_string(j) + " is zero");
        }
        if (first[v] >= 0) {
            throw UsageError(what + "columns " + std::to_string(first[v]) + " and " + std::to_string(j) +
                             " are the same");
        }
        first[v] = j;
    }
    return h;
}

// Two absent layers are equal whatever their columns hold, since no chip decodes with them.
bool operator==(const OnDie& a, const OnDie& b)
{
    return a.present == b.present && (!a.present || a.columns == b.columns);
}

bool operator!=(const OnDie& a, const OnDie& b)
{
    return !(a == b);
}

int chip_bits(const OnDie& layer)
{
    return layer.present ? kWordBits : kDataBits;
}

bool operator==(const ChipError& a, const ChipError& b)
{
    return a.data[0] == b.data[0] && a.data[1] == b.data[1] && a.check == b.check;
}

// An XOR, so a second flip of the same bit takes the first one back; Decoder::decode removes an
// error this way.
void flip(ChipError& e, int bit)
{
    if (bit < kDataBits) {
        e.data[bit / 64] ^= 1ULL << static_cast<unsigned>(bit % 64);
    } else {
        e.check = static_cast<std::uint8_t>(e.check ^ (1U << static_cast<unsigned>(bit - kDataBits)));
    }
}

// Adds up the columns of the set bits one at a time; Decoder::syndrome gives the same value from
// its tables when built from the same h.
std::uint8_t syndrome(const Columns& h, const ChipError& e)
{
    unsigned s = 0;
    for (int j = 0; j < kWordBits; j++) {
        if (bit_of(e, j)) {
            s ^= h[static_cast<std::size_t>(j)];
        }
    }
    return static_cast<std::uint8_t>(s);
}

// The syndrome is linear, so each byte's share can be tabulated by itself: with the default
// columns table_[0][3] is 3 ^ 5 = 6. The columns must be nonzero and distinct, as parse_columns
// enforces; of two equal ones bit_of_ would keep only the later.
Decoder::Decoder(const Columns& h)
{
    for (int b = 0; b < 17; b++) {
        for (unsigned v = 0; v < 256; v++) {
            unsigned s = 0;
            for (int i = 0; i < 8; i++) {
                if (((v >> static_cast<unsigned>(i)) & 1U) != 0) {
                    s ^= h[static_cast<std::size_t>(8 * b + i)];
                }
            }
            table_[b][v] = static_cast<std::uint8_t>(s);
        }
    }
    std::fill(bit_of_, bit_of_ + 256, static_cast<std::int16_t>(-1));
    for (int j = 0; j < kWordBits; j++) {
        bit_of_[h[static_cast<std::size_t>(j)]] = static_cast<std::int16_t>(j);
    }
}

// Seventeen lookups take the place of 136 bit tests.
std::uint8_t Decoder::syndrome(const ChipError& e) const
{
    unsigned s = 0;
    for (int b = 0; b < 17; b++) {
        s ^= table_[b][byte_of(e, b)];
    }
    return static_cast<std::uint8_t>(s);
}

// The caller is not told what happened. With the default columns, errors in bits 0 and 1 give 3 ^
// 5 = 6, which is column 2, so bit 2 is flipped too and three bits are wrong. A multiple error
// whose syndrome equals no column stays as it was.
void Decoder::decode(ChipError& e) const
{
    const std::uint8_t s = syndrome(e);
    // A zero syndrome never names a column: the columns are nonzero.
    if (s != 0 && bit_of_[s] >= 0) {
        flip(e, bit_of_[s]);
    }
}

std::uint8_t line_byte(const ChipError& e, int half, int k)
{
    return reverse8(static_cast<unsigned>((e.data[half] >> static_cast<unsigned>(8 * k)) & 0xFFU));
}

// Writes every entry, so errors need not be cleared first. A chip whose half is zero skips the
// byte reversal.
void line_errors(const ChipError chips[kChips], int half, std::uint8_t errors[kLineBytes][kChips])
{
    for (int c = 0; c < kChips; c++) {
        const std::uint64_t d = chips[c].data[half];
        for (int k = 0; k < kLineBytes; k++) {
            errors[k][c] = d == 0 ? 0 : line_byte(chips[c], half, k);
        }
    }
}

const char* line_outcome_name(Line l)
{
    // Indexed by the value of Line, so the order must follow that enum.
    static const char* const names[] = {"clean", "dce", "due", "sdc"};
    return names[static_cast<int>(l)];
}

const char* line_rule_name(int line_rule)
{
    return line_rule == free_rule ? "free" : "one-chip";
}

LineVerdicts decide_line(const std::uint8_t errors[kLineBytes][kChips])
{
    return decide_line(errors, 0);
}

// Findings are gathered over all eight codewords before any verdict is formed, because one-chip
// has to see the chips touched across the whole line. check_syndrome takes no word: it judges the
// one last given to decode_data, so the order of the codec calls matters.
LineVerdicts decide_line(const std::uint8_t errors[kLineBytes][kChips], unsigned marked)
{
    int erasures[kChips];
    int e = 0;
    for (int c = 0; c < kChips; c++) {
        if ((marked >> static_cast<unsigned>(c) & 1U) != 0) {
            // The codec is given locations counted from the last byte of the word: chip 0 is
            // location 9, chip 9 is location 0.
            erasures[e++] = kRankLength - 1 - c;
        }
    }
    // Per rule: a codeword refused, a data byte left wrong, the chips whose
    // bytes the decoder changed.
    bool refused[2] = {false, false};
    bool wrong[2] = {false, false};
    unsigned touched[2] = {0, 0};
    bool any = false;
    for (int k = 0; k < kLineBytes; k++) {
        unsigned char word[kRankLength];
        bool nonzero = false;
        for (int c = 0; c < kChips; c++) {
            word[c] = errors[k][c];
            nonzero = nonzero || word[c] != 0;
        }
        // The zero word is a codeword with nothing to correct, so skipping it changes no verdict.
        if (!nonzero) {
            continue;
        }
        any = true;
        decode_data(word, kRankLength);
        if (check_syndrome() == 0) {
            // Undetected: the errors form a codeword, which a nonzero word of
            // weight 3 or more is, so data bytes are wrong.
            bool data_wrong = false;
            for (int c = 0; c < kDataChips; c++) {
                data_wrong = data_wrong || word[c] != 0;
            }
            wrong[0] = wrong[0] || data_wrong;
            wrong[1] = wrong[1] || data_wrong;
            continue;
        }
        // A return of 0 means the codec gave up. Both rules then refuse the line, and this word is
        // not looked at again.
        if (correct_errors_erasures(word, kRankLength, e, e == 0 ? nullptr : erasures) == 0) {
            refused[0] = refused[1] = true;
            continue;
        }
        unsigned changed = 0;
        bool data_wrong = false;
        for (int c = 0; c < kChips; c++) {
            // Compared with the input, so a right and a wrong correction both count as touching
            // the chip; the data test below compares with zero, the true value.
            if (word[c] != errors[k][c]) {
                changed |= 1U << static_cast<unsigned>(c);
            }
            if (c < kDataChips && word[c] != 0) {
                data_wrong = true;
            }
        }
        changed &= ~marked;
        wrong[0] = wrong[0] || data_wrong;
        touched[0] |= changed;
        // The syndrome is taken again on the corrected word. Rule 0 has already accepted it above;
        // rule 1 refuses it unless it is now a codeword.
        decode_data(word, kRankLength);
        if (check_syndrome() != 0) {
            refused[1] = true;
        } else {
            wrong[1] = wrong[1] || data_wrong;
            touched[1] |= changed;
        }
    }
    LineVerdicts v{};
    for (int lr = 0; lr < kLineRules; lr++) {
        for (int r = 0; r < 2; r++) {
            // If codeword 0 has chip 2 corrected and codeword 3 chip 5, touched is 0x24 with two
            // bits set: one-chip says due where free may say dce. A refusal outranks wrong data,
            // and wrong data outranks a good correction.
            const bool refuse = refused[r] || (lr == one_chip && __builtin_popcount(touched[r]) >= 2);
            v[static_cast<std::size_t>(lr)][static_cast<std::size_t>(r)] =
                refuse ? Line::due : wrong[r] ? Line::sdc : any ? Line::dce : Line::clean;
        }
    }
    return v;
}

// The inverse of one item of parse_fault_list: DE then SE gives "DE+SE". The names follow the
// order of the enum Fault.
std::string faults_text(const std::vector<Fault>& faults)
{
    static const char* const names[] = {"SE", "DE", "CK"};
    std::string out;
    for (const Fault f : faults) {
        out += (out.empty() ? "" : "+") + std::string(names[static_cast<int>(f)]);
    }
    return out;
}

// Splits at commas, then each item at plus signs. An empty piece matches no component, so an empty
// text, "SE," and "SE++DE" all throw.
std::vector<std::vector<Fault>> parse_fault_list(const std::string& text)
{
    std::vector<std::vector<Fault>> items;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        std::vector<Fault> faults;
        std::size_t at = 0;
        for (;;) {
            const std::size_t plus = item.find('+', at);
            const std::string c = item.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
            if (c == "SE") {
                faults.push_back(Fault::SE);
            } else if (c == "DE") {
                faults.push_back(Fault::DE);
            } else if (c == "CK") {
                faults.push_back(Fault::CK);
            } else {
                throw UsageError("--chip-faults: '" + item +
                                 "' is not an item of components SE, DE, CK joined by +, such as DE+SE");
            }
            if (plus == std::string::npos) {
                break;
            }
            at = plus + 1;
        }
        // Each component takes a chip of its own, so an item cannot have more of them than there
        // are chips.
        if (static_cast<int>(faults.size()) > kChips) {
            throw UsageError("--chip-faults: " + item + " has more components than the " + std::to_string(kChips) +
                             " chips of the line");
        }
        // A repeated item is dropped and the first keeps its place. Order within an item counts:
        // SE+DE and DE+SE both stay.
        if (std::find(items.begin(), items.end(), faults) == items.end()) {
            items.push_back(faults);
        }
        if (comma == std::string::npos) {
            return items;
        }
        from = comma + 1;
    }
}

}  // namespace ddr5
}  // namespace engine
