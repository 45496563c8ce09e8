/*
 * Builds part labels such as "2 of 8" from the plan.
 */
#include "result.h"

namespace sweep {

std::string part_text(const SweepResult& r)
{
    return std::to_string(r.plan.part.index) + " of " + std::to_string(r.plan.part.count);
}

}  // namespace sweep
