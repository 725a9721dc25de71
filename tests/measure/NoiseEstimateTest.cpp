// The noise estimate and its gate on noise, on pulse trains whose rare edges must not move it,
// and on fast waveforms that must still pass.
#include "measure/NoiseEstimate.h"
#include "signal/TestSignal.h"
#include "tests/measure/TrackerParts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

std::vector<std::int16_t> Generate(const PulseTrainSettings& settings, double seconds) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * settings.SampleRate));
    PulseTrainGenerator(settings).Generate(samples);
    return samples;
}

// The gate after `seconds` of the signal, in noise deviations.
double GateAfter(const PulseTrainSettings& signal, double seconds) {
    const auto samples = Generate(signal, seconds);
    double gate = 0.0;
    RunNoiseEstimate(samples, signal.SampleRate,
                     [&](std::int64_t blockStart, const NoiseEstimate& noise) {
                         gate = noise.Gate(blockStart + kStatsBlock);
                     });
    return gate / signal.NoiseSigma;
}

TEST(NoiseEstimate, NoiseAloneSetsTheGateAtThirteenDeviations) {
    struct Case {
        double Sigma;
        std::int32_t Rate;
    };
    for (const Case c : {Case{3.0, 22050}, Case{30.0, 22050}, Case{300.0, 48000},
                         Case{3000.0, 8000}, Case{30.0, 768000}}) {
        PulseTrainSettings noise;
        noise.Amplitude = 0.0;
        noise.NoiseSigma = c.Sigma;
        noise.SampleRate = c.Rate;
        noise.Seed = 11;
        // Settled from full scale within half a second (a deviation of 3 is 80 dB below it).
        const double gate = GateAfter(noise, 0.5);
        EXPECT_GT(gate, 11.0) << "sigma " << c.Sigma << " at " << c.Rate << " Hz";
        EXPECT_LT(gate, 15.0) << "sigma " << c.Sigma << " at " << c.Rate << " Hz";
    }
}

// The edges of a pulse train are a small share of the differences, so the gate stays far
// below the pulses' height (20000), the signal's spread letting it down to 3 noise deviations.
TEST(NoiseEstimate, PulseTrainsPassTheGate) {
    for (const double hz : {2.0, 50.0, 400.0}) {
        PulseTrainSettings pulses;
        pulses.Shape = PulseShape::Square;
        pulses.FrequencyHz = hz;
        pulses.BandLimited = true;
        pulses.NoiseSigma = 30.0;
        const double gate = GateAfter(pulses, 3.0) * pulses.NoiseSigma;
        EXPECT_LT(gate, 2000.0) << hz << " Hz";
    }
}

// A fast sine's differences are large everywhere, like noise's; its spread, far above them,
// still lets its range through the gate up to about a ninth of the sample rate, and no further.
TEST(NoiseEstimate, FastWaveformsPassTheGateUpToANinthOfTheRate) {
    struct Case {
        double Hz;
        bool Passes;
    };
    for (const Case c :
         {Case{500.0, true}, Case{1000.0, true}, Case{2000.0, true}, Case{3000.0, false}}) {
        PulseTrainSettings sine;
        sine.Shape = PulseShape::Sine;
        sine.FrequencyHz = c.Hz;
        sine.Amplitude = 10000.0;
        sine.NoiseSigma = 30.0;
        const double gate = GateAfter(sine, 2.0) * sine.NoiseSigma;
        EXPECT_EQ(gate < 2.0 * sine.Amplitude, c.Passes) << c.Hz << " Hz: gate " << gate;
    }
}

TEST(NoiseEstimate, NoEdgeCountsInTheFirstFiftyMilliseconds) {
    for (const std::int32_t rate : {1000, 22050, 48000, 768000}) {
        NoiseEstimate noise(rate);
        const auto warmUp = static_cast<std::int64_t>(std::ceil(0.05 * rate));
        EXPECT_EQ(noise.Gate(0), NoiseEstimate::kNoGate) << rate << " Hz";
        EXPECT_EQ(noise.Gate(warmUp - 1), NoiseEstimate::kNoGate) << rate << " Hz";
        EXPECT_LT(noise.Gate(warmUp), NoiseEstimate::kNoGate) << rate << " Hz";
    }
}

} // namespace
