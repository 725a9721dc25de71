// How much one publishing `velmorant-cli listen` costs, and how many of them one machine and one
// local broker carry without losing a reading.
//
// For each count N: one Mosquitto broker on 127.0.0.1, N software sound devices (a private
// PulseAudio server each, playing a band-limited, AC-coupled 50 Hz pulse train with hum and noise
// in real time) and N `listen --method M --format csv --publish mqtt://127.0.0.1:P/bench/mI`
// processes, one on each, for S seconds; a subscriber on bench/# keeps every message. Then each
// listen gets Ctrl-C. Before that, each process's CPU time and peak memory are read from /proc.
//
// A reading counts as lost unless: its listen ended with 0 and said nothing on stderr, its row
// shows 3000 RPM (within 2), steady and not overloaded, in an unbroken run of block numbers from
// 0 (so no sample went missing on the way in), and the subscriber received that block's message
// on that listen's topic. A count passes when no reading is lost.
//
// Usage: bench_publish [SECONDS [METHOD [N...]]]   (defaults: 60 block 1 4 8 16 24 32)
// With VELMORANT_BENCH_NO_PUBLISH=1 the listens publish nothing, for the figures without it (no
// reading then counts as lost for not reaching the subscriber).

#include "signal/TestSignal.h"
#include "testing/mqtt/ChildProcess.h"
#include "testing/mqtt/MosquittoBroker.h"
#include "testing/mqtt/MqttSubscriber.h"
#include "testing/sound/SoftwareSoundDevice.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct ProcessUse {
    double CpuSeconds = 0.0;
    double PeakMiB = 0.0;
};

// CPU time (user + system) and peak resident memory of a running process, from /proc.
ProcessUse UseOf(pid_t pid) {
    ProcessUse use;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        std::vector<std::string> values;
        while (fields >> field) {
            values.push_back(field);
        }
        if (values.size() > 12) {
            const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
            use.CpuSeconds = (std::stod(values[11]) + std::stod(values[12])) / ticks;
        }
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            use.PeakMiB = std::stod(line.substr(6)) / 1024.0;
        }
    }
    return use;
}

std::vector<std::int16_t> SensorSignal(double seconds) {
    PulseTrainSettings settings;
    settings.FrequencyHz = 50.0;
    settings.Shape = PulseShape::Pulse;
    settings.DutyCycle = 0.3;
    settings.Amplitude = 12000;
    settings.BandLimited = true;
    settings.AcCornerHz = 10.0;
    settings.HumFraction = 0.05;
    settings.NoiseSigma = 60.0;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 22050));
    PulseTrainGenerator(settings).Generate(samples);
    return samples;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The "block" field of a jsonl message.
long BlockOf(const std::string& message) {
    const std::size_t at = message.find("\"block\":");
    return at == std::string::npos ? -1 : std::stol(message.substr(at + 8));
}

struct RunResult {
    int Lost = 0;
    int Readings = 0;
    double ListenCpuPercent = 0.0; // mean over the listens, % of one core
    double ListenPeakMiB = 0.0;    // largest
    double BrokerCpuPercent = 0.0;
    double SoundCpuPercent = 0.0; // all the software sound devices' servers together
    double LoadAverage = 0.0;
    std::string Problem;
};

RunResult RunWith(int count, double seconds, const std::string& method, bool publish) {
    RunResult result;
    std::string whyNot;
    const auto broker = MosquittoBroker::Start({}, whyNot);
    if (!broker) {
        result.Problem = "no broker: " + whyNot;
        return result;
    }
    MqttSubscriber::Settings subscriberSettings;
    subscriberSettings.Port = broker->Port();
    subscriberSettings.Filter = "bench/#";
    const auto subscriber = MqttSubscriber::Connect(subscriberSettings, whyNot);
    if (!subscriber) {
        result.Problem = whyNot;
        return result;
    }
    const std::filesystem::path dir = broker->Directory();
    const std::vector<std::int16_t> signal = SensorSignal(seconds + 30.0);
    std::vector<std::unique_ptr<SoftwareSoundDevice>> sounds;
    std::vector<ChildProcess> listens;
    for (int i = 0; i < count; ++i) {
        // Each device points this process's ALSA at itself until the next is made, so each
        // listen starts right after its own device.
        auto sound = SoftwareSoundDevice::Create(signal, whyNot);
        if (!sound) {
            result.Problem = "no software sound device: " + whyNot;
            return result;
        }
        const std::string name = "m" + std::to_string(i);
        std::vector<std::string> arguments = {"listen", "--method", method, "--format", "csv"};
        if (publish) {
            arguments.push_back("--publish");
            arguments.push_back("mqtt://127.0.0.1:" + std::to_string(broker->Port()) + "/bench/" +
                                name);
        }
        auto listen = ChildProcess::Start(VELMORANT_CLI_PATH, arguments, {}, dir / (name + ".csv"),
                                          dir / (name + ".err"), whyNot);
        if (!listen) {
            result.Problem = whyNot;
            return result;
        }
        sounds.push_back(std::move(sound));
        listens.push_back(std::move(*listen));
    }
    // CPU shares from a start mark taken once all are running, to the end of the run.
    std::this_thread::sleep_for(2s);
    std::vector<ProcessUse> startUse;
    for (const ChildProcess& listen : listens) {
        startUse.push_back(UseOf(listen.Pid()));
    }
    const ProcessUse brokerStart = UseOf(broker->Pid());
    double soundStart = 0.0;
    for (const auto& sound : sounds) {
        soundStart += UseOf(sound->ServerPid()).CpuSeconds;
    }
    const auto markStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - markStart).count();
    double listenCpu = 0.0;
    for (std::size_t i = 0; i < listens.size(); ++i) {
        const ProcessUse use = UseOf(listens[i].Pid());
        listenCpu += use.CpuSeconds - startUse[i].CpuSeconds;
        result.ListenPeakMiB = std::max(result.ListenPeakMiB, use.PeakMiB);
    }
    result.ListenCpuPercent = 100.0 * listenCpu / elapsed / count;
    result.BrokerCpuPercent =
        100.0 * (UseOf(broker->Pid()).CpuSeconds - brokerStart.CpuSeconds) / elapsed;
    double soundEnd = 0.0;
    for (const auto& sound : sounds) {
        soundEnd += UseOf(sound->ServerPid()).CpuSeconds;
    }
    result.SoundCpuPercent = 100.0 * (soundEnd - soundStart) / elapsed;
    std::ifstream("/proc/loadavg") >> result.LoadAverage;

    for (ChildProcess& listen : listens) {
        listen.Signal(SIGINT);
    }
    std::vector<int> statuses;
    for (ChildProcess& listen : listens) {
        statuses.push_back(listen.Wait(20s).value_or(-1));
    }
    std::this_thread::sleep_for(1s); // the last messages on their way to the subscriber

    std::map<std::string, std::vector<long>> received;
    for (const MqttSubscriber::Message& message : subscriber->Messages()) {
        received[message.Topic].push_back(BlockOf(message.Payload));
    }
    for (int i = 0; i < count; ++i) {
        const std::string name = "m" + std::to_string(i);
        const std::vector<std::string> rows = Lines(ReadText(dir / (name + ".csv")));
        const std::string err = ReadText(dir / (name + ".err"));
        if (statuses[static_cast<std::size_t>(i)] != 0 || !err.empty()) {
            result.Problem += name + ": exit " +
                              std::to_string(statuses[static_cast<std::size_t>(i)]) + " " + err;
        }
        const std::vector<long>& messages = received["bench/" + name];
        for (std::size_t row = 1; row < rows.size(); ++row) {
            ++result.Readings;
            const long block = static_cast<long>(row) - 1;
            std::vector<std::string> fields;
            std::istringstream line(rows[row]);
            for (std::string field; std::getline(line, field, ',');) {
                fields.push_back(field);
            }
            const bool right = fields.size() > 5 && fields[0] == std::to_string(block) &&
                               std::abs(std::stod(fields[2]) - 3000.0) <= 2.0 &&
                               fields[4] == "true" && fields[5] == "false";
            const bool arrived =
                !publish || std::find(messages.begin(), messages.end(), block) != messages.end();
            if (!right || !arrived || statuses[static_cast<std::size_t>(i)] != 0 || !err.empty()) {
                ++result.Lost;
            }
        }
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::stod(argv[1]) : 60.0;
    const std::string method = argc > 2 ? argv[2] : "block";
    std::vector<int> counts;
    for (int i = 3; i < argc; ++i) {
        counts.push_back(std::stoi(argv[i]));
    }
    if (counts.empty()) {
        counts = {1, 4, 8, 16, 24, 32};
    }
    const char* noPublish = std::getenv("VELMORANT_BENCH_NO_PUBLISH");
    const bool publish = noPublish == nullptr || std::string(noPublish) != "1";
    std::printf("%.0f s per run, --method %s%s; CPU in %% of one core\n", seconds, method.c_str(),
                publish ? "" : ", not publishing");
    std::printf("%9s %9s %6s %14s %15s %11s %15s %9s  %s\n", "listens", "readings", "lost",
                "listen CPU %", "listen peak MiB", "broker CPU %", "sound devices %", "load", "");
    for (const int count : counts) {
        const RunResult result = RunWith(count, seconds, method, publish);
        std::printf("%9d %9d %6d %14.2f %15.1f %11.2f %15.1f %9.2f  %s\n", count, result.Readings,
                    result.Lost, result.ListenCpuPercent, result.ListenPeakMiB,
                    result.BrokerCpuPercent, result.SoundCpuPercent, result.LoadAverage,
                    result.Problem.substr(0, 200).c_str());
        std::fflush(stdout);
    }
    return 0;
}
