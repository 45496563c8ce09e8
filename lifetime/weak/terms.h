// Weak cells (--cell-ber p): every bit of every device is, on its own with
// probability p, wrong from the start of service to the end, never cleared
// by a scrub and never a reason to mark. Every word is read once at the
// start of service, and the words a fault brings to the decoder are read
// with their weak cells, so that weak cells alone, or one fault meeting
// them, can end a lifetime.
//
// The terms the fast method sums rather than samples, in two layers: what
// holds for any stack (a stack supplies its words' rates and how many words
// a fault covers), and the x4 stack's rates.
#ifndef RS_LIFETIME_WEAK_TERMS_H
#define RS_LIFETIME_WEAK_TERMS_H

#include "history/sums.h"
#include "module/module.h"
#include "x4/decide.h"

#include <array>
#include <cstdint>
#include <vector>

namespace lifetime {

constexpr double kMaxCellBer = 1e-3;

// ---- Any stack ----

// The read at the start of service of `words` words, independent, each with
// this outcome by its weak cells alone: per rule, the chance that some word
// fails, 1 - (1 - q)^words, as P(DUE) and P(SDC) (the first failing word in
// a uniform order is any failing one alike).
Outcomes no_fault_term(std::uint64_t words, const Outcomes& per_word);

// Single faults of one kind: their share of all faults, the words one
// covers, the chance it corrupts each of them (the fault density, on its
// own per word), and per rule the outcome of a corrupted word, given that
// its weak cells let it through the start.
struct FaultClass {
    // What the class is, where a stack names it so (mode, device, part of
    // the byte, kind), for the checks.
    int mode = 0;
    int device = 0;
    int part = 0;
    bool permanent = false;
    double weight = 0;
    std::uint64_t words = 0;
    double density = 1;
    Outcomes per_word{};
    // A fault that marks its device at the next scrub: then every word of
    // its rank (rank_words, of them words_in_rank its own) is read with the
    // device's erasure. A word it corrupted and that came through its
    // arrival is then restored; any other fails with marked_word (given
    // the start).
    bool marks = false;
    std::uint64_t rank_words = 0;
    std::uint64_t words_in_rank = 0;
    Outcomes marked_word{};
};

// Per rule, the chance that one fault's arrival fails some word it brings,
// given the start was survived: per class 1 - (1 - density f)^words, f the
// word's failure, split into DUE and SDC as a word's are; averaged by weight.
Outcomes one_fault_term(const std::vector<FaultClass>& classes);

// Per rule, the chance that a marking fault's lifetime comes through its
// arrival and then fails at the scrub that marks (given the start was
// survived, and that the scrub comes before the end), averaged by weight:
// with a = 1 - X f and c = X (1 - f) + (1 - X)(1 - g) per word it covers in
// the rank and 1 - g per other word, a^n - c^n' (1 - g)^(W - n'), split as
// g is.
Outcomes mark_term(const std::vector<FaultClass>& classes);

// The share of faults, arriving uniformly in time, whose marking scrub (the
// next multiple of scrub_hours) falls in each year (index year - 1) before
// the end: the mark term's times.
std::vector<double> mark_years(double scrub_hours, int years);

// The figures a stack sums exactly: the start of service for lifetimes
// with fewer faults than the fast method samples, and (where given) the
// lifetimes of one fault.
struct WeakExact {
    int years = 0;
    int rules = 0;
    std::vector<double> p;       // [rule][year - 1][outcome]: P(outcome by year, K below the sampled)
    std::vector<double> causes;  // [rule][cause]: P(failure by the last year from the cause, same K)
};

// From the terms: P(K = 0) and P(K = 1), the start's term, the one-fault
// term (nullptr where lifetimes of one fault are sampled) with its
// arrivals uniform over the years, and where faults mark, the mark term
// with the years of its scrubs.
WeakExact weak_exact_of(int years, int rules, double k0, double k1, const Outcomes& start, const Outcomes* one,
                        const Outcomes* marked = nullptr, const std::vector<double>& marked_years = {});

// ---- The x4 stack ----

// The law of one byte's error from its weak cells.
std::array<double, 256> weak_byte_law(double p);

// A codeword's outcome by its weak cells alone: the rate of
// rs-sweep --length N --ber p, per rule. Exact at two parity bytes; beyond,
// exact for symbol-count and for which words strict restores, the split of
// the rest between DUE and SDC from a fixed stream of drawn words.
const Outcomes& x4_word_rate(const Module& m);

// The codewords a fault of this mode covers.
std::uint64_t x4_words_covered(const Module& m, Mode mode);

// The classes of single faults (by mode, kind, device and the part of the
// byte its value lies in), with marking too: exact at two parity bytes;
// beyond, a class's words as generic_classes.h decides them.
std::vector<FaultClass> x4_fault_classes(const Module& m);

// From which number of faults the fast method samples lifetimes with weak
// cells on the x4 stack: 2 (lifetimes of none and of one are summed).
int weak_sampled_from(const Module& m);

// The x4 stack's exact part, computed on first use for a module and kept.
const WeakExact& weak_exact(const Module& m);

}  // namespace lifetime

#endif
