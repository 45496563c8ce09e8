// rs-sweep --precision run as a process: each point stops at the first chunk
// at which every rate it shows is within R of itself, by an interval worked
// out here from its counts; a point that reaches its cap says so; the same
// bytes for any --jobs; the refusals.
#include "run_process.h"
#include "sweep_runs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using json = nlohmann::ordered_json;

using sweep_runs::sweep;
using sweep_runs::with;

constexpr std::uint64_t kChunk = 16384;

struct Interval {
    double low;
    double high;
};

// The 95% Wilson score interval, from its textbook form.
Interval wilson(std::uint64_t count, std::uint64_t n)
{
    const double z = 1.959963984540054;  // the normal distribution's 97.5% point
    const double nn = static_cast<double>(n);
    const double p = static_cast<double>(count) / nn;
    const double centre = (p + z * z / (2 * nn)) / (1 + z * z / nn);
    const double half = z / (1 + z * z / nn) * std::sqrt(p * (1 - p) / nn + z * z / (4 * nn * nn));
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

bool near(double a, double b)
{
    return std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b)) + 1e-300;
}

// One rate a point shows, from the JSON: its count, and what makes it exact.
struct Shown {
    std::string name;
    std::uint64_t trials = 0;
    std::uint64_t count = 0;
    json rate;
    json ci;
    bool exact = false;        // an exact rate, or within R by its bound
    int fixed = -1;            // 0 or 1 where the code's structure fixes the rate
    bool stratified = false;   // a --ber point's sum and its drawn rest
    double sum = 0;            // stratified: the exact sum
    double rest = 0;           // stratified: the rest's probability
};

// Every rate a point of the document shows, as a table row: codewords'
// dce, due, dme, gs, sdc (clean only where a word may arrive untouched),
// lines' clean, dce, due, sdc, for each rule and line rule in the document.
// fixed names the rates the code's structure fixes, "as-built gs=0".
std::vector<Shown> shown_rates(const json& doc, const json& value, double rel,
                               const std::vector<std::string>& fixed = {})
{
    const bool lines = doc.contains("stack");
    std::vector<Shown> out;
    for (const json& pt : doc["points"]) {
        if (pt["value"] != value) {
            continue;
        }
        std::vector<std::string> outcomes = {"clean", "dce", "due", "sdc"};
        if (!lines) {
            outcomes = {"dce", "due", "dme", "gs", "sdc"};
            if (pt["model"] == "ber" && pt["erasures"] == 0) {
                outcomes.emplace_back("clean");
            }
        }
        for (const std::string& o : outcomes) {
            Shown x;
            x.name = pt["rule"].get<std::string>() + " " + (lines ? pt["line_rule"].get<std::string>() + " " : "") + o;
            x.trials = pt["trials"].get<std::uint64_t>();
            x.count = pt[o].get<std::uint64_t>();
            x.rate = pt["rate"][o];
            x.ci = pt["ci95"][o];
            if (!lines) {
                x.exact = pt.contains("exact");
                // gs and clean are one event under every rule: exact where
                // some rule's rates are.
                for (const json& other : doc["points"]) {
                    x.exact = x.exact || ((o == "gs" || o == "clean") && other["value"] == value &&
                                          other.contains("exact"));
                }
            } else if (pt["method"] == "exact") {
                x.exact = pt["bound"][o].get<double>() <= rel * pt["exact"][o].get<double>();
            } else if (pt["method"] == "exact + stratified") {
                x.stratified = true;
                x.sum = pt["exact"][o].get<double>();
                x.rest = pt["bound"][o].get<double>();
            }
            for (const std::string& f : fixed) {
                if (f.substr(0, f.size() - 2) == x.name) {
                    x.fixed = f.back() - '0';
                }
            }
            out.push_back(x);
        }
    }
    return out;
}

// Whether x is within rel: exact, or the half-width of its interval (the
// stratified estimator's where the point is stratified) at most rel of its
// rate. Checks the printed rate and interval against the ones worked out.
bool within(const Shown& x, double rel)
{
    if (x.exact) {
        return true;
    }
    if (x.fixed >= 0) {
        EXPECT_EQ(x.count, x.fixed == 0 ? 0 : x.trials) << x.name << " is fixed at " << x.fixed;
        return true;
    }
    const Interval w = wilson(x.count, x.trials);
    double rate = static_cast<double>(x.count) / static_cast<double>(x.trials);
    Interval ci = w;
    if (x.stratified) {
        rate = x.sum + x.rest * rate;
        ci = {x.sum + x.rest * w.low, x.sum + x.rest * w.high};
    }
    EXPECT_TRUE(near(x.rate.get<double>(), rate)) << x.name << " " << x.rate << " " << rate;
    EXPECT_TRUE(near(x.ci[0].get<double>(), ci.low)) << x.name << " " << x.ci << " " << ci.low;
    EXPECT_TRUE(near(x.ci[1].get<double>(), ci.high)) << x.name << " " << x.ci << " " << ci.high;
    return (ci.high - ci.low) / 2 <= rel * rate;
}

std::string rel_text(double rel)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", rel);
    return text;
}

// A point under --precision ends with every rate it shows within R, and one
// chunk fewer (the same chunks, as a plain run) leaves some rate outside:
// it stops at the first chunk that reaches it. Simulated codeword rates
// beside exact ones and beside rates the code's structure fixes, a
// stratified DDR5 --ber point, simulated chip faults, and points whose every
// rate is exact or fixed (one chunk).
TEST(SweepPrecision, EachPointEndsAtTheFirstChunkWithEveryRateWithinR)
{
    // Within the radius every rule restores the word.
    const std::vector<std::string> restored = {
        "as-built dce=1", "as-built due=0", "as-built dme=0", "as-built gs=0", "as-built sdc=0",
        "bounded dce=1",  "bounded due=0",  "bounded dme=0",  "bounded gs=0",  "bounded sdc=0"};
    const struct {
        std::vector<std::string> point;
        double rel;
        bool one_chunk;  // every rate exact or fixed
        std::vector<std::string> fixed;
    } cases[] = {
        {{"--parity", "3", "--erasures", "2", "--errors", "1"}, 0.02, false, {}},
        {{"--stack", "ddr5", "--ber", "1e-3", "--on-die", "none"}, 0.02, false, {}},
        {{"--stack", "ddr5", "--ber", "1e-2", "--line-rule", "free"}, 0.05, false, {}},
        {{"--stack", "ddr5", "--chip-faults", "DE+DE+DE", "--line-rule", "free"}, 0.05, false, {}},
        {{"--errors", "3"}, 0.01, true, {}},
        {{"--stack", "ddr5", "--ber", "1e-9"}, 0.02, true, {}},
        {{"--stack", "ddr5", "--chip-faults", "DE+DE"}, 0.001, true, {}},
        // 2k + E <= P: as-built and bounded fixed, strict exact.
        {{"--parity", "6", "--errors", "2"}, 0.05, true, restored},
        {{"--parity", "6", "--erasures", "2", "--errors", "2"}, 0.05, true, restored},
        // Two device faults beside two marked bytes, weight 4 <= P: no
        // codeword; strict's radius 1 restores none and, E + T + 2 <= P,
        // takes no other codeword either. The rest simulated.
        {{"--parity", "5", "--erasures", "2", "--pattern", "S+S"}, 0.1, false,
         {"as-built gs=0", "bounded gs=0", "strict dce=0", "strict due=1", "strict dme=0", "strict gs=0",
          "strict sdc=0"}},
    };
    for (const auto& c : cases) {
        const std::string what = c.point[1] + " " + c.point.back();
        // A ceiling well above the need, so that a point held by mistake
        // says cap soon; the default one where exact rates make a chunk
        // enough.
        const char* const ceiling = c.fixed.empty() ? "2e7" : "2e6";
        const std::vector<std::string> cap = c.one_chunk && c.fixed.empty()
                                                 ? std::vector<std::string>{}
                                                 : std::vector<std::string>{"--trials", ceiling};
        const proc::Result r = sweep(with(with(c.point, cap), {"--precision", rel_text(c.rel), "--seed", "7", "--jobs",
                                                               "4", "--format", "json"}));
        ASSERT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.err, "") << what;
        const json doc = json::parse(r.out);
        EXPECT_EQ(doc["precision"], c.rel) << what;
        EXPECT_EQ(doc["trials"], cap.empty() ? 1e9 : std::stod(ceiling)) << what;
        const json& value = doc["points"][0]["value"];
        const std::uint64_t trials = doc["points"][0]["trials"].get<std::uint64_t>();
        EXPECT_EQ(trials % kChunk, 0U) << what;
        for (const json& pt : doc["points"]) {
            EXPECT_EQ(pt["stopped"], "precision") << what;
            EXPECT_EQ(pt["trials"], trials) << what;
        }
        int fixed = 0;
        for (const Shown& x : shown_rates(doc, value, c.rel, c.fixed)) {
            EXPECT_TRUE(within(x, c.rel)) << what << ": " << x.name;
            fixed += x.fixed >= 0 ? 1 : 0;
        }
        EXPECT_EQ(fixed, static_cast<int>(c.fixed.size())) << what;
        if (c.one_chunk) {
            EXPECT_EQ(trials, kChunk) << what;
            continue;
        }
        const proc::Result shorter =
            sweep(with(c.point, {"--trials", std::to_string(trials - kChunk), "--seed", "7", "--format", "json"}));
        ASSERT_EQ(shorter.status, 0) << shorter.err;
        bool short_of_it = false;
        for (const Shown& x : shown_rates(json::parse(shorter.out), value, c.rel, c.fixed)) {
            short_of_it = short_of_it || !within(x, c.rel);
        }
        EXPECT_TRUE(short_of_it) << what << ": " << trials - kChunk << " trials were enough already";
    }
}

// A point that reaches its cap first says cap in every format and names on
// standard error the rates that held it; a point beside it that reached
// its precision says precision.
TEST(SweepPrecision, APointAtItsCapSaysSoInEveryFormat)
{
    // Two errors within the radius 3 are always corrected: the first chunk
    // is enough. Four beyond it are corrected by as-built and bounded now
    // and then (at weight 4 <= P the locator Berlekamp-Massey finds may be
    // the true one), far too seldom for 200000 trials to see: those dce
    // rates hold the point, not gs, which is 0 below weight P + 1.
    const std::vector<std::string> run = {"--parity", "6", "--errors", "2,4", "--precision", "0.1",
                                          "--trials", "200000", "--seed", "1"};
    const std::string held = "rs-sweep: --precision 0.1 not reached in 200000 trials at 4 bytes, held by as-built dce "
                             "(none seen), bounded dce (none seen), bounded dme and bounded sdc\n";
    const proc::Result table = sweep(run);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.err, held);
    EXPECT_NE(table.out.find(", seed 1, until every rate is within 0.1 of itself (95% half-width), at most 200000 "
                             "trials per point\n"),
              std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("simulated  cap\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("simulated  precision\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("\nstop: precision = every rate shown is exact or within the precision; cap = the run "
                             "stopped at the most trials allowed\n"),
              std::string::npos)
        << table.out;

    const proc::Result csv = sweep(with(run, {"--format", "csv"}));
    EXPECT_EQ(csv.err, held);
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
              "seed,errors,rule,outcome,trials,count,rate,ci_low,ci_high,exact,z,length,erasures,model,value,parity,"
              "radius,stopped");
    int caps = 0;
    for (std::size_t at = csv.out.find('\n'); at + 1 < csv.out.size(); at = csv.out.find('\n', at + 1)) {
        const std::string row = csv.out.substr(at + 1, csv.out.find('\n', at + 1) - at - 1);
        const std::size_t errors = row.find(',') + 1;
        const bool four = row.substr(errors, row.find(',', errors) - errors) == "4";
        EXPECT_EQ(row.substr(row.rfind(',') + 1), four ? "cap" : "precision") << row;
        caps += four ? 1 : 0;
    }
    EXPECT_EQ(caps, 15);

    const proc::Result js = sweep(with(run, {"--format", "json"}));
    EXPECT_EQ(js.err, held);
    const json doc = json::parse(js.out);  // kept: the loop reads into it
    for (const json& pt : doc["points"]) {
        EXPECT_EQ(pt["stopped"], pt["errors"] == 4 ? "cap" : "precision") << pt;
        EXPECT_EQ(pt["trials"], pt["errors"] == 2 ? kChunk : 200000) << pt;
    }

    // On the DDR5 stack, in lines.
    const proc::Result lines = sweep({"--stack", "ddr5", "--ber", "1e-2", "--line-rule", "one-chip", "--precision",
                                      "0.01", "--trials", "20000", "--seed", "1", "--format", "csv"});
    ASSERT_EQ(lines.status, 0) << lines.err;
    EXPECT_EQ(lines.err, "rs-sweep: --precision 0.01 not reached in 20000 lines at ber 0.01, held by as-built "
                         "one-chip clean, as-built one-chip dce, as-built one-chip sdc, bounded one-chip clean, "
                         "bounded one-chip dce and bounded one-chip sdc\n");
    EXPECT_NE(lines.out.find(",stopped,bound\n"), std::string::npos);
    EXPECT_NE(lines.out.find(",exact + stratified,cap,"), std::string::npos) << lines.out;
    const proc::Result line_table = sweep({"--stack", "ddr5", "--ber", "1e-2", "--precision", "0.01", "--trials",
                                           "20000", "--seed", "1"});
    EXPECT_NE(line_table.out.find("until every rate is within 0.01 of itself (95% half-width), at most 20000 lines "
                                  "per point\n"),
              std::string::npos)
        << line_table.out;
    EXPECT_NE(line_table.out.find("  cap  exact + stratified  + "), std::string::npos) << line_table.out;
    EXPECT_NE(line_table.out.find("cap = the run stopped at the most lines allowed\n"), std::string::npos);
}

// Workers finish chunks in any order; the points stop at the same prefix.
TEST(SweepPrecision, TheSameBytesForAnyNumberOfJobs)
{
    for (const std::vector<std::string>& run : std::vector<std::vector<std::string>>{
             {"--parity", "3", "--erasures", "2", "--errors", "1,2", "--trials", "3e5"},
             {"--stack", "ddr5", "--ber", "1e-2", "--line-rule", "free"},
             {"--stack", "ddr5", "--chip-faults", "DE+DE+DE,CK+SE"}}) {
        for (const char* format : {"table", "csv", "json"}) {
            const std::vector<std::string> args =
                with(run, {"--precision", "0.1", "--seed", "3", "--format", format});
            const proc::Result one = sweep(with(args, {"--jobs", "1"}));
            const proc::Result four = sweep(with(args, {"--jobs", "4"}));
            ASSERT_EQ(one.status, 0) << one.err;
            EXPECT_EQ(four.out, one.out) << run[1] << " " << format;
            EXPECT_EQ(four.err, one.err) << run[1] << " " << format;
        }
    }
}

TEST(SweepPrecision, RefusalsSayWhy)
{
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--precision", "0"}, "--precision: 0 is out of range (0 < R < 1)"},
        {{"--precision", "0.0"}, "--precision: 0.0 is out of range (0 < R < 1)"},
        {{"--precision", "-0.01"}, "--precision: -0.01 is out of range (0 < R < 1)"},
        {{"--precision", "1"}, "--precision: 1 is out of range (0 < R < 1)"},
        {{"--precision", "2.5"}, "--precision: 2.5 is out of range (0 < R < 1)"},
        {{"--precision", "1e-400"}, "--precision: 1e-400 is out of range (0 < R < 1)"},
        {{"--precision", "1e400"}, "--precision: 1e400 is out of range (0 < R < 1)"},
        {{"--precision", "abc"}, "--precision: 'abc' is not a number"},
        {{"--precision", ""}, "--precision: '' is not a number"},
        {{"--precision", "0.01%"}, "--precision: '0.01%' is not a number"},
        {{"--precision", " 0.01"}, "--precision: ' 0.01' is not a number"},
        {{"--precision", "0x0.1"}, "--precision: '0x0.1' is not a number"},
        {{"--precision", "nan"}, "--precision: 'nan' is not a number"},
        {{"--precision", "inf"}, "--precision: 'inf' is not a number"},
        {{"--precision", "0.1", "--part", "1/2", "--seed", "1"},
         "--precision does not go with --part: a part cannot see the others' counts"},
        {{"--stack", "ddr5", "--ber", "1e-3", "--precision", "0.1", "--part", "2/2", "--seed", "1"},
         "--precision does not go with --part: a part cannot see the others' counts"},
        {{"--precision", "0.1", "--until", "gs=1"}, "--precision does not go with --until: give one rule to stop a point"},
        {{"--exact-only", "--precision", "0.1"}, "--precision does not go with --exact-only, which runs no trials"},
        {{"merge", "--precision", "0.1", "x.json"}, "--precision does not go with merge"},
    };
    for (const auto& c : cases) {
        const proc::Result r = sweep(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("rs-sweep: ") + c.says + " (see 'rs-sweep --help')\n");
    }
}

// A run made with --precision is whole: merge refuses it, codewords and
// lines alike.
TEST(SweepPrecision, MergeRefusesARunMadeWithPrecision)
{
    char dir[] = "/tmp/rs-sweep-precision-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const std::vector<std::string>& run : std::vector<std::vector<std::string>>{
             {"--errors", "3"}, {"--stack", "ddr5", "--chip-faults", "DE"}}) {
        const proc::Result r = sweep(with(run, {"--precision", "0.1", "--seed", "1", "--format", "json"}));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string path = std::string(dir) + "/run.json";
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(r.out.c_str(), f);
        std::fclose(f);
        const proc::Result merged = sweep({"merge", path});
        EXPECT_EQ(merged.status, 1);
        EXPECT_EQ(merged.out, "");
        EXPECT_EQ(merged.err, "rs-sweep: merge: " + path +
                                  ": a run made with --precision, which is whole and has no parts to merge\n");
        std::remove(path.c_str());
    }
    rmdir(dir);
}

TEST(SweepPrecision, HelpNamesTheOptionAndWhatAZeroCountMeans)
{
    const proc::Result help = sweep({"--help"});
    ASSERT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--precision R"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Any other rate whose count is 0 does not"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("a rate that the code's structure fixes at 0 or 1 on the generic codec"), std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("by default 10^9"), std::string::npos) << help.out;
}

}  // namespace
