// A picture of a run: speed over time, one point per reading in the readout's colour for its
// verdict, as a PNG (this header) or painted onto a widget (platform/plot/RpmPlotPainter.h).
//
// This header is free of Qt on purpose: the command-line companion includes it without
// depending on the GUI toolkit, which stays an implementation detail of this library.
//
// Thread: call RenderRpmPlotPng from the program's main thread only. When the process has no Qt
// application object yet, rendering creates one for the duration of the call on the offscreen
// platform, so no display is needed; with an application object already present, it is used as
// it is.
#pragma once

#include "measure/Reading.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct RpmPoint {
    double TimeSeconds = 0.0; // start of the reading's interval, seconds from the start
    double Rpm = 0.0;         // revolutions per minute, >= 0
    // The point's colour: lime steady, dark green unsteady, grey no speed, red overload.
    Verdict Judged = Verdict::Steady;
};

struct RpmPlotRequest {
    std::string Title;                // shown above the plot, UTF-8; cut at its end only if it
                                      // does not fit the picture's width
    std::string Note;                 // empty, or how the run ended when it failed (shown in red)
    std::span<const RpmPoint> Points; // in any order; not owned, must outlive the call
    double DurationSeconds = 0.0;     // end of the time axis; the axis covers at least the points
    std::int32_t WidthPixels = 1000;  // 320..8000
    std::int32_t HeightPixels = 560;  // 240..8000
};

// Renders the plot and encodes it as PNG. Returns the file's bytes; on failure returns an
// empty vector and puts a one-line reason into `error`.
std::vector<std::uint8_t> RenderRpmPlotPng(const RpmPlotRequest& request, std::string& error);
