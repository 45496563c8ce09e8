/*
 * Collects the exact rates of a scenario into one optional slot per rule, leaving a slot empty
 * where no exact method applies. compute asks parity_rate_is_exact before filling a slot, so
 * predicate and result agree. parity_exact_rates runs compute once per distinct scenario and keeps
 * the answer.
 */
#include "exact/parity.h"

#include "exact/census.h"
#include "exact/mds.h"

#include <memory>
#include <utility>
#include <vector>

namespace engine {

namespace {

constexpr long kByteField = 256;

ParityRates compute(const Scenario& s, unsigned jobs)
{
    ParityRates r;
    if (parity_rate_is_exact(s, strict)) {
        r[strict] = bounded_distance_rates(kByteField, s.length, s.parity, s.erasures, s.radius(), s.k);
    }
    // One test serves as_built and bounded: the predicate treats every rule but strict alike.
    if (parity_rate_is_exact(s, as_built)) {
        ExactPair pair;
        if (s.parity == kDefaultParity) {
            Scenario plain = s;
            plain.correct = -1;
            pair = exact_rates(plain, jobs);
        } else {
            pair = census_rates(cached_census(s.length, s.parity, s.erasures, jobs), s.k);
        }
        r[as_built] = pair[as_built];
        r[bounded] = pair[bounded];
    }
    return r;
}

}  // namespace

bool parity_rate_is_exact(const Scenario& s, int rule)
{
    if (rule == strict) {
        return s.model == Model::bytes;
    }
    if (s.parity == kDefaultParity) {
        return true;
    }
    return s.model == Model::bytes && census_covers(s.length, s.parity, s.erasures);
}

const ParityRates& parity_exact_rates(const Scenario& s, unsigned jobs)
{
    // Each value has its own allocation, so references already returned survive growth of the
    // vector.
    static std::vector<std::pair<Scenario, std::unique_ptr<ParityRates>>> cache;
    for (const auto& [key, value] : cache) {
        if (key == s) {
            return *value;
        }
    }
    cache.emplace_back(s, std::make_unique<ParityRates>(compute(s, jobs)));
    return *cache.back().second;
}

}  // namespace engine
