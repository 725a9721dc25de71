#include "publish/MessageQueue.h"

#include <algorithm>
#include <stdexcept>

MessageQueue::MessageQueue(std::size_t capacity)
    : Slots(capacity), Text(std::make_unique_for_overwrite<char[]>(capacity * kMessageBytes)),
      Lengths(std::make_unique<std::uint16_t[]>(capacity)) {
    if (capacity == 0) {
        throw std::invalid_argument("a message queue needs room for one message at least");
    }
}

MessageQueue::PushResult MessageQueue::Push(std::string_view message) {
    if (message.size() > kMessageBytes) {
        DroppedCount.fetch_add(1, std::memory_order_relaxed);
        return PushResult::TooLong;
    }
    const std::lock_guard guard(Lock);
    PushResult result = PushResult::Queued;
    if (Count == Slots) {
        Head = (Head + 1) % Slots;
        --Count;
        DroppedCount.fetch_add(1, std::memory_order_relaxed);
        result = PushResult::QueuedDroppingOldest;
    }
    const std::size_t slot = (Head + Count) % Slots;
    std::copy(message.begin(), message.end(), Text.get() + slot * kMessageBytes);
    Lengths[slot] = static_cast<std::uint16_t>(message.size());
    ++Count;
    return result;
}

std::size_t MessageQueue::Pop(std::span<char, kMessageBytes> out) {
    const std::lock_guard guard(Lock);
    if (Count == 0) {
        return 0;
    }
    const std::size_t length = Lengths[Head];
    const char* const text = Text.get() + Head * kMessageBytes;
    std::copy(text, text + length, out.data());
    Head = (Head + 1) % Slots;
    --Count;
    // Emptied, the ring starts again at its first slot: while the broker keeps up, the same few
    // slots serve every reading, and the rest of the memory stays untouched (not resident) until
    // the broker is away.
    if (Count == 0) {
        Head = 0;
    }
    return length;
}

std::size_t MessageQueue::Size() const {
    const std::lock_guard guard(Lock);
    return Count;
}
