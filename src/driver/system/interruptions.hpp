// SIGINT, SIGTERM and SIGHUP while a book is converted. They are held back
// (blocked) for the whole run and looked for at safe points: before the
// replacement has begun, a signal means "stop and leave the book alone"; once
// it has begun, the replacement is completed first. Either way the process
// then ends by that very signal, as the one who sent it expects.
#pragma once

namespace bookconv {

// Thrown where a held signal is found before the replacement has begun.
struct Interrupted {
    int signal;
};

// Blocks the three signals for the calling thread and every thread it starts
// afterwards. A signal that was ignored when the program started stays ignored.
void hold_interruptions();

// The held signal that has arrived, or 0.
int pending_interruption();

// Throws Interrupted when a held signal has arrived.
inline void check_interruption() {
    if (const int signal = pending_interruption()) throw Interrupted{signal};
}

// Ends the process by `signal` with its default action.
[[noreturn]] void end_by_signal(int signal);

}  // namespace bookconv
