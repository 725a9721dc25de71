#include "measure/NoiseEstimate.h"

#include <algorithm>
#include <cmath>

namespace {

// Step of the running median of differences, per difference: it settles from full scale
// within about 0.4 s at 22050 Hz and then stays within a few per cent. A quarter of the
// differences are enough for that, and a quarter of the work.
constexpr double kMedianStep = 0.005;
// Time constant of the running mean and spread: short, so a stopped signal is forgotten long
// before the envelope has relaxed into the noise.
constexpr double kStatsSeconds = 0.05;
constexpr double kWarmUpSeconds = 0.05;

} // namespace

NoiseEstimate::NoiseEstimate(std::int32_t sampleRate) {
    const double rate = sampleRate;
    SpreadWeight = static_cast<double>(kStatsBlock) / (kStatsSeconds * rate);
    for (std::int32_t above = 0; above <= kCounted; ++above) {
        MedianSteps[static_cast<std::size_t>(above)] =
            std::pow(1.0 + kMedianStep, above) * std::pow(1.0 - kMedianStep, kCounted - above);
    }
    WarmUpEnd = static_cast<std::int64_t>(std::ceil(kWarmUpSeconds * rate));
}

void NoiseEstimate::Update(const BlockStatistics& stats, std::int32_t length) {
    // Each difference above the running median moves it up a step, each one below moves it
    // down; a block takes all its steps at once.
    const std::int32_t above = stats.DifferencesAboveMedian;
    const std::int32_t counted = stats.DifferencesCounted;
    DiffMedian *= counted == kCounted ? MedianSteps[static_cast<std::size_t>(above)]
                                      : std::pow(1.0 + kMedianStep, above) *
                                            std::pow(1.0 - kMedianStep, counted - above);
    DiffMedian = std::clamp(DiffMedian, 0.25, 65536.0);
    ++Blocks;
    // Divisions are most of this per-block work. A whole block's weight stays SpreadWeight
    // once 1 / Blocks, which only falls, is below it; its means divide by a power of two, which
    // the compiler multiplies by.
    if (length == kStatsBlock) {
        const double weight = SpreadSettled
                                  ? SpreadWeight
                                  : std::max(SpreadWeight, 1.0 / static_cast<double>(Blocks));
        SpreadSettled = weight == SpreadWeight;
        Mean += (stats.JudgedSum / kCounted - Mean) * weight;
        MeanSquare += (stats.JudgedSquares / kCounted - MeanSquare) * weight;
        return;
    }
    const double weight =
        std::max(SpreadWeight * length / kStatsBlock, 1.0 / static_cast<double>(Blocks));
    Mean += (stats.JudgedSum / counted - Mean) * weight;
    MeanSquare += (stats.JudgedSquares / counted - MeanSquare) * weight;
}
