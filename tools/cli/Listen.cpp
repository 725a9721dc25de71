// `listen`: the default sound input, read by either method, as rows while it runs.
#include "recording/LiveSource.h"
#include "recording/OutputFile.h"
#include "recording/SoundFileWriter.h"
#include "tools/cli/Commands.h"
#include "tools/cli/ExitCodes.h"
#include "tools/cli/Plot.h"
#include "tools/cli/ReadingsLoop.h"

#include <cmath>
#include <optional>
#include <string>

int RunListen(const ListenOptions& options, std::ostream& out) {
    ReadingsOptions method;
    method.Method = options.Method;
    method.Ppr = options.Ppr;
    method.ClockPpm = options.ClockPpm;
    method.TimeoutSeconds = options.TimeoutSeconds;
    method.Live = true;
    method.Plot = !options.PlotPath.empty();
    CheckReadingsOptions(method);

    // Claimed first, so an unwritable path fails before the device is opened.
    std::optional<SoundFileWriter> recording;
    if (!options.RecordPath.empty()) {
        if (!SoundFileTypeOf(options.RecordPath)) {
            throw CliError(kExitUsage, "--record: " + UnwritableTypeMessage(options.RecordPath));
        }
        recording.emplace(options.RecordPath, kSampleRate, 1, SoundFileWriter::Commit::AtEnd);
    }
    std::optional<AtomicOutputFile> plotFile;
    if (method.Plot) {
        plotFile.emplace(options.PlotPath);
        LoadPlotModule();
    }
    // The window's capture: blocks of 8192 at 22050 Hz, four queued. --seconds counts whole
    // blocks, rounded up.
    LiveSourceSettings input;
    input.SampleRate = kSampleRate;
    input.ChunkFrames = kBlockSamples;
    if (options.Seconds > 0.0) {
        input.FrameLimit =
            static_cast<std::int64_t>(std::ceil(options.Seconds * kSampleRate / kBlockSamples)) *
            kBlockSamples;
    }

    // A reader of the rows that went away (`| head`) ends listening like Ctrl-C; the recording
    // is still finished, and the lost output reported at the end.
    const auto outputLost = [&out] { return !out; };
    LiveSource source(input, outputLost, [&recording](std::span<const std::int16_t> samples) {
        if (recording) {
            recording->Append(samples);
        }
    });
    ReadingWriter writer(options.Format, out, options.Colour);
    ReadingsRun run = ReadAll(source, method, writer, out);

    RunSummary& summary = run.Summary;
    summary.Recording = "live from the sound input";
    if (!source.DeviceName().empty()) {
        summary.Recording += " '" + source.DeviceName() + "'";
    }
    summary.Recording += " (16-bit mono 22050 Hz)";
    if (options.Method == AnalysisMethod::Tracker) {
        summary.Recording += ", read by the speed tracker";
    }
    if (recording) {
        recording->Finish();
        summary.Recording += ", saved to " + recording->Path();
    }
    writer.WriteSummary(summary);
    out.flush();
    // The plot, like the recording, shows whatever was read, also before a failure.
    if (plotFile) {
        WritePlot(*plotFile,
                  "sound input" + (source.DeviceName().empty() ? "" : " " + source.DeviceName()) +
                      ", " + std::to_string(options.Ppr) +
                      (options.Ppr == 1 ? " impulse" : " impulses") + " per revolution" +
                      (options.Method == AnalysisMethod::Tracker ? ", speed tracker" : ""),
                  run);
    }
    if (source.Failure()) {
        throw *source.Failure();
    }
    if (outputLost()) {
        throw CliError(kExitOutputUnwritable,
                       "cannot write the readings to the standard output; listening stopped" +
                           std::string(recording ? " and the recording is complete" : ""));
    }
    return kExitOk;
}
