// Speed tracker: a streaming analysis of the sensor signal that follows every impulse across
// block boundaries, for the signals the block analysis cannot read (slow shafts, narrow pulses,
// hum, noise, unevenly spaced magnets).
//
// How it reads the signal
// -----------------------
// The tracker is composed of parts, each described in its own header:
//   measure/BlockStatistics.h  extremes and sums of each block of 256 samples
//   measure/NoiseEstimate.h    the noise, and the gate a signal's range must pass
//   measure/EdgeDetector.h     pulse sensors: the envelope, its hysteresis and each rising
//                              edge's time
//   measure/ToothDetector.h    VR and gear-tooth sensors: each tooth, timed at the zero
//                              crossing of its falling flank
//   measure/ImpulseJudge.h     every edge accounted for: in its place, lost, or extra, judged
//                              against the same place in earlier revolutions; a wheel's gap
//   measure/RevolutionClock.h  the readings, from whole revolutions (or a wheel's positions)
// In short: the levels come from the signal's own high and low levels, so any duty cycle, a DC
// offset, AC coupling, either polarity and slowly changing amplitude give the same edges; noise
// never makes one, nor does anything in the first 50 ms or before the noise estimate has
// settled from full scale (about 0.4 s at 22050 Hz). Each edge is timed to a small fraction of
// a sample; with N impulses per revolution speed comes from whole revolutions only, so unevenly
// spaced magnets or strips cancel out. A lost impulse is filled in and counted, and the
// revolutions it fell in are left out of the speed (the reading is not steady); an extra one
// between two regular ones is dropped and counted (the revolution keeps its count and its
// timing). So no reading is wrong and steady because an impulse was missed or added.
//
// A toothed wheel with a gap (Wheel, e.g. 60-2): the gap marks each revolution; Rpm is the
// shaft's, FrequencyHz the rate of the teeth (Positions - Missing a revolution); a revolution
// whose teeth do not come to the wheel's count is not used and is reported; each reading is
// the positions the wheel turned through in its interval, so it follows an engine that speeds
// up within it.
//
// Readings. One per 8192/22050 s of signal, interval k covering [k, k + 1) x 8192/22050 s, so
// they line up with the block analysis' rows. A reading is issued once the interval's last
// sample has been fed; a trailing part of an interval gives none. Its source (Measured, Held,
// Falling, None) and verdict follow measure/RevolutionClock.h; LostImpulses and ExtraImpulses
// count what the judge found in the interval. Overload: two or more consecutive samples of the
// interval at full scale (32767 or -32767 and below), the input clipping, which can hide or add
// a pulse sensor's impulses; the speed is still given. A VR sensor's wave clips at the rails as
// a matter of course once the shaft runs fast, and its teeth are timed at their zero crossings,
// which clipping leaves where they are: with SensorKind::Vr clipping is no overload.
//
// Clock. A sound card whose clock runs P ppm fast shows every rate too low by (1 + P/1e6); the
// tracker multiplies every frequency by that. Measure P with a reference of known frequency
// (see ClockPpmFrom).
//
// Samples are handled in blocks of 256 at fixed positions (cut short at an interval's end), so
// readings do not depend on the chunks the signal arrives in. Pure standard library. The
// constructor allocates (room for 13N + 2 values); nothing after.
// An object is used by one thread at a time; separate objects are independent.
#pragma once

#include "measure/BlockStatistics.h"
#include "measure/EdgeDetector.h"
#include "measure/ImpulseJudge.h"
#include "measure/NoiseEstimate.h"
#include "measure/Reading.h"
#include "measure/RevolutionClock.h"
#include "measure/SettingRange.h"
#include "measure/ToothDetector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The length of one reading interval: the block analysis' block.
inline constexpr std::int32_t kTrackerIntervalSamples = 8192; // at kTrackerIntervalRate
inline constexpr std::int32_t kTrackerIntervalRate = 22050;   // Hz
inline constexpr double kTrackerDefaultTimeoutSeconds = 10.0;

// What gives the impulses, and so which point of each is timed.
enum class SensorKind : std::uint8_t {
    Pulse, // Hall, optical, contact: each impulse's rising edge (measure/EdgeDetector.h)
    Vr,    // variable-reluctance or gear-tooth sensor on a toothed wheel: each tooth's falling
           // zero crossing (measure/ToothDetector.h)
};

struct SpeedTrackerSettings {
    // Of the samples fed, Hz.
    static constexpr SettingRange<std::int32_t> kSampleRates{1000, 768000};
    std::int32_t SampleRate = kTrackerIntervalRate;
    static constexpr SettingRange<std::int32_t> kImpulsesPerRevolution{1, 4096};
    std::int32_t ImpulsesPerRevolution = 1;
    // The card's clock runs this fast (+) or slow (-), ppm; 10 % off is no clock error any more.
    static constexpr SettingRange<double> kClockPpm{-100000.0, 100000.0};
    double ClockPpm = 0.0;
    // No edge for this long reads 0, seconds.
    static constexpr SettingRange<double> kTimeoutSeconds{0.01, 86400.0};
    double TimeoutSeconds = kTrackerDefaultTimeoutSeconds;
    SensorKind Sensor = SensorKind::Pulse;
    // A wheel with a gap (e.g. 60-2: Positions 60, Missing 2): its teeth, Positions - Missing,
    // are the impulses per revolution (ImpulsesPerRevolution is not used), the gap marks each
    // revolution, and readings follow the speed within their interval. Positions 0: none; else
    // within kWheelPositions, and Missing from 1 to Positions - 2.
    static constexpr SettingRange<std::int32_t> kWheelPositions{3, 4096};
    ToothedWheel Wheel;
};

// The impulses a revolution gives: the wheel's teeth with a wheel, else ImpulsesPerRevolution.
std::int32_t ImpulsesPerRevolutionOf(const SpeedTrackerSettings& settings);

class SpeedTracker {
public:
    // Throws std::invalid_argument, naming the setting, when one is out of range.
    explicit SpeedTracker(const SpeedTrackerSettings& settings);

    // Takes samples from the front of `samples`, stopping after the one that completes the
    // current interval, and returns how many it took (all of them when no interval completes).
    // When an interval completed, TakeReading() then returns its reading. Allocates nothing.
    std::size_t Feed(std::span<const std::int16_t> samples);

    // The reading of the interval the last Feed completed, once; nothing otherwise.
    std::optional<Reading> TakeReading();

    // Feeds all of `samples`, calling onReading(const Reading&) for each interval that
    // completes. Readings do not depend on how the signal is split into calls.
    template <typename OnReading>
    void FeedAll(std::span<const std::int16_t> samples, OnReading&& onReading) {
        while (!samples.empty()) {
            samples = samples.subspan(Feed(samples));
            if (const std::optional<Reading> reading = TakeReading()) {
                onReading(*reading);
            }
        }
    }

    // Impulses counted since the start: edges found, less extra ones, plus lost ones.
    std::int64_t EdgeCount() const { return Clock.Impulses(); }
    // Mean impulse rate between the first and the last edge counted, in Hz as the samples'
    // clock counts it (no clock correction); 0 with fewer than two edges. For measuring a clock
    // against a reference of known frequency.
    double MeanFrequencyHz() const;
    // Time of the last edge counted, in seconds from the first sample as the samples' clock
    // counts it (no clock correction); 0 before the first edge. With EdgeCount() taken at two
    // moments it gives the mean impulse rate between them.
    double LastEdgeSeconds() const;
    // Samples fed since the start.
    std::int64_t SamplesFed() const { return BlockStart + PendingCount; }

    const SpeedTrackerSettings& Settings() const { return Config; }

private:
    void ProcessBlock(const std::int16_t* x, std::int32_t length);
    Reading FinishInterval();
    std::int64_t IntervalEnd(std::int64_t index) const;

    SpeedTrackerSettings Config;
    double Rate = 22050.0;

    NoiseEstimate Noise;
    EdgeDetector Detector; // SensorKind::Pulse
    ToothDetector Teeth;   // SensorKind::Vr
    ImpulseJudge Judge;
    RevolutionClock Clock;

    // Samples of an unfinished block.
    std::array<std::int16_t, kStatsBlock> Pending{};
    std::int32_t PendingCount = 0;
    std::int64_t BlockStart = 0; // samples handled in whole blocks
    bool Started = false;

    // The interval in progress.
    std::int64_t Interval = 0;
    std::int64_t IntervalEndSample = 0;
    bool Clipped = false;
    std::int64_t LostBefore = 0; // the judge's counts at the last reading
    std::int64_t ExtraBefore = 0;
    std::optional<Reading> Ready;
};

// Samples at `sampleRate` (Hz) up to the end of the first `intervals` reading intervals:
// ceil(intervals * 8192 * sampleRate / 22050).
std::int64_t TrackerIntervalsEnd(std::int64_t intervals, std::int32_t sampleRate);

// The card's clock error in ppm, from the rate `measuredHz` it shows for a reference of
// `referenceHz`: positive when its clock runs fast. Both > 0.
double ClockPpmFrom(double referenceHz, double measuredHz);
