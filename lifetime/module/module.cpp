// The fault modes' names, the field rates and the --rates JSON that
// replaces them, and a module's rate of faults (module.h).
#include "module/module.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace lifetime {

namespace {

// Supplies the fault rates of a module and reduces them to one hourly figure. The name table is
// indexed by Mode's value and also defines the keys parse_rates accepts, so its order must follow
// the enum, and the rate arrays share that index. A Rates value comes from field_rates or
// parse_rates, and module_rate sums the one its Module holds.
constexpr const char* kModeNames[kModes] = {"bit", "word", "column", "row", "bank", "multi-bank", "multi-rank"};

}  // namespace

const char* mode_name(Mode m)
{
    return kModeNames[static_cast<int>(m)];
}

const char* mode_name(int m)
{
    return kModeNames[m];
}

Rates field_rates()
{
    Rates r;
    r.transient = {14.2, 1.4, 1.4, 0.2, 0.8, 0.3, 0.9};
    r.permanent = {18.6, 0.3, 5.6, 8.2, 10.0, 1.4, 2.8};
    return r;
}

Rates parse_rates(const std::string& json_text)
{
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::exception&) {
        throw std::invalid_argument("not JSON");
    }
    if (!j.is_object()) {
        throw std::invalid_argument("not an object of modes");
    }
    // Starts with zeros, so a table naming only bank leaves the other six modes without faults,
    // not at their field rates.
    Rates r;
    for (auto it = j.begin(); it != j.end(); ++it) {
        int mode = -1;
        for (int m = 0; m < kModes; m++) {
            if (it.key() == kModeNames[m]) {
                mode = m;
            }
        }
        if (mode < 0) {
            throw std::invalid_argument("unknown mode '" + it.key() + "'");
        }
        if (!it->is_object()) {
            throw std::invalid_argument(it.key() + ": not an object with transient and permanent");
        }
        for (auto k = it->begin(); k != it->end(); ++k) {
            const bool transient = k.key() == "transient";
            if (!transient && k.key() != "permanent") {
                throw std::invalid_argument(it.key() + ": unknown entry '" + k.key() + "'");
            }
            if (!k->is_number()) {
                throw std::invalid_argument(it.key() + "." + k.key() + ": not a number");
            }
            const double v = k->get<double>();
            // Written as a negation so that a NaN, which fails every ordered comparison, would be
            // refused too; 1e12 itself passes.
            if (!(v >= 0) || v > 1e12) {
                throw std::invalid_argument(it.key() + "." + k.key() + ": not a rate in 0..1e12");
            }
            (transient ? r.transient : r.permanent)[static_cast<std::size_t>(mode)] = v;
        }
    }
    return r;
}

double module_rate(const Module& m)
{
    double fit = 0;
    for (int i = 0; i < kModes; i++) {
        fit += m.rates.transient[static_cast<std::size_t>(i)] + m.rates.permanent[static_cast<std::size_t>(i)];
    }
    // The 1e-9 turns FIT into failures per hour: the field rates sum to 66.1, so 18 devices in one
    // rank give about 1.19e-6 faults per hour.
    return fit * m.fit_scale * 1e-9 * m.devices * m.ranks;
}

}  // namespace lifetime
