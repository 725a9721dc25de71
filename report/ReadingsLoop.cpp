/*
 * Drives one analysis run from a sample source to written rows. ExpectedReadings sizes the tally
 * so that storage for steady RPM values is reserved up front. ReadAll then pulls chunks until the
 * source returns an empty one and feeds them to the analysis; a callback writes, flushes, checks,
 * counts and forwards each reading. Once the input ends, it fills a summary with the settings'
 * wheel, sensor and clock details and the tally's figures.
 */
#include "report/ReadingsLoop.h"

#include "recording/RecordingError.h"

#include <algorithm>

std::size_t ExpectedReadings(const SampleSource& source) {
    // An input that under-reports its length only costs a rare regrowth.
    const std::int32_t rate = std::max(source.SampleRate(), 1);
    const std::int64_t expected = source.ExpectedSamples();
    return static_cast<std::size_t>(
        expected < 0 ? kDayOfReadings
                     : std::min(expected * kSampleRate / rate / kBlockSamples + 1, kDayOfReadings));
}

ReadingsRun ReadAll(SampleSource& source, AnalysisSettings settings, ReadingWriter& writer,
                    std::ostream& out, RowPace pace,
                    const std::function<void(const Reading&)>& onReading) {
    const bool live = pace == RowPace::Live;
    // The analysis is built for the source's rate, overriding whatever the caller's settings held.
    settings.Signal.SampleRate = source.SampleRate();
    Analysis analysis(settings);

    const std::int32_t rate = source.SampleRate();
    ReadingTally tally(ExpectedReadings(source));

    if (live) {
        // Live output shows its headings before any sound arrives.
        writer.WriteHeader();
        out.flush();
    }
    const auto take = [&](const Reading& reading) {
        // For recordings the header waits for the first reading, so a run with none writes
        // nothing.
        if (tally.Readings() == 0 && !live) {
            writer.WriteHeader();
        }
        writer.WriteRow(reading);
        if (pace != RowPace::Recorded) {
            out.flush();
        }
        // A failed stream stops a recording's run at once instead of analysing into a lost output;
        // live sources check this themselves.
        if (!live && !out) {
            throw RecordingError(RecordingErrorKind::OutputUnwritable,
                                 "cannot write the readings to the standard output");
        }
        tally.Add(reading);
        if (onReading) {
            onReading(reading);
        }
    };

    // The block method gathers whole blocks and leaves the rest at the end; the tracker may
    // complete a reading in it at rates other than 22050 Hz.
    std::int64_t samples = 0;
    // An empty chunk marks the end of the input.
    for (std::span<const std::int16_t> chunk = source.Next(); !chunk.empty();
         chunk = source.Next()) {
        samples += static_cast<std::int64_t>(chunk.size());
        analysis.FeedAll(chunk, take);
    }

    ReadingsRun run;
    RunSummary& summary = run.Summary;
    summary.Tracker = settings.Method == AnalysisMethod::Tracker;
    summary.Ppr = settings.Signal.ImpulsesPerRevolution;
    summary.WheelPositions = settings.Signal.Wheel.Positions;
    summary.WheelMissing = settings.Signal.Wheel.Missing;
    summary.VrSensor = summary.Tracker && settings.Signal.Sensor == SensorKind::Vr;
    summary.ClockPpm = settings.Signal.ClockPpm;
    summary.SampleRate = rate;
    // Samples left in an unfinished block at the end, reported as skipped.
    summary.SkippedSamples = analysis.SamplesWithoutReading();
    // Summary keeps the fields set above and fills in the counts and RPM figures.
    summary = tally.Summary(summary);
    run.Seconds = static_cast<double>(samples) / rate;
    return run;
}
