#include "measure/EdgeDetector.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace {

// Hysteresis: an edge needs the signal below 40 % of the envelope's range, then above 60 %.
constexpr double kLowerFraction = 0.4;
constexpr double kUpperFraction = 0.6;
constexpr double kMidFraction = 0.5;

} // namespace

EdgeDetector::EdgeDetector(std::int32_t sampleRate) : Rate(sampleRate) {
    DecaySamples = kDecayDefaultSeconds * Rate;
    BlockRelax = 1.0 - std::exp(-kStatsBlock / DecaySamples);
}

void EdgeDetector::Start(std::int16_t first) {
    High = Low = first;
    Last = BeforeLast = first;
}

std::optional<double> EdgeDetector::RiseInProgress() const {
    if (!RisePending) {
        return std::nullopt;
    }
    return Candidate;
}

void EdgeDetector::CountEdge(double time) {
    assert(FoundCount < kMaxEdgesPerBlock);
    Found[static_cast<std::size_t>(FoundCount++)] = time;
}

double EdgeDetector::BlockGate() {
    // Worked out when an edge could count, which most blocks never ask.
    if (!GateKnown) {
        Gate = Noise->Gate(BlockStart);
        GateKnown = true;
    }
    return Gate;
}

double EdgeDetector::RefineCrossing(double next) const {
    // The cubic through the four samples around the crossing (at -1, 0, 1, 2, the crossing
    // between 0 and 1) follows a band-limited edge far closer than a straight line; Newton's
    // method from the straight line's answer finds where it meets the mid-level.
    const auto [a, b, c, level, base] = Crossing;
    const double d = next;
    const double c1 = -a / 3.0 - b / 2.0 + c - d / 6.0;
    const double c2 = a / 2.0 - b + c / 2.0;
    const double c3 = -a / 6.0 + b / 2.0 - c / 2.0 + d / 6.0;
    double x = (level - b) / (c - b);
    for (int iteration = 0; iteration < 3; ++iteration) {
        const double value = b + x * (c1 + x * (c2 + x * c3)) - level;
        const double slope = c1 + x * (2.0 * c2 + 3.0 * x * c3);
        if (!(slope > 0.0)) {
            break;
        }
        x = std::clamp(x - value / slope, 0.0, 1.0);
    }
    return base + x;
}

double EdgeDetector::CrossingLevel(double lower, double mid, double upper) const {
    // Edges are timed where the signal crosses half way between the highest point of the last
    // high phase and the lowest of the present low one (in pairs, so twice the level): levels
    // that stay put within a period, whatever the envelope's relaxing does meanwhile. Before a
    // high phase has been seen, the envelope's mid-level.
    if (!HasPeak || State != Level::Low) {
        return mid;
    }
    return std::clamp(0.25 * (LastPeak + Extreme), lower, upper);
}

void EdgeDetector::Process(std::span<const std::int16_t> block, const BlockStatistics& stats,
                           const NoiseEstimate& noise) {
    const std::int16_t* const x = block.data();
    const auto length = static_cast<std::int32_t>(block.size());
    Noise = &noise;
    GateKnown = false;
    FoundCount = 0;

    // The envelope takes a new extreme at once and otherwise relaxes towards the block's mean.
    // It follows the mean of neighbouring samples, so the ringing at half the sample rate
    // that a converter adds after every edge is averaged out and the levels, and the mid-level
    // where edges are timed, do not depend on where an edge falls between samples.
    if (RelaxStale && length == kStatsBlock) {
        RelaxStale = false;
        BlockRelax = 1.0 - std::exp(-kStatsBlock / DecaySamples);
    }
    const double relax =
        length == kStatsBlock ? BlockRelax : 1.0 - std::exp(-length / DecaySamples);
    const double mean = length == kStatsBlock ? stats.Sum / kStatsBlock : stats.Sum / length;
    High = std::max(0.5 * stats.PairHigh, High + (mean - High) * relax);
    Low = std::min(0.5 * stats.PairLow, Low + (mean - Low) * relax);
    const double range = High - Low;
    const double lower = Low + kLowerFraction * range;
    const double mid = Low + kMidFraction * range;
    const double upper = Low + kUpperFraction * range;

    const auto crossingLevel = [&]() { return CrossingLevel(lower, mid, upper); };

    // Most parts of a block lie wholly on one side: nothing can happen in them. (A whole
    // number is below a level exactly when it is below the level's ceiling.)
    const auto quiet = [&](std::size_t part) {
        if (Refine) {
            return false;
        }
        if (State == Level::High && stats.PartLow[part] >= lower) {
            Extreme = std::max(Extreme, static_cast<double>(stats.PartPairHigh[part]));
            return true;
        }
        if (State == Level::Low) {
            const double before = Extreme;
            Extreme = std::min(Extreme, static_cast<double>(stats.PartPairLow[part]));
            if (stats.PartHigh[part] < crossingLevel()) {
                return true;
            }
            Extreme = before;
        }
        return false;
    };
    // The lower threshold as a whole number, for scanning samples: y < lower exactly when
    // y < lowerWhole.
    const auto lowerWhole = static_cast<std::int32_t>(std::ceil(lower));
    const auto parts = static_cast<std::size_t>((length + kStatsPart - 1) / kStatsPart);
    for (std::size_t part = 0; part < parts; ++part) {
        if (quiet(part)) {
            continue;
        }
        // Pairs are twice the halves' sum plus at most 2 (the halves' low bits).
        const auto partBegin = static_cast<std::int32_t>(part) * kStatsPart;
        ScanPart(x, partBegin, std::min(partBegin + kStatsPart, length), lower, mid, upper,
                 lowerWhole, range, stats.PartPairLow[part], stats.PartPairHigh[part] + 2);
    }
    BeforeLast = length >= 2 ? x[length - 2] : Last;
    Last = x[length - 1];
    // An edge may be on its way: the signal is above the crossing level since it crossed and
    // could still count (noise around a collapsed envelope cannot).
    RisePending = Refine || (State == Level::Low && Candidate >= 0.0 &&
                             Last >= CrossingLevel(lower, mid, upper) && range > BlockGate());
    BlockStart += length;
}

void EdgeDetector::ScanPart(const std::int16_t* x, std::int32_t begin, std::int32_t end,
                            double lower, double mid, double upper, std::int32_t lowerWhole,
                            double range, std::int32_t pairFloor, std::int32_t pairCeiling) {
    const auto crossingLevel = [&]() { return CrossingLevel(lower, mid, upper); };
    const auto sampleAt = [&](std::int32_t i) -> std::int32_t {
        return i >= 0 ? x[i] : (i == -1 ? Last : BeforeLast);
    };
    const auto pairAt = [&](std::int32_t i) -> double { return x[i] + sampleAt(i - 1); };
    const auto goLow = [&](std::int32_t i) {
        LastPeak = Extreme;
        HasPeak = State == Level::High;
        Extreme = pairAt(i);
        State = Level::Low;
        Candidate = -1.0;
    };
    std::int32_t i = begin;
    const std::int32_t length = end;
    while (i < length) {
        if (Refine) {
            // The sample after a crossing completes the four around it.
            Refine = false;
            Candidate = RefineCrossing(x[i]);
            if (EdgePending) {
                EdgePending = false;
                CountEdge(Candidate);
            }
        } else if (State == Level::High) {
            // High stays high until the signal drops below the band. One pass finds where and
            // the highest pair on the way, unless none in the part can be higher than the
            // highest already seen, as mostly on a plateau.
            if (pairCeiling <= Extreme) {
                while (i < length && x[i] >= lowerWhole) {
                    ++i;
                }
            } else {
                std::int32_t previous = sampleAt(i - 1);
                std::int32_t highest = std::numeric_limits<std::int32_t>::min();
                while (i < length && x[i] >= lowerWhole) {
                    highest = std::max(highest, x[i] + previous);
                    previous = x[i];
                    ++i;
                }
                Extreme = std::max(Extreme, static_cast<double>(highest));
            }
            if (i == length) {
                break;
            }
            goLow(i);
            ++i;
            continue;
        } else if (State == Level::Low) {
            // Below the crossing level nothing can happen: no crossing, no edge. One pass finds
            // the first sample that reaches it and the lowest pair up to there. The level only
            // falls as the low phase deepens; scanning again with the lower level finds the
            // first sample that reaches that one, no later, so the lowest pair stands.
            // Nor is there a lower pair to find when none in the part is below the lowest seen.
            const std::int32_t from = i;
            const auto limit = static_cast<std::int32_t>(std::ceil(crossingLevel()));
            std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
            if (pairFloor >= Extreme) {
                while (i < length && x[i] < limit) {
                    ++i;
                }
            } else {
                std::int32_t previous = sampleAt(i - 1);
                while (i < length && x[i] < limit) {
                    lowest = std::min(lowest, x[i] + previous);
                    previous = x[i];
                    ++i;
                }
                if (i < length) {
                    lowest = std::min(lowest, x[i] + previous);
                }
            }
            if (lowest < Extreme) {
                Extreme = lowest;
                const auto lowered = static_cast<std::int32_t>(std::ceil(crossingLevel()));
                if (lowered != limit) {
                    i = from;
                    while (i < length && x[i] < lowered) {
                        ++i;
                    }
                }
            }
            if (i == length) {
                break;
            }
        }
        const std::int64_t n = BlockStart + i;
        const double y = x[i];
        if (State == Level::High) {
            Extreme = std::max(Extreme, pairAt(i));
            if (y < lower) {
                goLow(i);
            }
            ++i;
            continue;
        }
        if (State == Level::Low) {
            Extreme = std::min(Extreme, pairAt(i));
        }
        const double level = crossingLevel();
        const double previous = sampleAt(i - 1);
        if (previous < level && y >= level) {
            Candidate = static_cast<double>(n - 1) + (level - previous) / (y - previous);
            Crossing = {static_cast<double>(sampleAt(i - 2)), previous, y, level,
                        static_cast<double>(n - 1)};
            Refine = true;
        }
        if (y > upper) {
            // Above the band while the range is within the noise: no edge, and the signal
            // must go low again before the next one can count.
            if (State == Level::Low && range > BlockGate()) {
                if (Refine) {
                    EdgePending = true;
                } else {
                    CountEdge(Candidate >= 0.0 ? Candidate : static_cast<double>(n) - 0.5);
                }
            }
            State = Level::High;
            Extreme = pairAt(i);
        } else if (State == Level::Unknown && y < lower) {
            State = Level::Low;
            Extreme = pairAt(i);
            Candidate = -1.0;
        }
        ++i;
    }
}
