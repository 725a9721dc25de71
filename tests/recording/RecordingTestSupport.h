// Helpers for the recording library's tests: a scratch folder per test, recordings written and
// read back with libsndfile directly (not through the library under test), realistic signals,
// and a pipe standing in for the standard input, written to by a recorder thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A pulse train as a sensor and sound card deliver it: band-limited edges, AC coupling, noise.
// `channels` interleaved channels, the k-th (from 0) with its pulses at (k + 1) times the rate,
// so that each channel can be told from the others.
std::vector<std::int16_t> SensorSignal(int sampleRate, int channels, std::size_t frames);

// Writes 16-bit frames (Vorbis for .ogg); the container follows the extension (.wav, .flac,
// .aiff, .ogg).
void WriteSoundFile(const std::filesystem::path& path, int sampleRate, int channels,
                    const std::vector<std::int16_t>& interleaved);

struct SoundFileContents {
    int SampleRate = 0;
    int Channels = 0;
    int Format = 0; // libsndfile's SF_FORMAT_* of container and encoding
    std::vector<std::int16_t> Samples;
    bool Opened = false;
};
SoundFileContents ReadSoundFile(const std::filesystem::path& path);

std::string FileBytes(const std::filesystem::path& path);

// Makes a pipe this process's standard input for the life of the object; the write end stays
// open, as a recorder's does, until Close().
class PipedStandardInput {
public:
    PipedStandardInput();
    ~PipedStandardInput();
    PipedStandardInput(const PipedStandardInput&) = delete;
    PipedStandardInput& operator=(const PipedStandardInput&) = delete;

    // Writes all of `bytes`, waiting while the pipe is full; false when the reader went away.
    bool Write(const std::string& bytes);
    void Close();

private:
    int Saved = -1;
    int Writer = -1;
};

// A fresh folder for each test, removed afterwards.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path Path(const std::string& name) const { return Folder / name; }
    // Names in the folder, hidden ones included: a leftover temporary shows.
    std::vector<std::string> FolderContents() const;

    std::filesystem::path Folder;
};
