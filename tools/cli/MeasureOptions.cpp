/*
 * Declares the options analyse and listen share into an OptionSet, whose conversions write into a
 * MeasureOptions once the command line is applied. CheckMeasureOptions must run after Apply: it
 * enforces the rules between options, which no single conversion can see, and may change the
 * method and the sensor.
 */
#include "tools/cli/MeasureOptions.h"

#include "tools/cli/ExitCodes.h"

void DeclareMeasureOptions(OptionSet& options, MeasureOptions& target, const CliFeatures& features,
                           const MeasureHelp& help) {
    SpeedTrackerSettings& signal = target.Analysis.Signal;
    // --ppr is checked here only against the block method's range. The tracker's own limit is
    // checked in CheckMeasureOptions, once the method is settled.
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
    // Hiding the option still lets CLI11 parse --plot, so CheckMeasureOptions can refuse it with a
    // reason instead of an "unknown option" error.
    if (!features.Plot) {
        // Still recognised, so that asking for it is told why it is not there; not listed.
        plot->group("");
    }
    options.Choice("--method", help.Method, target.Analysis.Method,
                   {{"block", AnalysisMethod::Block}, {"tracker", AnalysisMethod::Tracker}});
    options.Real("--clock-ppm", "P", help.ClockPpm, signal.ClockPpm,
                 SpeedTrackerSettings::kClockPpm);
    options.Choice("--sensor",
                   "Tracker: pulse (Hall, optical: rising edges) or vr (variable-reluctance or "
                   "gear-tooth on a toothed wheel: each tooth's falling zero crossing); vr with "
                   "--wheel unless given",
                   signal.Sensor, {{"pulse", SensorKind::Pulse}, {"vr", SensorKind::Vr}});
    // There is no default text, and signal.Wheel changes only when the option is given and passes
    // both checks.
    options.Custom("--wheel", "N-M",
                   "Tracker: a toothed wheel of N tooth positions with M missing (60-2, 36-1): "
                   "the gap marks each revolution; rpm is the shaft's, frequency_hz the teeth's",
                   "", [&signal](const std::string& text) {
                       const std::optional<ToothedWheel> wheel = ParseToothedWheel(text);
                       const SettingRange<std::int32_t> positions =
                           SpeedTrackerSettings::kWheelPositions;
                       if (!wheel) {
                           RefuseOption("--wheel", "'" + text +
                                                       "' is not a wheel: N-M, N tooth positions "
                                                       "with M missing, e.g. 60-2");
                       }
                       // Missing must leave at least two teeth. For 60-2, 1 ≤ 2 ≤ 58 is accepted;
                       // 36-35 fails because 35 > 34.
                       if (!positions.Holds(wheel->Positions) || wheel->Missing < 1 ||
                           wheel->Missing > wheel->Positions - 2) {
                           RefuseOption("--wheel", "must have " + RangeWords(positions) +
                                                       " tooth positions and from 1 to 2 fewer "
                                                       "than them missing, not " +
                                                       text);
                       }
                       signal.Wheel = *wheel;
                   });
    options.Real("--timeout", "S",
                 "Tracker: seconds without an impulse after which the speed reads 0",
                 signal.TimeoutSeconds, SpeedTrackerSettings::kTimeoutSeconds, "seconds");
}

void CheckMeasureOptions(MeasureOptions& options, const OptionSet& given,
                         const CliFeatures& features) {
    AnalysisSettings& analysis = options.Analysis;
    const bool wheel = given.Given("--wheel");
    // A wheel and a sensor are the tracker's to read: asking for them asks for the tracker.
    if (wheel || given.Given("--sensor")) {
        // The contradiction is refused only when --method was typed explicitly. A default block
        // method is switched silently to the tracker.
        if (given.Given("--method") && analysis.Method != AnalysisMethod::Tracker) {
            RefuseOption(wheel ? "--wheel" : "--sensor",
                         "the block method reads plain impulses only; use --method tracker");
        }
        analysis.Method = AnalysisMethod::Tracker;
    }
    if (wheel) {
        // --wheel sets the teeth per revolution itself, so an explicit --ppr is refused rather
        // than silently overridden.
        if (given.Given("--ppr")) {
            RefuseOption("--wheel", "names the teeth a revolution itself: leave out --ppr");
        }
        // An explicit --sensor pulse still wins over the VR default that a wheel brings.
        if (!given.Given("--sensor")) {
            analysis.Signal.Sensor = SensorKind::Vr;
        }
    }
    const std::int32_t ppr = analysis.Signal.ImpulsesPerRevolution;
    const SettingRange<std::int32_t> trackerRange = SpeedTrackerSettings::kImpulsesPerRevolution;
    // This runs after the method may have been switched to the tracker. A --ppr accepted under the
    // block method's range can therefore still be refused here.
    if (analysis.Method == AnalysisMethod::Tracker && !trackerRange.Holds(ppr)) {
        RefuseOption("--ppr", "the speed tracker takes at most " + NumberWords(trackerRange.High) +
                                  " impulses per revolution, not " + std::to_string(ppr));
    }
    // Refused at check time, so the run fails before any input is read.
    if (!options.PlotPath.empty() && !features.Plot) {
        RefuseOption("--plot", "this build of velmorant-cli cannot draw plots (it was built "
                               "without the GUI toolkit, VELMORANT_BUILD_GUI=OFF)");
    }
}
