// One sample's probabilities and the fixed-point sums of many (sums.h).
#include "history/sums.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace lifetime {

namespace {

constexpr const char* kCauseNames[kCauses] = {"no fault", "one fault", "two or more faults"};

}  // namespace

const char* cause_name(int cause)
{
    return kCauseNames[cause];
}

// Numbers the pairs row by row in a triangle, so smaller must not exceed larger: (0,0) is 0, (1,0)
// is 1, (1,1) is 2 and (2,1) is 4.
int pair_index(int larger, int smaller)
{
    return larger * (larger + 1) / 2 + smaller;
}

void Sample::clear(int years, int rules)
{
    // assign both sizes and zeroes the vectors, so one Sample can serve lifetime after lifetime.
    due.assign(static_cast<std::size_t>(rules * years), 0.0);
    sdc.assign(static_cast<std::size_t>(rules * years), 0.0);
    pairs.assign(static_cast<std::size_t>(rules * kPairs), 0.0);
    causes.assign(static_cast<std::size_t>(rules * kCauses), 0.0);
}

Fixed to_fixed(double v)
{
    // The clamp bounds the scaled value by 2^60, which llround's result can hold; a NaN comes out
    // of it as 0. In 128 bits there is then room for nearly 2^68 samples of probability 1.
    return static_cast<Fixed>(std::llround(std::ldexp(std::min(1.0, std::max(0.0, v)), kFixedBits)));
}

double to_double(Fixed v)
{
    // Exact sums end here: a double keeps 53 significant bits, so convert only after all adding is
    // done.
    return std::ldexp(static_cast<double>(v), -kFixedBits);
}

std::string fixed_text(Fixed v)
{
    std::string t;
    // Digits come lowest first and are put in front. The loop runs at least once, so 0 gives "0"
    // and not an empty text.
    do {
        t.insert(t.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return t;
}

Fixed fixed_of_text(const std::string& text)
{
    // 38 digits cannot overflow, since 10^38 is below 2^128, about 3.4 * 10^38. Some 39-digit
    // numbers would.
    if (text.empty() || text.size() > 38) {
        throw std::invalid_argument("not a sum: '" + text + "'");
    }
    Fixed v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            throw std::invalid_argument("not a sum: '" + text + "'");
        }
        v = v * 10 + static_cast<Fixed>(c - '0');
    }
    return v;
}

Sums::Sums(int y, int r)
    : years(y),
      rules(r),
      sum(static_cast<std::size_t>(r * y * kOutcomes), 0),
      sumsq(static_cast<std::size_t>(r * y * kOutcomes), 0),
      pairs(static_cast<std::size_t>(r * kPairs), 0),
      causes(static_cast<std::size_t>(r * kCauses), 0)
{
}

std::size_t Sums::at(int rule, int year, int outcome) const
{
    // Years count from 1. With 7 years, rule 1, year 3, outcome 2 is (7 + 3 - 1) * 3 + 2 = 29.
    return static_cast<std::size_t>((rule * years + year - 1) * kOutcomes + outcome);
}

void Sums::add(const Sums& o)
{
    // Equal shapes make all the vectors equally long, which the loops below rely on when they
    // index o.
    if (o.years != years || o.rules != rules) {
        throw std::logic_error("sums of different years or rules");
    }
    samples += o.samples;
    for (std::size_t i = 0; i < sum.size(); i++) {
        sum[i] += o.sum[i];
        sumsq[i] += o.sumsq[i];
    }
    for (std::size_t i = 0; i < pairs.size(); i++) {
        pairs[i] += o.pairs[i];
    }
    for (std::size_t i = 0; i < causes.size(); i++) {
        causes[i] += o.causes[i];
    }
}

// The counts come first, then the four vectors in this order, all as they lie in memory.
// from_bytes must read the same order and sizes, so a change here needs one there; the form suits
// programs with the same data layout.
std::string Sums::bytes() const
{
    std::string b(sizeof samples + sizeof years + sizeof rules, '\0');
    std::memcpy(&b[0], &samples, sizeof samples);
    std::memcpy(&b[sizeof samples], &years, sizeof years);
    std::memcpy(&b[sizeof samples + sizeof years], &rules, sizeof rules);
    for (const std::vector<Fixed>* v : {&sum, &sumsq, &pairs, &causes}) {
        b.append(reinterpret_cast<const char*>(v->data()), v->size() * sizeof(Fixed));
    }
    return b;
}

Sums Sums::from_bytes(const std::string& b)
{
    std::uint64_t samples = 0;
    int years = 0;
    int rules = 0;
    if (b.size() < sizeof samples + sizeof years + sizeof rules) {
        throw std::runtime_error("a chunk's result is cut short");
    }
    std::memcpy(&samples, b.data(), sizeof samples);
    std::memcpy(&years, b.data() + sizeof samples, sizeof years);
    std::memcpy(&rules, b.data() + sizeof samples + sizeof years, sizeof rules);
    // Checked before the vectors are allocated, as these two numbers decide their sizes.
    if (years < 0 || years > 1000 || rules < 1 || rules > kAllRules) {
        throw std::runtime_error("a chunk's result is damaged");
    }
    Sums s(years, rules);
    s.samples = samples;
    std::size_t at = sizeof samples + sizeof years + sizeof rules;
    for (std::vector<Fixed>* v : {&s.sum, &s.sumsq, &s.pairs, &s.causes}) {
        // The lengths follow from years and rules, so none are stored.
        const std::size_t n = v->size() * sizeof(Fixed);
        if (b.size() < at + n) {
            throw std::runtime_error("a chunk's result is cut short");
        }
        std::memcpy(v->data(), b.data() + at, n);
        at += n;
    }
    return s;
}

void record(Sums& s, const Sample& x)
{
    // Counted before the early return: a lifetime without failure still belongs in the denominator
    // of the means.
    s.samples++;
    // Most lifetimes never fail: nothing to add.
    const auto zero = [](double v) { return v == 0; };
    // This also skips pairs and causes, so a sample must leave those at zero whenever its due and
    // sdc are zero.
    if (std::all_of(x.due.begin(), x.due.end(), zero) && std::all_of(x.sdc.begin(), x.sdc.end(), zero)) {
        return;
    }
    for (int r = 0; r < s.rules; r++) {
        double due = 0;
        double sdc = 0;
        for (int y = 1; y <= s.years; y++) {
            // The sample gives each year's own probability, the sums hold that of failing by the
            // year: 0.1 and then 0.2 are added as 0.1 and 0.3.
            due += x.due[static_cast<std::size_t>(r * s.years + y - 1)];
            sdc += x.sdc[static_cast<std::size_t>(r * s.years + y - 1)];
            // The failure sum is rounded from its own double, so it can differ by a few units from
            // the due and sdc sums added together.
            const double v[kOutcomes] = {due, sdc, due + sdc};
            for (int o = 0; o < kOutcomes; o++) {
                s.sum[s.at(r, y, o)] += to_fixed(v[o]);
                // Squared per sample, before summing; the square of the total would not give the
                // spread between samples.
                s.sumsq[s.at(r, y, o)] += to_fixed(v[o] * v[o]);
            }
        }
        for (int p = 0; p < kPairs; p++) {
            s.pairs[static_cast<std::size_t>(r * kPairs + p)] += to_fixed(x.pairs[static_cast<std::size_t>(r * kPairs + p)]);
        }
        for (int c = 0; c < kCauses; c++) {
            const auto i = static_cast<std::size_t>(r * kCauses + c);
            s.causes[i] += to_fixed(x.causes[i]);
        }
    }
}

// i is an index from Sums::at, and at least one sample must have been recorded.
double mean(const Sums& s, std::size_t i)
{
    return to_double(s.sum[i]) / static_cast<double>(s.samples);
}

double mean_square(const Sums& s, std::size_t i)
{
    return to_double(s.sumsq[i]) / static_cast<double>(s.samples);
}

}  // namespace lifetime
