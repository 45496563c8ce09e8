// What the tests that compare rs-lifetime's two methods share: a run of n
// samples chunk by chunk, as the programs add them, and the standard error
// an estimate's 95% interval stands for.
#ifndef RS_TESTS_LIFETIME_RUNS_H
#define RS_TESTS_LIFETIME_RUNS_H

#include "estimate/estimators.h"
#include "estimate/samplers.h"
#include "history/sums.h"
#include "module/module.h"

#include <algorithm>
#include <cstdint>

namespace lifetime {
namespace testing_runs {

inline Sums run(const Module& m, Method method, std::uint64_t seed, std::uint64_t n)
{
    Sums s(m.years, m.rules());
    const std::uint64_t size = chunk_size(method);
    for (std::uint64_t c = 0; c * size < n; c++) {
        s.add(run_chunk(m, method, seed, c, std::min(size, n - c * size)));
    }
    return s;
}

inline double sigma(const Estimate& e)
{
    return (e.high - e.low) / (2 * 1.959963984540054);
}

}  // namespace testing_runs
}  // namespace lifetime

#endif
