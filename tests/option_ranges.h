// Both ends of an option's range, as the command-line tests check them: the
// lowest and the highest value are taken, and the values just outside are
// refused with the option's name. A value taken may start a run of hours
// (10^15 trials): every run is started at once, and those still running
// after a moment are stopped by SIGINT, which a run taken ends by; one
// refused ends at once with status 2, whenever the signal comes.
#ifndef RS_TESTS_OPTION_RANGES_H
#define RS_TESTS_OPTION_RANGES_H

#include "run_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

struct OptionRange {
    std::string option;
    std::string lowest;
    std::string below;  // just below lowest
    std::string highest;
    std::string above;  // just above highest
    std::vector<std::string> with = {};        // what the ends need beside them
    std::vector<std::string> instead_of = {};  // options of the base they do not go with
};

// Runs program with each end of each range, after base (pairs of an option
// and its value; those the case gives itself are left out).
inline void expect_range_ends(const std::string& program, const std::vector<std::string>& base,
                              const std::vector<OptionRange>& ranges)
{
    struct Run {
        std::string shown;
        std::string option;
        bool taken;
        std::unique_ptr<proc::Running> running;
    };
    std::vector<Run> runs;
    for (const OptionRange& r : ranges) {
        for (const auto& [value, taken] : {std::pair{r.lowest, true}, std::pair{r.below, false},
                                           std::pair{r.highest, true}, std::pair{r.above, false}}) {
            std::vector<std::string> own = {r.option, value};
            own.insert(own.end(), r.with.begin(), r.with.end());
            std::vector<std::string> argv = {program};
            for (std::size_t i = 0; i + 1 < base.size(); i += 2) {
                bool given = false;
                for (std::size_t j = 0; j < own.size(); j += 2) {
                    given = given || own[j] == base[i];
                }
                for (const std::string& o : r.instead_of) {
                    given = given || o == base[i];
                }
                if (!given) {
                    argv.insert(argv.end(), {base[i], base[i + 1]});
                }
            }
            argv.insert(argv.end(), own.begin(), own.end());
            std::string shown;
            for (std::size_t i = 1; i < argv.size(); i++) {
                shown += argv[i] + " ";
            }
            runs.push_back({shown, r.option, taken, std::make_unique<proc::Running>(argv)});
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (Run& r : runs) {
        kill(r.running->pid(), SIGINT);  // one that has ended is a zombie still
    }
    const std::string name = program.substr(program.rfind('/') + 1);
    for (Run& r : runs) {
        const proc::Result res = r.running->wait();
        if (r.taken) {
            EXPECT_TRUE(res.status == 0 || res.status == 128 + SIGINT) << r.shown << res.status << " " << res.err;
            EXPECT_EQ(res.err, "") << r.shown;
        } else {
            EXPECT_EQ(res.status, 2) << r.shown << res.err;
            EXPECT_EQ(res.out, "") << r.shown;
            EXPECT_EQ(res.err.rfind(name + ": " + r.option, 0), 0U) << r.shown << res.err;
        }
    }
}

#endif
