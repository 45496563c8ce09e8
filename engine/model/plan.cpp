/*
 * Turns option text into scenarios and run limits, and maps a run's work onto numbered units. A
 * unit's number is its point times the chunks per point, plus its chunk; part_units, unit_at and
 * part_trials all rest on that numbering and must change together. The parsers check the
 * characters before converting them, and report bad input by throwing UsageError with the option's
 * name.
 */
#include "model/plan.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace engine {

namespace {

bool all_digits(const std::string& s, std::size_t from, std::size_t to)
{
    // An empty range is refused here because to_u64 would turn empty text into 0 and call it a
    // success.
    if (from >= to) {
        return false;
    }
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from),
                       s.begin() + static_cast<std::ptrdiff_t>(to),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Digits only, no sign, no blanks; false on overflow.
bool to_u64(const std::string& s, int base, std::uint64_t& out)
{
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // look like a new one. It also accepts blanks and signs, which is why callers check the
    // characters first.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, base);
    if (errno == ERANGE || end != s.c_str() + s.size()) {
        return false;
    }
    out = v;
    return true;
}

}  // namespace

std::uint64_t chunks_per_point(std::uint64_t trials)
{
    // Rounds up: 16384 trials make one chunk and 16385 make two. unit_at divides by this result,
    // so a plan needs at least one trial.
    return (trials + kChunkTrials - 1) / kChunkTrials;
}

std::uint64_t total_units(const Plan& plan)
{
    return chunks_per_point(plan.trials) * plan.points.size();
}

UnitRange part_units(const Plan& plan)
{
    // total_units * count stays below 2^64 with the limits on trials and parts.
    const std::uint64_t w = total_units(plan);
    // One part's end is the same expression as the next part's start, so the parts cover each unit
    // exactly once. Ten units in three parts give 0-3, 3-6 and 6-10, ends excluded. With more
    // parts than units, some ranges are empty.
    return {(plan.part.index - 1) * w / plan.part.count, plan.part.index * w / plan.part.count};
}

Unit unit_at(const Plan& plan, std::uint64_t index)
{
    const std::uint64_t cpp = chunks_per_point(plan.trials);
    const auto point = static_cast<std::size_t>(index / cpp);
    const std::uint64_t chunk = index % cpp;
    // The last chunk takes what the full ones leave: 40000 trials make three chunks, the last of
    // 40000 - 32768 = 7232.
    const std::uint64_t trials =
        chunk + 1 < cpp ? kChunkTrials : plan.trials - (cpp - 1) * kChunkTrials;
    return {point, chunk, trials};
}

std::uint64_t part_trials(const Plan& plan, std::size_t point)
{
    const std::uint64_t cpp = chunks_per_point(plan.trials);
    const UnitRange r = part_units(plan);
    // Intersects the part's units with the point's own; a part may begin or end in the middle of a
    // point.
    const std::uint64_t lo = std::max(r.first, point * cpp);
    const std::uint64_t hi = std::min(r.end, (point + 1) * cpp);
    if (lo >= hi) {
        return 0;
    }
    std::uint64_t n = (hi - lo) * kChunkTrials;
    if (hi == (point + 1) * cpp) {
        // With 40000 trials, a part holding the last two of three chunks starts from 32768 and
        // loses 49152 - 40000 = 9152, leaving 23616.
        n -= cpp * kChunkTrials - plan.trials;  // the point's last chunk is short
    }
    return n;
}

std::uint64_t parse_count(const std::string& text, const std::string& what, std::uint64_t min,
                          std::uint64_t max)
{
    std::uint64_t v = 0;
    if (!all_digits(text, 0, text.size())) {
        throw UsageError(what + ": '" + text + "' is not a whole number");
    }
    // The text is known to be all digits here, so a failed conversion can only be an overflow and
    // is reported as too large.
    if (!to_u64(text, 10, v) || v > max) {
        throw UsageError(what + ": " + text + " is too large (at most " + std::to_string(max) + ")");
    }
    if (v < min) {
        throw UsageError(what + ": " + text + " is too small (at least " + std::to_string(min) + ")");
    }
    return v;
}

std::vector<Scenario> scenarios_of(const ScenarioOptions& o)
{
    Scenario base;
    // Parity is read first because the limits on length, erasures and --correct depend on it.
    base.parity = static_cast<int>(parse_count(o.parity, "--parity", kDefaultParity, kMaxParityBytes));
    const int parity = base.parity;
    if (parity == kDefaultParity) {
        base.length = static_cast<int>(parse_count(o.length, "--length", kMinLength, kMaxLength));
        base.erasures = static_cast<int>(parse_count(o.erasures, "--erasures", 0, kMaxErasures));
    } else {
        const std::string with = " with --parity " + std::to_string(parity);
        // The minimum passed is 0 so that a short length reaches the check below, whose message
        // names the parity. That check leaves room for at least one byte besides the parity.
        base.length = static_cast<int>(parse_count(o.length, "--length", 0, kMaxLength));
        if (base.length < parity + 1) {
            throw UsageError("--length: " + o.length + " is too small" + with + " (at least " +
                             std::to_string(parity + 1) + ")");
        }
        base.erasures = static_cast<int>(parse_count(o.erasures, "--erasures", 0, kMaxLength));
        if (base.erasures > parity) {
            throw UsageError("--erasures: " + o.erasures + " is too large" + with + " (at most " +
                             std::to_string(parity) + ")");
        }
    }
    if (o.correct) {
        base.correct = static_cast<int>(parse_count(*o.correct, "--correct", 0, kMaxParityBytes));
        // An error at an unknown place costs two parity bytes and an erasure one: with parity 4
        // and one erasure, T = 1 needs 3 and passes, while T = 2 needs 5 and is refused.
        if (2 * base.correct + base.erasures > parity) {
            throw UsageError("--correct: " + *o.correct + " with " + std::to_string(base.erasures) +
                             (base.erasures == 1 ? " erasure" : " erasures") + " leaves 2T + E = " + std::to_string(2 * base.correct + base.erasures) +
                             " above --parity " + std::to_string(parity));
        }
    }
    // Must follow the parsing of length and erasures, and it bounds the values each of the lists
    // for errors, bit errors and patterns may hold.
    const int free_bytes = base.free_bytes();
    const int models = (o.errors ? 1 : 0) + (o.bit_errors ? 1 : 0) + (o.pattern ? 1 : 0) + (o.ber ? 1 : 0);
    if (models > 1) {
        throw UsageError("--errors, --bit-errors, --pattern and --ber are error models: give one of them");
    }
    std::vector<Scenario> points;
    if (o.bit_errors) {
        base.model = Model::bits;
        for (const int k : parse_int_list(*o.bit_errors, "--bit-errors", 8 * free_bytes)) {
            // base is reused and copied into points at each step, so the points differ only in the
            // model's own value.
            base.k = k;
            points.push_back(base);
        }
    } else if (o.pattern) {
        base.model = Model::pattern;
        for (const auto& p : parse_pattern_list(*o.pattern, free_bytes)) {
            base.pattern = p;
            points.push_back(base);
        }
    } else if (o.ber) {
        base.model = Model::ber;
        for (const std::string& p : parse_ber_list(*o.ber)) {
            base.ber = p;
            base.p = std::strtod(p.c_str(), nullptr);
            points.push_back(base);
        }
    } else {
        const std::string errors = o.errors ? *o.errors : "1-" + std::to_string(free_bytes);
        for (const int k : parse_int_list(errors, "--errors", free_bytes)) {
            base.k = k;
            points.push_back(base);
        }
    }
    return points;
}

std::uint64_t parse_trials(const std::string& text)
{
    const std::size_t e = text.find_first_of("eE");
    if (e == std::string::npos) {
        return parse_count(text, "--trials", 1, kMaxTrials);
    }
    // mantissa digits[.digits], exponent [+]digits; exact integer arithmetic,
    // so that 2.5e7 is 25000000 and 2.5e0 is refused.
    const std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent[0] == '+') {
        exponent.erase(0, 1);
    }
    const std::size_t dot = mantissa.find('.');
    const std::string whole = mantissa.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : mantissa.substr(dot + 1);
    std::uint64_t exp = 0;
    // A point needs digits on both sides, so 1.e6 and .5e7 are refused. A second e lands in the
    // exponent and fails its digit check.
    if (!all_digits(whole, 0, whole.size()) || (dot != std::string::npos && !all_digits(frac, 0, frac.size())) ||
        !all_digits(exponent, 0, exponent.size()) || !to_u64(exponent, 10, exp)) {
        throw UsageError("--trials: '" + text + "' is not a whole number such as 1000000 or 1e6");
    }
    std::string digits = whole + frac;
    if (exp < frac.size()) {
        // Digits would fall behind the point: an integer only if they are 0.
        const std::size_t keep = whole.size() + static_cast<std::size_t>(exp);
        if (digits.find_first_not_of('0', keep) != std::string::npos) {
            throw UsageError("--trials: '" + text + "' is not a whole number");
        }
        digits.resize(keep);
    } else {
        const std::uint64_t zeros = exp - frac.size();
        // Bounds the padding before it is appended, since a huge exponent would otherwise ask for
        // a string of that length.
        if (zeros > 20) {
            throw UsageError("--trials: " + text + " is too large (at most " + std::to_string(kMaxTrials) + ")");
        }
        digits.append(static_cast<std::size_t>(zeros), '0');
    }
    // Leading zeros go first so that the length test below measures the size of the number. The
    // largest 64-bit value has 20 digits, so anything longer cannot fit; a 20-digit overflow is
    // left to to_u64.
    const std::size_t nonzero = digits.find_first_not_of('0');
    digits = nonzero == std::string::npos ? "0" : digits.substr(nonzero);
    if (digits.size() > 20) {
        throw UsageError("--trials: " + text + " is too large (at most " + std::to_string(kMaxTrials) + ")");
    }
    std::uint64_t v = 0;
    if (!to_u64(digits, 10, v) || v > kMaxTrials) {
        throw UsageError("--trials: " + text + " is too large (at most " + std::to_string(kMaxTrials) + ")");
    }
    if (v < 1) {
        throw UsageError("--trials: " + text + " is too small (at least 1)");
    }
    return v;
}

Until parse_until(const std::string& text)
{
    const std::size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    Until u;
    for (int o = 0; o < kUntilOutcomes; o++) {
        if (name == kOutcomeNames[o]) {
            u.active = true;
            u.outcome = o;
        }
    }
    // Without an equals sign, name is the whole text and may still match an outcome, so both
    // conditions are needed. The loop above stops before clean, which is therefore refused too.
    if (eq == std::string::npos || !u.active) {
        throw UsageError("--until: '" + text + "' is not OUTCOME=COUNT with OUTCOME one of dce, due, dme, gs, sdc");
    }
    u.count = parse_count(text.substr(eq + 1), "--until", 1, kMaxTrials);
    return u;
}

double parse_precision(const std::string& text)
{
    // A decimal: no leading blank, no hexadecimal, inf or nan; a sign is the range's to refuse.
    char* end = nullptr;
    errno = 0;
    const double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    // Too small or too large for a double (ERANGE) is outside the range.
    const bool overflow = errno == ERANGE;
    // A typed inf or nan sets no ERANGE and is refused here as not a number, while 1e999 passes on
    // to the range message. strtod skips leading blanks and reads hexadecimal, hence the last two
    // tests.
    if (text.empty() || end != text.c_str() + text.size() || (!overflow && !std::isfinite(v)) ||
        text.find_first_of("xXpP") != std::string::npos || std::isspace(static_cast<unsigned char>(text[0])) != 0) {
        throw UsageError("--precision: '" + text + "' is not a number");
    }
    if (overflow || !(v > 0 && v < 1)) {
        throw UsageError("--precision: " + text + " is out of range (0 < R < 1)");
    }
    return v;
}

std::uint64_t parse_seed(const std::string& text)
{
    std::uint64_t v = 0;
    // A bare 0x is too short to count as hexadecimal and then fails the decimal check. A leading
    // zero alone does not mean octal: 010 is ten.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const bool ok = hex ? std::all_of(text.begin() + 2, text.end(),
                                      [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })
                        : all_digits(text, 0, text.size());
    if (!ok || !to_u64(hex ? text.substr(2) : text, hex ? 16 : 10, v)) {
        throw UsageError("--seed: '" + text + "' is not an unsigned 64-bit number");
    }
    return v;
}

Part parse_part(const std::string& text)
{
    const std::size_t slash = text.find('/');
    std::uint64_t i = 0;
    std::uint64_t n = 0;
    // The search result is tested first: with no slash, slash + 1 would wrap to 0 and the whole
    // text would pass as the second number.
    if (slash == std::string::npos || !all_digits(text, 0, slash) ||
        !all_digits(text, slash + 1, text.size()) || !to_u64(text.substr(0, slash), 10, i) ||
        !to_u64(text.substr(slash + 1), 10, n)) {
        throw UsageError("--part: '" + text + "' is not of the form I/N");
    }
    if (n < 1 || n > kMaxParts) {
        throw UsageError("--part: the number of parts in " + text + " must be 1.." +
                         std::to_string(kMaxParts));
    }
    // Parts count from 1; part_units subtracts 1 from the unsigned index, so a 0 would wrap
    // around.
    if (i < 1 || i > n) {
        throw UsageError("--part: the part in " + text + " must be 1.." + std::to_string(n));
    }
    return {i, n};
}

}  // namespace engine
