// The process's stop request: one flag that anything reading an input looks at, raised by a
// signal handler (Ctrl-C, tools/cli/Interrupt.h) or by another thread. Raising it also makes a
// descriptor readable, so a reader that waits for input in poll() wakes at once instead of
// looking at the flag every so often.
#pragma once

// Raises the flag and wakes every waiter. Async-signal-safe; any thread or a signal handler.
void RequestStop();

// True once a stop was requested. Any thread; lock-free.
bool StopRequested();

// Lowers the flag, for tests and tools that run several commands in one process. Not while
// another thread may request a stop or wait on the descriptor.
void ClearStopRequest();

// A descriptor that is readable (POLLIN) from a stop request until ClearStopRequest, for poll()
// beside the descriptors a reader waits on; never read it. Owned here, open for the process's
// life. -1 when the system had no descriptor to give: waiters then see the flag only when they
// wake for another reason. Any thread, not from a signal handler.
int StopRequestDescriptor();
