// A progress line on standard error for a person watching: share done,
// trials per second and time left, redrawn in place at most four times a
// second, and only when standard error is a terminal.
#ifndef RS_SWEEP_PROGRESS_H
#define RS_SWEEP_PROGRESS_H

#include <chrono>
#include <cstdint>

namespace sweep {

class Progress {
public:
    // total: the trials the run will do. Draws nothing unless enabled.
    Progress(std::uint64_t total, bool enabled);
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
    bool drawn_ = false;
    Clock::time_point start_;
    Clock::time_point last_;
};

}  // namespace sweep

#endif
