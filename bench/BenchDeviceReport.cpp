// How long the DevCaps report takes; it runs on the window's thread, which shows nothing new
// meanwhile (goal: under 150 ms). Measured against the software sound device posing as a
// desktop: PulseAudio, PipeWire (through pipewire-pulse), ALSA pointing at a sound server that
// is not running, and a PulseAudio server frozen (SIGSTOP) after the first report.
//
// Each report is timed after more than a second without one, as a user's presses come, so the
// server is asked afresh every time. The first report of each case is given apart as first_ms:
// it also starts PortAudio (its device scan) and opens each device in each format; later
// reports reuse those formats while the same devices are the defaults.
#include "diagnostics/CapsReport.h"
#include "testing/sound/SoftwareSoundDevice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using ServerKind = SoftwareSoundDevice::Settings::ServerKind;

enum Case { kPulseAudio, kPipeWire, kServerDown, kFrozen };

double ReportSeconds() {
    char text[kCapsReportSize];
    const auto start = Clock::now();
    BuildCapsReport(text);
    benchmark::DoNotOptimize(text);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_DevCapsReport(benchmark::State& state, Case server) {
    SoftwareSoundDevice::Settings settings;
    settings.Desktop = true;
    settings.Server = server == kPipeWire ? ServerKind::PipeWire : ServerKind::PulseAudio;
    settings.StartServer = server != kServerDown;
    std::string whyNot;
    const auto sound = SoftwareSoundDevice::Create({}, settings, whyNot);
    if (sound == nullptr) {
        state.SkipWithError(("no software sound device: " + whyNot).c_str());
        return;
    }
    state.counters["first_ms"] = 1000.0 * ReportSeconds();
    if (server == kFrozen) {
        sound->PauseServer();
    }
    double slowest = 0.0;
    for (auto _ : state) {
        // Longer than the names are kept, so every report asks the server again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const double seconds = ReportSeconds();
        slowest = std::max(slowest, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["slowest_ms"] = 1000.0 * slowest;
    sound->ResumeServer(); // so it can be stopped
}
BENCHMARK_CAPTURE(BM_DevCapsReport, PulseAudio, kPulseAudio)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DevCapsReport, PipeWire, kPipeWire)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DevCapsReport, ServerDown, kServerDown)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DevCapsReport, Frozen, kFrozen)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
