// The cost of `velmorant-cli listen` while it listens: the whole process's CPU time as a share of
// one core, and its context switches per second (every thread's voluntary and involuntary
// switches, read from /proc/PID/task/*/status; the thread set is fixed while listening), over
// VELMORANT_BENCH_SECONDS (default 40) of real-time capture from the software sound device,
// after the first 3 s (start-up) are left out. CPU time is every thread's time on a processor
// from /proc/PID/task/*/schedstat (nanoseconds). Goals: at most 0.6 % of a core and at most 120
// switches a second.
//
// The program measured is the one built beside this benchmark, or VELMORANT_BENCH_CLI (another
// build, to compare). VELMORANT_BENCH_VERBOSE also prints each thread's share. It runs as a child
// process with the rows going to /dev/null, as on a headless machine logging to a file.
#include "signal/TestSignal.h"
#include "testing/sound/SoftwareSoundDevice.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadFigures {
    std::string Name;
    double CpuSeconds = 0.0;
    long long Switches = 0;
};

struct ProcessFigures {
    double CpuSeconds = 0.0;
    long long Switches = 0;
    int Threads = 0;
    std::map<std::string, ThreadFigures> ByThread; // by thread id
};

ProcessFigures FiguresOf(pid_t pid) {
    ProcessFigures figures;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        ++figures.Threads;
        ThreadFigures& thread = figures.ByThread[task.path().filename().string()];
        std::ifstream(task.path() / "comm") >> thread.Name;
        std::ifstream schedstat(task.path() / "schedstat");
        long long runNs = 0;
        schedstat >> runNs;
        thread.CpuSeconds = static_cast<double>(runNs) / 1e9;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                thread.Switches += std::atoll(line.c_str() + line.find(':') + 1);
            }
        }
        figures.CpuSeconds += thread.CpuSeconds;
        figures.Switches += thread.Switches;
    }
    return figures;
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

void BM_ListenCpuAndSwitches(benchmark::State& state) {
    const char* seconds = std::getenv("VELMORANT_BENCH_SECONDS");
    const int measured = seconds != nullptr ? std::atoi(seconds) : 40;
    constexpr int kStartUp = 3;
    PulseTrainSettings settings;
    settings.FrequencyHz = 50.0;
    settings.Shape = PulseShape::Pulse;
    settings.BandLimited = true;
    settings.NoiseSigma = 60.0;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(measured + kStartUp + 10) * 22050);
    PulseTrainGenerator(settings).Generate(samples);
    std::string whyNot;
    const auto sound = SoftwareSoundDevice::Create(samples, whyNot);
    if (!sound) {
        state.SkipWithError(("no software sound device: " + whyNot).c_str());
        return;
    }
    const char* other = std::getenv("VELMORANT_BENCH_CLI");
    std::string program = other != nullptr ? other : VELMORANT_CLI_PATH;
    for (auto _ : state) {
        std::string listen = "listen";
        std::string format = "--format";
        std::string csv = "csv";
        char* argv[] = {program.data(), listen.data(), format.data(), csv.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            state.SkipWithError("cannot start the program");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(kStartUp));
        const ProcessFigures before = FiguresOf(child);
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(measured));
        const ProcessFigures after = FiguresOf(child);
        const double wall = Seconds(Clock::now() - start);
        kill(child, SIGINT);
        int status = 0;
        waitpid(child, &status, 0);
        state.counters["cpu_percent_of_a_core"] =
            100.0 * (after.CpuSeconds - before.CpuSeconds) / wall;
        state.counters["switches_per_s"] =
            static_cast<double>(after.Switches - before.Switches) / wall;
        state.counters["threads"] = after.Threads;
        state.counters["seconds"] = wall;
        state.counters["exit_code"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Where the switches come from, thread by thread (in the order the threads started).
        if (std::getenv("VELMORANT_BENCH_VERBOSE") != nullptr) {
            for (const auto& [id, thread] : after.ByThread) {
                const auto earlier = before.ByThread.find(id);
                const ThreadFigures zero;
                const ThreadFigures& then =
                    earlier != before.ByThread.end() ? earlier->second : zero;
                std::printf("thread %s (%s): %.1f switches/s, %.3f %% of a core\n", id.c_str(),
                            thread.Name.c_str(),
                            static_cast<double>(thread.Switches - then.Switches) / wall,
                            100.0 * (thread.CpuSeconds - then.CpuSeconds) / wall);
            }
        }
    }
}

BENCHMARK(BM_ListenCpuAndSwitches)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
