// The waveform-audio layer's contract, driven through the scripted device: what the capture
// cycle relies on (order, release, close, reset), what happens when a device fails, and the
// checks the front end makes for every backend.
#include "testing/wave/ScriptedWaveDevice.h"
#include "platform/wave/WaveAudio.h"
#include "tests/platform/wave/CompletionRecorder.h"
#include "tests/platform/wave/WaveTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

namespace {

using namespace std::chrono_literals;

// Every wait in this file, whether on recorder messages, script completion or a buffer's release,
// is bounded by this value, so a passing run returns long before it.
constexpr auto kWait = 5s; // only ever reached when something is broken

// Each test starts with the scripted device open on the wave mapper in the program's format, with
// completions posted to the recorder's window. The tests drive the device through the public wave
// calls and read back what it did through the Scripted member.
class ScriptedCapture : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, so no test runs against a null handle.
        ASSERT_EQ(waveInOpen(&Device, WAVE_MAPPER, &kProgramFormat,
                             reinterpret_cast<DWORD_PTR>(Recorder.Window()), 0, CALLBACK_WINDOW),
                  MMSYSERR_NOERROR);
    }
    void TearDown() override {
        // Tests that close the device themselves leave IsOpen false and are skipped here. An open
        // device is reset before it is closed, because waveInClose answers WAVERR_STILLPLAYING
        // while the device still holds buffers.
        if (Scripted.IsOpen()) {
            waveInReset(Device);
            EXPECT_EQ(waveInClose(Device), MMSYSERR_NOERROR);
        }
    }

    // The first count buffers. They belong to the fixture so that they outlive whatever the
    // device still holds when a test ends (TearDown resets it).
    std::span<CaptureBuffer> Some(std::size_t count) { return std::span(Buffers).first(count); }

    // Declared first, so it exists before SetUp opens the device and is destroyed after Buffers
    // and the recorder.
    ScriptedWaveDevice Scripted;
    CompletionRecorder Recorder;
    // Tests that reopen the device overwrite this handle, and TearDown closes whichever handle is
    // current.
    HWAVEIN Device = nullptr;
    // One more than the 32 the device accepts, so the queue-limit test has a buffer to be refused.
    std::array<CaptureBuffer, 33> Buffers;
};

TEST_F(ScriptedCapture, BuffersCompleteInQueueOrderWithTheirSamples) {
    // All three buffers are queued before the start, so the device holds them in this order.
    const std::span<CaptureBuffer> buffers = Some(3);
    for (CaptureBuffer& buffer : buffers) {
        ASSERT_EQ(buffer.Queue(Device), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(Device), MMSYSERR_NOERROR);
    for (int i = 0; i < 3; ++i) {
        // Each CompleteNext fills the oldest held buffer. A ramp starting at i * 10000 gives
        // buffer 1 the values 10000, 10001 and so on.
        Scripted.CompleteNext(Ramp(i * 10000, kBufferSamples));
    }
    ASSERT_TRUE(Recorder.WaitFor(3, kWait));

    const std::vector<RecordedMessage> messages = Recorder.Messages();
    ASSERT_EQ(messages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages[i].Window, Recorder.Window());
        EXPECT_EQ(messages[i].Msg, MM_WIM_DATA);
        // The message carries the device handle in WParam and the completed header's address in
        // LParam, in queue order.
        EXPECT_EQ(messages[i].WParam, reinterpret_cast<WPARAM>(Device));
        EXPECT_EQ(messages[i].LParam, buffers[i].Address());
        const WAVEHDR& header = buffers[i].Header;
        // The mask checks three flags at once: INQUEUE is cleared while DONE and PREPARED stay
        // set, so the caller must still unprepare the header.
        EXPECT_EQ(header.dwFlags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED),
                  WHDR_DONE | WHDR_PREPARED);
        EXPECT_EQ(header.dwBytesRecorded, header.dwBufferLength);
        const std::vector<std::int16_t> expected =
            Ramp(static_cast<std::int32_t>(i) * 10000, kBufferSamples);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffers[i].Samples.begin()));
    }
    // No buffer is left with the device, and none of the header misuse counted in
    // HeadersTheDeviceHoldsAreRefusedAndCounted happened.
    EXPECT_EQ(Scripted.HeldBuffers(), 0);
    EXPECT_EQ(Scripted.Violations(), 0);
}

// The program's busy wait ends only because the device thread fills the buffer meanwhile.
TEST_F(ScriptedCapture, UnprepareAnswersStillPlayingUntilTheDeviceFillsTheBuffer) {
    CaptureBuffer& buffer = Buffers[0];
    ASSERT_EQ(buffer.Queue(Device), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(Device), MMSYSERR_NOERROR);
    // Each refusal leaves the buffer with the device, so repeated calls keep answering
    // WAVERR_STILLPLAYING and HeldBuffers stays at 1.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(waveInUnprepareHeader(Device, &buffer.Header, sizeof buffer.Header),
                  WAVERR_STILLPLAYING);
    }
    EXPECT_EQ(Scripted.HeldBuffers(), 1);

    // The ramp starts at 7, so the buffer must read 7 first and 7 + kBufferSamples - 1 last.
    Scripted.CompleteNext(Ramp(7, kBufferSamples));
    // The device thread fills the buffer after CompleteNext returns, so the unprepare gets up to
    // kWait instead of a single call.
    EXPECT_EQ(UnprepareWhenReleased(Device, buffer.Header, kWait), MMSYSERR_NOERROR);
    EXPECT_EQ(buffer.Header.dwFlags & (WHDR_PREPARED | WHDR_INQUEUE), 0u);
    EXPECT_EQ(buffer.Samples.front(), 7);
    EXPECT_EQ(buffer.Samples.back(), static_cast<std::int16_t>(7 + kBufferSamples - 1));
}

// Two buffers circulating as the capture cycle keeps them, for many blocks.
TEST_F(ScriptedCapture, TwoBuffersCirculateForManyBlocks) {
    const std::span<CaptureBuffer> buffers = Some(2);
    for (CaptureBuffer& buffer : buffers) {
        ASSERT_EQ(buffer.Queue(Device), MMSYSERR_NOERROR);
    }
    // No CompleteNext is scripted here. The generator gets each block's index and writes it into
    // every sample, so block n's buffer must read n from front to back.
    Scripted.Feed([](std::span<std::int16_t> samples, std::int64_t index) {
        std::fill(samples.begin(), samples.end(), static_cast<std::int16_t>(index));
    });
    ASSERT_EQ(waveInStart(Device), MMSYSERR_NOERROR);

    constexpr int kBlocks = 300;
    int current = 0;
    // The loop waits for the current buffer, checks it and queues it again, then switches to the
    // other one. The other buffer stays queued meanwhile, which is how the capture cycle keeps the
    // device supplied.
    for (int block = 0; block < kBlocks; ++block) {
        CaptureBuffer& buffer = buffers[current];
        ASSERT_EQ(UnprepareWhenReleased(Device, buffer.Header, kWait), MMSYSERR_NOERROR)
            << "block " << block;
        ASSERT_EQ(buffer.Samples.front(), static_cast<std::int16_t>(block));
        ASSERT_EQ(buffer.Samples.back(), static_cast<std::int16_t>(block));
        ASSERT_EQ(buffer.Queue(Device), MMSYSERR_NOERROR);
        // Toggles between 0 and 1.
        current = 1 - current;
    }
    // The messages can trail the loop, so the test waits for all 300 before reading them. The
    // buffers then alternate in the message order, which the next loop checks.
    ASSERT_TRUE(Recorder.WaitFor(kBlocks, kWait));
    const std::vector<RecordedMessage> messages = Recorder.Messages();
    for (int block = 0; block < kBlocks; ++block) {
        ASSERT_EQ(messages[block].LParam, buffers[block % 2].Address()) << "block " << block;
    }
    EXPECT_EQ(Scripted.Violations(), 0);
}

TEST_F(ScriptedCapture, ShortBufferReadsAsSilenceBeyondWhatWasRecorded) {
    CaptureBuffer& buffer = Buffers[0];
    ASSERT_EQ(buffer.Queue(Device), MMSYSERR_NOERROR);
    // The fill comes after queueing, so any zero in the tail must have been written when the
    // buffer completed and cannot be left over.
    std::fill(buffer.Samples.begin(), buffer.Samples.end(), std::int16_t{0x5555}); // stale block
    ASSERT_EQ(waveInStart(Device), MMSYSERR_NOERROR);
    // A ramp of 100 samples starting at 1 ends with 100 at index 99. At two bytes a sample that
    // makes 200 recorded bytes.
    Scripted.CompleteNext(Ramp(1, 100));
    ASSERT_EQ(UnprepareWhenReleased(Device, buffer.Header, kWait), MMSYSERR_NOERROR);

    EXPECT_EQ(buffer.Header.dwBytesRecorded, 200u);
    EXPECT_EQ(buffer.Samples[99], 100);
    // Everything past what was recorded reads as silence, not as the stale 0x5555 filler.
    EXPECT_TRUE(std::all_of(buffer.Samples.begin() + 100, buffer.Samples.end(),
                            [](std::int16_t sample) { return sample == 0; }));
}

TEST_F(ScriptedCapture, DeliveredSamplesFillBuffersInTurnAndAreLostWithoutOne) {
    const std::span<CaptureBuffer> buffers = Some(2);
    ASSERT_EQ(buffers[0].Queue(Device), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(Device), MMSYSERR_NOERROR);
    // One buffer and a half of samples: the half has nowhere to go.
    Scripted.Deliver(Ramp(0, kBufferSamples + kBufferSamples / 2));
    // The whole delivery must be consumed before the buffer is checked; otherwise the lost half
    // could still be pending.
    ASSERT_TRUE(Scripted.WaitUntilScriptDone(kWait));
    ASSERT_EQ(UnprepareWhenReleased(Device, buffers[0].Header, kWait), MMSYSERR_NOERROR);
    EXPECT_EQ(buffers[0].Samples.back(), static_cast<std::int16_t>(kBufferSamples - 1));

    // In the second round both buffers are queued. The kBufferSamples + 10 samples fill buffers[0]
    // and leave 10 samples, 20 bytes, in buffers[1].
    ASSERT_EQ(buffers[0].Queue(Device), MMSYSERR_NOERROR);
    ASSERT_EQ(buffers[1].Queue(Device), MMSYSERR_NOERROR);
    Scripted.Deliver(Ramp(20000, kBufferSamples + 10));
    ASSERT_EQ(UnprepareWhenReleased(Device, buffers[0].Header, kWait), MMSYSERR_NOERROR);
    // The delivery starts fresh at 20000, so nothing from the earlier overflow was kept for this
    // buffer.
    EXPECT_EQ(buffers[0].Samples.front(), 20000); // nothing of the lost half
    ASSERT_TRUE(Scripted.WaitUntilScriptDone(kWait));
    // The partly filled buffers[1] stays with the device until something returns it.
    EXPECT_EQ(Scripted.HeldBuffers(), 1);
    ASSERT_EQ(waveInStop(Device), MMSYSERR_NOERROR); // returns the ten samples
    ASSERT_EQ(UnprepareWhenReleased(Device, buffers[1].Header, kWait), MMSYSERR_NOERROR);
    EXPECT_EQ(buffers[1].Header.dwBytesRecorded, 20u);
    // Its first sample continues the ramp exactly where buffers[0] ended.
    EXPECT_EQ(buffers[1].Samples[0], static_cast<std::int16_t>(20000 + kBufferSamples));
}

TEST_F(ScriptedCapture, StopReturnsAPartlyFilledBufferAndKeepsEmptyOnes) {
    const std::span<CaptureBuffer> buffers = Some(3);
    for (CaptureBuffer& buffer : buffers) {
        ASSERT_EQ(buffer.Queue(Device), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(Device), MMSYSERR_NOERROR);
    // The 100 samples land in buffers[0] only. buffers[1] and buffers[2] stay empty.
    Scripted.Deliver(Ramp(0, 100));
    ASSERT_TRUE(Scripted.WaitUntilScriptDone(kWait));

    // Stop returns the partly filled buffers[0] with one message and keeps the two empty buffers
    // held.
    ASSERT_EQ(waveInStop(Device), MMSYSERR_NOERROR);
    ASSERT_TRUE(Recorder.WaitFor(1, kWait));
    EXPECT_EQ(buffers[0].Header.dwBytesRecorded, 200u);
    EXPECT_EQ(Scripted.HeldBuffers(), 2);

    // A stopped device fills nothing; the script waits for the restart.
    Scripted.CompleteNext(Ramp(500, kBufferSamples));
    // While the device is stopped, the scripted completion waits, so buffers[1] is still held.
    EXPECT_EQ(waveInUnprepareHeader(Device, &buffers[1].Header, sizeof(WAVEHDR)),
              WAVERR_STILLPLAYING);
    // The restart lets the pending completion fill buffers[1] with the ramp starting at 500.
    // buffers[2] stays held until TearDown resets the device.
    ASSERT_EQ(waveInStart(Device), MMSYSERR_NOERROR);
    ASSERT_EQ(UnprepareWhenReleased(Device, buffers[1].Header, kWait), MMSYSERR_NOERROR);
    EXPECT_EQ(buffers[1].Samples[0], 500);
    EXPECT_EQ(Scripted.HeldBuffers(), 1);
}

// The bounded wait the window uses for a buffer, in each state the buffer can be in.
struct WaitCase {
    // Used by PrintTo and by the test-name generator below, so it must be a valid identifier
    // fragment.
    const char* Name;
    // Arranges the state; returns the result the wait must give.
    std::function<MMRESULT(ScriptedWaveDevice&, HWAVEIN, CaptureBuffer&)> Arrange;
};

// GoogleTest finds this through argument-dependent lookup and prints the case name in failure
// messages instead of raw bytes.
void PrintTo(const WaitCase& waitCase, std::ostream* out) {
    *out << waitCase.Name;
}

// Gets the open device from ScriptedCapture and the case from the parameter interface.
class WaitForRelease : public ScriptedCapture, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitForRelease, EndsWhenTheDeviceLetsGoOrTheTimeIsUp) {
    CaptureBuffer& buffer = Some(1)[0];
    ASSERT_EQ(buffer.Queue(Device), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(Device), MMSYSERR_NOERROR);
    // Arrange runs after the buffer is queued and the device started, so every case acts on a
    // buffer the device holds.
    const MMRESULT expected = GetParam().Arrange(Scripted, Device, buffer);
    // For the FilledWhileWaiting case to pass, the bound given here must outlast that case's
    // scripted delay.
    EXPECT_EQ(waveInUnprepareHeaderWait(Device, &buffer.Header, sizeof(WAVEHDR), 200), expected);
    // A release shows in two places: the header is no longer prepared, and the device holds
    // nothing. A refusal leaves the buffer prepared and held, and TearDown's reset returns it.
    const bool released = expected == MMSYSERR_NOERROR;
    EXPECT_EQ((buffer.Header.dwFlags & WHDR_PREPARED) == 0, released);
    EXPECT_EQ(Scripted.HeldBuffers(), released ? 0 : 1);
}

const WaitCase kWaitCases[] = {
    {"NeverFilled",
     [](ScriptedWaveDevice&, HWAVEIN, CaptureBuffer&) -> MMRESULT { return WAVERR_STILLPLAYING; }},
    {"FilledWhileWaiting", // the device thread completes it a moment after the wait began
     [](ScriptedWaveDevice& scripted, HWAVEIN, CaptureBuffer&) -> MMRESULT {
         // The release comes only after the wait has started, so success proves the wait keeps
         // checking and does not give up after one try.
         scripted.Feed({}, std::chrono::milliseconds(50));
         return MMSYSERR_NOERROR;
     }},
    {"FilledBefore",
     [](ScriptedWaveDevice& scripted, HWAVEIN, CaptureBuffer&) -> MMRESULT {
         scripted.CompleteNext(Ramp(1, kBufferSamples));
         // Waiting for the script first means the buffer is already released when the bounded wait
         // begins.
         scripted.WaitUntilScriptDone(kWait);
         return MMSYSERR_NOERROR;
     }},
    {"Reset",
     [](ScriptedWaveDevice&, HWAVEIN device, CaptureBuffer&) -> MMRESULT {
         // Reset hands back every held buffer before it returns, as
         // CloseIsRefusedWhileQueuedAndResetReturnsEveryBufferAtOnce checks.
         waveInReset(device);
         return MMSYSERR_NOERROR;
     }},
    {"DeviceVanished",
     [](ScriptedWaveDevice& scripted, HWAVEIN, CaptureBuffer&) -> MMRESULT {
         // Vanishing returns the held buffers, so the wait succeeds even though no samples came.
         scripted.Vanish();
         return MMSYSERR_NOERROR;
     }},
};

// Test names become States/WaitForRelease.EndsWhenTheDeviceLetsGoOrTheTimeIsUp/<Name>.
INSTANTIATE_TEST_SUITE_P(States, WaitForRelease, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ScriptedCapture, WaitOnAClosedDeviceEndsAtOnce) {
    // The device is closed first, so the handle is stale by the time the wait is called.
    ASSERT_EQ(waveInClose(Device), MMSYSERR_NOERROR);
    CaptureBuffer& buffer = Some(1)[0];
    buffer.Arm();
    // With a bound this long the test would stall if the wait did not end at once, so the result
    // has to come from the handle check.
    EXPECT_EQ(waveInUnprepareHeaderWait(Device, &buffer.Header, sizeof(WAVEHDR), 60000),
              MMSYSERR_INVALHANDLE);
}

TEST_F(ScriptedCapture, CloseIsRefusedWhileQueuedAndResetReturnsEveryBufferAtOnce) {
    const std::span<CaptureBuffer> buffers = Some(3);
    for (CaptureBuffer& buffer : buffers) {
        ASSERT_EQ(buffer.Queue(Device), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(Device), MMSYSERR_NOERROR);
    // The close is refused while buffers are queued, and the device stays open.
    EXPECT_EQ(waveInClose(Device), WAVERR_STILLPLAYING);
    EXPECT_TRUE(Scripted.IsOpen());

    ASSERT_EQ(waveInReset(Device), MMSYSERR_NOERROR);
    // Returned before waveInReset came back, each with its message, in order.
    EXPECT_EQ(Scripted.HeldBuffers(), 0);
    ASSERT_TRUE(Recorder.WaitFor(3, kWait));
    const std::vector<RecordedMessage> messages = Recorder.Messages();
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(messages[i].LParam, buffers[i].Address());
        // Returned buffers are marked DONE and no longer INQUEUE, and they report zero recorded
        // bytes.
        EXPECT_EQ(buffers[i].Header.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
        EXPECT_EQ(buffers[i].Header.dwBytesRecorded, 0u);
        // Each header has to be unprepared after the reset; only then does the close below
        // succeed.
        EXPECT_EQ(waveInUnprepareHeader(Device, &buffers[i].Header, sizeof(WAVEHDR)),
                  MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveInClose(Device), MMSYSERR_NOERROR);
    EXPECT_FALSE(Scripted.IsOpen());
    // On a closed device the program's wait ends at once.
    EXPECT_EQ(waveInUnprepareHeader(Device, &buffers[0].Header, sizeof(WAVEHDR)),
              MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(Device), MMSYSERR_INVALHANDLE);
}

TEST_F(ScriptedCapture, VanishingDeviceReturnsHeldBuffersAndFailsTheNextAdd) {
    const std::span<CaptureBuffer> buffers = Some(2);
    for (CaptureBuffer& buffer : buffers) {
        ASSERT_EQ(buffer.Queue(Device), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(Device), MMSYSERR_NOERROR);
    // Ten samples starting at 3 go into buffers[0] before the device disappears with the scripted
    // reason.
    Scripted.Deliver(Ramp(3, 10));
    Scripted.Vanish("USB cable pulled");
    ASSERT_TRUE(Recorder.WaitFor(2, kWait));

    // buffers[0] comes back with its 20 recorded bytes and buffers[1] comes back empty. The
    // unprepares below succeed because both buffers have been returned.
    EXPECT_EQ(buffers[0].Header.dwBytesRecorded, 20u);
    EXPECT_EQ(buffers[1].Header.dwBytesRecorded, 0u);
    for (CaptureBuffer& buffer : buffers) {
        EXPECT_EQ(waveInUnprepareHeader(Device, &buffer.Header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // Once the device has vanished, adding a buffer fails with MMSYSERR_NODRIVER, and the error
    // text ends with the reason given to Vanish.
    EXPECT_EQ(buffers[0].Queue(Device), MMSYSERR_NODRIVER);
    EXPECT_EQ(ErrorText(MMSYSERR_NODRIVER),
              "The sound input device stopped working: USB cable pulled");
    EXPECT_EQ(waveInStart(Device), MMSYSERR_NODRIVER);
    EXPECT_EQ(Scripted.HeldBuffers(), 0);
    // Closing a vanished device still succeeds and frees the handle. IsOpen is false afterwards,
    // so TearDown skips its own reset and close.
    EXPECT_EQ(waveInClose(Device), MMSYSERR_NOERROR);
}

TEST_F(ScriptedCapture, StalledDeviceReturnsHeldBuffersAfterItsStallTimeout) {
    // No samples are scripted in this test, so the device gives up after the 50 ms stall timeout
    // and returns both buffers.
    Scripted.SetStallTimeout(50ms);
    const std::span<CaptureBuffer> buffers = Some(2);
    for (CaptureBuffer& buffer : buffers) {
        ASSERT_EQ(buffer.Queue(Device), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(Device), MMSYSERR_NOERROR);
    ASSERT_EQ(UnprepareWhenReleased(Device, buffers[0].Header, kWait), MMSYSERR_NOERROR);
    ASSERT_EQ(UnprepareWhenReleased(Device, buffers[1].Header, kWait), MMSYSERR_NOERROR);
    // After the stall the device counts as gone, with its own reason in the error text.
    EXPECT_EQ(buffers[0].Queue(Device), MMSYSERR_NODRIVER);
    EXPECT_EQ(ErrorText(MMSYSERR_NODRIVER),
              "The sound input device stopped working: it stopped delivering samples");
}

// Touching a header the device holds would let the device write into a re-armed buffer.
TEST_F(ScriptedCapture, HeadersTheDeviceHoldsAreRefusedAndCounted) {
    CaptureBuffer& buffer = Buffers[0];
    ASSERT_EQ(buffer.Queue(Device), MMSYSERR_NOERROR);
    // Each refused call on a held header also counts as a violation; two calls give 2.
    EXPECT_EQ(waveInPrepareHeader(Device, &buffer.Header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInAddBuffer(Device, &buffer.Header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(Scripted.HeldBuffers(), 1);
    EXPECT_EQ(Scripted.Violations(), 2);

    // The device notices the cleared flags when it completes the buffer and counts a third
    // violation.
    buffer.Header.dwFlags = 0; // re-armed behind the device's back
    ASSERT_EQ(waveInStart(Device), MMSYSERR_NOERROR);
    Scripted.CompleteNext(Ramp(0, kBufferSamples));
    ASSERT_TRUE(Recorder.WaitFor(1, kWait));
    EXPECT_EQ(Scripted.Violations(), 3);
}

TEST_F(ScriptedCapture, BufferAdmissionFailsAfterTheScriptedSuccesses) {
    // One scripted success and then MMSYSERR_ERROR for every later add.
    Scripted.SetAddBufferResult(MMSYSERR_ERROR, 1);
    const std::span<CaptureBuffer> buffers = Some(2);
    EXPECT_EQ(buffers[0].Queue(Device), MMSYSERR_NOERROR);
    EXPECT_EQ(buffers[1].Queue(Device), MMSYSERR_ERROR);
    EXPECT_EQ(Scripted.HeldBuffers(), 1);
    // The refused add is counted as a call even though no buffer was taken.
    EXPECT_EQ(Scripted.AddBufferCalls(), 2);
    // Without a count, every later add gets the new result.
    Scripted.SetAddBufferResult(MMSYSERR_NOERROR);
    EXPECT_EQ(buffers[1].Queue(Device), MMSYSERR_NOERROR);
}

TEST_F(ScriptedCapture, StartFailsWithTheScriptedResultAndText) {
    Scripted.SetStartResult(MMSYSERR_NOTENABLED, "The sound driver could not be enabled: test");
    EXPECT_EQ(waveInStart(Device), MMSYSERR_NOTENABLED);
    // A failed start leaves the device stopped, and the scripted text becomes the error text for
    // that code.
    EXPECT_FALSE(Scripted.IsStarted());
    EXPECT_EQ(ErrorText(MMSYSERR_NOTENABLED), "The sound driver could not be enabled: test");
    Scripted.SetStartResult(MMSYSERR_NOERROR);
    EXPECT_EQ(waveInStart(Device), MMSYSERR_NOERROR);
    EXPECT_TRUE(Scripted.IsStarted());
}

TEST_F(ScriptedCapture, HandlesAreNeverReusedAndASecondOpenIsRefused) {
    HWAVEIN second = nullptr;
    // Only one device may be open at a time; a second open is refused with MMSYSERR_ALLOCATED
    // while the fixture's device is open.
    EXPECT_EQ(waveInOpen(&second, WAVE_MAPPER, &kProgramFormat, 0, 0, CALLBACK_NULL),
              MMSYSERR_ALLOCATED);
    ASSERT_EQ(waveInClose(Device), MMSYSERR_NOERROR);
    const HWAVEIN first = Device;
    // The reopen without a window gets a new handle, and TearDown closes it.
    ASSERT_EQ(waveInOpen(&Device, WAVE_MAPPER, &kProgramFormat, 0, 0, CALLBACK_NULL),
              MMSYSERR_NOERROR);
    EXPECT_NE(Device, first);
    // The old handle is not reused, so a call on it fails. OpenCount counts only the two
    // successful opens.
    EXPECT_EQ(waveInStart(first), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(Scripted.OpenCount(), 2);
    EXPECT_EQ(Scripted.CloseCount(), 1);
}

// Without a window the caller sees completion in the header's flags.
TEST_F(ScriptedCapture, WithoutWindowCompletionShowsInTheFlagsOnly) {
    ASSERT_EQ(waveInClose(Device), MMSYSERR_NOERROR);
    // Device id 0 is accepted here, unlike id 1 in AreCheckedBeforeTheDeviceIsTouched. With
    // CALLBACK_NULL no message is posted.
    ASSERT_EQ(waveInOpen(&Device, 0, &kProgramFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    CaptureBuffer& buffer = Buffers[0];
    ASSERT_EQ(buffer.Queue(Device), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(Device), MMSYSERR_NOERROR);
    Scripted.CompleteNext(Ramp(0, kBufferSamples));
    ASSERT_EQ(UnprepareWhenReleased(Device, buffer.Header, kWait), MMSYSERR_NOERROR);
    // Completion shows only in the header: WHDR_DONE is set and the recorder saw nothing.
    EXPECT_NE(buffer.Header.dwFlags & WHDR_DONE, 0u);
    EXPECT_TRUE(Recorder.Messages().empty());
}

// --- Opening ---

struct OpenFailureCase {
    // Becomes part of the generated test name.
    const char* Name;
    MMRESULT Result;
    // The text given to SetOpenResult along with the result.
    const char* ScriptedText;
    // What ErrorText must return for Result after the failed open.
    const char* ExpectedText;
};

void PrintTo(const OpenFailureCase& openCase, std::ostream* out) {
    *out << openCase.Name;
}

// No ScriptedCapture base, so nothing is opened in SetUp. Each test builds its own scripted device
// and scripts its open to fail.
class ScriptedOpen : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(ScriptedOpen, FailsWithTheScriptedResultAndText) {
    ScriptedWaveDevice scripted;
    scripted.SetOpenResult(GetParam().Result, GetParam().ScriptedText);
    HWAVEIN device = nullptr;
    EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &kProgramFormat, 0, 0, CALLBACK_WINDOW),
              GetParam().Result);
    EXPECT_EQ(ErrorText(GetParam().Result), GetParam().ExpectedText);
    // A failed open leaves the device closed and is not counted in OpenCount.
    EXPECT_FALSE(scripted.IsOpen());
    EXPECT_EQ(scripted.OpenCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Results, ScriptedOpen,
    ::testing::Values(
        OpenFailureCase{"NoDevice", MMSYSERR_NODRIVER, "No sound input device: Device unavailable",
                        "No sound input device: Device unavailable"},
        OpenFailureCase{"Busy", MMSYSERR_ALLOCATED, "", "The sound device is already in use"},
        OpenFailureCase{"BadFormat", WAVERR_BADFORMAT, "",
                        "The sound device cannot record in this format"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Argument checks, the same for every backend ---

class WaveInArguments : public ScriptedCapture {};

struct ArgumentCase {
    // Printed with each failing expectation, since every case runs in one test.
    const char* Name;
    MMRESULT Expected;
    // Gets the fixture's open device and a fresh buffer, and returns the result of the checked
    // call.
    std::function<MMRESULT(HWAVEIN device, CaptureBuffer& buffer)> Call;
};

WAVEFORMATEX FormatWith(const std::function<void(WAVEFORMATEX&)>& change) {
    // Starts from a copy of the program's format, so each case breaks only the fields its lambda
    // sets.
    WAVEFORMATEX format = kProgramFormat;
    change(format);
    return format;
}

MMRESULT OpenWith(const WAVEFORMATEX& format, DWORD flags = CALLBACK_NULL, UINT id = WAVE_MAPPER) {
    HWAVEIN device = nullptr;
    const MMRESULT result = waveInOpen(&device, id, &format, 0, 0, flags);
    // A format that is wrongly accepted is closed again at once; otherwise every later open would
    // fail with MMSYSERR_ALLOCATED instead of the result being checked.
    if (result == MMSYSERR_NOERROR) {
        waveInClose(device);
    }
    return result;
}

TEST_F(WaveInArguments, AreCheckedBeforeTheDeviceIsTouched) {
    // A handle that open never returned, for the calls that must reject unknown handles.
    const HWAVEIN stale = reinterpret_cast<HWAVEIN>(std::uintptr_t{0x1234});
    const std::vector<ArgumentCase> cases{
        {"open without handle", MMSYSERR_INVALPARAM,
         [](HWAVEIN, CaptureBuffer&) {
             return waveInOpen(nullptr, WAVE_MAPPER, &kProgramFormat, 0, 0, CALLBACK_NULL);
         }},
        {"open without format", MMSYSERR_INVALPARAM,
         [](HWAVEIN, CaptureBuffer&) {
             HWAVEIN device = nullptr;
             return waveInOpen(&device, WAVE_MAPPER, nullptr, 0, 0, CALLBACK_NULL);
         }},
        {"open device 1", MMSYSERR_BADDEVICEID,
         [](HWAVEIN, CaptureBuffer&) { return OpenWith(kProgramFormat, CALLBACK_NULL, 1); }},
        {"open with function callback", MMSYSERR_INVALFLAG,
         [](HWAVEIN, CaptureBuffer&) { return OpenWith(kProgramFormat, 0x00030000); }},
        {"open with unknown flag", MMSYSERR_INVALFLAG,
         [](HWAVEIN, CaptureBuffer&) { return OpenWith(kProgramFormat, CALLBACK_WINDOW | 0x8); }},
        {"float format", WAVERR_BADFORMAT,
         [](HWAVEIN, CaptureBuffer&) {
             return OpenWith(FormatWith([](WAVEFORMATEX& f) { f.wFormatTag = 3; }));
         }},
        {"no channels", WAVERR_BADFORMAT,
         [](HWAVEIN, CaptureBuffer&) {
             return OpenWith(FormatWith([](WAVEFORMATEX& f) { f.nChannels = 0; }));
         }},
        {"24 bits", WAVERR_BADFORMAT,
         [](HWAVEIN, CaptureBuffer&) {
             // The depth, block alignment and byte rate are changed together and agree with one
             // another, so only the depth itself can be the reason for rejection.
             return OpenWith(FormatWith([](WAVEFORMATEX& f) {
                 f.wBitsPerSample = 24;
                 f.nBlockAlign = 3;
                 f.nAvgBytesPerSec = 66150;
             }));
         }},
        {"rate 0", WAVERR_BADFORMAT,
         [](HWAVEIN, CaptureBuffer&) {
             return OpenWith(FormatWith([](WAVEFORMATEX& f) {
                 // The byte rate is zeroed together with the rate, so the two stay consistent and
                 // only the zero rate is tested.
                 f.nSamplesPerSec = 0;
                 f.nAvgBytesPerSec = 0;
             }));
         }},
        {"wrong block alignment", WAVERR_BADFORMAT,
         [](HWAVEIN, CaptureBuffer&) {
             // Only the block alignment is changed, so it disagrees with the rest of the format.
             return OpenWith(FormatWith([](WAVEFORMATEX& f) { f.nBlockAlign = 4; }));
         }},
        {"wrong byte rate", WAVERR_BADFORMAT,
         [](HWAVEIN, CaptureBuffer&) {
             return OpenWith(FormatWith([](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 22050; }));
         }},
        {"8 bits on the scripted device", WAVERR_BADFORMAT,
         [](HWAVEIN, CaptureBuffer&) {
             // A consistent 8-bit format that this scripted device refuses.
             return OpenWith(FormatWith([](WAVEFORMATEX& f) {
                 f.wBitsPerSample = 8;
                 f.nBlockAlign = 1;
                 f.nAvgBytesPerSec = 22050;
             }));
         }},
        {"prepare on unknown handle", MMSYSERR_INVALHANDLE,
         [stale](HWAVEIN, CaptureBuffer& b) {
             return waveInPrepareHeader(stale, &b.Header, sizeof(WAVEHDR));
         }},
        {"add on unknown handle", MMSYSERR_INVALHANDLE,
         [stale](HWAVEIN, CaptureBuffer& b) {
             return waveInAddBuffer(stale, &b.Header, sizeof(WAVEHDR));
         }},
        {"start on null handle", MMSYSERR_INVALHANDLE,
         [](HWAVEIN, CaptureBuffer&) { return waveInStart(nullptr); }},
        {"stop on unknown handle", MMSYSERR_INVALHANDLE,
         [stale](HWAVEIN, CaptureBuffer&) { return waveInStop(stale); }},
        {"reset on unknown handle", MMSYSERR_INVALHANDLE,
         [stale](HWAVEIN, CaptureBuffer&) { return waveInReset(stale); }},
        {"prepare without header", MMSYSERR_INVALPARAM,
         [](HWAVEIN d, CaptureBuffer&) { return waveInPrepareHeader(d, nullptr, 32); }},
        {"prepare with short size", MMSYSERR_INVALPARAM,
         [](HWAVEIN d, CaptureBuffer& b) { return waveInPrepareHeader(d, &b.Header, 16); }},
        {"unprepare with short size", MMSYSERR_INVALPARAM,
         [](HWAVEIN d, CaptureBuffer& b) { return waveInUnprepareHeader(d, &b.Header, 16); }},
        {"add unprepared", WAVERR_UNPREPARED,
         [](HWAVEIN d, CaptureBuffer& b) {
             // Arm is used without preparing the header, so the add must answer WAVERR_UNPREPARED.
             b.Arm();
             return waveInAddBuffer(d, &b.Header, sizeof(WAVEHDR));
         }},
        {"add without memory", MMSYSERR_INVALPARAM,
         [](HWAVEIN d, CaptureBuffer& b) {
             b.Arm();
             b.Header.lpData = nullptr;
             // The prepare's result is ignored; the add has to fail whatever the prepare did with
             // the null data pointer.
             waveInPrepareHeader(d, &b.Header, sizeof(WAVEHDR));
             return waveInAddBuffer(d, &b.Header, sizeof(WAVEHDR));
         }},
        {"add shorter than a sample", MMSYSERR_INVALPARAM,
         [](HWAVEIN d, CaptureBuffer& b) {
             b.Arm();
             // One byte is less than a single 16-bit sample.
             b.Header.dwBufferLength = 1;
             waveInPrepareHeader(d, &b.Header, sizeof(WAVEHDR));
             return waveInAddBuffer(d, &b.Header, sizeof(WAVEHDR));
         }},
    };
    for (const ArgumentCase& argumentCase : cases) {
        // Each case gets its own buffer. None of them is accepted, so nothing is held when a
        // buffer goes out of scope.
        CaptureBuffer buffer;
        EXPECT_EQ(argumentCase.Call(Device, buffer), argumentCase.Expected) << argumentCase.Name;
    }
    // The device is untouched: nothing held, only SetUp's open counted, and no add reached it.
    EXPECT_EQ(Scripted.HeldBuffers(), 0);
    EXPECT_EQ(Scripted.OpenCount(), 1);
    EXPECT_EQ(Scripted.AddBufferCalls(), 0);
}

TEST_F(WaveInArguments, AQueueOfThirtyTwoBuffersIsTheMost) {
    const std::span<CaptureBuffer> buffers = Some(33);
    // The first 32 buffers are accepted, the 33rd is refused with MMSYSERR_NOMEM, and the device
    // keeps the 32 until TearDown's reset.
    for (std::size_t i = 0; i < 32; ++i) {
        ASSERT_EQ(buffers[i].Queue(Device), MMSYSERR_NOERROR) << i;
    }
    EXPECT_EQ(buffers[32].Queue(Device), MMSYSERR_NOMEM);
    EXPECT_EQ(Scripted.HeldBuffers(), 32);
}

// --- Error texts ---

TEST(WaveErrorText, EveryCodeHasAReadableText) {
    // The list includes MMSYSERR_NOERROR, which also needs a text.
    for (const MMRESULT code :
         {MMSYSERR_NOERROR, MMSYSERR_ERROR, MMSYSERR_BADDEVICEID, MMSYSERR_NOTENABLED,
          MMSYSERR_INVALHANDLE, MMSYSERR_NOMEM, MMSYSERR_NOTSUPPORTED, MMSYSERR_BADERRNUM,
          MMSYSERR_INVALFLAG, MMSYSERR_INVALPARAM, WAVERR_STILLPLAYING, WAVERR_UNPREPARED}) {
        char text[256] = {};
        EXPECT_EQ(waveInGetErrorTextA(code, text, sizeof text), MMSYSERR_NOERROR) << code;
        // Longer than 10 characters counts as a readable sentence rather than a bare code.
        EXPECT_GT(std::strlen(text), 10u) << code;
    }
    char text[256] = {};
    // An unknown code is answered with MMSYSERR_BADERRNUM, but a text naming the number is still
    // written.
    EXPECT_EQ(waveInGetErrorTextA(77, text, sizeof text), MMSYSERR_BADERRNUM);
    EXPECT_STREQ(text, "Unknown sound system error 77");
}

TEST(WaveErrorText, IsCutToTheCallersBuffer) {
    char text[10];
    std::memset(text, 'x', sizeof text);
    // With a size of 6, five characters and the terminator are written; text[6] keeps its 'x', so
    // nothing past the given size is touched.
    EXPECT_EQ(waveInGetErrorTextA(WAVERR_UNPREPARED, text, 6), MMSYSERR_NOERROR);
    EXPECT_STREQ(text, "The b");
    EXPECT_EQ(text[6], 'x');
    // A size of 1 leaves room only for the terminator.
    EXPECT_EQ(waveInGetErrorTextA(WAVERR_UNPREPARED, text, 1), MMSYSERR_NOERROR);
    EXPECT_STREQ(text, "");
    // A size of 0 or a null buffer is rejected outright.
    EXPECT_EQ(waveInGetErrorTextA(WAVERR_UNPREPARED, text, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInGetErrorTextA(WAVERR_UNPREPARED, nullptr, 10), MMSYSERR_INVALPARAM);
}

// --- Device queries ---

TEST(WaveDeviceQueries, ReportWhatTheDeviceSays) {
    ScriptedWaveDevice scripted;
    WAVEINCAPS input{};
    std::strcpy(input.szPname, "Line In (USB Audio CODEC)");
    input.dwFormats = WAVE_FORMAT_1M16 | WAVE_FORMAT_2M16 | WAVE_FORMAT_4S16;
    input.wChannels = 2;
    scripted.SetInputCaps(input);
    WAVEOUTCAPS output{};
    std::strcpy(output.szPname, "Speakers");
    output.dwFormats = 0xFFF;
    output.dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
    scripted.SetOutputCaps(output);
    // Returned unchanged through waveOutGetVolume below.
    scripted.SetVolume(0x8000FFFF);

    WAVEINCAPS readInput{};
    EXPECT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &readInput, sizeof readInput), MMSYSERR_NOERROR);
    // The capability records must come back byte for byte as they were scripted.
    EXPECT_EQ(std::memcmp(&readInput, &input, sizeof input), 0);
    WAVEOUTCAPS readOutput{};
    EXPECT_EQ(waveOutGetDevCapsA(static_cast<UINT_PTR>(-1), &readOutput, sizeof readOutput),
              MMSYSERR_NOERROR);
    EXPECT_EQ(std::memcmp(&readOutput, &output, sizeof output), 0);
    // These three handles all address the scripted output. Handle 5 is refused.
    for (const HWAVEOUT handle :
         {reinterpret_cast<HWAVEOUT>(-1), reinterpret_cast<HWAVEOUT>(UINT_PTR{WAVE_MAPPER}),
          static_cast<HWAVEOUT>(nullptr)}) {
        DWORD volume = 0;
        EXPECT_EQ(waveOutGetVolume(handle, &volume), MMSYSERR_NOERROR);
        EXPECT_EQ(volume, 0x8000FFFFu);
    }
    DWORD volume = 0;
    EXPECT_EQ(waveOutGetVolume(reinterpret_cast<HWAVEOUT>(UINT_PTR{5}), &volume),
              MMSYSERR_INVALHANDLE);
    // Device id 3 is rejected with MMSYSERR_BADDEVICEID.
    EXPECT_EQ(waveInGetDevCapsA(3, &readInput, sizeof readInput), MMSYSERR_BADDEVICEID);
}

TEST(WaveDeviceQueries, FillNoMoreThanTheCallerAsked) {
    ScriptedWaveDevice scripted;
    WAVEINCAPS caps;
    Smear(caps);
    // Only the first 8 bytes of the record are written; the rest keep the filler Smear left.
    EXPECT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, 8), MMSYSERR_NOERROR);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&caps);
    EXPECT_TRUE(
        std::all_of(bytes + 8, bytes + sizeof caps, [](unsigned char b) { return b == 0xAB; }));
    // wMid lies within the 8 bytes that were written and comes from the default scripted record.
    EXPECT_EQ(caps.wMid, 0);
}

TEST(WaveDeviceQueries, FailureClearsTheRecordAndLeavesTheVolumeAlone) {
    ScriptedWaveDevice scripted;
    WAVEINCAPS input{};
    std::strcpy(input.szPname, "Gone");
    input.dwFormats = WAVE_FORMAT_2M16;
    // The query is scripted to fail with MMSYSERR_NODRIVER, even though caps are supplied.
    scripted.SetInputCaps(input, MMSYSERR_NODRIVER);
    WAVEINCAPS readInput;
    Smear(readInput);
    EXPECT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &readInput, sizeof readInput), MMSYSERR_NODRIVER);
    // On failure the record is cleared, not left with the filler or the scripted name.
    EXPECT_EQ(readInput.szPname[0], '\0');
    EXPECT_EQ(readInput.dwFormats, 0u);

    DWORD volume = 0x12345678; // the default scripted output has no volume control
    // A refused volume query leaves the caller's value as it was.
    EXPECT_EQ(waveOutGetVolume(reinterpret_cast<HWAVEOUT>(-1), &volume), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(volume, 0x12345678u);
}

// Texts longer than the caller's field are cut, never inside a character: device names (the
// records' 31 characters) and the reasons a sound system gives, which often name the device.
TEST(WaveErrorText, LongTextsAreCutAtACharacterBoundary) {
    struct Case {
        std::string Name;
        std::string Expected;
    };
    // 30 characters, so together with the field's terminator only one more byte fits in the
    // 32-byte field.
    const std::string thirty(30, 'a');
    // A 32-byte field holds 31 bytes and a terminator. thirty + "bc" has 32 bytes and keeps 31. A
    // two-byte character at bytes 30 and 31 would need the terminator's place, so it is dropped
    // whole. After 29 letters it fits exactly at bytes 29 and 30, and the trailing "z" is cut.
    const std::vector<Case> cases{
        {"default", "default"},
        {thirty + "b", thirty + "b"},
        {thirty + "bc", thirty + "b"},
        {thirty + "\xC3\x84", thirty},             // "Ä" would straddle the end
        {"a" + thirty + "\xC3\x84", "a" + thirty}, // ends right before it
        {std::string(29, 'a') + "\xC3\x84z", std::string(29, 'a') + "\xC3\x84"},
    };
    ScriptedWaveDevice scripted;
    for (const Case& nameCase : cases) {
        // The failure reason given to the open is what the error text for MMSYSERR_ALLOCATED
        // returns.
        scripted.SetOpenResult(MMSYSERR_ALLOCATED, nameCase.Name);
        HWAVEIN device = nullptr;
        ASSERT_EQ(waveInOpen(&device, WAVE_MAPPER, &kProgramFormat, 0, 0, CALLBACK_WINDOW),
                  MMSYSERR_ALLOCATED);
        char field[32];
        // Pre-filled with 'x' so the check below shows that everything after the text was zeroed,
        // not just terminated.
        std::memset(field, 'x', sizeof field);
        EXPECT_EQ(waveInGetErrorTextA(MMSYSERR_ALLOCATED, field, sizeof field), MMSYSERR_NOERROR);
        EXPECT_EQ(std::string(field), nameCase.Expected) << nameCase.Name;
        EXPECT_TRUE(std::all_of(field + nameCase.Expected.size(), field + sizeof field,
                                [](char c) { return c == '\0'; }));
    }
}

// A later failure with the same code but no text of its own is not described by an earlier
// failure's text.
TEST_F(ScriptedCapture, ErrorTextDescribesTheLatestFailureWithItsCode) {
    CaptureBuffer& buffer = Buffers[0];
    ASSERT_EQ(buffer.Queue(Device), MMSYSERR_NOERROR);
    // The refused close sets a text specific to closing.
    EXPECT_EQ(waveInClose(Device), WAVERR_STILLPLAYING);
    EXPECT_EQ(ErrorText(WAVERR_STILLPLAYING),
              "The sound device still holds buffers; reset it before closing");
    // The same code from a refused unprepare, which has no text of its own, gives the general text
    // and no longer the close's text.
    EXPECT_EQ(waveInUnprepareHeader(Device, &buffer.Header, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(ErrorText(WAVERR_STILLPLAYING), "The sound device still holds buffers");

    Scripted.SetStartResult(MMSYSERR_INVALPARAM, "An invalid parameter: scripted");
    EXPECT_EQ(waveInStart(Device), MMSYSERR_INVALPARAM);
    EXPECT_EQ(ErrorText(MMSYSERR_INVALPARAM), "An invalid parameter: scripted");
    // A null header gives the general invalid-parameter text and no longer the scripted start
    // text.
    EXPECT_EQ(waveInAddBuffer(Device, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(ErrorText(MMSYSERR_INVALPARAM),
              "An invalid parameter was passed to the sound device");
}

// --- Backend hook ---

TEST_F(ScriptedCapture, BackendCannotBeSwitchedWhileADeviceIsOpen) {
    // Switching back to the system input is refused while the fixture's device is open.
    EXPECT_FALSE(Scripted.RestoreSystemInput());
    ASSERT_EQ(waveInClose(Device), MMSYSERR_NOERROR);
    EXPECT_TRUE(Scripted.RestoreSystemInput());
    // Once the device is closed, switching succeeds, and repeating the switch succeeds as well.
    EXPECT_TRUE(Scripted.RestoreSystemInput());
}

TEST(ScriptedWaveDeviceControl, OnlyOneMayExistAtATime) {
    ScriptedWaveDevice scripted;
    // Constructing a second scripted device while one exists throws std::logic_error.
    EXPECT_THROW(ScriptedWaveDevice second, std::logic_error);
}

} // namespace
