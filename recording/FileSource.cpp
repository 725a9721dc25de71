/*
 * Opens the input, wraps it in the decoder, picks one channel through a SampleStream at the wanted
 * rate, and lets a ReadAhead pull chunks from that stream, all owned by one Impl. Next() hands out
 * the read-ahead's chunks and turns any stop request into an Interrupted error. Once Next() has
 * returned an empty span, MissingFrames() compares the header's declared length with the frames
 * actually read.
 */
#include "recording/FileSource.h"

#include "recording/InputFile.h"
#include "recording/ReadAhead.h"
#include "recording/RecordingError.h"
#include "recording/SampleStream.h"
#include "recording/StopRequest.h"

#include <algorithm>

// Members in the order they depend on each other, so they go in the reverse: the reading thread
// first, the descriptor last.
struct FileSource::Impl {
    InputFile Input;
    SoundFile Sound;
    // kFileRate (0) means the recording's own rate; SampleRate() resolves it from the header.
    std::int32_t Rate = kFileRate;
    std::unique_ptr<SampleStream> Samples;
    std::unique_ptr<ReadAhead> Chunks;
    // Set by Next() when it returns an empty span; MissingFrames() reports nothing until then.
    bool Ended = false;

    Impl(const std::string& path, std::int32_t rate) : Input(path), Sound(Input), Rate(rate) {}
};

FileSource::FileSource(const std::string& path, std::int32_t channel, std::int32_t rate)
    : Self(std::make_unique<Impl>(path, rate)) {
    Impl& s = *Self;
    const RecordingInfo& info = s.Sound.Info();
    // The channel is 1-based here and becomes 0-based for SampleStream, so a stereo file accepts 1
    // or 2.
    if (channel < 1 || channel > info.Channels) {
        throw RecordingError(RecordingErrorKind::NoSuchChannel,
                             s.Input.Subject() + " has " + std::to_string(info.Channels) +
                                 (info.Channels == 1 ? " channel" : " channels") +
                                 "; there is no channel " + std::to_string(channel));
    }
    s.Samples = std::make_unique<SampleStream>(s.Sound, channel - 1, rate);
    s.Chunks = std::make_unique<ReadAhead>(
        [samples = s.Samples.get()](std::int16_t* out, std::size_t wanted) {
            return samples->Produce(out, wanted);
        });
    // A pipe's samples go to the caller whenever it goes quiet, not a megabyte at a time.
    if (s.Sound.Stream()) {
        // Hands over whatever is already read before the decoder blocks on the pipe.
        s.Sound.BeforeWaiting([chunks = s.Chunks.get()] { chunks->HandOver(); });
    }
}

FileSource::~FileSource() = default;

const RecordingInfo& FileSource::Info() const {
    return Self->Sound.Info();
}

const std::string& FileSource::Subject() const {
    return Self->Input.Subject();
}

const std::string& FileSource::ShortName() const {
    return Self->Input.ShortName();
}

bool FileSource::Stream() const {
    return Self->Sound.Stream();
}

bool FileSource::Resamples() const {
    return Self->Samples && Self->Samples->Resamples();
}

std::int32_t FileSource::SampleRate() const {
    return Self->Rate == kFileRate ? Self->Sound.Info().SampleRate : Self->Rate;
}

std::int64_t FileSource::ExpectedSamples() const {
    const RecordingInfo& info = Self->Sound.Info();
    const std::int32_t rate = SampleRate();
    if (info.Frames < 0 || info.SampleRate <= 0) {
        return -1;
    }
    // Same rate: no resampling, so the header's frame count is exact.
    if (info.SampleRate == rate) {
        return info.Frames;
    }
    // Scaled and truncated: 44100 frames at 44100 Hz asked at 22050 Hz give 22050.
    return static_cast<std::int64_t>(static_cast<double>(info.Frames) * rate / info.SampleRate);
}

std::span<const std::int16_t> FileSource::Next() {
    // Checked before each chunk, so a stop also ends reading a regular file.
    if (StopRequested()) {
        throw RecordingError(RecordingErrorKind::Interrupted, "interrupted");
    }
    try {
        const std::span<const std::int16_t> samples = Self->Chunks->Next();
        Self->Ended = samples.empty();
        return samples;
    } catch (const RecordingError&) {
        // A stream waited on gives up when a stop is requested; that is the stop, not a fault.
        if (StopRequested()) {
            throw RecordingError(RecordingErrorKind::Interrupted, "interrupted");
        }
        throw;
    }
}

std::int64_t FileSource::DeclaredFrames() const {
    return Self->Sound.DeclaredFrames();
}

std::int64_t FileSource::MissingFrames() const {
    const Impl& s = *Self;
    const std::int64_t declared = s.Sound.DeclaredFrames();
    if (!s.Ended || declared < 0) {
        return 0;
    }
    // A file holding more than it declares gives 0: declared 1000, read 800 gives 200.
    return std::max<std::int64_t>(0, declared - s.Sound.FramesRead());
}
