// The speed tracker's revolution clock: turns the times of a shaft's impulses into one reading
// per interval, from whole revolutions, so unevenly spaced magnets or strips cancel out.
//
// With N impulses per revolution, impulse k and impulse k + N are the same magnet one
// revolution apart. Impulses come already judged (measure/ImpulseJudge.h): each says whether
// the period ending at it was regular ("trusted"); a lost impulse arrives as one whose time was
// filled in from its neighbours, not trusted. For each interval (see Finish):
//   Measured: impulses came in the interval. The impulse rate is taken over the chain of whole
//     revolutions that ends at the interval's last impulse and starts at the last impulse of
//     the same magnet before the interval (one revolution or more). Revolutions holding a
//     period that was not trusted are left out of it; when every one would be, the whole chain
//     is taken (its count is still right) and the reading is not steady.
//   Held: no impulse in the interval, and the revolution in progress is not yet older than the
//     last whole one: the last Measured reading is repeated.
//   Falling: the revolution in progress is older than the last one: the reading is that of a
//     revolution ending now, so a stopping shaft reads a falling speed.
//   None: no speed known yet (fewer than N + 1 impulses so far), or no impulse for longer than
//     the timeout: the reading is 0.
// Steady: the last three whole revolutions (3N impulse intervals) each last within 1 % of their
// mean plus half a sample, none of their periods and none in the interval was untrusted, and
// no revolution was left out; a Held reading keeps the verdict of the reading it repeats;
// Falling and None readings are never steady.
//
// A toothed wheel (Positions tooth positions, Missing of them missing in a row: the gap) has
// N = Positions - Missing teeth a revolution, and each impulse carries its position: tooth
// positions from the first, the gap counted. Where each tooth really falls through zero (the
// wave's shape, wear and runout move it by a little) is learnt from steady revolutions, as its
// share of the revolution's time (within +-0.01 of a position, so an engine's strokes, which
// also repeat every revolution, are not taken for it). The wheel's teeth are where they are
// machined, so a reading need not wait for whole revolutions: it is the positions the wheel turned
// through in its interval over the interval's length, and so follows an engine that speeds up
// within it. Where the wheel stood at the interval's end is carried on from its last "clean"
// tooth (trusted, and not next to the gap, where the wave's asymmetry moves the crossing) at
// the speed it had coming to it: the line through the last (up to eight) clean teeth of the
// last 200 samples when four or more came in them, less one far off it, else the line through
// the last two (leaving aside a tooth that stands out from its neighbours); a spike can move
// a tooth's time. The next reading starts there. A
// period not trusted ends a span; the next starts at the next clean tooth, carried back to its
// interval's start at the speed of its first two. A tooth an extra edge came close to is not
// clean. FrequencyHz stays the impulse (tooth) rate, Rpm the shaft's.
//
// Clock. A sound card whose clock runs P ppm fast takes (1 + P/1e6) times as many samples per
// second as it claims, so every rate it shows is too low by that factor; every frequency is
// multiplied by (1 + P/1e6).
//
// Times are in samples from the first sample, with fraction, and must not decrease. The
// constructor allocates room for 11N + 2 values; nothing after. One thread at a time.
#pragma once

#include "measure/Reading.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// A toothed wheel: Positions tooth positions around it, the last Missing of them missing (the
// gap). Positions 0: no wheel.
struct ToothedWheel {
    std::int32_t Positions = 0; // 0, or SpeedTrackerSettings::kWheelPositions
    std::int32_t Missing = 0;   // 1..Positions - 2 with a wheel
};

// A wheel as people name it, "60-2": positions, a dash, missing teeth (whole numbers, no
// spaces); nothing for other text. The ranges are the tracker's to check.
std::optional<ToothedWheel> ParseToothedWheel(std::string_view text);

// One impulse as the judge passes it on.
struct Impulse {
    double Time = 0.0;         // samples from the first sample, with fraction
    bool Trusted = true;       // the period ending here was regular
    std::int64_t Position = 0; // wheel: tooth positions from the first impulse, gap counted
    bool Clean = true;         // wheel: may end a reading's span
    std::int32_t Tooth = -1;   // wheel: teeth since the gap, 0 .. N - 1 (-1: not known)
};

class RevolutionClock {
public:
    // impulsesPerRevolution 1..4096 (with a wheel: its teeth, Positions - Missing); sampleRate
    // in Hz (> 0); clockFactor = 1 + P/1e6; timeoutSamples > 0: no impulse for longer than this
    // reads 0.
    RevolutionClock(std::int32_t impulsesPerRevolution, double sampleRate, double clockFactor,
                    double timeoutSamples, ToothedWheel wheel = {});

    // The next impulse.
    void AddImpulse(const Impulse& impulse);
    void AddImpulse(double time) { AddImpulse(Impulse{time}); }
    // The last impulse was not the right one: the one at `time` (not before the impulse
    // before it) takes its place.
    void ReplaceLastImpulse(double time);

    // Ends the interval in progress, whose last sample is `lastSample`, and gives its speed,
    // verdict, source and periods (the other fields are left as a default Reading has them).
    // `knownUntil`: the time of an edge on its way to becoming an impulse, if any, which is as
    // far as the impulses are known.
    Reading Finish(double lastSample, std::optional<double> knownUntil);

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
    // A point a wheel reading's span may start or end at.
    struct Mark {
        double Time = 0.0;
        double Position = 0.0;
        std::int64_t Number = 0; // impulse number (the last one before it)
    };

    double ImpulseTime(std::int64_t impulse) const; // impulse >= Count - History.size()
    double CorrectedFrequency(double impulses, double samples) const;
    void FinishMeasured(Reading& reading);
    void FinishWheel(Reading& reading, double begin, double end);
    bool SteadyRevolutions() const;
    void LearnTeeth(); // a wheel's revolution has ended

    std::int32_t N = 1;
    ToothedWheel Wheel;
    double Rate = 22050.0;
    double ClockFactor = 1.0;
    double TimeoutSamples = 0.0;

    // The last 3N + 1 impulse times, and whether the period ending at each was untrusted.
    std::vector<double> History;
    std::vector<std::uint8_t> Distrust;
    std::int64_t Count = 0;
    std::size_t NextSlot = 0;    // Count modulo the ring's size
    std::size_t NextResidue = 0; // Count modulo N
    double FirstTime = 0.0;
    double LastInterval = 0.0; // see LastImpulseInterval
    // Untrusted periods in the last revolution and in the last three.
    std::int32_t UntrustedInOne = 0;
    std::int32_t UntrustedInThree = 0;

    // The interval in progress: impulses before it, and for each residue r of the impulse
    // number modulo N, [r] the number and [N + r] the time of the impulse one revolution before
    // the first impulse of that residue in this interval; the time and number of the chain's
    // revolutions left out; whether a period in it was untrusted.
    std::int64_t BeforeInterval = 0;
    double IntervalStart = 0.0; // its first instant, samples
    std::vector<double> ChainStart;
    std::vector<double> LeftOutTime;
    std::vector<std::int64_t> LeftOut;
    double LastLeftOut = -1.0; // what the last impulse's revolution added to LeftOutTime
    bool UntrustedInInterval = false;

    // A wheel reading's span: its start (a clean tooth, or where the wheel stood at the end of
    // the last reading's interval), the last clean tooth and the one before it.
    Mark SpanStart;
    bool SpanStartValid = false;
    bool SpanAtTooth = false; // SpanStart is a tooth (the span's first), not an interval's end
    Mark SpanNext;            // then its second clean tooth
    bool HasSpanNext = false;
    // Where each tooth falls through zero, off its place, positions; learnt from steady
    // revolutions.
    std::vector<double> ToothOffset;
    std::array<Mark, 8> Clean{}; // the last clean teeth of the span, latest first
    std::int32_t CleanCount = 0; // of them, 0..8
    bool CleanInInterval = false;

    // The last Measured reading's speed and verdict, for Held.
    double LastFrequency = 0.0;
    bool LastSteady = false;
};
