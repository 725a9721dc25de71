#include "tools/cli/MeasureOptions.h"

#include "tools/cli/ExitCodes.h"

void DeclareMeasureOptions(OptionSet& options, MeasureOptions& target, const CliFeatures& features,
                           const MeasureHelp& help) {
    SpeedTrackerSettings& signal = target.Analysis.Signal;
    options.Whole("--ppr", "N", "Impulses per revolution, a whole number from 1 up",
                  signal.ImpulsesPerRevolution, BlockMethodSettings::kImpulsesPerRevolution);
    options.Choice("--format",
                   "Output: table (aligned, with a summary), csv (with a header row) or jsonl "
                   "(one JSON object per line)",
                   target.Format,
                   {{"table", OutputFormat::Table},
                    {"csv", OutputFormat::Csv},
                    {"jsonl", OutputFormat::Jsonl}});
    CLI::Option* plot =
        options.Text("--plot", "OUT.png",
                     "Also write a PNG of RPM over time, points coloured like the readout (lime "
                     "steady, dark green unsteady, grey no speed, red overload)",
                     target.PlotPath);
    if (!features.Plot) {
        // Still recognised, so that asking for it is told why it is not there; not listed.
        plot->group("");
    }
    options.Choice("--method", help.Method, target.Analysis.Method,
                   {{"block", AnalysisMethod::Block}, {"tracker", AnalysisMethod::Tracker}});
    options.Real("--clock-ppm", "P", help.ClockPpm, signal.ClockPpm,
                 SpeedTrackerSettings::kClockPpm);
    options.Real("--timeout", "S",
                 "Tracker: seconds without an impulse after which the speed reads 0",
                 signal.TimeoutSeconds, SpeedTrackerSettings::kTimeoutSeconds, "seconds");
}

void CheckMeasureOptions(const MeasureOptions& options, const CliFeatures& features) {
    const std::int32_t ppr = options.Analysis.Signal.ImpulsesPerRevolution;
    const SettingRange<std::int32_t> trackerRange = SpeedTrackerSettings::kImpulsesPerRevolution;
    if (options.Analysis.Method == AnalysisMethod::Tracker && !trackerRange.Holds(ppr)) {
        RefuseOption("--ppr", "the speed tracker takes at most " + NumberWords(trackerRange.High) +
                                  " impulses per revolution, not " + std::to_string(ppr));
    }
    if (!options.PlotPath.empty() && !features.Plot) {
        RefuseOption("--plot", "this build of velmorant-cli cannot draw plots (it was built "
                               "without the GUI toolkit, VELMORANT_BUILD_GUI=OFF)");
    }
}
