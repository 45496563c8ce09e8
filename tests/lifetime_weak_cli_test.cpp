// rs-lifetime --cell-ber and --fault-density as a user runs them: the
// refusals, the ranges' ends, the same results for any --jobs and --part,
// merge refusing parts of other weak cells or density, and what the outputs
// add (only where the options are given).
#include "lifetime_files.h"
#include "option_ranges.h"
#include "run_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string kLifetime = RS_LIFETIME_PATH;
using lifetime_files::lifetime;
using WeakFiles = lifetime_files::Files;

const std::vector<std::string> kSmall = {"--banks", "2", "--rows", "64", "--columns", "64", "--fit-scale", "20"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more)
{
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

TEST(LifetimeWeakCli, BadInputIsRefusedWithOneLineNamingTheOption)
{
    const struct {
        std::vector<std::string> args;
        const char* names;
    } cases[] = {
        {{"--cell-ber", "-1e-6"}, "--cell-ber"},
        {{"--cell-ber", "0.002"}, "--cell-ber"},
        {{"--cell-ber", "1"}, "--cell-ber"},
        {{"--cell-ber", "weak"}, "--cell-ber"},
        {{"--cell-ber", "1e-6x"}, "--cell-ber"},
        {{"--cell-ber", "nan"}, "--cell-ber"},
        {{"--cell-ber", ""}, "--cell-ber"},
        {{"--fault-density", "0"}, "--fault-density"},
        {{"--fault-density", "-0.5"}, "--fault-density"},
        {{"--fault-density", "1.5"}, "--fault-density"},
        {{"--fault-density", "half"}, "--fault-density"},
        {{"--cell-ber", "1e-6", "--cell-ber", "1e-5"}, "--cell-ber: given twice"},
        {{"merge", "x.json", "--cell-ber", "1e-6"}, "--cell-ber"},
    };
    for (const auto& c : cases) {
        const proc::Result r = lifetime(c.args);
        std::string shown;
        for (const std::string& a : c.args) {
            shown += a + " ";
        }
        EXPECT_EQ(r.status, 2) << shown << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err.rfind("rs-lifetime: ", 0), 0U) << shown << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << shown << r.err;
    }
}

TEST(LifetimeWeakCli, RangesHoldAtBothEnds)
{
    expect_range_ends(kLifetime, with(kSmall, {"--lifetimes", "1", "--method", "plain", "--jobs", "1", "--seed", "1"}),
                      {
                          {"--cell-ber", "0", "-1e-300", "0.001", "0.0010000001"},
                          {"--fault-density", "1e-300", "0", "1", "1.0000001"},
                      });
}

// Weak cells and thinned faults keep what every run promises: the same
// numbers for any --jobs, and parts that merge into the single run; merge
// refuses a part of another cell-ber or fault density.
TEST_F(WeakFiles, SameResultForAnyJobsAndPartsAndMergeChecksTheOptions)
{
    for (const char* method : {"fast", "plain"}) {
        const std::vector<std::string> run =
            with(kSmall, {"--seed", "5", "--lifetimes", std::string(method) == "fast" ? "3000" : "20000", "--method",
                          method, "--cell-ber", "3e-5", "--fault-density", "0.5", "--mark", "bank"});
        const proc::Result one = lifetime(with(run, {"--jobs", "1", "--format", "csv"}));
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(lifetime(with(run, {"--jobs", "3", "--format", "csv"})).out, one.out) << method;
        std::vector<std::string> merge_args = {"merge", "--format", "csv"};
        for (int i = 1; i <= 3; i++) {
            const proc::Result p = lifetime(with(run, {"--jobs", "2", "--part", std::to_string(i) + "/3", "--format", "json"}));
            ASSERT_EQ(p.status, 0) << p.err;
            merge_args.push_back(write(std::string(method) + std::to_string(i) + ".json", p.out));
        }
        const proc::Result merged = lifetime(merge_args);
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(merged.out, one.out) << method;
    }
    const std::vector<std::string> base = with(kSmall, {"--seed", "5", "--lifetimes", "3000", "--format", "json"});
    const std::string mine = write("mine.json", lifetime(with(base, {"--cell-ber", "1e-6", "--part", "1/2"})).out);
    for (const std::vector<std::string>& other : {std::vector<std::string>{"--cell-ber", "1e-5"},
                                                  std::vector<std::string>{},
                                                  std::vector<std::string>{"--cell-ber", "1e-6", "--fault-density", "0.5"}}) {
        const proc::Result o = lifetime(with(base, with(other, {"--part", "2/2"})));
        ASSERT_EQ(o.status, 0) << o.err;
        const proc::Result r = lifetime({"merge", mine, write("other.json", o.out)});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("cell-ber or fault density differ"), std::string::npos) << r.err;
    }
}

// The outputs name the weak cells and the density, and give each rule's
// failures by cause (shares adding up to 1), only where asked: --cell-ber 0
// is the run without it, byte for byte.
TEST(LifetimeWeakCli, OutputsAddTheCausesOnlyWithWeakCells)
{
    const std::vector<std::string> run = with(kSmall, {"--seed", "3", "--lifetimes", "2000"});
    const proc::Result plain = lifetime(with(run, {"--format", "csv"}));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(lifetime(with(run, {"--format", "csv", "--cell-ber", "0", "--fault-density", "1"})).out, plain.out);
    EXPECT_EQ(plain.out.find("cell_ber"), std::string::npos);

    const proc::Result csv = lifetime(with(run, {"--format", "csv", "--cell-ber", "1e-5"}));
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_NE(csv.out.substr(0, csv.out.find('\n')).find(",cell_ber,fault_density"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find(",1e-05,1\n"), std::string::npos) << csv.out;

    const proc::Result json = lifetime(with(run, {"--format", "json", "--cell-ber", "1e-5"}));
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j.at("module").at("cell_ber").get<double>(), 1e-5);
    for (const auto& [rule, causes] : j.at("failure_causes").items()) {
        double total = 0;
        for (const char* c : {"no fault", "one fault", "two or more faults"}) {
            total += causes.at(c).get<double>();
        }
        EXPECT_NEAR(total, 1, 1e-12) << rule;
    }
    const proc::Result table = lifetime(with(run, {"--cell-ber", "1e-5"}));
    EXPECT_NE(table.out.find("by what covers the failing codeword"), std::string::npos) << table.out;
    EXPECT_EQ(lifetime(run).out.find("by what covers"), std::string::npos);

    const proc::Result help = lifetime({"--help"});
    EXPECT_NE(help.out.find("A weak cell (--cell-ber) is a bit that is wrong from the start"), std::string::npos);
    EXPECT_NE(help.out.find("--fault-density"), std::string::npos);
}

// --precision with weak cells: the summed terms make even the rarest
// outcome's figure positive (symbol-count's SDC from three weak bytes), yet
// the run stops once the drawn lifetimes bound what they have not shown,
// rather than running to its cap.
TEST(LifetimeWeakCli, PrecisionStopsWhereTheDrawnLifetimesBoundTheRest)
{
    const proc::Result r = lifetime({"--cell-ber", "1e-8", "--precision", "0.02", "--lifetimes", "20480", "--seed",
                                     "3", "--jobs", "2", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_LT(j.at("lifetimes").get<std::uint64_t>(), 20480U);
    for (const nlohmann::json& x : j.at("results")) {
        if (x.at("years") == 7 && x.at("rule") == "symbol-count" && x.at("outcome") == "sdc") {
            EXPECT_GT(x.at("probability").get<double>(), 0);
        }
    }
}

}  // namespace
