/*
 * Turns block readings and speed-tracker readings into rows of a table, CSV or JSON lines, and
 * tallies them for the table's closing summary. A caller writes the heading once, then one row per
 * reading, then the summary; ReadingTally, fed the same readings, counts them by verdict and keeps
 * steady RPMs so that Summary can fill min, median and max. Each row is assembled in a fixed Line
 * buffer and written to the stream in one call.
 */
#include "tools/cli/ReadingWriter.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

// Exact, case-sensitive matches only: "CSV" or " csv" give nothing.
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

Verdict VerdictOf(const BlockReading& reading) {
    if (reading.Overload) {
        return Verdict::Overload;
    }
    return reading.Stable ? Verdict::Steady : Verdict::Unsteady;
}

// The index becomes a double before the multiplication, so the product is computed in floating
// point and a block that starts between whole seconds keeps its fraction instead of losing it to
// integer division.
double BlockStartSeconds(std::int64_t index) {
    return static_cast<double>(index) * kBlockSamples / kSampleRate;
}

Verdict ReadingTally::Add(const BlockReading& reading) {
    return Count(VerdictOf(reading), reading.Rpm);
}

Verdict ReadingTally::Add(const Reading& reading) {
    return Count(VerdictOf(reading), reading.Rpm);
}

// Every reading adds one to Blocks whatever its verdict, so Blocks equals the sum of the three
// verdict counts; only steady readings keep their RPM.
Verdict ReadingTally::Count(Verdict verdict, double rpm) {
    switch (verdict) {
    case Verdict::Steady:
        ++Counts.Steady;
        SteadyRpm.push_back(rpm);
        break;
    case Verdict::None: // no speed counts among the unsteady
    case Verdict::Unsteady:
        ++Counts.Unsteady;
        break;
    case Verdict::Overload:
        ++Counts.Overloaded;
        break;
    }
    ++Counts.Blocks;
    return verdict;
}

// Fills only the count and RPM fields of the caller's summary, keeping its recording text, rates
// and flags; reorders SteadyRpm in place, so the kept RPMs lose their arrival order.
RunSummary ReadingTally::Summary(RunSummary summary) {
    summary.Blocks = Counts.Blocks;
    summary.Steady = Counts.Steady;
    summary.Unsteady = Counts.Unsteady;
    summary.Overloaded = Counts.Overloaded;
    summary.HasSteadyRpm = !SteadyRpm.empty();
    // With no steady reading, min, median and max stay as the caller gave them and HasSteadyRpm
    // tells the writer to print none.
    if (!summary.HasSteadyRpm) {
        return summary;
    }
    const auto [low, high] = std::minmax_element(SteadyRpm.begin(), SteadyRpm.end());
    summary.MinRpm = *low;
    summary.MaxRpm = *high;
    // For 1190, 1200, 1205 and 1210, middle is 2, nth_element puts 1205 there, the largest before
    // it is 1200 and the median is 1202.5; for 1190, 1200 and 1210, middle is 1 and 1200 is the
    // median.
    const std::size_t middle = SteadyRpm.size() / 2;
    std::nth_element(SteadyRpm.begin(), SteadyRpm.begin() + static_cast<std::ptrdiff_t>(middle),
                     SteadyRpm.end());
    const double upper = SteadyRpm[middle];
    if (SteadyRpm.size() % 2 == 1) {
        summary.MedianRpm = upper;
    } else {
        // After nth_element everything before the middle is no larger than it.
        const double lower = *std::max_element(
            SteadyRpm.begin(), SteadyRpm.begin() + static_cast<std::ptrdiff_t>(middle));
        summary.MedianRpm = (lower + upper) / 2.0;
    }
    return summary;
}

namespace {

// Terminal colours nearest the readout's: bright green for lime, green for dark green, red.
const char* ColourOf(Verdict verdict) {
    // Verdict::None shares the unsteady colour, as it shares the unsteady count in ReadingTally.
    switch (verdict) {
    case Verdict::Steady:
        return "\x1b[92m";
    case Verdict::None:
    case Verdict::Unsteady:
        return "\x1b[32m";
    case Verdict::Overload:
        return "\x1b[91m";
    }
    return "";
}

const char* YesNo(bool value) {
    return value ? "yes" : "no";
}
const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

} // namespace

void ReadingWriter::WriteHeader() {
    switch (Format) {
    case OutputFormat::Table: {
        // The formatted heading is 86 characters with its newline, inside the 128-byte buffer.
        char line[128];
        // Same widths as the rows, so headings sit over their columns.
        std::snprintf(line, sizeof line, "%6s %9s %8s %13s %7s %9s %9s %8s %8s\n", "block",
                      "start_s", "rpm", "frequency_hz", "steady", "overload", "full_rms", "mid_rms",
                      "periods");
        Out << line;
        break;
    }
    case OutputFormat::Csv:
        Out << "block,start_s,rpm,frequency_hz,steady,overload,full_rms,mid_rms,periods\n";
        break;
    case OutputFormat::Jsonl:
        break;
    }
}

namespace {

// Assembles one output line in a fixed buffer. std::to_chars is used rather than printf: an
// hour of recording is ten thousand rows, and printf's float formatting alone would cost more
// than their analysis.
class Line {
public:
    Line& Whole(long long value) { return Put(value); }
    Line& Fixed3(double value) { return Put(value, std::chars_format::fixed, 3); }
    Line& Fixed(double value, int decimals) {
        return Put(value, std::chars_format::fixed, decimals);
    }
    // Literals copy with a size known when compiling, which needs no library call.
    template <std::size_t Size> Line& Text(const char (&text)[Size]) {
        // Size counts the literal's terminating NUL, which is not copied.
        std::memcpy(End, text, Size - 1);
        End += Size - 1;
        return *this;
    }
    Line& Text(std::string_view text) {
        End = std::copy(text.begin(), text.end(), End);
        return *this;
    }
    // Right-aligns what was put since `start` in a field of `width` characters.
    Line& AlignRight(char* start, int width) {
        // Pads the field on its left: "42" at width 6 moves four places right and becomes "
        // 42". Text already as wide as the field or wider is left as it is and pushes the rest of
        // the line right.
        const auto length = static_cast<int>(End - start);
        if (length < width) {
            std::copy_backward(start, End, End + (width - length));
            std::fill(start, start + (width - length), ' ');
            End += width - length;
        }
        return *this;
    }
    char* Mark() const { return End; }
    // Drops the last character put; WriteRow uses it to take back the newline so that the colour
    // reset can go before it.
    Line& Backspace() {
        --End;
        return *this;
    }
    void WriteTo(std::ostream& out) const { out.write(Buffer, End - Buffer); }

private:
    template <typename... Args> Line& Put(Args... args) {
        // Every field fits: the longest is a 64-bit integer or a float to three decimals.
        End = std::to_chars(End, Buffer + sizeof Buffer, args...).ptr;
        return *this;
    }

    char Buffer[512];
    char* End = Buffer;
};

} // namespace

void ReadingWriter::WriteRow(std::int64_t index, const BlockReading& reading) {
    Line line;
    // The colour code goes in before the first field's mark is taken, so it does not count toward
    // the block column's width.
    if (Colour) {
        line.Text(std::string_view(ColourOf(VerdictOf(reading))));
    }
    const double start = BlockStartSeconds(index);
    const double frequency = reading.Frequency;
    switch (Format) {
    case OutputFormat::Table: {
        // Widths match the headings of WriteHeader.
        const auto field = [&line](int width, auto put) {
            char* const start = line.Mark();
            put();
            line.AlignRight(start, width);
        };
        field(6, [&] { line.Whole(index); });
        field(10, [&] { line.Fixed3(start); });
        field(9, [&] { line.Whole(reading.Rpm); });
        field(14, [&] { line.Fixed3(frequency); });
        field(8, [&] { line.Text(YesNo(reading.Stable)); });
        field(10, [&] { line.Text(YesNo(reading.Overload)); });
        field(10, [&] { line.Whole(reading.FullRms); });
        field(9, [&] { line.Whole(reading.MidRms); });
        field(9, [&] { line.Whole(reading.Periods); });
        line.Text("\n");
        break;
    }
    case OutputFormat::Csv:
        // CSV has the same nine values with no padding, and booleans as true and false rather than
        // the table's yes and no.
        line.Whole(index).Text(",").Fixed3(start).Text(",").Whole(reading.Rpm).Text(",");
        line.Fixed3(frequency).Text(",").Text(TrueFalse(reading.Stable)).Text(",");
        line.Text(TrueFalse(reading.Overload)).Text(",").Whole(reading.FullRms).Text(",");
        line.Whole(reading.MidRms).Text(",").Whole(reading.Periods).Text("\n");
        break;
    case OutputFormat::Jsonl:
        // Each JSON line is one object whose keys are the CSV heading's names, in the same order.
        line.Text("{\"block\":").Whole(index).Text(",\"start_s\":").Fixed3(start);
        line.Text(",\"rpm\":").Whole(reading.Rpm).Text(",\"frequency_hz\":").Fixed3(frequency);
        line.Text(",\"steady\":").Text(TrueFalse(reading.Stable));
        line.Text(",\"overload\":").Text(TrueFalse(reading.Overload));
        line.Text(",\"full_rms\":").Whole(reading.FullRms);
        line.Text(",\"mid_rms\":").Whole(reading.MidRms);
        line.Text(",\"periods\":").Whole(reading.Periods).Text("}\n");
        break;
    }
    if (Colour) {
        // The reset goes before the line break, so a stopped program leaves no colour behind.
        line.Backspace().Text("\x1b[0m\n");
    }
    line.WriteTo(Out);
}

// Same columns as the block-reading row, but RPM and frequency keep 3 and 7 decimals and the two
// RMS columns carry no value.
void ReadingWriter::WriteRow(std::int64_t index, const Reading& reading) {
    Line line;
    if (Colour) {
        line.Text(std::string_view(ColourOf(VerdictOf(reading))));
    }
    const double start = BlockStartSeconds(index);
    switch (Format) {
    case OutputFormat::Table: {
        // Widths match the headings of WriteHeader; the wider numbers push the row right.
        const auto field = [&line](int width, auto put) {
            char* const start = line.Mark();
            put();
            line.AlignRight(start, width);
        };
        field(6, [&] { line.Whole(index); });
        field(10, [&] { line.Fixed3(start); });
        field(9, [&] { line.Fixed(reading.Rpm, 3); });
        field(14, [&] { line.Fixed(reading.FrequencyHz, 7); });
        field(8, [&] { line.Text(YesNo(reading.Steady)); });
        field(10, [&] { line.Text(YesNo(reading.Overload)); });
        field(10, [&] { line.Text("-"); });
        field(9, [&] { line.Text("-"); });
        field(9, [&] { line.Whole(reading.Periods); });
        line.Text("\n");
        break;
    }
    case OutputFormat::Csv:
        line.Whole(index).Text(",").Fixed3(start).Text(",").Fixed(reading.Rpm, 3).Text(",");
        line.Fixed(reading.FrequencyHz, 7).Text(",").Text(TrueFalse(reading.Steady)).Text(",");
        // Three commas: one after overload and two empty fields for full_rms and mid_rms, so
        // periods stays the ninth column.
        line.Text(TrueFalse(reading.Overload)).Text(",,,");
        line.Whole(reading.Periods).Text("\n");
        break;
    case OutputFormat::Jsonl:
        line.Text("{\"block\":").Whole(index).Text(",\"start_s\":").Fixed3(start);
        line.Text(",\"rpm\":").Fixed(reading.Rpm, 3);
        line.Text(",\"frequency_hz\":").Fixed(reading.FrequencyHz, 7);
        line.Text(",\"steady\":").Text(TrueFalse(reading.Steady));
        line.Text(",\"overload\":").Text(TrueFalse(reading.Overload));
        line.Text(",\"full_rms\":null,\"mid_rms\":null");
        line.Text(",\"periods\":").Whole(reading.Periods).Text("}\n");
        break;
    }
    if (Colour) {
        line.Backspace().Text("\x1b[0m\n");
    }
    line.WriteTo(Out);
}

void ReadingWriter::WriteSummary(const RunSummary& summary) {
    if (Format != OutputFormat::Table) {
        return;
    }
    char line[256];
    // The other lines are formatted with snprintf into a 256-byte buffer; the recording text, of
    // any length, is streamed directly.
    Out << "\nrecording: " << summary.Recording << '\n';
    std::snprintf(line, sizeof line, "ppr:       %d impulse%s per revolution\n", summary.Ppr,
                  summary.Ppr == 1 ? "" : "s");
    Out << line;
    // A zero correction prints no clock line; any other is shown with its sign, as +1.5 or -0.3.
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
    // Tracker readings have decimals, so min, median and max print to three places; block RPMs are
    // whole numbers.
    if (summary.HasSteadyRpm && summary.Tracker) {
        std::snprintf(line, sizeof line,
                      "rpm:       min %.3f, median %.3f, max %.3f (steady readings)\n",
                      summary.MinRpm, summary.MedianRpm, summary.MaxRpm);
        Out << line;
    } else if (summary.HasSteadyRpm) {
        // A median between two whole readings keeps its half rather than pretending.
        const bool whole =
            summary.MedianRpm == static_cast<double>(static_cast<std::int64_t>(summary.MedianRpm));
        std::snprintf(line, sizeof line,
                      "rpm:       min %.0f, median %.*f, max %.0f (steady blocks)\n",
                      summary.MinRpm, whole ? 0 : 1, summary.MedianRpm, summary.MaxRpm);
        Out << line;
    } else {
        Out << (summary.Tracker ? "rpm:       no steady reading\n"
                                : "rpm:       no steady block\n");
    }
    if (summary.SkippedSamples > 0) {
        // Seconds are samples over the summary's SampleRate: 2400 samples at 48000 Hz give 0.050
        // s.
        std::snprintf(line, sizeof line,
                      "skipped:   final partial block of %lld samples (%.3f s), not analysed\n",
                      static_cast<long long>(summary.SkippedSamples),
                      static_cast<double>(summary.SkippedSamples) / summary.SampleRate);
        Out << line;
    }
}
