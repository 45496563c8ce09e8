// The module rs-lifetime models: its geometry (devices, ranks, banks, rows,
// columns), its time in service and scrub period, the fault modes with their
// rates, and chip marking.
#ifndef RS_LIFETIME_MODULE_MODULE_H
#define RS_LIFETIME_MODULE_MODULE_H

#include "ddr5/stack.h"

#include <array>
#include <cstdint>
#include <string>

namespace lifetime {

// In the order of their size: a mode covers at least what the ones before it do.
enum class Mode : std::uint8_t { bit, word, column, row, bank, multi_bank, multi_rank };
constexpr int kModes = 7;
const char* mode_name(Mode m);
const char* mode_name(int m);

constexpr double kHoursPerYear = 8760.0;

// A DDR5 on-die word: 32 columns of 4 bits, with its 8 check cells.
constexpr int kWordColumns = 32;

// FIT (failures per 10^9 device-hours) of one device, per mode, transient
// and permanent.
struct Rates {
    std::array<double, kModes> transient{};
    std::array<double, kModes> permanent{};
};

// The field rates Sridharan and Liberty (SC'12) measured on DDR2: one
// supercomputer's fleet of 1 Gb x4 devices.
Rates field_rates();

// Reads a rates table: a JSON object whose keys are mode names, each with
// "transient" and "permanent" FIT (numbers, >= 0); modes left out have rate
// 0. Throws std::invalid_argument naming the entry at fault.
Rates parse_rates(const std::string& json_text);

struct Module {
    int devices = 18;  // per rank; one byte each per codeword: RS(devices, devices - 2)
    int ranks = 1;
    int banks = 8;
    int rows = 16384;
    int columns = 2048;  // per row; a codeword takes a pair of columns
    int years = 7;
    double scrub_hours = 3;
    Rates rates = field_rates();
    double fit_scale = 1;
    bool marking = false;
    Mode mark = Mode::bit;  // with marking: permanent faults of this mode or larger mark
    // Parity bytes P per codeword, RS(devices, devices - P), and the strict
    // rule's radius T as --correct gives it (-1: not given, floor(P / 2)).
    int parity = 2;
    int correct = -1;
    // The DDR5 stack: ten chips per rank (devices 10, parity 2) with the
    // on-die layer beneath RS(10,8); the unit a fault covers is an on-die
    // word of 32 columns rather than a codeword, and each rule is followed
    // under both line rules. line_rules: bit 0 free, bit 1 one-chip shown.
    bool ddr5 = false;
    engine::ddr5::OnDie on_die;
    std::string matrix = "default";  // the on-die matrix's file, as the outputs name it
    unsigned line_rules = 3;
    // Weak cells: every bit of every device is, on its own with this
    // probability, wrong from the start of service to the end (weak_cells.h).
    double cell_ber = 0;
    // A fault of mode row or larger corrupts each codeword it covers only
    // with this probability, on its own and once for the fault.
    double fault_density = 1;

    int pairs() const { return columns / 2; }
    int words() const { return columns / kWordColumns; }
    // RS(N, N-2) without --correct keeps 1.2.0's three rules and decisions;
    // more parity, or a radius given, adds strict and decides with the
    // generic codec.
    bool generic() const { return parity != 2 || correct >= 0; }
    // On the DDR5 stack the four are (line rule, rule) pairs: slot
    // 2 * line rule + rule (rule 0 as-built, 1 bounded).
    int rules() const { return generic() || ddr5 ? 4 : 3; }
    int radius() const { return correct >= 0 ? correct : parity / 2; }
    double hours() const { return years * kHoursPerYear; }
    bool weak() const { return cell_ber > 0; }
    bool thinned() const { return fault_density < 1; }
    // Outputs name the weak cells and the fault density only where either is
    // not the default, so that other runs keep their bytes.
    bool weak_or_thinned() const { return weak() || thinned(); }
};

// The total rate of faults of the whole module, per hour.
double module_rate(const Module& m);

}  // namespace lifetime

#endif
