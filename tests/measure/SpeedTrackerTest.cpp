// The speed tracker on signals as a sound card delivers them (band-limited edges, AC coupling,
// hum, noise), all from the reference generator: the accuracy each kind of signal must reach,
// the rules for shafts that slow down and stop, and that the way a signal is split into chunks
// changes nothing.
#include "measure/SpeedTracker.h"
#include "signal/TestSignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr double kIntervalSeconds = 8192.0 / 22050.0;

std::vector<std::int16_t> Generate(const PulseTrainSettings& settings, double seconds) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * settings.SampleRate));
    PulseTrainGenerator(settings).Generate(samples);
    return samples;
}

std::vector<Reading> Track(std::span<const std::int16_t> samples,
                           const SpeedTrackerSettings& settings, std::size_t chunk = 4096) {
    SpeedTracker tracker(settings);
    std::vector<Reading> readings;
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        tracker.FeedAll(samples.subspan(at, std::min(chunk, samples.size() - at)),
                        [&](const Reading& reading) { readings.push_back(reading); });
    }
    return readings;
}

// A sensor's square wave as the card delivers it: 20000 from low to high, 40 dB SNR.
PulseTrainSettings Sensor(double frequencyHz) {
    PulseTrainSettings settings;
    settings.FrequencyHz = frequencyHz;
    settings.Shape = PulseShape::Square;
    settings.BandLimited = true;
    settings.NoiseSigma = 200.0;
    return settings;
}

double Ppm(double measured, double truth) {
    return (measured / truth - 1.0) * 1e6;
}

struct SignalCase {
    std::string Name;
    std::function<void(PulseTrainSettings&)> Impair;
    double FrequencyHz; // impulse rate
    std::int32_t Ppr;
    double Seconds;
    double SkipSeconds; // readings before this are not judged
    double BoundPpm;
    double SteadyFromSeconds = 0.0; // steadiness needs three whole revolutions
};

std::ostream& operator<<(std::ostream& out, const SignalCase& c) {
    return out << c.Name;
}

class TrackerAccuracy : public testing::TestWithParam<SignalCase> {};

TEST_P(TrackerAccuracy, EveryReadingIsWithinItsBoundAndSteady) {
    const SignalCase& c = GetParam();
    PulseTrainSettings signal = Sensor(c.FrequencyHz);
    signal.ImpulsesPerRevolution = c.Ppr;
    c.Impair(signal);
    const auto samples = Generate(signal, c.Seconds);
    SpeedTrackerSettings settings;
    settings.SampleRate = signal.SampleRate;
    settings.ImpulsesPerRevolution = c.Ppr;
    const auto readings = Track(samples, settings);

    int judged = 0;
    int steady = 0;
    double worst = 0.0;
    for (const Reading& reading : readings) {
        if (reading.StartSeconds < c.SkipSeconds) {
            continue;
        }
        if (reading.StartSeconds >= c.SteadyFromSeconds) {
            ++judged;
            steady += reading.Steady ? 1 : 0;
        }
        const double error = Ppm(reading.FrequencyHz, c.FrequencyHz);
        worst = std::max(worst, std::abs(error));
        EXPECT_LE(std::abs(error), c.BoundPpm)
            << "reading " << reading.Index << " at " << reading.StartSeconds
            << " s: " << reading.FrequencyHz << " Hz";
        EXPECT_NEAR(reading.Rpm, reading.FrequencyHz * 60.0 / c.Ppr, 1e-9 * reading.Rpm);
        EXPECT_FALSE(reading.Overload);
    }
    ASSERT_GT(judged, 5);
    EXPECT_GE(steady, judged * 9 / 10) << "worst error " << worst << " ppm";
}

const SignalCase kSignals[] = {
    {"Clean47Hz", [](auto&) {}, 47.3, 1, 8, 1, 20},
    {"Slow2HzOnePerRevolution", [](auto&) {}, 2.0, 1, 12, 3, 20},
    // The impulse at 0 s comes before the noise estimate has settled; the third one after it
    // is at 6 s, the fourth (three whole revolutions) at 8 s.
    {"ThirtyRpmOneEveryTwoSeconds", [](auto&) {}, 0.5, 1, 16, 6, 100, 8},
    {"Fast2000Hz", [](auto&) {}, 2000.0, 1, 4, 1, 20},
    {"NarrowPulses1Percent",
     [](auto& s) {
         s.Shape = PulseShape::Pulse;
         s.DutyCycle = 0.01;
     },
     20.0, 1, 8, 1, 20},
    {"WidePulses99PercentAcCoupled2Hz",
     [](auto& s) {
         s.Shape = PulseShape::Pulse;
         s.DutyCycle = 0.99;
         s.AcCornerHz = 2.0;
     },
     200.0, 1, 6, 1, 20},
    {"SlowSquareAcCoupled50Hz", [](auto& s) { s.AcCornerHz = 50.0; }, 2.0, 1, 12, 3, 20},
    {"DcOffset", [](auto& s) { s.Offset = 8000.0; }, 123.4, 1, 6, 1, 20},
    {"FourMagnetsUneven", [](auto& s) { s.Uneven = 0.025; }, 100.0, 4, 6, 1, 20},
    {"SixStripsUneven", [](auto& s) { s.Uneven = 0.02; }, 300.0, 6, 6, 1, 20},
    // Still 40 dB above the noise at the end.
    {"AmplitudeFalling20dBIn10s",
     [](auto& s) {
         s.GainDbPerSecond = -2.0;
         s.NoiseSigma = 20.0;
     },
     50.0, 1, 10, 1, 20},
    {"At48kHz", [](auto& s) { s.SampleRate = 48000; }, 47.3, 1, 6, 1, 20},
    {"NegativeNarrowPulsesWithHum20Percent",
     [](auto& s) {
         s.Shape = PulseShape::Pulse;
         s.DutyCycle = 0.03;
         s.Polarity = PulsePolarity::Negative;
         s.HumFraction = 0.2;
     },
     37.0, 1, 10, 1, 200},
    {"Hum60HzAcCoupled",
     [](auto& s) {
         s.HumFraction = 0.2;
         s.HumHz = 60.0;
         s.AcCornerHz = 10.0;
     },
     25.0, 1, 10, 1, 200},
    {"Noise20dB", [](auto& s) { s.NoiseSigma = 2000.0; }, 50.0, 2, 10, 1, 200},
    {"NarrowPulsesNoise20dB",
     [](auto& s) {
         s.Shape = PulseShape::Pulse;
         s.DutyCycle = 0.2;
         s.NoiseSigma = 2000.0;
     },
     37.0, 1, 10, 1, 200},
};

INSTANTIATE_TEST_SUITE_P(Signals, TrackerAccuracy, testing::ValuesIn(kSignals),
                         [](const auto& info) { return info.param.Name; });

TEST(SpeedTracker, ReadingsDoNotDependOnHowTheSignalIsChunked) {
    for (const std::int32_t rate : {22050, 48000}) {
        PulseTrainSettings signal = Sensor(37.0);
        signal.SampleRate = rate;
        signal.HumFraction = 0.1;
        signal.NoiseSigma = 1000.0;
        signal.Jitter = 0.05;
        const auto samples = Generate(signal, 6.0);
        SpeedTrackerSettings settings;
        settings.SampleRate = rate;
        settings.ImpulsesPerRevolution = 2;
        const auto whole = Track(samples, settings, samples.size());
        ASSERT_EQ(whole.size(), static_cast<std::size_t>(6.0 / kIntervalSeconds));
        for (const std::size_t chunk : {1u, 7u, 8192u, 100000u}) {
            const auto chunked = Track(samples, settings, chunk);
            ASSERT_EQ(chunked.size(), whole.size()) << rate << " Hz, chunks of " << chunk;
            for (std::size_t k = 0; k < whole.size(); ++k) {
                const std::string where = std::to_string(rate) + " Hz, chunks of " +
                                          std::to_string(chunk) + ", reading " + std::to_string(k);
                EXPECT_EQ(chunked[k].FrequencyHz, whole[k].FrequencyHz) << where;
                EXPECT_EQ(chunked[k].Steady, whole[k].Steady) << where;
                EXPECT_EQ(chunked[k].Source, whole[k].Source) << where;
                EXPECT_EQ(chunked[k].Periods, whole[k].Periods) << where;
                EXPECT_EQ(chunked[k].Overload, whole[k].Overload) << where;
            }
        }
    }
}

TEST(SpeedTracker, ReadingsLineUpWithTheBlockAnalysisRows) {
    for (const std::int32_t rate : {22050, 44100, 48000, 8000}) {
        SpeedTrackerSettings settings;
        settings.SampleRate = rate;
        SpeedTracker tracker(settings);
        std::vector<std::int16_t> silence(static_cast<std::size_t>(rate) * 3);
        std::vector<Reading> readings;
        tracker.FeedAll(silence, [&](const Reading& r) { readings.push_back(r); });
        // Three seconds hold eight whole intervals of 8192 / 22050 s, the ninth is cut off.
        ASSERT_EQ(readings.size(), 8u) << rate << " Hz";
        for (std::size_t k = 0; k < readings.size(); ++k) {
            EXPECT_EQ(readings[k].Index, static_cast<std::int64_t>(k));
            EXPECT_DOUBLE_EQ(readings[k].StartSeconds, k * kIntervalSeconds);
            EXPECT_EQ(readings[k].FrequencyHz, 0.0);
            EXPECT_EQ(readings[k].Source, SpeedSource::None);
        }
    }
}

TEST(SpeedTracker, NoiseAloneMakesNoEdge) {
    for (const double sigma : {1.0, 30.0, 300.0, 3000.0}) {
        PulseTrainSettings noise;
        noise.Amplitude = 0.0;
        noise.NoiseSigma = sigma;
        noise.Seed = 7;
        const auto samples = Generate(noise, 60.0);
        SpeedTracker tracker({});
        tracker.FeedAll(samples, [&](const Reading& reading) {
            EXPECT_EQ(reading.FrequencyHz, 0.0) << "sigma " << sigma;
        });
        EXPECT_EQ(tracker.EdgeCount(), 0) << "sigma " << sigma;
    }
}

// Between impulses two seconds apart the signal is seconds of noise; the levels must hold so
// that none of it counts.
TEST(SpeedTracker, NoiseBetweenSlowImpulsesMakesNoEdge) {
    PulseTrainSettings signal = Sensor(0.5);
    signal.Shape = PulseShape::Pulse;
    signal.DutyCycle = 0.02;
    signal.NoiseSigma = 1000.0;
    const auto samples = Generate(signal, 20.0);
    SpeedTracker tracker({});
    tracker.FeedAll(samples, [](const Reading&) {});
    // Impulses begin at 0, 2, ..., 18 s; the first comes before the noise estimate settles.
    EXPECT_GE(tracker.EdgeCount(), 9);
    EXPECT_LE(tracker.EdgeCount(), 10);
}

// A shaft turning at 10 Hz stops dead at 4 s: the reading is held while the next impulse is
// not yet overdue, then falls as if an impulse came at the end of each interval, and reads 0
// once no impulse has come for the timeout.
TEST(SpeedTracker, StoppingShaftReadsFallingThenZero) {
    for (const double timeout : {10.0, 2.5}) {
        PulseTrainSettings signal = Sensor(10.0);
        // The last rising edge is at 3.9 s; from 3.97 s, in the low half, only noise: the
        // sensor sits low.
        auto samples = Generate(signal, 3.97);
        PulseTrainSettings rest;
        rest.Amplitude = 0.0;
        rest.Offset = -10000.0;
        rest.NoiseSigma = 200.0;
        rest.BandLimited = true;
        const auto still = Generate(rest, 16.0);
        samples.insert(samples.end(), still.begin(), still.end());

        SpeedTrackerSettings settings;
        settings.TimeoutSeconds = timeout;
        const auto readings = Track(samples, settings);
        const double lastEdge = 3.9;
        double previous = 1e9;
        for (const Reading& reading : readings) {
            const double end = reading.StartSeconds + kIntervalSeconds - 1.0 / kSampleRate;
            const std::string where = "timeout " + std::to_string(timeout) + " s, reading at " +
                                      std::to_string(reading.StartSeconds) + " s";
            if (reading.StartSeconds < 1.0 || end < lastEdge) {
                continue;
            }
            if (reading.StartSeconds <= lastEdge || end - lastEdge <= 0.1) {
                EXPECT_NEAR(reading.FrequencyHz, 10.0, 0.01) << where;
            } else if (end - lastEdge > timeout) {
                EXPECT_EQ(reading.Source, SpeedSource::None) << where;
                EXPECT_EQ(reading.FrequencyHz, 0.0) << where;
            } else {
                EXPECT_EQ(reading.Source, SpeedSource::Falling) << where;
                EXPECT_NEAR(reading.FrequencyHz, 1.0 / (end - lastEdge), 1e-3) << where;
                EXPECT_LT(reading.FrequencyHz, previous) << where;
                EXPECT_FALSE(reading.Steady) << where;
            }
            previous = reading.FrequencyHz;
        }
    }
}

// One impulse every two seconds: most intervals see none, and they repeat the last speed
// rather than falling, because the next impulse is not yet overdue.
TEST(SpeedTracker, SlowShaftHoldsItsReadingBetweenImpulses) {
    const auto samples = Generate(Sensor(0.5), 20.0);
    const auto readings = Track(samples, {});
    int held = 0;
    for (const Reading& reading : readings) {
        if (reading.StartSeconds < 5.0) {
            continue;
        }
        EXPECT_NE(reading.Source, SpeedSource::Falling) << reading.StartSeconds << " s";
        EXPECT_NE(reading.Source, SpeedSource::None) << reading.StartSeconds << " s";
        held += reading.Source == SpeedSource::Held ? 1 : 0;
    }
    EXPECT_GT(held, 30);
}

// 1000 to 3000 RPM in 10 s with two impulses per revolution: every reading within 1 % of the
// speeds during its interval, which a lost or doubled impulse would break.
TEST(SpeedTracker, RampIsFollowedWithoutDropoutOrDoubleCount) {
    const std::int32_t ppr = 2;
    const double from = 1000.0 * ppr / 60.0;
    const double to = 3000.0 * ppr / 60.0;
    PulseTrainSettings signal = Sensor(from);
    signal.Shape = PulseShape::Pulse;
    signal.DutyCycle = 0.3;
    signal.RampToHz = to;
    signal.RampSeconds = 10.0;
    const auto samples = Generate(signal, 12.0);
    SpeedTrackerSettings settings;
    settings.ImpulsesPerRevolution = ppr;
    const auto readings = Track(samples, settings);
    const auto rateAt = [&](double t) { return from + (to - from) * std::min(t, 10.0) / 10.0; };
    for (const Reading& reading : readings) {
        if (reading.StartSeconds < 1.0) {
            continue;
        }
        const double low = rateAt(reading.StartSeconds);
        const double high = rateAt(reading.StartSeconds + kIntervalSeconds);
        EXPECT_EQ(reading.Source, SpeedSource::Measured) << reading.StartSeconds << " s";
        EXPECT_GE(reading.FrequencyHz, low * 0.99) << reading.StartSeconds << " s";
        EXPECT_LE(reading.FrequencyHz, high * 1.01) << reading.StartSeconds << " s";
    }
}

TEST(SpeedTracker, ClockCorrectionAppliesToEveryReading) {
    // The card's clock runs 150 ppm fast: it reads every rate 150 ppm low.
    PulseTrainSettings signal = Sensor(60.0);
    signal.ClockPpm = 150.0;
    const auto samples = Generate(signal, 5.0);
    SpeedTrackerSettings corrected;
    corrected.ClockPpm = 150.0;
    const auto plain = Track(samples, {});
    const auto fixed = Track(samples, corrected);
    ASSERT_EQ(plain.size(), fixed.size());
    for (std::size_t k = 3; k < plain.size(); ++k) {
        EXPECT_NEAR(Ppm(plain[k].FrequencyHz, 60.0), -150.0, 20.0) << "reading " << k;
        EXPECT_NEAR(Ppm(fixed[k].FrequencyHz, 60.0), 0.0, 20.0) << "reading " << k;
        EXPECT_DOUBLE_EQ(fixed[k].FrequencyHz, plain[k].FrequencyHz * (1.0 + 150e-6));
    }
}

TEST(SpeedTracker, ReferenceToneMeasuresTheClockWithinOnePpm) {
    for (const double ppm : {-230.0, 0.0, 148.7}) {
        PulseTrainSettings tone = Sensor(1000.0);
        tone.Shape = PulseShape::Sine;
        tone.ClockPpm = ppm;
        const auto samples = Generate(tone, 10.0);
        SpeedTracker tracker({});
        tracker.FeedAll(samples, [](const Reading&) {});
        EXPECT_NEAR(ClockPpmFrom(1000.0, tracker.MeanFrequencyHz()), ppm, 1.0);
    }
}

TEST(SpeedTracker, SteadyWhenPeriodsAgreeNotWithJitter) {
    const auto share = [](double jitter) {
        PulseTrainSettings signal = Sensor(50.0);
        signal.Jitter = jitter;
        const auto readings = Track(Generate(signal, 10.0), {});
        int steady = 0;
        for (const Reading& reading : readings) {
            steady += reading.Steady ? 1 : 0;
        }
        return static_cast<double>(steady) / static_cast<double>(readings.size());
    };
    EXPECT_GT(share(0.0), 0.9);
    EXPECT_LT(share(0.15), 0.1);
}

TEST(SpeedTracker, ClippingIsOverloadAndStillMeasured) {
    PulseTrainSettings loud = Sensor(50.0);
    loud.Amplitude = 32767.0; // the converter's ringing goes past full scale
    const auto clipped = Track(Generate(loud, 3.0), {});
    PulseTrainSettings fine = Sensor(50.0);
    fine.Amplitude = 28000.0;
    const auto unclipped = Track(Generate(fine, 3.0), {});
    for (std::size_t k = 3; k < clipped.size(); ++k) {
        EXPECT_TRUE(clipped[k].Overload) << "reading " << k;
        EXPECT_NEAR(Ppm(clipped[k].FrequencyHz, 50.0), 0.0, 50.0) << "reading " << k;
        EXPECT_FALSE(unclipped[k].Overload) << "reading " << k;
    }
}

TEST(SpeedTracker, RejectsSettingsOutOfRange) {
    const std::vector<std::function<void(SpeedTrackerSettings&)>> bad = {
        [](auto& s) { s.SampleRate = 999; },
        [](auto& s) { s.SampleRate = 768001; },
        [](auto& s) { s.ImpulsesPerRevolution = 0; },
        [](auto& s) { s.ImpulsesPerRevolution = 4097; },
        [](auto& s) { s.ClockPpm = NAN; },
        [](auto& s) { s.ClockPpm = 100001.0; },
        [](auto& s) { s.TimeoutSeconds = 0.0; },
        [](auto& s) { s.TimeoutSeconds = INFINITY; },
        [](auto& s) {
            s.Wheel = {2, 1};
        },
        [](auto& s) {
            s.Wheel = {4097, 1};
        },
        [](auto& s) {
            s.Wheel = {60, 0};
        },
        [](auto& s) {
            s.Wheel = {60, 59};
        },
        [](auto& s) { s.Sensor = static_cast<SensorKind>(7); },
    };
    for (std::size_t k = 0; k < bad.size(); ++k) {
        SpeedTrackerSettings settings;
        bad[k](settings);
        EXPECT_THROW(SpeedTracker{settings}, std::invalid_argument) << "case " << k;
    }
}

// A pulse train whose sensor misses impulses or gives extra ones, from 1 to 6 impulses a
// revolution, slow and fast: every fault is counted, and no reading is both wrong and steady.
struct FaultCase {
    std::string Name;
    double FrequencyHz; // impulse rate
    std::int32_t Ppr;
    std::int64_t MissEvery, MissRun, ExtraEvery;
    double Seconds;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) {
    return out << c.Name;
}

class TrackerFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(TrackerFaults, EveryFaultCountedNoWrongReadingSteady) {
    const FaultCase& c = GetParam();
    PulseTrainSettings signal = Sensor(c.FrequencyHz);
    signal.Shape = PulseShape::Pulse;
    signal.DutyCycle = 0.25;
    signal.ImpulsesPerRevolution = c.Ppr;
    signal.Uneven = c.Ppr > 1 ? 0.02 : 0.0;
    signal.MissEvery = c.MissEvery;
    signal.MissRun = c.MissRun;
    signal.ExtraEvery = c.ExtraEvery;
    signal.ExtraAt = 0.55;
    const auto samples = Generate(signal, c.Seconds);
    SpeedTrackerSettings settings;
    settings.ImpulsesPerRevolution = c.Ppr;
    const auto readings = Track(samples, settings, 777);

    // Faults from the first one to one second before the end (the last needs the impulses
    // after it to be judged).
    const auto impulses = static_cast<std::int64_t>((c.Seconds - 1.0) * c.FrequencyHz);
    const std::int64_t missed = c.MissEvery > 0 ? (impulses + 1) / c.MissEvery * c.MissRun : 0;
    const std::int64_t extra = c.ExtraEvery > 0 ? (impulses + 1) / c.ExtraEvery : 0;
    std::int64_t lost = 0;
    std::int64_t dropped = 0;
    int right = 0;
    int judged = 0;
    for (const Reading& reading : readings) {
        lost += reading.LostImpulses;
        dropped += reading.ExtraImpulses;
        if (reading.Source != SpeedSource::Measured) {
            continue;
        }
        const double error = std::abs(reading.FrequencyHz / c.FrequencyHz - 1.0);
        if (reading.Steady) {
            EXPECT_LT(error, 1e-4) << "reading " << reading.Index << " at " << reading.StartSeconds
                                   << " s: " << reading.FrequencyHz;
        }
        if (reading.StartSeconds > 1.0) {
            ++judged;
            right += error < 1e-4 ? 1 : 0;
        }
    }
    EXPECT_NEAR(static_cast<double>(lost), static_cast<double>(missed), c.MissRun);
    EXPECT_NEAR(static_cast<double>(dropped), static_cast<double>(extra), 1.0);
    // The faults' revolutions are left out, not the speed: nearly every reading is right.
    EXPECT_GE(right, judged * 9 / 10) << right << " of " << judged;
}

const FaultCase kFaults[] = {
    // The 1200 RPM train of the report: one impulse a revolution, one missing, or one extra.
    {"OneLostAt1200Rpm", 20.0, 1, 37, 1, 0, 20},
    {"OneExtraAt1200Rpm", 20.0, 1, 0, 1, 37, 20},
    {"TwoLostInARowSlow", 2.0, 1, 9, 2, 0, 40},
    {"LostAndExtraFourMagnets", 100.0, 4, 301, 1, 207, 10},
    {"ThreeLostInARowSixStrips", 300.0, 6, 997, 3, 0, 10},
    {"ExtrasTwoMagnetsSlow", 4.0, 2, 0, 1, 11, 30},
    {"LostAndExtraThreeMagnetsFast", 600.0, 3, 1499, 1, 1003, 8},
    {"LostFiveMagnets", 50.0, 5, 113, 2, 0, 12},
};

INSTANTIATE_TEST_SUITE_P(Faults, TrackerFaults, testing::ValuesIn(kFaults),
                         [](const auto& info) { return info.param.Name; });

// VR sensors on toothed wheels, from the test signal: each reading within its bound of the
// wheel's mean speed over the reading's interval, no tooth lost, and steady at steady speed.
struct WheelCase {
    std::string Name;
    std::int32_t Positions, Missing;
    bool WheelMode; // else read with ImpulsesPerRevolution = its teeth
    std::int32_t SampleRate;
    std::vector<RatePoint> Rpm; // profile after the start, in RPM
    double StartRpm;
    double Seconds;
    double SpikesPerSecond;
    double BoundPpm;
};

std::ostream& operator<<(std::ostream& out, const WheelCase& c) {
    return out << c.Name;
}

class TrackerWheels : public testing::TestWithParam<WheelCase> {};

TEST_P(TrackerWheels, EveryToothCountedReadingsWithinBound) {
    const WheelCase& c = GetParam();
    PulseTrainSettings signal;
    signal.Shape = PulseShape::Vr;
    signal.SampleRate = c.SampleRate;
    signal.ImpulsesPerRevolution = c.Positions;
    signal.MissingTeeth = c.Missing;
    signal.FrequencyHz = c.StartRpm * c.Positions / 60.0;
    for (const RatePoint& point : c.Rpm) {
        signal.RateProfile.push_back({point.Seconds, point.Hz * c.Positions / 60.0});
    }
    // From 3000 at cranking, growing with speed; steady speeds without the strokes' ripple,
    // which cranking has.
    signal.Amplitude = std::min(32767.0, 3000.0 * c.StartRpm / 150.0);
    signal.BandLimited = true;
    signal.NoiseSigma = 30.0;
    signal.SpeedRipple = c.Rpm.empty() ? 0.0 : 0.05;
    signal.ToothWander = 0.2;
    signal.SpikesPerSecond = c.SpikesPerSecond;
    signal.SpikeHeight = 6000.0;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(c.Seconds * c.SampleRate));
    PulseTrainGenerator generator(signal);
    generator.Generate(samples);

    SpeedTrackerSettings settings;
    settings.SampleRate = c.SampleRate;
    settings.Sensor = SensorKind::Vr;
    if (c.WheelMode) {
        settings.Wheel = {c.Positions, c.Missing};
    } else {
        settings.ImpulsesPerRevolution = c.Positions - c.Missing;
    }
    const auto readings = Track(samples, settings, 1000);
    std::int64_t lost = 0;
    int measured = 0;
    int steady = 0;
    double worst = 0.0;
    bool measuring = false; // the reading before was measured: this one's span is its interval
    for (const Reading& reading : readings) {
        lost += reading.LostImpulses;
        const bool follows = measuring;
        measuring = reading.Source == SpeedSource::Measured;
        if (reading.StartSeconds < 1.5 || !measuring || !follows) {
            continue;
        }
        ++measured;
        steady += reading.Steady ? 1 : 0;
        // Whole revolutions (no wheel) cover more than the interval: judged against their span
        // at steady speed only.
        const double start = reading.StartSeconds;
        const double end = start + kIntervalSeconds;
        const double truth = (generator.PositionAt(end) - generator.PositionAt(start)) /
                             c.Positions / (end - start) * 60.0;
        const double error = std::abs(reading.Rpm / truth - 1.0) * 1e6;
        worst = std::max(worst, error);
        EXPECT_LE(error, c.BoundPpm)
            << "reading at " << start << " s: " << reading.Rpm << " RPM, truth " << truth;
        EXPECT_NEAR(reading.FrequencyHz, reading.Rpm / 60.0 * (c.Positions - c.Missing),
                    1e-9 * reading.FrequencyHz);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_GE(measured, static_cast<int>((c.Seconds - 2.5) / kIntervalSeconds)) << worst;
    if (c.Rpm.empty()) {
        EXPECT_GE(steady, measured * 9 / 10) << "worst " << worst << " ppm";
    }
}

const WheelCase kWheels[] = {
    {"Steady1500Rpm60Minus2", 60, 2, true, 22050, {}, 1500, 8, 0, 50},
    {"Steady1500RpmAsPpr58", 60, 2, false, 22050, {}, 1500, 8, 0, 50},
    {"Steady3000Rpm36Minus1At10kHz", 36, 1, true, 10000, {}, 3000, 8, 0, 50},
    {"Steady800Rpm24Minus1WithSpikes", 24, 1, true, 22050, {}, 800, 8, 50, 50},
    // Cranking, then a run-up into clipping: each reading within 0.5 % of the mean speed over
    // its interval. Ignition spikes: two a revolution at 300 RPM.
    {"RunUp60Minus2", 60, 2, true, 22050, {{2.0, 150}, {10.0, 6000}}, 150, 12, 10, 5000},
    {"RunUp36Minus1At10kHz", 36, 1, true, 10000, {{2.0, 150}, {10.0, 6000}}, 150, 12, 10, 5000},
};

INSTANTIATE_TEST_SUITE_P(Wheels, TrackerWheels, testing::ValuesIn(kWheels),
                         [](const auto& info) { return info.param.Name; });

TEST(SpeedTracker, WheelReadingsDoNotDependOnHowTheSignalIsChunked) {
    PulseTrainSettings signal;
    signal.Shape = PulseShape::Vr;
    signal.ImpulsesPerRevolution = 36;
    signal.MissingTeeth = 1;
    signal.FrequencyHz = 90.0;
    signal.RateProfile = {{1.0, 90.0}, {4.0, 900.0}};
    signal.BandLimited = true;
    signal.Amplitude = 3000.0;
    signal.NoiseSigma = 30.0;
    signal.SpikesPerSecond = 40.0;
    signal.SpikeHeight = 6000.0;
    const auto samples = Generate(signal, 5.0);
    SpeedTrackerSettings settings;
    settings.Sensor = SensorKind::Vr;
    settings.Wheel = {36, 1};
    const auto whole = Track(samples, settings, samples.size());
    for (const std::size_t chunk : {1u, 300u, 8192u}) {
        const auto chunked = Track(samples, settings, chunk);
        ASSERT_EQ(chunked.size(), whole.size()) << "chunks of " << chunk;
        for (std::size_t k = 0; k < whole.size(); ++k) {
            EXPECT_EQ(chunked[k].FrequencyHz, whole[k].FrequencyHz) << chunk << ", " << k;
            EXPECT_EQ(chunked[k].Steady, whole[k].Steady) << chunk << ", " << k;
            EXPECT_EQ(chunked[k].LostImpulses, whole[k].LostImpulses) << chunk << ", " << k;
            EXPECT_EQ(chunked[k].ExtraImpulses, whole[k].ExtraImpulses) << chunk << ", " << k;
        }
    }
}

} // namespace
