// The rates the code's structure fixes: the claims of docs/parity.md, "Rates
// fixed by the structure", from the weights a point's errors can have.
#include "exact/fixed.h"

#include "model/plan.h"
#include "model/trial.h"

#include <algorithm>

namespace engine {

namespace {

constexpr int kDce = 0;
constexpr int kDue = 1;
constexpr int kDme = 2;
constexpr int kGs = 3;
constexpr int kSdc = 4;

// The fixed rates of one rule, -1 where none: dce, due, dme, gs, sdc.
struct Fixed {
    int rate[kOutcomeCount] = {-1, -1, -1, -1, -1, -1};
};

// Every rule restores the word: nothing else happens.
void restored(Fixed& f)
{
    f.rate[kDce] = 1;
    f.rate[kDue] = 0;
    f.rate[kDme] = 0;
    f.rate[kGs] = 0;
    f.rate[kSdc] = 0;
}

Fixed fixed_of(const Scenario& s, int rule)
{
    Fixed f;
    const int p = s.parity;
    const int e = s.erasures;
    const FreeWeights u = free_weights(s);
    const int least = e + u.least;  // bytes the error pattern has, marked ones included
    const int most = e + u.most;
    // A nonzero codeword has weight at least P + 1; the zero pattern is clean.
    if (most <= p) {
        f.rate[kGs] = 0;
    }
    // The decoder changes at most P bytes (its locator has at most P roots):
    // it cannot restore a pattern of more.
    if (least > p) {
        f.rate[kDce] = 0;
    }
    if (rule != strict) {
        if (least >= 1 && 2 * u.most + e <= p) {
            restored(f);
        }
        return f;
    }
    const int t = s.radius();
    if (2 * t + e > p) {
        return f;  // strict refuses every word; not a point the options make
    }
    if (least >= 1 && u.most <= t) {
        restored(f);
        return f;
    }
    // strict changes at most T free bytes; restoring takes every hit one.
    if (u.least > t) {
        f.rate[kDce] = 0;
    }
    // What strict accepts is a codeword within E + T bytes of the received
    // word, which is within E + most of the sent one: the sent one, when
    // the two add to at most P.
    if (e + t + u.most <= p) {
        f.rate[kDme] = 0;
        f.rate[kGs] = 0;
        f.rate[kSdc] = 0;
        if (f.rate[kDce] == 0) {
            f.rate[kDue] = 1;
        }
    }
    return f;
}

}  // namespace

FreeWeights free_weights(const Scenario& s)
{
    const int free = s.free_bytes();
    switch (s.model) {
    case Model::bytes: return {s.k, s.k};
    case Model::bits: return {(s.k + 7) / 8, std::min(s.k, free)};
    case Model::pattern: return {static_cast<int>(s.pattern.size()), static_cast<int>(s.pattern.size())};
    case Model::ber: break;
    }
    return {0, free};
}

int fixed_rate(const Scenario& s, int rule, int outcome)
{
    if (!s.generic() || s.stack != Stack::none || rule < 0 || rule >= kMaxRules || outcome < 0 ||
        outcome >= kOutcomeCount) {
        return -1;
    }
    return fixed_of(s, rule).rate[outcome];
}

}  // namespace engine
