/*
 * Provides the recording tests' helpers. Multi-channel test signals are built one channel at a
 * time with PulseTrainGenerator and then interleaved. Sound files are written and read back with
 * libsndfile directly, and the writer picks the container from the file's extension.
 * PipedStandardInput saves the real standard input, puts a pipe's read end in its place, and
 * restores it in its destructor; a test thread writes into the pipe's other end. RecordingTest
 * gives each test its own scratch folder and clears any stop request before and after the test.
 */
#include "tests/recording/RecordingTestSupport.h"

#include "recording/StopRequest.h"
#include "signal/TestSignal.h"

#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>

// Each channel is generated into `one` and copied into every `channels`-th slot: with 2 channels,
// channel 1's sample i lands at index 2i+1. Only FrequencyHz differs between channels, so channel
// 0 pulses at 47.3 Hz and channel 1 at 94.6 Hz.
std::vector<std::int16_t> SensorSignal(int sampleRate, int channels, std::size_t frames) {
    std::vector<std::int16_t> interleaved(frames * static_cast<std::size_t>(channels));
    std::vector<std::int16_t> one(frames);
    for (int channel = 0; channel < channels; ++channel) {
        PulseTrainSettings settings;
        settings.SampleRate = sampleRate;
        settings.FrequencyHz = 47.3 * (channel + 1);
        settings.Shape = PulseShape::Pulse;
        settings.DutyCycle = 0.2;
        settings.Amplitude = 12000;
        settings.BandLimited = true;
        settings.AcCornerHz = 10.0;
        settings.NoiseSigma = 60.0;
        PulseTrainGenerator(settings).Generate(one);
        for (std::size_t i = 0; i < frames; ++i) {
            interleaved[i * static_cast<std::size_t>(channels) +
                        static_cast<std::size_t>(channel)] = one[i];
        }
    }
    return interleaved;
}

void WriteSoundFile(const std::filesystem::path& path, int sampleRate, int channels,
                    const std::vector<std::int16_t>& interleaved) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    const std::string extension = path.extension().string();
    // The extension match is case-sensitive, so any other ending, ".WAV" or none, gives WAV.
    const int container = extension == ".flac"   ? SF_FORMAT_FLAC
                          : extension == ".aiff" ? SF_FORMAT_AIFF
                          : extension == ".ogg"  ? SF_FORMAT_OGG
                                                 : SF_FORMAT_WAV;
    info.format = container | (container == SF_FORMAT_OGG ? SF_FORMAT_VORBIS : SF_FORMAT_PCM_16);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT inside a void helper leaves only this helper, not the calling test.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Integer division drops a trailing partial frame, if there is one.
    const auto frames = static_cast<sf_count_t>(interleaved.size() / channels);
    EXPECT_EQ(sf_writef_short(file, interleaved.data(), frames), frames);
    EXPECT_EQ(sf_close(file), 0);
}

SoundFileContents ReadSoundFile(const std::filesystem::path& path) {
    SoundFileContents contents;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // A file that does not open gives contents with Opened false and every other field zero, so
    // callers check Opened first.
    if (file == nullptr) {
        return contents;
    }
    contents.Opened = true;
    contents.SampleRate = info.samplerate;
    contents.Channels = info.channels;
    contents.Format = info.format;
    std::vector<std::int16_t> buffer(65536);
    // sf_read_short counts samples, not frames, so `got` indexes the buffer directly; the loop
    // ends when it returns 0.
    for (sf_count_t got;
         (got = sf_read_short(file, buffer.data(), static_cast<sf_count_t>(buffer.size()))) > 0;) {
        contents.Samples.insert(contents.Samples.end(), buffer.begin(), buffer.begin() + got);
    }
    sf_close(file);
    return contents;
}

std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

PipedStandardInput::PipedStandardInput() {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The real standard input is duplicated first so the destructor can put it back. The read end
    // is then duplicated onto descriptor 0 and its own descriptor closed, leaving descriptor 0 as
    // the pipe's only reader.
    Saved = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    Writer = ends[1];
}

PipedStandardInput::~PipedStandardInput() {
    // Close comes first so the write end is gone before descriptor 0 is restored.
    Close();
    dup2(Saved, STDIN_FILENO);
    close(Saved);
}

// write may take only part of what is asked, so the loop goes on from `done`. It blocks while the
// pipe is full, so something must read standard input at the same time. A return of 0 or less,
// such as once the reader has closed (SIGPIPE being ignored), gives false.
bool PipedStandardInput::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(Writer, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void PipedStandardInput::Close() {
    // Setting Writer to -1 makes a second Close, and the destructor's, do nothing.
    if (Writer >= 0) {
        close(Writer);
        Writer = -1;
    }
}

void RecordingTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    std::replace(name.begin(), name.end(), '/', '_'); // a parameterised test's "Case/2"
    // The process id keeps concurrent runs apart, and remove_all clears anything left by an
    // earlier run with the same name.
    Folder = std::filesystem::temp_directory_path() /
             ("velmorant-recording-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    // The stop request is cleared here and in TearDown so one test's request never reaches the
    // next.
    ClearStopRequest();
    // A reader that goes away shows as a failed write, as the programs arrange it.
    signal(SIGPIPE, SIG_IGN);
}

void RecordingTest::TearDown() {
    ClearStopRequest();
    std::filesystem::remove_all(Folder);
}

std::vector<std::string> RecordingTest::FolderContents() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted so that comparisons with an expected list do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}
