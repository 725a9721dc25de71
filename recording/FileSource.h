// A recording read as consecutive chunks of one channel: a file, or the standard input ("-"), in
// any format libsndfile decodes from there.
//
// A recording at another rate than the one asked for is resampled on the fly with libsoxr, or
// read at its own rate (kFileRate). The input is streamed, never loaded whole, so memory stays
// the same however long the recording is; a thread of its own reads ahead (recording/ReadAhead.h).
// From a file, chunks are of a megabyte; from a pipe, samples come out as they arrive.
//
// Not thread-safe; one thread uses an object. A stop request (recording/StopRequest.h) ends
// reading.
#pragma once

#include "recording/SampleSource.h"
#include "recording/SoundFile.h"

#include <cstdint>
#include <memory>
#include <string>

// Asks FileSource for the recording's own rate.
inline constexpr std::int32_t kFileRate = 0;

class FileSource : public SampleSource {
public:
    // Opens `path` ("-": the standard input) and selects `channel` (1-based), to be delivered at
    // `rate` Hz (1000..768000) or kFileRate. Throws RecordingError: Unreadable or NotAudio (see
    // InputFile and SoundFile), NoSuchChannel, or Interrupted (a stop requested while waiting
    // for a stream's first bytes).
    FileSource(const std::string& path, std::int32_t channel, std::int32_t rate);
    ~FileSource() override;

    const RecordingInfo& Info() const;
    // How messages name the input: "'rec.wav'" or "the standard input".
    const std::string& Subject() const;
    // The file name without its folders, or "standard input".
    const std::string& ShortName() const;
    // True for the standard input as a pipe or socket: its samples arrive over time.
    bool Stream() const;

    // True when the file's samples pass through the resampler.
    bool Resamples() const;

    std::int32_t SampleRate() const override;
    // Samples at SampleRate() the whole recording should give; -1 when its header does not say
    // (and for a stream whose recorder could not know its length).
    std::int64_t ExpectedSamples() const override;
    // Throws RecordingError(Interrupted) once a stop is requested, also while waiting for a
    // stream that sends nothing, and Unreadable when reading or decoding fails part way.
    std::span<const std::int16_t> Next() override;

    // Frames per channel the header promises, at the file's rate; -1 when it does not say.
    std::int64_t DeclaredFrames() const;

    // Once Next() has returned an empty span: frames per channel the header promised but the
    // file does not hold (it was cut off); 0 for a whole file, or before the end.
    std::int64_t MissingFrames() const;

    struct Impl;

private:
    std::unique_ptr<Impl> Self;
};
