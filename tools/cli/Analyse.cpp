// `analyse`: a recording, by name or on the standard input, read by either method.
#include "recording/FileSource.h"
#include "report/ReadingsLoop.h"
#include "tools/cli/Command.h"
#include "tools/cli/ExitCodes.h"
#include "tools/cli/MeasureOptions.h"
#include "tools/cli/Plot.h"
#include "tools/cli/Recordings.h"

#include <cstdio>
#include <optional>

namespace {

// Footer text shown after the option list in the command's help, followed by the exit-code help.
// It is printed only and never parsed.
constexpr const char* kHelp = R"(
Reads any file libsndfile decodes (WAV, FLAC, AIFF, Ogg...), or with FILE - the standard input
(a pipe from another program, in whatever format libsndfile reads from there: WAV, FLAC,
Ogg...; the rows are those of the same file by name), takes one channel and resamples
it to 22050 Hz when the file has another rate, then cuts it into consecutive blocks of 8192
samples (0.372 s) and analyses each exactly as the window does. A final partial block is
reported as skipped, not analysed. Columns: block, start_s, rpm, frequency_hz, steady,
overload, full_rms, mid_rms, periods, lost, extra. rpm is the whole number the window's readout shows;
frequency_hz, to 0.001 Hz, keeps the finer figure (RPM = frequency_hz x 60 / ppr). overload
means mid_rms above 16000, the readout's red: a level, not a test for clipping. The table ends
with a summary; its counts follow the readout's colours (overload wins over steadiness) and its
RPM figures cover steady blocks.
A file cut off before the end its header promises (a copy or a recorder that stopped short)
is analysed as far as it goes, with a note on stderr saying so; the exit code stays 0.

--method tracker reads the file at its own rate, without resampling, through the speed
tracker: it follows every impulse across blocks, times each edge to a fraction of a sample
from the signal's own high and low levels, and takes the speed over whole revolutions. It
reads what the block analysis cannot: slow shafts (down to one impulse in several seconds),
narrow pulses of either polarity, AC-coupled inputs, hum, noise and unevenly spaced magnets.
It gives one row per 8192/22050 s of signal, in line with the block method's rows, in the
same columns: rpm with 3 decimals, frequency_hz (the impulse rate) with 7; full_rms and
mid_rms are empty ('-' in the table, null in JSON lines): the tracker measures no block levels;
periods is the number of impulse intervals the speed was taken over, 0 when no impulse came
in the row; lost and extra count the impulses it found missing (put back in their place; the
revolutions they fell in are left out of the speed and the row is not steady) and those it
dropped as extra (between two regular ones), each judged against the same place one
revolution earlier, so uneven magnets and a wheel's gap are no faults (the block method judges
none: empty, '-' or null). The summary ends with the impulses lost and extra.
--wheel N-M reads a toothed wheel of N positions with M missing (60-2, 36-1): the gap marks
each revolution, rpm is the shaft's speed and frequency_hz the teeth's rate; --sensor vr
times each tooth at its falling zero crossing, as a variable-reluctance or gear-tooth sensor
needs (implied by --wheel; a gear without a gap: --sensor vr --ppr N). Either option asks for
the tracker.
Such a row repeats the last speed while the next impulse is not yet overdue, then falls as if
an impulse came at the row's end (a stopping shaft), and reads 0 after --timeout seconds
without an impulse. steady: the last three whole revolutions each last within 1 % (plus half
a sample) of their mean. overload: the input clips at full scale.

--clock-ppm P corrects every reading, with either method, for a sound card whose clock runs
P ppm fast (or slow, negative): frequencies and RPM are multiplied by (1 + P/1e6). Measure P
with `calibrate`; the figure it prints (e.g. +148.7) can be given as it stands.
)";

// Declare binds each option to a member through an OptionSet. Run applies the parsed values,
// validates the measurement options and then reads the file, so Declare must run before Run.
class Analyse final : public CliCommand {
public:
    void Declare(CLI::App& command, const CliFeatures& features) override {
        // The OptionSet can only be built from the command, which exists only in Declare, hence
        // the optional. Run dereferences it unguarded.
        Options.emplace(command);
        Options->Text("FILE", "", "Recording to analyse; - reads it from the standard input", File)
            ->required();
        Options->Whole("--channel", "C", "Channel to analyse, counted from 1", Channel, kChannels);
        DeclareMeasureOptions(
            *Options, Measure, features,
            {"block: the window's analysis of each block; tracker: the speed tracker, which "
             "follows every impulse at the file's own rate (see below)",
             "The recording card's clock runs P ppm fast (negative: slow); readings are "
             "corrected. Measure it with calibrate"});
        command.footer(std::string(kHelp) + kExitCodeHelp);
    }

    int Run(const CliContext& context) override {
        // Apply comes first so that CheckMeasureOptions sees the parsed values in Measure and the
        // OptionSet.
        Options->Apply();
        CheckMeasureOptions(Measure, *Options, context.Features);
        return Read(context);
    }

private:
    int Read(const CliContext& context);

    // Any positive channel number passes here; whether the file has that channel is left to
    // FileSource.
    static constexpr SettingRange<std::int32_t> kChannels{1,
                                                          std::numeric_limits<std::int32_t>::max()};
    std::optional<OptionSet> Options;
    std::string File;
    std::int32_t Channel = 1; // 1-based
    MeasureOptions Measure;
};

int Analyse::Read(const CliContext& context) {
    std::ostream& out = context.Out;
    std::ostream& err = context.Err;
    // The method decides the read rate: the file's own rate for the tracker, kSampleRate
    // otherwise.
    const bool tracker = Measure.Analysis.Method == AnalysisMethod::Tracker;
    const std::int32_t ppr = Measure.Analysis.Signal.ImpulsesPerRevolution;

    // The tracker reads the file at its own rate.
    FileSource source(File, Channel, tracker ? kFileRate : kSampleRate);
    // Checked before any plot or writer is set up, so a recording too short for one block never
    // creates them.
    RequireOneBlock(source);
    std::optional<RunPlot> plot;
    if (!Measure.PlotPath.empty()) {
        // A plot is made only when a path was given, and is sized from the readings the source is
        // expected to give.
        plot.emplace(Measure.PlotPath, ExpectedReadings(source));
    }

    // A negative expected sample count means the length is unknown, as with a stream, so the
    // limits assume kDayOfReadings blocks. Otherwise the duration is expected samples over the
    // source's rate, e.g. 441000 samples at 44100 Hz gives 10 s.
    const double seconds = source.ExpectedSamples() < 0
                               ? kDayOfReadings * kBlockSamples / double(kSampleRate)
                               : double(source.ExpectedSamples()) / source.SampleRate();
    ReadingWriter writer(Measure.Format, out, LimitsOf(Measure.Analysis, seconds));
    // A recorder's pipe gives its rows as its blocks arrive.
    ReadingsRun run = ReadAll(source, Measure.Analysis, writer, out,
                              source.Stream() ? RowPace::Arriving : RowPace::Recorded,
                              [&plot](const Reading& reading) {
                                  // Called once per reading. It captures plot by reference, so it
                                  // sees the plot emplaced above and does nothing when there is
                                  // none.
                                  if (plot) {
                                      plot->Add(reading);
                                  }
                              });
    RunSummary& summary = run.Summary;
    const std::int32_t rate = source.SampleRate();
    // Computed once and used both for the too-short error and for the note below. It is empty when
    // the file is as long as its header says.
    const std::string truncation = TruncationNote(source);
    if (summary.Blocks == 0) {
        // The length in the header promised a block, but the data ended early.
        const std::string need = tracker ? " Hz; the analysis needs at least 8192/22050 s (0.372 s)"
                                         : " Hz; the analysis needs at least one block of 8192 "
                                           "samples (0.372 s)";
        // Reports the samples that were read but skipped, and the rate, so the user sees how far
        // short the recording is.
        throw CliError(kExitTooShort, source.Subject() + " is too short: " +
                                          std::to_string(summary.SkippedSamples) + " samples at " +
                                          std::to_string(rate) + need +
                                          (truncation.empty() ? "" : "; the file " + truncation));
    }
    // Filled in after ReadAll and before WriteSummary. With the tracker it also says how the file
    // was read.
    summary.Recording = DescribeRecording(source, Channel);
    if (tracker) {
        summary.Recording += ", read by the speed tracker";
    }
    writer.WriteSummary(summary);
    // For non-table formats the partial-block note goes to stderr, keeping stdout pure rows. Table
    // output gets no note here.
    if (summary.SkippedSamples > 0 && Measure.Format != OutputFormat::Table) {
        // 128 bytes holds the fixed text plus any 64-bit count; snprintf would cut anything longer
        // rather than overrun.
        char note[128];
        std::snprintf(note, sizeof note,
                      "note: final partial block of %lld samples (%.3f s) not analysed\n",
                      static_cast<long long>(summary.SkippedSamples),
                      static_cast<double>(summary.SkippedSamples) / rate);
        err << note;
    }
    if (!truncation.empty()) {
        // The readings of the blocks that are there are sound; the user must still learn that
        // the recording ends before its header says, on stderr so the rows stay parseable.
        err << "note: " << source.Subject() << " " << truncation << "; the " << summary.Blocks
            << (summary.Blocks == 1 ? " whole block in it was analysed\n"
                                    : " whole blocks in it were analysed\n");
    }
    // Flushing first makes any pending write failure show in the stream state. A failed write then
    // exits with kExitOutputUnwritable instead of 0.
    out.flush();
    if (!out) {
        throw CliError(kExitOutputUnwritable, "cannot write the readings to the standard output");
    }

    // Written only after the readings reached stdout. The title gets "impulse" or "impulses" from
    // ppr and marks tracker runs.
    if (plot) {
        plot->Write(source.ShortName() + ", " + std::to_string(ppr) +
                        (ppr == 1 ? " impulse" : " impulses") + " per revolution" +
                        (tracker ? ", speed tracker" : ""),
                    "", run.Seconds);
    }
    return kExitOk;
}

} // namespace

// Factory through which the command is created as a CliCommand.
std::unique_ptr<CliCommand> MakeAnalyseCommand() {
    return std::make_unique<Analyse>();
}
