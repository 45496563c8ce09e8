// One lifetime as each method follows it: what samplers.cpp runs chunk by
// chunk, from fast.cpp and plain.cpp. Not for use outside estimate/.
#ifndef RS_LIFETIME_ESTIMATE_LIFETIMES_H
#define RS_LIFETIME_ESTIMATE_LIFETIMES_H

#include "history/events.h"
#include "history/sums.h"
#include "module/module.h"
#include "weak/sparse.h"

#include "pcg_basic.h"

#include <cstdint>
#include <vector>

namespace lifetime {

// The probabilities of a lifetime's events, given its faults: exact over
// the values and the reading order where every codeword of an event fails
// for sure, else with the order drawn.
void rao_blackwell(const Module& m, const std::vector<Event>& events, pcg32_rng* rng, Sample& x);

// The events with their cells thinned by the fault density (fast.cpp's
// thin_cells); events left with no cell are dropped.
std::vector<Event> thinned_events(const Module& m, const std::vector<Event>& events, pcg32_rng* rng);

// One lifetime's events decided by the codec: the codewords of each event in
// a uniform order, each with its faults' values, until every rule still
// alive has met a codeword it does not restore. The events need their states.
// With weak cells (weak not null) the start of service is read first, and
// each event also reads the codewords it brings that hold weak cells; the
// events are then every_event's.
void plain_lifetime(const Module& m, const std::vector<Event>& events, std::uint64_t key, pcg32_rng* rng, Sample& x,
                    WeakCells* weak = nullptr);

}  // namespace lifetime

#endif
