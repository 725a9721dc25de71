// The companion's three formats write the same columns from one list; the table keeps every
// field under its heading for any value the run's settings allow; the summary counts readings
// by the readout's colours.
#include "report/ReadingWriter.h"
#include "report/Summary.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// A reading with a large index, start time and period count and many decimals, so each written
// field is wide. It is steady and measured, counts impulses and has lost 2.
Reading TrackerReading(double rpm, double frequency) {
    Reading reading;
    reading.Index = 123456;
    reading.StartSeconds = 45867.123;
    reading.Rpm = rpm;
    reading.FrequencyHz = frequency;
    reading.Steady = true;
    reading.Source = SpeedSource::Measured;
    reading.Periods = 99999;
    reading.CountsImpulses = true;
    reading.LostImpulses = 2;
    reading.RpmDecimals = 3;
    reading.FrequencyDecimals = 7;
    return reading;
}

// Writes the header and then one row per reading through a single writer, using the same calls for
// every format.
std::string Write(OutputFormat format, const ColumnLimits& limits,
                  const std::vector<Reading>& readings) {
    std::ostringstream out;
    ReadingWriter writer(format, out, limits);
    writer.WriteHeader();
    for (const Reading& reading : readings) {
        writer.WriteRow(reading);
    }
    return out.str();
}

// Splits on newlines. getline yields no empty entry after a final newline, so a header and one row
// give two lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Where each field of a table line ends.
std::vector<std::size_t> FieldEnds(const std::string& line) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A field ends at a non-space followed by a space or by the line's end: for "  rpm  hz"
        // the ends are 4 and 8.
        if (line[i] != ' ' && (i + 1 == line.size() || line[i + 1] == ' ')) {
            ends.push_back(i);
        }
    }
    return ends;
}

// The CSV header must be the column names joined by commas, and the JSON keys must appear in the
// same order as kColumns.
TEST(Report, EveryFormatWritesTheColumnsOfTheOneList) {
    AnalysisSettings settings;
    settings.Method = AnalysisMethod::Tracker;
    const ColumnLimits limits = LimitsOf(settings, 60.0);
    const std::vector<Reading> row{TrackerReading(1500.0, 25.0)};
    std::string names;
    std::string keys;
    for (const Column& column : kColumns) {
        if (!names.empty()) {
            names += ',';
        }
        names.append(column.Name);
        keys.append("\"").append(column.Name).append("\":");
    }
    EXPECT_EQ(Lines(Write(OutputFormat::Csv, limits, row)).at(0), names);
    const std::string json = Write(OutputFormat::Jsonl, limits, row);
    std::string seen;
    // Each step takes a quoted text and the one character after its closing quote, so "rpm":1500
    // contributes "rpm":. The result equals keys only if every quoted text is a column key
    // followed by a colon, in list order.
    for (std::size_t at = json.find('"'); at != std::string::npos; at = json.find('"', at)) {
        const std::size_t close = json.find('"', at + 1);
        seen += json.substr(at, close - at + 2);
        at = close + 1;
    }
    EXPECT_EQ(seen, keys);
    // The tracker has no block levels: each format says so its own way.
    EXPECT_NE(Write(OutputFormat::Csv, limits, row).find(",true,false,,,99999,2,0\n"),
              std::string::npos);
    EXPECT_NE(json.find("\"full_rms\":null,\"mid_rms\":null"), std::string::npos);
    const std::vector<std::string> table = Lines(Write(OutputFormat::Table, limits, row));
    EXPECT_NE(table.at(1).find(" yes  "), std::string::npos) << table.at(1);
    EXPECT_NE(table.at(1).find("        -        -"), std::string::npos) << table.at(1);
}

// The four cases stretch the field widths. They set block against tracker, sample rates from 8000
// to 768000 and a ppr of 4096, each with a clock error of 100000 ppm and limits worked out over
// 86400 s.
TEST(Report, TableFieldsEndUnderTheirHeadingsAtTheLimits) {
    struct Case {
        AnalysisMethod Method;
        std::int32_t Rate;
        std::int32_t Ppr;
    };
    for (const Case& c :
         {Case{AnalysisMethod::Block, 22050, 1}, Case{AnalysisMethod::Tracker, 22050, 1},
          Case{AnalysisMethod::Tracker, 768000, 1}, Case{AnalysisMethod::Tracker, 8000, 4096}}) {
        SCOPED_TRACE(std::to_string(c.Rate) + " Hz, ppr " + std::to_string(c.Ppr));
        AnalysisSettings settings;
        settings.Method = c.Method;
        settings.Signal.SampleRate = c.Rate;
        settings.Signal.ImpulsesPerRevolution = c.Ppr;
        settings.Signal.ClockPpm = 100000.0;
        const ColumnLimits limits = LimitsOf(settings, 86400.0);
        // The fastest reading the settings allow, and a slow one.
        const double highest = c.Rate / 2.0 * 1.1;
        Reading fast = TrackerReading(highest * 60.0 / c.Ppr, highest);
        Reading slow = TrackerReading(0.5, 0.5 * c.Ppr / 60.0);
        for (Reading* reading : {&fast, &slow}) {
            reading->RpmDecimals = limits.RpmDecimals;
            reading->FrequencyDecimals = limits.FrequencyDecimals;
            // Block readings carry -1 periods and tracker readings three times the ppr, up to
            // 12288 for a ppr of 4096.
            reading->Periods = c.Method == AnalysisMethod::Block ? -1 : 3 * c.Ppr;
        }
        const std::vector<std::string> lines =
            Lines(Write(OutputFormat::Table, limits, {fast, slow}));
        // A heading line, then one line per reading.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(FieldEnds(lines[1]), FieldEnds(lines[0])) << lines[0] << "\n" << lines[1];
        EXPECT_EQ(FieldEnds(lines[2]), FieldEnds(lines[0])) << lines[0] << "\n" << lines[2];
    }
}

// A default Reading is expected to get Verdict::None, and the summary counts it with the unsteady
// ones.
TEST(Report, TallyCountsByTheReadoutsColours) {
    ReadingTally tally(8);
    Reading steady = TrackerReading(1500.0, 25.0);
    Reading unsteady = steady;
    unsteady.Steady = false;
    Reading none;
    Reading clipped = steady;
    clipped.Overload = true;
    EXPECT_EQ(tally.Add(steady), Verdict::Steady);
    EXPECT_EQ(tally.Add(unsteady), Verdict::Unsteady);
    EXPECT_EQ(tally.Add(none), Verdict::None);
    EXPECT_EQ(tally.Add(clipped), Verdict::Overload);
    const RunSummary summary = tally.Summary({});
    EXPECT_EQ(summary.Blocks, 4);
    EXPECT_EQ(summary.Steady, 1);
    EXPECT_EQ(summary.Unsteady, 2) << "no speed is counted among the unsteady";
    EXPECT_EQ(summary.Overloaded, 1);
    // Steady, unsteady and clipped all carry 1500 rpm, so the median is 1500 whichever of them it
    // takes in.
    EXPECT_EQ(summary.MedianRpm, 1500.0);
}

} // namespace
