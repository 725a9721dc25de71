// `calibrate`: the sound card's clock error from a recording of a reference of known frequency.
#include "measure/SpeedTracker.h"
#include "recording/FileSource.h"
#include "tools/cli/Command.h"
#include "tools/cli/ExitCodes.h"
#include "tools/cli/Options.h"
#include "tools/cli/Recordings.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace {

// Footer text shown after the option list, followed by the exit-code help.
constexpr const char* kHelp = R"(
Measures the clock error of the sound card that made a recording of a reference of known
frequency: a tone from a calibrated generator, a GPS receiver's 1 PPS output or the like,
recorded for 10 s or more. The file is read at its own rate by the speed tracker; after the
first second and the first four impulses every reading must be steady and within 0.5 % of
--reference-hz, otherwise the recording is refused (exit code 9). The rate over all impulses
after that gives the error. The last line ends with the error in ppm, e.g. "clock: +148.7 ppm" (positive: the
card's clock runs fast, it reads every frequency that much low); pass it to --clock-ppm of
analyse or listen as it stands. --format json prints {"clock_ppm": ...} with what it was
measured from.
)";

// The tracker settles on the reference over its first second and its first four impulses
// (three whole periods make a steady verdict); after that every reading must be steady and
// within this of the reference, or it is not the reference.
constexpr double kSettleSeconds = 1.0;
// Readings before the tracker has counted this many edges are also skipped, besides those in the
// first second.
constexpr std::int64_t kSettleEdges = 4;
// 5000 ppm is the 0.5 % the help states. A reading further off than that refuses the whole
// recording.
constexpr double kLargestErrorPpm = 5000.0;
// At least this many readings must pass the checks after settling before a result is given.
constexpr std::int64_t kLeastReadings = 3;

std::string Hz(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.7g Hz", value);
    return text;
}

// Filled by the options in Calibrate::Declare and passed by reference to RunCalibrate.
struct CalibrateOptions {
    std::string File;
    std::int32_t Channel = 1; // 1-based
    double ReferenceHz = 0.0; // > 0
    bool Json = false;        // {"clock_ppm": ...} instead of lines for people
};

// An error that prints as zero is zero: a perfect reference reads +0.0, not -0.0.
double PrintedPpm(double ppm) {
    // The threshold is half of the last printed digit. For example, -0.04 would print as -0.0 with
    // %+.1f, so it becomes 0.0 and prints +0.0.
    return std::abs(ppm) < 0.05 ? 0.0 : ppm;
}

// Feeds the whole file through one tracker at the file's rate. It checks each reading after
// settling, notes the edge count and last-edge time at the first reading that passes, and derives
// the rate from the edges between that mark and the end. Any failed check throws kExitNoReference
// at once.
int RunCalibrate(const CalibrateOptions& options, std::ostream& out) {
    FileSource source(options.File, options.Channel, kFileRate);
    RequireOneBlock(source);
    const std::int32_t rate = source.Info().SampleRate;
    const std::string refused =
        source.Subject() + " holds no steady " + Hz(options.ReferenceHz) + " reference: ";
    // The reference must lie below half the rate, e.g. under 24000 Hz for a 48000 Hz file. Written
    // as a negated less-than, the check also refuses a NaN reference.
    if (!(options.ReferenceHz < rate / 2.0)) {
        throw CliError(kExitNoReference, refused + "a recording at " + std::to_string(rate) +
                                             " Hz carries only frequencies below " +
                                             Hz(rate / 2.0));
    }
    SpeedTrackerSettings settings;
    settings.SampleRate = rate;
    // The tracker uses its default settings apart from the sample rate.
    SpeedTracker tracker(settings);

    // The number of edges counted so far and the time of the latest one. The span between two
    // marks gives whole periods over their duration.
    struct Mark {
        std::int64_t Edges = 0;
        double Seconds = 0.0;
    };
    std::optional<Mark> first;
    std::int64_t judged = 0;
    const auto take = [&](const Reading& reading) {
        // Settling needs both conditions. A reading is judged only once at least 1 s has passed
        // and at least 4 edges are in.
        if (reading.StartSeconds < kSettleSeconds || tracker.EdgeCount() < kSettleEdges) {
            return;
        }
        char where[64];
        std::snprintf(where, sizeof where, " at %.3f s", reading.StartSeconds);
        if (reading.FrequencyHz == 0.0) {
            throw CliError(kExitNoReference, refused + "no impulse" + where);
        }
        if (!reading.Steady) {
            throw CliError(kExitNoReference, refused + "its period is not steady" + where);
        }
        const double errorPpm = ClockPpmFrom(options.ReferenceHz, reading.FrequencyHz);
        if (std::abs(errorPpm) > kLargestErrorPpm) {
            throw CliError(kExitNoReference,
                           refused + "it reads " + Hz(reading.FrequencyHz) + where +
                               ", more than 0.5 % away (a clock is off by far less)");
        }
        if (!first) {
            // The first mark is set at the first reading that passes every check, not at the first
            // edge.
            first = Mark{tracker.EdgeCount(), tracker.LastEdgeSeconds()};
        }
        ++judged;
    };
    for (std::span<const std::int16_t> chunk = source.Next(); !chunk.empty();
         chunk = source.Next()) {
        tracker.FeedAll(chunk, take);
    }
    // Taken after the last chunk, so it covers every edge in the file.
    const Mark last{tracker.EdgeCount(), tracker.LastEdgeSeconds()};
    if (last.Edges == 0) {
        throw CliError(kExitNoReference, refused + "no impulse in it");
    }
    // The rate needs at least 3 judged readings and 2 periods between the marks. The message
    // reports how many impulses were found in all.
    if (judged < kLeastReadings || !first || last.Edges - first->Edges < 2) {
        throw CliError(kExitNoReference,
                       refused +
                           "it needs at least 2.2 s of the reference, and 4 of its "
                           "periods, after the first second (" +
                           std::to_string(last.Edges) + " impulses found)");
    }
    // Whole periods over the time between first and last marked edges. For example, 10 periods in
    // 9.999 s measure 1.0001 Hz.
    const double periods = static_cast<double>(last.Edges - first->Edges);
    const double seconds = last.Seconds - first->Seconds;
    const double measured = periods / seconds;
    const double ppm = PrintedPpm(ClockPpmFrom(options.ReferenceHz, measured));

    char line[256];
    // JSON is a single line with the rounded ppm and the figures it came from. Text mode prints
    // the recording, the reference line and the clock line.
    if (options.Json) {
        std::snprintf(line, sizeof line,
                      "{\"clock_ppm\":%.1f,\"reference_hz\":%.9g,\"measured_hz\":%.9g,"
                      "\"seconds\":%.3f,\"periods\":%lld}\n",
                      ppm, options.ReferenceHz, measured, seconds, static_cast<long long>(periods));
        out << line;
    } else {
        out << "recording: " << DescribeRecording(source, options.Channel) << '\n';
        std::snprintf(line, sizeof line,
                      "reference: %.9g Hz, read as %.9g Hz over %.3f s (%lld periods)\n",
                      options.ReferenceHz, measured, seconds, static_cast<long long>(periods));
        out << line;
        // The + flag always prints a sign, and PrintedPpm makes a near-zero error print as +0.0.
        std::snprintf(line, sizeof line, "clock: %+.1f ppm\n", ppm);
        out << line;
    }
    // The flush is checked so that a failed write exits with kExitOutputUnwritable rather than
    // reporting success.
    out.flush();
    if (!out) {
        throw CliError(kExitOutputUnwritable, "cannot write the result to the standard output");
    }
    return kExitOk;
}

class Calibrate final : public CliCommand {
public:
    void Declare(CLI::App& command, const CliFeatures&) override {
        Options.emplace(command);
        Options->Text("FILE", "", "Recording of the reference", Settings.File)->required();
        // The reference frequency must be given. default_str("") keeps the help from showing a
        // default for it.
        Options
            ->Real("--reference-hz", "F", "The reference's true frequency, Hz (> 0)",
                   Settings.ReferenceHz, kReferenceHz)
            ->required()
            ->default_str("");
        Options->Whole("--channel", "C", "Channel to read, counted from 1", Settings.Channel,
                       kChannels);
        // Maps the text choice to false and json to true in Settings.Json.
        Options->Choice("--format",
                        "Output: text (lines for people, the last ending in ppm) or json",
                        Settings.Json, {{"text", false}, {"json", true}});
        command.footer(std::string(kHelp) + kExitCodeHelp);
    }

    int Run(const CliContext& context) override {
        Options->Apply();
        return RunCalibrate(Settings, context.Out);
    }

private:
    static constexpr SettingRange<double> kReferenceHz{0.0, std::numeric_limits<double>::max(),
                                                       true};
    static constexpr SettingRange<std::int32_t> kChannels{1,
                                                          std::numeric_limits<std::int32_t>::max()};
    std::optional<OptionSet> Options;
    CalibrateOptions Settings;
};

} // namespace

// Factory through which the command is created as a CliCommand.
std::unique_ptr<CliCommand> MakeCalibrateCommand() {
    return std::make_unique<Calibrate>();
}
