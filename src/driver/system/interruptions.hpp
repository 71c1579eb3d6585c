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

// Around a read or a write that may wait for another program (a pipe, a
// console): on Windows, whose pipes cannot be waited on, Ctrl-C cancels the
// call of the thread that makes it (CancelSynchronousIo), which then fails;
// on POSIX such waits are made with poll in steps that look for a signal, and
// this does nothing.
class BlockingCall {
  public:
    BlockingCall();
    ~BlockingCall();
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

  private:
    [[maybe_unused]] void* thread_ = nullptr;  // the Windows side's handle
};

// Throws Interrupted when a held signal has arrived.
inline void check_interruption() {
    if (const int signal = pending_interruption()) throw Interrupted{signal};
}

// Ends the process by `signal` with its default action.
[[noreturn]] void end_by_signal(int signal);

}  // namespace bookconv
