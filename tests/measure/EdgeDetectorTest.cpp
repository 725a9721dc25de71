// The edge detector on signals as a sound card delivers them: every rising edge found once,
// timed to a small fraction of a sample, wherever the blocks fall.
#include "measure/EdgeDetector.h"
#include "signal/TestSignal.h"
#include "tests/measure/TrackerParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::int16_t> Generate(const PulseTrainSettings& settings, double seconds) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * settings.SampleRate));
    PulseTrainGenerator(settings).Generate(samples);
    return samples;
}

struct EdgeCase {
    std::string Name;
    std::function<void(PulseTrainSettings&)> Make;
    double Tolerance; // samples an interval between edges may be off by
};

std::ostream& operator<<(std::ostream& out, const EdgeCase& c) {
    return out << c.Name;
}

class EdgeTiming : public testing::TestWithParam<EdgeCase> {};

// After the noise estimate has settled, each period's rising edge is found exactly once, and
// the time from one to the next is the period within the tolerance: edges are timed alike, so
// intervals between them are exact (where in the edge the time falls cancels out).
TEST_P(EdgeTiming, EveryEdgeOnceAPeriodApart) {
    const EdgeCase& c = GetParam();
    PulseTrainSettings signal;
    signal.Shape = PulseShape::Square;
    signal.BandLimited = true;
    signal.NoiseSigma = 20.0;
    c.Make(signal);
    const double seconds = 6.0;
    const auto samples = Generate(signal, seconds);
    const double period = signal.SampleRate / signal.FrequencyHz;
    const auto edges = DetectEdges(samples, signal.SampleRate, period);

    std::vector<double> settled;
    std::copy_if(edges.begin(), edges.end(), std::back_inserter(settled),
                 [&](double edge) { return edge >= 0.5 * signal.SampleRate; });
    ASSERT_GE(settled.size(), 2u);
    // Every period after the first settled edge, up to the end, holds one.
    const double span = static_cast<double>(samples.size()) - settled.front();
    EXPECT_NEAR(static_cast<double>(settled.size()), span / period, 1.0);
    double worst = 0.0;
    for (std::size_t k = 1; k < settled.size(); ++k) {
        const double error = settled[k] - settled[k - 1] - period;
        worst = std::max(worst, std::abs(error));
    }
    EXPECT_LE(worst, c.Tolerance);
}

const EdgeCase kEdges[] = {
    {"Square47Hz", [](auto& s) { s.FrequencyHz = 47.3; }, 0.05},
    {"Square2000Hz", [](auto& s) { s.FrequencyHz = 2000.0; }, 0.05},
    {"At48kHz",
     [](auto& s) {
         s.FrequencyHz = 47.3;
         s.SampleRate = 48000;
     },
     0.05},
    // The pulses go down from a high baseline: the rising edge ends each one.
    {"NegativeNarrowPulsesWithHum",
     [](auto& s) {
         s.FrequencyHz = 37.0;
         s.Shape = PulseShape::Pulse;
         s.DutyCycle = 0.03;
         s.Polarity = PulsePolarity::Negative;
         s.HumFraction = 0.2;
     },
     0.3}, // the hum moves the levels between one edge and the next
    {"WidePulsesAcCoupledWithOffset",
     [](auto& s) {
         s.FrequencyHz = 200.0;
         s.Shape = PulseShape::Pulse;
         s.DutyCycle = 0.99;
         s.AcCornerHz = 2.0;
         s.Offset = 8000.0;
     },
     0.05},
    // Noise a tenth of the pulse height around every crossing: still one edge a period.
    {"Noise20dB",
     [](auto& s) {
         s.FrequencyHz = 50.0;
         s.NoiseSigma = 2000.0;
     },
     1.0},
};

INSTANTIATE_TEST_SUITE_P(Signals, EdgeTiming, testing::ValuesIn(kEdges),
                         [](const auto& info) { return info.param.Name; });

// The same signal behind 0 to 255 samples of silence: the blocks fall elsewhere on it, the
// edges do not move.
TEST(EdgeDetector, TimingDoesNotDependOnWhereTheBlocksFall) {
    PulseTrainSettings signal;
    signal.Shape = PulseShape::Square;
    signal.FrequencyHz = 61.7;
    signal.BandLimited = true;
    signal.NoiseSigma = 20.0;
    const auto samples = Generate(signal, 3.0);
    const auto reference = DetectEdges(samples, signal.SampleRate);
    ASSERT_GT(reference.size(), 100u);
    for (const int shift : {1, 31, 32, 100, 255}) {
        std::vector<std::int16_t> shifted(static_cast<std::size_t>(shift), samples[0]);
        shifted.insert(shifted.end(), samples.begin(), samples.end());
        const auto edges = DetectEdges(shifted, signal.SampleRate);
        // Compare the edges both found once settled.
        std::size_t matched = 0;
        for (const double edge : edges) {
            if (edge - shift < 0.5 * signal.SampleRate) {
                continue;
            }
            const auto near =
                std::lower_bound(reference.begin(), reference.end(), edge - shift - 1.0);
            ASSERT_NE(near, reference.end()) << "shift " << shift;
            EXPECT_NEAR(edge - shift, *near, 1e-3) << "shift " << shift;
            ++matched;
        }
        EXPECT_GT(matched, 150u) << "shift " << shift;
    }
}

// A block that ends just after the signal rose through the crossing level: the edge is still to
// be confirmed, and its time is known as far as it goes; the next block counts it there.
TEST(EdgeDetector, AnEdgeOnItsWayAtABlocksEndIsCountedWithTheNext) {
    PulseTrainSettings signal;
    signal.Shape = PulseShape::Square;
    signal.FrequencyHz = 1000.7; // edges fall at every place within the blocks
    signal.BandLimited = true;
    signal.NoiseSigma = 20.0;
    const auto samples = Generate(signal, 2.0);
    NoiseEstimate noise(signal.SampleRate);
    EdgeDetector detector(signal.SampleRate);
    detector.Start(samples[0]);
    std::optional<double> waiting;
    int carried = 0;
    for (std::size_t at = 0; at + kStatsBlock <= samples.size(); at += kStatsBlock) {
        const std::span<const std::int16_t> block(samples.data() + at, kStatsBlock);
        const BlockStatistics stats =
            WholeBlockStatistics(block.data(), detector.LastSample(), noise.DifferenceMedian());
        noise.Update(stats, kStatsBlock);
        detector.Process(block, stats, noise);
        if (waiting && at >= static_cast<std::size_t>(signal.SampleRate / 2)) { // settled
            ASSERT_FALSE(detector.Edges().empty()) << "block at " << at;
            EXPECT_NEAR(detector.Edges().front(), *waiting, 0.3) << "block at " << at;
            EXPECT_LT(detector.Edges().front(), static_cast<double>(at)) << "block at " << at;
            ++carried;
        }
        waiting = detector.RiseInProgress();
    }
    EXPECT_GT(carried, 5);
}

} // namespace
