// The module rs-lifetime models: its geometry (devices, ranks, banks, rows,
// columns), its time in service and scrub period, the fault modes with their
// rates, and chip marking.
#ifndef RS_LIFETIME_MODULE_H
#define RS_LIFETIME_MODULE_H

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

    int pairs() const { return columns / 2; }
    // RS(N, N-2) without --correct keeps 1.2.0's three rules and decisions;
    // more parity, or a radius given, adds strict and decides with the
    // generic codec.
    bool generic() const { return parity != 2 || correct >= 0; }
    int rules() const { return generic() ? 4 : 3; }
    int radius() const { return correct >= 0 ? correct : parity / 2; }
    double hours() const { return years * kHoursPerYear; }
};

// The total rate of faults of the whole module, per hour.
double module_rate(const Module& m);

}  // namespace lifetime

#endif
