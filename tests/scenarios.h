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

// A --ber point of the ddr5 stack, with the layer (default matrix) or without.
inline engine::Scenario ddr5_ber_scenario(const std::string& p, bool on_die)
{
    engine::Scenario s;
    s.stack = engine::Stack::ddr5;
    s.length = 10;
    s.model = engine::Model::ber;
    s.ber = p;
    s.p = std::stod(p);
    s.on_die.present = on_die;
    return s;
}

#endif
