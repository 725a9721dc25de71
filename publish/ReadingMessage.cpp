#include "publish/ReadingMessage.h"

ReadingMessageWriter::ReadingMessageWriter()
    : Out(&Sink), Writer(OutputFormat::Jsonl, Out, ColumnLimits{}) {}

std::string_view ReadingMessageWriter::Write(const Reading& reading) {
    Sink.Reset(Buffer.data(), Buffer.data() + Buffer.size());
    Out.clear();
    Writer.WriteRow(reading);
    std::size_t length = Sink.Used();
    // A row ends in a line break, which a message does not need.
    if (!Out || length == 0 || Buffer[length - 1] != '\n') {
        return {Buffer.data(), Buffer.size()}; // cut short: too long for any queue
    }
    --length;
    return {Buffer.data(), length};
}
