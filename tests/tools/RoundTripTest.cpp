// generate writes the signal a sensor would give; analyse must read the same speed back.

#include "tests/tools/CliTestSupport.h"

#include "signal/TestSignal.h"

#include <sndfile.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct RoundTripCase {
    const char* Name;
    double Rpm;
    int Ppr;
    const char* Shape;
    double Amplitude;
    double Noise;
    double Jitter;
    bool Steady;              // expected verdict of every block
    bool Overload;            // expected verdict of every block
    double RelativeTolerance; // of the RPM; the analysis resolves about one sample per window
};

class RoundTrip : public CliTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, AnalysingAGeneratedSignalGivesItsSpeedBack) {
    const RoundTripCase& c = GetParam();
    const std::string wav = Path("signal.wav");
    const CliResult generated = RunCliInProcess(
        {"generate", wav, "--rpm", std::to_string(c.Rpm), "--ppr", std::to_string(c.Ppr), "--shape",
         c.Shape, "--amplitude", std::to_string(c.Amplitude), "--noise", std::to_string(c.Noise),
         "--jitter", std::to_string(c.Jitter), "--seconds", "3"});
    ASSERT_EQ(generated.ExitCode, 0) << generated.Err;
    EXPECT_EQ(generated.Err, "");

    const CliResult analysed =
        RunCliInProcess({"analyse", wav, "--ppr", std::to_string(c.Ppr), "--format", "csv"});
    ASSERT_EQ(analysed.ExitCode, 0) << analysed.Err;
    const std::vector<CsvRow> rows = ParseCsv(analysed.Out);
    // 3 s is 66150 samples: eight whole blocks and 614 samples over.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(analysed.Err, "note: final partial block of 614 samples (0.028 s) not analysed\n");
    const double tolerance = 1.0 + c.Rpm * c.RelativeTolerance;
    for (const CsvRow& row : rows) {
        SCOPED_TRACE("block " + row.at("block"));
        EXPECT_NEAR(std::stod(row.at("rpm")), c.Rpm, tolerance);
        EXPECT_NEAR(std::stod(row.at("frequency_hz")), c.Rpm * c.Ppr / 60.0,
                    tolerance * c.Ppr / 60.0 + 0.001);
        EXPECT_EQ(row.at("steady"), c.Steady ? "true" : "false");
        EXPECT_EQ(row.at("overload"), c.Overload ? "true" : "false");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RoundTrip,
    ::testing::Values(
        RoundTripCase{"Sine1500RpmTwoImpulses", 1500, 2, "sine", 10000, 0, 0, true, false, 0.001},
        RoundTripCase{"Sine900RpmOneImpulse", 900, 1, "sine", 10000, 0, 0, true, false, 0.001},
        RoundTripCase{"Square3000Rpm", 3000, 1, "square", 8000, 0, 0, true, false, 0.001},
        RoundTripCase{"Pulse12000RpmFourImpulses", 12000, 4, "pulse", 8000, 0, 0, true, false,
                      0.001},
        RoundTripCase{"Square45000RpmSixImpulses", 45000, 6, "square", 8000, 0, 0, true, false,
                      0.001},
        RoundTripCase{"Square100000Rpm", 100000, 1, "square", 8000, 0, 0, true, false, 0.001},
        RoundTripCase{"SevenImpulsesBeyondTheWindowsSelector", 1000, 7, "sine", 10000, 0, 0, true,
                      false, 0.001},
        RoundTripCase{"HundredImpulses", 60, 100, "square", 8000, 0, 0, true, false, 0.001},
        RoundTripCase{"NoisySine", 2400, 3, "sine", 10000, 200, 0, true, false, 0.002},
        RoundTripCase{"NoisyPulse", 6000, 5, "pulse", 8000, 300, 0, true, false, 0.002},
        RoundTripCase{"SlightJitterStaysSteady", 3000, 2, "square", 8000, 0, 0.005, true, false,
                      0.005},
        RoundTripCase{"StrongJitterIsUnsteady", 3000, 1, "square", 8000, 0, 0.2, false, false, 0.1},
        RoundTripCase{"BelowTenImpulsesPerSecondIsUnsteady", 540, 1, "square", 8000, 0, 0, false,
                      false, 0.01},
        RoundTripCase{"LoudSignalIsOverloadedButMeasured", 3000, 1, "square", 20000, 0, 0, true,
                      true, 0.001}),
    [](const auto& info) { return std::string(info.param.Name); });

// A file analysed at another rate or from another channel than capture would deliver.
struct RecordingCase {
    const char* Name;
    const char* File;
    int SampleRate;
    int Channels;
    int Channel; // 1-based, the one analysed
};

// Channel k of every fixture carries its own speed, so the wrong channel cannot pass.
constexpr double kChannelHz[] = {50.0, 120.0, 75.0};

class Recordings : public CliTest, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(Recordings, SelectedChannelIsResampledAndCutIntoBlocks) {
    const RecordingCase& c = GetParam();
    const int frames = c.SampleRate * 3; // 3 s: eight blocks at 22050 Hz
    std::vector<std::int16_t> interleaved(static_cast<std::size_t>(frames * c.Channels));
    for (int channel = 0; channel < c.Channels; ++channel) {
        PulseTrainSettings settings;
        settings.FrequencyHz = kChannelHz[channel];
        settings.Shape = channel == 1 ? PulseShape::Square : PulseShape::Sine;
        settings.Amplitude = 8000;
        settings.SampleRate = c.SampleRate;
        PulseTrainGenerator generator(settings);
        std::vector<std::int16_t> mono(static_cast<std::size_t>(frames));
        generator.Generate(mono);
        for (int i = 0; i < frames; ++i) {
            interleaved[static_cast<std::size_t>(i * c.Channels + channel)] =
                mono[static_cast<std::size_t>(i)];
        }
    }
    WriteRecording(Path(c.File), c.SampleRate, c.Channels, interleaved);

    const CliResult result =
        RunCliInProcess({"analyse", Path(c.File).string(), "--channel", std::to_string(c.Channel)});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const std::vector<std::string> lines = SplitLines(result.Out);
    ASSERT_GE(lines.size(), 9u);
    const double expectedRpm = kChannelHz[c.Channel - 1] * 60.0;
    for (int block = 0; block < 8; ++block) {
        std::istringstream row(lines[static_cast<std::size_t>(block + 1)]);
        int index = -1;
        double start = 0;
        double rpm = 0;
        double frequency = 0;
        std::string steady;
        row >> index >> start >> rpm >> frequency >> steady;
        EXPECT_EQ(index, block);
        EXPECT_NEAR(rpm, expectedRpm, 1.0 + expectedRpm * 0.001) << lines[block + 1];
        EXPECT_EQ(steady, "yes") << lines[block + 1];
    }
    EXPECT_EQ(lines[9], "") << "eight blocks, then the summary";
    EXPECT_NE(result.Out.find("blocks:    8 analysed (8 steady, 0 unsteady, 0 overloaded)"),
              std::string::npos)
        << result.Out;
    const bool resampled = result.Out.find("resampled to 22050 Hz") != std::string::npos;
    EXPECT_EQ(resampled, c.SampleRate != 22050) << result.Out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Recordings,
    ::testing::Values(RecordingCase{"Wav44100StereoFirstChannel", "stereo.wav", 44100, 2, 1},
                      RecordingCase{"Wav44100StereoSecondChannel", "stereo.wav", 44100, 2, 2},
                      RecordingCase{"Flac48000Mono", "mono.flac", 48000, 1, 1},
                      RecordingCase{"Aiff11025Mono", "mono.aiff", 11025, 1, 1},
                      RecordingCase{"Wav1000MonoFarBelow", "slow.wav", 1000, 1, 1},
                      RecordingCase{"Wav192000StereoFarAbove", "fast.wav", 192000, 2, 2},
                      RecordingCase{"Wav22050ThirdOfThreeChannels", "three.wav", 22050, 3, 3}),
    [](const auto& info) { return std::string(info.param.Name); });

// generate writes the format its file's name asks for, and analyse reads the same speed back
// from each (the lossless ones give the WAV's rows exactly).
struct FormatCase {
    const char* Name;
    const char* File;
    int Container; // libsndfile's SF_FORMAT_*
    const char* Written;
    bool Lossless;
};

class GenerateFormats : public CliTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(GenerateFormats, WriteWhatTheNameAsksFor) {
    const FormatCase& c = GetParam();
    const std::vector<std::string> signal{"--rpm",          "1500",    "--ppr",   "2",
                                          "--seconds",      "3",       "--shape", "square",
                                          "--band-limited", "--noise", "30"};
    const auto generate = [&](const std::string& path) {
        std::vector<std::string> args{"generate", path};
        args.insert(args.end(), signal.begin(), signal.end());
        return RunCliInProcess(args);
    };
    ASSERT_EQ(generate(Path("reference.wav").string()).ExitCode, 0);
    const std::string path = Path(c.File).string();
    const CliResult generated = generate(path);
    ASSERT_EQ(generated.ExitCode, 0) << generated.Err;
    EXPECT_NE(generated.Out.find(std::string("(66150 samples, ") + c.Written + " mono 22050 Hz)"),
              std::string::npos)
        << generated.Out;

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_close(file);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.Container);
    EXPECT_EQ(info.frames, 66150);

    const auto rows = [](const std::string& recording) {
        const CliResult analysed =
            RunCliInProcess({"analyse", recording, "--ppr", "2", "--format", "csv"});
        EXPECT_EQ(analysed.ExitCode, 0) << analysed.Err;
        return ParseCsv(analysed.Out);
    };
    const std::vector<CsvRow> reference = rows(Path("reference.wav").string());
    const std::vector<CsvRow> read = rows(path);
    if (c.Lossless) {
        EXPECT_EQ(read, reference);
    } else {
        ASSERT_EQ(read.size(), reference.size());
        for (const CsvRow& row : read) {
            EXPECT_NEAR(std::stod(row.at("rpm")), 1500.0, 2.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, GenerateFormats,
    ::testing::Values(FormatCase{"Flac", "g.flac", SF_FORMAT_FLAC, "16-bit FLAC", true},
                      FormatCase{"Aiff", "g.aiff", SF_FORMAT_AIFF, "16-bit AIFF", true},
                      FormatCase{"Aif", "g.AIF", SF_FORMAT_AIFF, "16-bit AIFF", true},
                      FormatCase{"Ogg", "g.ogg", SF_FORMAT_OGG, "Ogg Vorbis", false},
                      FormatCase{"WavWithoutExtension", "g", SF_FORMAT_WAV, "16-bit", true}),
    [](const auto& info) { return std::string(info.param.Name); });

// --amplitude is the pulse's peak; what AC coupling, hum or noise add beyond full scale is
// clipped as a converter would clip it, and the user is told how much. The signal itself is
// what the generator makes, unchanged.
struct ClipCase {
    const char* Name;
    std::vector<std::string> Options;
    PulseTrainSettings Settings; // the same signal, for the generator itself
    const char* Warning;         // start of the warning; empty: none
};

PulseTrainSettings Signal(PulseShape shape, double amplitude, double acHz, double noise) {
    PulseTrainSettings settings;
    settings.FrequencyHz = 25.0;
    settings.Shape = shape;
    settings.Amplitude = amplitude;
    settings.AcCornerHz = acHz;
    settings.NoiseSigma = noise;
    return settings;
}

class GenerateClipping : public CliTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(GenerateClipping, IsToldNotHidden) {
    const ClipCase& c = GetParam();
    const std::string path = Path("signal.wav").string();
    std::vector<std::string> args{"generate", path, "--rpm", "1500", "--seconds", "2"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    const CliResult result = RunCliInProcess(args);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    if (std::string(c.Warning).empty()) {
        EXPECT_EQ(result.Err, "");
    } else {
        EXPECT_EQ(result.Err.rfind(c.Warning, 0), 0u) << result.Err;
        EXPECT_EQ(result.Err.find('\n'), result.Err.size() - 1) << "one line: " << result.Err;
    }

    std::vector<std::int16_t> expected(44100);
    PulseTrainGenerator(c.Settings).Generate(expected);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<std::int16_t> written(44100);
    EXPECT_EQ(sf_read_short(file, written.data(), 44100), 44100);
    sf_close(file);
    EXPECT_EQ(written, expected) << "the signal as the generator makes it";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, GenerateClipping,
    ::testing::Values(ClipCase{"AcCoupledAbovePeak",
                               {"--amplitude", "20000", "--ac-hz", "10", "--shape", "square"},
                               Signal(PulseShape::Square, 20000, 10, 0),
                               "warning: "},
                      ClipCase{"NoisyFullScale",
                               {"--amplitude", "32767", "--noise", "2000", "--shape", "square"},
                               Signal(PulseShape::Square, 32767, 0, 2000),
                               "warning: "},
                      ClipCase{"FullScalePulseWithin",
                               {"--amplitude", "32767", "--shape", "pulse"},
                               Signal(PulseShape::Pulse, 32767, 0, 0),
                               ""},
                      ClipCase{"AcCoupledWithin",
                               {"--amplitude", "10000", "--ac-hz", "10", "--shape", "square"},
                               Signal(PulseShape::Square, 10000, 10, 0),
                               ""}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
