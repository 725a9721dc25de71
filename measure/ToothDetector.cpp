#include "measure/ToothDetector.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

namespace {

// The band: a share of the smallest recent swing, and of the largest (so that the small wiggles
// noise makes around a crossing never set it), and never below quantisation.
constexpr double kBandOfSmallest = 0.3;
constexpr double kBandOfLargest = 0.1;
constexpr double kBandMin = 2.0;
// With no swing for a block, the swings shrink with this many tooth intervals as their time
// constant.
constexpr double kShrinkIntervals = 4.0;
constexpr double kShrinkDefaultSeconds = 2.0;
constexpr double kShrinkMinSeconds = 0.001;
// Zero follows the signal's mean with this time constant.
constexpr double kZeroSeconds = 1.0;
// Teeth count by their size when their smallest swing is this many noise deviations.
constexpr double kSwingOverNoise = 8.0;
// The lowest noise seen may rise again by a factor of two in this time.
constexpr double kQuietDoublingSeconds = 30.0;
constexpr double kMedianPerSigma = 0.9539; // as in measure/NoiseEstimate.h
// Rhythm: an interval agrees with the one before within this; counting by rhythm starts when
// this many of the last 16 agree and stops when fewer than the second number do.
constexpr double kRhythmTolerance = 0.08;
constexpr int kRhythmStart = 14;
constexpr int kRhythmKeep = 8;
// A tooth's time is disturbed when the samples around its crossing bend more than this many
// times as far as its third harmonic would, plus this share of the smallest swing (far above
// the noise).
constexpr double kBendOverWave = 2.0;
constexpr double kBendOverSwing = 0.05;

} // namespace

ToothDetector::ToothDetector(std::int32_t sampleRate) : Rate(sampleRate) {}

void ToothDetector::Start(std::int16_t first) {
    Last = first;
}

std::optional<double> ToothDetector::RiseInProgress() const {
    if (ToothPending || (Armed && HasCrossing)) {
        return CrossingTime;
    }
    return std::nullopt;
}

double ToothDetector::SmallestSwing() const {
    return std::min({PositiveSwings[0], PositiveSwings[1], NegativeSwings[0], NegativeSwings[1]});
}

void ToothDetector::Swing(std::array<double, 2>& recent, double size) {
    Swung = true;
    recent[1] = recent[0];
    recent[0] = size;
    const double largest =
        std::max({PositiveSwings[0], PositiveSwings[1], NegativeSwings[0], NegativeSwings[1]});
    Band = std::max({kBandOfSmallest * SmallestSwing(), kBandOfLargest * largest, kBandMin});
}

void ToothDetector::Rhythmic(double interval) {
    const bool agrees =
        LastInterval > 0.0 && std::abs(interval / LastInterval - 1.0) <= kRhythmTolerance;
    LastInterval = interval;
    Agreements = static_cast<std::uint16_t>((Agreements << 1) | (agrees ? 1 : 0));
    const int agreeing = std::popcount(Agreements);
    if (!Locked && agreeing >= kRhythmStart) {
        Locked = true;
    } else if (Locked && agreeing < kRhythmKeep) {
        Locked = false;
    }
}

bool ToothDetector::Bent(double after) const {
    // A sine sampled every phi bends at a sample y by exactly 4 sin^2(phi / 2) y: little around
    // its zero crossing, wherever the samples fall. The teeth's wave, clipped or not, has odd
    // harmonics crossing zero with it; allowing for the third's bend (nine times as much) and
    // more, a spike among the four samples still bends it far more.
    if (!(IntervalSamples > 0.0)) {
        return false;
    }
    const double half =
        std::sin(std::min(1.5707963267948966, 3.0 * 3.141592653589793 / IntervalSamples));
    const double curve = kBendOverWave * 4.0 * half * half;
    const double floor = kBendOverSwing * SmallestSwing();
    const double a = CrossingSamples[0];
    const double b = CrossingSamples[1];
    const double c = CrossingSamples[2];
    return std::abs(a - 2.0 * b + c) > curve * std::abs(b) + floor ||
           std::abs(b - 2.0 * c + after) > curve * std::abs(c) + floor;
}

double ToothDetector::Refined(double after) const {
    // The cubic through the four samples around the crossing (at -1, 0, 1, 2, the crossing
    // between 0 and 1), turned over so that it rises; Newton's method from the straight line's
    // answer finds where it meets zero.
    const double a = -CrossingSamples[0];
    const double b = -CrossingSamples[1];
    const double c = -CrossingSamples[2];
    const double d = -after;
    const double c1 = -a / 3.0 - b / 2.0 + c - d / 6.0;
    const double c2 = a / 2.0 - b + c / 2.0;
    const double c3 = -a / 6.0 + b / 2.0 - c / 2.0 + d / 6.0;
    double x = -b / (c - b);
    for (int iteration = 0; iteration < 3; ++iteration) {
        const double value = b + x * (c1 + x * (c2 + x * c3));
        const double slope = c1 + x * (2.0 * c2 + 3.0 * x * c3);
        if (!(slope > 0.0)) {
            break;
        }
        x = std::clamp(x - value / slope, 0.0, 1.0);
    }
    return static_cast<double>(CrossingIndex - 1) + x;
}

void ToothDetector::Confirm() {
    // A tooth at the crossing: counted once the teeth are told from noise.
    const double time = CrossingTime;
    if (LastTooth >= 0.0) {
        Rhythmic(time - LastTooth);
    }
    LastTooth = time;
    if (Locked || SmallestSwing() >= Floor) {
        assert(FoundCount < kMaxEdgesPerBlock);
        Counted = true;
        Disturbed[static_cast<std::size_t>(FoundCount)] = CrossingBent;
        Found[static_cast<std::size_t>(FoundCount++)] = time;
    }
}

void ToothDetector::Handle(double y, std::int64_t n) {
    if (RefinePending) {
        RefinePending = false;
        CrossingTime = Refined(y);
        CrossingBent = Bent(y);
        if (ToothPending) {
            ToothPending = false;
            Confirm();
        }
    }
    if (Armed) {
        if (Y1 >= 0.0 && y < 0.0) {
            HasCrossing = true;
            CrossingSamples = {Y2, Y1, y};
            CrossingIndex = n;
            CrossingTime = static_cast<double>(n - 1) + Y1 / (Y1 - y);
            RefinePending = true;
        }
        Peak = std::max(Peak, y);
        if (y < -Band && HasCrossing) {
            if (RefinePending) {
                ToothPending = true;
            } else {
                Confirm();
            }
            Armed = false;
            HasCrossing = false;
            Swing(PositiveSwings, Peak);
            Peak = y;
        }
    } else {
        Peak = std::min(Peak, y);
        if (y > Band) {
            Armed = true;
            Swing(NegativeSwings, -Peak);
            Peak = y;
        }
    }
    Y2 = Y1;
    Y1 = y;
}

void ToothDetector::Process(std::span<const std::int16_t> block, const BlockStatistics& stats,
                            const NoiseEstimate& noise) {
    const auto length = static_cast<std::int32_t>(block.size());
    FoundCount = 0;

    const double mean = stats.Sum / length;
    if (!ZeroKnown) {
        ZeroKnown = true;
        Zero = mean;
        Y1 = Y2 = Last - Zero;
    } else {
        Zero += (mean - Zero) * std::min(1.0, length / (kZeroSeconds * Rate));
    }
    // The noise is measured where the signal is quiet: while teeth count, its last quiet level
    // stands (a wave's own differences would raise it until the teeth no longer counted).
    const double sigma = noise.DifferenceMedian() / kMedianPerSigma;
    if (!Counted) {
        QuietNoise *= std::exp2(length / (kQuietDoublingSeconds * Rate));
    }
    QuietNoise = std::min(sigma, QuietNoise);
    Counted = false;
    Floor = kSwingOverNoise * QuietNoise;

    // With no swing in the last block, the swings shrink, and the band with them.
    if (!Swung) {
        const double shrinkSamples =
            IntervalSamples > 0.0
                ? std::clamp(kShrinkIntervals * IntervalSamples, kShrinkMinSeconds * Rate,
                             kShrinkDefaultSeconds * Rate)
                : kShrinkDefaultSeconds * Rate;
        const double shrink = std::exp(-length / shrinkSamples);
        for (double& swing : PositiveSwings) {
            swing *= shrink;
        }
        for (double& swing : NegativeSwings) {
            swing *= shrink;
        }
        Band = std::max(Band * shrink, kBandMin);
    }
    Swung = false;

    const std::int64_t start = BlockStartSample;
    for (std::int32_t i = 0; i < length; ++i) {
        Handle(block[static_cast<std::size_t>(i)] - Zero, start + i);
    }
    BlockStartSample += length;
    Last = block[static_cast<std::size_t>(length - 1)];
}
