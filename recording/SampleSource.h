// Where readings come from: the samples of one channel, in order, in chunks of whatever length
// the input delivers them: a recording (recording/FileSource.h) or the sound input
// (recording/LiveSource.h). A consumer that works in blocks gathers them itself, and counts
// what is left over at the end.
//
// Not thread-safe: one thread calls an object (a source may offer a stop that other threads
// call; see there).
#pragma once

#include <cstdint>
#include <span>

class SampleSource {
public:
    virtual ~SampleSource() = default;
    // Of the samples delivered, Hz.
    virtual std::int32_t SampleRate() const = 0;
    // The whole input at SampleRate(); -1 unknown or endless.
    virtual std::int64_t ExpectedSamples() const = 0;
    // The next samples in order, at least one, or an empty span at the end of the input. Valid
    // until the next call. May wait for samples (a pipe, the sound input); throws RecordingError
    // (recording/RecordingError.h).
    virtual std::span<const std::int16_t> Next() = 0;
};
