// One channel of a decoded recording as 16-bit samples, at the file's own rate or resampled to
// another with libsoxr. Buffers stay small and of a fixed size for any channel count (a file may
// have up to 1024) and any rate. A stream is read in small pieces, so that its samples come out
// soon after its bytes came in.
//
// Not thread-safe; one thread at a time uses an object.
#pragma once

#include "recording/SoundFile.h"

#include <cstdint>
#include <memory>

class SampleStream {
public:
    // Reads channel `channelIndex` (0-based, below the file's channel count) of `file`, which
    // must outlive this object, at `rate` Hz (1000..768000), through the resampler when the file
    // has another; `rate` 0 keeps the file's own. Throws RecordingError(Internal) when the
    // resampler cannot be set up.
    SampleStream(SoundFile& file, std::int32_t channelIndex, std::int32_t rate);
    ~SampleStream();
    SampleStream(const SampleStream&) = delete;
    SampleStream& operator=(const SampleStream&) = delete;

    // True when the samples pass through the resampler.
    bool Resamples() const;

    // Puts up to `wanted` samples into `out`, returning how many; 0 only at the end. Allocates
    // nothing. Throws RecordingError(Unreadable) when reading, decoding or resampling fails, as
    // SoundFile does.
    std::size_t Produce(std::int16_t* out, std::size_t wanted);

    struct Impl;

private:
    std::unique_ptr<Impl> Self;
};
