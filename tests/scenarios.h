// Scenarios for the tests, in one line each.
#ifndef RS_TESTS_SCENARIOS_H
#define RS_TESTS_SCENARIOS_H

#include "model/scenario.h"

#include <string>
#include <utility>
#include <vector>

inline engine::Scenario scenario(int length, int erasures, engine::Model model, int k,
                                std::vector<engine::Component> pattern = {}, const std::string& ber = "")
{
    engine::Scenario s;
    s.length = length;
    s.erasures = erasures;
    s.model = model;
    s.k = k;
    s.pattern = std::move(pattern);
    s.ber = ber;
    s.p = ber.empty() ? 0.0 : std::stod(ber);
    return s;
}

#endif
