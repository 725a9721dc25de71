// The scripted backend and its control object. This is test machinery, not a real-time path:
// the device thread runs each script step under the script's lock, which also makes a stop from
// the front end a simple matter of taking that lock.
#include "testing/wave/ScriptedWaveDevice.h"

#include "platform/wave/WaveBackend.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One queued script action. Only the fields its Kind uses matter: Samples for CompleteNext and
// Deliver, Source, RealTime and PerBuffer for Feed, and Reason for Vanish.
struct Step {
    enum class Kind { CompleteNext, Deliver, Feed, StopFeeding, Vanish };
    Kind What = Kind::CompleteNext;
    std::vector<std::int16_t> Samples;
    ScriptedWaveDevice::Generator Source;
    bool RealTime = false;
    // Read only when RealTime is false; zero makes each fed buffer complete on the first pass that
    // finds it held.
    std::chrono::microseconds PerBuffer{0};
    std::string Reason;
};

// The defaults a fresh script reports: the 22.05 kHz mono 16-bit format flag on a single channel.
WAVEINCAPS DefaultInputCaps() {
    WAVEINCAPS caps{};
    CopyName(caps.szPname, "Scripted input");
    caps.dwFormats = WAVE_FORMAT_2M16;
    caps.wChannels = 1;
    return caps;
}

// Mono and stereo 16-bit at 22.05 kHz, two channels.
WAVEOUTCAPS DefaultOutputCaps() {
    WAVEOUTCAPS caps{};
    CopyName(caps.szPname, "Scripted output");
    caps.dwFormats = WAVE_FORMAT_2M16 | WAVE_FORMAT_2S16;
    caps.wChannels = 2;
    return caps;
}

// Everything the control object, the backend and the device thread share; all of it under
// Mutex.
struct Script {
    std::mutex Mutex;
    std::condition_variable Changed;
    // Filled by the layer through Statistics(); the control object reports it relative to
    // CompletedBase and ViolationsBase.
    WaveInStatistics Counts;

    // Claimed and released only by the control object's constructor and destructor; ResetBehaviour
    // leaves it alone.
    bool ControlExists = false;
    MMRESULT OpenResult = MMSYSERR_NOERROR;
    std::string OpenText;
    MMRESULT AddResult = MMSYSERR_NOERROR;
    // Counts down only while AddResult is a failure; see AdmitBuffer.
    std::int32_t AddSuccessesLeft = 0;
    MMRESULT StartResult = MMSYSERR_NOERROR;
    std::string StartText;
    WAVEINCAPS InputCaps = DefaultInputCaps();
    MMRESULT InputCapsResult = MMSYSERR_NOERROR;
    WAVEOUTCAPS OutputCaps = DefaultOutputCaps();
    MMRESULT OutputCapsResult = MMSYSERR_NOERROR;
    DWORD Volume = 0;
    // A fresh script reports no readable volume until SetVolume is called.
    MMRESULT VolumeResult = MMSYSERR_NOTSUPPORTED;
    // Zero disables the stall check in Progress.
    std::chrono::milliseconds StallTimeout{0};

    // The front step runs first and is popped only once it has taken effect. So PendingSteps still
    // counts a step that is waiting, and WaitUntilScriptDone returns only after the last step has
    // acted.
    std::deque<Step> Steps;
    bool Feeding = false;
    ScriptedWaveDevice::Generator FeedSource;
    bool FeedRealTime = false;
    std::chrono::microseconds FeedPerBuffer{0};
    // Passed to the generator as bufferIndex; restarts at 0 with each Feed step and goes up once
    // per fed buffer.
    std::int64_t FeedIndex = 0;
    // Kept between buffers so that each fed buffer reuses the same vector rather than a new one.
    std::vector<std::int16_t> FeedScratch;

    // The open device, if any.
    WaveInCore* Core = nullptr;
    // Taken from the open format; only real-time pacing reads it.
    DWORD SampleRate = 0;
    // Set by Start and cleared by Stop and by closing; Vanish and Deliver wait while it is false.
    bool Started = false;
    // Tells the device thread to leave its loop; the stream's destructor sets it back to false
    // after the join so the next open's thread runs.
    bool Quit = false;
    // HeadTracked, TrackedHead and HeadSince record when the oldest held buffer was first seen.
    // Feed pacing and the stall timeout both measure from HeadSince.
    bool HeadTracked = false;
    std::uint64_t TrackedHead = 0;
    Clock::time_point HeadSince{};

    std::int32_t OpenCount = 0;
    std::int32_t CloseCount = 0;
    std::int32_t AddCalls = 0;
    // Counter values at construction, so CompletedBuffers and Violations count from there.
    std::int64_t CompletedBase = 0;
    std::int64_t ViolationsBase = 0;

    // Puts every configurable result back to its default and drops the script and feeding.
    // Counters, the open device and ControlExists are kept.
    void ResetBehaviour() {
        OpenResult = MMSYSERR_NOERROR;
        OpenText.clear();
        AddResult = MMSYSERR_NOERROR;
        AddSuccessesLeft = 0;
        StartResult = MMSYSERR_NOERROR;
        StartText.clear();
        InputCaps = DefaultInputCaps();
        InputCapsResult = MMSYSERR_NOERROR;
        OutputCaps = DefaultOutputCaps();
        OutputCapsResult = MMSYSERR_NOERROR;
        Volume = 0;
        VolumeResult = MMSYSERR_NOTSUPPORTED;
        StallTimeout = std::chrono::milliseconds(0);
        Steps.clear();
        Feeding = false;
        FeedSource = nullptr;
    }
};

// Copies whole frames of samples to the start of target; returns the bytes copied.
std::size_t CopyFrames(std::span<char> target, std::span<const std::int16_t> samples,
                       std::size_t frameBytes) {
    // Only whole frames are copied, so a stereo buffer never ends halfway through a frame. For
    // example, a 10-byte target, 3 samples (6 bytes) and 4-byte frames give min(10, 6) = 6, less 6
    // % 4 = 2, so 4 bytes.
    std::size_t bytes = std::min(target.size(), samples.size_bytes());
    bytes -= bytes % frameBytes;
    if (bytes > 0) { // an empty target has no address to copy to
        std::memcpy(target.data(), samples.data(), bytes);
    }
    return bytes;
}

// The device thread of one open scripted device.
class ScriptedInStream final : public WaveInStream {
public:
    // The thread starts in the body, after State and Core are bound. OpenInput builds this object
    // while holding the script's lock, so the thread's first lock waits until the open has
    // returned.
    ScriptedInStream(Script& script, WaveInCore& core) : State(script), Core(core) {
        Thread = std::thread([this] { DeviceThread(); });
    }

    // The join happens outside the lock, because the device thread needs that lock to see Quit and
    // leave. Only then is the device marked closed; CloseCount therefore counts stream
    // destructions.
    ~ScriptedInStream() override {
        {
            std::lock_guard lock(State.Mutex);
            State.Quit = true;
        }
        State.Changed.notify_all();
        Thread.join();
        std::lock_guard lock(State.Mutex);
        State.Quit = false;
        State.Core = nullptr;
        State.Started = false;
        ++State.CloseCount;
        State.Changed.notify_all();
    }

    // Clearing HeadTracked makes the feed and stall clocks start from the first pass after the
    // start, not from a time before it.
    MMRESULT Start(std::string& detail) override {
        std::lock_guard lock(State.Mutex);
        if (State.StartResult != MMSYSERR_NOERROR) {
            detail = State.StartText;
            return State.StartResult;
        }
        State.Started = true;
        State.HeadTracked = false;
        State.Changed.notify_all();
        return MMSYSERR_NOERROR;
    }

    void Stop() override {
        // Steps run under the lock, so once it is ours no step is half done, and none touches
        // the core again until Start.
        std::lock_guard lock(State.Mutex);
        State.Started = false;
        State.HeadTracked = false;
    }

    // With a failing AddResult, SetAddBufferResult(err, 2) admits the next two buffers and fails
    // the third and every later one. AddCalls counts every call, admitted or not.
    MMRESULT AdmitBuffer(std::string& /*detail*/) override {
        std::lock_guard lock(State.Mutex);
        ++State.AddCalls;
        if (State.AddResult == MMSYSERR_NOERROR) {
            return MMSYSERR_NOERROR;
        }
        if (State.AddSuccessesLeft > 0) {
            --State.AddSuccessesLeft;
            return MMSYSERR_NOERROR;
        }
        return State.AddResult;
    }

    // Wakes the device thread, which may be waiting for a held buffer, and any WaitForHeldBuffers
    // caller.
    void BufferAdded() override {
        std::lock_guard lock(State.Mutex);
        State.Changed.notify_all();
    }

private:
    // Holds the script's lock for its whole life except while waiting. After each action it
    // notifies the waiters and loops at once, since more may already be due. It waits with no
    // deadline when nothing timed is pending.
    void DeviceThread() {
        std::unique_lock lock(State.Mutex);
        while (!State.Quit) {
            Clock::time_point wake = Clock::time_point::max();
            if (Progress(wake)) {
                State.Changed.notify_all();
                continue;
            }
            if (wake == Clock::time_point::max()) {
                State.Changed.wait(lock);
            } else {
                State.Changed.wait_until(lock, wake);
            }
        }
    }

    // Does one thing that is due; false (with the time of the next due thing in wake) when
    // nothing is.
    bool Progress(Clock::time_point& wake) {
        const Clock::time_point now = Clock::now();
        // A failed core counts as not running, so Vanish and Deliver do not act after a failure.
        const bool running = State.Started && !Core.Failed();
        const bool holding = running && Core.HeldCount() > 0;
        if (!holding) {
            State.HeadTracked = false;
        } else if (!State.HeadTracked || State.TrackedHead != Core.HeadIndex()) {
            State.HeadTracked = true;
            State.TrackedHead = Core.HeadIndex();
            State.HeadSince = now;
        }

        // Only the front step is tried. A step that is waiting holds back every later step, and it
        // also holds back feeding, which runs only when the queue is empty.
        if (!State.Steps.empty()) {
            Step& step = State.Steps.front();
            switch (step.What) {
            // Feed and StopFeeding take effect whatever the device's state.
            case Step::Kind::Feed:
                State.Feeding = true;
                State.FeedSource = std::move(step.Source);
                State.FeedRealTime = step.RealTime;
                State.FeedPerBuffer = step.PerBuffer;
                State.FeedIndex = 0;
                State.Steps.pop_front();
                return true;
            case Step::Kind::StopFeeding:
                State.Feeding = false;
                State.FeedSource = nullptr;
                State.Steps.pop_front();
                return true;
            case Step::Kind::Vanish:
                if (!running) {
                    break;
                }
                Core.Fail(step.Reason.c_str());
                State.Steps.pop_front();
                return true;
            case Step::Kind::CompleteNext:
                if (!holding) {
                    break;
                }
                CompleteWith(step.Samples);
                State.Steps.pop_front();
                return true;
            case Step::Kind::Deliver:
                if (!running) {
                    break;
                }
                DeliverAll(step.Samples);
                State.Steps.pop_front();
                return true;
            }
        } else if (State.Feeding && holding) {
            // A fed buffer is filled once its delay has passed since HeadSince; until then, wake
            // is set to that time.
            const Clock::time_point due = State.HeadSince + FeedDelay();
            if (now >= due) {
                FeedHead();
                return true;
            }
            wake = due;
        }

        // This check also runs while a step is waiting, so a CompleteNext that never gets its
        // samples in still fails the device after the timeout. wake becomes the earlier of the
        // feed and stall deadlines.
        if (holding && State.StallTimeout.count() > 0) {
            const Clock::time_point due = State.HeadSince + State.StallTimeout;
            if (now >= due) {
                Core.Fail("it stopped delivering samples");
                return true;
            }
            wake = std::min(wake, due);
        }
        return false;
    }

    std::chrono::microseconds FeedDelay() const {
        if (!State.FeedRealTime) {
            return State.FeedPerBuffer;
        }
        // Example: 16384 bytes of head space with BlockAlign 2 give 8192 frames; at 22050 Hz that
        // is 8192 × 1 000 000 / 22050 = 371519 µs. The max with 1 avoids dividing by a zero rate.
        const std::size_t frames = Core.HeadSpace().size() / Core.BlockAlign();
        return std::chrono::microseconds(frames * 1'000'000 / std::max<DWORD>(State.SampleRate, 1));
    }

    // A short copy completes the head explicitly: 100 samples into an 8192-byte mono head give 200
    // bytes and a short buffer, and an empty span completes it with 0 bytes. A copy that fills the
    // space relies on HeadFilled to return the buffer, as DeliverAll does.
    void CompleteWith(std::span<const std::int16_t> samples) {
        const std::span<char> space = Core.HeadSpace();
        const std::size_t bytes = CopyFrames(space, samples, Core.BlockAlign());
        if (bytes < space.size()) {
            Core.HeadFilled(bytes);
            Core.CompleteHead();
        } else {
            Core.HeadFilled(bytes);
        }
        State.HeadTracked = false;
    }

    // Example: two held 8-byte mono buffers and 10 samples. The first buffer takes 4 samples and
    // the second takes 4; then no space is held, the copy yields 0 bytes, and the last 2 samples
    // are dropped.
    void DeliverAll(std::span<const std::int16_t> samples) {
        while (!samples.empty()) {
            const std::span<char> space = Core.HeadSpace();
            const std::size_t bytes = CopyFrames(space, samples, Core.BlockAlign());
            if (bytes == 0) {
                break; // nothing held: the rest is lost, as with a sound card
            }
            Core.HeadFilled(bytes);
            // Advances past the samples that were used: bytes / 2.
            samples = samples.subspan(bytes / sizeof(std::int16_t));
        }
        State.HeadTracked = false;
    }

    // The scratch buffer starts as zeros sized to the unfilled space, so an empty generator, or
    // one that writes only part of it, leaves silence in the rest.
    void FeedHead() {
        const std::span<char> space = Core.HeadSpace();
        std::vector<std::int16_t>& scratch = State.FeedScratch;
        scratch.assign(space.size() / sizeof(std::int16_t), 0);
        if (State.FeedSource) {
            State.FeedSource(scratch, State.FeedIndex);
        }
        ++State.FeedIndex;
        Core.HeadFilled(CopyFrames(space, scratch, Core.BlockAlign()));
        State.HeadTracked = false;
    }

    Script& State;
    WaveInCore& Core;
    // Declared last; the thread it runs uses State and Core.
    std::thread Thread;
};

class ScriptedBackend final : public WaveBackend {
public:
    // The checks run in this order: the scripted failure first, then the format, then the in-use
    // test. So with SetOpenResult set, even an 8-bit open gets the scripted result.
    MMRESULT OpenInput(const WAVEFORMATEX& format, WaveInCore& core,
                       std::unique_ptr<WaveInStream>& stream, std::string& detail) override {
        std::lock_guard lock(State.Mutex);
        if (State.OpenResult != MMSYSERR_NOERROR) {
            detail = State.OpenText;
            return State.OpenResult;
        }
        if (format.wBitsPerSample != 16) {
            detail = "The sound input device cannot record in this format: the scripted device "
                     "records 16-bit samples only";
            return WAVERR_BADFORMAT;
        }
        if (State.Core != nullptr) {
            detail = "The sound input device is already in use: the scripted device is open";
            return MMSYSERR_ALLOCATED;
        }
        // The device counts as open from here, but stays stopped until Start.
        State.Core = &core;
        State.SampleRate = format.nSamplesPerSec;
        State.Started = false;
        State.HeadTracked = false;
        ++State.OpenCount;
        stream = std::make_unique<ScriptedInStream>(State, core);
        return MMSYSERR_NOERROR;
    }

    MMRESULT InputCaps(WAVEINCAPS& caps, std::string& /*detail*/) override {
        std::lock_guard lock(State.Mutex);
        caps = State.InputCaps;
        return State.InputCapsResult;
    }

    MMRESULT OutputCaps(WAVEOUTCAPS& caps, std::string& /*detail*/) override {
        std::lock_guard lock(State.Mutex);
        caps = State.OutputCaps;
        return State.OutputCapsResult;
    }

    // Detail text is given only for MMSYSERR_NOTSUPPORTED; the other results leave detail as it
    // was.
    MMRESULT OutputVolume(DWORD& volume, std::string& detail) override {
        std::lock_guard lock(State.Mutex);
        if (State.VolumeResult == MMSYSERR_NOTSUPPORTED) {
            detail = "The sound output has no readable volume control";
        }
        volume = State.Volume;
        return State.VolumeResult;
    }

    // The reference is used outside the lock; the control object reads its counters with load().
    WaveInStatistics& Statistics() override { return State.Counts; }

    Script State;
};

// A single function-local static, built on first use and kept until the program exits, so a device
// left open keeps its backend and script.
ScriptedBackend& TheBackend() {
    static ScriptedBackend backend;
    return backend;
}
Script& TheScript() {
    return TheBackend().State;
}

// Every accessor of the control object: runs `use` on the script under its lock and returns
// what it returns.
template <class Use> auto Locked(Use use) {
    Script& script = TheScript();
    std::lock_guard lock(script.Mutex);
    return use(script);
}

// Changes that a waiting device thread must notice: made under the lock, announced after it.
template <class Change> void LockedAndAnnounced(Change change) {
    Locked(change);
    TheScript().Changed.notify_all();
}

void Append(Step step) {
    LockedAndAnnounced([&](Script& script) { script.Steps.push_back(std::move(step)); });
}

} // namespace

// ControlExists is claimed first, so a second object throws before it touches the backend. It is
// given back if the install is refused. The reset and the counter baselines come after the install
// succeeds.
ScriptedWaveDevice::ScriptedWaveDevice() {
    Locked([](Script& script) {
        if (script.ControlExists) {
            throw std::logic_error("only one ScriptedWaveDevice may exist at a time");
        }
        script.ControlExists = true;
    });
    // Outside the script's lock: the front end takes its own lock first, then the script's.
    if (!InstallWaveBackend(&TheBackend())) {
        Locked([](Script& script) { script.ControlExists = false; });
        throw std::logic_error("an input device of another backend is still open");
    }
    Locked([](Script& script) {
        script.ResetBehaviour();
        script.OpenCount = 0;
        script.CloseCount = 0;
        script.AddCalls = 0;
        script.CompletedBase = script.Counts.Completed.load();
        script.ViolationsBase = script.Counts.Violations.load();
    });
}

ScriptedWaveDevice::~ScriptedWaveDevice() {
    // The notify wakes a waiting device thread so that it sees the emptied script.
    LockedAndAnnounced([](Script& script) {
        script.ResetBehaviour();
        script.ControlExists = false;
    });
    // A refusal, while a device is still open, leaves the scripted backend installed.
    RestoreSystemInput();
}

bool ScriptedWaveDevice::RestoreSystemInput() {
    // Outside the script's lock, as when installing.
    return InstallWaveBackend(nullptr);
}

void ScriptedWaveDevice::SetOpenResult(MMRESULT result, std::string text) {
    Locked([&](Script& script) {
        script.OpenResult = result;
        script.OpenText = std::move(text);
    });
}

void ScriptedWaveDevice::SetAddBufferResult(MMRESULT result, std::int32_t successesFirst) {
    Locked([&](Script& script) {
        script.AddResult = result;
        // A negative count is treated as 0.
        script.AddSuccessesLeft = std::max(successesFirst, 0);
    });
}

void ScriptedWaveDevice::SetStartResult(MMRESULT result, std::string text) {
    Locked([&](Script& script) {
        script.StartResult = result;
        script.StartText = std::move(text);
    });
}

void ScriptedWaveDevice::SetInputCaps(const WAVEINCAPS& caps, MMRESULT result) {
    Locked([&](Script& script) {
        script.InputCaps = caps;
        script.InputCapsResult = result;
    });
}

void ScriptedWaveDevice::SetOutputCaps(const WAVEOUTCAPS& caps, MMRESULT result) {
    Locked([&](Script& script) {
        script.OutputCaps = caps;
        script.OutputCapsResult = result;
    });
}

void ScriptedWaveDevice::SetVolume(DWORD volume, MMRESULT result) {
    Locked([&](Script& script) {
        script.Volume = volume;
        script.VolumeResult = result;
    });
}

void ScriptedWaveDevice::SetStallTimeout(std::chrono::milliseconds timeout) {
    // Announced because the device thread's wait deadline depends on the timeout; the other
    // setters are read only when the program makes its calls.
    LockedAndAnnounced([&](Script& script) { script.StallTimeout = timeout; });
}

void ScriptedWaveDevice::CompleteNext(std::span<const std::int16_t> samples) {
    Step step;
    step.What = Step::Kind::CompleteNext;
    // The samples are copied into the step, since the span need not outlive this call.
    step.Samples.assign(samples.begin(), samples.end());
    Append(std::move(step));
}

void ScriptedWaveDevice::Deliver(std::span<const std::int16_t> samples) {
    Step step;
    step.What = Step::Kind::Deliver;
    step.Samples.assign(samples.begin(), samples.end());
    Append(std::move(step));
}

void ScriptedWaveDevice::Feed(Generator generator, Pace pace) {
    Step step;
    step.What = Step::Kind::Feed;
    step.Source = std::move(generator);
    step.RealTime = pace == Pace::RealTime;
    Append(std::move(step));
}

void ScriptedWaveDevice::Feed(Generator generator, std::chrono::microseconds perBuffer) {
    Step step;
    step.What = Step::Kind::Feed;
    step.Source = std::move(generator);
    // A negative interval is treated as zero.
    step.PerBuffer = std::max(perBuffer, std::chrono::microseconds(0));
    Append(std::move(step));
}

void ScriptedWaveDevice::StopFeeding() {
    Step step;
    step.What = Step::Kind::StopFeeding;
    Append(std::move(step));
}

void ScriptedWaveDevice::Vanish(std::string reason) {
    Step step;
    step.What = Step::Kind::Vanish;
    step.Reason = std::move(reason);
    Append(std::move(step));
}

void ScriptedWaveDevice::ClearScript() {
    // Unlike ResetBehaviour, this keeps every result setting.
    Locked([](Script& script) {
        script.Steps.clear();
        script.Feeding = false;
        script.FeedSource = nullptr;
    });
}

std::int32_t ScriptedWaveDevice::HeldBuffers() const {
    return Locked([](const Script& script) {
        // Asks the core while holding the script's lock, which is also the lock under which the
        // core pointer is set and cleared.
        return script.Core == nullptr ? 0 : static_cast<std::int32_t>(script.Core->HeldCount());
    });
}

std::int64_t ScriptedWaveDevice::CompletedBuffers() const {
    // Subtracts the baselines taken at construction.
    return Locked([](const Script& s) { return s.Counts.Completed.load() - s.CompletedBase; });
}

std::int64_t ScriptedWaveDevice::Violations() const {
    return Locked([](const Script& s) { return s.Counts.Violations.load() - s.ViolationsBase; });
}

std::int32_t ScriptedWaveDevice::OpenCount() const {
    return Locked([](const Script& script) { return script.OpenCount; });
}

std::int32_t ScriptedWaveDevice::CloseCount() const {
    return Locked([](const Script& script) { return script.CloseCount; });
}

bool ScriptedWaveDevice::IsOpen() const {
    return Locked([](const Script& script) { return script.Core != nullptr; });
}

bool ScriptedWaveDevice::IsStarted() const {
    return Locked([](const Script& script) { return script.Started; });
}

std::int32_t ScriptedWaveDevice::PendingSteps() const {
    return Locked([](const Script& s) { return static_cast<std::int32_t>(s.Steps.size()); });
}

std::int32_t ScriptedWaveDevice::AddBufferCalls() const {
    return Locked([](const Script& script) { return script.AddCalls; });
}

bool ScriptedWaveDevice::WaitUntilScriptDone(std::chrono::milliseconds timeout) const {
    Script& script = TheScript();
    std::unique_lock lock(script.Mutex);
    // Relies on the device thread's notify after each step; the predicate is checked under the
    // lock, so a step that finishes just before the wait still counts.
    return script.Changed.wait_for(lock, timeout, [&] { return script.Steps.empty(); });
}

bool ScriptedWaveDevice::WaitForHeldBuffers(std::int32_t count,
                                            std::chrono::milliseconds timeout) const {
    Script& script = TheScript();
    std::unique_lock lock(script.Mutex);
    return script.Changed.wait_for(lock, timeout, [&] {
        // Returns false when no device is open at the timeout, whatever count was asked for.
        return script.Core != nullptr &&
               static_cast<std::int32_t>(script.Core->HeldCount()) >= count;
    });
}
