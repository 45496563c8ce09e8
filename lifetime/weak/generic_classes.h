// Single faults beside weak cells where the generic codec decides (more
// parity than two bytes, or --correct): the outcome of a codeword one fault
// corrupts, given that its weak cells let it through the start of service,
// and of a codeword of the fault's rank read with its device erased at the
// marking scrub, per rule. What x4_fault_classes gives every class beyond
// two parity bytes.
#ifndef RS_LIFETIME_WEAK_GENERIC_CLASSES_H
#define RS_LIFETIME_WEAK_GENERIC_CLASSES_H

#include "module/module.h"
#include "x4/decide.h"

namespace lifetime {

// A word holding a fault's byte beside the other devices' weak bytes.
struct GenericFaultWord {
    // Per rule, given the start was survived: the word the fault corrupts
    // (arrival), and a word of its rank it does not corrupt with the
    // fault's device erased (marked, where the fault marks).
    Outcomes arrival{};
    Outcomes marked{};
};

// For a fault whose value lies in `part` (a bit, a beat, the whole byte),
// of any device: exact where the verdict follows from the number of
// nonzero bytes, from a fixed stream of drawn words where it needs the
// values. Every device gets the same figures: the exact part does not
// depend on the device, and the drawn shares are averaged over the device
// and over the parts of one kind (bits, beats), which the one-fault term
// only uses linearly. Computed once per module and kind of part, and kept.
const GenericFaultWord& generic_fault_word(const Module& m, Component part);

}  // namespace lifetime

#endif
