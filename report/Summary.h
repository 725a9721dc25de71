// What a run of readings came to: counts by verdict and the steady readings' RPM, as the
// companion's table ends with it.
//
// Not thread-safe: one thread uses a tally.
#pragma once

#include "measure/BlockAnalysis.h"
#include "measure/Reading.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Readings in a day at one per 8192/22050 s: the most a tally reserves room for at once.
inline constexpr std::int64_t kDayOfReadings =
    std::int64_t{86400} * kSampleRate / kBlockSamples + 1;

struct RunSummary {
    std::string Recording;                 // one-line description of the input and how it was read
    std::int32_t Ppr = 1;                  // impulses per revolution
    std::int32_t WheelPositions = 0;       // a toothed wheel's positions; 0: no wheel
    std::int32_t WheelMissing = 0;         // and its gap
    bool VrSensor = false;                 // the tracker timed teeth of a VR sensor
    std::int64_t Blocks = 0;               // readings made
    std::int64_t Steady = 0;               // lime: steady, not overloaded
    std::int64_t Unsteady = 0;             // dark green: unsteady or no speed, not overloaded
    std::int64_t Overloaded = 0;           // red
    bool HasSteadyRpm = false;             // false when no reading was steady
    double MinRpm = 0.0;                   // over steady readings
    double MedianRpm = 0.0;                // over steady readings; a half when their count is even
    double MaxRpm = 0.0;                   // over steady readings
    std::int64_t SkippedSamples = 0;       // at the end, making no reading, at SampleRate
    std::int32_t SampleRate = kSampleRate; // of the samples counted in SkippedSamples, Hz
    bool Tracker = false;                  // speed tracker readings: RPM with decimals
    std::int64_t LostImpulses = 0;         // the tracker's impulses found missing
    std::int64_t ExtraImpulses = 0;        // and dropped as extra
    double ClockPpm = 0.0;                 // correction applied to every reading, ppm
};

// Counts readings by verdict and keeps the steady ones' RPM for the summary. Add allocates
// nothing while the readings stay within the number given at construction.
class ReadingTally {
public:
    explicit ReadingTally(std::size_t expectedReadings) { SteadyRpm.reserve(expectedReadings); }

    // Counts the reading and returns its verdict.
    Verdict Add(const Reading& reading);
    std::int64_t Readings() const { return Counts.Blocks; }
    // The counts with min, median and max RPM over steady readings; the other fields as given.
    RunSummary Summary(RunSummary summary);

private:
    RunSummary Counts;
    std::vector<double> SteadyRpm;
};
