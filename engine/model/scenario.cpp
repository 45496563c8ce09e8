/*
 * Turns the text of sweep options into validated scenario values, and scenarios back into labels,
 * output values and the key that seeds their random streams. The list parsers split the text at
 * commas, check each item and throw UsageError on the first bad one, so a returned list holds
 * accepted items without repeats. Probabilities go through decimal_of, which keeps them as digits
 * and a power of ten so that range checks and keys never depend on floating-point rounding. The
 * text helpers also feed stream_key, so a change in their wording changes the random streams as
 * well as the display.
 */
#include "model/scenario.h"

#include "run/usage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace engine {

namespace {

// Starts at 1 because the values are XORed into a byte, where 0 would be no error. The list is
// ascending, and a drawn index picks from it, so its order is part of what a seed reproduces.
std::vector<unsigned char> values_where(bool (*keep)(unsigned v))
{
    std::vector<unsigned char> out;
    for (unsigned v = 1; v < 256; v++) {
        if (keep(v)) {
            out.push_back(static_cast<unsigned char>(v));
        }
    }
    return out;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Empty items are kept: "1,,2" gives three items and an empty text gives one empty item. The
// parsers rely on this to refuse stray separators instead of skipping them.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> items;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(sep, from);
        items.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) {
            return items;
        }
        from = at + 1;
    }
}

int parse_int(const std::string& item, const std::string& text, const std::string& option, int max)
{
    // At most nine digits keeps the value below 10^9, so atoi cannot overflow an int. Requiring
    // digits throughout also refuses signs and spaces.
    if (item.empty() || item.size() > 9 || !std::all_of(item.begin(), item.end(), is_digit)) {
        throw UsageError(option + ": '" + text + "' is not a list of numbers and ranges such as 1-6,9");
    }
    const int v = std::atoi(item.c_str());
    if (v < 1 || v > max) {
        throw UsageError(option + ": " + item + " is outside 1.." + std::to_string(max));
    }
    return v;
}

}  // namespace

const std::vector<unsigned char>& component_values(Component c)
{
    // Built once, on the first call, and indexed by the enum's value, so the entries must stay in
    // the order of Component. Returned references stay valid for the rest of the run.
    static const std::vector<unsigned char> tables[kComponentKinds] = {
        values_where([](unsigned) { return true; }),
        values_where([](unsigned v) { return __builtin_popcount(v) == 1; }),
        values_where([](unsigned v) { return __builtin_popcount(v) == 2; }),
        values_where([](unsigned v) { return (v & 0xF0U) == 0 || (v & 0x0FU) == 0; }),
        values_where([](unsigned v) {
            // Pin d owns bits d and d+4, and v passes if it has no bit outside one such pair. For
            // d = 1 the mask is 0x22, which admits 0x02, 0x20 and 0x22; four pins with three
            // values each give 12.
            for (unsigned d = 0; d < 4; d++) {
                if ((v & ~((1U << d) | (1U << (d + 4)))) == 0) {
                    return true;
                }
            }
            return false;
        }),
    };
    return tables[static_cast<int>(c)];
}

bool operator==(const Scenario& a, const Scenario& b)
{
    // The rate is compared as written, so 1e-3 and 0.001 are unequal here although stream_key
    // gives them one key; p, its double, is not compared. The on-die layer counts only when there
    // is a stack.
    return a.length == b.length && a.erasures == b.erasures && a.model == b.model && a.k == b.k &&
           a.pattern == b.pattern && a.ber == b.ber && a.parity == b.parity && a.correct == b.correct &&
           a.stack == b.stack && a.chip_faults == b.chip_faults && (a.stack == Stack::none || a.on_die == b.on_die);
}

bool operator!=(const Scenario& a, const Scenario& b)
{
    return !(a == b);
}

const char* model_name(Model m)
{
    switch (m) {
    case Model::bytes: return "bytes";
    case Model::bits: return "bits";
    case Model::pattern: return "pattern";
    default: return "ber";
    }
}

std::string pattern_text(const std::vector<Component>& pattern)
{
    // Indexed by the enum's value: the letters must keep the order of Component and match the
    // string in parse_pattern_list.
    static const char names[] = "SBDNP";
    std::string out;
    for (const Component c : pattern) {
        out += (out.empty() ? "" : "+") + std::string(1, names[static_cast<int>(c)]);
    }
    return out;
}

std::string value_text(const Scenario& s)
{
    // Under the stack a pattern point carries its value in chip_faults, so this case must come
    // before the switch, which would read pattern.
    if (s.stack == Stack::ddr5 && s.model == Model::pattern) {
        return ddr5::faults_text(s.chip_faults);
    }
    switch (s.model) {
    case Model::bytes:
    case Model::bits: return std::to_string(s.k);
    case Model::pattern: return pattern_text(s.pattern);
    default: return s.ber;
    }
}

std::string label(const Scenario& s)
{
    if (s.stack == Stack::ddr5 && s.model == Model::pattern) {
        return ddr5::faults_text(s.chip_faults);
    }
    switch (s.model) {
    case Model::bytes: return std::to_string(s.k) + (s.k == 1 ? " byte" : " bytes");
    case Model::bits: return std::to_string(s.k) + (s.k == 1 ? " bit" : " bits");
    case Model::pattern: return pattern_text(s.pattern);
    default: {
        char buf[64];
        // %g rounds to six significant digits, so two close rates can share a label; value_text
        // keeps the full text.
        std::snprintf(buf, sizeof buf, "ber %g", s.p);
        return buf;
    }
    }
}

std::string code_name(int length)
{
    return "RS(" + std::to_string(length) + "," + std::to_string(length - 2) + ")";
}

std::string code_name(int length, int parity)
{
    return "RS(" + std::to_string(length) + "," + std::to_string(length - parity) + ")";
}

std::vector<int> parse_int_list(const std::string& text, const std::string& option, int max)
{
    std::vector<int> ks;
    for (const std::string& item : split(text, ',')) {
        // Only the first dash splits. In "1-2-3" the upper part is "2-3", and in "-3" the lower
        // part is empty; parse_int refuses both.
        const std::size_t dash = item.find('-');
        if (dash == std::string::npos) {
            ks.push_back(parse_int(item, text, option, max));
            continue;
        }
        const int lo = parse_int(item.substr(0, dash), text, option, max);
        const int hi = parse_int(item.substr(dash + 1), text, option, max);
        if (lo > hi) {
            throw UsageError(option + ": the range " + item + " runs backwards");
        }
        for (int k = lo; k <= hi; k++) {
            ks.push_back(k);
        }
    }
    // unique drops only adjacent repeats, so the sort has to come first: "3,1-3" expands to
    // 3,1,2,3 and ends as 1,2,3.
    std::sort(ks.begin(), ks.end());
    ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
    return ks;
}

std::vector<std::vector<Component>> parse_pattern_list(const std::string& text, int max_components)
{
    std::vector<std::vector<Component>> patterns;
    for (const std::string& item : split(text, ',')) {
        std::vector<Component> p;
        for (const std::string& c : split(item, '+')) {
            static const std::string names = "SBDNP";
            if (c.size() != 1 || names.find(c[0]) == std::string::npos) {
                throw UsageError("--pattern: '" + item +
                                 "' is not a pattern of components S, B, D, N, P joined by +, such as S+B");
            }
            p.push_back(static_cast<Component>(names.find(c[0])));
        }
        if (static_cast<int>(p.size()) > kMaxComponents) {
            throw UsageError("--pattern: " + item + " has more than " + std::to_string(kMaxComponents) +
                             " components");
        }
        if (static_cast<int>(p.size()) > max_components) {
            throw UsageError("--pattern: " + item + " has more components than the " +
                             std::to_string(max_components) + " free bytes of the word");
        }
        // Order matters in the comparison: S+B and B+S are two patterns, and both stay.
        if (std::find(patterns.begin(), patterns.end(), p) == patterns.end()) {
            patterns.push_back(p);
        }
    }
    return patterns;
}

Decimal decimal_of(const std::string& text)
{
    // [digits][.digits][(e|E)[+|-]digits], at least one digit in the mantissa.
    std::size_t i = 0;
    // Gathers the mantissa without its point while scale counts the digits after it: 0.0010 gives
    // "00010" and 4, then "10" once leading zeros go, then "1" and 3.
    std::string digits;
    int scale = 0;
    bool any = false;
    while (i < text.size() && is_digit(text[i])) {
        digits += text[i++];
        any = true;
    }
    if (i < text.size() && text[i] == '.') {
        i++;
        while (i < text.size() && is_digit(text[i])) {
            digits += text[i++];
            scale++;
            any = true;
        }
    }
    if (!any) {
        throw UsageError("--ber: '" + text + "' is not a decimal number such as 1e-6 or 0.001");
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            i++;
        }
        const std::size_t start = i;
        // Six exponent digits at most keep atoi and scale within an int; a seventh is left unread
        // and fails the end check below.
        while (i < text.size() && is_digit(text[i]) && i - start < 6) {
            i++;
        }
        if (i == start || i != text.size()) {
            throw UsageError("--ber: '" + text + "' is not a decimal number such as 1e-6 or 0.001");
        }
        const int e = std::atoi(text.substr(start).c_str());
        // The value is digits / 10^scale, so a negative exponent raises scale: 1.5e-3 has digits
        // 15 and scale 1 + 3 = 4.
        scale += negative ? e : -e;
    }
    if (i != text.size()) {
        throw UsageError("--ber: '" + text + "' is not a decimal number such as 1e-6 or 0.001");
    }
    // Zero in any spelling becomes "0", the form parse_ber_list tests for.
    const std::size_t nz = digits.find_first_not_of('0');
    digits = nz == std::string::npos ? "0" : digits.substr(nz);
    // Trailing zeros only scale: 0.0010 is 1/10^3.
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        scale--;
    }
    return {digits, scale};
}

std::vector<std::string> parse_ber_list(const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& item : split(text, ',')) {
        const Decimal d = decimal_of(item);
        // 0 < p <= 0.5, decided on the exact decimal: p <= 1/2 iff 2 digits <= 10^scale.
        bool positive = d.digits != "0";
        // Stays true when int_digits is negative, since the value is then below 0.1: 0.05 has one
        // digit and scale 2, giving -1.
        bool at_most_half = true;
        if (positive) {
            const int int_digits = static_cast<int>(d.digits.size()) - d.scale;  // digits before the point
            if (int_digits > 0) {
                at_most_half = false;
            } else if (int_digits == 0) {
                // 0.ddd: compare with 0.5 digit by digit.
                const std::string frac = d.digits;
                // With trailing zeros gone, a leading 5 followed by more digits means more than
                // one half: "5" passes, "51" does not.
                at_most_half = frac[0] < '5' || (frac[0] == '5' && frac.size() == 1);
            }
        }
        if (!positive || !at_most_half) {
            throw UsageError("--ber: " + item + " is outside 0 < p <= 0.5");
        }
        // Far below anything a device shows, and the exact powers of p grow
        // with its digits.
        if (d.scale - static_cast<int>(d.digits.size()) + 1 > 300) {
            // The tested sum is the negated power of ten of the leading digit: 1e-300 gives 300 -
            // 1 + 1 = 300 and passes, 9.9e-301 gives 302 - 2 + 1 = 301 and is refused.
            throw UsageError("--ber: " + item + " is below 1e-300");
        }
        if (std::find(out.begin(), out.end(), item) == out.end()) {
            out.push_back(item);
        }
    }
    return out;
}

std::uint64_t stream_key(const Scenario& s)
{
    // Key 0 does not tell one k from another; seed_chunk puts k into the stream itself in this
    // case.
    if (s.model == Model::bytes && s.length == kDefaultLength && s.erasures == 0 && s.parity == kDefaultParity) {
        return 0;
    }
    // FNV-1a over a canonical description; ber by its exact decimal, so that
    // 1e-3 and 0.001 are one scenario.
    std::string text = std::to_string(s.length) + "/" + std::to_string(s.erasures) + "/" + model_name(s.model) + "/";
    // Replaces the prefix built above, so length and erasures do not enter the key of a line.
    if (s.stack == Stack::ddr5) {
        // The line's stack, its layer and every column of its matrix.
        text = "ddr5/";
        if (s.on_die.present) {
            for (const std::uint8_t c : s.on_die.columns) {
                text += std::to_string(c) + ".";
            }
        } else {
            text += "none";
        }
        text += std::string("/") + model_name(s.model) + "/";
    }
    if (s.stack == Stack::ddr5 && s.model == Model::pattern) {
        text += ddr5::faults_text(s.chip_faults);
    } else if (s.model == Model::pattern) {
        text += pattern_text(s.pattern);
    } else if (s.model == Model::ber) {
        const Decimal d = decimal_of(s.ber);
        // Both 1e-3 and 0.001 arrive here as "1e-3".
        text += d.digits + "e-" + std::to_string(d.scale);
    } else {
        text += std::to_string(s.k);
    }
    // Added only for other parity counts, so keys at the default count do not depend on this
    // field.
    if (s.parity != kDefaultParity) {
        text += "/P" + std::to_string(s.parity);
    }
    // The product wraps modulo 2^64, as the hash intends.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    // 0 is reserved for the case returned at the top, so a hash that lands on it moves to 1.
    return h == 0 ? 1 : h;
}

}  // namespace engine
