// Ctrl-C, Ctrl-Break and the closing of the console window, through the
// console's handler: recorded and looked for at the same safe points as the
// held signals of POSIX.
#include "driver/system/interruptions.hpp"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace bookconv {
namespace {

std::atomic<int> arrived{0};

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            arrived = SIGINT;
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The process ends when this returns: it waits instead, while the
            // run cleans up and ends itself (the system allows a few seconds).
            arrived = SIGTERM;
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

void end_by_signal(int) {
    // What a program stopped by Ctrl-C ends with on Windows.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace bookconv
