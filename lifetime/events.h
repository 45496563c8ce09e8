// The event sequence of one lifetime: its faults drawn, their arrivals and
// the scrubs that clear transient faults and mark devices, and at each the
// cells of codewords that come to the decoder with more than one device
// wrong or marked.
#ifndef RS_LIFETIME_EVENTS_H
#define RS_LIFETIME_EVENTS_H

#include "module.h"
#include "overlap.h"

#include "pcg_basic.h"

#include <vector>

namespace lifetime {

// A moment at which codewords come to the decoder with two or more devices
// wrong or marked: a fault's arrival, or a scrub that marks a device.
struct Event {
    double time = 0;
    std::vector<Cell> cells;
};

// The events of one lifetime with these faults (in any order), in time order.
std::vector<Event> lifetime_events(const Module& m, std::vector<Fault> faults);

// Draws one fault uniformly in time, device, mode and kind by rate, and
// placement.
Fault draw_fault(const Module& m, pcg32_rng* rng);
// The k faults of one lifetime, in place of the last one's.
void draw_faults(const Module& m, int k, pcg32_rng* rng, std::vector<Fault>& faults);

// The year of service (1, 2, ...) a time in hours falls in.
int year_of(double hours);

}  // namespace lifetime

#endif
