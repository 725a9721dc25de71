/*
 * Turns a stream of samples into one Reading per 8192-sample block. Feed gathers samples into
 * Block until it is full, or reads a whole block in place when none are pending. It then analyses
 * the block with AnalyseBlockAt, corrects the result for the card's clock, and keeps it in Ready
 * until TakeReading hands it over. Blocks counts the analysed blocks and numbers the readings from
 * 0.
 */
#include "measure/BlockMethod.h"

#include <algorithm>
#include <stdexcept>
#include <string>

Reading ReadingOf(const BlockReading& block, std::int64_t index) {
    Reading reading;
    reading.Index = index;
    reading.StartSeconds = BlockStartSeconds(index);
    reading.FrequencyHz = block.Frequency;
    reading.Rpm = block.Rpm;
    reading.Steady = block.Stable;
    reading.Overload = block.Overload;
    // A block without edges has frequency 0, so its record has no speed.
    reading.Source = block.Frequency > 0.0f ? SpeedSource::Measured : SpeedSource::None;
    reading.Periods = block.Periods;
    reading.HasLevels = true;
    reading.FullRms = block.FullRms;
    reading.MidRms = block.MidRms;
    reading.RpmDecimals = 0;
    reading.FrequencyDecimals = 3;
    return reading;
}

BlockReading WithClockCorrection(BlockReading reading, double clockPpm, std::int32_t ppr) {
    // At exactly 0 ppm the analysis's values are kept as they are.
    if (clockPpm == 0.0) {
        return reading;
    }
    // For example, 100 Hz at +50 ppm becomes 100.005 Hz, rounded to float again.
    reading.Frequency = static_cast<float>(reading.Frequency * (1.0 + clockPpm * 1e-6));
    // A count below 1 gives 0 rather than dividing by zero.
    reading.Rpm = ppr < 1 ? 0 : static_cast<std::int32_t>(reading.Frequency * 60.0 / ppr + 0.5);
    return reading;
}

double BlockStartSeconds(std::int64_t index) {
    // Block 3 starts 24576 / 22050 ≈ 1.1146 s in.
    return static_cast<double>(index) * kBlockSamples / kSampleRate;
}

BlockMethod::BlockMethod(const BlockMethodSettings& settings) : Config(settings) {
    if (!BlockMethodSettings::kImpulsesPerRevolution.Holds(settings.ImpulsesPerRevolution)) {
        throw std::invalid_argument("block analysis: the impulses per revolution must be " +
                                    RangeWords(BlockMethodSettings::kImpulsesPerRevolution));
    }
    if (!BlockMethodSettings::kClockPpm.Holds(settings.ClockPpm)) {
        throw std::invalid_argument("block analysis: the clock correction must be " +
                                    RangeWords(BlockMethodSettings::kClockPpm, "ppm"));
    }
}

std::size_t BlockMethod::Feed(std::span<const std::int16_t> samples) {
    std::size_t taken = 0;
    const std::int16_t* whole = nullptr;
    // Reading in place only when nothing is pending keeps the samples in order.
    if (Filled == 0 && samples.size() >= static_cast<std::size_t>(kBlockSamples)) {
        // A whole block in the caller's buffer is read where it lies.
        whole = samples.data();
        taken = kBlockSamples;
    } else {
        taken = std::min(samples.size(), static_cast<std::size_t>(kBlockSamples - Filled));
        std::copy_n(samples.data(), taken, Block.begin() + Filled);
        Filled += static_cast<std::int32_t>(taken);
        if (Filled < kBlockSamples) {
            return taken;
        }
        // Resetting before analysis lets the next call start a fresh block.
        Filled = 0;
        whole = Block.data();
    }
    const std::int32_t ppr = Config.ImpulsesPerRevolution;
    // A reading not taken before the next block completes is replaced.
    Ready =
        ReadingOf(WithClockCorrection(AnalyseBlockAt(whole, ppr), Config.ClockPpm, ppr), Blocks);
    ++Blocks;
    return taken;
}

std::optional<Reading> BlockMethod::TakeReading() {
    std::optional<Reading> reading = Ready;
    Ready.reset();
    return reading;
}
