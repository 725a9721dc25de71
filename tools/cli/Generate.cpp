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

// The command's help: how --rpm, --ppr and the realism options shape the signal, and which
// extensions OUT may have.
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

--shape vr gives a variable-reluctance (or gear-tooth) sensor facing a toothed wheel: a
bipolar wave per tooth whose size grows in proportion to speed (--amplitude at --rpm), clipping
at the rails when the speed rises far enough. --wheel N-M makes a trigger wheel of N tooth
positions with M missing (60-2, 36-1, 24-1): the gap's swing is about three times a tooth's;
without --wheel, --ppr N gives a plain gear of N teeth. --ripple adds the speed swing of a
cranking engine's compression strokes within each revolution, --wander the teeth's height
changing around a revolution, --spikes single-sample spikes as ignition puts on the line, and
--ramp-to a run-up. --miss-every and --extra-every give a pulse sensor that misses an impulse
or adds one, to see how the tracker tells them.

OUT is written as 16-bit WAV, or as FLAC, Ogg Vorbis or AIFF when its name ends in .flac, .ogg,
.aiff or .aif; another extension is refused.
)";

// Upper bound for ranges that have no limit: --rpm, --ramp-to, --ramp-seconds and --spikes.
constexpr double kUnbounded = std::numeric_limits<double>::max();

// The values the command line fills. Signal's fields are set directly by the options; RunGenerate
// combines the rest (speed, ramp and wheel) into Signal's frequency and count fields.
struct GenerateOptions {
    std::string OutPath;
    double Rpm = 0.0;      // revolutions per minute
    std::int32_t Ppr = 1;  // impulses per revolution (VR: tooth positions)
    double Seconds = 10.0; // length of the signal
    // Longest signal written: a day, which keeps a 16-bit WAV under its 4 GiB limit.
    static constexpr SettingRange<double> kSeconds{0.0, 86400.0, true};
    double RampToRpm = 0.0; // 0: constant speed
    double RampSeconds = 0.0;
    // Set only by --wheel. RunGenerate treats Positions 0 as "no wheel" and then counts positions
    // from Ppr.
    ToothedWheel Wheel; // VR: the wheel's positions and gap; Positions 0: a plain gear of Ppr
    // The signal itself (signal/TestSignal.h); its rates follow from the speed above.
    PulseTrainSettings Signal;
};

// Names the shape in the confirmation line; "?" for a value outside the enum.
const char* ShapeName(PulseShape shape) {
    switch (shape) {
    case PulseShape::Sine:
        return "sine";
    case PulseShape::Square:
        return "square";
    case PulseShape::Pulse:
        return "pulse";
    case PulseShape::Vr:
        return "vr";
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

// Checks the extension and the impulse rates, then builds the generator's settings. It writes the
// samples chunk by chunk into OUT, then prints a confirmation to `out` and, when samples clipped,
// a note or warning to `err`. A usage problem throws CliError(2) before the file is opened.
int RunGenerate(const GenerateOptions& options, std::ostream& out, std::ostream& err) {
    // Decided first, so a refused extension fails before any signal is made or file opened.
    const std::optional<SoundFileType> type = SoundFileTypeOf(options.OutPath);
    if (!type) {
        throw CliError(kExitUsage, UnwritableTypeMessage(options.OutPath));
    }
    // A wheel's teeth stand at its positions, the gap's included.
    const bool wheel = options.Wheel.Positions > 0;
    // A wheel counts every tooth position, the gap's included. For a 60-2 wheel, positions is 60;
    // without a wheel it is --ppr.
    const std::int32_t positions = wheel ? options.Wheel.Positions : options.Ppr;
    // Impulses (or tooth positions) a second. For example, 3000 RPM with --ppr 4 gives 3000 × 4 /
    // 60 = 200 Hz.
    const double frequency = options.Rpm * positions / 60.0;
    // Zero without --ramp-to, which passes the check below trivially.
    const double rampTo = options.RampToRpm * positions / 60.0;
    const std::int32_t rate = options.Signal.SampleRate;
    // Sampling carries impulse rates only below half its rate.
    for (const auto& [option, rpm, hz] : {std::tuple{"--rpm", options.Rpm, frequency},
                                          std::tuple{"--ramp-to", options.RampToRpm, rampTo}}) {
        // Written as !(hz < rate / 2) so a NaN rate is refused too. At 22050 Hz the limit is
        // 11025. A 60-2 wheel at 12000 RPM gives 12000 positions a second and is refused with exit
        // 2.
        if (!(hz < rate / 2.0)) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "%s %g with %s %d gives %.1f impulses per second; %d Hz sampling "
                          "carries fewer than %g",
                          option, rpm, wheel ? "a wheel of" : "--ppr", positions, hz, rate,
                          rate / 2.0);
            throw CliError(kExitUsage, text);
        }
    }
    PulseTrainSettings settings = options.Signal;
    settings.FrequencyHz = frequency;
    // Only the spacing of magnets and a wheel's teeth need the count; any --ppr stays valid
    // without them.
    const bool vr = settings.Shape == PulseShape::Vr;
    // The frequency already carries --ppr. So for plain shapes without --uneven the generator is
    // told 1 impulse a revolution, and only VR and uneven magnets get the real count.
    settings.ImpulsesPerRevolution = vr || settings.Uneven > 0.0 ? positions : 1;
    settings.MissingTeeth = options.Wheel.Missing;
    settings.RampToHz = rampTo;
    settings.RampSeconds = options.RampSeconds;
    std::unique_ptr<PulseTrainGenerator> generator;
    // Settings the generator rejects with std::invalid_argument become exit 2, carrying its
    // message.
    try {
        generator = std::make_unique<PulseTrainGenerator>(settings);
    } catch (const std::invalid_argument& error) {
        throw CliError(kExitUsage, std::string("cannot generate this signal: ") + error.what());
    }
    // Length in samples, rounded. For example, 10 s at 22050 Hz is 220500. 0.00002 s gives
    // llround(0.441) = 0 and is refused.
    const auto total = static_cast<std::int64_t>(std::llround(options.Seconds * rate));
    if (total < 1) {
        throw CliError(kExitUsage, "--seconds is too small to give a single sample");
    }

    // Committed at the end: Finish puts OUT in place. An exception before it, such as the
    // interrupt below, skips Finish.
    SoundFileWriter file(options.OutPath, rate, 1, SoundFileWriter::Commit::AtEnd);
    // One buffer reused for every chunk. Were it 8192 samples, 220500 samples would go as 26 full
    // chunks and a last one of 7508.
    std::array<std::int16_t, kBlockSamples> chunk{};
    for (std::int64_t done = 0; done < total;) {
        // Checked once per chunk, so Ctrl-C or SIGTERM stops the run within one chunk, with exit
        // 130.
        if (StopRequested()) {
            throw CliError(kExitInterrupted, "interrupted");
        }
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(total - done, static_cast<std::int64_t>(chunk.size())));
        // The same generator makes every chunk, so its count of clipped samples covers the whole
        // file.
        generator->Generate(std::span(chunk.data(), count));
        file.Append(std::span(chunk.data(), count));
        done += static_cast<std::int64_t>(count);
    }
    // Without this call the file is not committed.
    file.Finish();

    // Starts with ": " because it is printed straight after "wrote OUT".
    char line[240];
    if (vr) {
        // Teeth actually present: a 60-2 wheel has 58. `frequency` still counts positions, so 1200
        // RPM reads "58 teeth a revolution, 1200.000 tooth positions a second".
        const std::int32_t teeth = positions - options.Wheel.Missing;
        char wheelName[48];
        // For a plain gear the format uses only `positions`; the second argument goes unused.
        std::snprintf(wheelName, sizeof wheelName, wheel ? "%d-%d wheel" : "%d-tooth gear",
                      positions, options.Wheel.Missing);
        std::snprintf(line, sizeof line,
                      ": %.3f s of a VR sensor on a %s at %g RPM = %d teeth a revolution, "
                      "%.3f tooth positions a second (%lld samples, %s mono %d Hz)\n",
                      static_cast<double>(total) / rate, wheelName, options.Rpm, teeth, frequency,
                      static_cast<long long>(total), TypeName(*type), rate);
    } else {
        // Names the shape and --ppr as given. "impulse" takes an "s" for any count but 1.
        std::snprintf(line, sizeof line,
                      ": %.3f s of %s at %g RPM x %d impulse%s per revolution = %.3f Hz "
                      "(%lld samples, %s mono %d Hz)\n",
                      static_cast<double>(total) / rate, ShapeName(settings.Shape), options.Rpm,
                      options.Ppr, options.Ppr == 1 ? "" : "s", frequency,
                      static_cast<long long>(total), TypeName(*type), rate);
    }
    out << "wrote " << options.OutPath << line;
    // --amplitude is the pulse's peak, but AC coupling, hum and noise add to it; the signal is
    // left as it is (clipped, as a converter would), and the user told.
    if (const std::int64_t clipped = generator->ClippedSamples(); clipped > 0) {
        char warning[320];
        // Share of the file clipped, as a percentage. For example, 2205 of 220500 samples is 1 %.
        const double share = 100.0 * static_cast<double>(clipped) / static_cast<double>(total);
        // For VR, clipping is part of the signal asked for, so it gets a note. For other shapes it
        // gets a warning that suggests a lower --amplitude.
        if (vr) {
            // A VR sensor's wave grows with speed: clipping at the rails is what the sound
            // input does to it without a divider, and part of the signal asked for.
            std::snprintf(warning, sizeof warning,
                          "note: %lld of the %lld samples (%.3g %%) clipped at the rails, as a VR "
                          "sensor's wave does at speed\n",
                          static_cast<long long>(clipped), static_cast<long long>(total), share);
        } else {
            std::snprintf(warning, sizeof warning,
                          "warning: %lld of the %lld samples (%.3g %%) went beyond full scale "
                          "and were clipped; the coupling, hum, noise and spikes add to "
                          "--amplitude's peak, so lower it to keep the signal whole\n",
                          static_cast<long long>(clipped), static_cast<long long>(total), share);
        }
        err << warning;
    }
    return kExitOk;
}

// Declare binds each option to a field of Settings. Run validates the combinations that single
// options cannot check, then hands Settings to RunGenerate.
class Generate final : public CliCommand {
public:
    void Declare(CLI::App& command, const CliFeatures&) override {
        // Built here, not in a constructor, because it needs the subcommand. Its bindings point
        // into Settings, so this object must outlive the parse.
        Options.emplace(command);
        GenerateOptions& o = Settings;
        PulseTrainSettings& signal = Settings.Signal;
        using S = PulseTrainSettings;
        OptionSet& add = *Options;
        add.Text("OUT", "OUT.wav",
                 "File to write: .wav, or .flac, .ogg (Vorbis), .aiff, .aif for those", o.OutPath)
            ->required();
        // Required. The empty default_str keeps the help from showing the field's initial 0 as a
        // default.
        add.Real("--rpm", "R", "Speed, revolutions per minute (> 0)", o.Rpm, kPositive)
            ->required()
            ->default_str("");
        // Any count from 1 up is accepted here. RunGenerate's rate check bounds the product --rpm
        // × --ppr.
        add.Whole("--ppr", "N",
                  "Impulses per revolution, a whole number from 1 up (vr: the teeth of a gear "
                  "without a gap)",
                  o.Ppr, {1, std::numeric_limits<std::int32_t>::max()});
        add.Real("--seconds", "S", "Length in seconds (> 0, at most 86400)", o.Seconds,
                 GenerateOptions::kSeconds);
        add.Choice("--shape",
                   "Impulse shape; vr: a variable-reluctance sensor facing a toothed wheel",
                   signal.Shape,
                   {{"sine", PulseShape::Sine},
                    {"square", PulseShape::Square},
                    {"pulse", PulseShape::Pulse},
                    {"vr", PulseShape::Vr}});
        add.Real("--amplitude", "A",
                 "Peak level in sample units, 0 to 32767 (vr: a tooth's peak at --rpm; it grows "
                 "with speed)",
                 signal.Amplitude, S::kAmplitude);
        add.Real("--noise", "SIGMA", "Standard deviation of added Gaussian noise, in sample units",
                 signal.NoiseSigma, S::kNoiseSigma);
        add.Real("--jitter", "J",
                 "Largest random deviation of each period, as a fraction of it (0 to <1)",
                 signal.Jitter, S::kJitter);
        add.Real("--duty", "D",
                 "Pulse shape: high fraction of each period (more than 0, less than 1)",
                 signal.DutyCycle, S::kDutyCycle);
        add.Flag("--band-limited", "Edges as a sound card's converter delivers them",
                 signal.BandLimited);
        // Custom because 0 (DC-coupled) is accepted though it lies outside kAcCornerHz. Any other
        // value must be in that range.
        add.Custom(
            "--ac-hz", "F", "AC coupling: corner of a first-order high-pass, Hz (0: DC-coupled)",
            NumberWords(signal.AcCornerHz), [&signal](const std::string& text) {
                const double value = ParseNumber("--ac-hz", text);
                if (value != 0.0 && !S::kAcCornerHz.Holds(value)) {
                    RefuseOption("--ac-hz", "must be 0 (DC-coupled) or " +
                                                RangeWords(S::kAcCornerHz) + ", not " + text);
                }
                signal.AcCornerHz = value;
            });
        add.Real("--hum", "H", "Mains hum, as a fraction of the pulse height (0 to 1)",
                 signal.HumFraction, S::kHumFraction);
        add.Real("--hum-hz", "F", "Mains frequency, Hz (50 or 60)", signal.HumHz, S::kHumHz);
        add.Choice("--polarity", "positive: pulses go up; negative: they go down from a high level",
                   signal.Polarity,
                   {{"positive", PulsePolarity::Positive}, {"negative", PulsePolarity::Negative}});
        add.Real("--uneven", "U",
                 "Magnets displaced from even spacing by up to this fraction of it (0 to 0.2); "
                 "the revolution stays whole",
                 signal.Uneven, S::kUneven);
        // No default is shown. Run requires --ramp-seconds alongside it.
        add.Real("--ramp-to", "R", "Speed to reach, RPM, rising or falling linearly from --rpm",
                 o.RampToRpm, kPositive)
            ->default_str("");
        add.Real("--ramp-seconds", "S",
                 "Length of the ramp in seconds; the speed stays at --ramp-to after it",
                 o.RampSeconds, kPositive)
            ->default_str("");
        add.Real("--clock-ppm", "P",
                 "Record as a card whose clock runs P ppm fast (negative: slow)", signal.ClockPpm,
                 S::kClockPpm);
        // Only the rates listed in SpeedTrackerSettings::kSampleRates are accepted.
        add.Whole("--rate", "HZ", "Sample rate of the file, Hz", signal.SampleRate,
                  SpeedTrackerSettings::kSampleRates);
        // ParseToothedWheel gives no value for text that is not N-M, and the option is refused.
        // Otherwise Wheel takes the parsed positions and missing count.
        add.Custom("--wheel", "N-M",
                   "vr: a wheel of N tooth positions, M of them missing (the gap), e.g. 60-2", "",
                   [&o](const std::string& text) {
                       const std::optional<ToothedWheel> wheel = ParseToothedWheel(text);
                       if (!wheel) {
                           RefuseOption("--wheel", "'" + text +
                                                       "' is not a wheel: N-M, N tooth "
                                                       "positions with M missing, e.g. 60-2");
                       }
                       o.Wheel = *wheel;
                   });
        add.Real("--ripple", "R",
                 "vr: the speed swings by this fraction within each revolution (0 to 0.5), as a "
                 "cranking engine's does",
                 signal.SpeedRipple, S::kSpeedRipple);
        add.Real("--wander", "W",
                 "vr: the teeth's height wanders by this fraction around a revolution (0 to 0.5)",
                 signal.ToothWander, S::kToothWander);
        // At least 0, with no upper bound.
        add.Real("--spikes", "PER_S", "Single-sample spikes a second, on average (ignition)",
                 signal.SpikesPerSecond, {0.0, kUnbounded});
        add.Real("--spike-height", "H", "Their size in sample units, 0 to 65535",
                 signal.SpikeHeight, S::kSpikeHeight);
        // Below 2 is refused: missing every first impulse would leave none.
        add.Custom("--miss-every", "N",
                   "square, pulse: the sensor misses every N-th impulse (a dirty strip)", "",
                   [&signal](const std::string& text) {
                       signal.MissEvery = ParseWholeNumber("--miss-every", text);
                       if (signal.MissEvery < 2) {
                           RefuseOption("--miss-every", "must be 2 or more, not " + text);
                       }
                   });
        // 1 or more: every N-th period gets one extra impulse.
        add.Custom("--extra-every", "N",
                   "square, pulse: every N-th period has an extra impulse (a bouncing contact)", "",
                   [&signal](const std::string& text) {
                       signal.ExtraEvery = ParseWholeNumber("--extra-every", text);
                       if (signal.ExtraEvery < 1) {
                           RefuseOption("--extra-every", "must be 1 or more, not " + text);
                       }
                   });
        command.footer(std::string(kHelp) + kExitCodeHelp);
    }

    int Run(const CliContext& context) override {
        // Applied before the checks below, which read the parsed Settings as well as which options
        // were given.
        Options->Apply();
        // A ramp needs both its target and its length. Given alone, the option that was given is
        // the one named.
        if (Options->Given("--ramp-to") != Options->Given("--ramp-seconds")) {
            RefuseOption(Options->Given("--ramp-to") ? "--ramp-to" : "--ramp-seconds",
                         "--ramp-to and --ramp-seconds go together");
        }
        const bool vr = Settings.Signal.Shape == PulseShape::Vr;
        // These describe a toothed wheel, so they are refused for any shape but vr.
        for (const char* option : {"--wheel", "--ripple", "--wander"}) {
            if (Options->Given(option) && !vr) {
                RefuseOption(option, "describes a VR sensor's wheel: add --shape vr");
            }
        }
        // A wheel sets its own position count, so --ppr alongside it is refused rather than
        // ignored.
        if (Options->Given("--wheel") && Options->Given("--ppr")) {
            RefuseOption("--wheel", "names the teeth itself: leave out --ppr");
        }
        // Missed and extra impulses apply only to the square and pulse shapes.
        for (const char* option : {"--miss-every", "--extra-every"}) {
            if (Options->Given(option) && Settings.Signal.Shape != PulseShape::Square &&
                Settings.Signal.Shape != PulseShape::Pulse) {
                RefuseOption(option, "needs --shape square or pulse");
            }
        }
        return RunGenerate(Settings, context.Out, context.Err);
    }

private:
    // The bounds for --rpm, --ramp-to and --ramp-seconds: 0 up to kUnbounded.
    static constexpr SettingRange<double> kPositive{0.0, kUnbounded, true};
    std::optional<OptionSet> Options;
    GenerateOptions Settings;
};

} // namespace

// The factory the table of commands calls for "generate".
std::unique_ptr<CliCommand> MakeGenerateCommand() {
    return std::make_unique<Generate>();
}
