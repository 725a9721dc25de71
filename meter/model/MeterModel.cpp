/*
 * Turns the tracker's readings into the texts and flags a MeterDisplay carries. Start opens a run
 * and clears its state, Add keeps each reading while running (the last one, a running minimum,
 * maximum and sum, and a ring of recent measured speeds), and End closes the run with its reason.
 * Display builds a fresh view through Current unless Hold froze one. The decimals shown come from
 * RpmResolution, the larger of a timing bound and the scatter of the recent speeds.
 */
#include "meter/model/MeterModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// How finely the tracker times an edge on a clean signal, in samples: its ppm figures on the
// bench signals come to about two hundredths of a sample over a reading's span.
constexpr double kEdgeTimingSamples = 0.02;

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

bool HasSpeed(const Reading& reading) {
    return reading.Source != SpeedSource::None;
}

} // namespace

int DecimalsFor(double resolution) {
    if (!(resolution > 0.0)) {
        return 3;
    }
    // Zero, negative and NaN resolutions got 3 above; otherwise 0.04 RPM gives floor(1.40) = 1
    // decimal, 5 RPM gives floor(-0.70) = -1, clamped to 0, and 0.0005 gives 3.
    return std::clamp(static_cast<int>(std::floor(-std::log10(resolution))), 0, 3);
}

void MeterModel::Start(std::int32_t sampleRate) {
    Running = true;
    Rate = sampleRate;
    Last.reset();
    Impulses = 0;
    Reset();
    RecentCount = RecentNext = 0;
    Frozen.reset();
    Ended.reset();
    EndDetail.clear();
}

void MeterModel::Reset() {
    Counted = 0;
    Sum = Lowest = Highest = 0.0;
}

void MeterModel::Hold(bool held) {
    // The snapshot is Current() at this moment; later Add calls still update the model, but
    // Display keeps returning the snapshot. Holding while idle, like releasing, just drops any
    // snapshot.
    if (held && Running) {
        Frozen = Current();
        Frozen->Held = true;
    } else {
        Frozen.reset();
    }
}

void MeterModel::Add(const Reading& reading, std::int64_t impulsesSinceStart) {
    if (!Running) {
        return;
    }
    Last = reading;
    Impulses = impulsesSinceStart;
    if (HasSpeed(reading)) {
        // The first counted reading sets both extremes outright, since after Reset they sit at 0
        // and would pull the minimum down.
        Lowest = Counted == 0 ? reading.Rpm : std::min(Lowest, reading.Rpm);
        Highest = Counted == 0 ? reading.Rpm : std::max(Highest, reading.Rpm);
        Sum += reading.Rpm;
        ++Counted;
    }
    // Only Measured speeds enter the ring: RecentNext wraps modulo 8 and RecentCount stops at 8,
    // so it holds the last eight in rotated order, which the mean and deviation do not mind.
    if (reading.Source == SpeedSource::Measured) {
        Recent[RecentNext] = reading.Rpm;
        RecentNext = (RecentNext + 1) % kRecent;
        RecentCount = std::min(RecentCount + 1, kRecent);
    }
}

void MeterModel::End(MeterEnd why, const std::string& detail) {
    Running = false;
    Ended = why;
    EndDetail = detail;
    // Releasing the hold lets Display show the ending at once; Last and the statistics stay for
    // the figures under the readout.
    Frozen.reset();
}

double MeterModel::RpmResolution(const Reading& reading) const {
    // Timing: an edge's time is known to a few hundredths of a sample, and the speed is taken
    // between two edges a reading's span apart.
    double resolution = 0.0;
    // Example: 25 periods at 25 Hz span 1 s; at 1500 RPM and 48000 Hz, 1500 × 1.414 × 0.02 / 48000
    // / 1 ≈ 0.00088 RPM, which DecimalsFor turns into 3 decimals.
    if (reading.Periods > 0 && reading.FrequencyHz > 0.0 && Rate > 0) {
        const double span = static_cast<double>(reading.Periods) / reading.FrequencyHz;
        resolution = reading.Rpm * std::numbers::sqrt2 * kEdgeTimingSamples / Rate / span;
    }
    // Scatter: what noise, jitter or a changing speed make of the last readings.
    if (RecentCount >= 3) {
        double mean = 0.0;
        for (std::size_t i = 0; i < RecentCount; ++i) {
            mean += Recent[i];
        }
        mean /= static_cast<double>(RecentCount);
        double squares = 0.0;
        for (std::size_t i = 0; i < RecentCount; ++i) {
            squares += (Recent[i] - mean) * (Recent[i] - mean);
        }
        resolution =
            std::max(resolution, std::sqrt(squares / static_cast<double>(RecentCount - 1)));
    }
    return resolution;
}

MeterDisplay MeterModel::Display() const {
    if (Frozen) {
        return *Frozen;
    }
    return Current();
}

MeterDisplay MeterModel::Current() const {
    MeterDisplay display;
    display.Measuring = Running;
    display.Minimum = "-";
    display.Maximum = "-";
    display.Mean = "-";
    // At least 1, so a zero setting cannot divide by zero; 1001 impulses at 4 per revolution show
    // 250.
    const std::int32_t ppr = std::max(Settings.ImpulsesPerRevolution, 1);
    display.Revolutions = std::to_string(Impulses / ppr);

    int decimals = 0;
    if (Last) {
        decimals = DecimalsFor(RpmResolution(*Last));
    }
    if (Counted > 0) {
        display.Minimum = Fixed(Lowest, decimals);
        display.Maximum = Fixed(Highest, decimals);
        display.Mean = Fixed(Sum / static_cast<double>(Counted), decimals);
    }

    if (Ended) {
        switch (*Ended) {
        case MeterEnd::Stopped:
            display.Rpm = "Stopped";
            display.Status = "Measuring stopped";
            break;
        case MeterEnd::InputLost:
            display.Rpm = "Input lost";
            display.Status = "Measuring ended: " + EndDetail;
            break;
        case MeterEnd::Failed:
            display.Rpm = "Error";
            display.Status = EndDetail;
            break;
        }
        return display;
    }
    if (!Running) {
        display.Rpm = "-";
        return display;
    }
    if (!Last) {
        display.Rpm = "no signal";
        display.Status = "Waiting for the first impulses";
        return display;
    }

    const Reading& reading = *Last;
    display.Judged = VerdictOf(reading);
    if (!HasSpeed(reading)) {
        display.Rpm = "no signal";
        display.Status = reading.Overload ? "The input clips at full scale: lower its level"
                                          : "No impulse within the timeout (" +
                                                NumberWords(Settings.TimeoutSeconds) + " s)";
        return display;
    }
    const double resolution = RpmResolution(reading);
    display.Rpm = Fixed(reading.Rpm, DecimalsFor(resolution));
    // RPM × ppr / 60 is Hz, so the same factor turns the resolution into Hz, shown with one
    // decimal more: 0.00088 RPM at 1 ppr is 1.5e-5 Hz, capped at 3 by DecimalsFor, so 4 decimals.
    display.Frequency =
        Fixed(reading.FrequencyHz, std::clamp(DecimalsFor(resolution * ppr / 60.0) + 1, 0, 5)) +
        " Hz";
    if (Settings.Diameter > 0.0) {
        const bool metric = Settings.DiameterUnit == LengthUnit::Millimetres;
        // Circumference per revolution, in metres or in feet.
        const double perRevolution =
            std::numbers::pi * Settings.Diameter / (metric ? 1000.0 : 12.0);
        // Example: 100 mm is 0.3142 m per revolution, so 1500 RPM shows 471.24 m/min, with at most
        // 2 decimals.
        display.SurfaceSpeed = Fixed(reading.Rpm * perRevolution,
                                     std::clamp(DecimalsFor(resolution * perRevolution), 0, 2)) +
                               (metric ? " m/min" : " ft/min");
    }

    // A limit of 0 is off. Only one status shows, in this order: low limit, high limit, clipping,
    // slowing down, unsteady; a steady reading within limits leaves it empty.
    if (Settings.LowLimitRpm > 0.0 && reading.Rpm < Settings.LowLimitRpm) {
        display.Alarm = MeterAlarm::BelowLow;
        display.Status = "Below the low limit of " + NumberWords(Settings.LowLimitRpm) + " RPM";
    } else if (Settings.HighLimitRpm > 0.0 && reading.Rpm > Settings.HighLimitRpm) {
        display.Alarm = MeterAlarm::AboveHigh;
        display.Status = "Above the high limit of " + NumberWords(Settings.HighLimitRpm) + " RPM";
    } else if (reading.Overload) {
        display.Status = "The input clips at full scale: lower its level";
    } else if (reading.Source == SpeedSource::Falling) {
        display.Status = "Slowing down: no impulse for longer than a revolution";
    } else if (!reading.Steady) {
        display.Status = "Unsteady: the revolutions differ by more than 1 %";
    }
    return display;
}
