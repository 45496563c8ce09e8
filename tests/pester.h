// SIGUSR1 sent to this process every 200 microseconds for as long as a
// Pester lives, handled without SA_RESTART: every blocking call of the
// thread that made it (poll, read, waitpid) fails with EINTR now and then.
#ifndef RS_TESTS_PESTER_H
#define RS_TESTS_PESTER_H

#include <atomic>
#include <chrono>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

class Pester {
public:
    Pester()
    {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, &old_);
        thread_ = std::thread([this] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);  // so that the other thread takes them
            while (!done_) {
                kill(getpid(), SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~Pester()
    {
        done_ = true;
        thread_.join();
        sigaction(SIGUSR1, &old_, nullptr);
    }
    Pester(const Pester&) = delete;
    Pester& operator=(const Pester&) = delete;

private:
    struct sigaction old_ {};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

#endif
