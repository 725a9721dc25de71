// The live source through the scripted device (every path, fast) and once through the software
// sound device (the real PortAudio path, in real time): chunks of the settings' length with the
// chosen channel, the tap seeing every frame, a stop from another thread or Ctrl-C ending a
// waiting Next() at once, and a lost device reported after what it delivered.

#include "tests/recording/RecordingTestSupport.h"

#include "recording/LiveSource.h"
#include "recording/StopRequest.h"
#include "signal/TestSignal.h"
#include "testing/sound/SoftwareSoundDevice.h"
#include "testing/wave/ScriptedWaveDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The sample at position n of the device's interleaved stream: distinct for a long way, and
// telling the channels apart.
std::int16_t StreamSample(std::int64_t n) {
    return static_cast<std::int16_t>((n * 7919) % 65536 - 32768);
}

std::vector<std::int16_t> Stream(std::int64_t first, std::int64_t count) {
    std::vector<std::int16_t> samples;
    for (std::int64_t n = first; n < first + count; ++n) {
        samples.push_back(StreamSample(n));
    }
    return samples;
}

// Feeds the device the stream above, as fast as it takes buffers.
void FeedStream(ScriptedWaveDevice& device) {
    auto next = std::make_shared<std::int64_t>(0);
    device.Feed([next](std::span<std::int16_t> samples, std::int64_t) {
        for (std::int16_t& sample : samples) {
            sample = StreamSample((*next)++);
        }
    });
}

std::vector<std::int16_t> ReadAll(LiveSource& source, std::vector<std::size_t>* sizes = nullptr) {
    std::vector<std::int16_t> samples;
    for (std::span<const std::int16_t> chunk = source.Next(); !chunk.empty();
         chunk = source.Next()) {
        samples.insert(samples.end(), chunk.begin(), chunk.end());
        if (sizes != nullptr) {
            sizes->push_back(chunk.size());
        }
    }
    return samples;
}

class LiveScripted : public RecordingTest {
protected:
    void TearDown() override {
        EXPECT_EQ(Device.Violations(), 0);
        RecordingTest::TearDown();
    }

    ScriptedWaveDevice Device;
};

struct ChunkCase {
    const char* Name;
    std::int32_t Rate;
    std::int32_t Channels;
    std::int32_t Channel;
    std::int32_t ChunkFrames;
    std::int32_t Buffers;
    std::int64_t FrameLimit;
};

class LiveChunks : public LiveScripted, public ::testing::WithParamInterface<ChunkCase> {};

// Chunks of the settings' length until the limit, the last cut to it; the channel asked for;
// the tap sees every frame delivered, both channels.
TEST_P(LiveChunks, FollowTheSettings) {
    const ChunkCase& c = GetParam();
    FeedStream(Device);
    LiveSourceSettings settings;
    settings.SampleRate = c.Rate;
    settings.Channels = c.Channels;
    settings.Channel = c.Channel;
    settings.ChunkFrames = c.ChunkFrames;
    settings.Buffers = c.Buffers;
    settings.FrameLimit = c.FrameLimit;
    std::vector<std::int16_t> tapped;
    std::vector<std::size_t> sizes;
    std::vector<std::int16_t> delivered;
    {
        LiveSource source(settings, {}, [&tapped](std::span<const std::int16_t> frames) {
            tapped.insert(tapped.end(), frames.begin(), frames.end());
        });
        EXPECT_EQ(source.SampleRate(), c.Rate);
        EXPECT_EQ(source.ExpectedSamples(), c.FrameLimit);
        delivered = ReadAll(source, &sizes);
        EXPECT_FALSE(source.Failure());
    }
    EXPECT_FALSE(Device.IsOpen());

    ASSERT_EQ(static_cast<std::int64_t>(delivered.size()), c.FrameLimit);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
        EXPECT_EQ(sizes[i], static_cast<std::size_t>(c.ChunkFrames)) << "chunk " << i;
    }
    EXPECT_EQ(tapped, Stream(0, c.FrameLimit * c.Channels));
    std::vector<std::int16_t> channel;
    for (std::int64_t frame = 0; frame < c.FrameLimit; ++frame) {
        channel.push_back(StreamSample(frame * c.Channels + c.Channel - 1));
    }
    EXPECT_EQ(delivered, channel);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LiveChunks,
    ::testing::Values(ChunkCase{"ListensBlocks", 22050, 1, 1, 8192, 4, 3 * 8192},
                      ChunkCase{"SmallChunksAt48k", 48000, 1, 1, 480, 3, 10 * 480 + 123},
                      ChunkCase{"LeftOfStereo", 48000, 2, 1, 1024, 4, 5 * 1024},
                      ChunkCase{"RightOfStereo", 44100, 2, 2, 1000, 8, 7 * 1000 + 1},
                      ChunkCase{"TwoBuffers", 22050, 1, 1, 64, 2, 50 * 64}),
    [](const auto& info) { return std::string(info.param.Name); });

// The device delivers a chunk and a part of the next, then nothing more: a stop ends the wait
// for the rest at once, giving the part caught, then the end.
struct StopCase {
    const char* Name;
    bool FromAnotherThread; // RequestStop() on the source; otherwise the process's stop request
};

class LiveStops : public LiveScripted, public ::testing::WithParamInterface<StopCase> {};

TEST_P(LiveStops, EndAWaitingNextWithWhatWasCaught) {
    LiveSourceSettings settings;
    settings.ChunkFrames = 2048;
    Device.Deliver(Stream(0, 2048 + 300));
    std::vector<std::int16_t> tapped;
    LiveSource source(settings, {}, [&tapped](std::span<const std::int16_t> frames) {
        tapped.insert(tapped.end(), frames.begin(), frames.end());
    });
    EXPECT_EQ(source.Next().size(), 2048u);
    ASSERT_TRUE(Device.WaitUntilScriptDone(10s));
    // Whether the stop comes before Next() waits or while it waits, it ends it; the device
    // would never complete another buffer.
    std::thread user([&source] {
        std::this_thread::sleep_for(50ms);
        if (GetParam().FromAnotherThread) {
            source.RequestStop();
        } else {
            RequestStop();
        }
    });
    const std::span<const std::int16_t> rest = source.Next();
    user.join();
    EXPECT_EQ(rest.size(), 300u) << "what the device caught of the next chunk";
    EXPECT_TRUE(source.Next().empty());
    EXPECT_TRUE(source.Next().empty()) << "the end stays the end";
    EXPECT_FALSE(source.Failure());
    EXPECT_EQ(tapped, Stream(0, 2048 + 300));
}

INSTANTIATE_TEST_SUITE_P(Stops, LiveStops,
                         ::testing::Values(StopCase{"FromAnotherThread", true},
                                           StopCase{"ByCtrlC", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LiveScripted, CallersStopConditionEndsTheInputBetweenChunks) {
    FeedStream(Device);
    LiveSourceSettings settings;
    settings.ChunkFrames = 1000;
    int chunks = 0;
    LiveSource source(settings, [&chunks] { return chunks >= 3; });
    for (std::span<const std::int16_t> chunk = source.Next(); !chunk.empty();
         chunk = source.Next()) {
        ++chunks;
    }
    // Three, then those the device completed before it was stopped (at most the queue).
    EXPECT_GE(chunks, 3);
    EXPECT_LE(chunks, 3 + settings.Buffers);
}

TEST_F(LiveScripted, LostDeviceEndsTheInputAfterWhatItDeliveredAndSaysWhy) {
    LiveSourceSettings settings;
    settings.ChunkFrames = 4096;
    Device.Deliver(Stream(0, 4096 + 1000));
    Device.Vanish("the sensor cable was pulled");
    LiveSource source(settings);
    const std::vector<std::int16_t> delivered = ReadAll(source);
    EXPECT_EQ(delivered, Stream(0, 4096 + 1000)) << "every sample it caught";
    ASSERT_TRUE(source.Failure());
    EXPECT_EQ(source.Failure()->Kind(), RecordingErrorKind::SoundInput);
    const std::string message = source.Failure()->what();
    EXPECT_EQ(message.rfind("the sound input failed: ", 0), 0u) << message;
    EXPECT_NE(message.find("the sensor cable was pulled"), std::string::npos) << message;
}

TEST_F(LiveScripted, InputThatCannotOpenIsASoundInputError) {
    Device.SetOpenResult(MMSYSERR_NODRIVER, "no sound input here");
    try {
        LiveSource source(LiveSourceSettings{});
        FAIL() << "opened";
    } catch (const RecordingError& error) {
        EXPECT_EQ(error.Kind(), RecordingErrorKind::SoundInput);
        EXPECT_STREQ(error.what(), "cannot open the sound input: no sound input here");
    }
    EXPECT_FALSE(Device.IsOpen());
}

TEST_F(LiveScripted, TapFailureEndsNextAndTheDeviceIsClosed) {
    FeedStream(Device);
    {
        LiveSource source(LiveSourceSettings{}, {}, [](std::span<const std::int16_t>) {
            throw RecordingError(RecordingErrorKind::OutputUnwritable, "disk full");
        });
        EXPECT_THROW(source.Next(), RecordingError);
    }
    EXPECT_FALSE(Device.IsOpen());
}

struct BadSettingsCase {
    const char* Name;
    LiveSourceSettings Settings;
};

LiveSourceSettings With(void (*change)(LiveSourceSettings&)) {
    LiveSourceSettings settings;
    change(settings);
    return settings;
}

class LiveBadSettings : public LiveScripted,
                        public ::testing::WithParamInterface<BadSettingsCase> {};

TEST_P(LiveBadSettings, AreRefusedBeforeTheDeviceOpens) {
    EXPECT_THROW(LiveSource source(GetParam().Settings), std::invalid_argument);
    EXPECT_EQ(Device.OpenCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LiveBadSettings,
    ::testing::Values(
        BadSettingsCase{"RateTooLow", With([](LiveSourceSettings& s) { s.SampleRate = 999; })},
        BadSettingsCase{"ThreeChannels", With([](LiveSourceSettings& s) { s.Channels = 3; })},
        BadSettingsCase{"ChannelBeyondThem", With([](LiveSourceSettings& s) { s.Channel = 2; })},
        BadSettingsCase{"ChannelZero", With([](LiveSourceSettings& s) { s.Channel = 0; })},
        BadSettingsCase{"TinyChunks", With([](LiveSourceSettings& s) { s.ChunkFrames = 63; })},
        BadSettingsCase{"OneBuffer", With([](LiveSourceSettings& s) { s.Buffers = 1; })},
        BadSettingsCase{"TooManyBuffers", With([](LiveSourceSettings& s) { s.Buffers = 33; })},
        BadSettingsCase{"NoFrames", With([](LiveSourceSettings& s) { s.FrameLimit = 0; })}),
    [](const auto& info) { return std::string(info.param.Name); });

// The real path: PortAudio on a private sound server, paced by its clock. Samples arrive
// bit-exact from the first, chunk by chunk at the device's pace; a stop from another thread
// ends the wait.
TEST_F(RecordingTest, LiveSourceDeliversChunksThroughTheSystemSoundInput) {
    PulseTrainSettings pulses;
    pulses.FrequencyHz = 50.0;
    pulses.Shape = PulseShape::Pulse;
    pulses.BandLimited = true;
    pulses.NoiseSigma = 60.0;
    std::vector<std::int16_t> input(5 * 22050);
    PulseTrainGenerator(pulses).Generate(input);
    std::string whyNot;
    const auto sound = SoftwareSoundDevice::Create(input, whyNot);
    if (!sound) {
        GTEST_SKIP() << "no software sound device on this machine: " << whyNot;
    }
    LiveSourceSettings settings;
    settings.ChunkFrames = 2048;
    constexpr int kChunks = 20; // 1.86 s
    LiveSource source(settings);
    std::vector<std::int16_t> delivered;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    for (int i = 0; i < kChunks; ++i) {
        const std::span<const std::int16_t> chunk = source.Next();
        ASSERT_EQ(chunk.size(), 2048u) << "chunk " << i;
        arrivals.push_back(std::chrono::steady_clock::now());
        delivered.insert(delivered.end(), chunk.begin(), chunk.end());
    }
    EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), input.begin()))
        << "bit-exact from the first sample";
    // The device's clock sets the pace (start-up buffering may bunch the first few).
    const double span = std::chrono::duration<double>(arrivals.back() - arrivals[4]).count();
    EXPECT_GT(span, (kChunks - 6) * 2048.0 / 22050.0);

    std::thread user([&source] {
        std::this_thread::sleep_for(30ms);
        source.RequestStop();
    });
    while (!source.Next().empty()) {
    }
    user.join();
    EXPECT_FALSE(source.Failure());
}

} // namespace
