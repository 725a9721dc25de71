#include "tools/cli/Interrupt.h"

#include <csignal>

namespace {

extern "C" void OnStopSignal(int) {
    RequestStop();
}

} // namespace

void InstallStopHandlers() {
    // Made before any signal can come, so that the handler has a descriptor to wake.
    StopRequestDescriptor();
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A reader that goes away (`| head`) shows as a failed write, which is handled like any
    // other, instead of killing the program with its temporary files still on disk.
    signal(SIGPIPE, SIG_IGN);
}
