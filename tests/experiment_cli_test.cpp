// The experiment program run as a user runs it.
#include "3-random-errors-1CW-baseline-test-chk.h"
#include "report_text.h"
#include "run_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kProgram = EXPERIMENT_PATH;
const std::string kFaketime = FAKETIME_PATH;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A report that cannot be written fails the run with one line naming why.
TEST(ExperimentProgram, AReportThatCannotBeWrittenIsAFailure)
{
    const struct {
        proc::Stdout mode;
        const char* reason;
    } cases[] = {
        {proc::Stdout::full, "No space left on device"},
        {proc::Stdout::closed, "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        const proc::Result r = proc::run({kProgram}, c.mode);
        EXPECT_EQ(r.status, 1) << c.reason;
        EXPECT_EQ(r.err, std::string("3-random-errors-1CW-baseline-test-chk: cannot write the report: ") +
                             c.reason + "\n");
    }
}

// With the clock pinned, the program's report is exactly that of 1,000,000
// trials after srand of that second; another second gives another report.
TEST(ExperimentProgram, SeedsTheErrorPatternsFromTheClock)
{
    if (kFaketime.empty()) {
        GTEST_SKIP() << "faketime is not installed (Debian package faketime)";
    }
    if (kSanitized) {
        // libfaketime's clock calls, preloaded ahead of the sanitizer's
        // runtime, hang the program; the other builds run this test.
        GTEST_SKIP() << "libfaketime does not run under AddressSanitizer";
    }
    const std::vector<std::string> env = {"TZ=UTC"};
    const struct {
        const char* when;
        unsigned seconds;
    } pins[] = {{"2026-03-01 12:00:00", 1772366400U}, {"2026-03-01 12:00:01", 1772366401U}};
    std::string reports[2];
    for (int i = 0; i < 2; i++) {
        const proc::Result r = proc::run({kFaketime, "-f", pins[i].when, kProgram}, proc::Stdout::capture, env);
        ASSERT_EQ(r.status, 0) << r.err;
        std::srand(pins[i].seconds);
        reports[i] = report_text(run_trials(kTrials));
        EXPECT_EQ(r.out, reports[i]) << pins[i].when;
    }
    EXPECT_NE(reports[0], reports[1]);
}

}  // namespace
