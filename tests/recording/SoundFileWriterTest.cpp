// Writing sound files: the format the name asks for, a name that asks for none we write
// refused, a file committed at the end either whole or not there, and a file written in place
// that holds every sample appended even when its writer is killed.

#include "tests/recording/RecordingTestSupport.h"

#include "recording/RecordingError.h"
#include "recording/SoundFileWriter.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Commit = SoundFileWriter::Commit;

// Container is compared with the SF_FORMAT_TYPEMASK part of the format that was read back. InPlace
// tells whether Commit::AsItGoes is accepted.
struct TypeCase {
    const char* Name;
    const char* File;
    int Container; // SF_FORMAT_*
    bool Lossless;
    bool InPlace; // can be written AsItGoes
};

class WriterTypes : public RecordingTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(WriterTypes, WriteTheFormatTheNameAsksFor) {
    const TypeCase& c = GetParam();
    // 20000 stereo frames make 40000 samples.
    const std::vector<std::int16_t> samples = SensorSignal(48000, 2, 20000);
    for (const Commit commit : {Commit::AtEnd, Commit::AsItGoes}) {
        SCOPED_TRACE(commit == Commit::AtEnd ? "at the end" : "as it goes");
        const auto path = Path(c.File);
        // Each commit mode starts with no file left by the mode before it.
        std::filesystem::remove(path);
        // A format that cannot be written in place must be refused when the writer is opened, with
        // kind OutputUnwritable and a message naming WAV and AIFF, and must leave the folder
        // empty.
        if (commit == Commit::AsItGoes && !c.InPlace) {
            try {
                SoundFileWriter writer(path.string(), 48000, 2, commit);
                ADD_FAILURE() << "opened";
            } catch (const RecordingError& error) {
                EXPECT_EQ(error.Kind(), RecordingErrorKind::OutputUnwritable);
                EXPECT_NE(std::string(error.what()).find("only WAV and AIFF"), std::string::npos)
                    << error.what();
            }
            EXPECT_TRUE(FolderContents().empty());
            continue;
        }
        {
            SoundFileWriter writer(path.string(), 48000, 2, commit);
            EXPECT_EQ(writer.Path(), path.string());
            // 30000 is even, so the split between the two Appends falls between stereo frames.
            writer.Append({samples.data(), 30000});
            writer.Append({samples.data() + 30000, samples.size() - 30000});
            writer.Finish();
        }
        const SoundFileContents read = ReadSoundFile(path);
        ASSERT_TRUE(read.Opened);
        EXPECT_EQ(read.Format & SF_FORMAT_TYPEMASK, c.Container);
        EXPECT_EQ(read.SampleRate, 48000);
        EXPECT_EQ(read.Channels, 2);
        ASSERT_EQ(read.Samples.size(), samples.size());
        if (c.Lossless) {
            EXPECT_EQ(read.Samples, samples);
        }
        // Exactly one name is left: the finished file, with no temporary beside it.
        EXPECT_EQ(FolderContents(), std::vector<std::string>{path.filename().string()});
    }
}

// An upper-case extension and no extension both give WAV, and .aif gives AIFF. FLAC and Ogg are
// not written in place.
INSTANTIATE_TEST_SUITE_P(
    Names, WriterTypes,
    ::testing::Values(TypeCase{"Wav", "out.wav", SF_FORMAT_WAV, true, true},
                      TypeCase{"UpperCaseWav", "OUT.WAV", SF_FORMAT_WAV, true, true},
                      TypeCase{"NoExtensionIsWav", "out", SF_FORMAT_WAV, true, true},
                      TypeCase{"Flac", "out.flac", SF_FORMAT_FLAC, true, false},
                      TypeCase{"Ogg", "out.ogg", SF_FORMAT_OGG, false, false},
                      TypeCase{"Aiff", "out.aiff", SF_FORMAT_AIFF, true, true},
                      TypeCase{"Aif", "out.aif", SF_FORMAT_AIFF, true, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RecordingTest, WriterRefusesANameOfAnotherFormatNamingThoseItWrites) {
    // For each name, SoundFileTypeOf finds no type and the thrown message equals
    // UnwritableTypeMessage for that path. "out.wav.bak" is refused although ".wav" appears in it.
    for (const char* name : {"out.mp3", "out.wav.bak", "folder.d/out.raw"}) {
        SCOPED_TRACE(name);
        const std::string path = Path(name).string();
        EXPECT_FALSE(SoundFileTypeOf(path));
        try {
            SoundFileWriter writer(path, 22050, 1, Commit::AtEnd);
            ADD_FAILURE() << "opened";
        } catch (const RecordingError& error) {
            EXPECT_EQ(error.Kind(), RecordingErrorKind::OutputUnwritable);
            EXPECT_EQ(std::string(error.what()), UnwritableTypeMessage(path));
        }
    }
    EXPECT_EQ(
        UnwritableTypeMessage("x.mp3"),
        "cannot write 'x.mp3': sound files are written as WAV (.wav, or a name without "
        "extension), FLAC (.flac), Ogg Vorbis (.ogg) or AIFF (.aiff, .aif), as the name ends");
    // No refused name leaves anything in the folder.
    EXPECT_TRUE(FolderContents().empty());
}

TEST_F(RecordingTest, WriterAtTheEndLeavesAnEarlierFileUntilFinishedAndNothingIfNot) {
    const auto path = Path("out.wav");
    std::ofstream(path) << "earlier";
    const std::vector<std::int16_t> samples = SensorSignal(22050, 1, 10000);
    {
        SoundFileWriter writer(path.string(), 22050, 1, Commit::AtEnd);
        writer.Append(samples);
        // With Commit::AtEnd, the existing file keeps its bytes while samples are appended.
        EXPECT_EQ(FileBytes(path), "earlier") << "untouched while being written";
        // Goes without Finish, as on an error or Ctrl-C.
    }
    // Destroyed without Finish, the writer leaves the earlier file as it was and removes its own
    // temporary.
    EXPECT_EQ(FileBytes(path), "earlier");
    EXPECT_EQ(FolderContents(), std::vector<std::string>{"out.wav"}) << "no temporary left";
    {
        SoundFileWriter writer(path.string(), 22050, 1, Commit::AtEnd);
        writer.Append(samples);
        writer.Finish();
    }
    // Only after Finish is the earlier file replaced by the recording.
    EXPECT_EQ(ReadSoundFile(path).Samples, samples);
}

TEST_F(RecordingTest, WriterCannotWriteIntoAMissingFolder) {
    const std::string path = Path("missing/out.wav").string();
    // Both commit modes must fail with the same message, built from the path and the system's text
    // for the missing folder.
    for (const Commit commit : {Commit::AtEnd, Commit::AsItGoes}) {
        try {
            SoundFileWriter writer(path, 22050, 1, commit);
            ADD_FAILURE() << "opened";
        } catch (const RecordingError& error) {
            EXPECT_EQ(error.Kind(), RecordingErrorKind::OutputUnwritable);
            EXPECT_EQ(std::string(error.what()),
                      "cannot write '" + path + "': No such file or directory");
        }
    }
}

// Written in place, the file is a complete recording of what was appended after every Append,
// while the writer is still open.
TEST_F(RecordingTest, WriterAsItGoesKeepsTheHeaderUpToDate) {
    for (const char* name : {"live.wav", "live.aiff"}) {
        SCOPED_TRACE(name);
        const auto path = Path(name);
        const std::vector<std::int16_t> samples = SensorSignal(22050, 1, 3 * 4096);
        SoundFileWriter writer(path.string(), 22050, 1, Commit::AsItGoes);
        // `appended` counts samples so far: 4096, 8192, then 12288. After each Append, a separate
        // libsndfile reader must find exactly that prefix while the writer stays open.
        for (std::size_t appended = 4096; appended <= samples.size(); appended += 4096) {
            writer.Append({samples.data() + appended - 4096, 4096});
            const SoundFileContents read = ReadSoundFile(path);
            ASSERT_TRUE(read.Opened);
            EXPECT_EQ(read.Samples,
                      std::vector<std::int16_t>(samples.begin(),
                                                samples.begin() + static_cast<long>(appended)));
        }
    }
}

// A writer killed part way (kill -9: no destructor, no close) leaves a file that reads back
// with every sample appended before the kill.
TEST_F(RecordingTest, WriterAsItGoesLeavesAUsableFileWhenKilled) {
    // 5 chunks of 4410 samples make 22050, one second at 22050 Hz.
    constexpr std::size_t kChunk = 4410;
    constexpr std::size_t kChunks = 5;
    const std::vector<std::int16_t> samples = SensorSignal(22050, 1, kChunks * kChunk);
    for (const char* name : {"killed.wav", "killed.aiff"}) {
        SCOPED_TRACE(name);
        const auto path = Path(name);
        int progress[2];
        // The child writes one byte into this pipe after each chunk, so the parent kills it only
        // once every Append has returned.
        ASSERT_EQ(pipe(progress), 0);
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        // The child runs without exec. It leaves with _exit, which runs no atexit handlers or
        // static destructors, so the parent's test state inherited by the child is not torn down.
        if (writer == 0) {
            // The child appends its chunks, says so after each, and waits to be killed.
            close(progress[0]);
            SoundFileWriter file(path.string(), 22050, 1, Commit::AsItGoes);
            for (std::size_t chunk = 0; chunk < kChunks; ++chunk) {
                file.Append({samples.data() + chunk * kChunk, kChunk});
                const char done = 1;
                if (write(progress[1], &done, 1) != 1) {
                    _exit(1);
                }
            }
            pause();
            _exit(0);
        }
        // With its own copy of the write end closed, the parent sees end of file if the child dies
        // early, instead of waiting forever.
        close(progress[1]);
        std::size_t reported = 0;
        for (char done; reported < kChunks && read(progress[0], &done, 1) == 1;) {
            ++reported;
        }
        // SIGKILL runs no destructor and no close, so only what each Append already put in the
        // file remains.
        kill(writer, SIGKILL);
        int status = 0;
        waitpid(writer, &status, 0);
        close(progress[0]);
        ASSERT_EQ(reported, kChunks);
        // The child must have died from the SIGKILL, not exited on its own through _exit(1).
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const SoundFileContents read = ReadSoundFile(path);
        ASSERT_TRUE(read.Opened) << "the killed writer's file opens";
        EXPECT_EQ(read.SampleRate, 22050);
        // All 22050 samples must read back, as appended.
        EXPECT_EQ(read.Samples, samples) << "with every sample appended";
    }
}

} // namespace
