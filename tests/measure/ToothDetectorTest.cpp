// The VR detector on toothed wheels from the test signal: every tooth once, timed at its
// centre, from cranking to clipping, and nothing from noise.
#include "measure/ToothDetector.h"
#include "signal/TestSignal.h"
#include "tests/measure/TrackerParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

struct ToothCase {
    std::string Name;
    std::function<void(PulseTrainSettings&)> Make; // a VR wheel, from 60-2 at 150 RPM
    double Seconds;
    double SettledSeconds; // teeth before this are not judged
    double Tolerance;      // tooth positions a tooth's time may be off its centre
    double Offset = 0.0;   // where in a position the crossing lies: 0.5 when wired backwards
    // The places of the revolution (of 60) that give a crossing; empty: the teeth.
    std::vector<std::int64_t> Places = {};
};

std::ostream& operator<<(std::ostream& out, const ToothCase& c) {
    return out << c.Name;
}

class ToothTiming : public testing::TestWithParam<ToothCase> {};

TEST_P(ToothTiming, EveryToothOnceAtItsCentre) {
    const ToothCase& c = GetParam();
    PulseTrainSettings signal;
    signal.Shape = PulseShape::Vr;
    signal.ImpulsesPerRevolution = 60;
    signal.MissingTeeth = 2;
    signal.FrequencyHz = 150.0; // positions a second: 150 RPM
    signal.Amplitude = 3000.0;
    signal.BandLimited = true;
    signal.NoiseSigma = 30.0;
    c.Make(signal);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(c.Seconds * signal.SampleRate));
    PulseTrainGenerator generator(signal);
    generator.Generate(samples);
    const auto teeth = DetectTeeth(samples, signal.SampleRate);

    const std::int64_t positions = signal.ImpulsesPerRevolution;
    const std::int64_t present = positions - signal.MissingTeeth;
    std::set<std::int64_t> seen;
    double worst = 0.0;
    for (const double time : teeth) {
        const double seconds = time / signal.SampleRate;
        if (seconds < c.SettledSeconds) {
            continue;
        }
        const double position = generator.PositionAt(seconds) - c.Offset;
        const auto nearest = static_cast<std::int64_t>(std::llround(position));
        EXPECT_TRUE(seen.insert(nearest).second) << "position " << nearest << " twice";
        const std::int64_t tooth = nearest % positions;
        const bool nextToGap = signal.MissingTeeth > 0 && (tooth == 0 || tooth >= present - 1);
        if (!nextToGap) {
            worst = std::max(worst, std::abs(position - static_cast<double>(nearest)));
        }
    }
    ASSERT_GT(seen.size(), 100u);
    EXPECT_LE(worst, c.Tolerance);
    // No tooth present between the first and the last found is missing.
    std::int64_t missing = 0;
    for (std::int64_t p = *seen.begin(); p <= *seen.rbegin(); ++p) {
        const std::int64_t place = p % positions;
        const bool isTooth =
            c.Places.empty() ? place < present
                             : std::find(c.Places.begin(), c.Places.end(), place) != c.Places.end();
        missing += isTooth && !seen.contains(p) ? 1 : 0;
    }
    EXPECT_EQ(missing, 0);
}

const ToothCase kTeeth[] = {
    {"CrankingWithRippleAndWander",
     [](auto& s) {
         s.SpeedRipple = 0.05;
         s.ToothWander = 0.2;
     },
     6, 1, 0.01},
    {"At3000RpmClipping",
     [](auto& s) {
         s.FrequencyHz = 3000.0;
         s.Amplitude = 30000.0;
     },
     3, 0.5, 0.02},
    {"RunUpTo6000RpmClipping",
     [](auto& s) {
         s.RateProfile = {{1.0, 150.0}, {11.0, 6000.0}};
         s.SpeedRipple = 0.05;
         s.ToothWander = 0.2;
     },
     12, 0.5, 0.03},
    // 36-1 at 10000 Hz: 6000 RPM is 3600 positions a second, under three samples a tooth.
    {"At10kHz36Minus1RunUpTo6000Rpm",
     [](auto& s) {
         s.SampleRate = 10000;
         s.ImpulsesPerRevolution = 36;
         s.MissingTeeth = 1;
         s.FrequencyHz = 90.0;
         s.RateProfile = {{1.0, 90.0}, {11.0, 3600.0}};
     },
     12, 0.5, 0.08},
    {"PlainGearOf12",
     [](auto& s) {
         s.ImpulsesPerRevolution = 12;
         s.MissingTeeth = 0;
         s.FrequencyHz = 400.0;
     },
     4, 1, 0.01},
    // The coil wired the other way round: the wave falls through zero between teeth.
    {"WiredBackwards",
     [](auto& s) {
         s.Polarity = PulsePolarity::Negative;
         s.FrequencyHz = 600.0;
         s.Amplitude = 10000.0;
     },
     3, 0.5, 0.1, 0.5,
     [] {
         // Half way between neighbouring teeth, and in the middle of the gap.
         std::vector<std::int64_t> places;
         for (std::int64_t p = 0; p <= 56; ++p) {
             places.push_back(p);
         }
         places.push_back(58);
         return places;
     }()},
    // Already running when the recording starts: no quiet signal to measure the noise on, so
    // the teeth count once they come in rhythm.
    {"StartsAt6000Rpm",
     [](auto& s) {
         s.FrequencyHz = 6000.0;
         s.Amplitude = 30000.0;
     },
     2, 0.05, 0.03},
};

INSTANTIATE_TEST_SUITE_P(Wheels, ToothTiming, testing::ValuesIn(kTeeth),
                         [](const auto& info) { return info.param.Name; });

TEST(ToothDetector, NoiseAloneMakesNoTooth) {
    for (const double sigma : {0.0, 3.0, 30.0, 300.0, 3000.0}) {
        PulseTrainSettings noise;
        noise.Amplitude = 0.0;
        noise.NoiseSigma = sigma;
        noise.Seed = 5;
        std::vector<std::int16_t> samples(60 * noise.SampleRate);
        PulseTrainGenerator(noise).Generate(samples);
        EXPECT_TRUE(DetectTeeth(samples, noise.SampleRate).empty()) << "sigma " << sigma;
    }
}

} // namespace
