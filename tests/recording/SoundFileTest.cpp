// Decoding recordings (SoundFile) and taking one channel of them at a chosen rate
// (SampleStream): what the header says, the samples themselves, and the resampler's length,
// rate and channel.

#include "tests/recording/RecordingTestSupport.h"

#include "recording/InputFile.h"
#include "recording/RecordingError.h"
#include "recording/SampleStream.h"
#include "recording/SoundFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// FormatStart is the prefix that SoundFile's Format string must begin with. Lossless decides
// whether samples are compared exactly or only counted.
struct FormatCase {
    const char* Name;
    const char* File;
    int SampleRate;
    int Channels;
    const char* FormatStart; // libsndfile's name of the container
    bool Lossless;
};

class SoundFileFormats : public RecordingTest, public ::testing::WithParamInterface<FormatCase> {};

// Every sample of every channel, as written, for the formats a recorder writes; Ogg Vorbis is
// lossy, so only its length counts there.
TEST_P(SoundFileFormats, DecodesWhatWasWrittenByNameAndFromAPipe) {
    const FormatCase& c = GetParam();
    // With SensorSignal, 30000 frames gives 30000 samples per channel, interleaved.
    const std::size_t frames = 30000;
    const std::vector<std::int16_t> written = SensorSignal(c.SampleRate, c.Channels, frames);
    const auto path = Path(c.File);
    WriteSoundFile(path, c.SampleRate, c.Channels, written);

    // The same file is decoded twice: first by name, then as its bytes pushed through a pipe
    // standing in for standard input. The pipe needs a second thread, because Write blocks once
    // the pipe is full until the decoder reads.
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "from a pipe" : "by name");
        // The pipe exists only in the piped pass. It is destroyed at the end of the iteration,
        // after the join, which restores the real standard input.
        std::optional<PipedStandardInput> pipe;
        std::thread recorder;
        if (piped) {
            pipe.emplace();
            // The file's bytes are read before the thread starts, so the thread never touches the
            // file.
            recorder = std::thread([&pipe, bytes = FileBytes(path)] {
                pipe->Write(bytes);
                pipe->Close();
            });
        }
        {
            // "-" names standard input, so Stream() is expected to be true only in the piped pass.
            InputFile input(piped ? "-" : path.string());
            SoundFile sound(input);
            EXPECT_EQ(sound.Stream(), piped);
            EXPECT_EQ(sound.Info().SampleRate, c.SampleRate);
            EXPECT_EQ(sound.Info().Channels, c.Channels);
            EXPECT_EQ(sound.Info().Format.rfind(c.FormatStart, 0), 0u) << sound.Info().Format;
            // The buffer is 4096 samples longer than what was written. One more 1024-frame read
            // past the expected end therefore fits for up to four channels.
            std::vector<std::int16_t> read(written.size() + 4096);
            std::size_t got = 0;
            // ReadShort counts frames, so `got` advances by n times the channel count; a return of
            // 0 ends the loop.
            for (std::size_t n; (n = sound.ReadShort(read.data() + got, 1024)) > 0;) {
                got += n * static_cast<std::size_t>(c.Channels);
            }
            read.resize(got);
            EXPECT_EQ(sound.FramesRead(), static_cast<std::int64_t>(frames));
            // The lengths must match before contents are compared; for lossy Ogg the length is all
            // that is checked.
            ASSERT_EQ(read.size(), written.size());
            if (c.Lossless) {
                EXPECT_EQ(read, written);
            }
        }
        if (recorder.joinable()) {
            recorder.join();
        }
    }
}

// The cases are WAV at two rates, mono and stereo, then FLAC, AIFF and the lossy Ogg.
INSTANTIATE_TEST_SUITE_P(Formats, SoundFileFormats,
                         ::testing::Values(FormatCase{"Wav", "rec.wav", 22050, 1, "WAV", true},
                                           FormatCase{"StereoWav", "rec.wav", 48000, 2, "WAV",
                                                      true},
                                           FormatCase{"Flac", "rec.flac", 44100, 2, "FLAC", true},
                                           FormatCase{"Aiff", "rec.aiff", 22050, 1, "AIFF", true},
                                           FormatCase{"Ogg", "rec.ogg", 44100, 1, "OGG", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The data size a recorder writes into a WAV it sends down a pipe, as arecord (2^31 bytes) and
// sox (2^31 - 4096) write it.
struct StreamingHeaderCase {
    const char* Name;
    // This value is patched into the data chunk's size field of an otherwise correct WAV.
    std::uint32_t DataBytes;
};

class SoundFileStreamingHeader : public RecordingTest,
                                 public ::testing::WithParamInterface<StreamingHeaderCase> {};

// Finds the first "data" tag and overwrites the four size bytes after it, least significant byte
// first. For example, 0x7FFFF000 becomes the bytes 00 F0 FF 7F.
std::string WithDataSize(std::string bytes, std::uint32_t size) {
    const auto data = bytes.find("data");
    for (int i = 0; i < 4; ++i) {
        bytes[data + 4 + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
    }
    return bytes;
}

TEST_P(SoundFileStreamingHeader, IsAnUnknownLengthOnAPipeButAPromiseFromAFile) {
    const auto path = Path("stream.wav");
    WriteSoundFile(path, 22050, 1, SensorSignal(22050, 1, 22050));
    const std::string bytes = WithDataSize(FileBytes(path), GetParam().DataBytes);
    {
        // The thread feeds the pipe while this thread decodes. The join comes only after reading,
        // since the writer blocks until the decoder drains the pipe.
        PipedStandardInput pipe;
        std::thread recorder([&pipe, &bytes] {
            pipe.Write(bytes);
            pipe.Close();
        });
        InputFile input("-");
        SoundFile sound(input);
        // On a pipe the header's size counts for nothing, yet reading still yields the 22050
        // frames actually sent.
        EXPECT_EQ(sound.Info().Frames, -1) << "the recorder could not know the length";
        EXPECT_EQ(sound.DeclaredFrames(), -1) << "so nothing can be missing from it";
        std::vector<std::int16_t> read(4096);
        while (sound.ReadShort(read.data(), 4096) > 0) {
        }
        EXPECT_EQ(sound.FramesRead(), 22050);
        recorder.join();
    }
    // A file on disk was written to the end and its header filled in: the size is a promise.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    // Read from disk, the same header gives DeclaredFrames as the size divided by 2 bytes per mono
    // 16-bit frame: 0x80000000 gives 1073741824.
    InputFile input(path.string());
    SoundFile sound(input);
    EXPECT_EQ(sound.DeclaredFrames(), GetParam().DataBytes / 2);
}

INSTANTIATE_TEST_SUITE_P(Recorders, SoundFileStreamingHeader,
                         ::testing::Values(StreamingHeaderCase{"Arecord", 0x80000000u},
                                           StreamingHeaderCase{"Sox", 0x7FFFF000u}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RecordingTest, SoundFileTellsACutOffWavByItsHeader) {
    const auto path = Path("cut.wav");
    WriteSoundFile(path, 22050, 1, SensorSignal(22050, 1, 22050));
    std::string bytes = FileBytes(path);
    // Keeps 44 header bytes plus 2 bytes for each of 10000 mono samples. The header still declares
    // all 22050 frames.
    bytes.resize(44 + 2 * 10000);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    InputFile input(path.string());
    SoundFile sound(input);
    EXPECT_EQ(sound.Info().Frames, 10000) << "what the file holds";
    EXPECT_EQ(sound.DeclaredFrames(), 22050) << "what its header promised";
}

TEST_F(RecordingTest, SoundFileRefusesAnImpossibleRateNamingIt) {
    const auto path = Path("odd.wav");
    WriteSoundFile(path, 22050, 1, SensorSignal(22050, 1, 1000));
    std::string bytes = FileBytes(path);
    // Bytes 24 to 27 are the WAV header's sample-rate field, little-endian; written as 1, 0, 0, 0
    // they read as 1 Hz.
    bytes[24] = 1; // 1 Hz
    bytes[25] = bytes[26] = bytes[27] = 0;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    InputFile input(path.string());
    // Opening must throw a RecordingError of kind NotAudio whose message names the declared rate.
    try {
        SoundFile sound(input);
        FAIL() << "opened";
    } catch (const RecordingError& error) {
        EXPECT_EQ(error.Kind(), RecordingErrorKind::NotAudio);
        EXPECT_NE(std::string(error.what()).find("its header declares 1 Hz"), std::string::npos)
            << error.what();
    }
}

// Rising edges of the sensor signal (AC-coupled pulses near -2400 with tops near 9600), with
// hysteresis well clear of the noise.
std::int64_t Edges(const std::vector<std::int16_t>& samples) {
    std::int64_t edges = 0;
    // Starting as high means a signal that opens above 4000 is not counted: an edge counts only
    // after a dip below 0 followed by a rise past 4000.
    bool high = true;
    for (const std::int16_t sample : samples) {
        if (high && sample < 0) {
            high = false;
        } else if (!high && sample > 4000) {
            high = true;
            ++edges;
        }
    }
    return edges;
}

struct StreamCase {
    const char* Name;
    int FileRate;
    int Channels;
    int Channel; // 0-based
    int Rate;    // asked for; 0: the file's own
};

class SampleStreams : public RecordingTest, public ::testing::WithParamInterface<StreamCase> {};

// Whatever the rates, the channel asked for comes out as long as the file in time, with its
// own pulse rate, and at the file's own rate sample for sample.
TEST_P(SampleStreams, GiveTheChannelAtTheRateAskedFor) {
    const StreamCase& c = GetParam();
    constexpr double kSeconds = 3.0;
    // Three seconds of frames at the file's rate, for example 3 × 44100 = 132300.
    const auto frames = static_cast<std::size_t>(kSeconds * c.FileRate);
    const std::vector<std::int16_t> written = SensorSignal(c.FileRate, c.Channels, frames);
    const auto path = Path("rec.wav");
    WriteSoundFile(path, c.FileRate, c.Channels, written);

    InputFile input(path.string());
    SoundFile sound(input);
    // Rate 0 asks for the file's own rate. SameRateAsked names that rate explicitly and still
    // expects Resamples() to be false.
    SampleStream stream(sound, c.Channel, c.Rate);
    const int rate = c.Rate == 0 ? c.FileRate : c.Rate;
    EXPECT_EQ(stream.Resamples(), rate != c.FileRate);
    std::vector<std::int16_t> samples;
    std::vector<std::int16_t> piece(5000);
    // Produce fills at most 5000 samples per call and returns 0 at the end.
    for (std::size_t n; (n = stream.Produce(piece.data(), piece.size())) > 0;) {
        samples.insert(samples.end(), piece.begin(), piece.begin() + static_cast<long>(n));
    }

    const double expected = kSeconds * rate;
    // The length must be within 2 samples of three seconds at the output rate: DownFrom44100
    // expects 66150 ± 2.
    EXPECT_NEAR(static_cast<double>(samples.size()), expected, 2.0);
    // Edges at 47.3 Hz times the channel's number, as in SensorSignal.
    EXPECT_NEAR(static_cast<double>(Edges(samples)), 47.3 * (c.Channel + 1) * kSeconds, 1.0);
    // Only without resampling must the output equal the channel taken out of the interleaved
    // samples.
    if (rate == c.FileRate) {
        std::vector<std::int16_t> channel;
        for (std::size_t i = 0; i < frames; ++i) {
            channel.push_back(written[i * static_cast<std::size_t>(c.Channels) +
                                      static_cast<std::size_t>(c.Channel)]);
        }
        EXPECT_EQ(samples, channel);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SampleStreams,
                         ::testing::Values(StreamCase{"OwnRate", 22050, 1, 0, 0},
                                           StreamCase{"SameRateAsked", 22050, 1, 0, 22050},
                                           StreamCase{"SecondOfTwoChannels", 48000, 2, 1, 0},
                                           StreamCase{"DownFrom44100", 44100, 1, 0, 22050},
                                           StreamCase{"DownFrom48000SecondChannel", 48000, 2, 1,
                                                      22050},
                                           StreamCase{"UpFrom8000", 8000, 1, 0, 22050},
                                           StreamCase{"UpTo48000", 22050, 1, 0, 48000},
                                           StreamCase{"ThirdOfFourChannels", 22050, 4, 2, 22050}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
