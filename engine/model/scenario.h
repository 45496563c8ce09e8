// One point of a sweep: the word length, the marked bytes, and the error
// model with its value. Everything else (the trials, the exact rates, the
// outputs and merge) takes its meaning from here, so a model is added here.
#ifndef RS_ENGINE_MODEL_SCENARIO_H
#define RS_ENGINE_MODEL_SCENARIO_H

#include "ddr5/stack.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

constexpr int kMinLength = 3;    // one message byte and the two parity bytes
constexpr int kMaxLength = 255;  // the codec's full length
constexpr int kDefaultLength = 18;
constexpr int kMaxErasures = 2;  // the parity bytes
constexpr int kMaxComponents = 4;
// --parity: the parity bytes P of RS(N, N-P); P = 2 is the experiment's code,
// run by its codec, any other by the generic one (codes/parity_codec.h).
constexpr int kDefaultParity = 2;
constexpr int kMaxParityBytes = 16;

enum class Model { bytes, bits, pattern, ber };

// What a trial is: one codeword (none), or one 64-byte line of the DDR5 x4
// stack (ddr5/stack.h), under chip faults (Model::pattern with chip_faults) or a
// raw bit-error rate on every bit of every chip (Model::ber).
enum class Stack : std::uint8_t { none, ddr5 };

// Device faults, each in a byte of its own. A byte holds one x4 device's two
// beats: bits 0-3 are DQ0-3 of the first beat, bits 4-7 those of the second.
enum class Component : std::uint8_t {
    S,  // the whole device: a value uniform in 1..255
    B,  // one bit, uniform among the 8
    D,  // two bits of the byte, uniform among the 28 pairs
    N,  // one beat: a nonzero value inside bits 0-3 or inside bits 4-7 (30)
    P,  // one DQ pin over both beats: nonzero inside bits {d, d+4} (12)
};
constexpr int kComponentKinds = 5;

// The byte values a component takes, each equally likely.
const std::vector<unsigned char>& component_values(Component c);

struct Scenario {
    int length = kDefaultLength;  // N: N - 2 message bytes and 2 parity bytes
    int erasures = 0;             // E marked bytes, given to the decoder as erasures
    Model model = Model::bytes;
    int k = 0;                          // bytes and bits: how many
    std::vector<Component> pattern;     // pattern: its components in order
    std::string ber;                    // ber: p as the user wrote it
    double p = 0;                       // ber: p as a double, for the trials
    int parity = kDefaultParity;        // P
    int correct = -1;                   // --correct T, the strict rule's radius; -1: not given
    Stack stack = Stack::none;
    std::vector<ddr5::Fault> chip_faults;  // ddr5 pattern: its chips' faults in order
    ddr5::OnDie on_die;                    // ddr5: the on-die layer
    // ddr5 ber: the trials draw only the lines beyond the exact sum, by
    // strata (model/line_strata.h). Set by the front end where the sum is not
    // exact (line_stratified); follows from the fields above, so it takes
    // no part in comparing points.
    bool draw_rest = false;

    int free_bytes() const { return length - erasures; }
    // Whether the trials run on the generic codec and score the strict rule
    // beside the other two: beyond two parity bytes, or with --correct.
    bool generic() const { return parity != kDefaultParity || correct >= 0; }
    // The strict rule's radius: --correct, else the most the erasures leave.
    int radius() const { return correct >= 0 ? correct : (parity - erasures) / 2; }
};

bool operator==(const Scenario& a, const Scenario& b);
bool operator!=(const Scenario& a, const Scenario& b);

const char* model_name(Model m);
// "3 bytes", "1 bit", "S+B", "ber 1e-06": how the table labels a point.
std::string label(const Scenario& s);
// The point's value as JSON and CSV give it: k, the pattern ("S+B"), or p as
// the user wrote it.
std::string value_text(const Scenario& s);
// The pattern as written: "S+B".
std::string pattern_text(const std::vector<Component>& pattern);
// "RS(18,16)".
std::string code_name(int length);
// "RS(36,32)".
std::string code_name(int length, int parity);

// Parsers of the option values; they throw UsageError (run/usage.h) naming the
// option.
// "3", "1-6,9": values and ranges in 1..max, ascending, repeats removed.
std::vector<int> parse_int_list(const std::string& text, const std::string& option, int max);
// "S+B,B+B,P": patterns of at most kMaxComponents, each at most max_components.
std::vector<std::vector<Component>> parse_pattern_list(const std::string& text, int max_components);
// "1e-6,0.001": probabilities 0 < p <= 0.5 written as decimals.
std::vector<std::string> parse_ber_list(const std::string& text);
// p = numerator / 10^exponent10 exactly, from a decimal already accepted by
// parse_ber_list; numerator as decimal digits.
struct Decimal {
    std::string digits;  // no leading zeros
    int scale = 0;       // p = digits / 10^scale (scale may be negative)
};
Decimal decimal_of(const std::string& text);

// What seeds a scenario's chunks besides the seed and the chunk index: 0 for
// k byte errors in an 18-byte word without erasures, which keeps the streams
// of version 1.0.0; a hash of the scenario for all others, so that no two
// scenarios share a stream. The parity count is in the hash beyond two
// parity bytes; --correct is not, so that with it the as-built and bounded
// counts stay those of the same run without it.
std::uint64_t stream_key(const Scenario& s);

}  // namespace engine

#endif
