// Where faults meet: the codewords that faults of two or more devices (or a
// marked device and another device's faults) cover, grouped into cells of
// codewords that see the same faults.
//
// A codeword is (rank, bank, row, column pair p); its byte from each device
// is that device's 4 bits of column 2p (bits 0-3) and of column 2p + 1
// (bits 4-7) in that row.
#ifndef RS_LIFETIME_X4_OVERLAP_H
#define RS_LIFETIME_X4_OVERLAP_H

#include "module/module.h"
#include "x4/decide.h"

#include <cstdint>
#include <vector>

namespace lifetime {

struct Fault {
    double time = 0;  // hours from the start
    Mode mode = Mode::bit;
    bool permanent = false;
    int rank = 0;
    int device = 0;  // position in the rank: the byte index in its codewords
    int bank = 0;
    int row = 0;
    int column = 0;
    int dq = 0;
    // On the DDR5 stack, a bit fault's cell in its on-die word (0..135, the
    // check cells from 128; 0..127 without the layer).
    int cell = 0;
    // Its place among the faults of its lifetime: what the values it puts
    // into its codewords are keyed by.
    std::uint32_t id = 0;
};

// The codewords a fault covers in its device, per axis (rank, bank, row,
// pair); kAll where it covers every value.
constexpr int kAll = -1;
constexpr int kAxes = 4;
struct Box {
    int at[kAxes];
};
// The number of values of an axis: ranks, banks, rows, column pairs (on
// the DDR5 stack: on-die words).
int axis_size(const Module& m, int axis);
Box coverage(const Fault& f);
Box coverage(const Module& m, const Fault& f);
// What the fault puts into its device's byte in a codeword it covers.
Component component(const Fault& f);

// On the DDR5 stack, what a fault puts into an on-die word it covers, as a
// pattern's component: one cell (0..135), a nonzero 4-bit value in column
// i of the word (kNibble + i), or every cell flipping with probability 1/2
// (kWhole).
constexpr int kNibble = 136;
constexpr int kWhole = kNibble + kWordColumns;
Component component(const Module& m, const Fault& f);

// Codewords that see the same faults and marks.
struct Cell {
    std::uint64_t count = 0;
    Box where{};  // kAll on an axis: the values no fault names there
    std::vector<std::uint8_t> key;  // pattern_key of its pattern
    // The two largest modes among its devices (a marked device by the mode
    // that marked it), largest first, for the share of failures by pair.
    int modes[2] = {0, 0};
};

// The most devices of one rank that are marked at two parity bytes (P in
// general: Module::parity).
constexpr int kMaxMarks = 2;

// The state of the module at one moment: the faults present, and per device
// (rank * devices + position) the mode that marked it, or -1.
struct State {
    std::vector<Fault> present;
    std::vector<int> marked;
};

// The cells inside region (a box; kAll on an axis: all of it) where the
// present faults and marks put two or more devices, one of them wrong and
// not marked.
std::vector<Cell> problem_cells(const Module& m, const State& s, const Box& region);

}  // namespace lifetime

#endif
