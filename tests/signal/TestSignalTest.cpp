/*
 * Checks the pulse train generator and the block helpers through what their output shows: where
 * the signal rises or falls through a level, which levels it takes, and how it behaves across
 * repeated calls and seeds. Helper functions turn samples into crossing indices, interpolated
 * crossing times, or falling zeros after an arming level. The sensor tests set those times beside
 * PositionAt of a second generator built from the same settings, which gives the wheel position at
 * a time in seconds. Settings out of range must make the constructor throw std::invalid_argument
 * with a message naming the setting. Expected figures assume a kSampleRate of 22050, so a 50 Hz
 * period is 441 samples.
 */
#include "signal/TestSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Indices i >= 1 where the signal steps from below `level` to `level` or above.
std::vector<int> RisingCrossings(std::span<const std::int16_t> samples, int level = 0) {
    std::vector<int> crossings;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // The test is strictly below and then at or above, so a sample exactly at the level
        // completes the rise, and a run resting at the level counts once.
        if (samples[i - 1] < level && samples[i] >= level) {
            crossings.push_back(static_cast<int>(i));
        }
    }
    return crossings;
}

// Builds a fresh generator for each call, so every call starts from the train's beginning; the
// determinism and chunking tests compare such results.
std::vector<std::int16_t> Generate(const PulseTrainSettings& settings, std::size_t count) {
    std::vector<std::int16_t> samples(count);
    PulseTrainGenerator(settings).Generate(samples);
    return samples;
}

// Every setting not named here keeps its default, including the seed, sample rate and duty cycle.
PulseTrainSettings Settings(PulseShape shape, double frequencyHz, double amplitude = 10000.0) {
    PulseTrainSettings settings;
    settings.Shape = shape;
    settings.FrequencyHz = frequencyHz;
    settings.Amplitude = amplitude;
    return settings;
}

struct FrequencyCase {
    PulseShape Shape;
    double FrequencyHz;
};

// Names the shapes for test names; any value outside the four gives "?".
const char* ShapeName(PulseShape shape) {
    switch (shape) {
    case PulseShape::Sine:
        return "Sine";
    case PulseShape::Square:
        return "Square";
    case PulseShape::Pulse:
        return "Pulse";
    case PulseShape::Vr:
        return "Vr";
    }
    return "?";
}

// Sine at 9 Hz becomes "Sine9Hz". The frequency is truncated, so two cases of one shape must
// differ by at least 1 Hz, since gtest refuses duplicate names.
std::string FrequencyCaseName(const testing::TestParamInfo<FrequencyCase>& info) {
    return ShapeName(info.param.Shape) + std::to_string(static_cast<int>(info.param.FrequencyHz)) +
           "Hz";
}

class GeneratorFrequency : public testing::TestWithParam<FrequencyCase> {};

// Over one second a train of f Hz starting at phase 0 rises through zero at every period
// boundary after the first: f - 1 times, the k-th at or just after k * 22050 / f.
TEST_P(GeneratorFrequency, RisesOncePerPeriodAtThePeriodBoundary) {
    const auto [shape, frequencyHz] = GetParam();
    const auto samples = Generate(Settings(shape, frequencyHz), kSampleRate);
    const auto crossings = RisingCrossings(samples);

    // At 50 Hz that is 49 rises. The rise at phase 0 falls on sample 0, which has no sample before
    // it, and the 50th boundary falls on sample 22050, one past the end.
    ASSERT_EQ(crossings.size(), static_cast<std::size_t>(frequencyHz) - 1);
    // The period is 441 samples at 50 Hz, 2450 at 9 Hz and about 66.2 at 333 Hz, so at 333 Hz the
    // boundaries fall between samples.
    const double period = kSampleRate / frequencyHz;
    for (std::size_t k = 0; k < crossings.size(); ++k) {
        const double boundary = (k + 1) * period;
        // The crossing lies at the boundary or at most one sample later. The 1e-6 allows for a
        // boundary that should be a whole sample but comes out just above it in floating point.
        EXPECT_GE(crossings[k], boundary - 1e-6) << "crossing " << k;
        EXPECT_LT(crossings[k], boundary + 1.0) << "crossing " << k;
    }
}

// Low, integer, high and fractional-period rates for each shape that has a rising edge at the
// period boundary.
INSTANTIATE_TEST_SUITE_P(Shapes, GeneratorFrequency,
                         testing::Values(FrequencyCase{PulseShape::Sine, 50.0},
                                         FrequencyCase{PulseShape::Square, 50.0},
                                         FrequencyCase{PulseShape::Pulse, 50.0},
                                         FrequencyCase{PulseShape::Sine, 9.0},
                                         FrequencyCase{PulseShape::Square, 10.0},
                                         FrequencyCase{PulseShape::Sine, 1000.0},
                                         FrequencyCase{PulseShape::Square, 1000.0},
                                         FrequencyCase{PulseShape::Pulse, 333.0}),
                         FrequencyCaseName);

TEST(Generator, LevelsFollowShapeAmplitudeAndDutyCycle) {
    struct Case {
        PulseShape Shape;
        double Amplitude;
        double DutyCycle;
        int ExpectedHighSamples; // in one 441-sample period
    };
    // Square ignores the duty cycle and is high for 221 of 441 samples. Pulse is high for duty x
    // 441 rounded up: 44.1 gives 45, 220.5 gives 221 and 396.9 gives 397.
    for (const Case& c :
         {Case{PulseShape::Square, 12345.0, 0.1, 221}, Case{PulseShape::Pulse, 12345.0, 0.1, 45},
          Case{PulseShape::Pulse, 32767.0, 0.5, 221}, Case{PulseShape::Pulse, 1.0, 0.9, 397}}) {
        PulseTrainSettings settings = Settings(c.Shape, 50.0, c.Amplitude);
        settings.DutyCycle = c.DutyCycle;
        const auto samples = Generate(settings, 441);
        // Counting compares each int16 with the double amplitude, so only samples exactly at plus
        // or minus the amplitude count; the next check requires all 441 to be one or the other.
        const auto high = std::count(samples.begin(), samples.end(), c.Amplitude);
        const auto low = std::count(samples.begin(), samples.end(), -c.Amplitude);
        EXPECT_EQ(high, c.ExpectedHighSamples) << c.Amplitude << " duty " << c.DutyCycle;
        EXPECT_EQ(high + low, 441) << c.Amplitude << " duty " << c.DutyCycle;
        EXPECT_EQ(samples[0], c.Amplitude) << "a period starts high";
    }
}

TEST(Generator, SinePeaksAtItsAmplitudeAndStartsAtItsPhase) {
    struct Case {
        double PhaseCycles;
        std::int16_t FirstSample;
    };
    // Phase is in cycles and taken modulo one. 0.25 starts at the crest and 0.75 at the trough,
    // while -0.25 and 3.25 match 0.75 and 0.25.
    for (const Case& c : {Case{0.0, 0}, Case{0.25, 20000}, Case{0.5, 0}, Case{0.75, -20000},
                          Case{-0.25, -20000}, Case{3.25, 20000}}) {
        PulseTrainSettings settings = Settings(PulseShape::Sine, 50.0, 20000.0);
        settings.PhaseCycles = c.PhaseCycles;
        const auto samples = Generate(settings, 441);
        EXPECT_EQ(samples[0], c.FirstSample) << "phase " << c.PhaseCycles;
        // The crests fall on or between samples: within rounding of the amplitude.
        const auto [lowest, highest] = std::minmax_element(samples.begin(), samples.end());
        EXPECT_GE(*highest, 19999);
        EXPECT_LE(*highest, 20000);
        EXPECT_LE(*lowest, -19999);
        EXPECT_GE(*lowest, -20000);
    }
}

// Noise that pushes a full-scale square past the 16-bit range must saturate, not wrap round.
TEST(Generator, ClampsToTheSixteenBitRange) {
    PulseTrainSettings settings = Settings(PulseShape::Square, 50.0, 32767.0);
    settings.NoiseSigma = 3000.0;
    const auto samples = Generate(settings, 441 * 20);
    int atTop = 0;
    int atBottom = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The first 221 samples of each period are high. Noise of 3000 never flips the sign of a
        // level at 32767, so each sample's sign still tells which half it belongs to.
        const bool highHalf = i % 441 < 221;
        ASSERT_EQ(samples[i] > 0, highHalf) << "sample " << i << " = " << samples[i];
        atTop += samples[i] == 32767;
        atBottom += samples[i] == -32768;
    }
    // About half of each half lies beyond full scale.
    EXPECT_GT(atTop, 441 * 20 / 5);
    // Each half holds 4410 of the 8820 samples, so the bound of 1764 on each rail asks for at
    // least 40 % of its half.
    EXPECT_GT(atBottom, 441 * 20 / 5);
}

// The generator counts the samples it clamped, so a caller can say that a signal was clipped:
// a peak exactly at full scale is no clipping, one that AC coupling or noise pushes beyond it is.
struct ClipCase {
    const char* Name;
    PulseTrainSettings Settings;
    // Whether the generator should report any clamped sample at all.
    bool Clips;
};

class GeneratorClipping : public testing::TestWithParam<ClipCase> {};

TEST_P(GeneratorClipping, CountsTheSamplesItClamped) {
    const ClipCase& c = GetParam();
    PulseTrainGenerator generator(c.Settings);
    std::vector<std::int16_t> samples(22050);
    generator.Generate(samples);
    const auto atRails = std::count_if(samples.begin(), samples.end(), [](std::int16_t sample) {
        return sample == 32767 || sample == -32768;
    });
    EXPECT_EQ(generator.ClippedSamples() > 0, c.Clips) << generator.ClippedSamples();
    // A sample can sit on a rail without being clamped, as a full-scale pulse's peak does. The
    // count is therefore bounded by the rail samples but need not equal them.
    EXPECT_LE(generator.ClippedSamples(), atRails) << "a clamped sample sits at a rail";
}

// The two AC-coupled squares differ only in amplitude: at a 10 Hz corner, 20000 is expected to
// clip and 10000 is not.
INSTANTIATE_TEST_SUITE_P(
    Signals, GeneratorClipping,
    testing::Values(ClipCase{"FullScalePulse", Settings(PulseShape::Pulse, 50.0, 32767.0), false},
                    ClipCase{"FullScaleSine", Settings(PulseShape::Sine, 50.0, 32767.0), false},
                    ClipCase{"NoisyFullScaleSquare",
                             [] {
                                 PulseTrainSettings settings =
                                     Settings(PulseShape::Square, 50.0, 32767.0);
                                 settings.NoiseSigma = 3000.0;
                                 return settings;
                             }(),
                             true},
                    ClipCase{"AcCoupledSquare",
                             [] {
                                 PulseTrainSettings settings =
                                     Settings(PulseShape::Square, 25.0, 20000.0);
                                 settings.AcCornerHz = 10.0;
                                 return settings;
                             }(),
                             true},
                    ClipCase{"AcCoupledSquareWithinRange",
                             [] {
                                 PulseTrainSettings settings =
                                     Settings(PulseShape::Square, 25.0, 10000.0);
                                 settings.AcCornerHz = 10.0;
                                 return settings;
                             }(),
                             false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Generator, NoiseHasTheRequestedDeviation) {
    // An amplitude of 0 leaves only the noise. Over 200000 samples the mean's standard error is
    // about 0.22, and rounding to integers adds only 1/12 to the variance.
    PulseTrainSettings settings = Settings(PulseShape::Sine, 50.0, 0.0);
    settings.NoiseSigma = 100.0;
    const auto samples = Generate(settings, 200000);
    double sum = 0.0;
    double sumOfSquares = 0.0;
    for (const std::int16_t x : samples) {
        sum += x;
        sumOfSquares += static_cast<double>(x) * x;
    }
    const double mean = sum / samples.size();
    // Variance as the mean of squares less the squared mean.
    const double deviation = std::sqrt(sumOfSquares / samples.size() - mean * mean);
    EXPECT_NEAR(mean, 0.0, 1.0);
    EXPECT_NEAR(deviation, 100.0, 2.0);
}

TEST(Generator, JitterVariesPeriodsWithinItsBound) {
    PulseTrainSettings settings = Settings(PulseShape::Square, 50.0);
    settings.Jitter = 0.1;
    const auto crossings = RisingCrossings(Generate(settings, 441 * 200));
    // Two hundred nominal periods; more than 150 rises are required before the extremes mean
    // anything.
    ASSERT_GT(crossings.size(), 150u);
    int shortest = 441;
    int longest = 441;
    for (std::size_t k = 1; k < crossings.size(); ++k) {
        shortest = std::min(shortest, crossings[k] - crossings[k - 1]);
        longest = std::max(longest, crossings[k] - crossings[k - 1]);
    }
    // Sample positions round each period boundary up by less than one sample.
    EXPECT_GE(shortest, 441 * 0.9 - 1);
    EXPECT_LE(longest, 441 * 1.1 + 1);
    // The extremes must also pass 95 % and 105 %, so a jitter drawn from a much narrower range
    // than the setting fails.
    EXPECT_LT(shortest, 441 * 0.95) << "jitter should use most of its range";
    EXPECT_GT(longest, 441 * 1.05) << "jitter should use most of its range";
}

struct StreamCase {
    std::string Name;
    PulseTrainSettings Settings;
};

// Three streams: a plain square, a noisy 1 kHz sine, and a noisy, jittery pulse at a fractional
// rate with a starting phase. Chunk edges therefore fall inside periods and between random draws.
std::vector<StreamCase> StreamCases() {
    PulseTrainSettings noisy = Settings(PulseShape::Sine, 1000.0);
    noisy.NoiseSigma = 500.0;
    PulseTrainSettings jittery = Settings(PulseShape::Pulse, 123.4);
    jittery.Jitter = 0.3;
    jittery.NoiseSigma = 50.0;
    jittery.PhaseCycles = 0.7;
    return {{"plain", Settings(PulseShape::Square, 50.0)}, {"noisy", noisy}, {"jittery", jittery}};
}

// Chunks of 1, 7, 441, 1000 and 4999 samples must give the same samples as one call, so the phase,
// the random state and anything else carried from sample to sample must survive between calls.
TEST(Generator, ContinuesSeamlesslyAcrossCalls) {
    for (const StreamCase& c : StreamCases()) {
        const auto whole = Generate(c.Settings, 5000);
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{441},
                                        std::size_t{1000}, std::size_t{4999}}) {
            PulseTrainGenerator generator(c.Settings);
            std::vector<std::int16_t> pieces(whole.size());
            for (std::size_t at = 0; at < pieces.size(); at += chunk) {
                // The last chunk takes what is left: 5000 in chunks of 7 ends with a chunk of 2.
                const std::size_t count = std::min(chunk, pieces.size() - at);
                generator.Generate(std::span(pieces).subspan(at, count));
            }
            EXPECT_EQ(pieces, whole) << c.Name << " in chunks of " << chunk;
        }
    }
}

TEST(Generator, IsDeterministicPerSeed) {
    for (const StreamCase& c : StreamCases()) {
        const auto first = Generate(c.Settings, 5000);
        EXPECT_EQ(Generate(c.Settings, 5000), first) << c.Name;
        PulseTrainSettings reseeded = c.Settings;
        reseeded.Seed = c.Settings.Seed + 1;
        const bool random = c.Settings.NoiseSigma > 0.0 || c.Settings.Jitter > 0.0;
        // Seed + 1 must change the output when noise or jitter is on and leave it unchanged
        // otherwise, so the plain square is the same for any seed.
        EXPECT_EQ(Generate(reseeded, 5000) != first, random) << c.Name;
    }
}

TEST(Generator, NoiseLeavesJitteredEdgesInPlace) {
    PulseTrainSettings clean = Settings(PulseShape::Square, 200.0);
    clean.Jitter = 0.2;
    PulseTrainSettings noisy = clean;
    noisy.NoiseSigma = 100.0;
    const auto cleanSamples = Generate(clean, 20000);
    // With levels at plus and minus 10000, noise of sigma 100 cannot cross zero, so the crossing
    // indices show only the edges. The jittered edges must be the same whether noise is drawn or
    // not.
    EXPECT_EQ(RisingCrossings(Generate(noisy, 20000)), RisingCrossings(cleanSamples));
}

TEST(Generator, RejectsSettingsOutOfRange) {
    struct Case {
        std::string Expected; // part of the message
        std::function<void(PulseTrainSettings&)> Spoil;
    };
    const std::vector<Case> cases = {
        {"frequency", [](auto& s) { s.FrequencyHz = 0.0; }},
        {"frequency", [](auto& s) { s.FrequencyHz = -50.0; }},
        {"frequency", [](auto& s) { s.FrequencyHz = 1e-300; }},
        {"frequency", [](auto& s) { s.FrequencyHz = 11025.5; }},
        {"frequency", [](auto& s) { s.FrequencyHz = std::nan(""); }},
        {"amplitude", [](auto& s) { s.Amplitude = -1.0; }},
        {"amplitude", [](auto& s) { s.Amplitude = 32768.0; }},
        {"phase", [](auto& s) { s.PhaseCycles = INFINITY; }},
        {"duty cycle", [](auto& s) { s.DutyCycle = 0.0; }},
        {"duty cycle", [](auto& s) { s.DutyCycle = 1.0; }},
        {"noise", [](auto& s) { s.NoiseSigma = -0.5; }},
        {"jitter", [](auto& s) { s.Jitter = 1.0; }},
        {"jitter", [](auto& s) { s.Jitter = -0.1; }},
        {"sample rate", [](auto& s) { s.SampleRate = 0; }},
        {"AC coupling", [](auto& s) { s.AcCornerHz = 0.05; }},
        {"AC coupling", [](auto& s) { s.AcCornerHz = -2.0; }},
        {"hum", [](auto& s) { s.HumFraction = 1.5; }},
        {"hum frequency", [](auto& s) { s.HumHz = 0.0; }},
        {"offset", [](auto& s) { s.Offset = 40000.0; }},
        {"gain change", [](auto& s) { s.GainDbPerSecond = 30.0; }},
        {"impulses per revolution", [](auto& s) { s.ImpulsesPerRevolution = 0; }},
        {"uneven", [](auto& s) { s.Uneven = 0.3; }},
        {"uneven",
         [](auto& s) {
             s.Jitter = 0.8;
             s.Uneven = 0.15;
         }},
        {"ramp end", [](auto& s) { s.RampToHz = 20000.0; }},
        {"ramp length",
         [](auto& s) {
             s.RampToHz = 100.0;
             s.RampSeconds = 0.0;
         }},
        {"clock", [](auto& s) { s.ClockPpm = 2e5; }},
        {"rate profile's time",
         [](auto& s) {
             s.RateProfile = {{1.0, 60.0}, {1.0, 70.0}};
         }},
        {"rate profile's rate",
         [](auto& s) {
             s.RateProfile = {{1.0, 20000.0}};
         }},
        {"rate profile",
         [](auto& s) {
             s.RampToHz = 100.0;
             s.RampSeconds = 1.0;
             s.RateProfile = {{2.0, 60.0}};
         }},
        {"missing teeth", [](auto& s) { s.MissingTeeth = 1; }}, // not a VR wheel
        {"missing teeth",
         [](auto& s) {
             s.Shape = PulseShape::Vr;
             s.ImpulsesPerRevolution = 4;
             s.MissingTeeth = 3;
         }},
        {"speed ripple", [](auto& s) { s.SpeedRipple = 0.05; }},
        {"speed ripple",
         [](auto& s) {
             s.Shape = PulseShape::Vr;
             s.SpeedRipple = 0.6;
         }},
        {"ripple cycles", [](auto& s) { s.RippleCycles = 0; }},
        {"tooth wander", [](auto& s) { s.ToothWander = 0.2; }},
        {"jitter and uneven",
         [](auto& s) {
             s.Shape = PulseShape::Vr;
             s.Jitter = 0.1;
         }},
        {"missed impulses", [](auto& s) { s.MissEvery = 5; }}, // a sine
        {"missed impulses",
         [](auto& s) {
             s.Shape = PulseShape::Square;
             s.MissEvery = 3;
             s.MissRun = 3;
         }},
        {"extra impulses",
         [](auto& s) {
             s.Shape = PulseShape::Pulse;
             s.ExtraEvery = 4;
             s.ExtraAt = 0.95;
         }},
        {"spikes", [](auto& s) { s.SpikesPerSecond = 3000.0; }},
        {"spike height", [](auto& s) { s.SpikeHeight = -1.0; }},
    };
    // Each case spoils a default PulseTrainSettings and requires a std::invalid_argument whose
    // message contains the expected words. Some cases need two settings together, such as jitter
    // with uneven magnets or a ramp with a rate profile.
    for (const Case& c : cases) {
        PulseTrainSettings settings;
        c.Spoil(settings);
        try {
            PulseTrainGenerator generator(settings);
            // Reached only if the constructor accepted the settings; an exception of another type
            // ends the test with an error.
            ADD_FAILURE() << "accepted a bad " << c.Expected;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.Expected), std::string::npos)
                << error.what();
        }
    }
    // Exactly half of 22050 is accepted while 11025.5 is not, and kMinFrequencyHz is accepted
    // while 1e-300 is not.
    EXPECT_NO_THROW(PulseTrainGenerator(Settings(PulseShape::Sine, 11025.0)));
    EXPECT_NO_THROW(PulseTrainGenerator(Settings(PulseShape::Sine, kMinFrequencyHz)));
}

// Times (in samples, with fraction) at which the signal rises through `level`, interpolated
// linearly between the two samples around each crossing.
std::vector<double> CrossingTimes(std::span<const std::int16_t> samples, double level = 0.0) {
    std::vector<double> times;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < level && samples[i] >= level) {
            // With samples -300 and 700 around a rise at index i, the time is i - 1 + 0.3.
            times.push_back(static_cast<double>(i - 1) +
                            (level - samples[i - 1]) / (samples[i] - samples[i - 1]));
        }
    }
    return times;
}

// The square with BandLimited set, the base of the sensor-model tests.
PulseTrainSettings CardSquare(double frequencyHz) {
    PulseTrainSettings settings = Settings(PulseShape::Square, frequencyHz);
    settings.BandLimited = true;
    return settings;
}

TEST(SensorModel, DefaultsLeaveTheReferenceSignalAndAnyEffectTurnsTheModelOn) {
    // Default settings of a 50 Hz pulse leave the model off. Each of the twelve effects below,
    // applied alone to fresh settings, turns it on.
    EXPECT_FALSE(PulseTrainGenerator(Settings(PulseShape::Pulse, 50.0)).ModelsSensorAndCard());
    const std::vector<std::function<void(PulseTrainSettings&)>> effects = {
        [](auto& s) { s.BandLimited = true; },
        [](auto& s) { s.AcCornerHz = 10.0; },
        [](auto& s) { s.HumFraction = 0.1; },
        [](auto& s) { s.Offset = 5.0; },
        [](auto& s) { s.GainDbPerSecond = 1.0; },
        [](auto& s) { s.Uneven = 0.01; },
        [](auto& s) { s.ClockPpm = 10.0; },
        [](auto& s) { s.Polarity = PulsePolarity::Negative; },
        [](auto& s) {
            s.RampToHz = 60.0;
            s.RampSeconds = 1.0;
        },
        [](auto& s) {
            s.RateProfile = {{1.0, 60.0}};
        },
        [](auto& s) { s.Shape = PulseShape::Vr; },
        [](auto& s) { s.SpikesPerSecond = 1.0; },
    };
    for (std::size_t k = 0; k < effects.size(); ++k) {
        PulseTrainSettings settings = Settings(PulseShape::Pulse, 50.0);
        effects[k](settings);
        EXPECT_TRUE(PulseTrainGenerator(settings).ModelsSensorAndCard()) << "effect " << k;
    }
}

// A converter keeps each edge's instant: rising through the middle where the edge is, between
// samples, not on the sample after it.
TEST(SensorModel, BandLimitedEdgesRiseThroughTheMiddleAtTheirInstant) {
    const double frequency = 47.3; // edges fall anywhere between samples
    const auto samples = Generate(CardSquare(frequency), kSampleRate * 4);
    const auto times = CrossingTimes(samples);
    // Four seconds of 47.3 Hz are 189.2 periods: rises 1 to 189, the last at sample 88114 of
    // 88200.
    ASSERT_EQ(times.size(), static_cast<std::size_t>(4 * frequency));
    double sum = 0.0;
    for (std::size_t k = 0; k < times.size(); ++k) {
        const double instant = (k + 1) * kSampleRate / frequency;
        // Each interpolated crossing lies within 0.08 sample of the true edge instant k * 22050 /
        // 47.3.
        EXPECT_NEAR(times[k], instant, 0.08) << "edge " << k;
        sum += times[k] - instant;
    }
    // A straight line between two samples bends a little from the edge's curve, but on average
    // over many positions between samples the instants are kept.
    EXPECT_NEAR(sum / static_cast<double>(times.size()), 0.0, 0.01);
    // The edge rises within a few samples, with ringing of up to about a tenth of the step.
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    // The plain levels are plus and minus 10000; peaks between 10500 and 12000 come from the
    // ringing after each edge.
    EXPECT_GT(*high, 10500);
    EXPECT_LT(*high, 12000);
    EXPECT_LT(*low, -10500);
    EXPECT_GT(*low, -12000);
    // Around the eleventh rise, the sample two before it is still below -8000 and the sample two
    // after it is above 8000, so the edge rises within about four samples.
    const auto middle = static_cast<std::size_t>(std::lround(times[10]));
    EXPECT_LT(samples[middle - 2], -8000);
    EXPECT_GT(samples[middle + 2], 8000);
}

TEST(SensorModel, AcCouplingCentresTheSignalAndDroopsDuringPulses) {
    PulseTrainSettings settings = CardSquare(100.0);
    settings.Shape = PulseShape::Pulse;
    settings.DutyCycle = 0.1;
    settings.AcCornerHz = 2.0;
    // A 100 Hz pulse at duty 0.1 lasts 1 ms, about 22 samples, and the 2 Hz corner shapes both the
    // baseline and the pulse tops.
    const auto samples = Generate(settings, kSampleRate * 2);
    double sum = 0.0;
    for (const std::int16_t x : samples) {
        sum += x;
    }
    // The AC-coupled signal must average to within 100 of zero over two seconds.
    EXPECT_NEAR(sum / static_cast<double>(samples.size()), 0.0, 100.0);
    // Between pulses the baseline sits below zero, near -duty x height = -2000.
    const std::size_t between = kSampleRate + 110; // 1 s + 5 ms: in the gap after a pulse
    EXPECT_NEAR(samples[between], -2000.0, 300.0);
    // During a pulse (1 s to 1.001 s) the top droops.
    EXPECT_GT(samples[kSampleRate + 4], samples[kSampleRate + 18] + 80);
    EXPECT_GT(samples[kSampleRate + 18], 15000);
}

TEST(SensorModel, HumIsASineOfItsFractionOfThePulseHeight) {
    PulseTrainSettings settings = Settings(PulseShape::Square, 10.0);
    settings.HumFraction = 0.2;
    settings.HumHz = 60.0;
    // A positive and a negative train of the same pulses cancel, leaving the hum twice.
    settings.Amplitude = 10000.0;
    PulseTrainSettings negative = settings;
    negative.Polarity = PulsePolarity::Negative;
    const auto up = Generate(settings, kSampleRate);
    const auto down = Generate(negative, kSampleRate);
    for (std::size_t i = 0; i < up.size(); i += 37) {
        const double hum =
            0.2 * 20000.0 * std::sin(2.0 * std::numbers::pi * 60.0 * i / kSampleRate);
        EXPECT_NEAR((up[i] + down[i]) / 2.0, hum, 1.0) << "sample " << i;
    }
}

TEST(SensorModel, UnevenMagnetsKeepTheRevolutionWhole) {
    PulseTrainSettings settings = CardSquare(100.0);
    settings.ImpulsesPerRevolution = 4;
    settings.Uneven = 0.025;
    const auto times = CrossingTimes(Generate(settings, kSampleRate * 2));
    ASSERT_GT(times.size(), 100u);
    // 22050 / 100 = 220.5 samples between magnets.
    const double spacing = kSampleRate / 100.0;
    double largest = 0.0;
    for (std::size_t k = 1; k < times.size(); ++k) {
        largest = std::max(largest, std::abs(times[k] - times[k - 1] - spacing) / spacing);
        if (k >= 4) {
            // Four consecutive gaps make one revolution of 4 magnets and must sum to 882 samples
            // within 0.1, so the uneven spacing repeats each revolution.
            EXPECT_NEAR(times[k] - times[k - 4], 4 * spacing, 0.1) << "edge " << k;
        }
    }
    // With Uneven at 0.025, single gaps must still stray by between 4 % and 5 % of the spacing.
    EXPECT_GT(largest, 0.04);
    EXPECT_LT(largest, 0.05);
}

TEST(SensorModel, RampChangesTheRateLinearly) {
    PulseTrainSettings settings = CardSquare(20.0);
    settings.RampToHz = 60.0;
    settings.RampSeconds = 4.0;
    const auto times = CrossingTimes(Generate(settings, kSampleRate * 5));
    // Phase = 20 t + 5 t^2 up to 4 s (160 impulses), then 60 per second.
    EXPECT_EQ(times.size(), 160u + 60u - 1u);
    for (std::size_t k = 0; k + 1 < times.size(); ++k) {
        const double t = times[k] / kSampleRate;
        // The rate is taken at the earlier crossing. Over one 50 ms interval at 20 Hz the ramp
        // adds 0.5 Hz, which the 3 % allows for.
        const double rate = t < 4.0 ? 20.0 + 10.0 * t : 60.0;
        const double interval = (times[k + 1] - times[k]) / kSampleRate;
        EXPECT_NEAR(1.0 / interval, rate, rate * 0.03) << "edge " << k;
    }
}

TEST(SensorModel, FastClockStretchesEveryPeriod) {
    PulseTrainSettings settings = CardSquare(1000.0);
    settings.ClockPpm = 500.0;
    const auto times = CrossingTimes(Generate(settings, kSampleRate * 2));
    const double perPeriod = (times.back() - times.front()) / static_cast<double>(times.size() - 1);
    // At 500 ppm each period is 1.0005 times its nominal 22.05 samples, measured over about 2000
    // periods from the first rise to the last.
    EXPECT_NEAR(perPeriod / (kSampleRate / 1000.0), 1.0005, 2e-6);
}

TEST(SensorModel, ContinuesSeamlesslyAcrossCalls) {
    // Band limiting, AC coupling, hum, noise, jitter and uneven magnets together, split into 1,
    // 2999 and 2000 samples, must still match one call.
    PulseTrainSettings settings = CardSquare(33.3);
    settings.AcCornerHz = 20.0;
    settings.HumFraction = 0.1;
    settings.NoiseSigma = 50.0;
    settings.Jitter = 0.1;
    settings.Uneven = 0.02;
    settings.ImpulsesPerRevolution = 3;
    const auto whole = Generate(settings, 5000);
    PulseTrainGenerator generator(settings);
    std::vector<std::int16_t> pieces(5000);
    generator.Generate(std::span(pieces).first(1));
    generator.Generate(std::span(pieces).subspan(1, 2999));
    generator.Generate(std::span(pieces).subspan(3000));
    EXPECT_EQ(pieces, whole);
}

TEST(SensorModel, RateProfileIsFollowedPointByPoint) {
    // 20 Hz, up to 40 Hz at 1 s, held to 2 s, down to 10 Hz at 3 s, then held.
    PulseTrainSettings settings = CardSquare(20.0);
    settings.RateProfile = {{1.0, 40.0}, {2.0, 40.0}, {3.0, 10.0}};
    const PulseTrainGenerator generator(settings);
    // The phase is the rate's integral: 30, 70, 95, then 10 a second.
    for (const auto& [seconds, phase] :
         {std::pair{0.5, 12.5}, std::pair{1.0, 30.0}, std::pair{2.0, 70.0}, std::pair{2.5, 86.25},
          std::pair{3.0, 95.0}, std::pair{4.0, 105.0}}) {
        // At 0.5 s the rate has climbed from 20 to 30 Hz, so the phase is 0.5 * (20 + 30) / 2 =
        // 12.5. At 2.5 s it is 70 + 0.5 * (40 + 25) / 2 = 86.25.
        EXPECT_NEAR(generator.PositionAt(seconds), phase, 1e-9) << seconds << " s";
    }
    const auto times = CrossingTimes(Generate(settings, kSampleRate * 4));
    // Phase 105 is reached at exactly 4 s, sample 88200, one past the last sample, so rises 1 to
    // 104 are seen.
    EXPECT_EQ(times.size(), 104u); // the rises at phase 1 .. 104
    for (std::size_t k = 0; k < times.size(); ++k) {
        // Each rise must land within 0.002 of a whole phase, its own number.
        EXPECT_NEAR(generator.PositionAt(times[k] / kSampleRate), k + 1.0, 0.002) << "edge " << k;
    }
}

// Times (samples, with fraction) at which the signal falls through zero after having been
// above `arm`: a VR sensor's teeth.
std::vector<double> FallingZeros(std::span<const std::int16_t> samples, double arm) {
    std::vector<double> times;
    bool armed = false;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        // A fall counts only after the signal has been above the arm level since the last one, so
        // small swings near zero are not taken as teeth.
        armed = armed || samples[i - 1] > arm;
        if (armed && samples[i - 1] >= 0 && samples[i] < 0) {
            // Samples 300 and -100 give i - 1 + 300 / 400 = i - 0.25.
            times.push_back(static_cast<double>(i - 1) +
                            samples[i - 1] / static_cast<double>(samples[i - 1] - samples[i]));
            armed = false;
        }
    }
    return times;
}

struct WheelCase {
    // Counts every place on the wheel, present or missing: a 60-2 wheel has 58 teeth.
    std::int32_t Positions;
    std::int32_t Missing;
};

// Prints a wheel as 60-2 in failure messages.
std::ostream& operator<<(std::ostream& out, const WheelCase& c) {
    return out << c.Positions << "-" << c.Missing;
}

// The frequency counts wheel positions per second, so 600 on a 60-place wheel is ten revolutions a
// second. 8000 is the tooth swing the tests expect at that speed.
PulseTrainSettings VrSettings(const WheelCase& wheel, double positionsPerSecond) {
    PulseTrainSettings settings;
    settings.Shape = PulseShape::Vr;
    settings.ImpulsesPerRevolution = wheel.Positions;
    settings.MissingTeeth = wheel.Missing;
    settings.FrequencyHz = positionsPerSecond;
    settings.Amplitude = 8000.0;
    settings.BandLimited = true;
    return settings;
}

class ToothedWheel : public testing::TestWithParam<WheelCase> {};

// Each tooth present falls through zero as its centre passes (a fixed angle of the wheel),
// none where teeth are missing; next to the gap the wave's asymmetry moves it a little.
TEST_P(ToothedWheel, EachToothFallsThroughZeroAtItsCentre) {
    const WheelCase wheel = GetParam();
    const PulseTrainSettings settings = VrSettings(wheel, 600.0);
    const PulseTrainGenerator reference(settings);
    const double revolutions = 3.0;
    // Three revolutions last 3 * 60 / 600 s = 0.3 s, which is 6615 samples for the 60-2 wheel.
    const auto times =
        FallingZeros(Generate(settings, static_cast<std::size_t>(revolutions * wheel.Positions /
                                                                 600.0 * kSampleRate)),
                     1000.0);
    const std::int32_t teeth = wheel.Positions - wheel.Missing;
    // Three revolutions of 58 teeth make 174 falls, give or take one at the ends.
    EXPECT_NEAR(static_cast<double>(times.size()), revolutions * teeth, 1.0);
    for (const double time : times) {
        const double position = reference.PositionAt(time / kSampleRate);
        const auto nearest = static_cast<std::int64_t>(std::lround(position));
        // Missing teeth are places teeth to Positions - 1 of each revolution, so a fall there is
        // an error.
        const std::int64_t tooth = nearest % wheel.Positions;
        EXPECT_LT(tooth, teeth) << "a zero crossing at missing tooth " << tooth;
        // Teeth 0 and teeth - 1 border the gap and may be 0.08 of a place off; the rest may be
        // only 0.003 off.
        const bool nextToGap = wheel.Missing > 0 && (tooth == 0 || tooth == teeth - 1);
        EXPECT_NEAR(position, static_cast<double>(nearest), nextToGap ? 0.08 : 0.003)
            << "tooth " << tooth;
    }
}

INSTANTIATE_TEST_SUITE_P(Wheels, ToothedWheel,
                         testing::Values(WheelCase{60, 2}, WheelCase{36, 1}, WheelCase{24, 1},
                                         WheelCase{12, 0}),
                         [](const auto& info) {
                             return std::to_string(info.param.Positions) + "minus" +
                                    std::to_string(info.param.Missing);
                         });

// At the gap the flux changes over a longer way: about three times the teeth's swing, either
// way.
TEST(VrSensor, GapSwingsAboutThreeTimesAsFar) {
    for (const WheelCase wheel : {WheelCase{60, 2}, WheelCase{36, 1}, WheelCase{24, 1}}) {
        const PulseTrainSettings settings = VrSettings(wheel, 600.0);
        const PulseTrainGenerator reference(settings);
        const auto samples = Generate(
            settings, static_cast<std::size_t>(2.0 * wheel.Positions / 600.0 * kSampleRate));
        double teeth = 0.0;
        double gap = 0.0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double position = reference.PositionAt(i / static_cast<double>(kSampleRate));
            // The place on the wheel, in [0, Positions): position 125.3 on a 60-place wheel is
            // 5.3.
            const double place =
                position - wheel.Positions * std::floor(position / wheel.Positions);
            const double size = std::abs(samples[i]);
            // The gap: from half a place after the last tooth before it round to the first.
            if (place > wheel.Positions - wheel.Missing - 0.5) {
                gap = std::max(gap, size);
            } else if (place > 2.0 && place < wheel.Positions - wheel.Missing - 3.0) {
                teeth = std::max(teeth, size);
            }
        }
        // At 600 positions a second a tooth swings to about the amplitude, 8000.
        EXPECT_NEAR(teeth, 8000.0, 100.0) << wheel;
        EXPECT_GT(gap / teeth, 2.5) << wheel;
        EXPECT_LT(gap / teeth, 3.5) << wheel;
    }
}

// A tooth's peak between teeth, over a stretch of the signal away from the gap.
double ToothPeak(std::span<const std::int16_t> samples) {
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    // The larger of the deepest trough and the highest crest, both taken as positive values.
    return std::max(-static_cast<double>(*low), static_cast<double>(*high));
}

TEST(VrSensor, GrowsWithSpeedAndClipsAtTheRails) {
    PulseTrainSettings settings = VrSettings({60, 2}, 600.0);
    // The rate holds at 600 until 1 s, ramps to 1200 by 2 s and holds there.
    settings.RateProfile = {{1.0, 600.0}, {2.0, 1200.0}, {6.0, 1200.0}};
    const auto samples = Generate(settings, kSampleRate * 3);
    // One revolution's first 40 teeth at 600 and at 1200 positions a second.
    const std::size_t slow = 0;
    const std::size_t fast = static_cast<std::size_t>(2.2 * kSampleRate);
    // 40 teeth at 600 a second last 1470 samples; at 1200 they take half as long, hence length / 2
    // for the fast stretch.
    const std::size_t length = static_cast<std::size_t>(40 / 600.0 * kSampleRate);
    EXPECT_NEAR(ToothPeak(std::span(samples).subspan(slow, length)), 8000.0, 200.0);
    // Twice the speed gives twice the swing: 16000 against 8000.
    EXPECT_NEAR(ToothPeak(std::span(samples).subspan(fast, length / 2)), 16000.0, 400.0);

    // Ten times as fast: far beyond the rails, and still falling through zero at each tooth's
    // centre.
    settings.RateProfile = {{0.5, 6000.0}};
    const PulseTrainGenerator reference(settings);
    const auto loud = Generate(settings, kSampleRate);
    std::size_t railed = 0;
    for (std::size_t i = kSampleRate / 2; i < loud.size(); ++i) {
        railed += std::abs(loud[i]) >= 32000 ? 1 : 0;
    }
    // More than one eighth of all 22050 samples, about 2756, counted in the second half only, must
    // reach 32000 or beyond.
    EXPECT_GT(railed, loud.size() / 8);
    const auto times = FallingZeros(std::span(loud).subspan(kSampleRate / 2), 10000.0);
    ASSERT_GT(times.size(), 2000u);
    for (const double time : times) {
        // The times count from the half second that subspan cut off, so 0.5 s is added back before
        // asking for the position.
        const double position = reference.PositionAt(time / kSampleRate + 0.5);
        const auto tooth = static_cast<std::int64_t>(std::lround(position)) % 60;
        // On the 60-2 wheel, teeth 0 and 57 border the gap and are skipped.
        if (tooth != 0 && tooth != 57) {
            EXPECT_NEAR(position, std::round(position), 0.03) << "tooth " << tooth;
        }
    }
}

TEST(VrSensor, SpeedRipplesWithinEachRevolution) {
    // A 36-1 wheel at 90 places a second turns 2.5 times a second, so one revolution lasts 0.4 s.
    PulseTrainSettings settings = VrSettings({36, 1}, 90.0); // 150 RPM, cranking
    settings.SpeedRipple = 0.05;
    settings.RippleCycles = 2;
    const PulseTrainGenerator generator(settings);
    // Over one revolution (0.4 s) the speed swings twice between 0.95 and 1.05 times 90.
    double slowest = 1e9;
    double fastest = 0.0;
    for (double t = 1.0; t < 1.4; t += 0.001) {
        // Speed is the position's change over 10 microseconds, in positions a second.
        const double speed = (generator.PositionAt(t + 1e-5) - generator.PositionAt(t)) / 1e-5;
        slowest = std::min(slowest, speed);
        fastest = std::max(fastest, speed);
    }
    // 90 * 0.95 = 85.5 and 90 * 1.05 = 94.5.
    EXPECT_NEAR(slowest, 90.0 * 0.95, 0.1);
    EXPECT_NEAR(fastest, 90.0 * 1.05, 0.1);
    // Over whole revolutions the ripple cancels.
    EXPECT_NEAR(generator.PositionAt(2.0) - generator.PositionAt(1.6), 36.0, 1e-9);
    // Four times as fast, a sixteenth of the swing.
    settings.RateProfile = {{0.1, 360.0}};
    const PulseTrainGenerator faster(settings);
    fastest = 0.0;
    for (double t = 1.0; t < 1.1; t += 0.0002) {
        fastest = std::max(fastest, (faster.PositionAt(t + 1e-5) - faster.PositionAt(t)) / 1e-5);
    }
    // 360 * (1 + 0.003125) = 361.125 positions a second.
    EXPECT_NEAR(fastest, 360.0 * (1.0 + 0.05 / 16.0), 0.05);
}

TEST(VrSensor, ToothHeightWandersAroundTheRevolution) {
    PulseTrainSettings settings = VrSettings({60, 2}, 600.0);
    settings.ToothWander = 0.2;
    // 2205 samples make one revolution of 60 places at 600 a second.
    const auto samples = Generate(settings, kSampleRate / 10); // one revolution
    // 36.75 samples a place, truncated to 36.
    const auto perTooth = static_cast<std::size_t>(kSampleRate / 600.0);
    double low = 1e9;
    double high = 0.0;
    // Teeth 3 to 53 keep away from the gap's larger swing.
    for (std::size_t tooth = 3; tooth < 54; ++tooth) {
        const double peak = ToothPeak(std::span(samples).subspan(tooth * perTooth, perTooth));
        low = std::min(low, peak);
        high = std::max(high, peak);
    }
    // The tallest tooth must be 1.3 to 1.6 times the smallest.
    EXPECT_GT(high / low, 1.3);
    EXPECT_LT(high / low, 1.6);
}

// A sensor that misses impulses or gives extra ones: its edges are where they would be, less
// the missed, plus a short pulse inside the periods with a bounce.
TEST(SensorModel, FaultsMissAndAddImpulses) {
    PulseTrainSettings settings = CardSquare(50.0);
    settings.Shape = PulseShape::Pulse;
    settings.DutyCycle = 0.2;
    settings.MissEvery = 10;
    settings.MissRun = 2;
    settings.ExtraEvery = 7;
    settings.ExtraAt = 0.6;
    const auto times = CrossingTimes(Generate(settings, kSampleRate * 4), 0.0);
    std::vector<double> expected;
    // Rise k falls at k * 441 samples for k up to 199; the 200th would fall at 88200, past the
    // end.
    for (int k = 1; k < 200; ++k) {
        // Missed rises are the run of 2 in every 10: rises 9, 10, 19, 20 and so on.
        if (!((k + 1) % 10 < 2 && k >= 9)) {
            expected.push_back(k * kSampleRate / 50.0);
        }
        // After periods 6, 13, 20 and on, one more rise comes 0.6 of a period later, even where
        // that period's own rise is missed.
        if ((k + 1) % 7 == 0) {
            expected.push_back((k + 0.6) * kSampleRate / 50.0);
        }
    }
    // The two kinds of rise interleave, so the list is sorted before comparing.
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(times.size(), expected.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(times[i], expected[i], 0.1) << "edge " << i;
    }
}

TEST(Spikes, SingleSamplesOfTheirHeightAtTheirRate) {
    PulseTrainSettings settings;
    settings.Amplitude = 0.0;
    settings.SpikesPerSecond = 200.0;
    settings.SpikeHeight = 5000.0;
    // 200 spikes a second over 10 s.
    const auto samples = Generate(settings, kSampleRate * 10);
    std::size_t up = 0;
    std::size_t down = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // With an amplitude of 0, a sample is zero, one spike's 5000 of either sign, or 10000 of
        // either sign, as two spikes of one sign on the same sample would make.
        ASSERT_TRUE(samples[i] == 0 || samples[i] == 5000 || samples[i] == -5000 ||
                    std::abs(samples[i]) == 10000)
            << "sample " << i << " is " << samples[i];
        up += samples[i] > 0 ? 1 : 0;
        down += samples[i] < 0 ? 1 : 0;
    }
    // 2000 expected: Poisson, deviation about 45.
    EXPECT_NEAR(static_cast<double>(up + down), 2000.0, 200.0);
    // Up and down spikes must be about equally common.
    EXPECT_NEAR(static_cast<double>(up), static_cast<double>(down), 200.0);
}

TEST(VrSensor, ContinuesSeamlesslyAcrossCalls) {
    // A VR wheel with ripple, wander, noise and spikes, split into 7, 2993 and 3000 samples.
    PulseTrainSettings settings = VrSettings({36, 1}, 500.0);
    settings.SpeedRipple = 0.03;
    settings.ToothWander = 0.1;
    settings.NoiseSigma = 40.0;
    settings.SpikesPerSecond = 500.0;
    settings.SpikeHeight = 3000.0;
    const auto whole = Generate(settings, 6000);
    PulseTrainGenerator generator(settings);
    std::vector<std::int16_t> pieces(6000);
    generator.Generate(std::span(pieces).first(7));
    generator.Generate(std::span(pieces).subspan(7, 2993));
    generator.Generate(std::span(pieces).subspan(3000));
    EXPECT_EQ(pieces, whole);
}

TEST(BlockHelpers, SineBlockIsTheGeneratorsFirstBlock) {
    PulseTrainSettings settings = Settings(PulseShape::Sine, 50.0, 10000.0);
    settings.PhaseCycles = 0.3;
    // The block helper for a sine must equal the generator's first block for the same frequency,
    // amplitude and phase.
    EXPECT_EQ(SineBlock(50.0, 10000.0, 0.3), GeneratedBlock(settings));
}

TEST(BlockHelpers, EdgeBlockRisesExactlyAtEachPosition) {
    struct Case {
        std::vector<int> Positions;
        std::int16_t Low;
        std::int16_t High;
    };
    // The cases run from no edges, through edges two samples apart reaching 8190, to levels 0 and
    // 1 and an evenly spaced grid.
    for (const Case& c :
         {Case{{}, -5, 5}, Case{{300}, -1000, 1000}, Case{{1, 3, 5, 8190}, -32768, 32767},
          Case{{256, 700, 701 + 441}, 0, 1}, Case{EvenlySpacedEdges(260, 6, 7935), -100, 100}}) {
        const SampleBlock block = BlockWithRisingEdgesAt(c.Positions, c.Low, c.High);
        // With the high level as the threshold, each step from low to high is a crossing at
        // exactly its position.
        EXPECT_EQ(RisingCrossings(block, c.High), c.Positions);
        EXPECT_TRUE(std::all_of(block.begin(), block.end(),
                                [&](std::int16_t x) { return x == c.Low || x == c.High; }));
        if (c.Positions.empty()) {
            EXPECT_EQ(block.back(), c.Low);
            continue;
        }
        // The sample before the first edge is low.
        EXPECT_EQ(block[c.Positions[0] - 1], c.Low);
        EXPECT_EQ(block.back(), c.High) << "stays high after the last edge";
        for (std::size_t k = 0; k + 1 < c.Positions.size(); ++k) {
            // Between two edges the block falls halfway: for edges 256 and 700 it is high up to
            // 477 and low from 478.
            const int half = c.Positions[k] + (c.Positions[k + 1] - c.Positions[k]) / 2;
            EXPECT_EQ(block[half - 1], c.High);
            EXPECT_EQ(block[half], c.Low);
        }
    }
}

TEST(BlockHelpers, EdgeBlockRejectsPositionsThatCannotEachBeOneEdge) {
    for (const std::vector<int>& positions :
         {std::vector<int>{0}, std::vector<int>{8192}, std::vector<int>{-3},
          std::vector<int>{400, 401}, std::vector<int>{500, 400}, std::vector<int>{9, 9}}) {
        EXPECT_THROW(BlockWithRisingEdgesAt(positions, -1, 1), std::invalid_argument)
            << positions.front();
    }
}

TEST(BlockHelpers, EvenlySpacedEdgesIncludeTheLastWhenOnTheGrid) {
    // Edges run from 10 in steps of 5, up to and including 25 when the last lands on the grid. A
    // last below the first gives none, and a step of 0 throws.
    EXPECT_EQ(EvenlySpacedEdges(10, 5, 25), (std::vector<int>{10, 15, 20, 25}));
    EXPECT_EQ(EvenlySpacedEdges(10, 5, 24), (std::vector<int>{10, 15, 20}));
    EXPECT_EQ(EvenlySpacedEdges(10, 5, 9), std::vector<int>{});
    EXPECT_THROW(EvenlySpacedEdges(10, 0, 20), std::invalid_argument);
}

TEST(BlockHelpers, SquareBlockRisesEveryPeriodFromItsFirstEdge) {
    struct Case {
        int Period;
        std::int16_t Amplitude;
        int FirstEdge;
    };
    // The cases include a full-scale period of 6, an odd period of 7, period 2 starting at sample
    // 8191, and a first edge of -1050 before the block.
    for (const Case& c : {Case{441, 10000, 0}, Case{6, 32767, 256}, Case{7, 1, 3},
                          Case{2, 20000, 8191}, Case{100, 5, -1050}}) {
        const SampleBlock block = SquareBlock(c.Period, c.Amplitude, c.FirstEdge);
        std::vector<int> expected;
        // Starts from 1, since a rise at 0 has no sample before it; in the first case the first
        // rise is at 441.
        for (int i = 1; i < kBlockSamples; ++i) {
            // The double modulo keeps the remainder non-negative for a first edge before the
            // block. With -1050 and period 100, i = 50 gives 1100 % 100 = 0, so rises fall at 50,
            // 150 and on.
            if (((i - c.FirstEdge) % c.Period + c.Period) % c.Period == 0) {
                expected.push_back(i);
            }
        }
        EXPECT_EQ(RisingCrossings(block, c.Amplitude), expected) << "period " << c.Period;
        // Each period is high for its first half (rounded down), then low.
        for (const int edge : expected) {
            // Each period is high for period / 2 samples, 3 of 7 for period 7, then low.
            const int fall = edge + c.Period / 2;
            if (fall < kBlockSamples) {
                EXPECT_EQ(block[fall - 1], c.Amplitude) << "period " << c.Period;
                EXPECT_EQ(block[fall], -c.Amplitude) << "period " << c.Period;
            }
        }
        const auto high = std::count(block.begin(), block.end(), c.Amplitude);
        const auto low = std::count(block.begin(), block.end(), -c.Amplitude);
        EXPECT_EQ(high + low, kBlockSamples);
    }
    // A period of 1 and a negative amplitude are rejected.
    EXPECT_THROW(SquareBlock(1, 100, 0), std::invalid_argument);
    EXPECT_THROW(SquareBlock(10, -100, 0), std::invalid_argument);
}

} // namespace
