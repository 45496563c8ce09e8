// The experiment's report as text, exactly as print_report writes it.
#ifndef RS_TESTS_REPORT_TEXT_H
#define RS_TESTS_REPORT_TEXT_H

#include "3-random-errors-1CW-baseline-test-chk.h"

#include <cstdio>
#include <string>

inline std::string report_text(const outcome_counts& c)
{
    std::FILE* f = std::tmpfile();
    print_report(f, c);
    std::string text(static_cast<size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    const size_t got = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(got);
    return text;
}

#endif
