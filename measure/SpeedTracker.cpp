/*
 * Turns a stream of 16-bit sensor samples into one speed reading per fixed interval. The
 * constructor checks the settings before any part is built. Feed cuts the stream into blocks at
 * fixed positions, and ProcessBlock passes each block through the statistics and noise estimate to
 * one detector, the tooth detector for VR sensors or the edge detector otherwise. It then hands
 * each edge to Judge, which keeps Clock's impulses. When a block ends on the interval's last
 * sample, FinishInterval builds the reading from Clock and Judge and parks it in Ready until
 * TakeReading.
 */
#include "measure/SpeedTracker.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

[[noreturn]] void Reject(const std::string& setting, const std::string& rule, double value) {
    throw std::invalid_argument("speed tracker: " + setting + " must be " + rule + " (got " +
                                std::to_string(value) + ")");
}

// Returns the same reference so it can initialise Config directly; the first setting out of range
// throws through Reject. With 60 positions, Missing may be 1 to 58, which leaves at least two
// teeth.
const SpeedTrackerSettings& Checked(const SpeedTrackerSettings& s) {
    using S = SpeedTrackerSettings;
    if (!S::kSampleRates.Holds(s.SampleRate)) {
        Reject("the sample rate", RangeWords(S::kSampleRates, "Hz"), s.SampleRate);
    }
    if (!S::kImpulsesPerRevolution.Holds(s.ImpulsesPerRevolution)) {
        Reject("the impulses per revolution", RangeWords(S::kImpulsesPerRevolution),
               s.ImpulsesPerRevolution);
    }
    if (!S::kClockPpm.Holds(s.ClockPpm)) {
        Reject("the clock correction", RangeWords(S::kClockPpm, "ppm"), s.ClockPpm);
    }
    if (!S::kTimeoutSeconds.Holds(s.TimeoutSeconds)) {
        Reject("the timeout", RangeWords(S::kTimeoutSeconds, "s"), s.TimeoutSeconds);
    }
    if (s.Wheel.Positions != 0) {
        if (!S::kWheelPositions.Holds(s.Wheel.Positions)) {
            Reject("the wheel's tooth positions", RangeWords(S::kWheelPositions),
                   s.Wheel.Positions);
        }
        if (s.Wheel.Missing < 1 || s.Wheel.Missing > s.Wheel.Positions - 2) {
            Reject("the wheel's missing teeth", "from 1 to 2 fewer than its positions",
                   s.Wheel.Missing);
        }
    }
    // Catches a SensorKind value outside its two enumerators, such as one cast in from a number.
    if (s.Sensor != SensorKind::Pulse && s.Sensor != SensorKind::Vr) {
        Reject("the sensor", "pulse or VR", static_cast<double>(s.Sensor));
    }
    return s;
}

} // namespace

// Config is declared first, so it is checked and stored before the other members read it. The
// timeout reaches Clock in samples: 10 s at 22050 Hz is 220500.
SpeedTracker::SpeedTracker(const SpeedTrackerSettings& settings)
    : Config(Checked(settings)), Rate(Config.SampleRate), Noise(Config.SampleRate),
      Detector(Config.SampleRate), Teeth(Config.SampleRate),
      Judge(Config.ImpulsesPerRevolution, Config.Wheel),
      Clock(ImpulsesPerRevolutionOf(Config), Rate, 1.0 + Config.ClockPpm * 1e-6,
            Config.TimeoutSeconds * Rate, Config.Wheel) {
    // At 48000 Hz this is ceil(8192 × 48000 / 22050) = 17833.
    IntervalEndSample = IntervalEnd(0);
}

std::int32_t ImpulsesPerRevolutionOf(const SpeedTrackerSettings& s) {
    // A 60-2 wheel gives 58 impulses per revolution, and ImpulsesPerRevolution is ignored.
    return s.Wheel.Positions > 0 ? s.Wheel.Positions - s.Wheel.Missing : s.ImpulsesPerRevolution;
}

std::int64_t TrackerIntervalsEnd(std::int64_t intervals, std::int32_t sampleRate) {
    // The product stays below 2^63 for more than a year of signal at the highest rate.
    const std::int64_t numerator =
        intervals * kTrackerIntervalSamples * static_cast<std::int64_t>(sampleRate);
    // Rounds up, so an interval never ends before its exact fractional end.
    return (numerator + kTrackerIntervalRate - 1) / kTrackerIntervalRate;
}

std::int64_t SpeedTracker::IntervalEnd(std::int64_t index) const {
    return TrackerIntervalsEnd(index + 1, Config.SampleRate);
}

std::size_t SpeedTracker::Feed(std::span<const std::int16_t> samples) {
    // Samples are handled in blocks of kStatsBlock that start at fixed positions (and end early
    // at an interval's end), whatever the chunks they arrive in, so the readings are the same
    // however the signal is split.
    std::size_t taken = 0;
    while (taken < samples.size()) {
        // At 48000 Hz the first interval is 69 whole blocks, ending at 17664, then one block of
        // 169 samples ending at 17833.
        const std::int64_t blockEnd = std::min(BlockStart + kStatsBlock, IntervalEndSample);
        const auto length = static_cast<std::int32_t>(blockEnd - BlockStart);
        const std::size_t available = samples.size() - taken;
        // Whole blocks go straight from the caller's buffer; Pending is used only when a block
        // spans calls.
        if (PendingCount == 0 && available >= static_cast<std::size_t>(length)) {
            ProcessBlock(samples.data() + taken, length);
            taken += static_cast<std::size_t>(length);
        } else {
            const std::size_t wanted = static_cast<std::size_t>(length - PendingCount);
            const std::size_t count = std::min(wanted, available);
            std::copy_n(samples.data() + taken, count, Pending.begin() + PendingCount);
            PendingCount += static_cast<std::int32_t>(count);
            taken += count;
            // Every sample offered has been copied, yet the block is still short, so Feed returns
            // and waits for more.
            if (PendingCount < length) {
                break;
            }
            PendingCount = 0;
            ProcessBlock(Pending.data(), length);
        }
        // Stopping here lets the caller take this reading; a reading not taken is overwritten at
        // the next interval's end.
        if (BlockStart == IntervalEndSample) {
            Ready = FinishInterval();
            break;
        }
    }
    return taken;
}

void SpeedTracker::ProcessBlock(const std::int16_t* x, std::int32_t length) {
    const std::span<const std::int16_t> block(x, static_cast<std::size_t>(length));
    const bool vr = Config.Sensor == SensorKind::Vr;
    // The first sample stands in for the sample before the signal.
    if (!Started) {
        Started = true;
        if (vr) {
            Teeth.Start(x[0]);
        } else {
            Detector.Start(x[0]);
        }
    }
    // The sample before this block, so differences span the block boundary.
    const std::int32_t previous = vr ? Teeth.LastSample() : Detector.LastSample();
    const double median = Noise.DifferenceMedian();
    const BlockStatistics stats = length == kStatsBlock
                                      ? WholeBlockStatistics(x, previous, median)
                                      : PartBlockStatistics(block, previous, median);
    // The full check runs only when an extreme reaches full scale. Clipped stays set until the
    // interval ends.
    if (stats.High >= kFullScale || stats.Low <= -kFullScale) {
        Clipped = Clipped || ClipsAtFullScale(block, previous);
    }
    Noise.Update(stats, length);

    std::span<const double> edges;
    if (vr) {
        Teeth.Process(block, stats, Noise);
        edges = Teeth.Edges();
        const std::span<const bool> disturbed = Teeth.EdgesDisturbed();
        for (std::size_t k = 0; k < edges.size(); ++k) {
            Judge.Judge(edges[k], Clock, disturbed[k]);
        }
    } else {
        Detector.Process(block, stats, Noise);
        edges = Detector.Edges();
        for (const double time : edges) {
            Judge.Judge(time, Clock);
        }
    }
    // With fewer than two impulses there is no impulse interval yet.
    if (!edges.empty() && Clock.Impulses() >= 2) {
        if (vr) {
            Teeth.FollowImpulseInterval(Clock.LastImpulseInterval());
        } else {
            Detector.FollowImpulseInterval(Clock.LastImpulseInterval());
        }
    }
    // Feed compares this against IntervalEndSample, so it must advance after the block is handled.
    BlockStart += length;
}

Reading SpeedTracker::FinishInterval() {
    // As far as the impulses are known: up to an edge on its way, or one still being judged.
    std::optional<double> known =
        Config.Sensor == SensorKind::Vr ? Teeth.RiseInProgress() : Detector.RiseInProgress();
    // The earlier of the detector's pending crossing and the judge's undecided edge.
    if (const std::optional<double> undecided = Judge.Undecided()) {
        known = known ? std::min(*known, *undecided) : *undecided;
    }
    Reading reading = Clock.Finish(static_cast<double>(IntervalEndSample - 1), known);
    reading.RpmDecimals = 3;
    reading.FrequencyDecimals = 7;
    reading.CountsImpulses = true;
    reading.Index = Interval;
    reading.StartSeconds =
        static_cast<double>(Interval) * kTrackerIntervalSamples / kTrackerIntervalRate;
    reading.Overload = Clipped && Config.Sensor != SensorKind::Vr;
    // The judge keeps running totals, so each reading reports only the difference since the last
    // one.
    reading.LostImpulses = Judge.Lost() - LostBefore;
    reading.ExtraImpulses = Judge.Extra() - ExtraBefore;
    LostBefore = Judge.Lost();
    ExtraBefore = Judge.Extra();
    if (reading.LostImpulses > 0) {
        reading.Steady = false;
    }

    ++Interval;
    IntervalEndSample = IntervalEnd(Interval);
    Clipped = false;
    return reading;
}

std::optional<Reading> SpeedTracker::TakeReading() {
    std::optional<Reading> reading = Ready;
    Ready.reset();
    return reading;
}

double SpeedTracker::MeanFrequencyHz() const {
    return Clock.MeanFrequencyHz();
}

double SpeedTracker::LastEdgeSeconds() const {
    // Clock times are in samples; dividing by the rate gives seconds without the ppm correction.
    return Clock.LastImpulseTime() / Rate;
}

double ClockPpmFrom(double referenceHz, double measuredHz) {
    // A 1000 Hz reference that shows as 999 Hz gives about +1001 ppm, a clock running fast.
    return (referenceHz / measuredHz - 1.0) * 1e6;
}
