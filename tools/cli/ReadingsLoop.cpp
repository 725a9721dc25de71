#include "tools/cli/ReadingsLoop.h"

#include "tools/cli/ExitCodes.h"

#include <algorithm>
#include <stdexcept>

std::size_t ExpectedReadings(const BlockSource& source) {
    // An input that under-reports its length only costs a rare regrowth.
    const std::int32_t rate = std::max(source.SampleRate(), 1);
    const std::int64_t expected = source.ExpectedSamples();
    return static_cast<std::size_t>(
        expected < 0 ? kDayOfReadings
                     : std::min(expected * kSampleRate / rate / kBlockSamples + 1, kDayOfReadings));
}

ReadingsRun ReadAll(BlockSource& source, AnalysisSettings settings, ReadingWriter& writer,
                    std::ostream& out, bool live,
                    const std::function<void(const Reading&)>& onReading) {
    settings.Signal.SampleRate = source.SampleRate();
    std::optional<Analysis> analysis;
    try {
        analysis.emplace(settings);
    } catch (const std::invalid_argument& error) {
        throw CliError(kExitUsage, error.what());
    }

    const std::int32_t rate = source.SampleRate();
    ReadingTally tally(ExpectedReadings(source));

    if (live) {
        writer.WriteHeader();
        out.flush();
    }
    const auto take = [&](const Reading& reading) {
        if (tally.Readings() == 0 && !live) {
            writer.WriteHeader();
        }
        writer.WriteRow(reading);
        if (live) {
            out.flush();
        } else if (!out) {
            throw CliError(kExitOutputUnwritable,
                           "cannot write the readings to the standard output");
        }
        tally.Add(reading);
        if (onReading) {
            onReading(reading);
        }
    };

    std::int64_t samples = 0;
    while (const SampleBlock* block = source.NextBlock()) {
        samples += kBlockSamples;
        analysis->FeedAll(*block, take);
    }
    const std::span<const std::int16_t> tail = source.Tail();
    samples += static_cast<std::int64_t>(tail.size());
    // The block method needs whole blocks; the tracker may complete a reading in the tail at
    // rates other than 22050 Hz.
    analysis->FeedAll(tail, take);

    ReadingsRun run;
    RunSummary& summary = run.Summary;
    summary.Ppr = settings.Signal.ImpulsesPerRevolution;
    summary.ClockPpm = settings.Signal.ClockPpm;
    summary.Tracker = settings.Method == AnalysisMethod::Tracker;
    summary.SampleRate = rate;
    summary.SkippedSamples = analysis->SamplesWithoutReading();
    summary = tally.Summary(summary);
    run.Seconds = static_cast<double>(samples) / rate;
    return run;
}
