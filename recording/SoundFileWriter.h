// Sound files written as they go: 16-bit PCM (Vorbis for Ogg) in the format the name asks for,
// through libsndfile.
//
// Either committed at the end (AtomicOutputFile, recording/OutputFile.h: nothing is under the
// name until Finish, and an earlier file there stays whole until then), or written in place with
// the header brought up to date after every write, so that the file holds every sample appended
// even when the process is killed (WAV and AIFF only: the other formats write their length once,
// at the end).
//
// Not thread-safe; one thread uses an object.
#pragma once

#include "recording/OutputFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

enum class SoundFileType { Wav, Flac, Ogg, Aiff };

// The type a name's extension asks for (.wav, .flac, .ogg, .aiff, .aif; case ignored; WAV for a
// name without one); nothing for another extension. Pure; any thread.
std::optional<SoundFileType> SoundFileTypeOf(const std::string& path);

// What is wrong with a name that asks for no type: "cannot write 'x.mp3': ...", naming the
// extensions that can be written. Pure; any thread.
std::string UnwritableTypeMessage(const std::string& path);

class SoundFileWriter {
public:
    enum class Commit {
        AtEnd,    // put in place whole by Finish; removed if the writer goes before
        AsItGoes, // written in place, its header kept up to date (WAV and AIFF)
    };

    // Starts the file at `path` with `channels` interleaved channels (1..8) at `sampleRate` Hz
    // (1..768000). Throws RecordingError(OutputUnwritable) naming the path when the name asks
    // for no type we write (UnwritableTypeMessage), AsItGoes is asked of a type that cannot be
    // kept up to date, or the file cannot be created.
    SoundFileWriter(std::string path, std::int32_t sampleRate, std::int32_t channels,
                    Commit commit);
    // AtEnd: removes what was written unless Finish succeeded. AsItGoes: closes the file,
    // complete up to the last Append.
    ~SoundFileWriter();
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    // Appends whole frames (interleaved, channels x frames values). Throws
    // RecordingError(OutputUnwritable) when writing fails (a full disk). May allocate
    // (libsndfile's encoders).
    void Append(std::span<const std::int16_t> samples);

    // Writes the final lengths and, for AtEnd, puts the file in place. Throws
    // RecordingError(OutputUnwritable) on failure; AtEnd then leaves nothing behind. Once only.
    void Finish();

    const std::string& Path() const;

    struct Impl;

private:
    std::unique_ptr<Impl> Self;
};
