// Accuracy of the speed tracker on toothed wheels read by VR sensors, and on pulse trains that
// lose or gain an impulse, on signals from the test signal's sensor model. Prints a Markdown
// table of what was measured against the goals:
//   - over 10 minutes of cranking at 150 RPM, run-ups to 6000 RPM into clipping, holds and
//     slow-downs, with single-sample spikes: no tooth lost or added (teeth counted against
//     the teeth that passed the sensor); and at 3000 RPM with 100 spikes a second (two a
//     revolution, as ignition gives them);
//   - at steady speed every steady reading within 50 ppm of the true speed;
//   - during run-ups and slow-downs, and while cranking (whose strokes swing the speed by 5 %
//     within each revolution), every reading within 0.5 % of the mean speed over its interval
//     (readings that follow a measured one, so that their span is their interval);
//   - with ImpulsesPerRevolution 58 instead of the 60-2 wheel, whole revolutions within 50 ppm
//     at steady speed;
//   - a 1200 RPM pulse train with one impulse missing or one extra: never wrong and steady.
//
// Usage: bench_wheels [seconds of the long signals (default 600)]
#include "measure/SpeedTracker.h"
#include "signal/TestSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kIntervalSeconds = 8192.0 / 22050.0;

struct Segment {
    double From, To; // seconds
    bool Steady;     // a hold (judged from 2 s after its start) or a change of speed
};

// The long signal's profile (RPM against seconds) for `seconds` of signal: cranking, a run-up
// into clipping, holds, slow-downs and run-ups again.
std::vector<RatePoint> Profile(double seconds, std::vector<Segment>& segments) {
    const double scale = seconds / 600.0;
    const std::vector<RatePoint> rpm = {
        {5, 150},    {20, 6000},  {80, 6000},  {110, 800},  {200, 800},  {230, 3000},
        {400, 3000}, {420, 6000}, {480, 6000}, {520, 1500}, {600, 1500},
    };
    std::vector<RatePoint> points;
    double from = 0.0;
    double previous = 150.0;
    for (const RatePoint& point : rpm) {
        const double at = point.Seconds * scale;
        // Cranking is no steady speed: the strokes swing it by 5 % within each revolution.
        segments.push_back({from, at, point.Hz == previous && point.Hz > 150});
        points.push_back({at, point.Hz});
        from = at;
        previous = point.Hz;
    }
    return points;
}

struct WheelResult {
    std::int64_t Passed = 0, Counted = 0, Lost = 0, Extra = 0;
    double SteadyWorstPpm = 0.0;
    int SteadyRows = 0, SteadyMarked = 0;
    double ChangeWorstPercent = 0.0;
    int ChangeRows = 0;
};

// Reads a VR wheel signal following `profile` (RPM), with the tracker in wheel mode or with
// ImpulsesPerRevolution = its teeth.
WheelResult ReadWheel(std::int32_t rate, std::int32_t positions, std::int32_t missing,
                      bool wheelMode, const std::vector<RatePoint>& profile, double startRpm,
                      double seconds, const std::vector<Segment>& segments, double spikes) {
    PulseTrainSettings signal;
    signal.Shape = PulseShape::Vr;
    signal.SampleRate = rate;
    signal.ImpulsesPerRevolution = positions;
    signal.MissingTeeth = missing;
    signal.FrequencyHz = startRpm * positions / 60.0;
    for (const RatePoint& point : profile) {
        signal.RateProfile.push_back({point.Seconds, point.Hz * positions / 60.0});
    }
    signal.Amplitude = std::min(32767.0, 3000.0 * startRpm / 150.0); // 1/10 of full scale at 150
    signal.BandLimited = true;
    signal.NoiseSigma = 30.0;
    signal.SpeedRipple = startRpm <= 150.0 ? 0.05 : 0.0; // cranking's strokes
    signal.ToothWander = 0.2;
    signal.SpikesPerSecond = spikes;
    signal.SpikeHeight = 8000.0;
    PulseTrainGenerator generator(signal);

    SpeedTrackerSettings settings;
    settings.SampleRate = rate;
    settings.Sensor = SensorKind::Vr;
    if (wheelMode) {
        settings.Wheel = {positions, missing};
    } else {
        settings.ImpulsesPerRevolution = positions - missing;
    }
    SpeedTracker tracker(settings);

    WheelResult result;
    bool measuring = false;
    std::int64_t countedAtStart = -1;
    double firstEdgeSeconds = 0.0;
    std::vector<std::int16_t> chunk(static_cast<std::size_t>(rate / 10));
    const auto total = static_cast<std::int64_t>(seconds * rate);
    for (std::int64_t done = 0; done < total;) {
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), total - done));
        generator.Generate(std::span(chunk).first(count));
        done += static_cast<std::int64_t>(count);
        tracker.FeedAll(std::span<const std::int16_t>(chunk).first(count), [&](const Reading& r) {
            result.Lost += r.LostImpulses;
            result.Extra += r.ExtraImpulses;
            const bool follows = measuring;
            measuring = r.Source == SpeedSource::Measured;
            // Teeth are counted from the first steady reading on (the wheel then known).
            if (countedAtStart < 0 && r.Steady) {
                countedAtStart = tracker.EdgeCount();
                firstEdgeSeconds = tracker.LastEdgeSeconds();
            }
            if (!measuring || !follows) {
                return;
            }
            const double start = r.StartSeconds;
            const double end = start + kIntervalSeconds;
            const double truth = (generator.PositionAt(end) - generator.PositionAt(start)) /
                                 positions / (end - start) * 60.0;
            const double error = r.Rpm / truth - 1.0;
            for (const Segment& segment : segments) {
                if (start < segment.From || end > segment.To) {
                    continue;
                }
                if (segment.Steady && start >= segment.From + 2.0) {
                    ++result.SteadyRows;
                    result.SteadyMarked += r.Steady ? 1 : 0;
                    if (r.Steady) {
                        result.SteadyWorstPpm =
                            std::max(result.SteadyWorstPpm, std::abs(error) * 1e6);
                    }
                } else if (!segment.Steady) {
                    ++result.ChangeRows;
                    result.ChangeWorstPercent =
                        std::max(result.ChangeWorstPercent, std::abs(error) * 100.0);
                }
            }
        });
    }
    // Teeth that passed the sensor from the first counted to the last.
    const double from = generator.PositionAt(firstEdgeSeconds);
    const double to = generator.PositionAt(tracker.LastEdgeSeconds());
    for (std::int64_t p = std::llround(from) + 1; p <= std::llround(to); ++p) {
        result.Passed += (p % positions) < positions - missing ? 1 : 0;
    }
    result.Counted = tracker.EdgeCount() - countedAtStart;
    return result;
}

struct PulseResult {
    std::int64_t Lost = 0, Extra = 0;
    double SteadyWorstPpm = 0.0;
    int WrongAndSteady = 0;
    int Rows = 0;
};

// 1200 RPM, one impulse a revolution, band-limited pulses, the sensor missing one impulse in
// `missEvery` or giving an extra one in `extraEvery`.
PulseResult ReadFaultyTrain(std::int64_t missEvery, std::int64_t extraEvery) {
    PulseTrainSettings signal;
    signal.Shape = PulseShape::Pulse;
    signal.DutyCycle = 0.2;
    signal.FrequencyHz = 20.0;
    signal.BandLimited = true;
    signal.NoiseSigma = 20.0;
    signal.MissEvery = missEvery;
    signal.ExtraEvery = extraEvery;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(60 * signal.SampleRate));
    PulseTrainGenerator(signal).Generate(samples);
    SpeedTracker tracker({});
    PulseResult result;
    tracker.FeedAll(samples, [&](const Reading& r) {
        result.Lost += r.LostImpulses;
        result.Extra += r.ExtraImpulses;
        if (r.StartSeconds < 1.0) {
            return;
        }
        ++result.Rows;
        const double error = std::abs(r.Rpm / 1200.0 - 1.0) * 1e6;
        if (r.Steady) {
            result.SteadyWorstPpm = std::max(result.SteadyWorstPpm, error);
            result.WrongAndSteady += error > 100.0 ? 1 : 0;
        }
    });
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    std::vector<Segment> segments;
    const std::vector<RatePoint> profile = Profile(seconds, segments);

    std::printf("VR sensor, cranking at 150 RPM, run-ups to 6000 RPM into clipping, holds at "
                "800, 1500, 3000, 6000 RPM; noise 30, tooth height wandering 20 %%, 5 "
                "single-sample spikes of 8000 a second (two a revolution when cranking); %.0f s of "
                "signal:\n\n",
                seconds);
    std::printf("| Wheel, rate | Teeth passed | Counted | Lost | Extra dropped | Steady: worst "
                "(ppm, goal 50) | Steady rows marked steady | Cranking and changing: worst "
                "(%%, goal 0.5) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    struct Wheel {
        const char* Name;
        std::int32_t Rate, Positions, Missing;
    };
    for (const Wheel& wheel :
         {Wheel{"60-2 at 22050 Hz", 22050, 60, 2}, Wheel{"36-1 at 10000 Hz", 10000, 36, 1},
          Wheel{"24-1 at 10000 Hz", 10000, 24, 1}}) {
        const WheelResult r = ReadWheel(wheel.Rate, wheel.Positions, wheel.Missing, true, profile,
                                        150.0, seconds, segments, 5.0);
        std::printf(
            "| %s | %lld | %lld (%+lld) | %lld | %lld | %.1f | %d of %d | %.3f (%d rows) |\n",
            wheel.Name, static_cast<long long>(r.Passed), static_cast<long long>(r.Counted),
            static_cast<long long>(r.Counted - r.Passed), static_cast<long long>(r.Lost),
            static_cast<long long>(r.Extra), r.SteadyWorstPpm, r.SteadyMarked, r.SteadyRows,
            r.ChangeWorstPercent, r.ChangeRows);
    }

    std::printf("\nSteady 3000 RPM, 60 s, with 100 single-sample spikes of 8000 a second (two a "
                "revolution):\n\n");
    std::printf("| Wheel, rate | Teeth passed | Counted | Lost | Extra dropped | Steady: worst "
                "(ppm, goal 50) | Steady rows marked steady |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    const std::vector<Segment> spiky = {{0.0, 60.0, true}};
    for (const Wheel& wheel :
         {Wheel{"60-2 at 22050 Hz", 22050, 60, 2}, Wheel{"36-1 at 10000 Hz", 10000, 36, 1}}) {
        const WheelResult r = ReadWheel(wheel.Rate, wheel.Positions, wheel.Missing, true, {},
                                        3000.0, 60.0, spiky, 100.0);
        std::printf("| %s | %lld | %lld (%+lld) | %lld | %lld | %.1f | %d of %d |\n", wheel.Name,
                    static_cast<long long>(r.Passed), static_cast<long long>(r.Counted),
                    static_cast<long long>(r.Counted - r.Passed), static_cast<long long>(r.Lost),
                    static_cast<long long>(r.Extra), r.SteadyWorstPpm, r.SteadyMarked,
                    r.SteadyRows);
    }

    std::printf("\nSteady 1500 RPM, 60 s, no spikes, read as the 60-2 wheel and as 58 impulses a "
                "revolution (whole revolutions):\n\n");
    std::printf("| Read as | Steady: worst (ppm, goal 50) | Steady rows marked steady |\n");
    std::printf("|---|---:|---:|\n");
    std::vector<Segment> hold = {{0.0, 60.0, true}};
    for (const bool wheelMode : {true, false}) {
        const WheelResult r = ReadWheel(22050, 60, 2, wheelMode, {}, 1500.0, 60.0, hold, 0.0);
        std::printf("| %s | %.1f | %d of %d |\n",
                    wheelMode ? "wheel 60-2" : "58 impulses a revolution", r.SteadyWorstPpm,
                    r.SteadyMarked, r.SteadyRows);
    }

    std::printf("\n1200 RPM, one impulse a revolution, 60 s:\n\n");
    std::printf("| Sensor | Lost counted | Extra counted | Steady rows: worst (ppm) | Wrong "
                "(> 100 ppm) and steady |\n");
    std::printf("|---|---:|---:|---:|---:|\n");
    const PulseResult lost = ReadFaultyTrain(37, 0);
    const PulseResult extra = ReadFaultyTrain(0, 37);
    std::printf("| misses one impulse in 37 (32 missed) | %lld | %lld | %.1f | %d of %d |\n",
                static_cast<long long>(lost.Lost), static_cast<long long>(lost.Extra),
                lost.SteadyWorstPpm, lost.WrongAndSteady, lost.Rows);
    std::printf("| one extra in 37 periods (32 extra) | %lld | %lld | %.1f | %d of %d |\n",
                static_cast<long long>(extra.Lost), static_cast<long long>(extra.Extra),
                extra.SteadyWorstPpm, extra.WrongAndSteady, extra.Rows);
    return 0;
}
