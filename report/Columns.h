// The companion's columns: one list, in the order every format writes them (the table, CSV and
// JSON lines of report/ReadingWriter.h). A new column is one entry in kColumns.
//
// Constant data and pure functions: any thread.
#pragma once

#include "measure/Analysis.h"
#include "measure/Reading.h"

#include <array>
#include <cstdint>
#include <string_view>

// What one column holds for one reading.
struct Cell {
    enum class Kind : std::uint8_t {
        Whole,   // a whole number
        Fixed,   // a number with Decimals decimals
        YesNo,   // yes/no in the table, true/false in CSV and JSON
        Missing, // the reading has no such value: "-" in the table, empty in CSV, null in JSON
    };
    Kind Type = Kind::Missing;
    std::int64_t WholeValue = 0;
    double FixedValue = 0.0;
    std::uint8_t Decimals = 0;
    bool Flag = false;
};

// What the readings of a run can hold at most, for the table's column widths.
struct ColumnLimits {
    std::int32_t SampleRate = 22050;        // of the signal analysed, Hz
    std::int32_t ImpulsesPerRevolution = 1; // >= 1
    double ClockPpm = 0.0;
    std::uint8_t RpmDecimals = 0; // as the method writes its readings (measure/Reading.h)
    std::uint8_t FrequencyDecimals = 3;
    double Seconds = 86400.0; // the longest the run may last
};

// The limits of a run with these settings lasting up to `seconds`.
ColumnLimits LimitsOf(const AnalysisSettings& settings, double seconds);

struct Column {
    std::string_view Name; // the heading, the CSV header's field and the JSON key
    int MinWidth;          // the table's width for it, at least (characters)
    // The longest text any reading of a run within the limits can put in it.
    int (*Widest)(const ColumnLimits& limits);
    Cell (*Of)(const Reading& reading);
};

inline constexpr std::size_t kColumnCount = 11;
extern const std::array<Column, kColumnCount> kColumns;

// Each column's width in a table: its least width, widened to its heading and to the widest
// value the limits allow, so that no row runs two columns together.
using ColumnWidths = std::array<int, kColumnCount>;
ColumnWidths TableWidths(const ColumnLimits& limits);
