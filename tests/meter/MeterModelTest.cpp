// The meter's logic without widgets: what the readout shows for the tracker's readings of real
// signals, the statistics, hold, alarms and the ending, and the settings as stored and as the
// command line overrides them.
#include "meter/model/MeterModel.h"
#include "meter/model/MeterSettings.h"

#include "measure/SpeedTracker.h"
#include "signal/TestSignal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The tracker's readings of `seconds` of a band-limited square wave at `rpm`, with noise.
std::vector<std::pair<Reading, std::int64_t>> Readings(double rpm, double noise, double seconds,
                                                       std::int32_t ppr = 1) {
    // The generator is set in cycles a second, so rpm × ppr / 60 gives the impulse rate: 1500 RPM
    // at one impulse a revolution is 25 Hz, one square cycle each revolution.
    PulseTrainSettings signal;
    signal.FrequencyHz = rpm * ppr / 60.0;
    signal.Shape = PulseShape::Square;
    signal.BandLimited = true;
    signal.NoiseSigma = noise;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * signal.SampleRate));
    PulseTrainGenerator(signal).Generate(samples);
    SpeedTrackerSettings settings;
    settings.ImpulsesPerRevolution = ppr;
    SpeedTracker tracker(settings);
    std::vector<std::pair<Reading, std::int64_t>> readings;
    // Each reading is paired with the tracker's edge count at the moment it is handed out, which
    // is the impulse count MeterModel::Add takes alongside it.
    tracker.FeedAll(samples, [&](const Reading& reading) {
        readings.emplace_back(reading, tracker.EdgeCount());
    });
    return readings;
}

// Counts the characters after the decimal point: "1500.25" has its point at index 4 of 7
// characters, so 7 − 4 − 1 = 2; a figure without a point has none.
int ShownDecimals(const std::string& figure) {
    const auto point = figure.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(figure.size() - point - 1);
}

// A steady measured reading for one impulse a revolution, so the frequency is rpm / 60; it stands
// for tracker output without running the tracker.
Reading Measured(double rpm, bool steady = true) {
    Reading reading;
    reading.Rpm = rpm;
    reading.FrequencyHz = rpm / 60.0;
    reading.Steady = steady;
    reading.Source = SpeedSource::Measured;
    reading.Periods = 10;
    return reading;
}

TEST(MeterModel, DecimalsAreWhatTheResolutionLeavesMeaningful) {
    struct Case {
        double Resolution;
        int Decimals;
    };
    // Finer resolution gives more decimals up to three and never more: 1e-9 still gives 3, and a
    // resolution of zero also gives 3 rather than failing.
    for (const Case c : {Case{5.0, 0}, Case{0.5, 0}, Case{0.09, 1}, Case{0.005, 2}, Case{1e-4, 3},
                         Case{1e-9, 3}, Case{0.0, 3}}) {
        EXPECT_EQ(DecimalsFor(c.Resolution), c.Decimals) << c.Resolution;
    }
}

TEST(MeterModel, ACleanSignalShowsMoreDecimalsThanANoisyOne) {
    // Each run builds a fresh model over 6 s of 1500 RPM, so the decimals shown depend only on how
    // much the readings scatter at that noise level.
    const auto decimalsOf = [](double noise) {
        MeterModel model(MeterSettings{});
        model.Start(22050);
        for (const auto& [reading, impulses] : Readings(1500.0, noise, 6.0)) {
            model.Add(reading, impulses);
        }
        return ShownDecimals(model.Display().Rpm);
    };
    // Noise sigma 20 against 2000 on the same signal: the clean run must reach two decimals and
    // the noisy one must show fewer.
    const int clean = decimalsOf(20.0);
    const int noisy = decimalsOf(2000.0);
    EXPECT_GE(clean, 2);
    EXPECT_LT(noisy, clean);
}

TEST(MeterModel, HissIsNoSignalNotASpeed) {
    MeterModel model(MeterSettings{});
    model.Start(22050);
    PulseTrainSettings hiss;
    hiss.Amplitude = 0.0;
    hiss.NoiseSigma = 300.0;
    // Five seconds of noise alone at sigma 300; every reading the tracker hands out must leave the
    // readout saying no signal, with no frequency and no verdict.
    std::vector<std::int16_t> samples(22050 * 5);
    PulseTrainGenerator(hiss).Generate(samples);
    SpeedTracker tracker(SpeedTrackerSettings{});
    tracker.FeedAll(samples, [&](const Reading& reading) {
        model.Add(reading, tracker.EdgeCount());
        const MeterDisplay shown = model.Display();
        EXPECT_EQ(shown.Rpm, "no signal") << reading.StartSeconds;
        EXPECT_EQ(shown.Frequency, "");
        EXPECT_EQ(shown.Judged, Verdict::None);
    });
}

TEST(MeterModel, StatisticsRevolutionsAndSurfaceSpeed) {
    MeterSettings settings;
    settings.ImpulsesPerRevolution = 2;
    settings.Diameter = 100.0; // mm: 0.314 m a revolution
    MeterModel model(settings);
    model.Start(22050);
    Reading none;
    // A reading left at its defaults carries no speed: it must count towards neither the minimum,
    // maximum nor mean, so (1000 + 1200 + 1100) / 3 = 1100.
    model.Add(none, 0);
    model.Add(Measured(1000.0), 20);
    model.Add(Measured(1200.0), 40);
    model.Add(Measured(1100.0), 61);
    MeterDisplay shown = model.Display();
    EXPECT_EQ(std::stod(shown.Minimum), 1000.0);
    EXPECT_EQ(std::stod(shown.Maximum), 1200.0);
    EXPECT_EQ(std::stod(shown.Mean), 1100.0) << "readings without a speed do not count";
    // With two impulses a revolution, 61 impulses are 30.5 revolutions, shown as the whole number
    // 30.
    EXPECT_EQ(shown.Revolutions, "30");
    // Shown to the decimals the readings' scatter allows: none here.
    EXPECT_NEAR(std::stod(shown.SurfaceSpeed), 345.575, 0.5) << shown.SurfaceSpeed;
    EXPECT_NE(shown.SurfaceSpeed.find(" m/min"), std::string::npos);

    // Reset clears the statistics but not the impulse count: 80 impulses at two a revolution now
    // show 40.
    model.Reset();
    model.Add(Measured(900.0), 80);
    shown = model.Display();
    EXPECT_EQ(std::stod(shown.Minimum), 900.0);
    EXPECT_EQ(std::stod(shown.Maximum), 900.0);
    EXPECT_EQ(shown.Revolutions, "40") << "revolutions keep counting through a reset";

    settings.DiameterUnit = LengthUnit::Inches;
    settings.Diameter = 4.0; // 1.047 ft a revolution
    model.Configure(settings);
    model.Add(Measured(1000.0), 90);
    // π × 4 in ≈ 12.566 in ≈ 1.0472 ft, and 1000 RPM × 1.0472 ≈ 1047.2 ft/min; a mean with the 900
    // RPM reading before it would give about 994.8, so the figure follows the 1000 RPM reading
    // alone.
    EXPECT_NEAR(std::stod(model.Display().SurfaceSpeed), 1047.2, 0.5);
    EXPECT_NE(model.Display().SurfaceSpeed.find(" ft/min"), std::string::npos);
}

TEST(MeterModel, HoldFreezesTheFiguresWhileMeasuringGoesOn) {
    MeterModel model(MeterSettings{});
    model.Start(22050);
    model.Add(Measured(1000.0), 10);
    // While held, the 2000 RPM reading still goes into the statistics, but the shown figures and
    // revolutions stay at their values from before the hold.
    model.Hold(true);
    model.Add(Measured(2000.0), 30);
    EXPECT_TRUE(model.Display().Held);
    EXPECT_EQ(std::stod(model.Display().Rpm), 1000.0);
    EXPECT_EQ(model.Display().Revolutions, "10");
    // Releasing the hold shows the latest reading at once, and the maximum proves the held reading
    // was counted.
    model.Hold(false);
    EXPECT_FALSE(model.Display().Held);
    EXPECT_EQ(std::stod(model.Display().Rpm), 2000.0);
    EXPECT_EQ(std::stod(model.Display().Maximum), 2000.0) << "measured while held";
}

TEST(MeterModel, AlarmsNameTheirLimit) {
    MeterSettings settings;
    settings.LowLimitRpm = 1000.0;
    settings.HighLimitRpm = 3000.0;
    MeterModel model(settings);
    model.Start(22050);
    struct Case {
        double Rpm;
        MeterAlarm Alarm;
        const char* Status;
    };
    // The limits are inclusive: exactly 1000 and exactly 3000 raise no alarm, while 999 and 3000.5
    // do. The same model runs through every case, so an alarm also has to clear once the speed
    // comes back within the limits.
    for (const Case c : {Case{999.0, MeterAlarm::BelowLow, "Below the low limit of 1000 RPM"},
                         Case{1000.0, MeterAlarm::None, ""}, Case{3000.0, MeterAlarm::None, ""},
                         Case{3000.5, MeterAlarm::AboveHigh, "Above the high limit of 3000 RPM"}}) {
        model.Add(Measured(c.Rpm), 0);
        EXPECT_EQ(model.Display().Alarm, c.Alarm) << c.Rpm;
        EXPECT_EQ(model.Display().Status, c.Status) << c.Rpm;
    }
    // A reading without a speed clears the alarm rather than counting as below the low limit.
    model.Add(Reading{}, 0);
    EXPECT_EQ(model.Display().Alarm, MeterAlarm::None) << "no signal is told as such";
}

TEST(MeterModel, TheReadoutSaysWhyMeasuringEnded) {
    struct Case {
        MeterEnd Why;
        const char* Readout;
        const char* Status;
    };
    for (const Case c : {Case{MeterEnd::Stopped, "Stopped", "Measuring stopped"},
                         Case{MeterEnd::InputLost, "Input lost",
                              "Measuring ended: the sound input 'USB Audio' went away"},
                         Case{MeterEnd::Failed, "Error", "the sound server does not answer"}}) {
        MeterModel model(MeterSettings{});
        model.Start(48000);
        model.Add(Measured(1500.0), 10);
        model.Hold(true);
        // Only a lost input wraps its message in "Measuring ended: ", a failure shows the message
        // bare, and Stopped ignores it. Ending also drops the hold, and the readout shows the
        // reason instead of the last 1500 RPM figure.
        model.End(c.Why, c.Why == MeterEnd::InputLost ? "the sound input 'USB Audio' went away"
                                                      : "the sound server does not answer");
        const MeterDisplay shown = model.Display();
        EXPECT_EQ(shown.Rpm, c.Readout) << "not the last figure";
        EXPECT_EQ(shown.Status, c.Status);
        EXPECT_FALSE(shown.Measuring);
        EXPECT_FALSE(shown.Held);
        EXPECT_EQ(std::stod(shown.Maximum), 1500.0) << "the statistics stay to be read";
    }
}

TEST(MeterSettings, StoredSettingsComeBackAndBadOnesFallBackToDefaults) {
    MeterSettings settings;
    settings.Input = "alsa_input.usb-Line_In";
    settings.Channel = 2;
    settings.ImpulsesPerRevolution = 60;
    settings.ClockPpm = -62.5;
    settings.Diameter = 2.5;
    settings.DiameterUnit = LengthUnit::Inches;
    settings.LowLimitRpm = 100.0;
    settings.HighLimitRpm = 4000.0;
    settings.TrendMinutes = 60;
    std::vector<std::string> problems;
    // Every stored field round-trips: reading the stored map back reports no problems and stores
    // to the same map again.
    const MeterSettings back = SettingsFromStore(StoredSettings(settings), problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(StoredSettings(back), StoredSettings(settings));

    std::map<std::string, std::string> edited = StoredSettings(settings);
    edited["ppr"] = "5000";
    edited["trend_minutes"] = "7";
    edited["high_limit_rpm"] = "50"; // below the low limit
    // The same problems vector is reused, so the count of three below holds only because the round
    // trip above added nothing.
    const MeterSettings repaired = SettingsFromStore(edited, problems);
    // 5000 is outside 1 to 4096, so ppr falls back to 1; 7 trend minutes becomes 10; a high limit
    // of 50 below the low limit of 100 is dropped to 0 while the low limit is kept.
    EXPECT_EQ(repaired.ImpulsesPerRevolution, 1);
    EXPECT_EQ(repaired.TrendMinutes, 10);
    EXPECT_EQ(repaired.HighLimitRpm, 0.0);
    EXPECT_EQ(repaired.LowLimitRpm, 100.0);
    ASSERT_EQ(problems.size(), 3u);
    // The problems come in a fixed order, with ppr's first.
    EXPECT_NE(problems[0].find("ppr must be from 1 to 4096"), std::string::npos) << problems[0];
}

TEST(MeterSettings, CommandLineOverridesTheStoredSettings) {
    struct Case {
        std::vector<std::string> Arguments;
        std::string Error; // empty: accepted
    };
    const std::vector<Case> cases = {
        {{"--ppr", "4", "--clock-ppm", "+148.7", "--channel=2", "--input", "Line In"}, ""},
        {{"--log", "run.csv", "--start"}, ""},
        {{"--ppr", "0"}, "--ppr: must be from 1 to 4096, not 0"},
        {{"--ppr", "two"}, "--ppr: 'two' is not a whole number"},
        {{"--clock-ppm", "200000"}, "--clock-ppm: must be from -100000 to 100000 ppm, not 200000"},
        {{"--channel", "3"}, "--channel: must be from 1 to 2, not 3"},
        {{"--input"}, "--input needs a value"},
        {{"--speed", "9"}, "unknown option '--speed' (see velmorant-meter --help)"},
    };
    // Each case starts from fresh settings, so one case's changes cannot affect the next; only the
    // error text is checked here.
    for (const Case& c : cases) {
        MeterSettings settings;
        const MeterCommandLine line = ApplyCommandLine(c.Arguments, settings);
        EXPECT_EQ(line.Error, c.Error) << c.Arguments.front();
    }
    MeterSettings settings;
    // The two accepted cases combined: a leading plus sign on the ppm and the "--channel=2" form
    // both parse, and --log and --start go into the returned command line, not into the settings.
    const MeterCommandLine line =
        ApplyCommandLine({"--ppr", "4", "--clock-ppm", "+148.7", "--channel=2", "--input",
                          "Line In", "--log", "run.csv", "--start"},
                         settings);
    EXPECT_EQ(settings.ImpulsesPerRevolution, 4);
    EXPECT_EQ(settings.ClockPpm, 148.7);
    EXPECT_EQ(settings.Channel, 2);
    EXPECT_EQ(settings.Input, "Line In");
    EXPECT_EQ(line.LogPath, "run.csv");
    EXPECT_TRUE(line.Start);
}

} // namespace
