// The speed tracker's detector for toothed wheels read by a variable-reluctance (VR) or
// gear-tooth sensor: finds each tooth and times it at the zero crossing of its falling flank, to
// a small fraction of a sample.
//
// Why that point. A VR sensor gives the rate of change of the flux through its coil: a bipolar
// wave per tooth whose size grows with speed (ten times from cranking to running, then clipping
// at the input's rails), wanders by some 20 % around a revolution, and swings about three times
// as far either side of a wheel's gap. The flux is greatest when the tooth's centre faces the
// sensor, so the wave falls through zero exactly there, whatever the wave's size, its clipping
// or the speed: a fixed angle of the wheel. A threshold on the wave's height, or the middle of
// its swing, moves with all of those. (A gear-tooth sensor's square wave, AC-coupled, falls
// through zero at its falling edge, equally fixed.)
//
// Zero. The signal's own mean, followed over about a second (0 when the input is AC-coupled).
//
// Hysteresis. A tooth counts when the signal, having risen above +h (relative to zero), falls
// below -h; its time is that of the last falling zero crossing in between, on the cubic through
// the four samples around it. h is 30 % of the smallest of the last two positive and the last
// two negative swings (each the extreme between two teeth), and at least 10 % of the largest of
// them (so the small wiggles noise makes around a crossing never set it): the gap's large
// swings never put the band above the teeth next to them. When a block passes without a
// swing, the swings shrink, with a time constant of 4 tooth intervals.
//
// Noise. A tooth is only counted while the teeth are told from noise, by either of:
//   their size: the smallest recent swing is at least 8 noise deviations, taken from the
//     lowest the noise estimate (measure/NoiseEstimate.h) has been (rising again, while no
//     tooth counts, by at most a factor of two in 30 s), so a fast wave, whose differences make
//     the estimate rise, is not taken for noise once quiet signal has been seen;
//   their rhythm: at least 14 of the last 16 tooth intervals lie within 8 % of the one before
//     (a wheel's gap upsets two); counting goes on until fewer than 8 do. White noise's
//     crossings come 15 % of the time so closely, never 14 times in 16.
// Single-sample spikes that cross the band add teeth; the impulse judge (measure/ImpulseJudge.h)
// recognises and drops them. A tooth whose four samples around the crossing bend more than twice
// as far as a sine of three times the teeth's rate would (plus 5 % of the smallest swing) has a
// spike among them: its time is marked as disturbed.
//
// Times are in samples from the first sample of the signal, with fraction. Levels are in sample
// units. Allocation-free; one thread at a time.
#pragma once

#include "measure/BlockStatistics.h"
#include "measure/NoiseEstimate.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

class ToothDetector {
public:
    // At most one tooth every other sample, and one carried over from the block before.
    static constexpr std::int32_t kMaxEdgesPerBlock = kStatsBlock / 2 + 1;

    // sampleRate in Hz, 1000..768000.
    explicit ToothDetector(std::int32_t sampleRate);

    // Before the first block: the signal's first sample stands in for the samples before it.
    void Start(std::int16_t first);

    // Looks for teeth in the next block of the signal (1..kStatsBlock samples), given its
    // statistics and the noise estimate updated with them. Edges() then holds the teeth counted.
    void Process(std::span<const std::int16_t> block, const BlockStatistics& stats,
                 const NoiseEstimate& noise);

    // The last sample handled: the sample before the next block, -32768..32767.
    std::int32_t LastSample() const { return Last; }

    // Times of the teeth the last Process counted, in order; valid until the next Process.
    std::span<const double> Edges() const {
        return std::span<const double>(Found.data(), static_cast<std::size_t>(FoundCount));
    }
    // For each of them: whether the samples around its crossing bend far more than the wave
    // can (a spike among them), so its time is not to be relied on.
    std::span<const bool> EdgesDisturbed() const {
        return std::span<const bool>(Disturbed.data(), static_cast<std::size_t>(FoundCount));
    }

    // The teeth come `samples` apart on average (> 0): how soon the band shrinks when none
    // comes. Takes effect from the next block.
    void FollowImpulseInterval(double samples) { IntervalSamples = samples; }

    // When the last block ended after a falling zero crossing that may yet count as a tooth,
    // the time of that crossing: as far as the teeth are known.
    std::optional<double> RiseInProgress() const;

private:
    void Handle(double y, std::int64_t n); // the next sample, relative to zero
    double Refined(double after) const;    // the crossing's time, given the sample after it
    bool Bent(double after) const;         // a spike among the four samples around it
    void Confirm();                        // the signal went below -h: a tooth
    void Swing(std::array<double, 2>& recent, double size);
    double SmallestSwing() const;
    void Rhythmic(double interval); // takes in the next tooth interval

    double Rate = 22050.0;
    double IntervalSamples = 0.0; // tooth interval, once known

    // Zero and noise.
    double Zero = 0.0;
    bool ZeroKnown = false;
    double QuietNoise = 1e300; // lowest noise deviation seen, rising slowly while no tooth counts
    bool Counted = false;      // a tooth counted since the last block began
    double Floor = 0.0;        // swing the teeth must reach to count by their size

    // The signal so far: samples handled, the last two relative to zero when they came, and
    // the last one as it was.
    std::int64_t BlockStartSample = 0;
    double Y1 = 0.0, Y2 = 0.0; // Y1 the latest
    std::int32_t Last = 0;

    // Swings and band.
    bool Armed = false; // above +h since the last tooth
    double Peak = 0.0;  // while armed: highest so far; else lowest so far
    std::array<double, 2> PositiveSwings{}, NegativeSwings{};
    double Band = 0.0; // h

    // The latest falling crossing while armed.
    bool HasCrossing = false;
    double CrossingTime = 0.0;
    std::array<double, 3> CrossingSamples{}; // before, above zero, below zero
    std::int64_t CrossingIndex = 0;          // the sample below zero
    bool CrossingBent = false;               // see Bent
    bool RefinePending = false;              // the crossing waits for the sample after it
    bool ToothPending = false;               // a tooth confirmed there waits for it too

    // Rhythm: the last 16 tooth intervals' agreement with the one before.
    double LastTooth = -1.0;
    double LastInterval = 0.0;
    std::uint16_t Agreements = 0; // a bit per interval, the latest lowest
    bool Locked = false;
    bool Swung = false; // a swing ended in the block being handled

    std::array<double, kMaxEdgesPerBlock> Found{};
    std::array<bool, kMaxEdgesPerBlock> Disturbed{};
    std::int32_t FoundCount = 0;
};
