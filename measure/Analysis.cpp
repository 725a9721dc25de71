/*
 * Passes every call to whichever of the two methods the constructor built. The speed tracker is
 * built when the method is Tracker. Otherwise a block method is built, after checking for 22050
 * Hz. Only one of Speed and Blocks is ever set, so each call tests Speed first. Readings counts
 * the readings taken, so SamplesWithoutReading can find where the last one's interval ended.
 */
#include "measure/Analysis.h"

#include <stdexcept>
#include <string>

std::optional<AnalysisMethod> ParseAnalysisMethod(std::string_view word) {
    if (word == "block") {
        return AnalysisMethod::Block;
    }
    if (word == "tracker") {
        return AnalysisMethod::Tracker;
    }
    return std::nullopt;
}

std::string_view AnalysisMethodName(AnalysisMethod method) {
    // Every value but Tracker is named "block".
    return method == AnalysisMethod::Tracker ? "tracker" : "block";
}

Analysis::Analysis(const AnalysisSettings& settings) : Config(settings) {
    if (settings.Method == AnalysisMethod::Tracker) {
        Speed.emplace(settings.Signal);
        // Returning here leaves Blocks empty.
        return;
    }
    if (settings.Signal.SampleRate != kSampleRate) {
        throw std::invalid_argument("block analysis: the sample rate must be 22050 Hz (got " +
                                    std::to_string(settings.Signal.SampleRate) + ")");
    }
    // Only the impulses per revolution and the clock correction reach the block method, whose
    // constructor checks their ranges; the timeout is not passed.
    BlockMethodSettings block;
    block.ImpulsesPerRevolution = settings.Signal.ImpulsesPerRevolution;
    block.ClockPpm = settings.Signal.ClockPpm;
    Blocks.emplace(block);
}

std::size_t Analysis::Feed(std::span<const std::int16_t> samples) {
    return Speed ? Speed->Feed(samples) : Blocks->Feed(samples);
}

std::optional<Reading> Analysis::TakeReading() {
    std::optional<Reading> reading = Speed ? Speed->TakeReading() : Blocks->TakeReading();
    if (reading) {
        ++Readings;
    }
    return reading;
}

std::int64_t Analysis::SamplesFed() const {
    return Speed ? Speed->SamplesFed() : Blocks->SamplesFed();
}

std::int64_t Analysis::SamplesWithoutReading() const {
    if (Speed) {
        return Speed->SamplesFed() - TrackerIntervalsEnd(Readings, Config.Signal.SampleRate);
    }
    // For example, 3 readings taken and 30000 samples fed give 30000 - 3 * 8192 = 5424.
    return Blocks->SamplesFed() - Readings * kBlockSamples;
}
