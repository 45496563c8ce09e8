// The event sequence of one lifetime: its faults drawn, their arrivals and
// the scrubs that clear transient faults and mark devices, and at each the
// cells of codewords that come to the decoder with more than one device
// wrong or marked.
#ifndef RS_LIFETIME_HISTORY_EVENTS_H
#define RS_LIFETIME_HISTORY_EVENTS_H

#include "module/module.h"
#include "x4/overlap.h"

#include "pcg_basic.h"

#include <cstdint>
#include <vector>

namespace lifetime {

// A moment at which codewords come to the decoder with two or more devices
// wrong or marked: a fault's arrival, or a scrub that marks a device.
struct Event {
    double time = 0;
    std::vector<Cell> cells;
    // Where asked for: the faults present and the marks as the event reads
    // its codewords, from which each codeword of a cell can be found.
    State state;
    // What brings the codewords: a fault's arrival (that fault), or a scrub
    // that marks devices in these ranks (read whole).
    bool arrival = false;
    Fault fault;
    std::vector<int> ranks;
};

// The events of one lifetime with these faults (in any order), in time
// order; with keep_state, each with its state.
std::vector<Event> lifetime_events(const Module& m, std::vector<Fault> faults, bool keep_state = false);
// The same with every arrival and every marking scrub an event, whatever it
// meets (weak cells can fail the codewords of any), each with its state.
std::vector<Event> every_event(const Module& m, std::vector<Fault> faults);

// The codewords of an event one by one, from its state: the i-th codeword
// of a cell (0 .. count - 1), its open axes (kAll) taking in turn the values
// no present fault names there, as problem_cells counts them.
struct Codewords {
    std::vector<Box> boxes;  // of the present faults
    std::vector<int> named[kAxes];

    Codewords(const Module& m, const State& s);
    Box at(const Module& m, const Cell& c, std::uint64_t i) const;
};

// Draws one fault uniformly in time, device, mode and kind by rate, and
// placement.
Fault draw_fault(const Module& m, pcg32_rng* rng);
// The k faults of one lifetime, in place of the last one's, their ids
// 0 .. k - 1.
void draw_faults(const Module& m, int k, pcg32_rng* rng, std::vector<Fault>& faults);

// The year of service (1, 2, ...) a time in hours falls in.
int year_of(double hours);

}  // namespace lifetime

#endif
