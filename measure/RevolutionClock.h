// The speed tracker's revolution clock: turns the times of a shaft's impulses into one reading
// per interval, from whole revolutions only, so unevenly spaced magnets or strips cancel out.
//
// With N impulses per revolution, impulse k and impulse k + N are the same magnet one
// revolution apart. For each interval (see Finish):
//   Measured: impulses came in the interval. The impulse rate is taken over the chain of whole
//     revolutions that ends at the interval's last impulse and starts at the last impulse of
//     the same magnet before the interval (one revolution or more).
//   Held: no impulse in the interval, and the revolution in progress is not yet older than the
//     last whole one: the last Measured reading is repeated.
//   Falling: the revolution in progress is older than the last one: the reading is that of a
//     revolution ending now, so a stopping shaft reads a falling speed.
//   None: no speed known yet (fewer than N + 1 impulses so far), or no impulse for longer than
//     the timeout: the reading is 0.
// Steady: the last three whole revolutions (3N impulse intervals) each last within 1 % of their
// mean plus half a sample; a Held reading keeps the verdict of the reading it repeats; Falling
// and None readings are never steady.
//
// Clock. A sound card whose clock runs P ppm fast takes (1 + P/1e6) times as many samples per
// second as it claims, so every rate it shows is too low by that factor; every frequency is
// multiplied by (1 + P/1e6).
//
// Times are in samples from the first sample, with fraction, and must not decrease. The
// constructor allocates room for 5N + 1 values; nothing after. One thread at a time.
#pragma once

#include "measure/Reading.h"

#include <cstdint>
#include <optional>
#include <vector>

class RevolutionClock {
public:
    // impulsesPerRevolution 1..4096; sampleRate in Hz (> 0); clockFactor = 1 + P/1e6;
    // timeoutSamples > 0: no impulse for longer than this reads 0.
    RevolutionClock(std::int32_t impulsesPerRevolution, double sampleRate, double clockFactor,
                    double timeoutSamples);

    // The next impulse, at `time`.
    void AddImpulse(double time);

    // Ends the interval in progress, whose last sample is `lastSample`, and gives its speed,
    // verdict, source and periods (the other fields are left as a default Reading has them).
    // `riseInProgress`: the time of a crossing on its way to becoming an impulse, if any, which
    // is as far as the impulses are known.
    Reading Finish(double lastSample, std::optional<double> riseInProgress);

    // Impulses so far.
    std::int64_t Impulses() const { return Count; }
    // Samples between the last impulse and the one before, averaged over the last revolution
    // once there is one; needs at least two impulses.
    double LastImpulseInterval() const { return LastInterval; }
    // Mean impulse rate between the first and the last impulse in Hz, not clock-corrected; 0
    // with fewer than two.
    double MeanFrequencyHz() const;
    // Time of the last impulse in samples; 0 before the first.
    double LastImpulseTime() const;

private:
    double ImpulseTime(std::int64_t impulse) const; // impulse >= Count - History.size()
    double CorrectedFrequency(double impulses, double samples) const;

    std::int32_t N = 1;
    double Rate = 22050.0;
    double ClockFactor = 1.0;
    double TimeoutSamples = 0.0;

    // The last 3N + 1 impulse times.
    std::vector<double> History;
    std::int64_t Count = 0;
    double FirstTime = 0.0;
    double LastInterval = 0.0; // see LastImpulseInterval

    // The interval in progress: impulses before it, and for each residue r of the impulse
    // number modulo N, [r] the number and [N + r] the time of the impulse one revolution before
    // the first impulse of that residue in this interval.
    std::int64_t BeforeInterval = 0;
    std::vector<double> ChainStart;

    // The last Measured reading's speed and verdict, for Held.
    double LastFrequency = 0.0;
    bool LastSteady = false;
};
