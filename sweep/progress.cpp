/*
 * Draws a status line on standard error and wipes it again. update works out rate and time left
 * from the count of finished trials, clear removes the line if one was drawn, and the destructor
 * calls clear.
 */
#include "progress.h"

#include <cstdio>

#include <unistd.h>

namespace sweep {

namespace {

constexpr auto kInterval = std::chrono::milliseconds(250);

void format_duration(double seconds, char* out, std::size_t size)
{
    // Rounds to the nearest second: 3599.6 becomes 3600 and prints as 1:00:00.
    const auto s = static_cast<long>(seconds + 0.5);
    if (s >= 3600) {
        std::snprintf(out, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(out, size, "%ld:%02ld", s / 60, s % 60);
    }
}

}  // namespace

// A total of zero switches drawing off, since the share done divides by it. Setting last_ one
// interval back lets the first update draw at once.
Progress::Progress(std::uint64_t total, bool enabled)
    : total_(total), enabled_(enabled && total > 0), start_(Clock::now()), last_(start_ - kInterval)
{
}

Progress::~Progress()
{
    clear();
}

bool Progress::stderr_is_terminal()
{
    return isatty(STDERR_FILENO) == 1;
}

void Progress::update(std::uint64_t done)
{
    if (!enabled_) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (now - last_ < kInterval) {
        return;
    }
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    char left[32] = "?";
    if (rate > 0) {
        // done must not exceed total_, or the unsigned difference would wrap.
        format_duration(static_cast<double>(total_ - done) / rate, left, sizeof left);
    }
    const bool millions = rate >= 1e6;
    std::fprintf(stderr, "\r\033[K%5.1f%%  %.1f %strials/s  %s left",
                 100.0 * static_cast<double>(done) / static_cast<double>(total_),
                 millions ? rate / 1e6 : rate, millions ? "M " : "", left);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::clear()
{
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace sweep
