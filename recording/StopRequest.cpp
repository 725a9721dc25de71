#include "recording/StopRequest.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace {

std::atomic<bool> Stop{false};
// The eventfd behind StopRequestDescriptor, -1 until the first waiter asked for it.
std::atomic<int> Wake{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "both are used from a signal handler");

void Raise(int fd) {
    const std::uint64_t one = 1;
    // Fails only when the counter is full, which leaves it readable anyway.
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

} // namespace

void RequestStop() {
    // A signal handler must leave errno as the interrupted code had it.
    const int savedErrno = errno;
    Stop.store(true);
    if (const int fd = Wake.load(); fd >= 0) {
        Raise(fd);
    }
    errno = savedErrno;
}

bool StopRequested() {
    return Stop.load(std::memory_order_relaxed);
}

void ClearStopRequest() {
    Stop.store(false);
    if (const int fd = Wake.load(); fd >= 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = read(fd, &count, sizeof count);
    }
}

int StopRequestDescriptor() {
    static const int descriptor = [] {
        const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        Wake.store(fd);
        // A request that came before the descriptor existed found nothing to wake.
        if (fd >= 0 && Stop.load()) {
            Raise(fd);
        }
        return fd;
    }();
    return descriptor;
}
