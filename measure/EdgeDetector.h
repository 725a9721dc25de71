// The speed tracker's edge detector for pulse signals: finds each impulse's rising edge and times
// it to a small fraction of a sample.
//
// Envelope. The detector follows the signal's high and low levels: an envelope of the mean of
// neighbouring samples (which averages out a converter's ringing at half the sample rate) that
// takes a new extreme at once and otherwise relaxes, block by block, towards the block's mean
// with a time constant of 16 impulse intervals (1 ms to 8 s; 4 s until FollowImpulseInterval is
// first called, so a shaft with impulses seconds apart keeps its levels).
//
// Hysteresis. A rising edge is counted when the signal, having been below 40 % of the
// envelope's range, climbs above 60 % of it, and only while the range exceeds the noise gate
// (measure/NoiseEstimate.h). So any duty cycle, a DC offset, AC coupling, either polarity and
// slowly changing amplitude give the same edges, and noise gives none.
//
// Timing. Each edge's time is where the signal crosses half way between the highest point of
// the last high phase and the lowest of the present low one (kept within the 40-60 % band; the
// envelope's mid-level until a high phase has been seen), found on the cubic through the four
// samples around the crossing. Those two levels stay put within a period, so the timing does
// not depend on where a period falls among the blocks. An edge that crosses at a block's last
// sample is counted with the next block, whose first sample completes the four.
//
// Each block's parts that lie wholly on one side of the band (see measure/BlockStatistics.h)
// are passed over without looking at their samples.
//
// Times are in samples from the first sample of the signal, with fraction. Levels are in sample
// units. Allocation-free; one thread at a time.
#pragma once

#include "measure/BlockStatistics.h"
#include "measure/NoiseEstimate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

class EdgeDetector {
public:
    // An edge needs a sample below the band and one above it; one more may be carried over
    // from the block before.
    static constexpr std::int32_t kMaxEdgesPerBlock = kStatsBlock / 2 + 1;

    // sampleRate in Hz, 1000..768000.
    explicit EdgeDetector(std::int32_t sampleRate);

    // Before the first block: the envelope starts at the signal's first sample, which also
    // stands in for the samples before it.
    void Start(std::int16_t first);

    // Looks for edges in the next block of the signal (1..kStatsBlock samples), given its
    // statistics and the noise estimate updated with them. Edges() then holds the edges counted.
    void Process(std::span<const std::int16_t> block, const BlockStatistics& stats,
                 const NoiseEstimate& noise);

    // The last sample handled (the first sample before any block): the sample before the next
    // block, -32768..32767.
    std::int32_t LastSample() const { return Last; }

    // Times of the edges the last Process counted, in order; valid until the next Process.
    std::span<const double> Edges() const {
        return std::span<const double>(Found.data(), static_cast<std::size_t>(FoundCount));
    }

    // The impulses come `samples` apart (> 0): the envelope must hold between them, not much
    // longer. Takes effect from the next block.
    void FollowImpulseInterval(double samples) {
        const double tau =
            std::clamp(kDecayIntervals * samples / Rate, kDecayMinSeconds, kDecayMaxSeconds);
        DecaySamples = tau * Rate;
        RelaxStale = true; // an exp per block at most, not per edge
    }

    // When the last block ended with the signal on its way up through a crossing that may yet
    // count as an edge, the time of that crossing: as far as the edges are known.
    std::optional<double> RiseInProgress() const;

private:
    // The envelope relaxes with this many impulse intervals as its time constant, within
    // limits; before the first interval is known it uses the slow default, so a shaft with
    // impulses seconds apart keeps its levels.
    static constexpr double kDecayIntervals = 16.0;
    static constexpr double kDecayDefaultSeconds = 4.0;
    static constexpr double kDecayMinSeconds = 0.001;
    static constexpr double kDecayMaxSeconds = 8.0;

    enum class Level : std::uint8_t { Unknown, Low, High };
    struct CrossingSamples {
        double Before, Below, Above, Level, BelowIndex;
    };

    // Every pair in [begin, end) lies within [pairFloor, pairCeiling].
    void ScanPart(const std::int16_t* x, std::int32_t begin, std::int32_t end, double lower,
                  double mid, double upper, std::int32_t lowerWhole, double range,
                  std::int32_t pairFloor, std::int32_t pairCeiling);
    double CrossingLevel(double lower, double mid, double upper) const;
    double RefineCrossing(double next) const;
    double BlockGate(); // the noise gate of the block being handled, worked out once
    void CountEdge(double time);

    double Rate = 22050.0;
    double High = 0.0; // envelope, sample units
    double Low = 0.0;
    double DecaySamples = 0.0; // envelope time constant, samples
    double BlockRelax = 0.0;   // how far a whole block relaxes the envelope
    bool RelaxStale = false;   // DecaySamples changed since BlockRelax was worked out

    Level State = Level::Unknown;
    // The highest pair in the last high phase, and the extreme one (highest while high, lowest
    // while low) in the present phase.
    double LastPeak = 0.0;
    bool HasPeak = false;
    double Extreme = 0.0;
    double Candidate = -1.0;    // while low: time of the latest rise through the crossing level
    CrossingSamples Crossing{}; // around the latest rise through mid, awaiting one more sample
    bool Refine = false;        // Crossing waits for the next sample
    bool EdgePending = false;   // an edge confirmed at that crossing waits for it too
    bool RisePending = false;   // at the last block's end an edge may be on its way up

    // The signal so far: samples handled, and the last two of them.
    std::int64_t BlockStart = 0; // the block being handled starts here
    std::int32_t Last = 0;
    std::int32_t BeforeLast = 0;
    // The block being handled.
    const NoiseEstimate* Noise = nullptr;
    double Gate = 0.0; // BlockGate's value, while GateKnown
    bool GateKnown = false;

    std::array<double, kMaxEdgesPerBlock> Found{};
    std::int32_t FoundCount = 0;
};
