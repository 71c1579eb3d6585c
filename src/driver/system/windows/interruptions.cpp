// Ctrl-C, Ctrl-Break and the closing of the console window, through the
// console's handler: recorded and looked for at the same safe points as the
// held signals of POSIX.
#include "driver/system/interruptions.hpp"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <set>

namespace bookconv {
namespace {

std::atomic<int> arrived{0};

// The threads in a call that may wait for another program, and a lock for them.
std::mutex blocked_mutex;
std::set<HANDLE> blocked;

// Cancels the calls of the threads that wait, over a second: a thread that
// was about to begin one when the signal came is caught by a later round.
void cancel_blocked_calls() {
    for (int round = 0; round < 20; ++round) {
        {
            const std::lock_guard<std::mutex> lock(blocked_mutex);
            for (const HANDLE thread : blocked) CancelSynchronousIo(thread);
        }
        Sleep(50);
    }
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            arrived = SIGINT;
            cancel_blocked_calls();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends when this returns: it waits instead, while the
            // run cleans up and ends itself (the system allows a few seconds).
            arrived = SIGTERM;
            cancel_blocked_calls();
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void hold_interruptions() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

int pending_interruption() {
    return arrived.load();
}

BlockingCall::BlockingCall() {
    // A HANDLE is a void*: the member is the handle itself.
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
        thread_ = nullptr;
        return;
    }
    const std::lock_guard<std::mutex> lock(blocked_mutex);
    blocked.insert(static_cast<HANDLE>(thread_));
}

BlockingCall::~BlockingCall() {
    if (thread_ == nullptr) return;
    {
        const std::lock_guard<std::mutex> lock(blocked_mutex);
        blocked.erase(static_cast<HANDLE>(thread_));
    }
    CloseHandle(static_cast<HANDLE>(thread_));
}

void end_by_signal(int) {
    // What a program stopped by Ctrl-C ends with on Windows.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace bookconv
