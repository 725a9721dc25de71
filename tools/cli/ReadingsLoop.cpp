/*
 * Runs one analysis over a sample source: reads its chunks to the end, turns them into readings by
 * the speed tracker or by whole blocks, writes, tallies and optionally keeps a plot point for
 * each, and returns the summary, points and input length. WritePlot renders those points to a PNG
 * and commits it to an AtomicOutputFile.
 */
#include "tools/cli/ReadingsLoop.h"

#include "measure/SpeedTracker.h"
#include "recording/OutputFile.h"
#include "tools/cli/ExitCodes.h"
#include "tools/cli/Plot.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Verdict::None falls through to the final return and draws as unsteady, matching how ReadingTally
// counts it.
PlotVerdict PlotVerdictOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::Steady:
        return PlotVerdict::Steady;
    case Verdict::Unsteady:
        return PlotVerdict::Unsteady;
    case Verdict::Overload:
        return PlotVerdict::Overload;
    }
    return PlotVerdict::Unsteady;
}

std::int32_t PlotRpm(const BlockReading& reading) {
    return reading.Rpm;
}
// Tracker RPM is rounded to the nearest whole number for the plot: 1202.5 becomes 1203.
std::int32_t PlotRpm(const SpeedReading& reading) {
    return static_cast<std::int32_t>(std::lround(reading.Rpm));
}

double StartOf(std::int64_t index, const BlockReading&) {
    return BlockStartSeconds(index);
}
double StartOf(std::int64_t, const SpeedReading& reading) {
    return reading.StartSeconds;
}

} // namespace

void CheckReadingsOptions(const ReadingsOptions& options) {
    if (options.Method == AnalysisMethod::Tracker &&
        options.Ppr > kTrackerMaxImpulsesPerRevolution) {
        throw CliError(kExitUsage, "--ppr: the speed tracker takes at most 4096 impulses per "
                                   "revolution, not " +
                                       std::to_string(options.Ppr));
    }
}

ReadingsRun ReadAll(SampleSource& source, const ReadingsOptions& options, ReadingWriter& writer,
                    std::ostream& out) {
    CheckReadingsOptions(options);
    const std::int32_t rate = source.SampleRate();

    // Reserved up front so that readings do not allocate; an input that under-reports its length
    // only costs a rare regrowth. Room for a day of readings at most, also for an input of
    // unknown length.
    const std::int64_t expected = source.ExpectedSamples();
    // Converts the expected samples at the source's rate into blocks at kSampleRate, plus one for
    // a partial block; max(rate, 1) keeps a zero rate from dividing by zero, and a negative count
    // means the length is unknown.
    const std::int64_t readings =
        expected < 0 ? kDayOfBlocks
                     : std::min(expected * kSampleRate / std::max(rate, 1) / kBlockSamples + 1,
                                kDayOfBlocks);
    ReadingTally tally(static_cast<std::size_t>(readings));
    ReadingsRun run;
    if (options.Plot) {
        run.Points.reserve(static_cast<std::size_t>(readings));
    }

    std::optional<SpeedTracker> tracker;
    if (options.Method == AnalysisMethod::Tracker) {
        SpeedTrackerSettings settings;
        settings.SampleRate = rate;
        settings.ImpulsesPerRevolution = options.Ppr;
        settings.ClockPpm = options.ClockPpm;
        settings.TimeoutSeconds = options.TimeoutSeconds;
        tracker.emplace(settings);
    }

    if (options.Live) {
        writer.WriteHeader();
        out.flush();
    }
    // The index is taken before tally.Add, so the first reading is block 0 and each index counts
    // the readings before it.
    const auto take = [&](const auto& reading) {
        const std::int64_t index = tally.Blocks();
        // Outside live mode the heading comes only with the first reading, so an input with no
        // readings writes no heading.
        if (index == 0 && !options.Live) {
            writer.WriteHeader();
        }
        writer.WriteRow(index, reading);
        if (options.Live || options.FlushRows) {
            out.flush();
        }
        // Outside live mode a stream that has failed stops the run with kExitOutputUnwritable as
        // soon as the row is written.
        if (!options.Live && !out) {
            throw CliError(kExitOutputUnwritable,
                           "cannot write the readings to the standard output");
        }
        const Verdict verdict = tally.Add(reading);
        if (options.Plot) {
            run.Points.push_back(
                {StartOf(index, reading), PlotRpm(reading), PlotVerdictOf(verdict)});
        }
    };

    std::int64_t samples = 0;
    SampleBlock block;        // gathered from the chunks for the block method
    std::size_t gathered = 0; // samples in it
    for (std::span<const std::int16_t> chunk = source.Next(); !chunk.empty();
         chunk = source.Next()) {
        samples += static_cast<std::int64_t>(chunk.size());
        if (tracker) {
            // The tracker is given the whole chunk together with take for its readings, so the
            // block gathering below is skipped.
            tracker->FeedAll(chunk, take);
            continue;
        }
        while (!chunk.empty()) {
            // Copies until the block is full, so blocks are assembled across chunk boundaries
            // whatever the chunk sizes; samples left in an unfilled block at the end become
            // SkippedSamples.
            const std::size_t count = std::min(chunk.size(), block.size() - gathered);
            std::copy_n(chunk.begin(), count,
                        block.begin() + static_cast<std::ptrdiff_t>(gathered));
            gathered += count;
            chunk = chunk.subspan(count);
            if (gathered == block.size()) {
                take(WithClockCorrection(AnalyseBlock(block, options.Ppr), options.ClockPpm,
                                         options.Ppr));
                gathered = 0;
            }
        }
    }
    RunSummary& summary = run.Summary;
    summary.Ppr = options.Ppr;
    summary.ClockPpm = options.ClockPpm;
    if (tracker) {
        summary.Tracker = true;
        summary.SampleRate = rate;
        // Skipped samples are those fed after the end of the last interval that made a reading.
        summary.SkippedSamples = tracker->SamplesFed() - TrackerIntervalsEnd(tally.Blocks(), rate);
    } else {
        summary.SkippedSamples = static_cast<std::int64_t>(gathered);
    }
    summary = tally.Summary(summary);
    run.Seconds = static_cast<double>(samples) / rate;
    return run;
}

void WritePlot(AtomicOutputFile& file, const std::string& title, const ReadingsRun& run) {
    RpmPlotRequest request;
    request.Title = title;
    request.Points = run.Points;
    request.DurationSeconds = run.Seconds;
    std::string error;
    const std::vector<std::uint8_t> png = RenderPlotPng(request, error);
    // An empty PNG means rendering failed, and the file is then neither written nor committed.
    if (png.empty()) {
        throw CliError(kExitOutputUnwritable, "cannot write '" + file.Path() + "': " + error);
    }
    file.Write(png);
    file.Commit();
}
