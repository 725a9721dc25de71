// The one loop that turns a source's samples into readings for the companion's `analyse` and
// `listen`: the samples go through the chosen analysis (measure/Analysis.h), each reading is
// written as a row and counted for the summary, and handed to the caller (for a plot).
//
// One thread: the caller's.
#pragma once

#include "measure/Analysis.h"
#include "recording/SampleSource.h"
#include "report/ReadingWriter.h"
#include "report/Summary.h"

#include <functional>
#include <ostream>

struct ReadingsRun {
    // Counts and RPM figures, with Ppr, Tracker, ClockPpm, SampleRate and SkippedSamples (the
    // samples at the end that made no reading). Recording is left to the caller.
    RunSummary Summary;
    double Seconds = 0.0; // of input read
};

// Readings the source's input should give, at most a day's worth (also for an input of unknown
// length): room reserved up front so that readings do not allocate.
std::size_t ExpectedReadings(const SampleSource& source);

// How the rows reach the output.
enum class RowPace {
    // A recording read as fast as it goes: the heading comes with the first row, so an input too
    // short for one leaves the output empty, and a lost output ends the run at once
    // (RecordingError(OutputUnwritable)).
    Recorded,
    // A recording arriving over time (a recorder's pipe): the same, and every row flushed as its
    // block arrives.
    Arriving,
    // The sound input: the heading at once and every row flushed; a live source watches for a
    // lost output itself (its stop condition).
    Live,
};

// Reads `source` to its end through an analysis made from `settings` (its sample rate the
// source's), writing a row per reading to `out` through `writer` at `pace` and calling
// onReading for each. Throws what the source throws, std::invalid_argument (naming the setting)
// for settings the analysis refuses, and RecordingError(OutputUnwritable) for a lost output.
ReadingsRun ReadAll(SampleSource& source, AnalysisSettings settings, ReadingWriter& writer,
                    std::ostream& out, RowPace pace,
                    const std::function<void(const Reading&)>& onReading = {});
