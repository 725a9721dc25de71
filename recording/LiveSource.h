// The sound input as consecutive chunks of one channel, read through the waveform-audio layer
// (platform/wave/WaveAudio.h): the one live client of the companion and the windows.
//
// Settings.Buffers buffers of Settings.ChunkFrames frames circulate between the device and this
// object; Next() hands out each one's samples as the device returns it, so chunks come at the
// device's pace (8192 frames at 22050 Hz: every 371 ms). While it waits, no thread runs: the
// layer announces every returned buffer, and Next() sleeps in poll() until an announcement, a
// stop request (Ctrl-C, recording/StopRequest.h) or RequestStop() wakes it.
//
// A stop (a stop request, the caller's stop condition, RequestStop) ends the input like its end:
// the chunks that completed while stopping still come, then what the device had caught of the
// next one, then the end. A failing input ends it the same way, and Failure() tells why.
//
// The layer's completion notifier is process-wide: this class installs its own before it opens
// the input, so it is not for a process whose windows take the layer's completions (the window
// program's form library).
//
// Threads: one thread uses an object; RequestStop() may come from any thread.
#pragma once

#include "recording/RecordingError.h"
#include "recording/SampleSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct LiveSourceSettings {
    // The device is the default input, the only one the layer offers for now; a choice of
    // device would go here and to the opening in LiveSource.cpp.
    std::int32_t SampleRate = 22050; // Hz, 1000..768000; the device must record at it
    std::int32_t Channels = 1;       // taken from the device: 1 or 2
    std::int32_t Channel = 1;        // delivered: 1..Channels
    std::int32_t ChunkFrames = 8192; // frames per buffer, 64..1048576: Next() gives at most this
    // Buffers queued on the device, 2..32: the reader may fall behind by all but one of them
    // before samples are lost. Memory: Buffers x ChunkFrames x Channels x 2 bytes.
    std::int32_t Buffers = 4;
    // > 0: the input ends after so many frames (the last chunk cut short); -1: no end.
    std::int64_t FrameLimit = -1;
};

class LiveSource : public SampleSource {
public:
    // Receives every frame delivered, all channels interleaved as the device records them,
    // right before Next() hands out their chunk: whole chunks, the part a failing input handed
    // back, the part caught while stopping. May throw, which Next() passes on. Runs on the
    // caller's thread; may allocate.
    using Tap = std::function<void(std::span<const std::int16_t> frames)>;

    // Opens the default input and starts capturing. `stopWhen` (may be empty) is asked before
    // each wait for the device; true ends the input as a stop request does. Throws
    // std::invalid_argument naming a setting out of range, and RecordingError(SoundInput) when
    // the input cannot be opened or started.
    LiveSource(const LiveSourceSettings& settings, std::function<bool()> stopWhen = {},
               Tap tap = {});
    // Stops capture and closes the input; waits for nothing, since the device hands every buffer
    // back at once.
    ~LiveSource() override;
    LiveSource(const LiveSource&) = delete;
    LiveSource& operator=(const LiveSource&) = delete;

    std::int32_t SampleRate() const override;
    // Settings.FrameLimit, or -1 when listening has no set end.
    std::int64_t ExpectedSamples() const override;
    // The next chunk of the chosen channel: the device's next buffer, whole unless the input is
    // ending. Waits for it without using the processor. Allocates nothing (the tap may). Throws
    // what the tap throws; a failing input is no exception (see Failure).
    std::span<const std::int16_t> Next() override;

    // Ends the input as a stop request does, also a Next() waiting on another thread at once.
    // Any thread; async-signal-safe; never waits.
    void RequestStop();

    // The input's name as the device claims it; empty when it does not say.
    const std::string& DeviceName() const;
    // Once Next() has returned an empty span: why the input failed, if it did (SoundInput).
    const std::optional<RecordingError>& Failure() const;

    struct Device;

private:
    std::span<const std::int16_t> Deliver(std::size_t index, std::size_t frames);
    bool StopAsked() const;
    void BeginDraining();

    LiveSourceSettings Settings;
    std::function<bool()> StopWhen;
    Tap Take;
    std::unique_ptr<Device> Input;
    std::string Name;
    std::int64_t Delivered = 0;          // frames
    std::size_t Oldest = 0;              // the buffer the device returns next
    std::size_t QueuedCount = 0;         // buffers the device holds, from Oldest on
    std::optional<std::size_t> Returned; // handed to the caller, to be queued again
    enum class Phase { Running, Draining, Ended };
    Phase Now = Phase::Running;
    std::optional<RecordingError> Failed;
};
