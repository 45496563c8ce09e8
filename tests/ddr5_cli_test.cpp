// rs-sweep --stack ddr5 run as a user runs it: bad input, the same counts
// for any jobs, parts merged into the single run, --until, signals.
#include "run_process.h"
#include "sweep_runs.h"
#include "stop_signal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

using json = nlohmann::ordered_json;

using sweep_runs::kSweep;
using sweep_runs::sweep;
using sweep_runs::with;

// The default matrix as text: data column j the j-th smallest value of two
// or more bits, check column 128 + r a 1 in row r.
std::string default_matrix()
{
    // Text layout the tests index into: a row is 136 digits and a newline, 137 characters, so row
    // r, column c sits at offset 137 * r + c.
    std::vector<unsigned> columns;
    // Values of one bit are skipped because the check columns use those, and 0 because a column
    // may not be zero; so no column repeats. The data columns start 3, 5, 6, 7, 9 and end at 136:
    // 120 values qualify below 128, 128 itself has one bit, and 129 to 136 give the last eight.
    for (unsigned v = 0; columns.size() < 128; v++) {
        if (__builtin_popcount(v) >= 2) {
            columns.push_back(v);
        }
    }
    // Row r prints bit 7 - r, so the highest bit is the top row. Column 128 holds 0x80 and reads 1
    // in row 0; column 135 holds 0x01 and reads 1 in row 7.
    for (unsigned r = 0; r < 8; r++) {
        columns.push_back(0x80U >> r);
    }
    std::string text;
    for (unsigned r = 0; r < 8; r++) {
        for (const unsigned c : columns) {
            text += ((c >> (7 - r)) & 1U) != 0 ? "1" : "0";
        }
        text += "\n";
    }
    return text;
}

// Gives a test its own scratch directory. The framework builds a new fixture for each test, so
// plain names such as part1.json can be used again in another test without meeting old files.
class Ddr5Files : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so this must be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/rs-sweep-ddr5-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override
    {
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Puts a file in the scratch directory and returns its full path, ready to be used as an
    // argument. A file of the same name is replaced, which the loops that write f.json and the
    // part files again rely on.
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string path = dir_ + "/" + name;
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before a program is started on the path.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Set by SetUp and removed with its contents by TearDown. Expected messages are built from it
    // too, since the program quotes the paths it was given.
    std::string dir_;
};

// Usage errors exit with status 2, print nothing on standard output and one line on standard
// error. The text is compared whole, so a reworded message has to be changed here as well.
TEST_F(Ddr5Files, BadInputIsAUsageError)
{
    const std::string good = default_matrix();
    std::string digit = good;
    digit[137 * 4 + 9] = '7';
    std::string zero = good;
    std::string twice = good;
    // One column is edited through all eight rows. Column 130 has its only 1 in row 2, so clearing
    // it leaves a zero column; column 4, value 9, becomes a copy of column 3, value 7.
    for (int r = 0; r < 8; r++) {
        zero[static_cast<std::size_t>(r * 137 + 130)] = '0';
        twice[static_cast<std::size_t>(r * 137 + 4)] = good[static_cast<std::size_t>(r * 137 + 3)];
    }
    const std::string missing = dir_ + "/none.txt";
    // Pairs of path and expected reason. The cuts fall on row boundaries: 137 * 7 characters are
    // exactly seven rows, and one more 137 makes nine. narrow.txt loses only character 135, the
    // last digit of row 0, and keeps the newline at 136, so that row alone is short.
    const std::string files[][2] = {
        {write("short.txt", good.substr(0, 137 * 7)), "the matrix has 7 rows, not 8"},
        {write("long.txt", good + good.substr(0, 137)), "the matrix has 9 rows, not 8"},
        {write("narrow.txt", good.substr(0, 135) + good.substr(136)), "row 0 has 135 digits, not 136"},
        {write("digit.txt", digit), "line 5 holds '7', not a digit 0 or 1"},
        {write("zero.txt", zero), "column 130 is zero"},
        {write("twice.txt", twice), "columns 3 and 4 are the same"},
    };
    // A valid start of a command line, to which most cases add one option that does not fit.
    const std::vector<std::string> line = {"--stack", "ddr5", "--chip-faults", "SE"};
    const std::string not_with = " does not go with --stack ddr5, whose line is ten chips of one byte per codeword";
    // The message is kept without the program name in front and the help hint behind; the loop
    // below adds both.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Some cases break two rules at once and so fix which is reported. A second --chip-faults is
    // called a repeat although its value is bad too, and the short matrix given with --on-die none
    // is refused for the options, not for its rows. For --ber, 0 and 0.51 fail the general range,
    // while 1e-13 lies inside it and fails only the lower limit of this stack. The number is
    // quoted as typed, not reformatted.
    std::vector<Case> cases = {
        {with(line, {"--chip-faults", "SE+XE"}), "--chip-faults: given twice"},
        {{"--stack", "ddr5", "--chip-faults", "SE+XE"},
         "--chip-faults: 'SE+XE' is not an item of components SE, DE, CK joined by +, such as DE+SE"},
        {{"--stack", "ddr5", "--chip-faults", "SE,se"},
         "--chip-faults: 'se' is not an item of components SE, DE, CK joined by +, such as DE+SE"},
        {{"--stack", "ddr5", "--chip-faults", "CK+SE+SE+SE+SE+SE+SE+SE+SE+SE+DE"},
         "--chip-faults: CK+SE+SE+SE+SE+SE+SE+SE+SE+SE+DE has more components than the 10 chips of the line"},
        {{"--chip-faults", "SE"}, "--chip-faults needs --stack ddr5"},
        {{"--ber", "1e-3", "--on-die", "none"}, "--on-die needs --stack ddr5"},
        {{"--ber", "1e-3", "--on-die-matrix", files[0][0]}, "--on-die-matrix needs --stack ddr5"},
        {{"--ber", "1e-3", "--line-rule", "free"}, "--line-rule needs --stack ddr5"},
        {with(line, {"--length", "10"}), "--length" + not_with},
        {with(line, {"--errors", "3"}), "--errors" + not_with},
        {with(line, {"--bit-errors", "3"}), "--bit-errors" + not_with},
        {with(line, {"--pattern", "S"}), "--pattern" + not_with},
        {with(line, {"--erasures", "1"}), "--erasures" + not_with},
        {with(line, {"--erasures", "0"}), "--erasures" + not_with},
        {with(line, {"--parity", "4"}), "--parity does not go with --stack ddr5, whose rank code is RS(10,8)"},
        {with(line, {"--parity", "2", "--correct", "1"}),
         "--correct does not go with --stack ddr5, whose rank code is RS(10,8)"},
        {{"--stack", "ddr4", "--ber", "1e-3"}, "--stack: 'ddr4' is not a stack this program knows (ddr5)"},
        {{"--stack", "ddr5"}, "--stack ddr5 needs --chip-faults or --ber"},
        {with(line, {"--ber", "1e-3"}), "--chip-faults and --ber are fault models: give one of them"},
        {{"--stack", "ddr5", "--ber", "1e-13"}, "--ber: 1e-13 is outside 1e-12 <= p <= 0.5 for the ddr5 stack"},
        {{"--stack", "ddr5", "--ber", "0.00000000000099"},
         "--ber: 0.00000000000099 is outside 1e-12 <= p <= 0.5 for the ddr5 stack"},
        {{"--stack", "ddr5", "--ber", "0.51"}, "--ber: 0.51 is outside 0 < p <= 0.5"},
        {{"--stack", "ddr5", "--ber", "0"}, "--ber: 0 is outside 0 < p <= 0.5"},
        {with(line, {"--on-die", "secded"}), "--on-die: 'secded' is not one of sec, none"},
        {with(line, {"--on-die", "none", "--on-die-matrix", files[0][0]}),
         "--on-die-matrix does not go with --on-die none, which removes the layer"},
        {with(line, {"--line-rule", "two-chip"}), "--line-rule: 'two-chip' is not one of free, one-chip, both"},
        {with(line, {"--until", "gs=5"}), "--until: a line's outcomes are dce, due and sdc, not gs"},
        {{"--stack", "ddr5", "--chip-faults", "DE,DE+DE,DE+DE+DE", "--exact-only"},
         "--exact-only: the rates of DE+DE+DE are not exact (simulated only): run trials"},
        {{"--stack", "ddr5", "--chip-faults", "CK+DE+DE", "--exact-only"},
         "--exact-only: the rates of CK+DE+DE are not exact (simulated only): run trials"},
        {with(line, {"--exact-only", "--trials", "5"}), "--trials does not go with --exact-only, which runs no trials"},
        {with(line, {"--on-die-matrix", missing}),
         "--on-die-matrix: " + missing + ": cannot open: No such file or directory"},
    };
    // The broken matrices go in as cases of their own. Their messages carry the path between the
    // option name and the reason.
    for (const auto& f : files) {
        cases.push_back({with(line, {"--on-die-matrix", f[0]}), "--on-die-matrix: " + f[0] + ": " + f[1]});
    }
    for (const Case& c : cases) {
        const proc::Result r = sweep(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_EQ(r.err, "rs-sweep: " + c.message + " (see 'rs-sweep --help')\n");
    }
    // The default matrix written out is the default: the same counts.
    const std::vector<std::string> run = {"--stack", "ddr5", "--chip-faults", "DE+DE", "--trials", "3000",
                                          "--seed",  "5",    "--format",      "csv"};
    // The seed and trials are fixed, so equal output means equal matrices. It also ties
    // default_matrix() to the program's built-in one: were the two to differ, the edits made above
    // would not start from the real default.
    const proc::Result plain = sweep(run);
    const proc::Result read = sweep(with(run, {"--on-die-matrix", write("default.txt", good)}));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(read.out, plain.out);
}

// Four items, which the tests below index by position. --format, --jobs and --part are left out so
// that a test can append them. An option already in the list is not to be appended again, as the
// repeated --chip-faults in BadInputIsAUsageError is refused.
const std::vector<std::string> kLines = {"--stack", "ddr5", "--chip-faults", "SE,DE+DE,CK+DE,DE+SE+SE",
                                         "--trials", "40000", "--seed",       "20261224"};

TEST(Ddr5Cli, CountsAreTheSameForAnyNumberOfJobsAndDependOnTheSeed)
{
    // The first element spells out its type because a nested brace list gives the compiler nothing
    // to deduce the element type from.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--on-die", "none"}, {"--line-rule", "one-chip"}}) {
        // The complete CSV is compared, so a count that depended on how lines are shared among
        // workers would show. The runs differ in --jobs only.
        const proc::Result one = sweep(with(with(kLines, extra), {"--jobs", "1", "--format", "csv"}));
        const proc::Result four = sweep(with(with(kLines, extra), {"--jobs", "4", "--format", "csv"}));
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.err, "");
        EXPECT_EQ(one.out, four.out);
    }
    const proc::Result a = sweep(with(kLines, {"--format", "json"}));
    // Written out in full rather than built from kLines, because the seed is already in that list
    // and has to be another one here.
    const proc::Result b = sweep({"--stack", "ddr5", "--chip-faults", "SE,DE+DE,CK+DE,DE+SE+SE",
                                  "--trials", "40000", "--seed", "20261225", "--format", "json"});
    const proc::Result c = sweep(with(kLines, {"--format", "json", "--on-die", "none"}));
    ASSERT_EQ(a.status, 0) << a.err;
    const json ja = json::parse(a.out);
    const json jb = json::parse(b.out);
    const json jc = json::parse(c.out);
    // An item has four points: two rules times two line rules. The rule changes fastest, so point
    // 5 is item 1 (DE+DE), line rule free, rule bounded, and point 4 is the same item as-built.
    ASSERT_EQ(ja["points"].size(), 4U * 4U);
    // With fixed seeds these inequalities give the same answer on each run; they do not fail now
    // and then by chance. They show that the seed and --on-die reach the simulation and are not
    // merely accepted.
    EXPECT_NE(ja["points"][4]["dce"], jb["points"][4]["dce"]);
    EXPECT_NE(ja["points"][4]["dce"], jc["points"][4]["dce"]);
    // A line ends in exactly one of the four outcomes, so their counts must add up to the trials.
    for (const json& pt : ja["points"]) {
        EXPECT_EQ(pt["clean"].get<std::uint64_t>() + pt["dce"].get<std::uint64_t>() + pt["due"].get<std::uint64_t>() +
                      pt["sdc"].get<std::uint64_t>(),
                  40000U);
    }
    // SE on die: every line clean.
    EXPECT_EQ(ja["points"][0]["clean"], 40000);
}

TEST_F(Ddr5Files, PartsMergeIntoTheSingleRun)
{
    // Exchanging column 0 (value 3) with column 135 (value 1) keeps all columns nonzero and
    // different, so the program accepts the matrix, yet it is no longer the default.
    std::string matrix = default_matrix();
    for (int r = 0; r < 8; r++) {  // columns 0 and 135 swapped
        std::swap(matrix[static_cast<std::size_t>(r * 137)], matrix[static_cast<std::size_t>(r * 137 + 135)]);
    }
    const std::string vendor = write("vendor.txt", matrix);
    // Three kinds of run: the default matrix with both line rules, a matrix from a file with one
    // line rule, and --ber without the on-die layer. Neither 40000 nor 50000 divides by 3, so the
    // parts cannot all be of one size.
    for (const std::vector<std::string>& run :
         {kLines, with(kLines, {"--on-die-matrix", vendor, "--line-rule", "free"}),
          std::vector<std::string>{"--stack", "ddr5", "--ber", "1e-3,0.02", "--on-die", "none", "--trials", "50000",
                                   "--seed", "3"}}) {
        std::vector<std::string> merge = {"merge"};
        // The parts are made and listed out of order, so the merged result may not depend on the
        // order of the files. They are written as JSON, the form merge reads, and part[0] is the
        // digit that names the file.
        for (const char* part : {"3/3", "1/3", "2/3"}) {
            const proc::Result r = sweep(with(run, {"--part", part, "--format", "json", "--jobs", "2"}));
            ASSERT_EQ(r.status, 0) << r.err;
            merge.push_back(write(std::string("part") + part[0] + ".json", r.out));
        }
        // The output format is chosen at the merge, not when the parts are run: one set of JSON
        // parts has to give the CSV, the JSON and the table of the whole run.
        for (const char* format : {"csv", "json", "table"}) {
            const proc::Result whole = sweep(with(run, {"--format", format}));
            const proc::Result merged = sweep(with(merge, {"--format", format}));
            ASSERT_EQ(merged.status, 0) << merged.err;
            EXPECT_EQ(merged.out, whole.out) << format;
        }
    }
    // Parts of runs on different matrices, or showing different line rules,
    // do not make one run.
    const proc::Result free_part = sweep(with(kLines, {"--part", "2/2", "--format", "json", "--line-rule", "free"}));
    const proc::Result mixed = sweep({"merge", write("one.json", sweep(with(kLines, {"--part", "1/2", "--format", "json"})).out),
                                      write("two.json", free_part.out)});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.err.find("two.json: a different run"), std::string::npos) << mixed.err;
    // The same check with the matrix as the only difference. Status 1 sets a failed merge apart
    // from a usage error, which is 2.
    const proc::Result a = sweep(with(kLines, {"--part", "1/2", "--format", "json"}));
    const proc::Result b = sweep(with(kLines, {"--part", "2/2", "--format", "json", "--on-die-matrix", vendor}));
    const proc::Result m = sweep({"merge", write("a.json", a.out), write("b.json", b.out)});
    EXPECT_EQ(m.status, 1);
    EXPECT_NE(m.err.find("b.json: a different run"), std::string::npos) << m.err;
    EXPECT_EQ(m.out, "");
}

// A part written by 1.4.0, whose lines are drawn as now, merges with parts
// of this version into the whole run.
TEST_F(Ddr5Files, MergeReadsPartsOf140)
{
    const std::vector<std::string> run = {"--stack", "ddr5", "--ber", "1e-3", "--trials", "40000", "--seed", "5"};
    // This is the program's own first half with the version field rewritten, so the test covers
    // the acceptance of that version number. The ordered JSON type keeps the fields in their
    // written order through parse and dump.
    json first = json::parse(sweep(with(run, {"--part", "1/2", "--format", "json"})).out);
    first["version"] = "1.4.0";
    const std::string second = sweep(with(run, {"--part", "2/2", "--format", "json"})).out;
    const proc::Result merged =
        sweep({"merge", write("old.json", first.dump()), write("new.json", second), "--format", "csv"});
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out, sweep(with(run, {"--format", "csv"})).out);
}

// A part whose fields were changed is refused with one line naming the file
// and the field, exit status 1.
TEST_F(Ddr5Files, MergeRefusesABrokenPart)
{
    const proc::Result part = sweep(with(kLines, {"--part", "1/2", "--format", "json"}));
    ASSERT_EQ(part.status, 0) << part.err;
    const json doc = json::parse(part.out);
    // Each edit changes one field of a valid part. \"both\" is a value of the --line-rule option,
    // but the file lists the line rules singly, so it is refused there. Adding 1 to the sdc of
    // point 3 breaks the sum of SE, bounded, one-chip; erasing point 5 removes DE+DE, bounded,
    // free. The version message holds the current version, so it changes with a release.
    const std::vector<std::pair<std::function<void(json&)>, std::string>> edits = {
        {[](json& d) { d["line_rules"] = {"both"}; }, "\"line_rules\" holds \"both\", not free or one-chip"},
        {[](json& d) { d["seed"] = "x1"; }, "\"seed\" is not an unsigned 64-bit number"},
        {[](json& d) { d["points"][3]["sdc"] = d["points"][3]["sdc"].get<std::uint64_t>() + 1; },
         "the counts for SE, rule bounded, line rule one-chip, do not add up to the trials of its part"},
        {[](json& d) { d["points"].erase(d["points"].begin() + 5); },
         "no point for DE+DE, rule bounded, line rule free"},
        {[](json& d) { d["values"][1] = "DE+XE"; }, "not a point of a ddr5 run: --chip-faults: 'DE+XE' is not an item "
                                                     "of components SE, DE, CK joined by +, such as DE+SE"},
        {[](json& d) { d["on_die_matrix"][2] = "01"; }, "not a point of a ddr5 run: --on-die-matrix: " + dir_ +
                                                            "/f.json: row 2 has 2 digits, not 136"},
        {[](json& d) { d["stack"] = "ddr4"; }, "\"stack\" \"ddr4\" is not ddr5"},
        // Before 1.4.0 DDR5 lines were not drawn by strata.
        {[](json& d) { d["version"] = "1.3.0"; },
         "a ddr5 run written by rs-sweep version \"1.3.0\", which this version (1.5.0) does not read"},
        // A rule or a line rule this run does not know, the other one known.
        {[](json& d) { d["points"][2]["rule"] = "strict"; }, "a point for SE is not part of this run"},
        {[](json& d) { d["points"][1]["line_rule"] = "two-chip"; }, "a point for SE is not part of this run"},
    };
    // Each edit works on a fresh copy of the document, so changes do not pile up and the message
    // belongs to one edit. The name f.json is fixed because the matrix message above contains it.
    for (const auto& [edit, message] : edits) {
        json changed = doc;
        edit(changed);
        const std::string path = write("f.json", changed.dump());
        const proc::Result r = sweep({"merge", path});
        EXPECT_EQ(r.status, 1) << message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "rs-sweep: merge: " + path + ": " + message + "\n");
    }
}

TEST(Ddr5Cli, UntilStopsAtTheSamePrefixForAnyNumberOfJobs)
{
    // The limit of 1e9 trials is far above what 300 sdc lines take, so it is --until that ends the
    // first item.
    const std::vector<std::string> run = {"--stack", "ddr5", "--chip-faults", "DE+DE,CK+DE", "--until", "sdc=300",
                                          "--trials", "1e9", "--seed", "9", "--format", "json"};
    const proc::Result one = sweep(with(run, {"--jobs", "1"}));
    const proc::Result three = sweep(with(run, {"--jobs", "3"}));
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, three.out);
    const json doc = json::parse(one.out);
    // The stop is taken at a multiple of 16384 lines, not at the very line that reaches the
    // target. That makes it the same for one worker and for three, and it is why the count is
    // checked as at least 300 rather than equal to it.
    const std::uint64_t trials = doc["points"][0]["trials"];
    EXPECT_EQ(trials % 16384, 0U);
    EXPECT_EQ(doc["points"][0]["stopped"], "until");
    EXPECT_GE(doc["points"][0]["sdc"].get<std::uint64_t>(), 300U);
    // The same as a plain run of the trials it reports.
    const proc::Result plain = sweep({"--stack", "ddr5", "--chip-faults", "DE+DE", "--trials", std::to_string(trials),
                                      "--seed", "9", "--format", "json"});
    EXPECT_EQ(json::parse(plain.out)["points"][0]["sdc"], doc["points"][0]["sdc"]);
}

TEST(Ddr5Cli, AStopSignalEndsTheRunAndItsWorkers)
{
    // As a subreaper this process becomes the parent of orphaned descendants, so workers that
    // outlive the sweep come to it instead of to init and can be noticed.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // 1e12 trials keep the run busy, so the signal meets working processes and not a finished
    // program.
    expect_stopped_by({kSweep, "--stack", "ddr5", "--ber", "1e-3", "--trials", "1e12", "--jobs", "3", "--seed", "1"},
                      SIGINT);
    // The setting belongs to the whole process, so it is taken back before other tests run.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(Ddr5Cli, TheTableSaysWhatRan)
{
    const proc::Result r = sweep({"--stack", "ddr5", "--chip-faults", "CK+CK", "--trials", "100", "--seed", "2",
                                  "--on-die", "none", "--line-rule", "one-chip"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the first line, up to the newline, is compared. It holds the version number, so a new
    // release changes this text.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "rs-sweep 1.5.0: DDR5 x4 line, 10 chips (8 data, 2 check), RS(10,8) per codeword, no on-die ECC, "
              "seed 2, 100 lines per point");
    // Two whole chips refuse every line; the one-chip rows only.
    EXPECT_NE(r.out.find("CK+CK  as-built  one-chip                100  clean                   0  0"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("due                   100  1"), std::string::npos);
    // The blank after the word matters: the search is for a cell of the line rule column, which
    // has to be absent when only one-chip is shown.
    EXPECT_EQ(r.out.find("free "), std::string::npos);
}

// The exact rates alone, as fractions, and beside the counts with the
// method that gave them.
TEST(Ddr5Cli, ExactRatesAreShownWithTheirMethod)
{
    // No lines are drawn, so the CSV has no seed, trials, count or interval columns. Two rules
    // times four outcomes give eight rows, and within a rule the fractions add up to one: 3157 +
    // 15203 = 18360.
    const proc::Result only =
        sweep({"--stack", "ddr5", "--chip-faults", "DE", "--exact-only", "--format", "csv", "--line-rule", "free"});
    ASSERT_EQ(only.status, 0) << only.err;
    EXPECT_EQ(only.out,
              "stack,on_die,model,value,rule,line_rule,outcome,exact,exact_fraction,method,bound\n"
              "ddr5,sec,chip-faults,DE,as-built,free,clean,0.17194989106753814,3157/18360,exact,0\n"
              "ddr5,sec,chip-faults,DE,as-built,free,dce,0.82805010893246189,15203/18360,exact,0\n"
              "ddr5,sec,chip-faults,DE,as-built,free,due,0,0,exact,0\n"
              "ddr5,sec,chip-faults,DE,as-built,free,sdc,0,0,exact,0\n"
              "ddr5,sec,chip-faults,DE,bounded,free,clean,0.17194989106753814,3157/18360,exact,0\n"
              "ddr5,sec,chip-faults,DE,bounded,free,dce,0.82805010893246189,15203/18360,exact,0\n"
              "ddr5,sec,chip-faults,DE,bounded,free,due,0,0,exact,0\n"
              "ddr5,sec,chip-faults,DE,bounded,free,sdc,0,0,exact,0\n");
    const proc::Result run = sweep({"--stack", "ddr5", "--chip-faults", "DE,DE+DE,DE+DE+DE", "--trials", "1000",
                                    "--seed", "4", "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json doc = json::parse(run.out);
    // Four points an item again, so 0, 4 and 8 are the first points of the three items. An item
    // that is only simulated still has the exact fields, set to null, so a reader finds the same
    // keys in each point.
    EXPECT_EQ(doc["points"][0]["method"], "exact");
    EXPECT_EQ(doc["points"][0]["exact_fraction"]["clean"], "3157/18360");
    EXPECT_EQ(doc["points"][4]["method"], "exact");
    EXPECT_EQ(doc["points"][4]["exact_fraction"]["clean"], "5527249/168544800");
    EXPECT_EQ(doc["points"][8]["method"], "simulated");
    EXPECT_TRUE(doc["points"][8]["exact"]["due"].is_null());
}

// A --ber point: exact with its bound where the bound is below 1 % of every
// due and sdc rate (1e-9 on die), the sum and its remainder drawn by strata
// where not (1e-3), in every format.
TEST(Ddr5Cli, BerPointsSayWhetherTheyAreExactAndToWhatBound)
{
    const std::vector<std::string> args = {"--stack", "ddr5", "--ber", "1e-9,1e-3", "--trials", "200", "--seed", "5"};
    const proc::Result csv = sweep(with(args, {"--format", "csv"}));
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
              "seed,stack,on_die,model,value,rule,line_rule,outcome,trials,count,rate,ci_low,ci_high,exact,"
              "exact_fraction,z,method,bound");
    // No line of 200 was sdc, so the rate and the lower limit are 0. The upper limit is that of
    // the Wilson interval: 1.96² / (200 + 1.96²) = 3.8415 / 203.8415 = 0.018845. z is -0.0000
    // because the count lies below an expected value too small to show. The empty field is the
    // fraction, which a --ber point does not have.
    EXPECT_NE(csv.out.find(",ddr5,sec,ber,1e-9,as-built,free,sdc,200,0,0,0,0.01884532638,1.7611566737626638e-29,,"
                           "-0.0000,exact,1.1166469317002717e-40\n"),
              std::string::npos)
        << csv.out;
    EXPECT_NE(csv.out.find(",ddr5,sec,ber,1e-3,bounded,one-chip,sdc,200,"), std::string::npos);
    EXPECT_NE(csv.out.find(",exact + stratified,8.2120042212386953e-05\n"), std::string::npos) << csv.out;
    const json doc = json::parse(sweep(with(args, {"--format", "json"})).out);
    EXPECT_EQ(doc["points"][0]["method"], "exact");
    // Equality of doubles is sound here: the JSON text has enough digits to parse back to the very
    // value of the literal.
    EXPECT_EQ(doc["points"][0]["bound"]["sdc"], 1.1166469317002717e-40);
    // A lone heavy chip is summed: clean and dce have the bound of due and sdc.
    EXPECT_EQ(doc["points"][0]["bound"]["clean"], doc["points"][0]["bound"]["sdc"]);
    EXPECT_TRUE(doc["points"][0]["exact_fraction"]["sdc"].is_null());
    // 1e-3: the sum, and its remainder drawn: the rate is the sum plus the
    // remainder's weight times the share of its drawn lines.
    const json& rest = doc["points"][4];
    EXPECT_EQ(rest["method"], "exact + stratified");
    EXPECT_TRUE(rest["z"]["due"].is_null());
    // Drawn lines are only those the sum leaves out, so a count is a share of the bound and not of
    // all lines. With 50 of 200 lines the rate is exact + 0.25 * bound; with none it is exact,
    // with all of them exact + bound. The interval must stay between those two ends.
    for (const char* o : {"clean", "dce", "due", "sdc"}) {
        const double share = rest[o].get<double>() / rest["trials"].get<double>();
        EXPECT_DOUBLE_EQ(rest["rate"][o].get<double>(),
                         rest["exact"][o].get<double>() + rest["bound"][o].get<double>() * share)
            << o;
        EXPECT_LE(rest["exact"][o].get<double>(), rest["ci95"][o][0].get<double>()) << o;
        EXPECT_LE(rest["ci95"][o][1].get<double>(), rest["exact"][o].get<double>() + rest["bound"][o].get<double>())
            << o;
    }
    const proc::Result table = sweep(args);
    ASSERT_EQ(table.status, 0) << table.err;
    // The table rounds bounds to three digits: 1.1166e-40 appears as 1.12e-40 and 8.2120e-05 as
    // 8.21e-05. The newline in the searched text pins the bound to the end of its row.
    EXPECT_NE(table.out.find("  + 1.12e-40\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("  exact  + 1.12e-40\n"), std::string::npos) << table.out;  // the first row
    EXPECT_NE(table.out.find("  exact + stratified  + 8.21e-05\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("ber: exact (the lines with one chip erring, or two"), std::string::npos);
    EXPECT_NE(table.out.find("+ b: the rate lies between exact and exact + b"), std::string::npos);
    EXPECT_NE(table.out.find("exact + stratified: the lines are the ones outside the sum"), std::string::npos);
}

// The DDR5 table, CSV and JSON byte for byte against files in tests/golden
// (rewritten from the program when RS_UPDATE_GOLDEN is set, for a
// deliberate change): exact and simulated items, one line rule shown (the
// other still sizing the columns), the layer removed, and the exact rates
// alone.
TEST(Ddr5Cli, OutputsMatchTheGoldenFiles)
{
    const std::vector<std::string> run = {"--stack", "ddr5", "--trials", "3000", "--seed", "11", "--jobs", "2"};
    // The exact-only entry is spelled out instead of built from run, because --exact-only refuses
    // the --trials in that list. The others fix the seed, which makes their simulated counts
    // repeatable.
    const struct {
        const char* file;
        std::vector<std::string> args;
    } cases[] = {
        {"ddr5.txt", with(run, {"--chip-faults", "SE,DE+DE,CK+DE+DE"})},
        {"ddr5-one-chip.txt", with(run, {"--chip-faults", "DE+DE,CK+CK", "--line-rule", "one-chip", "--on-die", "none"})},
        {"ddr5-exact.txt", {"--stack", "ddr5", "--chip-faults", "DE,SE+DE", "--exact-only"}},
        {"ddr5.csv", with(run, {"--chip-faults", "DE+DE,DE+DE+DE", "--format", "csv"})},
        {"ddr5.json", with(run, {"--chip-faults", "CK+DE", "--line-rule", "free", "--format", "json"})},
    };
    for (const auto& c : cases) {
        const proc::Result r = sweep(c.args);
        // Checked before a file is written, so a run that fails does not replace its golden file.
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        const std::string path = std::string(RS_GOLDEN_DIR) + "/" + c.file;
        // Being set is enough, even to an empty value. The file is rewritten before the
        // comparison, which then reads back what was just stored, so in this mode the changed
        // files have to be looked at by hand.
        if (std::getenv("RS_UPDATE_GOLDEN") != nullptr) {
            std::ofstream(path, std::ios::binary) << r.out;
        }
        EXPECT_EQ(r.out, proc::slurp(path)) << c.file;
    }
}

}  // namespace
