#include "report/Columns.h"

#include <algorithm>
#include <cmath>

namespace {

// Characters of the whole part of a non-negative number (at least one).
int WholeDigits(double value) {
    int digits = 1;
    for (double bound = 10.0; value >= bound && digits < 20; bound *= 10.0) {
        ++digits;
    }
    return digits;
}

int FixedWidth(double largest, std::uint8_t decimals) {
    return WholeDigits(largest) + (decimals > 0 ? 1 + decimals : 0);
}

// An impulse rate needs two samples at least, so the highest rate a run can read is half its
// sample rate, as its clock correction shows it.
double HighestFrequency(const ColumnLimits& limits) {
    return limits.SampleRate / 2.0 * (1.0 + std::abs(limits.ClockPpm) * 1e-6);
}

double Readings(const ColumnLimits& limits) {
    return std::ceil(limits.Seconds * kSampleRate / kBlockSamples);
}

Cell Whole(std::int64_t value) {
    Cell cell;
    cell.Type = Cell::Kind::Whole;
    cell.WholeValue = value;
    return cell;
}

Cell Fixed(double value, std::uint8_t decimals) {
    Cell cell;
    cell.Type = Cell::Kind::Fixed;
    cell.FixedValue = value;
    cell.Decimals = decimals;
    return cell;
}

Cell YesNo(bool flag) {
    Cell cell;
    cell.Type = Cell::Kind::YesNo;
    cell.Flag = flag;
    return cell;
}

Cell Level(const Reading& reading, std::int32_t value) {
    return reading.HasLevels ? Whole(value) : Cell{};
}

Cell Counted(const Reading& reading, std::int64_t value) {
    return reading.CountsImpulses ? Whole(value) : Cell{};
}

// At most a reading's worth of impulses and two revolutions.
int ImpulsesWidth(const ColumnLimits& l) {
    return WholeDigits(HighestFrequency(l) * kBlockSamples / kSampleRate +
                       2.0 * l.ImpulsesPerRevolution + 1.0);
}

} // namespace

ColumnLimits LimitsOf(const AnalysisSettings& settings, double seconds) {
    ColumnLimits limits;
    limits.SampleRate = settings.Signal.SampleRate;
    limits.ImpulsesPerRevolution = std::max(ImpulsesPerRevolutionOf(settings.Signal), 1);
    limits.ClockPpm = settings.Signal.ClockPpm;
    const bool tracker = settings.Method == AnalysisMethod::Tracker;
    limits.RpmDecimals = tracker ? 3 : 0;
    limits.FrequencyDecimals = tracker ? 7 : 3;
    limits.Seconds = seconds;
    return limits;
}

const std::array<Column, kColumnCount> kColumns = {{
    {"block", 6, [](const ColumnLimits& l) { return WholeDigits(Readings(l)); },
     [](const Reading& r) { return Whole(r.Index); }},
    {"start_s", 9, [](const ColumnLimits& l) { return FixedWidth(l.Seconds, 3); },
     [](const Reading& r) { return Fixed(r.StartSeconds, 3); }},
    {"rpm", 8,
     [](const ColumnLimits& l) {
         return FixedWidth(HighestFrequency(l) * 60.0 / l.ImpulsesPerRevolution, l.RpmDecimals);
     },
     [](const Reading& r) { return Fixed(r.Rpm, r.RpmDecimals); }},
    {"frequency_hz", 13,
     [](const ColumnLimits& l) { return FixedWidth(HighestFrequency(l), l.FrequencyDecimals); },
     [](const Reading& r) { return Fixed(r.FrequencyHz, r.FrequencyDecimals); }},
    {"steady", 7, [](const ColumnLimits&) { return 3; },
     [](const Reading& r) { return YesNo(r.Steady); }},
    {"overload", 9, [](const ColumnLimits&) { return 3; },
     [](const Reading& r) { return YesNo(r.Overload); }},
    {"full_rms", 9, [](const ColumnLimits&) { return 5; },
     [](const Reading& r) { return Level(r, r.FullRms); }},
    {"mid_rms", 8, [](const ColumnLimits&) { return 5; },
     [](const Reading& r) { return Level(r, r.MidRms); }},
    // The block analysis: -1 when no edge; the tracker: the intervals of the readings' chains
    // of whole revolutions.
    {"periods", 8, ImpulsesWidth, [](const Reading& r) { return Whole(r.Periods); }},
    // The tracker's impulses found missing and dropped as extra; the block analysis judges none.
    {"lost", 5, ImpulsesWidth, [](const Reading& r) { return Counted(r, r.LostImpulses); }},
    {"extra", 6, ImpulsesWidth, [](const Reading& r) { return Counted(r, r.ExtraImpulses); }},
}};

ColumnWidths TableWidths(const ColumnLimits& limits) {
    ColumnWidths widths{};
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        const Column& column = kColumns[i];
        widths[i] = std::max(
            {column.MinWidth, static_cast<int>(column.Name.size()), column.Widest(limits)});
    }
    return widths;
}
