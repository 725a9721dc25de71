// The plot of platform/plot/RpmPlot.h painted with a painter the caller owns, for a window that
// shows a run's trend with the same drawing as the companion's PNG.
//
// Thread: the thread that owns the painter's device (the GUI thread for a widget).
#pragma once

#include "platform/plot/RpmPlot.h"

#include <QPainter>
#include <QRect>

// Paints the whole plot (background, grid, axes, title, note, legend, points) into `area`
// (at least 320 x 240 pixels look right; smaller areas are drawn, but crowded).
void PaintRpmPlot(QPainter& painter, const QRect& area, const RpmPlotRequest& request);
