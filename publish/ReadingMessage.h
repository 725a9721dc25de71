// A reading as the message published for it: one JSON object with exactly the fields of a
// `--format jsonl` row, written by the report's own writer (report/ReadingWriter.h), so that
// every column reaches the broker as it reaches a file.
//
// Not thread-safe: one thread uses an object (the listen loop).
#pragma once

#include "measure/Reading.h"
#include "report/ReadingWriter.h"

#include <array>
#include <ostream>
#include <streambuf>
#include <string_view>

class ReadingMessageWriter {
public:
    ReadingMessageWriter();
    ReadingMessageWriter(const ReadingMessageWriter&) = delete;
    ReadingMessageWriter& operator=(const ReadingMessageWriter&) = delete;

    // The message for `reading`, valid until the next call. Allocates nothing.
    std::string_view Write(const Reading& reading);

private:
    // Writes into Buffer and nowhere else; a row longer than it fails the stream.
    class FixedBuffer : public std::streambuf {
    public:
        void Reset(char* begin, char* end) { setp(begin, end); }
        std::size_t Used() const { return static_cast<std::size_t>(pptr() - pbase()); }
    };

    // As long as the longest row the writer makes, so a message too long for a queue slot is
    // still whole, and the queue can refuse it as such.
    std::array<char, 1024> Buffer{};
    FixedBuffer Sink;
    std::ostream Out;
    ReadingWriter Writer;
};
