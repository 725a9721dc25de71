#include "measure/RevolutionClock.h"

#include <algorithm>
#include <cmath>

namespace {

// Steadiness: each of the last three revolutions within this of their mean.
constexpr int kSteadyRevolutions = 3;
constexpr double kSteadyFraction = 0.01;
constexpr double kSteadySamples = 0.5;

} // namespace

RevolutionClock::RevolutionClock(std::int32_t impulsesPerRevolution, double sampleRate,
                                 double clockFactor, double timeoutSamples)
    : N(impulsesPerRevolution), Rate(sampleRate), ClockFactor(clockFactor),
      TimeoutSamples(timeoutSamples) {
    History.assign(static_cast<std::size_t>(kSteadyRevolutions * N + 1), 0.0);
    ChainStart.assign(static_cast<std::size_t>(2 * N), 0.0);
}

double RevolutionClock::ImpulseTime(std::int64_t impulse) const {
    return History[static_cast<std::size_t>(impulse % static_cast<std::int64_t>(History.size()))];
}

double RevolutionClock::CorrectedFrequency(double impulses, double samples) const {
    if (!(samples > 0.0)) {
        return 0.0;
    }
    const double frequency = impulses * Rate / samples * ClockFactor;
    return std::isfinite(frequency) ? frequency : 0.0;
}

void RevolutionClock::AddImpulse(double time) {
    const std::int64_t k = Count;
    if (k == 0) {
        FirstTime = time;
    }
    // The chain of whole revolutions that will end at this interval's last impulse starts one
    // revolution before the first impulse of the same residue in this interval.
    if (k - BeforeInterval < N) {
        const auto residue = static_cast<std::size_t>(k % N);
        if (k >= N) {
            ChainStart[residue] = static_cast<double>(k - N);
            ChainStart[residue + static_cast<std::size_t>(N)] = ImpulseTime(k - N);
        } else {
            ChainStart[residue] = static_cast<double>(k);
            ChainStart[residue + static_cast<std::size_t>(N)] = time;
        }
    }
    if (k >= 1) {
        LastInterval = k >= N ? (time - ImpulseTime(k - N)) / N : time - ImpulseTime(k - 1);
    }
    History[static_cast<std::size_t>(k % static_cast<std::int64_t>(History.size()))] = time;
    ++Count;
}

Reading RevolutionClock::Finish(double lastSample, std::optional<double> riseInProgress) {
    Reading reading;
    const std::int64_t last = Count - 1;
    if (Count > BeforeInterval) {
        const auto residue = static_cast<std::size_t>(last % N);
        const auto start = static_cast<std::int64_t>(ChainStart[residue]);
        const double startTime = ChainStart[residue + static_cast<std::size_t>(N)];
        if (start < last) {
            reading.Source = SpeedSource::Measured;
            reading.Periods = last - start;
            reading.FrequencyHz = CorrectedFrequency(static_cast<double>(last - start),
                                                     ImpulseTime(last) - startTime);
            if (Count >= kSteadyRevolutions * N + 1) {
                double periods[kSteadyRevolutions];
                double sum = 0.0;
                for (int r = 0; r < kSteadyRevolutions; ++r) {
                    periods[r] = ImpulseTime(last - r * N) - ImpulseTime(last - (r + 1) * N);
                    sum += periods[r];
                }
                const double mean = sum / kSteadyRevolutions;
                const double tolerance = kSteadyFraction * mean + kSteadySamples;
                reading.Steady = std::all_of(std::begin(periods), std::end(periods), [&](double p) {
                    return std::abs(p - mean) <= tolerance;
                });
            }
            LastFrequency = reading.FrequencyHz;
            LastSteady = reading.Steady;
        }
    } else if (Count >= N + 1 && LastFrequency > 0.0) {
        // While the signal is on its way up through a crossing not yet confirmed, the time of
        // that crossing is as far as the impulses are known.
        double now = lastSample;
        if (riseInProgress) {
            now = std::min(now, *riseInProgress);
        }
        const double sinceLast = now - ImpulseTime(last);
        const double age = now - ImpulseTime(last + 1 - N);
        const double lastRevolution = ImpulseTime(last) - ImpulseTime(last - N);
        if (sinceLast > TimeoutSamples) {
            reading.Source = SpeedSource::None;
        } else if (age <= lastRevolution) {
            reading.Source = SpeedSource::Held;
            reading.FrequencyHz = LastFrequency;
            reading.Steady = LastSteady;
        } else {
            reading.Source = SpeedSource::Falling;
            reading.FrequencyHz = std::min(LastFrequency, CorrectedFrequency(N, age));
        }
    }
    if (reading.Source == SpeedSource::None) {
        reading.FrequencyHz = 0.0;
        reading.Steady = false;
    }
    reading.Rpm = reading.FrequencyHz * 60.0 / N;
    BeforeInterval = Count;
    return reading;
}

double RevolutionClock::MeanFrequencyHz() const {
    if (Count < 2) {
        return 0.0;
    }
    const double span = ImpulseTime(Count - 1) - FirstTime;
    return span > 0.0 ? static_cast<double>(Count - 1) * Rate / span : 0.0;
}

double RevolutionClock::LastImpulseTime() const {
    return Count == 0 ? 0.0 : ImpulseTime(Count - 1);
}
