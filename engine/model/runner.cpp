#include "model/runner.h"

#include "ecc.h"

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace engine {

namespace {

static_assert(std::is_trivially_copyable_v<PointCounts>, "a chunk's counts travel as bytes");

constexpr std::uint64_t kNoStop = UINT64_MAX;

// Where a point stands under a stopping rule: the chunks in order up to
// frontier are added up; later ones wait in pending until the gap before
// them is filled, so that the rule sees the same prefixes for any --jobs.
struct StopState {
    std::uint64_t frontier = 0;
    std::uint64_t stop = kNoStop;  // the last chunk the point needs, once known
    PointCounts sum;
    std::map<std::uint64_t, PointCounts> pending;
    std::uint64_t done = 0;  // trials shown as done in the progress line
};

// Adds one chunk's counts under a stopping rule. Returns true when this chunk
// made the point reach its target, so that its later chunks are no longer
// needed.
bool add_in_order(const PointReached& reached, std::size_t point, StopState& st, std::uint64_t chunk,
                  const PointCounts& c)
{
    st.pending.emplace(chunk, c);
    for (auto it = st.pending.begin(); it != st.pending.end() && it->first == st.frontier;
         it = st.pending.erase(it)) {
        add(st.sum, it->second);
        st.frontier++;
        if (reached(point, st.sum)) {
            st.stop = st.frontier - 1;
            st.pending.clear();
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<PointCounts> run_plan(const Plan& plan, unsigned jobs, const ProgressFn& progress,
                                  const PointReached& reached)
{
    if (plan.precision > 0 && !reached) {
        throw std::logic_error("run_plan: --precision needs the test of a point's rates");
    }
    const UnitRange range = part_units(plan);
    std::vector<PointCounts> counts(plan.points.size());
    PointReached stops = reached;
    if (plan.until.active) {
        stops = [&plan](std::size_t, const PointCounts& sum) {
            return outcome_count(sum.rule[as_built], plan.until.outcome) >= plan.until.count;
        };
    }
    const bool stopping = static_cast<bool>(stops);
    std::vector<StopState> state(plan.points.size());
    std::uint64_t done = 0;

    ShareWork work;
    work.init = [] { initialize_ecc(); };
    work.run = [&plan](std::uint64_t index) {
        const Unit u = unit_at(plan, index);
        const PointCounts c = run_chunk(plan.seed, plan.points[u.point], u.chunk, u.trials);
        return std::string(reinterpret_cast<const char*>(&c), sizeof c);
    };
    // Returns the first chunk of the next point once a point under a
    // stopping rule has what it needs: the pool skips its later chunks.
    work.collect = [&](std::uint64_t index, const std::string& bytes) -> std::uint64_t {
        if (bytes.size() != sizeof(PointCounts)) {
            throw RunError("a worker process sent a result of " + std::to_string(bytes.size()) + " bytes");
        }
        PointCounts c;
        std::memcpy(&c, bytes.data(), sizeof c);
        const Unit u = unit_at(plan, index);
        std::uint64_t skip = 0;
        if (!stopping) {
            add(counts[u.point], c);
            done += c.trials;
        } else {
            StopState& st = state[u.point];
            if (u.chunk > st.stop) {
                return 0;  // beyond what the point needed
            }
            st.done += c.trials;
            done += c.trials;
            if (add_in_order(stops, u.point, st, u.chunk, c)) {
                // The point counts as done whole.
                done += plan.trials - st.done;
                st.done = plan.trials;
                skip = (u.point + 1) * chunks_per_point(plan.trials);
            }
        }
        if (progress) {
            progress(done);
        }
        return skip;
    };
    run_shares({range.first, range.end}, jobs, work);

    if (stopping) {
        for (std::size_t p = 0; p < counts.size(); p++) {
            counts[p] = state[p].sum;
        }
    }
    return counts;
}

}  // namespace engine
