/*
 * Turns readings into text lines in one of three formats, all driven by the shared column list.
 * Each column's Of gives a Cell, and Line renders that Cell for the chosen format into a stack
 * buffer before a single write to the stream. The table right-aligns every field to widths
 * computed once at construction from the run's limits, so headings and rows line up. CSV joins
 * cells with commas, and JSON lines wraps each row as a keyed object. ReadAll writes the header
 * once before the first row, and WriteSummary appends a closing block, for tables only, formatted
 * with snprintf.
 */
#include "report/ReadingWriter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

// Exact, case-sensitive match: "CSV" or " csv" gives nullopt, leaving the caller to report the
// unknown name.
std::optional<OutputFormat> ParseOutputFormat(std::string_view text) {
    if (text == "table") {
        return OutputFormat::Table;
    }
    if (text == "csv") {
        return OutputFormat::Csv;
    }
    if (text == "jsonl") {
        return OutputFormat::Jsonl;
    }
    return std::nullopt;
}

namespace {

// Terminal colours nearest the readout's: bright green for lime, green for dark green, red.
std::string_view ColourOf(Verdict verdict) {
    // None shares Unsteady's colour, matching how ReadingTally counts a reading without speed as
    // unsteady.
    switch (verdict) {
    case Verdict::Steady:
        return "\x1b[92m";
    case Verdict::None:
    case Verdict::Unsteady:
        return "\x1b[32m";
    case Verdict::Overload:
        return "\x1b[91m";
    }
    // Reached only for a value outside the enumerators; an empty prefix leaves the row uncoloured.
    return "";
}

// Assembles one output line in a fixed buffer. std::to_chars is used rather than printf: an
// hour of recording is ten thousand rows, and printf's float formatting alone would cost more
// than their analysis.
class Line {
public:
    // Copies the text at End and advances End past it, with no bounds check; the 1024-byte buffer
    // is relied on to hold a whole line.
    Line& Text(std::string_view text) {
        End = std::copy(text.begin(), text.end(), End);
        return *this;
    }
    // Renders one cell at End according to its Kind and the format. Missing becomes "-" in the
    // table, "null" in JSON and nothing in CSV, so a CSV row keeps its comma count.
    Line& Put(const Cell& cell, OutputFormat format) {
        switch (cell.Type) {
        case Cell::Kind::Whole:
            // to_chars writes the integer's plain decimal form, e.g. -42 as three characters, and
            // returns where it stopped.
            End = std::to_chars(End, Limit(), cell.WholeValue).ptr;
            break;
        case Cell::Kind::Fixed:
            // Fixed notation with exactly Decimals digits: 1234.5678 with Decimals 3 becomes
            // "1234.568".
            End = std::to_chars(End, Limit(), cell.FixedValue, std::chars_format::fixed,
                                cell.Decimals)
                      .ptr;
            break;
        case Cell::Kind::YesNo:
            if (format == OutputFormat::Table) {
                Text(cell.Flag ? "yes" : "no");
            } else {
                Text(cell.Flag ? "true" : "false");
            }
            break;
        case Cell::Kind::Missing:
            Text(format == OutputFormat::Table ? "-" : format == OutputFormat::Jsonl ? "null" : "");
            break;
        }
        return *this;
    }
    // Right-aligns what was put since `start` in a field of `width` characters.
    void AlignRight(char* start, int width) {
        // Shifts the field's text right by the shortfall and fills the gap with spaces: "rpm" in a
        // width of 6 moves three places and gets three leading spaces. A field already as wide or
        // wider is left alone, so an overlong value widens its row rather than being cut.
        const auto length = static_cast<int>(End - start);
        if (length < width) {
            // copy_backward because source and destination overlap, with the destination to the
            // right; a forward copy would overwrite characters not yet moved.
            std::copy_backward(start, End, End + (width - length));
            std::fill(start, start + (width - length), ' ');
            End += width - length;
        }
    }
    // Taken before a field is put, so AlignRight knows where that field began.
    char* Mark() const { return End; }
    // One write per line, so a row reaches the stream in a single call.
    void WriteTo(std::ostream& out) const { out.write(Buffer, End - Buffer); }

private:
    // Every field fits: a column's text is at most a 64-bit integer or a number below 1e20 with
    // a few decimals.
    char* Limit() { return Buffer + sizeof Buffer; }
    char Buffer[1024];
    char* End = Buffer;
};

} // namespace

// The widths are fixed here from the limits, so every row of the run keeps the same layout
// whatever values arrive.
ReadingWriter::ReadingWriter(OutputFormat format, std::ostream& out, const ColumnLimits& limits,
                             bool colour)
    : Format(format), Out(out), Colour(colour), Widths(TableWidths(limits)) {}

void ReadingWriter::WriteHeader() {
    Line line;
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        switch (Format) {
        case OutputFormat::Table: {
            // One space separates columns; because each width covers the widest value, adjacent
            // fields cannot touch.
            if (i > 0) {
                line.Text(" ");
            }
            char* const start = line.Mark();
            line.Text(kColumns[i].Name);
            // Headings are right-aligned like the values beneath them.
            line.AlignRight(start, Widths[i]);
            break;
        }
        case OutputFormat::Csv:
            line.Text(i > 0 ? "," : "").Text(kColumns[i].Name);
            break;
        case OutputFormat::Jsonl:
            // Returns before the newline, so JSON lines gets no header line at all, not even an
            // empty one.
            return; // every row names its fields
        }
    }
    line.Text("\n").WriteTo(Out);
}

void ReadingWriter::WriteRow(const Reading& reading) {
    Line line;
    // The colour code goes in before any field mark is taken, so AlignRight counts only visible
    // characters.
    if (Colour) {
        line.Text(ColourOf(VerdictOf(reading)));
    }
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        // Each column's Of extracts its cell from the reading, so the same cell feeds whichever
        // format is chosen.
        const Cell cell = kColumns[i].Of(reading);
        switch (Format) {
        case OutputFormat::Table: {
            if (i > 0) {
                line.Text(" ");
            }
            char* const start = line.Mark();
            line.Put(cell, Format);
            line.AlignRight(start, Widths[i]);
            break;
        }
        case OutputFormat::Csv:
            line.Text(i > 0 ? "," : "").Put(cell, Format);
            break;
        case OutputFormat::Jsonl:
            // Opens the object with the first key and separates later keys with commas, giving
            // {"name":value,...}; names go in as they stand in kColumns.
            line.Text(i > 0 ? ",\"" : "{\"").Text(kColumns[i].Name).Text("\":").Put(cell, Format);
            break;
        }
    }
    // Closes the JSON object before the shared line ending.
    if (Format == OutputFormat::Jsonl) {
        line.Text("}");
    }
    // The colour's reset goes before the line break, so a stopped program leaves no colour behind.
    line.Text(Colour ? "\x1b[0m\n" : "\n").WriteTo(Out);
}

void ReadingWriter::WriteSummary(const RunSummary& summary) {
    // CSV and JSON output stay uniform rows for other programs to parse.
    if (Format != OutputFormat::Table) {
        return;
    }
    // One 256-byte buffer is reused for each summary line; snprintf truncates rather than writing
    // past it.
    char line[256];
    // The leading blank line separates the summary from the last table row.
    Out << "\nrecording: " << summary.Recording << '\n';
    // A toothed wheel is given as positions-missing: 60 and 2 print "60-2, 58 teeth a revolution".
    // Otherwise the plain impulses per revolution are shown.
    if (summary.WheelPositions > 0) {
        std::snprintf(line, sizeof line, "wheel:     %d-%d, %d teeth a revolution%s\n",
                      summary.WheelPositions, summary.WheelMissing,
                      summary.WheelPositions - summary.WheelMissing,
                      summary.VrSensor ? ", VR sensor" : "");
    } else {
        // Plural suffix: 1 prints "impulse", 4 prints "impulses".
        std::snprintf(line, sizeof line, "ppr:       %d impulse%s per revolution%s\n", summary.Ppr,
                      summary.Ppr == 1 ? "" : "s", summary.VrSensor ? ", VR sensor" : "");
    }
    Out << line;
    // Printed only when a correction was applied; %+.1f always shows the sign, as in "+12.5 ppm".
    if (summary.ClockPpm != 0.0) {
        std::snprintf(line, sizeof line, "clock:     readings corrected by %+.1f ppm\n",
                      summary.ClockPpm);
        Out << line;
    }
    std::snprintf(line, sizeof line,
                  "blocks:    %lld analysed (%lld steady, %lld unsteady, %lld overloaded)\n",
                  static_cast<long long>(summary.Blocks), static_cast<long long>(summary.Steady),
                  static_cast<long long>(summary.Unsteady),
                  static_cast<long long>(summary.Overloaded));
    Out << line;
    // Tracker readings carry decimals, so all three figures print with three; block readings print
    // as whole RPM below.
    if (summary.HasSteadyRpm && summary.Tracker) {
        std::snprintf(line, sizeof line,
                      "rpm:       min %.3f, median %.3f, max %.3f (steady readings)\n",
                      summary.MinRpm, summary.MedianRpm, summary.MaxRpm);
        Out << line;
    } else if (summary.HasSteadyRpm) {
        // A median between two whole readings keeps its half rather than pretending.
        const bool whole =
            summary.MedianRpm == static_cast<double>(static_cast<std::int64_t>(summary.MedianRpm));
        // whole picks 0 or 1 decimal: a median of 1500 prints "1500", while the median of 1500 and
        // 1501 prints "1500.5".
        std::snprintf(line, sizeof line,
                      "rpm:       min %.0f, median %.*f, max %.0f (steady blocks)\n",
                      summary.MinRpm, whole ? 0 : 1, summary.MedianRpm, summary.MaxRpm);
        Out << line;
    } else {
        // Tracker and block runs name their unit differently: readings versus blocks.
        Out << (summary.Tracker ? "rpm:       no steady reading\n"
                                : "rpm:       no steady block\n");
    }
    // Only tracker runs report impulse counts.
    if (summary.Tracker) {
        // Every impulse accounted for: none lost and none extra is news too.
        std::snprintf(line, sizeof line, "impulses lost: %lld, extra: %lld\n",
                      static_cast<long long>(summary.LostImpulses),
                      static_cast<long long>(summary.ExtraImpulses));
        Out << line;
    }
    if (summary.SkippedSamples > 0) {
        // The skipped length in seconds uses the source's rate: 4000 samples at 22050 Hz print as
        // 0.181 s.
        std::snprintf(line, sizeof line,
                      "skipped:   final partial block of %lld samples (%.3f s), not analysed\n",
                      static_cast<long long>(summary.SkippedSamples),
                      static_cast<double>(summary.SkippedSamples) / summary.SampleRate);
        Out << line;
    }
}
