// The revolution clock on impulse times given directly: which source each reading has, its
// speed from whole revolutions, and its verdict.
#include "measure/RevolutionClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 22050.0;

// One interval's impulses and the reading it must give.
struct Interval {
    std::vector<double> Impulses;
    double LastSample;
    SpeedSource Source;
    double FrequencyHz; // -1: not checked
    bool Steady;
    std::optional<double> RiseInProgress = std::nullopt;
};

struct ClockCase {
    std::string Name;
    std::int32_t Ppr;
    double ClockFactor;
    double TimeoutSamples;
    std::vector<Interval> Intervals;
};

std::ostream& operator<<(std::ostream& out, const ClockCase& c) {
    return out << c.Name;
}

std::vector<double> Evenly(double first, double spacing, int count) {
    std::vector<double> times;
    for (int k = 0; k < count; ++k) {
        times.push_back(first + k * spacing);
    }
    return times;
}

class RevolutionClockReading : public testing::TestWithParam<ClockCase> {};

TEST_P(RevolutionClockReading, SourceSpeedAndVerdict) {
    const ClockCase& c = GetParam();
    RevolutionClock clock(c.Ppr, kRate, c.ClockFactor, c.TimeoutSamples);
    for (std::size_t k = 0; k < c.Intervals.size(); ++k) {
        const Interval& interval = c.Intervals[k];
        for (const double time : interval.Impulses) {
            clock.AddImpulse(time);
        }
        const Reading reading = clock.Finish(interval.LastSample, interval.RiseInProgress);
        const std::string where = "interval " + std::to_string(k);
        EXPECT_EQ(reading.Source, interval.Source) << where;
        if (interval.FrequencyHz >= 0.0) {
            EXPECT_NEAR(reading.FrequencyHz, interval.FrequencyHz, 1e-9 * interval.FrequencyHz)
                << where;
        }
        EXPECT_EQ(reading.Steady, interval.Steady) << where;
        EXPECT_DOUBLE_EQ(reading.Rpm, reading.FrequencyHz * 60.0 / c.Ppr) << where;
    }
}

// 100 samples apart at 22050 Hz is 220.5 Hz.
const ClockCase kClocks[] = {
    {"EvenImpulsesMeasuredAndSteady",
     1,
     1.0,
     1e9,
     {{Evenly(0, 100, 5), 499, SpeedSource::Measured, 220.5, true},
      {Evenly(500, 100, 5), 999, SpeedSource::Measured, 220.5, true}}},
    {"TooFewImpulsesForASpeed", 2, 1.0, 1e9, {{{10.0, 110.0}, 199, SpeedSource::None, 0.0, false}}},
    // Magnets 3, 5 and 2 % off their even places: whole revolutions of 400 samples are exact.
    {"UnevenMagnetsCancelOverWholeRevolutions",
     4,
     1.0,
     1e9,
     {{{0, 103, 205, 302, 400, 503, 605, 702, 800, 903, 1005, 1102, 1200},
       1299,
       SpeedSource::Measured,
       220.5,
       true}}},
    // Revolutions of 100, 100.9 and 99.5 samples lie within 1 % of their mean plus half a
    // sample; 100, 102 and 98 do not.
    {"SteadyWithinOnePercent",
     1,
     1.0,
     1e9,
     {{{0, 100, 200.9, 300.4}, 399, SpeedSource::Measured, -1, true}}},
    {"UnsteadyBeyondOnePercent",
     1,
     1.0,
     1e9,
     {{{0, 100, 202, 300}, 399, SpeedSource::Measured, 220.5, false}}},
    // The card's clock runs 1 % fast: every rate it shows is 1 % low.
    {"ClockCorrection",
     1,
     1.01,
     1e9,
     {{Evenly(0, 100, 5), 499, SpeedSource::Measured, 222.705, true}}},
    // No impulse in the second interval, the next not yet overdue: the last reading repeats with
    // its verdict. Then overdue: a revolution ending now. Then beyond the timeout: nothing.
    {"HeldThenFallingThenNone",
     1,
     1.0,
     1000,
     {{Evenly(0, 100, 5), 450, SpeedSource::Measured, 220.5, true},
      {{}, 480, SpeedSource::Held, 220.5, true},
      {{}, 600, SpeedSource::Falling, kRate / 200.0, false},
      {{}, 1401, SpeedSource::None, 0.0, false}}},
    // A rise on its way counts as far as the impulses are known: not yet overdue.
    {"RiseInProgressHoldsTheReading",
     1,
     1.0,
     1e9,
     {{Evenly(0, 100, 5), 450, SpeedSource::Measured, 220.5, true},
      {{}, 520, SpeedSource::Held, 220.5, true, 499.8}}},
    // Two impulses a revolution: the chain runs from the last impulse of the same magnet before
    // the interval, one whole revolution here.
    {"ChainStartsBeforeTheInterval",
     2,
     1.0,
     1e9,
     {{{0, 50, 100, 150}, 199, SpeedSource::Measured, 441.0, false},
      {{200, 250}, 299, SpeedSource::Measured, 441.0, false},
      {{300, 350}, 399, SpeedSource::Measured, 441.0, true}}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, RevolutionClockReading, testing::ValuesIn(kClocks),
                         [](const auto& info) { return info.param.Name; });

TEST(RevolutionClock, MeanFrequencyAndLastImpulseForCalibration) {
    RevolutionClock clock(3, kRate, 1.5, 1e9);
    EXPECT_EQ(clock.MeanFrequencyHz(), 0.0);
    EXPECT_EQ(clock.LastImpulseTime(), 0.0);
    for (const double time : Evenly(7.25, 22.05, 1001)) {
        clock.AddImpulse(time);
    }
    // No clock correction: the rate as the samples' clock counts it.
    EXPECT_NEAR(clock.MeanFrequencyHz(), 1000.0, 1e-9);
    EXPECT_DOUBLE_EQ(clock.LastImpulseTime(), 7.25 + 1000 * 22.05);
    EXPECT_EQ(clock.Impulses(), 1001);
    EXPECT_NEAR(clock.LastImpulseInterval(), 22.05, 1e-9);
}

} // namespace
