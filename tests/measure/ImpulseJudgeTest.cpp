// The impulse judge on edge times given directly: lost and extra impulses recognised against
// the same place in earlier revolutions, repaired or dropped, and what the clock then reads.
#include "measure/ImpulseJudge.h"
#include "measure/RevolutionClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 22050.0;
constexpr double kInterval = 8192.0; // samples a reading covers

struct Outcome {
    std::int64_t Impulses = 0;
    std::int64_t Lost = 0;
    std::int64_t Extra = 0;
    std::vector<Reading> Readings;
};

// Judges `edges` into a clock, reading every kInterval samples (numbered from 0).
Outcome JudgeAll(std::int32_t ppr, ToothedWheel wheel, const std::vector<double>& edges) {
    const std::int32_t teeth = wheel.Positions > 0 ? wheel.Positions - wheel.Missing : ppr;
    RevolutionClock clock(teeth, kRate, 1.0, 1e12, wheel);
    ImpulseJudge judge(ppr, wheel);
    Outcome outcome;
    double end = kInterval;
    for (const double edge : edges) {
        while (edge >= end) {
            outcome.Readings.push_back(clock.Finish(end - 1.0, judge.Undecided()));
            outcome.Readings.back().Index = static_cast<std::int64_t>(outcome.Readings.size()) - 1;
            end += kInterval;
        }
        judge.Judge(edge, clock);
    }
    outcome.Readings.push_back(clock.Finish(end - 1.0, judge.Undecided()));
    outcome.Readings.back().Index = static_cast<std::int64_t>(outcome.Readings.size()) - 1;
    outcome.Impulses = clock.Impulses();
    outcome.Lost = judge.Lost();
    outcome.Extra = judge.Extra();
    return outcome;
}

// Impulse k of a shaft turning once every `revolution` samples with `ppr` magnets placed at
// the fractions `places` of a revolution (evenly when empty).
std::vector<double> Shaft(std::int32_t ppr, double revolution, std::int64_t count,
                          std::vector<double> places = {}) {
    if (places.empty()) {
        for (std::int32_t m = 0; m < ppr; ++m) {
            places.push_back(static_cast<double>(m) / ppr);
        }
    }
    std::vector<double> times;
    for (std::int64_t k = 0; k < count; ++k) {
        times.push_back(1000.0 + revolution * (static_cast<double>(k / ppr) +
                                               places[static_cast<std::size_t>(k % ppr)]));
    }
    return times;
}

struct JudgeCase {
    std::string Name;
    std::int32_t Ppr;
    std::function<std::vector<double>()> Edges;
    std::int64_t Lost;
    std::int64_t Extra;
    std::int64_t Impulses; // placed, lost ones filled in
    double FrequencyHz;    // every Measured reading after the first second, within 1e-6
    bool AllSteadyAfter1s; // else: some reading after it is not steady
};

std::ostream& operator<<(std::ostream& out, const JudgeCase& c) {
    return out << c.Name;
}

std::vector<double> Without(std::vector<double> times, std::initializer_list<std::size_t> drop) {
    std::vector<double> kept;
    for (std::size_t k = 0; k < times.size(); ++k) {
        if (std::find(drop.begin(), drop.end(), k) == drop.end()) {
            kept.push_back(times[k]);
        }
    }
    return kept;
}

std::vector<double> With(std::vector<double> times, std::initializer_list<double> extra) {
    times.insert(times.end(), extra.begin(), extra.end());
    std::sort(times.begin(), times.end());
    return times;
}

class Judging : public testing::TestWithParam<JudgeCase> {};

TEST_P(Judging, CountsRepairsAndReadsRight) {
    const JudgeCase& c = GetParam();
    const Outcome outcome = JudgeAll(c.Ppr, {}, c.Edges());
    EXPECT_EQ(outcome.Lost, c.Lost);
    EXPECT_EQ(outcome.Extra, c.Extra);
    EXPECT_EQ(outcome.Impulses, c.Impulses);
    bool allSteady = true;
    for (const Reading& reading : outcome.Readings) {
        if (reading.Source != SpeedSource::Measured || reading.Index * kInterval < kRate) {
            continue;
        }
        EXPECT_NEAR(reading.FrequencyHz, c.FrequencyHz, 1e-6 * c.FrequencyHz)
            << "reading " << reading.Index;
        allSteady = allSteady && reading.Steady;
    }
    EXPECT_EQ(allSteady, c.AllSteadyAfter1s);
}

// A shaft at 22050 / 441 = 50 revolutions a second; 400 revolutions.
const JudgeCase kJudged[] = {
    {"Clean", 1, [] { return Shaft(1, 441.0, 400); }, 0, 0, 400, 50.0, true},
    {"OneLost", 1, [] { return Without(Shaft(1, 441.0, 400), {150}); }, 1, 0, 400, 50.0, false},
    {"TwoLostInARow", 1,
     [] {
         return Without(Shaft(1, 441.0, 400), {150, 151});
     },
     2, 0, 400, 50.0, false},
    // A spike half way through a period, one just after an impulse, one just before.
    {"ExtraBetween", 1, [] { return With(Shaft(1, 441.0, 400), {1000 + 150.5 * 441}); }, 0, 1, 400,
     50.0, true},
    {"ExtraJustAfter", 1, [] { return With(Shaft(1, 441.0, 400), {1000 + 150.1 * 441}); }, 0, 1,
     400, 50.0, true},
    {"ExtraJustBefore", 1, [] { return With(Shaft(1, 441.0, 400), {1000 + 149.9 * 441}); }, 0, 1,
     400, 50.0, true},
    {"SeveralExtrasInOnePeriod", 1,
     [] {
         return With(Shaft(1, 441.0, 400),
                     {1000 + 150.3 * 441, 1000 + 150.5 * 441, 1000 + 150.6 * 441});
     },
     0, 3, 400, 50.0, true},
    // Four magnets 3, 5 and 2 % off their even places: the same place each revolution.
    {"UnevenMagnets", 4,
     [] {
         return Shaft(4, 441.0, 1600, {0.0, 0.28, 0.5, 0.77});
     },
     0, 0, 1600, 200.0, true},
    {"UnevenMagnetsOneLost", 4,
     [] {
         return Without(Shaft(4, 441.0, 1600, {0.0, 0.28, 0.5, 0.77}), {601});
     },
     1, 0, 1600, 200.0, false},
    {"SixMagnetsLostAndExtra", 6,
     [] {
         return With(Without(Shaft(6, 441.0, 2400), {900, 1500}), {1000 + 300.4 * 441});
     },
     2, 1, 2400, 300.0, false},
};

INSTANTIATE_TEST_SUITE_P(Edges, Judging, testing::ValuesIn(kJudged),
                         [](const auto& info) { return info.param.Name; });

// A shaft whose speed truly halves or doubles between two impulses: nothing lost or extra,
// and the readings that span the change are not steady.
TEST(ImpulseJudge, ASuddenChangeOfSpeedIsNeitherLostNorExtra) {
    for (const double factor : {2.0, 0.5}) {
        std::vector<double> times = Shaft(1, 441.0, 200);
        double t = times.back();
        for (int k = 0; k < 300; ++k) {
            t += 441.0 * factor;
            times.push_back(t);
        }
        const Outcome outcome = JudgeAll(1, {}, times);
        EXPECT_EQ(outcome.Lost, 0) << "factor " << factor;
        EXPECT_EQ(outcome.Extra, 0) << "factor " << factor;
        EXPECT_EQ(outcome.Impulses, 500) << "factor " << factor;
        const Reading& last = outcome.Readings.back();
        EXPECT_NEAR(last.FrequencyHz, 50.0 / factor, 1e-6) << "factor " << factor;
        EXPECT_TRUE(last.Steady) << "factor " << factor;
    }
}

// The teeth of a wheel with `positions` places and the last `missing` missing, a position
// every `each` samples.
std::vector<double> Wheel(std::int32_t positions, std::int32_t missing, double each,
                          std::int64_t revolutions) {
    std::vector<double> times;
    for (std::int64_t p = 0; p < revolutions * positions; ++p) {
        if (p % positions < positions - missing) {
            times.push_back(500.0 + each * static_cast<double>(p));
        }
    }
    return times;
}

TEST(ImpulseJudge, WheelGapMarksEachRevolution) {
    // 60-2 at 1500 RPM: a position every 14.7 samples, 25 revolutions a second.
    const Outcome outcome = JudgeAll(1, {60, 2}, Wheel(60, 2, 14.7, 100));
    EXPECT_EQ(outcome.Lost, 0);
    EXPECT_EQ(outcome.Extra, 0);
    EXPECT_EQ(outcome.Impulses, 5800);
    int measured = 0;
    for (const Reading& reading : outcome.Readings) {
        if (reading.Source == SpeedSource::Measured && reading.Index >= 2) {
            ++measured;
            EXPECT_NEAR(reading.Rpm, 1500.0, 1e-6) << "reading " << reading.Index;
            EXPECT_NEAR(reading.FrequencyHz, 1500.0 / 60.0 * 58.0, 1e-6);
            EXPECT_TRUE(reading.Steady) << "reading " << reading.Index;
        }
    }
    EXPECT_GE(measured, 8);
}

// A wheel's revolution with a tooth lost, or a spike between teeth: the tooth is accounted for,
// the readings around it stay right.
TEST(ImpulseJudge, WheelToothLostOrExtra) {
    struct Case {
        std::string Name;
        std::vector<double> Edges;
        std::int64_t Lost;
        std::int64_t Extra;
    };
    const auto teeth = Wheel(36, 1, 20.0, 120);
    const Case cases[] = {
        {"lost", Without(teeth, {2000}), 1, 0},
        {"lost next to the gap", Without(teeth, {35 * 60 + 34}), 1, 0},
        {"extra", With(teeth, {500.0 + 20.0 * 2000.5}), 0, 1},
        {"extra in the gap", With(teeth, {500.0 + 20.0 * (36 * 60 + 35.1)}), 0, 1},
    };
    for (const Case& c : cases) {
        const Outcome outcome = JudgeAll(1, {36, 1}, c.Edges);
        EXPECT_EQ(outcome.Lost, c.Lost) << c.Name;
        EXPECT_EQ(outcome.Extra, c.Extra) << c.Name;
        EXPECT_EQ(outcome.Impulses, 35 * 120) << c.Name;
        for (const Reading& reading : outcome.Readings) {
            if (reading.Source == SpeedSource::Measured && reading.Index >= 1) {
                EXPECT_NEAR(reading.Rpm, kRate / 20.0 / 36.0 * 60.0, 1e-6)
                    << c.Name << ", reading " << reading.Index;
            }
        }
    }
}

// On a wheel with one tooth missing, a tooth lost before the gap has been found looks like
// the gap. The next revolution shows the count is wrong: reported, and no reading steady or
// wrong until the gap has come round where the count says.
TEST(ImpulseJudge, WheelMiscountIsReportedAndNotUsed) {
    const auto edges = Without(Wheel(36, 1, 20.0, 60), {10});
    const Outcome outcome = JudgeAll(1, {36, 1}, edges);
    EXPECT_GE(outcome.Lost + outcome.Extra, 2);
    const double rpm = kRate / 20.0 / 36.0 * 60.0;
    int steady = 0;
    for (const Reading& reading : outcome.Readings) {
        if (reading.Source == SpeedSource::Measured) {
            EXPECT_NEAR(reading.Rpm, rpm, 1e-6 * rpm) << "reading " << reading.Index;
        }
        steady += reading.Steady ? 1 : 0;
    }
    EXPECT_GT(steady, 3);
}

} // namespace
