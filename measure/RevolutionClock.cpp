#include "measure/RevolutionClock.h"

#include "measure/SettingRange.h"

#include <algorithm>
#include <cmath>

namespace {

// Steadiness: each of the last three revolutions within this of their mean.
constexpr int kSteadyRevolutions = 3;
constexpr double kSteadyFraction = 0.01;
constexpr double kSteadySamples = 0.5;
// Learning the teeth's places: from revolutions within this share of the one before, each
// revolution weighing this much, no further off than this (positions).
constexpr double kLearnSteadiness = 2e-4;
constexpr double kLearnWeight = 0.125;
constexpr double kLearnReach = 0.01;
// Teeth closer together than this are fitted with a line to carry a wheel's position on; one
// this many times further off it than the others on average is left out.
constexpr double kFitSamples = 200.0;
constexpr double kOddOneOut = 4.0;
// Speeds between neighbouring clean teeth this close are alike (the strokes and a run-up change
// it less from one tooth to the next).
constexpr double kAlikeIntervals = 0.02;

} // namespace

RevolutionClock::RevolutionClock(std::int32_t impulsesPerRevolution, double sampleRate,
                                 double clockFactor, double timeoutSamples, ToothedWheel wheel)
    : N(impulsesPerRevolution), Wheel(wheel), Rate(sampleRate), ClockFactor(clockFactor),
      TimeoutSamples(timeoutSamples) {
    History.assign(static_cast<std::size_t>(kSteadyRevolutions * N + 1), 0.0);
    Distrust.assign(History.size(), 0);
    ChainStart.assign(static_cast<std::size_t>(2 * N), 0.0);
    LeftOutTime.assign(static_cast<std::size_t>(N), 0.0);
    LeftOut.assign(static_cast<std::size_t>(N), 0);
    if (Wheel.Positions > 0) {
        ToothOffset.assign(static_cast<std::size_t>(N), 0.0);
    }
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

void RevolutionClock::AddImpulse(const Impulse& impulse) {
    // Ring positions follow the count, without a division per impulse: this impulse's, the one
    // a revolution back, and (3N + 1 in the ring) the one three revolutions back, which is the
    // next.
    const double time = impulse.Time;
    const std::int64_t k = Count;
    const std::size_t size = History.size();
    const std::size_t slot = NextSlot;
    const auto n = static_cast<std::size_t>(N);
    const std::size_t revolutionBack = slot >= n ? slot - n : slot + size - n;
    const std::size_t threeBack = slot + 1 == size ? 0 : slot + 1;
    const std::size_t residue = NextResidue;
    if (k == 0) {
        FirstTime = time;
    }
    // The chain of whole revolutions that will end at this interval's last impulse starts one
    // revolution before the first impulse of the same residue in this interval.
    if (k - BeforeInterval < N) {
        if (k >= N) {
            ChainStart[residue] = static_cast<double>(k - N);
            ChainStart[residue + n] = History[revolutionBack];
        } else {
            ChainStart[residue] = static_cast<double>(k);
            ChainStart[residue + n] = time;
        }
        LeftOutTime[residue] = 0.0;
        LeftOut[residue] = 0;
    }
    if (k >= 1) {
        LastInterval = k >= N ? (time - History[revolutionBack]) / N
                              : time - History[slot == 0 ? size - 1 : slot - 1];
    }
    // Which of the last periods were untrusted: this one in, the one a revolution (and three)
    // back out.
    const std::uint8_t untrusted = k >= 1 && !impulse.Trusted ? 1 : 0;
    UntrustedInOne += untrusted - (k >= N && Distrust[revolutionBack] != 0 ? 1 : 0);
    UntrustedInThree +=
        untrusted - (k >= kSteadyRevolutions * N && Distrust[threeBack] != 0 ? 1 : 0);
    UntrustedInInterval = UntrustedInInterval || untrusted != 0;
    // The revolution this impulse ends is left out of the chain if any of its periods was.
    LastLeftOut = -1.0;
    if (k >= N && UntrustedInOne > 0) {
        LastLeftOut = time - History[revolutionBack];
        LeftOutTime[residue] += LastLeftOut;
        ++LeftOut[residue];
    }
    History[slot] = time;
    Distrust[slot] = untrusted;
    ++Count;
    NextSlot = threeBack;
    NextResidue = residue + 1 == n ? 0 : residue + 1;

    if (Wheel.Positions > 0) {
        if (impulse.Tooth == 0) {
            LearnTeeth();
        }
        // A span may not cross an untrusted period; it starts again at the next clean tooth.
        if (untrusted != 0) {
            SpanStartValid = false;
            CleanCount = 0;
        }
        if (impulse.Clean && untrusted == 0) {
            const double offset =
                impulse.Tooth >= 0 ? ToothOffset[static_cast<std::size_t>(impulse.Tooth)] : 0.0;
            const Mark mark{time, static_cast<double>(impulse.Position) + offset, k};
            if (!SpanStartValid) {
                SpanStart = mark;
                SpanStartValid = true;
                SpanAtTooth = true;
                HasSpanNext = false;
            } else if (SpanAtTooth && !HasSpanNext) {
                SpanNext = mark;
                HasSpanNext = true;
            }
            std::copy_backward(Clean.begin(), Clean.end() - 1, Clean.end());
            Clean[0] = mark;
            CleanCount = std::min(CleanCount + 1, static_cast<std::int32_t>(Clean.size()));
            CleanInInterval = true;
        }
    }
}

void RevolutionClock::LearnTeeth() {
    // The revolution just ended (the impulse just added is its last, the next one's first
    // tooth), with every period trusted and within a fifth of a per mille of the one before:
    // each tooth's share of its time is its place.
    const std::int64_t end = Count - 1;
    if (end < 2 * N || UntrustedInOne > 0) {
        return;
    }
    const double start = ImpulseTime(end - N);
    const double length = ImpulseTime(end) - start;
    const double before = start - ImpulseTime(end - 2 * N);
    if (!(std::abs(length - before) <= kLearnSteadiness * length)) {
        return;
    }
    // Measured from the first tooth, itself off its place: offsets are taken from their mean.
    const double positions = Wheel.Positions;
    const auto offAt = [&](std::int32_t tooth) {
        return (ImpulseTime(end - N + tooth) - start) / length * positions - tooth;
    };
    double mean = 0.0;
    for (std::int32_t tooth = 1; tooth < N; ++tooth) {
        mean += offAt(tooth);
    }
    mean /= N;
    for (std::int32_t tooth = 0; tooth < N; ++tooth) {
        const double off = (tooth == 0 ? 0.0 : offAt(tooth)) - mean;
        double& offset = ToothOffset[static_cast<std::size_t>(tooth)];
        offset += (std::clamp(off, -kLearnReach, kLearnReach) - offset) * kLearnWeight;
    }
}

void RevolutionClock::ReplaceLastImpulse(double time) {
    if (Count == 0) {
        return;
    }
    const std::int64_t k = Count - 1;
    const auto residue = static_cast<std::size_t>(k % N);
    const auto slot = static_cast<std::size_t>(k % static_cast<std::int64_t>(History.size()));
    const double moved = time - History[slot];
    History[slot] = time;
    if (k == 0) {
        FirstTime = time;
    }
    if (k >= 1) {
        LastInterval = k >= N ? (time - ImpulseTime(k - N)) / N : time - ImpulseTime(k - 1);
    }
    if (k < N && k - BeforeInterval < N) {
        ChainStart[residue + static_cast<std::size_t>(N)] = time;
    }
    if (LastLeftOut >= 0.0) {
        LeftOutTime[residue] += moved;
        LastLeftOut += moved;
    }
    if (SpanStartValid && SpanStart.Number == k && SpanStart.Time == time - moved) {
        SpanStart.Time = time;
    }
    if (CleanCount > 0 && Clean[0].Number == k) {
        Clean[0].Time = time;
    }
}

double RevolutionClock::LastImpulseTime() const {
    return Count == 0 ? 0.0 : ImpulseTime(Count - 1);
}

bool RevolutionClock::SteadyRevolutions() const {
    const std::int64_t last = Count - 1;
    if (Count < kSteadyRevolutions * N + 1 || UntrustedInThree > 0 || UntrustedInInterval) {
        return false;
    }
    double periods[kSteadyRevolutions];
    double sum = 0.0;
    for (int r = 0; r < kSteadyRevolutions; ++r) {
        periods[r] = ImpulseTime(last - r * N) - ImpulseTime(last - (r + 1) * N);
        sum += periods[r];
    }
    const double mean = sum / kSteadyRevolutions;
    const double tolerance = kSteadyFraction * mean + kSteadySamples;
    return std::all_of(std::begin(periods), std::end(periods),
                       [&](double p) { return std::abs(p - mean) <= tolerance; });
}

void RevolutionClock::FinishMeasured(Reading& reading) {
    const std::int64_t last = Count - 1;
    const auto residue = static_cast<std::size_t>(last % N);
    const auto start = static_cast<std::int64_t>(ChainStart[residue]);
    const double startTime = ChainStart[residue + static_cast<std::size_t>(N)];
    if (!(start < last)) {
        return;
    }
    reading.Source = SpeedSource::Measured;
    const double span = ImpulseTime(last) - startTime;
    const std::int64_t revolutions = (last - start) / N;
    const std::int64_t leftOut = LeftOut[residue];
    if (leftOut == 0 || leftOut >= revolutions) {
        // Every revolution counts, or none was whole: the count is right either way.
        reading.Periods = last - start;
        reading.FrequencyHz = CorrectedFrequency(static_cast<double>(last - start), span);
        reading.Steady = leftOut == 0 && SteadyRevolutions();
    } else {
        reading.Periods = (revolutions - leftOut) * N;
        reading.FrequencyHz =
            CorrectedFrequency(static_cast<double>(reading.Periods), span - LeftOutTime[residue]);
        reading.Steady = false;
    }
}

void RevolutionClock::FinishWheel(Reading& reading, double begin, double end) {
    const Mark& last = Clean[0];
    if (!CleanInInterval || CleanCount == 0 || !SpanStartValid || !(SpanStart.Time < last.Time)) {
        return;
    }
    // A span that starts at a tooth within the interval (after one that was not trusted) is
    // carried back to the interval's start at the speed of its first two clean teeth.
    Mark from = SpanStart;
    if (SpanAtTooth && HasSpanNext && SpanStart.Time > begin && SpanNext.Time > SpanStart.Time) {
        const double speed =
            (SpanNext.Position - SpanStart.Position) / (SpanNext.Time - SpanStart.Time);
        from.Position -= speed * (SpanStart.Time - begin);
        from.Time = begin;
    }
    // Where the wheel stands at the interval's end: on from its last clean tooth at the speed
    // it had coming to it. When the teeth come fast, that is the straight line through the
    // clean teeth of the last kFitSamples (up to eight), which their timing noise moves far
    // less than it moves the line through two. When they come slowly, the line through the
    // last two; a tooth whose time a spike moved makes one interval between the last teeth
    // unlike its neighbours, and is left aside.
    Mark base = last;
    double speed = 0.0; // positions a sample
    std::int32_t recent = 1;
    while (recent < CleanCount &&
           last.Time - Clean[static_cast<std::size_t>(recent)].Time <= kFitSamples) {
        ++recent;
    }
    if (recent >= 4) {
        // The line through them; then again without the one furthest off it, if that one is
        // off by far more than the rest (a spike moved its time).
        const auto fit = [&](std::int32_t skip, double& slope, double& at) {
            double sumT = 0.0, sumP = 0.0, sumTT = 0.0, sumTP = 0.0, count = 0.0;
            for (std::int32_t k = 0; k < recent; ++k) {
                if (k == skip) {
                    continue;
                }
                const Mark& mark = Clean[static_cast<std::size_t>(k)];
                const double t = mark.Time - last.Time;
                const double p = mark.Position - last.Position;
                sumT += t;
                sumP += p;
                sumTT += t * t;
                sumTP += t * p;
                count += 1.0;
            }
            slope = (count * sumTP - sumT * sumP) / (count * sumTT - sumT * sumT);
            at = (sumP - slope * sumT) / count; // the line at last.Time, from last.Position
        };
        double at = 0.0;
        fit(-1, speed, at);
        std::int32_t worst = 0;
        double worstOff = 0.0;
        double sumOff = 0.0;
        for (std::int32_t k = 0; k < recent; ++k) {
            const Mark& mark = Clean[static_cast<std::size_t>(k)];
            const double off =
                std::abs(mark.Position - last.Position - (at + speed * (mark.Time - last.Time)));
            sumOff += off;
            if (off > worstOff) {
                worstOff = off;
                worst = k;
            }
        }
        if (recent >= 5 && worstOff > kOddOneOut * (sumOff - worstOff) / (recent - 1)) {
            fit(worst, speed, at);
        }
        base.Position = last.Position + at;
    } else if (CleanCount >= 2) {
        const auto rate = [](const Mark& later, const Mark& earlier) {
            return (later.Position - earlier.Position) / (later.Time - earlier.Time);
        };
        const auto alike = [](double a, double b) {
            return std::abs(a - b) <= kAlikeIntervals * std::abs(b);
        };
        speed = rate(Clean[0], Clean[1]);
        if (CleanCount >= 4) {
            const double second = rate(Clean[1], Clean[2]);
            const double third = rate(Clean[2], Clean[3]);
            if (!alike(speed, second) && alike(second, third)) {
                base = Clean[1]; // the last tooth is the odd one
                speed = second;
            } else if (!alike(speed, second) && alike(rate(Clean[0], Clean[2]), third)) {
                speed = rate(Clean[0], Clean[2]); // the one before it
            }
        }
    }
    Mark stop = base;
    if (CleanCount >= 2) {
        stop.Position += speed * (end - base.Time);
        stop.Time = end;
    }
    reading.Source = SpeedSource::Measured;
    reading.Periods = std::max<std::int64_t>(1, last.Number - SpanStart.Number);
    // Tooth positions a second, turned into teeth a second: N teeth in Positions positions.
    reading.FrequencyHz = CorrectedFrequency((stop.Position - from.Position) * N / Wheel.Positions,
                                             stop.Time - from.Time);
    reading.Steady = SteadyRevolutions();
    SpanStart = stop;
    SpanAtTooth = false;
}

Reading RevolutionClock::Finish(double lastSample, std::optional<double> knownUntil) {
    Reading reading;
    const std::int64_t last = Count - 1;
    if (Count > BeforeInterval) {
        if (Wheel.Positions > 0) {
            FinishWheel(reading, IntervalStart, lastSample + 1.0);
        } else {
            FinishMeasured(reading);
        }
        if (reading.Source == SpeedSource::Measured) {
            LastFrequency = reading.FrequencyHz;
            LastSteady = reading.Steady;
        } else if (Count >= N + 1 && LastFrequency > 0.0) {
            // Impulses came, but none that could end a reading: the last one stands.
            reading.Source = SpeedSource::Held;
            reading.FrequencyHz = LastFrequency;
        }
    } else if (Count >= N + 1 && LastFrequency > 0.0) {
        // While the signal is on its way to an impulse not yet confirmed, the time of that edge
        // is as far as the impulses are known.
        double now = lastSample;
        if (knownUntil) {
            now = std::min(now, *knownUntil);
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
    IntervalStart = lastSample + 1.0;
    UntrustedInInterval = false;
    CleanInInterval = false;
    return reading;
}

double RevolutionClock::MeanFrequencyHz() const {
    if (Count < 2) {
        return 0.0;
    }
    const double span = ImpulseTime(Count - 1) - FirstTime;
    return span > 0.0 ? static_cast<double>(Count - 1) * Rate / span : 0.0;
}

std::optional<ToothedWheel> ParseToothedWheel(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos || dash == 0 || text.substr(0, 1) == "+") {
        return std::nullopt;
    }
    const std::optional<std::int64_t> positions = ParseWhole(text.substr(0, dash));
    const std::string_view rest = text.substr(dash + 1);
    if (rest.empty() || rest[0] == '+' || rest[0] == '-') {
        return std::nullopt;
    }
    const std::optional<std::int64_t> missing = ParseWhole(rest);
    if (!positions || !missing || *positions > 1000000 || *missing > 1000000) {
        return std::nullopt;
    }
    return ToothedWheel{static_cast<std::int32_t>(*positions), static_cast<std::int32_t>(*missing)};
}
