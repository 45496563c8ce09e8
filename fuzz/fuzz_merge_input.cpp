// rs-sweep merge reads files that anyone may have written or damaged. Any
// input must either be refused with InputError or give a result whose every
// point adds up to its trials, within the run's limits.
#include "merge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    sweep::SweepResult r;
    try {
        r = sweep::parse_result(text, "input");
    } catch (const engine::InputError&) {
        return 0;
    }
    if (r.plan.trials < 1 || r.plan.trials > engine::kMaxTrials || r.plan.points.empty() ||
        r.points.size() != r.plan.points.size() || r.plan.part.index < 1 ||
        r.plan.part.index > r.plan.part.count) {
        std::abort();
    }
    for (std::size_t p = 0; p < r.points.size(); p++) {
        const engine::Scenario& s = r.plan.points[p];
        if (s.length < engine::kMinLength || s.length > engine::kMaxLength || s.erasures < 0 ||
            s.erasures > (s.generic() ? s.parity : engine::kMaxErasures) || s.model != r.plan.points[0].model) {
            std::abort();
        }
        // The rules the file holds: strict only on the generic codec.
        for (int rule = 0; rule < engine::rules_of(s); rule++) {
            const engine::Tally& t = r.points[p].rule[rule];
            const std::uint64_t n = r.points[p].trials;
            if (t.dce > n || t.due > n || t.dme > n || t.gs > n || t.clean > n || engine::total(t) != n ||
                n != engine::part_trials(r.plan, p)) {
                std::abort();
            }
        }
    }
    return 0;
}
