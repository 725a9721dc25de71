// One reading of a shaft's speed: the record every part after the analysis works from (the
// companion's rows and summary, the plot, the readouts). The speed tracker produces it
// directly; the window's block analysis keeps its own record (BlockReading), which ReadingOf
// (measure/BlockMethod.h) turns into this one.
//
// A plain value: any thread, no allocation.
#pragma once

#include <cstdint>

// How far a reading can be trusted, as every display shows it. Overload outranks the others: a
// clipped or overdriven input's rate cannot be trusted however even it looks.
enum class Verdict : std::uint8_t {
    None,     // no speed: no impulse yet, or none for longer than the timeout, or too few edges
    Steady,   // the impulses came evenly
    Unsteady, // a speed, but not an even one
    Overload, // the input clips (tracker) or its level is above half of full scale (block)
};

// Where a reading's speed comes from.
enum class SpeedSource : std::uint8_t {
    None,     // no speed: not yet known, or no impulse for longer than the timeout
    Measured, // from edges counted in this reading's interval
    Held,     // no edge in this interval (or none a speed could be taken to); the last
              // measured speed repeated
    Falling,  // no edge for longer than the last revolution took: as if one came now
};

struct Reading {
    std::int64_t Index = 0;    // reading number, from 0
    double StartSeconds = 0.0; // start of the reading's interval, seconds from the first sample
    double FrequencyHz = 0.0;  // impulse rate, clock-corrected; >= 0, finite
    double Rpm = 0.0;          // revolutions per minute (of the shaft); >= 0, finite
    bool Steady = false;       // the impulses came evenly (see the analysis for its rule)
    bool Overload = false;     // the input clipped or its level was too high
    SpeedSource Source = SpeedSource::None;
    // Impulse periods the speed was taken over: the block analysis' edges found minus one (-1
    // when none), the tracker's impulse intervals (0 unless Measured).
    std::int64_t Periods = 0;
    // The tracker's accounting of the impulses in this reading's interval (CountsImpulses; the
    // block analysis counts none: both 0 there). Lost: impulses (teeth) found missing, judged
    // against the same place in earlier revolutions, or a toothed wheel's revolution counted short;
    // the speed is taken without the revolutions they fell in, and the reading is not steady.
    // Extra: impulses between two regular ones (spikes, bounces) that were dropped, or a wheel's
    // revolution counted over. Each >= 0.
    bool CountsImpulses = false;
    std::int64_t LostImpulses = 0;
    std::int64_t ExtraImpulses = 0;
    // The block analysis' RMS levels, sample units 0..32768; the tracker measures none.
    bool HasLevels = false;
    std::int32_t FullRms = 0;
    std::int32_t MidRms = 0;
    // Decimals the figures carry when written: what the analysis resolves in its own terms
    // (the block analysis: whole RPM and 0.001 Hz; the tracker: 0.001 RPM and 1e-7 Hz).
    std::uint8_t RpmDecimals = 0;
    std::uint8_t FrequencyDecimals = 3;
};

constexpr Verdict VerdictOf(const Reading& reading) {
    if (reading.Overload) {
        return Verdict::Overload;
    }
    if (reading.Source == SpeedSource::None) {
        return Verdict::None;
    }
    return reading.Steady ? Verdict::Steady : Verdict::Unsteady;
}
