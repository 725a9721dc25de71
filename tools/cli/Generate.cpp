// `generate`: the signal a sensor would give, written as a sound file.
#include "measure/SpeedTracker.h"
#include "recording/SoundFileWriter.h"
#include "recording/StopRequest.h"
#include "signal/TestSignal.h"
#include "tools/cli/Command.h"
#include "tools/cli/ExitCodes.h"
#include "tools/cli/Options.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace {

constexpr const char* kHelp = R"(
Writes the signal a sensor would give at the given speed: --rpm x --ppr / 60 impulses per
second, below half the sample rate. Analysing the file gives the speed back within the
analysis's resolution.

What a real sensor, its cable and a sound card add, for testing with realistic signals:
--band-limited edges as a converter delivers them (rising over about two samples, with
ringing), --ac-hz the corner of the input capacitor's high-pass (2 to 50 Hz on most cards),
--hum mains hum as a fraction of the pulse height at --hum-hz, --polarity negative for pulses
that go down from a high level, --uneven magnets displaced from even spacing (0.025 with
--ppr 4 spaces them 4-5 % unevenly), --ramp-to a speed reached linearly over --ramp-seconds,
--clock-ppm a recording card whose clock runs that fast, --rate the file's sample rate.
--amplitude is the pulse's peak; where coupling, hum or noise push the signal beyond full scale,
it is clipped as a converter would clip it, and a warning says how many samples were.

OUT is written as 16-bit WAV, or as FLAC, Ogg Vorbis or AIFF when its name ends in .flac, .ogg,
.aiff or .aif; another extension is refused.
)";

constexpr double kUnbounded = std::numeric_limits<double>::max();

struct GenerateOptions {
    std::string OutPath;
    double Rpm = 0.0;      // revolutions per minute
    std::int32_t Ppr = 1;  // impulses per revolution
    double Seconds = 10.0; // length of the signal
    // Longest signal written: a day, which keeps a 16-bit WAV under its 4 GiB limit.
    static constexpr SettingRange<double> kSeconds{0.0, 86400.0, true};
    PulseShape Shape = PulseShape::Sine;
    double Amplitude = 10000.0; // peak, sample units
    double Noise = 0.0;         // Gaussian sigma, sample units
    double Jitter = 0.0;        // largest period deviation, fraction
    // What a real sensor and sound card add (signal/TestSignal.h).
    double Duty = 0.1;
    bool BandLimited = false;
    double AcCornerHz = 0.0; // 0: DC-coupled
    double Hum = 0.0;        // fraction of the pulse height
    double HumHz = 50.0;
    PulsePolarity Polarity = PulsePolarity::Positive;
    double Uneven = 0.0;    // magnets' displacement, fraction of their spacing
    double RampToRpm = 0.0; // 0: constant speed
    double RampSeconds = 0.0;
    double ClockPpm = 0.0; // the simulated card's clock error
    std::int32_t SampleRate = kSampleRate;
};

const char* ShapeName(PulseShape shape) {
    switch (shape) {
    case PulseShape::Sine:
        return "sine";
    case PulseShape::Square:
        return "square";
    case PulseShape::Pulse:
        return "pulse";
    }
    return "?";
}

// How the confirmation names what was written.
const char* TypeName(SoundFileType type) {
    switch (type) {
    case SoundFileType::Wav:
        return "16-bit";
    case SoundFileType::Flac:
        return "16-bit FLAC";
    case SoundFileType::Ogg:
        return "Ogg Vorbis";
    case SoundFileType::Aiff:
        return "16-bit AIFF";
    }
    return "?";
}

int RunGenerate(const GenerateOptions& options, std::ostream& out, std::ostream& err) {
    const std::optional<SoundFileType> type = SoundFileTypeOf(options.OutPath);
    if (!type) {
        throw CliError(kExitUsage, UnwritableTypeMessage(options.OutPath));
    }
    const double frequency = options.Rpm * options.Ppr / 60.0;
    const double rampTo = options.RampToRpm * options.Ppr / 60.0;
    const std::int32_t rate = options.SampleRate;
    // Sampling carries impulse rates only below half its rate.
    for (const auto& [option, rpm, hz] : {std::tuple{"--rpm", options.Rpm, frequency},
                                          std::tuple{"--ramp-to", options.RampToRpm, rampTo}}) {
        if (!(hz < rate / 2.0)) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "%s %g with --ppr %d gives %.1f impulses per second; %d Hz sampling "
                          "carries fewer than %g",
                          option, rpm, options.Ppr, hz, rate, rate / 2.0);
            throw CliError(kExitUsage, text);
        }
    }
    PulseTrainSettings settings;
    settings.FrequencyHz = frequency;
    settings.Shape = options.Shape;
    settings.Amplitude = options.Amplitude;
    settings.NoiseSigma = options.Noise;
    settings.Jitter = options.Jitter;
    settings.SampleRate = rate;
    settings.DutyCycle = options.Duty;
    settings.BandLimited = options.BandLimited;
    settings.AcCornerHz = options.AcCornerHz;
    settings.HumFraction = options.Hum;
    settings.HumHz = options.HumHz;
    settings.Polarity = options.Polarity;
    // Only the spacing of magnets needs the count; any --ppr stays valid without it.
    settings.ImpulsesPerRevolution = options.Uneven > 0.0 ? options.Ppr : 1;
    settings.Uneven = options.Uneven;
    settings.RampToHz = rampTo;
    settings.RampSeconds = options.RampSeconds;
    settings.ClockPpm = options.ClockPpm;
    std::unique_ptr<PulseTrainGenerator> generator;
    try {
        generator = std::make_unique<PulseTrainGenerator>(settings);
    } catch (const std::invalid_argument& error) {
        throw CliError(kExitUsage, std::string("cannot generate this signal: ") + error.what());
    }
    const auto total = static_cast<std::int64_t>(std::llround(options.Seconds * rate));
    if (total < 1) {
        throw CliError(kExitUsage, "--seconds is too small to give a single sample");
    }

    SoundFileWriter file(options.OutPath, rate, 1, SoundFileWriter::Commit::AtEnd);
    std::array<std::int16_t, kBlockSamples> chunk{};
    for (std::int64_t done = 0; done < total;) {
        if (StopRequested()) {
            throw CliError(kExitInterrupted, "interrupted");
        }
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(total - done, static_cast<std::int64_t>(chunk.size())));
        generator->Generate(std::span(chunk.data(), count));
        file.Append(std::span(chunk.data(), count));
        done += static_cast<std::int64_t>(count);
    }
    file.Finish();

    char line[200];
    std::snprintf(line, sizeof line,
                  ": %.3f s of %s at %g RPM x %d impulse%s per revolution = %.3f Hz "
                  "(%lld samples, %s mono %d Hz)\n",
                  static_cast<double>(total) / rate, ShapeName(options.Shape), options.Rpm,
                  options.Ppr, options.Ppr == 1 ? "" : "s", frequency,
                  static_cast<long long>(total), TypeName(*type), rate);
    out << "wrote " << options.OutPath << line;
    // --amplitude is the pulse's peak, but AC coupling, hum and noise add to it; the signal is
    // left as it is (clipped, as a converter would), and the user told.
    if (const std::int64_t clipped = generator->ClippedSamples(); clipped > 0) {
        char warning[320];
        std::snprintf(warning, sizeof warning,
                      "warning: %lld of the %lld samples (%.3g %%) went beyond full scale and "
                      "were clipped; the coupling, hum and noise add to --amplitude's peak, so "
                      "lower it to keep the signal whole\n",
                      static_cast<long long>(clipped), static_cast<long long>(total),
                      100.0 * static_cast<double>(clipped) / static_cast<double>(total));
        err << warning;
    }
    return kExitOk;
}

class Generate final : public CliCommand {
public:
    void Declare(CLI::App& command, const CliFeatures&) override {
        Options.emplace(command);
        GenerateOptions& o = Settings;
        OptionSet& add = *Options;
        add.Text("OUT", "OUT.wav",
                 "File to write: .wav, or .flac, .ogg (Vorbis), .aiff, .aif for those", o.OutPath)
            ->required();
        add.Real("--rpm", "R", "Speed, revolutions per minute (> 0)", o.Rpm, kPositive)
            ->required()
            ->default_str("");
        add.Whole("--ppr", "N", "Impulses per revolution, a whole number from 1 up", o.Ppr,
                  {1, std::numeric_limits<std::int32_t>::max()});
        add.Real("--seconds", "S", "Length in seconds (> 0, at most 86400)", o.Seconds,
                 GenerateOptions::kSeconds);
        add.Choice("--shape", "Impulse shape", o.Shape,
                   {{"sine", PulseShape::Sine},
                    {"square", PulseShape::Square},
                    {"pulse", PulseShape::Pulse}});
        add.Real("--amplitude", "A", "Peak level in sample units, 0 to 32767", o.Amplitude,
                 {0.0, 32767.0});
        add.Real("--noise", "SIGMA", "Standard deviation of added Gaussian noise, in sample units",
                 o.Noise, {0.0, kUnbounded});
        add.Real("--jitter", "J",
                 "Largest random deviation of each period, as a fraction of it (0 to <1)", o.Jitter,
                 {0.0, 1.0, false, true});
        add.Real("--duty", "D",
                 "Pulse shape: high fraction of each period (more than 0, less than 1)", o.Duty,
                 {0.0, 1.0, true, true});
        add.Flag("--band-limited", "Edges as a sound card's converter delivers them",
                 o.BandLimited);
        add.Custom("--ac-hz", "F",
                   "AC coupling: corner of a first-order high-pass, Hz (0: DC-coupled)",
                   NumberWords(o.AcCornerHz), [&o](const std::string& text) {
                       const double value = ParseNumber("--ac-hz", text);
                       if (!(value == 0.0 || (value >= 0.1 && value <= 1000.0))) {
                           RefuseOption("--ac-hz",
                                        "must be 0 (DC-coupled) or from 0.1 to 1000, not " + text);
                       }
                       o.AcCornerHz = value;
                   });
        add.Real("--hum", "H", "Mains hum, as a fraction of the pulse height (0 to 1)", o.Hum,
                 {0.0, 1.0});
        add.Real("--hum-hz", "F", "Mains frequency, Hz (50 or 60)", o.HumHz, {1.0, 1000.0});
        add.Choice("--polarity", "positive: pulses go up; negative: they go down from a high level",
                   o.Polarity,
                   {{"positive", PulsePolarity::Positive}, {"negative", PulsePolarity::Negative}});
        add.Real("--uneven", "U",
                 "Magnets displaced from even spacing by up to this fraction of it (0 to 0.2); "
                 "the revolution stays whole",
                 o.Uneven, {0.0, 0.2});
        add.Real("--ramp-to", "R", "Speed to reach, RPM, rising or falling linearly from --rpm",
                 o.RampToRpm, kPositive)
            ->default_str("");
        add.Real("--ramp-seconds", "S",
                 "Length of the ramp in seconds; the speed stays at --ramp-to after it",
                 o.RampSeconds, kPositive)
            ->default_str("");
        add.Real("--clock-ppm", "P",
                 "Record as a card whose clock runs P ppm fast (negative: slow)", o.ClockPpm,
                 SpeedTrackerSettings::kClockPpm);
        add.Whole("--rate", "HZ", "Sample rate of the file, Hz", o.SampleRate,
                  SpeedTrackerSettings::kSampleRates);
        command.footer(std::string(kHelp) + kExitCodeHelp);
    }

    int Run(const CliContext& context) override {
        Options->Apply();
        if (Options->Given("--ramp-to") != Options->Given("--ramp-seconds")) {
            RefuseOption(Options->Given("--ramp-to") ? "--ramp-to" : "--ramp-seconds",
                         "--ramp-to and --ramp-seconds go together");
        }
        return RunGenerate(Settings, context.Out, context.Err);
    }

private:
    static constexpr SettingRange<double> kPositive{0.0, kUnbounded, true};
    std::optional<OptionSet> Options;
    GenerateOptions Settings;
};

} // namespace

std::unique_ptr<CliCommand> MakeGenerateCommand() {
    return std::make_unique<Generate>();
}
