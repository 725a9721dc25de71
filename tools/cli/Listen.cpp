// `listen`: the default sound input, read by either method, as rows while it runs.
#include "recording/LiveSource.h"
#include "recording/SoundFileWriter.h"
#include "report/ReadingsLoop.h"
#include "tools/cli/Command.h"
#include "tools/cli/ExitCodes.h"
#include "tools/cli/ListenPublishing.h"
#include "tools/cli/MeasureOptions.h"
#include "tools/cli/Plot.h"
#include "tools/cli/PublishOptions.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace {

// Footer text for the command's help; Declare always appends kPublishHelp and the exit code help
// to it, and adds kPlotHelp only when the features say this build can plot.
constexpr const char* kHelp = R"(
Records the default sound input (16-bit mono 22050 Hz) in blocks of 8192 samples, as the
window does, and writes one row per block as it completes, in the same columns as analyse,
coloured by verdict when the output is a terminal (unless NO_COLOR is set). Stops after
--seconds (rounded up to whole blocks) or on Ctrl-C; the table then ends with a summary. The
--record file is complete and valid however listening ends: WAV, or FLAC, Ogg Vorbis or AIFF
when its name ends in .flac, .ogg, .aiff or .aif. --method and --clock-ppm work as for analyse;
with the tracker the rows are its readings, one per block (see analyse --help).
)";

constexpr const char* kPublishHelp =
    R"(--publish also sends each reading to an MQTT broker, as the JSON object of its jsonl row, on
TOPIC (QoS 1, in order); TOPIC/status says online, and offline (retained) when listening ends
or, as the broker's last will, when the program dies. While the broker is away the readings
wait in memory (16384 of them, 1 h 41 min; when full, the oldest are dropped and counted) and
go when it is back; stderr says when the connection is lost and when it is back. When
listening ends the broker has 5 s to take what waits.
)";

constexpr const char* kPlotHelp =
    R"(--plot draws the run when listening ends, also after the input failed (the plot then says
why); like --record, the file is complete or not there.
)";

// The command keeps its settings as members that the option conversions write into. Declare must
// run before Run, because Declare creates Options and binds every option to these fields; Run then
// converts, checks and reads.
class Listen final : public CliCommand {
public:
    void Declare(CLI::App& command, const CliFeatures& features) override {
        Options.emplace(command);
        // An empty default string keeps the help from showing 0 as a default, since 0 here means
        // "until stopped" and is not a value a user may pass.
        Options
            ->Real("--seconds", "S",
                   "Stop after this many seconds (> 0); without it, run until Ctrl-C", Seconds,
                   kSeconds)
            ->default_str("");
        Options->Text("--record", "OUT.wav",
                      "Also save the raw input, 16-bit mono 22050 Hz, as WAV (or as the name's "
                      "extension asks)",
                      RecordPath);
        // Only the --method and --clock-ppm help lines differ from analyse; every other shared
        // option comes with its own text.
        DeclareMeasureOptions(*Options, Measure, features,
                              {"block: the window's analysis of each block; tracker: the speed "
                               "tracker (see analyse --help)",
                               "The sound card's clock runs P ppm fast (negative: slow); readings "
                               "are corrected. Measure it with calibrate"});
        DeclarePublishOptions(*Options, Publish);
        command.footer(std::string(kHelp) + kPublishHelp + (features.Plot ? kPlotHelp : "") +
                       kExitCodeHelp);
    }

    // Apply has to come before CheckMeasureOptions, because the checks read the converted values
    // and may still change the method and sensor.
    int Run(const CliContext& context) override {
        Options->Apply();
        CheckMeasureOptions(Measure, *Options, context.Features);
        return Read(context.Out, context.Err, context.Colour,
                    PublisherSettingsOf(Publish, *Options));
    }

private:
    int Read(std::ostream& out, std::ostream& err, bool colour,
             std::optional<PublisherSettings> publish);

    // More than 0; 0 (not given) listens until stopped.
    static constexpr SettingRange<double> kSeconds{0.0, std::numeric_limits<double>::max(), true};
    // An optional because an OptionSet is built from the CLI::App, which Declare receives only
    // after construction.
    std::optional<OptionSet> Options;
    MeasureOptions Measure;
    PublishOptions Publish;
    double Seconds = 0.0;
    std::string RecordPath; // empty: no recording
};

int Listen::Read(std::ostream& out, std::ostream& err, bool colour,
                 std::optional<PublisherSettings> publish) {
    // Read after CheckMeasureOptions, which can have switched the method to the tracker because
    // --wheel or --sensor was given.
    const bool tracker = Measure.Analysis.Method == AnalysisMethod::Tracker;
    const std::int32_t ppr = Measure.Analysis.Signal.ImpulsesPerRevolution;

    // Claimed first, so an unwritable path fails before the device is opened.
    std::optional<SoundFileWriter> recording;
    if (!RecordPath.empty()) {
        // A name whose extension gives no writable sound type is a usage error, raised before
        // anything is opened.
        if (!SoundFileTypeOf(RecordPath)) {
            throw CliError(kExitUsage, "--record: " + UnwritableTypeMessage(RecordPath));
        }
        recording.emplace(RecordPath, kSampleRate, 1, SoundFileWriter::Commit::AtEnd);
    }
    // --seconds counts whole blocks, rounded up.
    const std::int64_t blockLimit =
        Seconds > 0.0 ? static_cast<std::int64_t>(std::ceil(Seconds * kSampleRate / kBlockSamples))
                      : -1;
    // The window's capture: blocks of 8192 at 22050 Hz, four queued.
    LiveSourceSettings input;
    input.SampleRate = kSampleRate;
    input.ChunkFrames = kBlockSamples;
    // FrameLimit is set only with --seconds; with no limit (blockLimit -1) the source runs until
    // it is stopped. Example: --seconds 1 gives ceil(22050 / 8192) = 3 blocks, so 24576 frames,
    // about 1.11 s.
    if (blockLimit > 0) {
        input.FrameLimit = blockLimit * kBlockSamples;
    }
    std::optional<RunPlot> plot;
    // The plot is sized for the known number of blocks, or for kDayOfReadings when listening has
    // no end.
    if (!Measure.PlotPath.empty()) {
        plot.emplace(Measure.PlotPath, blockLimit > 0 ? static_cast<std::size_t>(blockLimit)
                                                      : static_cast<std::size_t>(kDayOfReadings));
    }

    // Before the sound input opens, so that a broker that cannot be used ends listen at once.
    ListenPublishing publishing(std::move(publish), VELMORANT_VERSION, err);

    // A reader of the rows that went away (`| head`) ends listening like Ctrl-C; the recording
    // is still finished, and the lost output reported at the end.
    const auto outputLost = [&out] { return !out; };
    // outputLost is given to the source so it can stop reading once the rows can no longer be
    // written. The third argument receives each chunk's raw samples and appends them to the
    // recording only when --record was given.
    LiveSource source(input, outputLost, [&recording](std::span<const std::int16_t> samples) {
        if (recording) {
            recording->Append(samples);
        }
    });
    // The length used for the writer's limits is the block-rounded duration (3 blocks: 24576 /
    // 22050 ≈ 1.115 s), or one day (86400 s) when unlimited.
    const double seconds =
        blockLimit > 0 ? blockLimit * kBlockSamples / double(kSampleRate) : 86400.0;
    ReadingWriter writer(Measure.Format, out, LimitsOf(Measure.Analysis, seconds), colour);
    // Each reading goes to the publisher first and then to the plot, in the order ReadAll makes
    // them.
    ReadingsRun run = ReadAll(source, Measure.Analysis, writer, out, RowPace::Live,
                              [&plot, &publishing](const Reading& reading) {
                                  publishing.Add(reading);
                                  if (plot) {
                                      plot->Add(reading);
                                  }
                              });

    RunSummary& summary = run.Summary;
    // Builds a line like "live from the sound input 'Mic' (16-bit mono 22050 Hz), read by the
    // speed tracker, saved to out.wav", with each part added only when it applies.
    summary.Recording = "live from the sound input";
    if (!source.DeviceName().empty()) {
        summary.Recording += " '" + source.DeviceName() + "'";
    }
    summary.Recording += " (16-bit mono 22050 Hz)";
    if (tracker) {
        summary.Recording += ", read by the speed tracker";
    }
    if (recording) {
        // Finished before the summary is written, so the path the summary names is already a
        // complete file.
        recording->Finish();
        summary.Recording += ", saved to " + recording->Path();
    }
    writer.WriteSummary(summary);
    // The rows and summary are flushed before the plot is drawn and the publisher drains, which
    // can take seconds.
    out.flush();
    // The plot, like the recording, shows whatever was read, also before a failure, and says
    // how the run ended when it failed.
    if (plot) {
        // Example title: "sound input Mic, 1 impulse per revolution, speed tracker". The second
        // argument is empty unless the input failed.
        plot->Write("sound input" + (source.DeviceName().empty() ? "" : " " + source.DeviceName()) +
                        ", " + std::to_string(ppr) + (ppr == 1 ? " impulse" : " impulses") +
                        " per revolution" + (tracker ? ", speed tracker" : ""),
                    source.Failure() ? "listening ended: " + std::string(source.Failure()->what())
                                     : std::string(),
                    run.Seconds);
    }
    // The readings the broker did not get are said in any case; the exit code is the first
    // failure's.
    const std::optional<CliError> lost = publishing.Finish();
    // The loss is printed here only when another failure will decide the exit code. Otherwise it
    // is thrown below, and its own message is what gets shown.
    if (lost && (source.Failure() || outputLost())) {
        err << "velmorant-cli: " << lost->what() << '\n';
    }
    // The exit code follows a fixed order: a failed input first, then the lost standard output,
    // then the readings the broker did not get.
    if (source.Failure()) {
        throw *source.Failure();
    }
    if (outputLost()) {
        throw CliError(kExitOutputUnwritable,
                       "cannot write the readings to the standard output; listening stopped" +
                           std::string(recording ? " and the recording is complete" : ""));
    }
    if (lost) {
        throw *lost;
    }
    return kExitOk;
}

} // namespace

// The only way the Listen class is reached from outside this file.
std::unique_ptr<CliCommand> MakeListenCommand() {
    return std::make_unique<Listen>();
}
