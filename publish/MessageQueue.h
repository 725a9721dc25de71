// The readings on their way to the broker, in order, as the text of their messages: a ring of
// fixed slots, all allocated when the queue is made. When it is full, a new message takes the
// oldest one's place and the oldest is counted as dropped.
//
// Thread-safe: one thread pushes (the listen loop), another pops (the network thread). Each
// call holds a lock for one copy of at most kMessageBytes, never while waiting for anything.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

class MessageQueue {
public:
    // The longest message a slot holds. The widest reading the columns can make is about 200
    // characters (tests/publish checks that it fits), so a new column or two still fit.
    static constexpr std::size_t kMessageBytes = 256;

    // Room for `capacity` messages (> 0): capacity x kMessageBytes allocated here, once; pages
    // become resident only as the queue first grows that long.
    explicit MessageQueue(std::size_t capacity);
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    enum class PushResult : std::uint8_t {
        Queued,
        QueuedDroppingOldest, // the queue was full: the oldest message was dropped for this one
        TooLong,              // longer than kMessageBytes: not queued, counted as dropped
    };
    // Appends a copy of `message` (not empty). Allocates nothing.
    PushResult Push(std::string_view message);
    // Moves the oldest message into `out` and returns its length; 0 when the queue is empty.
    std::size_t Pop(std::span<char, kMessageBytes> out);

    std::size_t Size() const;
    std::size_t Capacity() const { return Slots; }
    // Messages dropped since the queue was made: overwritten while full, or too long.
    std::uint64_t Dropped() const { return DroppedCount.load(std::memory_order_relaxed); }

private:
    const std::size_t Slots;
    std::unique_ptr<char[]> Text;             // Slots x kMessageBytes
    std::unique_ptr<std::uint16_t[]> Lengths; // of each slot's message
    mutable std::mutex Lock;
    std::size_t Head = 0;  // the oldest message's slot
    std::size_t Count = 0; // messages held
    std::atomic<std::uint64_t> DroppedCount{0};
};
