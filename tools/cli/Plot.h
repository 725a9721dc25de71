// The companion's plot of a run: RPM over time as a PNG, points in the readout's colours.
//
// The drawing needs the GUI toolkit, whose loading would cost every command tens of
// milliseconds; it lives in a module (libvelmorant-cli-plot.so) loaded on first use, beside the
// program in a build tree or in the installation's private library folder. A build without the
// GUI toolkit has no plot (kHavePlot false).
//
// Main thread only.
#pragma once

#include "measure/Reading.h"
#include "platform/plot/RpmPlot.h"
#include "recording/OutputFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#ifndef VELMORANT_HAVE_PLOT
#error "VELMORANT_HAVE_PLOT must come from the build"
#endif

// Whether this build can draw plots at all.
inline constexpr bool kHavePlot = VELMORANT_HAVE_PLOT;

// The file the program loads.
inline constexpr const char* kPlotModule = "libvelmorant-cli-plot.so";

// Loads the module now, so that a broken installation fails before a long analysis rather than
// after it. Throws CliError(kExitInternal) naming the module and the loader's reason, or
// CliError(kExitUsage) in a build without the plot.
void LoadPlotModule();

// Renders through the module (loading it if need be). Returns the PNG's bytes; on failure an
// empty vector and a one-line reason in `error`. Throws as LoadPlotModule().
std::vector<std::uint8_t> RenderPlotPng(const RpmPlotRequest& request, std::string& error);

// Makes RenderPlotPng() call `render` instead of loading the module: for tests that link the plot
// library themselves. nullptr goes back to the module.
using PlotRenderer = std::vector<std::uint8_t> (*)(const RpmPlotRequest&, std::string&);
void UsePlotRenderer(PlotRenderer render);

// A run's plot: claims its file and loads the module when made (so that neither fails only
// after an hour of recording), keeps a point per reading, and draws and writes the plot at the
// end, complete or not at all.
class RunPlot {
public:
    // Throws RecordingError(OutputUnwritable) when `path` cannot be written, and as
    // LoadPlotModule(). Room for `expectedReadings` points is reserved.
    RunPlot(const std::string& path, std::size_t expectedReadings);

    void Add(const Reading& reading);
    // Draws the run over `seconds` of input, titled `title`, with `note` (empty, or how the run
    // ended when it failed) under it, and puts the file in place. Throws
    // CliError(kExitOutputUnwritable) when it cannot be drawn, RecordingError(OutputUnwritable)
    // when it cannot be written.
    void Write(const std::string& title, const std::string& note, double seconds);

private:
    AtomicOutputFile File;
    std::vector<RpmPoint> Points;
};
