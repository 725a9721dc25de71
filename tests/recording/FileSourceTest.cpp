// Recordings as chunks: by name and from a pipe alike, in every format a recorder writes, at the
// file's rate or resampled; a cut-off file tells what is missing, a recorder's stream of unknown
// length does not; a pipe's samples come out as they arrive; a stop ends a wait at once.

#include "tests/recording/RecordingTestSupport.h"

#include "recording/FileSource.h"
#include "recording/RecordingError.h"
#include "recording/StopRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::vector<std::int16_t> ReadWhole(FileSource& source) {
    std::vector<std::int16_t> samples;
    for (std::span<const std::int16_t> chunk = source.Next(); !chunk.empty();
         chunk = source.Next()) {
        samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
    return samples;
}

// The standard input fed with `bytes` by a recorder thread for the life of the object.
class Recorder {
public:
    explicit Recorder(std::string bytes)
        : Writer([this, bytes = std::move(bytes)] {
              Pipe.Write(bytes);
              Pipe.Close();
          }) {}
    ~Recorder() { Writer.join(); }

private:
    PipedStandardInput Pipe;
    std::thread Writer;
};

struct SourceCase {
    const char* Name;
    const char* File;
    int FileRate;
    int Channels;
    int Channel;
    int Rate; // kFileRate or a rate
};

class FileSources : public RecordingTest, public ::testing::WithParamInterface<SourceCase> {};

// A pipe gives exactly what the same file by name gives, resampled or not.
TEST_P(FileSources, GiveTheSameSamplesByNameAndFromAPipe) {
    const SourceCase& c = GetParam();
    const auto frames = static_cast<std::size_t>(2.5 * c.FileRate);
    const auto path = Path(c.File);
    WriteSoundFile(path, c.FileRate, c.Channels, SensorSignal(c.FileRate, c.Channels, frames));

    FileSource named(path.string(), c.Channel, c.Rate);
    const int rate = c.Rate == kFileRate ? c.FileRate : c.Rate;
    EXPECT_EQ(named.SampleRate(), rate);
    EXPECT_EQ(named.Resamples(), rate != c.FileRate);
    EXPECT_FALSE(named.Stream());
    const std::vector<std::int16_t> byName = ReadWhole(named);
    EXPECT_NEAR(static_cast<double>(byName.size()), static_cast<double>(named.ExpectedSamples()),
                2.0);
    EXPECT_EQ(named.MissingFrames(), 0);

    const Recorder recorder(FileBytes(path));
    FileSource piped("-", c.Channel, c.Rate);
    EXPECT_TRUE(piped.Stream());
    EXPECT_EQ(piped.Subject(), "the standard input");
    EXPECT_EQ(ReadWhole(piped), byName);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, FileSources,
    ::testing::Values(SourceCase{"Wav", "rec.wav", 22050, 1, 1, 22050},
                      SourceCase{"WavOwnRate", "rec.wav", 48000, 1, 1, kFileRate},
                      SourceCase{"StereoWavResampled", "rec.wav", 44100, 2, 2, 22050},
                      SourceCase{"FlacResampled", "rec.flac", 48000, 1, 1, 22050},
                      SourceCase{"FlacSecondChannel", "rec.flac", 22050, 2, 2, kFileRate},
                      SourceCase{"Aiff", "rec.aiff", 22050, 1, 1, 22050},
                      SourceCase{"OggResampled", "rec.ogg", 44100, 1, 1, 22050}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RecordingTest, FileSourceRefusesAChannelTheFileHasNot) {
    const auto path = Path("stereo.wav");
    WriteSoundFile(path, 22050, 2, SensorSignal(22050, 2, 10000));
    try {
        FileSource source(path.string(), 3, 22050);
        FAIL() << "opened";
    } catch (const RecordingError& error) {
        EXPECT_EQ(error.Kind(), RecordingErrorKind::NoSuchChannel);
        EXPECT_EQ(std::string(error.what()),
                  "'" + path.string() + "' has 2 channels; there is no channel 3");
    }
}

struct CutCase {
    const char* Name;
    bool Piped;
    std::uint32_t DataSize; // 0: as written
    std::int64_t Missing;   // frames
    std::int64_t Expected;  // ExpectedSamples()
};

class CutOffRecordings : public RecordingTest, public ::testing::WithParamInterface<CutCase> {};

// 2 s written, 1.5 s of it kept: the header's promise tells the rest is missing, by name and
// from a pipe; a recorder that could not know the length promised nothing.
TEST_P(CutOffRecordings, TellWhatTheHeaderPromisedButTheFileLacks) {
    const CutCase& c = GetParam();
    const auto path = Path("rec.wav");
    WriteSoundFile(path, 22050, 1, SensorSignal(22050, 1, 44100));
    std::string bytes = FileBytes(path);
    bytes.resize(44 + 2 * 33075);
    if (c.DataSize != 0) {
        const auto data = bytes.find("data");
        for (int i = 0; i < 4; ++i) {
            bytes[data + 4 + static_cast<std::size_t>(i)] =
                static_cast<char>(c.DataSize >> (8 * i));
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    std::optional<Recorder> recorder;
    if (c.Piped) {
        recorder.emplace(bytes);
    }
    FileSource source(c.Piped ? "-" : path.string(), 1, 22050);
    EXPECT_EQ(source.ExpectedSamples(), c.Expected);
    EXPECT_EQ(ReadWhole(source).size(), 33075u);
    EXPECT_EQ(source.MissingFrames(), c.Missing);
}

INSTANTIATE_TEST_SUITE_P(Headers, CutOffRecordings,
                         ::testing::Values(CutCase{"ByName", false, 0, 11025, 33075},
                                           CutCase{"Piped", true, 0, 11025, 44100},
                                           CutCase{"PipedFromArecord", true, 0x80000000u, 0, -1},
                                           CutCase{"PipedFromSox", true, 0x7FFFF000u, 0, -1},
                                           CutCase{"PipedOfUnknownLength", true, 0xFFFFFFFFu, 0,
                                                   -1}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A recorder on a pipe sends a block, then waits until the reader has had it before it sends
// the next, as a live recorder's next block waits for time to pass. Samples held back until
// more came would leave both waiting (and the test failing on its bound).
TEST_F(RecordingTest, FileSourceGivesAPipesSamplesAsTheyArrive) {
    constexpr std::size_t kBlock = 8192;
    constexpr int kBlocks = 4;
    const auto path = Path("rec.wav");
    WriteSoundFile(path, 22050, 1, SensorSignal(22050, 1, kBlock * kBlocks));
    const std::string bytes = FileBytes(path);

    std::mutex lock;
    std::condition_variable changed;
    std::size_t received = 0;
    bool gaveUp = false;
    {
        PipedStandardInput pipe;
        std::thread recorder([&] {
            pipe.Write(bytes.substr(0, 44));
            for (std::size_t block = 0; block < kBlocks; ++block) {
                pipe.Write(bytes.substr(44 + block * kBlock * 2, kBlock * 2));
                std::unique_lock guard(lock);
                if (!changed.wait_for(guard, 10s,
                                      [&] { return received >= (block + 1) * kBlock; })) {
                    gaveUp = true;
                    break;
                }
            }
            pipe.Close();
        });
        FileSource source("-", 1, 22050);
        for (std::span<const std::int16_t> chunk = source.Next(); !chunk.empty();
             chunk = source.Next()) {
            {
                const std::lock_guard guard(lock);
                received += chunk.size();
            }
            changed.notify_all();
        }
        recorder.join();
    }
    EXPECT_FALSE(gaveUp) << "a block was held back until more came";
    EXPECT_EQ(received, kBlock * kBlocks);
}

// A recorder that goes quiet and keeps the pipe open: a stop request ends the wait, before the
// first byte (while opening) as well as part way (while reading, past the header's probe).
TEST_F(RecordingTest, FileSourceEndsAWaitForAQuietPipeOnAStopRequest) {
    const auto path = Path("rec.wav");
    WriteSoundFile(path, 22050, 1, SensorSignal(22050, 1, 3 * 22050));
    const std::string bytes = FileBytes(path);
    for (const bool someSent : {false, true}) {
        SCOPED_TRACE(someSent ? "after some samples" : "before the first byte");
        ClearStopRequest();
        PipedStandardInput pipe;
        std::thread recorder([&] {
            if (someSent) {
                pipe.Write(bytes.substr(0, bytes.size() - 1000));
            }
            std::this_thread::sleep_for(100ms);
            RequestStop();
        });
        try {
            FileSource source("-", 1, 22050);
            ReadWhole(source);
            ADD_FAILURE() << "read to an end that never came";
        } catch (const RecordingError& error) {
            EXPECT_EQ(error.Kind(), RecordingErrorKind::Interrupted);
            EXPECT_STREQ(error.what(), "interrupted");
        }
        recorder.join();
    }
}

} // namespace
