// Hands out samples in large chunks while a thread of its own reads the next: a large read costs
// far less than many small ones, and the next chunk arrives while the caller works on this one.
// Two chunks of a megabyte keep memory flat however long the input.
//
// An input that arrives over time (a pipe from a recorder) need not wait for a chunk to fill:
// its producer calls HandOver() before it waits for more, and what it read until then comes out
// at once.
//
// The object's calls belong to one thread; `produce` and HandOver() run on the reading thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class ReadAhead {
public:
    // Samples per chunk: 64 blocks of 8192, 1 MiB.
    static constexpr std::size_t kChunkSamples = 64 * 8192;

    // Puts up to `wanted` samples into `out` and returns how many; 0 means the end. May throw;
    // Next() raises the exception again in place of the samples of that chunk not yet handed
    // over (for a file, up to a whole chunk read before the failure is lost).
    using Producer = std::function<std::size_t(std::int16_t* out, std::size_t wanted)>;

    // Reading starts with the first Next().
    explicit ReadAhead(Producer produce);
    // Stops the reading thread and waits for it (for a call of `produce` in progress to return).
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The samples read since the last call: at least one, at most a chunk; an empty span at the
    // end. Valid until the next call. Waits for the reading thread. Allocates nothing.
    std::span<const std::int16_t> Next();

    // From inside `produce` only: what the earlier calls of `produce` put into the chunk being
    // filled is handed to the caller now, rather than once the chunk is full.
    void HandOver();

    struct Impl;

private:
    std::unique_ptr<Impl> Self;
};
