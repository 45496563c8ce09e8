// The three output formats of a result, with exact rates, intervals and
// z-scores beside every count.
#ifndef RS_SWEEP_REPORT_H
#define RS_SWEEP_REPORT_H

#include "result.h"

#include <string>

namespace sweep {

enum class Format { table, csv, json };
Format parse_format(const std::string& text);

std::string render(const SweepResult& result, Format format);

}  // namespace sweep

#endif
