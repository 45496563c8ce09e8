// The rules' names and their order in outputs, the values a fault's
// component puts into a byte and the distribution of their XOR, and a
// codeword's pattern as the key that names it (decide.h).
#include "x4/decide.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace lifetime {

namespace {

// Indexed by the rule's number, so the names must stand in the order of the rule constants;
// rule_order sets the output order separately.
constexpr const char* kRuleNames[kAllRules] = {"as-built", "bounded", "symbol-count", "strict"};

}  // namespace

// Treats the components as independent, each uniform over its values, and folds them in one at a
// time by XOR. Errors can cancel: two kHalfLow components have 15 * 15 equally likely pairs, 15 of
// them equal, so p[0] is 1/15. The same single bit twice gives p[0] = 1, and an empty list does
// too.
std::array<double, 256> byte_distribution(const std::vector<Component>& components)
{
    std::array<double, 256> p{};
    // One component needs no folding. Its values are all nonzero, so p[0] stays 0.
    if (components.size() == 1) {
        const std::vector<std::uint8_t>& values = component_values(components[0]);
        for (std::uint8_t v : values) {
            p[v] = 1.0 / static_cast<double>(values.size());
        }
        return p;
    }
    p[0] = 1;
    for (Component c : components) {
        const std::vector<std::uint8_t>& values = component_values(c);
        const double w = 1.0 / static_cast<double>(values.size());
        std::array<double, 256> q{};
        for (int x = 0; x < 256; x++) {
            if (p[static_cast<std::size_t>(x)] != 0) {
                for (std::uint8_t v : values) {
                    // The byte is x before this component and x ^ v after it; different pairs can
                    // land on the same byte, hence the sum.
                    q[static_cast<std::size_t>(x ^ v)] += p[static_cast<std::size_t>(x)] * w;
                }
            }
        }
        p = q;
    }
    return p;
}

const char* rule_name(int rule)
{
    return kRuleNames[rule];
}

const std::vector<int>& rule_order(int rules)
{
    // The vectors are static because the function returns a reference to them. Any count other
    // than kRules gets the list with strict.
    static const std::vector<int> three = {as_built, bounded, symbol_count};
    static const std::vector<int> four = {as_built, bounded, strict, symbol_count};
    return rules == kRules ? three : four;
}

// The table is built on the first call and kept, so the returned references stay valid. Single-bit
// components are their own bit numbers 0 to 7; c indexes the table unchecked.
const std::vector<std::uint8_t>& component_values(Component c)
{
    static const std::array<std::vector<std::uint8_t>, kComponents> all = [] {
        std::array<std::vector<std::uint8_t>, kComponents> a;
        for (int b = 0; b < 8; b++) {
            a[static_cast<std::size_t>(b)] = {static_cast<std::uint8_t>(1U << static_cast<unsigned>(b))};
        }
        for (unsigned v = 1; v < 16; v++) {
            a[kHalfLow].push_back(static_cast<std::uint8_t>(v));
            a[kHalfHigh].push_back(static_cast<std::uint8_t>(v << 4U));
        }
        for (unsigned v = 1; v < 256; v++) {
            a[kSymbol].push_back(static_cast<std::uint8_t>(v));
        }
        return a;
    }();
    return all[c];
}

// The layout is the number of marks, the marks, then for each byte its index, its number of
// components and the components. A mark on byte 3 and one kSymbol on byte 5 give 1, 3, 5, 1,
// kSymbol. Nothing is sorted here: the caller must supply a fixed order for equal patterns to get
// equal keys.
std::vector<std::uint8_t> pattern_key(const Pattern& p)
{
    std::vector<std::uint8_t> k;
    k.push_back(static_cast<std::uint8_t>(p.marked.size()));
    k.insert(k.end(), p.marked.begin(), p.marked.end());
    for (const Pattern::Byte& b : p.bytes) {
        k.push_back(b.index);
        k.push_back(static_cast<std::uint8_t>(b.components.size()));
        k.insert(k.end(), b.components.begin(), b.components.end());
    }
    return k;
}

// Reads back what pattern_key wrote, in the same order. The lengths inside the key are followed
// without checks, so the key must be a complete one; even a pattern without marks has its leading
// 0.
Pattern pattern_of_key(const std::vector<std::uint8_t>& key)
{
    Pattern p;
    std::size_t at = 0;
    const std::size_t marks = key[at++];
    for (std::size_t j = 0; j < marks; j++) {
        p.marked.push_back(key[at++]);
    }
    while (at < key.size()) {
        Pattern::Byte b;
        b.index = key[at++];
        const std::size_t n = key[at++];
        for (std::size_t j = 0; j < n; j++) {
            b.components.push_back(key[at++]);
        }
        p.bytes.push_back(std::move(b));
    }
    return p;
}

}  // namespace lifetime
