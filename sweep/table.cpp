/*
 * Turns numbers and result rows into aligned plain text. Rendering goes over the rows twice: the
 * first pass settles one precision and the column widths, the second prints with them, so the
 * sizes are final before the head line is written. Rates and z-scores pass through one formatter,
 * which prints NaN as a dash; the CSV variant leaves that field empty instead.
 */
#include "table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sweep {

std::string fmt(Style style, double v, int digits)
{
    if (std::isnan(v)) {
        return "-";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    char buf[64];
    // digits counts places after the point for sci but significant digits for sig, so 0.5 with 2
    // digits gives 5.00e-01 and 0.5. The other styles ignore it.
    switch (style) {
    case Style::sci: std::snprintf(buf, sizeof buf, "%.*e", digits, v); break;
    case Style::fixed2: std::snprintf(buf, sizeof buf, "%+.2f", v); break;
    case Style::sig: std::snprintf(buf, sizeof buf, "%.*g", digits, v); break;
    case Style::sig17: std::snprintf(buf, sizeof buf, "%.17g", v); break;
    default: std::snprintf(buf, sizeof buf, "%.4f", v); break;
    }
    return buf;
}

std::string csv_num(Style style, double v, int digits)
{
    return std::isnan(v) ? "" : fmt(style, v, digits);
}

int digits_to_tell_apart(Style style, std::uint64_t trials, double rate, const engine::Interval& ci, int least)
{
    // Two NaNs compare unequal yet both print as "-", so a row of NaNs would run the search up to
    // 17.
    if (trials == 0) {
        return least;
    }
    const double v[] = {ci.low, rate, ci.high};
    int digits = least;
    for (; digits < 17; digits++) {
        bool apart = true;
        for (int i = 0; i < 2; i++) {
            // Ends that are equal as numbers are skipped, since no precision separates them.
            // 0.12345678 and 0.12345679 both print as 1.234568e-01 at 6 digits and first differ at
            // 7.
            if (v[i] != v[i + 1] && fmt(style, v[i], digits) == fmt(style, v[i + 1], digits)) {
                apart = false;
            }
        }
        if (apart) {
            break;
        }
    }
    return digits;
}

std::string render_rows(const TableKeys& keys, bool exact_only, const std::string& extra_head,
                        const std::vector<TableRow>& rows)
{
    // One precision and one width per column for the whole table keeps it aligned.
    int digits = 6;
    int z_width = 8;
    std::vector<int> widths = keys.widths;
    for (const TableRow& row : rows) {
        // The heads are not measured, so widths[0] must already cover the first one.
        widths[0] = std::max(widths[0], static_cast<int>(row.keys[0].size()));
        digits = std::max(digits, digits_to_tell_apart(Style::sci, row.trials, row.rate, row.ci, 6));
        z_width = std::max(z_width, static_cast<int>(fmt(Style::fixed2, row.z).size()));
    }
    const int num_width = digits + 6;  // d.ddde-xx
    // Two numbers plus the brackets, comma and space: at 6 digits 2 * 12 + 4 = 28.
    const int interval_width = 2 * num_width + 4;
    std::string out;
    auto line = [&](const std::vector<std::string>& key, const std::string& trials, const std::string& outcome,
                    const std::string& count, const std::string& rate, const std::string& interval,
                    const std::string& exact, const std::string& z, const std::string& extra) {
        char buf[768];
        std::snprintf(buf, sizeof buf, "%*s", widths[0], key[0].c_str());
        std::string text = buf;
        for (std::size_t i = 1; i < key.size(); i++) {
            std::snprintf(buf, sizeof buf, "  %-*s", widths[i], key[i].c_str());
            text += buf;
        }
        if (exact_only) {
            std::snprintf(buf, sizeof buf, "  %-7s  %*s", outcome.c_str(), num_width, exact.c_str());
        } else {
            std::snprintf(buf, sizeof buf, "  %16s  %-7s  %16s  %*s  %-*s  %*s  %*s", trials.c_str(), outcome.c_str(),
                          count.c_str(), num_width, rate.c_str(), interval_width, interval.c_str(), num_width,
                          exact.c_str(), z_width, z.c_str());
        }
        text += buf;
        if (!extra.empty()) {
            text += "  " + extra;
        }
        out += text + "\n";
    };
    line(keys.heads, keys.trials_head, "outcome", "count", "rate", "95% interval (Wilson)", "exact", "z", extra_head);
    for (const TableRow& row : rows) {
        // The first pass has already measured this row, so the columns keep their width when it is
        // left out.
        if (!row.printed) {
            continue;
        }
        const std::string interval = row.trials == 0 ? "-"
                                                     : "[" + fmt(Style::sci, row.ci.low, digits) + ", " +
                                                           fmt(Style::sci, row.ci.high, digits) + "]";
        line(row.keys, row.trials_text, row.outcome, std::to_string(row.count), fmt(Style::sci, row.rate, digits),
             interval, fmt(Style::sci, row.exact, digits), fmt(Style::fixed2, row.z), row.extra);
        if (row.ends_point) {
            out += "\n";
        }
    }
    return out;
}

}  // namespace sweep
