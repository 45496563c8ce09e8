// The text table both kinds of run print (codewords and DDR5 lines): the
// key columns of a point, then trials, outcome, count, rate, its interval,
// the exact rate and z, and a free last column; and the number formats the
// tables and CSVs share.
#ifndef RS_SWEEP_TABLE_H
#define RS_SWEEP_TABLE_H

#include "run/stats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sweep {

// Numbers as printed: sci for rates, fixed2 for z-scores, sig and sig17 in
// CSV, fixed4 for a CSV's z; "-" for NaN.
enum class Style { sci, fixed2, sig, sig17, fixed4 };
std::string fmt(Style style, double v, int digits = 6);
// The same, with "" for NaN (an empty CSV field).
std::string csv_num(Style style, double v, int digits = 10);

// The fewest digits, from least on, at which a rate and the ends of its
// interval that differ as numbers also differ as printed: at 10^15 trials a
// rate near 1 needs far more than six. No trials: least.
int digits_to_tell_apart(Style style, std::uint64_t trials, double rate, const engine::Interval& ci, int least);

struct TableRow {
    std::vector<std::string> keys;  // one text per key column, "" below a point's first row
    std::uint64_t trials = 0;       // 0: no interval
    std::string trials_text;
    std::string outcome;
    std::uint64_t count = 0;
    double rate = 0;
    engine::Interval ci{0, 0};
    double exact = 0;
    double z = 0;
    std::string extra;
    bool printed = true;     // false: only sizes the columns
    bool ends_point = false;  // a blank line follows
};

// The numbers of a row from a cell of either kind of run (its trials,
// count, rate, ci, exact_d and z); the trials shown on a point's first row.
template <class Cell>
void set_numbers(TableRow& row, const Cell& c, bool head, const char* outcome)
{
    row.trials = c.trials;
    row.trials_text = head ? std::to_string(c.trials) : "";
    row.outcome = outcome;
    row.count = c.count;
    row.rate = c.rate;
    row.ci = c.ci;
    row.exact = c.exact_d;
    row.z = c.z;
}

// The key columns: the first right-aligned to its widest entry (at least
// first_width), the others left-aligned to their widths.
struct TableKeys {
    std::vector<std::string> heads;
    std::vector<int> widths;  // widths[0] the least of the first
    std::string trials_head;  // what a trial is: "trials", "lines"
};

// The column heads and the rows. exact_only: keys, outcome and exact alone.
std::string render_rows(const TableKeys& keys, bool exact_only, const std::string& extra_head,
                        const std::vector<TableRow>& rows);

}  // namespace sweep

#endif
