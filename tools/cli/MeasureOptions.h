// The options `analyse` and `listen` share, declared once: how readings are made (method,
// impulses per revolution, clock correction, timeout) and how they are written (format, plot).
//
// Main thread only.
#pragma once

#include "measure/Analysis.h"
#include "report/ReadingWriter.h"
#include "tools/cli/Cli.h"
#include "tools/cli/Options.h"

#include <string>

struct MeasureOptions {
    // Method, impulses per revolution, clock correction and timeout; the sample rate comes from
    // the input, not from the command line.
    AnalysisSettings Analysis;
    OutputFormat Format = OutputFormat::Table;
    std::string PlotPath; // empty: no plot
};

// The two helps that differ between the commands.
struct MeasureHelp {
    const char* Method;   // --method
    const char* ClockPpm; // --clock-ppm
};

// Declares --ppr, --format, --plot (listed only when `features` offer it), --method,
// --clock-ppm, --sensor, --wheel and --timeout into `target`.
void DeclareMeasureOptions(OptionSet& options, MeasureOptions& target, const CliFeatures& features,
                           const MeasureHelp& help);

// The rules between the options, once `given` has applied them: a wheel or a sensor asks for
// the tracker (and a wheel for the VR sensor unless --sensor says otherwise), the speed
// tracker's largest impulses per revolution, and --plot in a build or run that cannot plot.
// Throws CliError(kExitUsage).
void CheckMeasureOptions(MeasureOptions& options, const OptionSet& given,
                         const CliFeatures& features);
