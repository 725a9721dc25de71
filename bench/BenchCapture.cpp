// The window's work per block and its cost over real-time capture.
//
// BM_CompletionToDrawn: from the device completing a buffer to the readout and scope updated
// (message post, dispatch, copy, analysis, readout, scope), with the scripted device. Goal: 2 ms
// or less; the block period is 371 ms.
// BM_CaptureCpuShare: the window capturing from the software sound device in real time for
// VELMORANT_BENCH_SECONDS (default 60); reports the process's CPU time as a share of one core.
// Goal: under 1 %. Also counts the process's wake-ups (context switches of all its threads) and
// the window's own thread's share; VELMORANT_BENCH_VERBOSE=1 prints each thread's share.
// BM_ReadingTimes: from Start to the first reading, and the spacing of the next ones, on the
// software sound device. Goals: first within 0.45 s, then every 0.3715 s within 5 ms.
// BM_StopTime: Stop pressed at a random point of a block while capturing; its wall time and the
// user-interface thread's CPU time. Goal: well under two block periods (0.74 s).
// BM_ClickStorm: 50 alternating Start/Stop clicks 20 ms apart (clicks queue while a handler
// runs, as a window system's input does), then DevCaps, then a final Start: how late the last
// click and the DevCaps box come, the CPU spent, and when the final Start reads.
#include "app/MainForm.h"
#include "platform/forms/Forms.h"
#include "signal/TestSignal.h"
#include "testing/forms/FormsTesting.h"
#include "testing/sound/SoftwareSoundDevice.h"
#include "testing/wave/ScriptedWaveDevice.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Context switches of every thread of the process now alive: each is one wake-up (or one
// preemption) of a thread.
long long ProcessWakeUps() {
    long long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::atoll(line.c_str() + line.find(':') + 1);
            }
        }
    }
    return total;
}

// One thread's name, time on a processor (nanoseconds, from schedstat) and context switches.
struct ThreadUse {
    std::string Name;
    long long RunNs = 0;
    long long Switches = 0;
};

// Every thread of the process now alive, by thread id.
std::map<std::string, ThreadUse> ThreadsNow() {
    std::map<std::string, ThreadUse> threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        ThreadUse use;
        std::ifstream(task.path() / "comm") >> use.Name;
        std::ifstream(task.path() / "schedstat") >> use.RunNs;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                use.Switches += std::atoll(line.c_str() + line.find(':') + 1);
            }
        }
        threads[task.path().filename().string()] = use;
    }
    return threads;
}

// Where the time went, thread by thread, for threads alive at both ends of wallSeconds.
void PrintThreadUse(const std::map<std::string, ThreadUse>& before,
                    const std::map<std::string, ThreadUse>& after, double wallSeconds) {
    for (const auto& [id, end] : after) {
        const auto start = before.find(id);
        if (start == before.end()) {
            continue;
        }
        std::fprintf(stderr, "thread %-8s %-16s %6.3f %% of one core, %6.1f wake-ups/s\n",
                     id.c_str(), end.Name.c_str(),
                     100.0 * double(end.RunNs - start->second.RunNs) / 1e9 / wallSeconds,
                     double(end.Switches - start->second.Switches) / wallSeconds);
    }
}

std::unique_ptr<SoftwareSoundDevice> PlayingPulseTrain(int seconds, std::string& whyNot) {
    PulseTrainSettings settings;
    settings.FrequencyHz = 50.0;
    settings.Shape = PulseShape::Pulse;
    settings.NoiseSigma = 200.0;
    PulseTrainGenerator generator(settings);
    std::vector<std::int16_t> samples(std::size_t(seconds) * 22050);
    generator.Generate(samples);
    return SoftwareSoundDevice::Create(samples, whyNot);
}

// Runs the message loop until the form has handled one more completion (or timeout); the time
// it was handled, to about a millisecond.
bool NextReading(TForm1& form, int timeoutMs, Clock::time_point& at) {
    const std::int32_t before = form.CurrentBuffer;
    const bool arrived =
        Application->ProcessMessagesUntil([&] { return form.CurrentBuffer != before; }, timeoutMs);
    at = Clock::now();
    return arrived;
}

void BM_ReadingTimes(benchmark::State& state) {
    std::string whyNot;
    const auto sound = PlayingPulseTrain(60, whyNot);
    if (sound == nullptr) {
        state.SkipWithError(("no software sound device: " + whyNot).c_str());
        return;
    }
    auto form = std::make_unique<TForm1>(nullptr);
    constexpr int kReadings = 30;
    std::vector<double> firsts;
    std::vector<double> spacings;
    std::vector<double> startClicks; // opening and starting the device
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        form->Button1->Click();
        startClicks.push_back(Seconds(Clock::now() - start));
        std::vector<Clock::time_point> times;
        for (int i = 0; i < kReadings; ++i) {
            Clock::time_point at;
            if (!NextReading(*form, 3000, at)) {
                state.SkipWithError("a reading did not come");
                break;
            }
            times.push_back(at);
        }
        form->StopButton->Click();
        Application->ProcessMessagesUntil([] { return false; }, 200);
        if (times.size() < 2) {
            return;
        }
        firsts.push_back(Seconds(times.front() - start));
        for (std::size_t i = 1; i < times.size(); ++i) {
            spacings.push_back(Seconds(times[i] - times[i - 1]));
        }
    }
    double sum = 0.0;
    for (double spacing : spacings) {
        sum += spacing;
    }
    state.counters["first_reading_s_max"] = *std::max_element(firsts.begin(), firsts.end());
    state.counters["first_reading_s_min"] = *std::min_element(firsts.begin(), firsts.end());
    state.counters["spacing_s_mean"] = sum / double(spacings.size());
    state.counters["spacing_s_min"] = *std::min_element(spacings.begin(), spacings.end());
    state.counters["spacing_s_max"] = *std::max_element(spacings.begin(), spacings.end());
    state.counters["start_click_s_max"] = *std::max_element(startClicks.begin(), startClicks.end());
    state.counters["spacings"] = double(spacings.size());
    state.counters["spacings_off_by_5ms"] =
        double(std::count_if(spacings.begin(), spacings.end(), [](double spacing) {
            return std::abs(spacing - 8192.0 / 22050.0) > 0.005;
        }));
    if (std::getenv("VELMORANT_BENCH_VERBOSE") != nullptr) {
        for (double spacing : spacings) {
            std::fprintf(stderr, "%.4f\n", spacing);
        }
    }
}
BENCHMARK(BM_ReadingTimes)->Iterations(3)->Unit(benchmark::kSecond);

void BM_StopTime(benchmark::State& state) {
    std::string whyNot;
    const auto sound = PlayingPulseTrain(60, whyNot);
    if (sound == nullptr) {
        state.SkipWithError(("no software sound device: " + whyNot).c_str());
        return;
    }
    auto form = std::make_unique<TForm1>(nullptr);
    std::mt19937 random(12);
    std::uniform_int_distribution<int> phaseMs(0, 360);
    double wallSum = 0.0;
    double wallMax = 0.0;
    double cpuSum = 0.0;
    int stops = 0;
    for (auto _ : state) {
        form->Button1->Click();
        Clock::time_point at;
        if (!NextReading(*form, 3000, at)) {
            state.SkipWithError("no reading came");
            return;
        }
        Application->ProcessMessagesUntil([] { return false; }, phaseMs(random));
        const double cpuBefore = ThreadCpuSeconds();
        const Clock::time_point start = Clock::now();
        form->StopButton->Click();
        const double wall = Seconds(Clock::now() - start);
        cpuSum += ThreadCpuSeconds() - cpuBefore;
        wallSum += wall;
        wallMax = std::max(wallMax, wall);
        ++stops;
        Application->ProcessMessagesUntil([] { return false; }, 100);
    }
    state.counters["stop_ms_mean"] = 1000.0 * wallSum / stops;
    state.counters["stop_ms_max"] = 1000.0 * wallMax;
    state.counters["stop_cpu_ms_mean"] = 1000.0 * cpuSum / stops;
}
BENCHMARK(BM_StopTime)->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_ClickStorm(benchmark::State& state) {
    std::string whyNot;
    const auto sound = PlayingPulseTrain(120, whyNot);
    if (sound == nullptr) {
        state.SkipWithError(("no software sound device: " + whyNot).c_str());
        return;
    }
    auto form = std::make_unique<TForm1>(nullptr);
    MessageBoxRecorder boxes;
    Clock::time_point boxShown{};
    boxes.SetWhileShown([&](const TMessageBoxRecord&) { boxShown = Clock::now(); });
    constexpr auto kApart = std::chrono::milliseconds(20);
    constexpr int kClicks = 50;
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuSeconds();
        const Clock::time_point start = Clock::now();
        Clock::time_point lastClickDone{};
        for (int click = 0; click < kClicks; ++click) {
            const Clock::time_point due = start + click * kApart;
            Application->ProcessMessagesUntil([&] { return Clock::now() >= due; }, 1000);
            (click % 2 == 0 ? form->Button1 : form->StopButton)->Click();
            lastClickDone = Clock::now();
        }
        const Clock::time_point devCapsDue = start + kClicks * kApart;
        Application->ProcessMessagesUntil([&] { return Clock::now() >= devCapsDue; }, 1000);
        form->Button2->Click();
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const double wall = Seconds(Clock::now() - start);
        form->Button1->Click();
        const Clock::time_point finalStart = Clock::now();
        Clock::time_point at;
        const bool reads = NextReading(*form, 3000, at);
        form->StopButton->Click();
        Application->ProcessMessagesUntil([] { return false; }, 200);
        state.counters["last_click_late_s"] = Seconds(lastClickDone - (start + 49 * kApart));
        state.counters["devcaps_box_late_s"] = Seconds(boxShown - devCapsDue);
        state.counters["storm_cpu_percent"] = 100.0 * cpu / wall;
        state.counters["storm_wall_s"] = wall;
        state.counters["final_start_first_reading_s"] = reads ? Seconds(at - finalStart) : -1.0;
        state.counters["boxes"] = double(boxes.Records().size());
    }
}
BENCHMARK(BM_ClickStorm)->Iterations(1)->Unit(benchmark::kSecond);

void BM_CompletionToDrawn(benchmark::State& state) {
    ScriptedWaveDevice device;
    auto form = std::make_unique<TForm1>(nullptr);
    const SampleBlock blocks[] = {SineBlock(50.0, 10000.0), SineBlock(75.0, 9000.0)};
    form->Button1->Click();
    std::int64_t handled = 0;
    for (auto _ : state) {
        const std::int32_t expected = 1 - form->CurrentBuffer;
        device.CompleteNext(blocks[handled % 2]);
        // The device has returned the buffer and posted its message; time its handling only.
        while (device.HeldBuffers() != 1) {
        }
        const auto start = std::chrono::steady_clock::now();
        while (form->CurrentBuffer != expected) {
            Application->ProcessMessages();
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ++handled;
    }
    state.SetItemsProcessed(handled);
    form->Button1->Click();
    TCloseAction action = caHide;
    form->FormClose(form.get(), action);
}
BENCHMARK(BM_CompletionToDrawn)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_CaptureCpuShare(benchmark::State& state) {
    const char* seconds = std::getenv("VELMORANT_BENCH_SECONDS");
    const int durationMs = 1000 * (seconds != nullptr ? std::atoi(seconds) : 60);
    PulseTrainSettings settings;
    settings.FrequencyHz = 50.0;
    settings.Shape = PulseShape::Pulse;
    PulseTrainGenerator generator(settings);
    std::vector<std::int16_t> samples(std::size_t(durationMs / 1000 + 5) * 22050);
    generator.Generate(samples);
    std::string whyNot;
    const auto sound = SoftwareSoundDevice::Create(samples, whyNot);
    if (sound == nullptr) {
        state.SkipWithError(("no software sound device: " + whyNot).c_str());
        return;
    }
    // The real message loop, as the program runs it, ended by a timer: a polling wait would
    // measure its own polling.
    Application->CreateForm(Form1);
    TForm1* form = Form1;
    for (auto _ : state) {
        form->Button1->Click();
        const double cpuBefore = ProcessCpuSeconds();
        const long long wakeUpsBefore = ProcessWakeUps();
        const double uiCpuBefore = ThreadCpuSeconds();
        const auto threadsBefore = ThreadsNow();
        const auto start = std::chrono::steady_clock::now();
        TestWatchdog stopAfter(durationMs);
        Application->Run();
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const long long wakeUps = ProcessWakeUps() - wakeUpsBefore;
        const double uiCpu = ThreadCpuSeconds() - uiCpuBefore;
        if (std::getenv("VELMORANT_BENCH_VERBOSE") != nullptr) {
            PrintThreadUse(threadsBefore, ThreadsNow(), wall);
        }
        form->StopButton->Click();
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
        state.counters["wake_ups_per_s"] = double(wakeUps) / wall;
        state.counters["ui_thread_cpu_percent"] = 100.0 * uiCpu / wall;
        state.counters["readout_rpm"] = std::atof(form->FreqLabel->Caption().c_str());
    }
}
BENCHMARK(BM_CaptureCpuShare)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication application(argc, argv);
    application.Initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
