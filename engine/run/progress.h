// A progress line on standard error for a person watching: share done,
// units (trials, lifetimes) per second and time left, redrawn in place at most four times a
// second, only when standard error is a terminal, never wider than it, and
// erased at the end.
#ifndef RS_ENGINE_RUN_PROGRESS_H
#define RS_ENGINE_RUN_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace engine {

class Progress {
public:
    // total: the units the run will do, each called unit ("trials",
    // "lifetimes"; a string literal). Draws nothing unless enabled.
    Progress(std::uint64_t total, bool enabled, const char* unit = "trials");
    ~Progress();  // clears the line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(std::uint64_t done);
    void clear();

    // Whether standard error is a terminal.
    static bool stderr_is_terminal();

private:
    using Clock = std::chrono::steady_clock;
    std::uint64_t total_;
    bool enabled_;
    const char* unit_;
    bool drawn_ = false;
    Clock::time_point start_;
    Clock::time_point last_;
};

// "M:SS", or "H:MM:SS" from an hour on; seconds are rounded.
std::string format_duration(double seconds);

// The text of the line (without the control sequences) after elapsed
// seconds, at most columns - 1 characters wide (0: no limit), so that it
// never wraps; the least important parts are left out first.
std::string progress_text(std::uint64_t done, std::uint64_t total, double elapsed, unsigned columns,
                          const char* unit = "trials");

}  // namespace engine

#endif
