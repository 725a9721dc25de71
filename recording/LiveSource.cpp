#include "recording/LiveSource.h"

#include "recording/StopRequest.h"

#include "platform/wave/WaveAudio.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

constexpr UINT kHeaderSize = sizeof(WAVEHDR);
// After waveInReset the layer holds no buffer, so taking one back never waits; the bound only
// keeps a layer that broke that promise from hanging the program.
constexpr DWORD kReleaseWaitMs = 1000;

std::string ErrorText(MMRESULT result) {
    char text[256] = {};
    waveInGetErrorTextA(result, text, sizeof text);
    return text;
}

[[noreturn]] void SoundInputFailed(const char* what, MMRESULT result) {
    throw RecordingError(RecordingErrorKind::SoundInput,
                         std::string(what) + ": " + ErrorText(result));
}

void Require(bool holds, const char* setting, const char* range) {
    if (!holds) {
        throw std::invalid_argument(std::string("live source: ") + setting + " must be " + range);
    }
}

// What wakes a waiting Next(): the layer's announcement of a returned buffer, or RequestStop.
// An eventfd, so that poll() waits on it beside the process's stop request, and raising it is
// one write: allowed in a signal handler and on the layer's notifier thread.
class WakeUp {
public:
    WakeUp() : Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (Fd < 0) {
            throw RecordingError(RecordingErrorKind::SoundInput,
                                 std::string("cannot open the sound input: ") +
                                     std::strerror(errno));
        }
    }
    ~WakeUp() { close(Fd); }
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    void Raise() const {
        const std::uint64_t one = 1;
        // Fails only when the counter is full, which leaves it readable anyway.
        [[maybe_unused]] const ssize_t written = write(Fd, &one, sizeof one);
    }

    // Sleeps until raised (or the process's stop request), and lowers it again.
    void Wait() const {
        pollfd ready[2] = {{Fd, POLLIN, 0}, {StopRequestDescriptor(), POLLIN, 0}};
        // An interruption by a signal is a wake-up like any other: the caller looks again.
        poll(ready, 2, -1);
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = read(Fd, &count, sizeof count);
    }

private:
    int Fd;
};

// The layer's notifier thread announces each returned buffer here; `window` is the WakeUp of
// the source that opened the device (given as the "window" at open).
bool Announce(HWND window, UINT /*message*/, WPARAM /*device*/, LPARAM /*header*/) {
    reinterpret_cast<const WakeUp*>(window)->Raise();
    return true;
}

} // namespace

// The open input device with its buffers.
struct LiveSource::Device {
    const LiveSourceSettings Settings;
    const std::size_t ChunkSamples; // all channels
    WakeUp Wake;
    std::atomic<bool> Stopping{false};
    HWAVEIN Handle = nullptr;
    std::vector<std::int16_t> Memory; // the buffers, one after the other
    std::vector<WAVEHDR> Headers;
    std::vector<std::int16_t> Channel; // the chosen channel of a chunk, when there are two
    bool Released = false;

    explicit Device(const LiveSourceSettings& settings)
        : Settings(settings), ChunkSamples(static_cast<std::size_t>(settings.ChunkFrames) *
                                           static_cast<std::size_t>(settings.Channels)),
          Memory(ChunkSamples * static_cast<std::size_t>(settings.Buffers)),
          Headers(static_cast<std::size_t>(settings.Buffers)) {
        if (settings.Channels > 1) {
            Channel.resize(static_cast<std::size_t>(settings.ChunkFrames));
        }
        const auto channels = static_cast<WORD>(settings.Channels);
        WAVEFORMATEX format;
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = channels;
        format.nSamplesPerSec = static_cast<DWORD>(settings.SampleRate);
        format.nBlockAlign = static_cast<WORD>(2 * channels);
        format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
        format.wBitsPerSample = 16;
        format.cbSize = 0;
        // The one place that names the device: the default input.
        SetWaveInWindowNotifier(&Announce);
        const MMRESULT opened = waveInOpen(&Handle, WAVE_MAPPER, &format,
                                           reinterpret_cast<DWORD_PTR>(&Wake), 0, CALLBACK_WINDOW);
        if (opened != MMSYSERR_NOERROR) {
            Handle = nullptr;
            SoundInputFailed("cannot open the sound input", opened);
        }
        try {
            for (std::size_t i = 0; i < Headers.size(); ++i) {
                Headers[i].lpData = reinterpret_cast<char*>(Memory.data() + i * ChunkSamples);
                Headers[i].dwBufferLength = static_cast<DWORD>(ChunkSamples * 2);
                Queue(i);
            }
            if (const MMRESULT started = waveInStart(Handle); started != MMSYSERR_NOERROR) {
                SoundInputFailed("cannot start the sound input", started);
            }
        } catch (...) {
            // No destructor runs for a half-built object: give the device back here.
            Release();
            waveInClose(Handle);
            throw;
        }
    }

    ~Device() {
        Release();
        waveInClose(Handle);
    }

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    void Queue(std::size_t index) {
        WAVEHDR& header = Headers[index];
        header.dwFlags = 0;
        header.dwBytesRecorded = 0;
        if (const MMRESULT prepared = waveInPrepareHeader(Handle, &header, kHeaderSize);
            prepared != MMSYSERR_NOERROR) {
            SoundInputFailed("the sound input failed", prepared);
        }
        if (const MMRESULT added = waveInAddBuffer(Handle, &header, kHeaderSize);
            added != MMSYSERR_NOERROR) {
            SoundInputFailed("the sound input failed", added);
        }
    }

    // The buffer back from the device, or false while the device still holds it. Never waits.
    bool TryTakeBack(std::size_t index) {
        const MMRESULT result = waveInUnprepareHeader(Handle, &Headers[index], kHeaderSize);
        if (result == WAVERR_STILLPLAYING) {
            return false;
        }
        if (result != MMSYSERR_NOERROR) {
            SoundInputFailed("the sound input failed", result);
        }
        return true;
    }

    // Stops capture and takes every buffer back, each with what it caught.
    void Release() {
        if (Released) {
            return;
        }
        Released = true;
        waveInReset(Handle);
        for (WAVEHDR& header : Headers) {
            waveInUnprepareHeaderWait(Handle, &header, kHeaderSize, kReleaseWaitMs);
        }
    }

    // Whole frames the buffer holds.
    std::size_t FramesIn(std::size_t index) const {
        const std::size_t bytes = Headers[index].dwBytesRecorded;
        return std::min(bytes / (2 * static_cast<std::size_t>(Settings.Channels)),
                        static_cast<std::size_t>(Settings.ChunkFrames));
    }

    std::span<const std::int16_t> Frames(std::size_t index, std::size_t frames) const {
        return {Memory.data() + index * ChunkSamples,
                frames * static_cast<std::size_t>(Settings.Channels)};
    }
};

LiveSource::LiveSource(const LiveSourceSettings& settings, std::function<bool()> stopWhen, Tap tap)
    : Settings(settings), StopWhen(std::move(stopWhen)), Take(std::move(tap)) {
    Require(settings.SampleRate >= 1000 && settings.SampleRate <= 768000, "SampleRate",
            "1000..768000 Hz");
    Require(settings.Channels == 1 || settings.Channels == 2, "Channels", "1 or 2");
    Require(settings.Channel >= 1 && settings.Channel <= settings.Channels, "Channel",
            "1..Channels");
    Require(settings.ChunkFrames >= 64 && settings.ChunkFrames <= 1048576, "ChunkFrames",
            "64..1048576");
    Require(settings.Buffers >= 2 && settings.Buffers <= 32, "Buffers", "2..32");
    Require(settings.FrameLimit > 0 || settings.FrameLimit == -1, "FrameLimit", "> 0 or -1");
    Input = std::make_unique<Device>(settings);
    QueuedCount = static_cast<std::size_t>(settings.Buffers);
    WAVEINCAPS caps{};
    if (waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps) == MMSYSERR_NOERROR) {
        Name = caps.szPname;
    }
}

LiveSource::~LiveSource() = default;

std::int32_t LiveSource::SampleRate() const {
    return Settings.SampleRate;
}

std::int64_t LiveSource::ExpectedSamples() const {
    return Settings.FrameLimit;
}

void LiveSource::RequestStop() {
    Input->Stopping.store(true);
    Input->Wake.Raise();
}

const std::string& LiveSource::DeviceName() const {
    return Name;
}

const std::optional<RecordingError>& LiveSource::Failure() const {
    return Failed;
}

bool LiveSource::StopAsked() const {
    return Input->Stopping.load() || StopRequested() || (StopWhen && StopWhen());
}

void LiveSource::BeginDraining() {
    Input->Release();
    Now = Phase::Draining;
}

std::span<const std::int16_t> LiveSource::Deliver(std::size_t index, std::size_t frames) {
    if (Settings.FrameLimit > 0) {
        frames = std::min(frames, static_cast<std::size_t>(Settings.FrameLimit - Delivered));
    }
    const std::span<const std::int16_t> all = Input->Frames(index, frames);
    if (Take) {
        Take(all);
    }
    Delivered += static_cast<std::int64_t>(frames);
    Returned = index;
    if (Settings.Channels == 1) {
        return all;
    }
    const auto stride = static_cast<std::size_t>(Settings.Channels);
    const auto channel = static_cast<std::size_t>(Settings.Channel - 1);
    for (std::size_t i = 0; i < frames; ++i) {
        Input->Channel[i] = all[i * stride + channel];
    }
    return {Input->Channel.data(), frames};
}

std::span<const std::int16_t> LiveSource::Next() {
    if (Now != Phase::Ended && Settings.FrameLimit > 0 && Delivered >= Settings.FrameLimit) {
        // As many frames as asked for: what the device caught since is not wanted.
        Input->Release();
        Now = Phase::Ended;
    }
    if (Now == Phase::Running) {
        try {
            if (Returned) {
                const std::size_t index = *Returned;
                Returned.reset();
                if (!StopAsked()) {
                    Input->Queue(index);
                    ++QueuedCount;
                }
            }
            for (;;) {
                if (StopAsked()) {
                    BeginDraining();
                    break;
                }
                if (!Input->TryTakeBack(Oldest)) {
                    Input->Wake.Wait();
                    continue;
                }
                // Moved on first, so that after a failed queuing the next buffer is the oldest.
                const std::size_t taken = Oldest;
                Oldest = (Oldest + 1) % Input->Headers.size();
                --QueuedCount;
                const std::size_t frames = Input->FramesIn(taken);
                if (frames == 0) {
                    // Only a failing device hands a buffer back empty; queuing it again then
                    // names the reason.
                    Input->Queue(taken);
                    ++QueuedCount;
                    continue;
                }
                // A short buffer comes only from a failing device; the next call learns why.
                return Deliver(taken, frames);
            }
        } catch (const RecordingError& error) {
            if (error.Kind() != RecordingErrorKind::SoundInput) {
                throw;
            }
            // What was read before the failure is still good: it comes out first.
            Failed = error;
            BeginDraining();
        }
    }
    // Every buffer is back, in the order queued: those that completed while stopping, then the
    // one the device was filling, the end of the input.
    while (Now == Phase::Draining && QueuedCount > 0) {
        const std::size_t index = Oldest;
        Oldest = (Oldest + 1) % Input->Headers.size();
        --QueuedCount;
        const std::size_t frames = Input->FramesIn(index);
        if (frames < static_cast<std::size_t>(Settings.ChunkFrames)) {
            QueuedCount = 0;
        }
        if (frames > 0) {
            return Deliver(index, frames);
        }
    }
    Now = Phase::Ended;
    return {};
}
