// The capture cycle against the scripted input device: what the window shows for each block,
// how buffers circulate, and how every failure of the device is reported and left behind.
#include "tests/capture/CaptureFixture.h"

#include "app/MainForm.h"
#include "measure/BlockAnalysis.h"
#include "platform/forms/Forms.h"
#include "signal/TestSignal.h"
#include "testing/wave/ScriptedWaveDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The flags every failure box in this file is expected to carry: an OK button with a warning icon.
constexpr UINT kWarning = MB_OK | MB_ICONWARNING;

// Most tests wait for "3000" from this block; with the selector at index 1 the same block reads
// "1500", and at index 3 it reads "750".
const SampleBlock kFiftyHertz = SineBlock(50.0, 10000.0); // 3000 RPM at 1 impulse per rev

// Flattens the bitmap row by row into one vector of Width() values per scan line, so two snapshots
// compare equal only when their size and every pixel match.
std::vector<std::uint32_t> PixelsOf(const TBitmap& bitmap) {
    std::vector<std::uint32_t> pixels;
    for (int row = 0; row < bitmap.Height(); ++row) {
        pixels.insert(pixels.end(), bitmap.ScanLine(row), bitmap.ScanLine(row) + bitmap.Width());
    }
    return pixels;
}

class CaptureTest : public CaptureFixture {
protected:
    // Derives the expected readout from AnalyseBlock rather than from a hand-written number, so
    // the window's text must equal std::to_string of that Rpm.
    static std::string RpmOf(const SampleBlock& block, int impulses = 1) {
        return std::to_string(AnalyseBlock(block, impulses).Rpm);
    }
};

TEST_F(CaptureTest, EachCompletedBlockIsShownAndItsBufferGoesBack) {
    Form->Button1->Click();
    ASSERT_EQ(Form->Recording, 1);
    // Start queues both buffers before any block arrives, while the readout still shows its
    // initial "0".
    EXPECT_EQ(Device.HeldBuffers(), 2);
    EXPECT_EQ(Readout(), "0");

    Device.CompleteNext(kFiftyHertz);
    ASSERT_TRUE(ReadoutShows("3000"));
    EXPECT_EQ(ReadoutColour(), clLime);
    // The trace starts at the sine's zero crossing, on the zero line the empty frame leaves white.
    EXPECT_EQ(Form->Image1->Canvas().Pixels(0, 72), clBlack);
    // The re-queue may land after the readout changes, so this waits for the device to hold both
    // buffers again rather than checking at once.
    EXPECT_TRUE(Device.WaitForHeldBuffers(2, std::chrono::milliseconds(kPatienceMs)));
    // The first handled block flips the index from 0 to 1.
    EXPECT_EQ(Form->CurrentBuffer, 1);
    EXPECT_TRUE(Boxes.Records().empty());
}

TEST_F(CaptureTest, BlocksAreShownInTheOrderRecordedWithBuffersAlternating) {
    const double frequencies[] = {20.0, 25.0, 40.0, 50.0, 60.0, 75.0, 100.0};
    Form->Button1->Click();
    int handled = 0;
    for (double frequency : frequencies) {
        SCOPED_TRACE(frequency);
        const SampleBlock block = SineBlock(frequency, 8000.0);
        Device.CompleteNext(block);
        ASSERT_TRUE(ReadoutShows(RpmOf(block)));
        ++handled;
        // The index alternates with each handled block: after the third it is 3 % 2 = 1, after the
        // fourth 0.
        EXPECT_EQ(Form->CurrentBuffer, handled % 2);
    }
    // The last frequency, 100 Hz at one impulse per revolution, gives 100 × 60 = 6000.
    EXPECT_EQ(Readout(), "6000");
    EXPECT_EQ(Device.Violations(), 0);
    // All seven blocks came through one open of the device.
    EXPECT_EQ(Device.OpenCount(), 1);
}

TEST_F(CaptureTest, SelectorChangeTakesEffectWithTheNextBlock) {
    Form->ImpPerRevCombo->SetItemIndex(1); // while idle: nothing on screen changes
    // Lets any notification from the selector change be handled before the readout is checked.
    Application->ProcessMessages();
    EXPECT_EQ(Readout(), "0");

    Form->Button1->Click();
    Device.CompleteNext(kFiftyHertz);
    ASSERT_TRUE(ReadoutShows("1500"));

    Form->ImpPerRevCombo->SetItemIndex(3);
    Application->ProcessMessages();
    EXPECT_EQ(Readout(), "1500");
    Device.CompleteNext(kFiftyHertz);
    EXPECT_TRUE(ReadoutShows("750"));
}

TEST_F(CaptureTest, StopTakesBothBuffersBackAtOnceClosesAndKeepsTheLastReading) {
    Form->Button1->Click();
    Device.CompleteNext(kFiftyHertz);
    ASSERT_TRUE(ReadoutShows("3000"));
    ASSERT_TRUE(Device.WaitForHeldBuffers(2, std::chrono::milliseconds(kPatienceMs)));
    const std::vector<std::uint32_t> scope = PixelsOf(*Form->Image1->Bitmap());
    // Taken before Stop, so the +2 below counts only the buffers that Stop hands back.
    const std::int64_t completed = Device.CompletedBuffers();

    // The device holds both buffers and fills neither: Stop does not wait for them.
    Form->StopButton->Click();
    EXPECT_EQ(Form->Recording, 0);
    EXPECT_FALSE(Device.IsOpen());
    EXPECT_EQ(Device.CloseCount(), 1);
    EXPECT_EQ(Device.CompletedBuffers(), completed + 2); // handed back, not filled

    // Their completion messages arrive after Stop and change nothing on screen.
    const std::int32_t before = Form->CurrentBuffer;
    // Delivers the completion messages of the two returned buffers.
    Settle();
    EXPECT_EQ(Form->CurrentBuffer, before); // two completions, two flips
    EXPECT_EQ(Readout(), "3000");
    EXPECT_EQ(ReadoutColour(), clLime);
    // The scope image must match, pixel for pixel, the snapshot taken before Stop.
    EXPECT_EQ(PixelsOf(*Form->Image1->Bitmap()), scope);
    EXPECT_EQ(Device.Violations(), 0);
    EXPECT_TRUE(Boxes.Records().empty());
}

// Stop while idle, even twice, neither opens nor closes the device and shows no box.
TEST_F(CaptureTest, StopWhileIdleDoesNothing) {
    Form->StopButton->Click();
    Form->StopButton->Click();
    EXPECT_EQ(Form->Recording, 0);
    EXPECT_EQ(Device.OpenCount(), 0);
    EXPECT_EQ(Device.CloseCount(), 0);
    EXPECT_TRUE(Boxes.Records().empty());
}

// Repeated Start clicks open the device only once and break no rule the scripted device checks.
TEST_F(CaptureTest, StartWhileCapturingLeavesTheRunningCaptureAlone) {
    Form->Button1->Click();
    Form->Button1->Click();
    Form->Button1->Click();
    EXPECT_EQ(Device.OpenCount(), 1);
    EXPECT_EQ(Device.Violations(), 0);
    Device.CompleteNext(kFiftyHertz);
    EXPECT_TRUE(ReadoutShows("3000"));
    EXPECT_TRUE(Boxes.Records().empty());
}

TEST_F(CaptureTest, StartAfterStopCapturesAgain) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Form->Button1->Click();
        // The frequencies are 30, 40 and 50 Hz, which read 1800, 2400 and 3000.
        const SampleBlock block = SineBlock(30.0 + 10.0 * round, 9000.0);
        Device.CompleteNext(block);
        ASSERT_TRUE(ReadoutShows(RpmOf(block)));
        Form->StopButton->Click();
        ASSERT_EQ(Form->Recording, 0);
        // Drains the messages of the returned buffers before the next round starts.
        Application->ProcessMessages();
    }
    EXPECT_EQ(Device.OpenCount(), 3);
    EXPECT_EQ(Device.CloseCount(), 3);
    EXPECT_EQ(Device.Violations(), 0);
}

// One row for each step of Start that can fail: Arrange scripts that failure, and Text and Caption
// are the box the user must see.
struct StartFailure {
    const char* Name;
    void (*Arrange)(ScriptedWaveDevice&);
    const char* Text;
    const char* Caption;
};

// The second argument of SetAddBufferResult is how many adds still succeed before refusals begin:
// 0 refuses the first buffer, 1 the second. An open failure shows the device's own message, and
// every other failure has the caption "Error".
const StartFailure kStartFailures[] = {
    {"OpenFails",
     [](ScriptedWaveDevice& d) { d.SetOpenResult(MMSYSERR_NODRIVER, "No sound input device"); },
     "No sound input device", "Failed to open waveform input device."},
    {"FirstBufferRefused", [](ScriptedWaveDevice& d) { d.SetAddBufferResult(MMSYSERR_NOMEM, 0); },
     "Failed to read block from device", "Error"},
    {"SecondBufferRefused", [](ScriptedWaveDevice& d) { d.SetAddBufferResult(MMSYSERR_NOMEM, 1); },
     "Failed to read block from device", "Error"},
    {"StartRefused", [](ScriptedWaveDevice& d) { d.SetStartResult(MMSYSERR_ERROR); },
     "Failed to start recording", "Error"},
};

class StartFailureTest : public CaptureTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, IsReportedOnceAndLeavesNothingOpen) {
    const StartFailure& failure = GetParam();
    failure.Arrange(Device);
    Form->Button1->Click();

    ASSERT_EQ(Boxes.Records().size(), 1u);
    EXPECT_EQ(Boxes.Records()[0].Text, failure.Text);
    EXPECT_EQ(Boxes.Records()[0].Caption, failure.Caption);
    EXPECT_EQ(Boxes.Records()[0].Flags, kWarning);
    // The box is owned by the application window, not by the form.
    EXPECT_EQ(Boxes.Records()[0].Owner, Application->Handle());
    EXPECT_EQ(Form->Recording, 0);
    EXPECT_FALSE(Device.IsOpen());
    // Any buffer already queued before the failure has been taken back.
    EXPECT_EQ(Device.HeldBuffers(), 0);
    EXPECT_EQ(Readout(), "0");

    // Once the device works again, so does Start.
    Device.SetOpenResult(MMSYSERR_NOERROR);
    Device.SetAddBufferResult(MMSYSERR_NOERROR);
    Device.SetStartResult(MMSYSERR_NOERROR);
    // Handles whatever the failed Start left queued before trying again.
    Application->ProcessMessages();
    Form->Button1->Click();
    EXPECT_EQ(Form->Recording, 1);
    Device.CompleteNext(kFiftyHertz);
    EXPECT_TRUE(ReadoutShows("3000"));
    // The recovery adds no box of its own.
    EXPECT_EQ(Boxes.Records().size(), 1u);
    EXPECT_EQ(Device.Violations(), 0);
}

// Names each case after its Name field, so a failure reads, for example,
// Cases/StartFailureTest.OpenFails.
INSTANTIATE_TEST_SUITE_P(Cases, StartFailureTest, ::testing::ValuesIn(kStartFailures),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CaptureTest, RefusedRequeueIsReportedAndCaptureStaysOn) {
    // Start's two adds succeed; the third, the re-queue after the first block, is refused.
    Device.SetAddBufferResult(MMSYSERR_NOMEM, 2);
    Form->Button1->Click();
    Device.CompleteNext(kFiftyHertz);
    ASSERT_TRUE(ProcessUntil([&] { return !Boxes.Records().empty(); }));

    EXPECT_EQ(Boxes.Records()[0].Text, "Failed to read block from device");
    EXPECT_EQ(Boxes.Records()[0].Caption, "Error");
    EXPECT_EQ(Boxes.Records()[0].Flags, kWarning);
    EXPECT_EQ(Readout(), "3000"); // the block was still shown
    EXPECT_EQ(Form->Recording, 1);
    // Unlike a successful round, where the index flips to 1, a refused re-queue leaves it at 0.
    EXPECT_EQ(Form->CurrentBuffer, 0);
}

// After a refused re-queue, what the next completion brings.
struct Refusal {
    const char* Name;
    // When false, the device keeps refusing, and the second refusal ends the capture.
    bool AcceptedAgain; // the device takes buffers again before the next completion
};

// gtest prints the parameter by its name in failure messages instead of as raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.Name;
}

class RefusalTest : public CaptureTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, NextCompletionIsShownAndTheRefusedBufferOfferedAgain) {
    Device.SetAddBufferResult(MMSYSERR_NOMEM, 2); // Start's two, then refusals
    Form->Button1->Click();
    Device.CompleteNext(kFiftyHertz);
    ASSERT_TRUE(ProcessUntil([&] { return !Boxes.Records().empty(); }));
    if (GetParam().AcceptedAgain) {
        Device.SetAddBufferResult(MMSYSERR_NOERROR);
    }
    // Taken after the first refusal, so the check below counts only the adds made from here on.
    const std::int32_t addsBefore = Device.AddBufferCalls();

    const SampleBlock hundredHertz = SineBlock(100.0, 10000.0);
    Device.CompleteNext(hundredHertz); // the other buffer, full of fresh samples
    EXPECT_TRUE(ReadoutShows("6000"));
    Settle();
    // At least one more add, since the refused buffer may be offered more than once.
    EXPECT_GE(Device.AddBufferCalls(), addsBefore + 1); // the refused buffer, offered again
    // Only the first refusal is reported, even when a second one ends the capture.
    EXPECT_EQ(Boxes.Records().size(), 1u);

    if (GetParam().AcceptedAgain) {
        // Both buffers circulate again, in the order queued.
        EXPECT_EQ(Form->Recording, 1);
        EXPECT_TRUE(Device.WaitForHeldBuffers(2, std::chrono::milliseconds(kPatienceMs)));
        // These read 2400, 3600 and 4500, and each must appear in turn.
        for (double frequency : {40.0, 60.0, 75.0}) {
            const SampleBlock block = SineBlock(frequency, 9000.0);
            Device.CompleteNext(block);
            EXPECT_TRUE(ReadoutShows(RpmOf(block))) << frequency;
        }
        EXPECT_EQ(Boxes.Records().size(), 1u);
    } else {
        // A second refusal: the device is gone. Capture ends cleanly, reported once.
        EXPECT_EQ(Form->Recording, 0);
        EXPECT_FALSE(Device.IsOpen());
        EXPECT_EQ(Device.HeldBuffers(), 0);
        Form->StopButton->Click(); // harmless
        Device.SetAddBufferResult(MMSYSERR_NOERROR);
        Form->Button1->Click(); // works at once
        EXPECT_EQ(Form->Recording, 1);
        Device.CompleteNext(kFiftyHertz);
        EXPECT_TRUE(ReadoutShows("3000"));
    }
    EXPECT_EQ(Device.Violations(), 0);
}

const Refusal kRefusals[] = {{"Temporary", true}, {"Lasting", false}};

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CaptureTest, ClosingTheWindowWhileCapturingTakesTheBuffersBackAndCloses) {
    Form->Button1->Click();
    Device.CompleteNext(kFiftyHertz);
    ASSERT_TRUE(ReadoutShows("3000"));

    TCloseAction action = caHide;
    // Calls the close handler directly; the action is passed by reference and is not checked
    // afterward.
    Form->FormClose(Form.get(), action);
    EXPECT_EQ(Form->Recording, 0);
    EXPECT_FALSE(Device.IsOpen());
    EXPECT_EQ(Device.HeldBuffers(), 0);
    EXPECT_EQ(Device.Violations(), 0);

    // The returned buffers' messages may still be queued when the form is gone.
    Form.reset();
    Application->ProcessMessages();
    // A fresh form, so Form is not null for the rest of the fixture's life.
    Form = std::make_unique<TForm1>(nullptr);
}

TEST_F(CaptureTest, DevCapsReportsWhatTheDevicesClaimAtAnyTime) {
    WAVEOUTCAPS output{};
    std::strcpy(output.szPname, "Scripted output");
    // 2M16 is 22.050 kHz 16-bit mono and 4S16 is 44.100 kHz 16-bit stereo, as the expected text
    // lists. dwSupport lacks the sample-accurate flag, hence the warning line.
    output.dwFormats = WAVE_FORMAT_2M16 | WAVE_FORMAT_4S16;
    output.dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
    WAVEINCAPS input{};
    std::strcpy(input.szPname, "Scripted input");
    input.dwFormats = WAVE_FORMAT_2M16;
    Device.SetOutputCaps(output);
    Device.SetInputCaps(input);
    // The low word 0x4000 is shown as the left volume and the high word 0x8000 as the right.
    Device.SetVolume(0x80004000);
    const std::string expected = "WaveOut driver: Scripted output\n"
                                 " 22.050kHz : 16bit mono\n"
                                 " 44.100kHz : 16bit stereo\n"
                                 " Supports volume control (L/R independent)\n"
                                 " Present volume: L:0x4000 R:0x8000\n"
                                 " /!\\ Does NOT claim sample-accurate position information\n"
                                 "\n"
                                 "WaveIn driver: Scripted input\n"
                                 " 22.050kHz : 16bit mono\n";

    // The same box appears whether idle or capturing, and showing it leaves the capture running.
    Form->Button2->Click(); // idle
    Form->Button1->Click();
    Form->Button2->Click(); // capturing
    ASSERT_EQ(Boxes.Records().size(), 2u);
    for (const TMessageBoxRecord& box : Boxes.Records()) {
        EXPECT_EQ(box.Text, expected);
        EXPECT_EQ(box.Caption, "Soundcard Device Capabilities");
        EXPECT_EQ(box.Flags, MB_OK);
    }
    EXPECT_EQ(Form->Recording, 1);
    Device.CompleteNext(kFiftyHertz);
    EXPECT_TRUE(ReadoutShows("3000"));
}

} // namespace
