// The one error the recording library throws: what went wrong, as a kind a program can act on
// (an exit code, a status line), and a message for people.
//
// The message is one line, names the file or the input concerned, and has no final full stop
// and no program name: the program puts its own name in front of it.
#pragma once

#include <stdexcept>
#include <string>

enum class RecordingErrorKind {
    Unreadable,       // the input is missing, cannot be read, or is no regular file or pipe
    NotAudio,         // not audio that can be decoded, or a damaged header
    NoSuchChannel,    // the input has fewer channels than the one asked for
    OutputUnwritable, // an output file cannot be written, or a name asks for no format we write
    SoundInput,       // the sound input cannot be opened, started, or failed while running
    Interrupted,      // a stop was requested while the input was being read
    Internal,         // a failure of a library underneath that no input explains
};

class RecordingError : public std::runtime_error {
public:
    RecordingError(RecordingErrorKind kind, const std::string& message)
        : std::runtime_error(message), What(kind) {}

    RecordingErrorKind Kind() const { return What; }

private:
    RecordingErrorKind What;
};
