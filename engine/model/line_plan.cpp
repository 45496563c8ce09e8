/*
 * Turns option texts into the scenarios of a run on the ddr5 stack. line_scenarios fills one base
 * scenario with the stack, the length and the on-die layer, then copies it once per fault item or
 * --ber value, in list order. Unknown or conflicting options throw UsageError, so no partial list
 * is returned.
 */
#include "model/line_plan.h"

#include "run/usage.h"

#include <gmpxx.h>

#include <cstdlib>

namespace engine {

namespace {

// p >= 10^-12, decided on the exact decimal.
bool at_least_minimum(const std::string& text)
{
    // The value is digits / 10^scale: digits 5 with scale 3 is 5/1000, with scale -2 it is 500.
    // The power is taken of the absolute scale because GMP's exponent is unsigned.
    const Decimal d = decimal_of(text);
    mpz_class pow10;
    mpz_ui_pow_ui(pow10.get_mpz_t(), 10, static_cast<unsigned long>(d.scale < 0 ? -d.scale : d.scale));
    mpq_class p(mpz_class(d.digits));
    if (d.scale >= 0) {
        p /= pow10;
    } else {
        p *= pow10;
    }
    mpz_class tera;
    mpz_ui_pow_ui(tera.get_mpz_t(), 10, 12);
    return p >= mpq_class(1, tera);
}

}  // namespace

Stack parse_stack(const std::string& text)
{
    if (text == "ddr5") {
        return Stack::ddr5;
    }
    throw UsageError("--stack: '" + text + "' is not a stack this program knows (ddr5)");
}

const char* on_die_name(const ddr5::OnDie& layer)
{
    return layer.present ? "sec" : "none";
}

ddr5::OnDie parse_on_die(const std::string& on_die, const std::optional<std::string>& matrix_file,
                         const std::string& matrix_text)
{
    ddr5::OnDie layer;
    if (on_die == "none") {
        layer.present = false;
        if (matrix_file) {
            throw UsageError("--on-die-matrix does not go with --on-die none, which removes the layer");
        }
    } else if (on_die != "sec") {
        throw UsageError("--on-die: '" + on_die + "' is not one of sec, none");
    }
    // A file given here implies the layer is present, since none with a file has thrown above.
    if (matrix_file) {
        layer.columns = ddr5::parse_columns(matrix_text, "--on-die-matrix", *matrix_file);
    }
    return layer;
}

std::vector<Scenario> line_scenarios(const LineOptions& o)
{
    Scenario base;
    base.stack = Stack::ddr5;
    base.length = ddr5::kChips;
    base.on_die = parse_on_die(o.on_die, o.matrix_file, o.matrix_text);
    if (o.chip_faults && o.ber) {
        throw UsageError("--chip-faults and --ber are fault models: give one of them");
    }
    if (!o.chip_faults && !o.ber) {
        throw UsageError("--stack ddr5 needs --chip-faults or --ber");
    }
    std::vector<Scenario> points;
    if (o.chip_faults) {
        base.model = Model::pattern;
        for (const auto& item : ddr5::parse_fault_list(*o.chip_faults)) {
            base.chip_faults = item;
            points.push_back(base);
        }
        return points;
    }
    base.model = Model::ber;
    for (const std::string& p : parse_ber_list(*o.ber)) {
        if (!at_least_minimum(p)) {
            throw UsageError("--ber: " + p + " is outside 1e-12 <= p <= 0.5 for the ddr5 stack");
        }
        // The text is kept beside the rounded double because line_strata parses it again as long
        // double.
        base.ber = p;
        base.p = std::strtod(p.c_str(), nullptr);
        points.push_back(base);
    }
    return points;
}

}  // namespace engine
