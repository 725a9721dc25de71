#include "recording/SoundFileWriter.h"
#include "recording/StopRequest.h"
#include "tools/cli/Commands.h"
#include "tools/cli/ExitCodes.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace {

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

} // namespace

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
