// The fast and plain samplers run chunk by chunk, and single lifetimes of
// each for the tests (samplers.h).
#include "estimate/samplers.h"

#include "ddr5stack/classes.h"
#include "ddr5stack/lines.h"
#include "estimate/fault_count.h"
#include "estimate/lifetimes.h"
#include "module/draws.h"
#include "weak/sparse.h"

#include "run/pool.h"

#include "ecc.h"

namespace lifetime {

namespace {

std::array<double, kAllRules> failure_by_last_year(const Module& m, const Sample& x)
{
    std::array<double, kAllRules> failure{};
    for (int r = 0; r < m.rules(); r++) {
        for (int y = 0; y < m.years; y++) {
            const auto i = static_cast<std::size_t>(r * m.years + y);
            failure[static_cast<std::size_t>(r)] += x.due[i] + x.sdc[i];
        }
    }
    return failure;
}

}  // namespace

const char* method_name(Method m)
{
    return m == Method::fast ? "fast" : "plain";
}

std::uint64_t chunk_size(Method m)
{
    return m == Method::fast ? kFastChunk : kPlainChunk;
}

Sums run_chunk(const Module& m, Method method, std::uint64_t seed, std::uint64_t chunk, std::uint64_t count)
{
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, splitmix(seed ^ splitmix(chunk)), method == Method::fast ? 0x11fe : 0x9a1e);
    const double rate = module_rate(m) * m.hours();
    const int from = sampled_from(m);
    const double weight = sampled_weight(m);
    const double faulted = at_least(m, from);
    // A drawn start stands for lifetimes of no fault and, where the one-fault
    // term is summed, of one: this share of them has a fault.
    const double with_one = m.ddr5 && m.weak() ? ddr5_start_weights(m).with_one : 0.0;
    Sums s(m.years, m.rules());
    Sample x;
    std::vector<Fault> faults;
    WeakCells weak;
    for (std::uint64_t i = 0; i < count; i++) {
        // A chunk of lifetimes of many faults takes seconds.
        engine::stop_point();
        x.clear(m.years, m.rules());
        const double u = uniform(&rng);
        // On the DDR5 stack with weak cells the fast method's weight has two
        // parts: lifetimes of one or more faults, then those of none in
        // which weak cells can fail a line.
        const bool start_only = method == Method::fast && m.ddr5 && m.weak() && u * weight >= faulted;
        const int k = start_only ? 0 : method == Method::fast ? poisson_at_least(rate, from, u * weight) : poisson(rate, u);
        draw_faults(m, k, &rng, faults);
        if (start_only) {
            able_lifetime(m, &rng, x);
            if (with_one > 0) {
                one_fault_after_start(m, with_one, x);
            }
        } else if (m.ddr5 && m.weak()) {
            // Weak cells can fail a lifetime of any number of faults, from
            // the start of service on: every lifetime is followed whole.
            const std::uint64_t key = static_cast<std::uint64_t>(pcg32_random_r(&rng)) << 32U | pcg32_random_r(&rng);
            weak_begin(weak, ddr5_weak_geometry(m), key);
            ddr5_lifetime(m, every_event(m, faults), key, &rng, x, &weak);
        } else if (k >= 2 && m.ddr5) {
            const std::uint64_t key = static_cast<std::uint64_t>(pcg32_random_r(&rng)) << 32U | pcg32_random_r(&rng);
            ddr5_lifetime(m, lifetime_events(m, faults, true), key, &rng, x);
        } else if (m.weak()) {
            // Weak cells can fail a lifetime of any number of faults: each
            // is followed as the plain method does (the fast method only
            // those it does not sum).
            const std::uint64_t key = static_cast<std::uint64_t>(pcg32_random_r(&rng)) << 32U | pcg32_random_r(&rng);
            weak_begin(weak, x4_weak_geometry(m), key);
            plain_lifetime(m, every_event(m, faults), key, &rng, x, &weak);
        } else if (k >= 2) {
            const bool plain = method == Method::plain;
            const std::vector<Event> events = lifetime_events(m, faults, plain);
            if (plain) {
                const std::uint64_t key = static_cast<std::uint64_t>(pcg32_random_r(&rng)) << 32U | pcg32_random_r(&rng);
                plain_lifetime(m, events, key, &rng, x);
            } else if (m.thinned()) {
                rao_blackwell(m, thinned_events(m, events, &rng), &rng, x);
            } else {
                rao_blackwell(m, events, &rng, x);
            }
        }
        record(s, x);
    }
    return s;
}

Sums run_faults(const Module& m, int k, std::uint64_t seed, std::uint64_t count)
{
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, splitmix(seed), 0x2fa0);
    Sums s(m.years, m.rules());
    Sample x;
    std::vector<Fault> faults;
    for (std::uint64_t i = 0; i < count; i++) {
        x.clear(m.years, m.rules());
        draw_faults(m, k, &rng, faults);
        if (m.ddr5) {
            // The DDR5 stack's lifetimes keep their values, keyed per lifetime.
            const std::uint64_t key = static_cast<std::uint64_t>(pcg32_random_r(&rng)) << 32U | pcg32_random_r(&rng);
            ddr5_lifetime(m, lifetime_events(m, faults, true), key, &rng, x);
        } else {
            rao_blackwell(m, lifetime_events(m, faults), &rng, x);
        }
        record(s, x);
    }
    return s;
}

std::array<double, kRules> sampled_failure(const Module& m, const std::vector<Event>& events, std::uint64_t seed)
{
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, splitmix(seed), 0x2fa1);
    Sample x;
    x.clear(m.years, m.rules());
    rao_blackwell(m, events, &rng, x);
    const std::array<double, kAllRules> f = failure_by_last_year(m, x);
    return {f[0], f[1], f[2]};
}

std::array<double, kRules> plain_failure(const Module& m, const std::vector<Fault>& faults, std::uint64_t seed)
{
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, splitmix(seed), 0x2fa2);
    Sample x;
    x.clear(m.years, m.rules());
    plain_lifetime(m, lifetime_events(m, faults, true), splitmix(seed ^ 0x5eed), &rng, x);
    const std::array<double, kAllRules> f = failure_by_last_year(m, x);
    return {f[0], f[1], f[2]};
}

std::array<double, kAllRules> weak_plain_failure(const Module& m, const std::vector<Fault>& faults, std::uint64_t seed)
{
    initialize_ecc();
    pcg32_rng rng;
    pcg32_srandom_r(&rng, splitmix(seed), 0x2fa3);
    Sample x;
    x.clear(m.years, m.rules());
    WeakCells weak;
    const std::uint64_t key = splitmix(seed ^ 0x3eed);
    if (m.weak()) {
        weak_begin(weak, x4_weak_geometry(m), key);
    }
    plain_lifetime(m, every_event(m, faults), key, &rng, x, m.weak() ? &weak : nullptr);
    return failure_by_last_year(m, x);
}

}  // namespace lifetime
