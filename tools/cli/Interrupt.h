// Cooperative stop on Ctrl-C: the signal handler only raises the stop request
// (recording/StopRequest.h), and the long loops look at it so they can remove their temporary
// files and leave nothing half-written.
#pragma once

#include "recording/StopRequest.h"

// Installs handlers for SIGINT, SIGTERM and SIGHUP that call RequestStop, and ignores SIGPIPE
// so that a closed output shows as a failed write. Call once from main().
void InstallStopHandlers();
