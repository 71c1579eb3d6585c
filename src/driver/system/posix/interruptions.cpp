/*
 * Blocks the three signals so that they stay pending, lets callers poll for one, and ends the
 * process by it.
 */
#include "driver/system/interruptions.hpp"

#include <pthread.h>
#include <unistd.h>

#include <csignal>

namespace bookconv {
namespace {

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t held_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kHeldSignals) sigaddset(&set, signal);
    return set;
}

}  // namespace

void hold_interruptions() {
    const sigset_t set = held_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int pending_interruption() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    // Looking does not consume the signal, so later calls find it too; with SIGINT and SIGHUP both
    // pending, SIGINT is returned.
    for (const int signal : kHeldSignals) {
        if (sigismember(&pending, signal) == 1) return signal;
    }
    return 0;
}

BlockingCall::BlockingCall() = default;
BlockingCall::~BlockingCall() = default;

void end_by_signal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // The pending signal is delivered as soon as it is unblocked.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // Reached when none was pending; if this returns too, the exit status for SIGINT is 130.
    std::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace bookconv
