/*
 * Draws one status line on standard error and redraws it in place, with share done, speed and time
 * left. Progress::update limits how often that happens and leaves the wording to progress_text,
 * which shortens the line to fit the terminal.
 */
#include "run/progress.h"

#include <algorithm>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace engine {

namespace {

constexpr auto kInterval = std::chrono::milliseconds(250);

unsigned terminal_columns()
{
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0) {
        return ws.ws_col;
    }
    return 0;
}

}  // namespace

std::string format_duration(double seconds)
{
    // Rounds to the nearest second before splitting, so 59.6 gives "1:00" and not "0:60"; 3725
    // gives "1:02:05".
    const auto s = static_cast<long>(seconds + 0.5);
    char out[48];
    if (s >= 3600) {
        std::snprintf(out, sizeof out, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(out, sizeof out, "%ld:%02ld", s / 60, s % 60);
    }
    return out;
}

std::string progress_text(std::uint64_t done, std::uint64_t total, double elapsed, unsigned columns,
                          const char* unit)
{
    // 250 of 1000 trials after 5 seconds is a rate of 50, so the 750 left take 15 seconds: " 25.0%
    // 50.0 trials/s  0:15 left". With no rate yet, the time is "?".
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    const std::uint64_t rest = total > done ? total - done : 0;
    const std::string left = rate > 0 ? format_duration(static_cast<double>(rest) / rate) : std::string("?");
    const bool millions = rate >= 1e6;
    char share[16];
    std::snprintf(share, sizeof share, "%5.1f%%", total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0);
    char speed[64];
    std::snprintf(speed, sizeof speed, "%.1f %s%s/s", millions ? rate / 1e6 : rate, millions ? "M " : "", unit);
    // From the whole line down to the share alone.
    const std::string forms[] = {
        std::string(share) + "  " + speed + "  " + left + " left",
        std::string(share) + "  " + left + " left",
        share,
    };
    for (const std::string& f : forms) {
        // Strictly shorter than the width, because a full last column could wrap and "\r" would
        // then miss the start of the text. Width 0 means unknown and takes the whole line.
        if (columns == 0 || f.size() < columns) {
            return f;
        }
    }
    return columns > 1 ? forms[2].substr(0, columns - 1) : std::string();
}

// last_ starts one interval in the past so that the first update draws at once; it is computed
// from start_, which must be initialised first.
Progress::Progress(std::uint64_t total, bool enabled, const char* unit)
    : total_(total), enabled_(enabled && total > 0), unit_(unit), start_(Clock::now()), last_(start_ - kInterval)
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
    // The width is read at every redraw: the terminal may have been resized.
    const std::string text = progress_text(done, total_, elapsed, terminal_columns(), unit_);
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::clear()
{
    // Writes nothing unless a line is showing, so the destructor may follow an explicit clear.
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace engine
