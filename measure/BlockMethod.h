// The window's block analysis as a stream: samples at 22050 Hz in chunks of any length, one
// Reading per 8192 samples, each the reading the window would show for that block, corrected
// for the sound card's clock. The companion's `--method block` reads with it.
//
// Pure standard library; allocates nothing. An object is used by one thread at a time.
#pragma once

#include "measure/BlockAnalysis.h"
#include "measure/Reading.h"
#include "measure/SettingRange.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

struct BlockMethodSettings {
    // Any count a window's selector or a command line can give; the window's own is 1 to 6.
    static constexpr SettingRange<std::int32_t> kImpulsesPerRevolution{
        1, std::numeric_limits<std::int32_t>::max()};
    std::int32_t ImpulsesPerRevolution = 1;
    // The card's clock runs this fast (+) or slow (-), ppm (as SpeedTrackerSettings::kClockPpm).
    static constexpr SettingRange<double> kClockPpm{-100000.0, 100000.0};
    double ClockPpm = 0.0;
};

// The record a block reading becomes: reading number `index`, its block starting index x 8192
// samples into the signal; whole RPM and 0.001 Hz, as the window and the companion write them.
Reading ReadingOf(const BlockReading& block, std::int64_t index);

// The window's verdict on a block reading, by its two flags alone: overload outranks
// steadiness. (The window has no "no speed" state: a block without edges is unsteady there;
// ReadingOf's record of it has no speed.)
constexpr Verdict VerdictOf(const BlockReading& block) {
    if (block.Overload) {
        return Verdict::Overload;
    }
    return block.Stable ? Verdict::Steady : Verdict::Unsteady;
}

// The block reading a card whose clock runs `clockPpm` fast would have given corrected: the
// frequency times (1 + clockPpm / 1e6), rounded to float again, the RPM worked out from it as
// the analysis does. 0 ppm returns the reading unchanged.
BlockReading WithClockCorrection(BlockReading reading, double clockPpm, std::int32_t ppr);

// Seconds from the first sample to the start of block `index`.
double BlockStartSeconds(std::int64_t index);

class BlockMethod {
public:
    // Throws std::invalid_argument, naming the setting, when one is out of range.
    explicit BlockMethod(const BlockMethodSettings& settings);

    // Takes samples from the front of `samples`, stopping after the one that completes a block,
    // and returns how many it took. When a block completed, TakeReading() returns its reading.
    std::size_t Feed(std::span<const std::int16_t> samples);
    std::optional<Reading> TakeReading();

    // Samples fed since the start; those of an unfinished block are not yet analysed.
    std::int64_t SamplesFed() const { return Blocks * kBlockSamples + Filled; }

private:
    BlockMethodSettings Config;
    SampleBlock Block{};
    std::int32_t Filled = 0;
    std::int64_t Blocks = 0;
    std::optional<Reading> Ready;
};
