// Either analysis behind one face, so that whoever reads a signal (the companion's readings
// loop, the meter) feeds samples and takes Readings without caring which method makes them:
// the window's block analysis (measure/BlockMethod.h) or the speed tracker
// (measure/SpeedTracker.h).
//
// Pure standard library. The constructor allocates (the tracker's edge history); feeding and
// taking readings allocate nothing. An object is used by one thread at a time.
#pragma once

#include "measure/BlockMethod.h"
#include "measure/Reading.h"
#include "measure/SpeedTracker.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

enum class AnalysisMethod : std::uint8_t {
    Block,   // the window's analysis of each 8192-sample block at 22050 Hz
    Tracker, // the speed tracker, at the signal's own rate
};

// "block" or "tracker"; nothing for any other word. And back.
std::optional<AnalysisMethod> ParseAnalysisMethod(std::string_view word);
std::string_view AnalysisMethodName(AnalysisMethod method);

struct AnalysisSettings {
    AnalysisMethod Method = AnalysisMethod::Block;
    // The signal's rate, the impulses per revolution, the clock correction and the timeout, with
    // their ranges. The block method reads 22050 Hz only, takes the impulses per revolution
    // within BlockMethodSettings::kImpulsesPerRevolution, and has no timeout.
    SpeedTrackerSettings Signal;
};

class Analysis {
public:
    // Throws std::invalid_argument, naming the setting and its range, when one is out of range
    // for the method.
    explicit Analysis(const AnalysisSettings& settings);

    // Takes samples from the front of `samples`, stopping after the one that completes a
    // reading, and returns how many it took; TakeReading() then returns that reading.
    std::size_t Feed(std::span<const std::int16_t> samples);
    std::optional<Reading> TakeReading();

    // Feeds all of `samples`, calling onReading(const Reading&) for each reading completed.
    // Readings do not depend on how the signal is split into calls.
    template <typename OnReading>
    void FeedAll(std::span<const std::int16_t> samples, OnReading&& onReading) {
        while (!samples.empty()) {
            samples = samples.subspan(Feed(samples));
            if (const std::optional<Reading> reading = TakeReading()) {
                onReading(*reading);
            }
        }
    }

    const AnalysisSettings& Settings() const { return Config; }
    std::int64_t SamplesFed() const;
    // Samples fed after the end of the last completed reading's interval: the part an input's
    // end leaves without a reading.
    std::int64_t SamplesWithoutReading() const;
    // The speed tracker, when it is the method; nullptr for the block method.
    const SpeedTracker* Tracker() const { return Speed ? &*Speed : nullptr; }

private:
    AnalysisSettings Config;
    std::optional<BlockMethod> Blocks;
    std::optional<SpeedTracker> Speed;
    std::int64_t Readings = 0;
};
