/*
 * Builds a throwaway sound server inside a private temporary directory. Build writes the sample
 * file, a server start script, an ALSA configuration and a client configuration there, points this
 * process's environment at them through SetEnvironment, and then starts either pulseaudio
 * (StartServerProcess) or the PipeWire trio (StartPipeWire). Every child is launched by Spawn with
 * a fixed environment and an appended shared log, and its pid is held in Server or Helpers until
 * StopServer or KillServer reaps it. The destructor stops those processes, restores the saved
 * variables newest first and deletes the directory.
 */
#include "testing/sound/SoftwareSoundDevice.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// These names appear in the server script, the ALSA configuration and the pactl calls, so they
// must stay identical in all three.
constexpr const char* kSourceName = "velmorant_source";
constexpr const char* kSinkName = "velmorant_sink";
constexpr auto kServerStartTimeout = 10s;
constexpr auto kServerStopTimeout = 2s;

// mkdtemp replaces the six X's in place, so the pattern string itself becomes the new directory's
// path; on failure an empty path is returned and errno is left for the caller.
std::filesystem::path MakeTemporaryDirectory(const char* stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / stem).string() + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

// Searches PATH from left to right, falling back to /usr/bin:/bin when it is unset; empty entries
// are skipped, and an empty path means nothing executable was found.
std::filesystem::path FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file);
}

// Starts program with exactly these arguments and environment, output appended to logPath.
// The child is killed by the kernel when the calling thread ends. Returns -1 on failure.
pid_t Spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::filesystem::path& logPath) {
    // Everything the child needs is prepared here: between fork and exec only
    // async-signal-safe calls are allowed in a threaded process.
    std::vector<char*> argv;
    // execve needs mutable char pointers, so the strings are copied here and argv points into the
    // copies; the program path is prepended as argv[0], which execve also uses as the file to run.
    std::vector<std::string> argumentCopies = arguments;
    argumentCopies.insert(argumentCopies.begin(), program.string());
    for (std::string& argument : argumentCopies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environmentCopies = environment;
    std::vector<char*> envp;
    for (std::string& variable : environmentCopies) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    // O_CLOEXEC closes the originals at exec, leaving only the duplicated descriptors 0, 1 and 2
    // in the child; O_APPEND lets several processes share one log.
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Returns -1 with errno still holding open's error, which callers turn into text with
    // strerror.
    if (log < 0 || devNull < 0) {
        if (log >= 0) {
            close(log);
        }
        if (devNull >= 0) {
            close(devNull);
        }
        return -1;
    }
    // Taken before fork so the child can tell whether its parent has already died.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // If the parent died before prctl took effect, no death signal will ever come, so the
        // changed parent pid makes the child give up at once.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(devNull, STDIN_FILENO);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        // execve does no PATH search, so argv[0] must be the full path from FindProgram; if it
        // fails, _exit leaves the parent's copied stdio buffers and atexit handlers untouched.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent's copies are no longer needed; the child keeps its duplicated descriptors.
    close(log);
    close(devNull);
    return child;
}

// Returns true only when something is listening on the socket; the path is cut to fit sun_path,
// and the zero-initialised address keeps it terminated.
bool SocketAnswers(const std::filesystem::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool answered =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answered;
}

// A missing file yields an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::unique_ptr<SoftwareSoundDevice>
SoftwareSoundDevice::Create(std::span<const std::int16_t> samples, std::string& whyNot) {
    return Create(samples, Settings{}, whyNot);
}

std::unique_ptr<SoftwareSoundDevice>
SoftwareSoundDevice::Create(std::span<const std::int16_t> samples, const Settings& settings,
                            std::string& whyNot) {
    // Key is private, so only members can construct a device. When Build fails, the unique_ptr
    // runs the destructor, which stops whatever was started, restores the variables and removes
    // Dir.
    auto device = std::make_unique<SoftwareSoundDevice>(Key{});
    if (!device->Build(samples, settings, whyNot)) {
        return nullptr;
    }
    return device;
}

bool SoftwareSoundDevice::Build(std::span<const std::int16_t> samples, const Settings& settings,
                                std::string& whyNot) {
    // The samples are written straight from memory, so the file is S16_LE only on little-endian
    // machines.
    static_assert(std::endian::native == std::endian::little,
                  "the sample file is written as S16_LE straight from memory");
    Dir = MakeTemporaryDirectory("velmorant-sound");
    if (Dir.empty()) {
        whyNot = "cannot create a temporary directory: " + std::string(std::strerror(errno));
        return false;
    }
    const bool pipeWire = settings.Server == Settings::ServerKind::PipeWire;
    // pipewire-pulse listens where its runtime directory says.
    Socket = pipeWire ? Dir / "runtime" / "pulse" / "native" : Dir / "native";
    const std::filesystem::path input = Dir / "input.raw";
    {
        std::ofstream file(input, std::ios::binary | std::ios::trunc);
        // Two bytes per sample: 22050 samples become 44100 bytes, one second of input. An empty
        // span writes an empty file.
        file.write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size_bytes()));
        if (!file) {
            whyNot = "cannot write the sample file " + input.string();
            return false;
        }
    }

    // Sources and sinks first: once the socket answers, they exist.
    std::string script = std::string("load-module module-null-source source_name=") + kSourceName +
                         " rate=22050 channels=1 format=s16le description=\"" +
                         settings.InputDescription + "\"\n";
    // The null sink exists only with WithMixer or Desktop; Desktop implies it.
    if (settings.WithMixer || settings.Desktop) {
        script += std::string("load-module module-null-sink sink_name=") + kSinkName +
                  " rate=22050 channels=2" +
                  // The property list is parsed again inside the argument, so it is quoted twice.
                  " sink_properties=\"device.description='" + settings.OutputDescription + "'\"\n";
    }
    if (settings.Desktop) {
        script += std::string("set-default-sink ") + kSinkName + "\nset-default-source " +
                  kSourceName + "\n";
    }
    // auth-anonymous lets clients connect without a cookie. This script is run only by pulseaudio,
    // whose socket is always Dir/native.
    script += "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
              (Dir / "native").string() + "\n";

    // The file plugin takes the samples from infile and its timing from the pulse slave; anything
    // played is written to /dev/null.
    std::string alsa = "pcm.!default {\n"
                       "    type file\n"
                       "    slave.pcm {\n"
                       "        type pulse\n"
                       "        server \"" +
                       ServerAddress() +
                       "\"\n"
                       "        device \"" +
                       kSourceName +
                       "\"\n"
                       "    }\n"
                       "    file \"/dev/null\"\n"
                       "    infile \"" +
                       input.string() +
                       "\"\n"
                       "    format \"raw\"\n"
                       "}\n";
    // Desktop replaces the whole PCM definition, so the sample file takes no part in capture.
    if (settings.Desktop) {
        alsa = "pcm.!default {\n"
               "    type pulse\n"
               "    server \"" +
               ServerAddress() +
               "\"\n"
               "}\n";
    }
    // Gives ALSA a mixer control backed by the server, which is needed for reading and setting the
    // volume.
    if (settings.WithMixer || settings.Desktop) {
        alsa += "ctl.!default {\n"
                "    type pulse\n"
                "    server \"" +
                ServerAddress() +
                "\"\n"
                "}\n";
    }
    // The client library must never start a server of its own (an "autospawned" one would
    // outlive the test) nor write into the real home directory.
    const std::string client = "autospawn = no\n";
    if (!WriteFile(Dir / "server.pa", script) || !WriteFile(Dir / "asound.conf", alsa) ||
        !WriteFile(Dir / "client.conf", client)) {
        whyNot = "cannot write the configuration files in " + Dir.string();
        return false;
    }
    std::filesystem::create_directories(Dir / "runtime");
    std::filesystem::create_directories(Dir / "state");
    std::filesystem::create_directories(Dir / "config");

    // Each call records the variable's earlier state, so the destructor can undo the changes in
    // reverse order.
    SetEnvironment("ALSA_CONFIG_PATH", (Dir / "asound.conf").string());
    SetEnvironment("PULSE_CLIENTCONFIG", (Dir / "client.conf").string());
    SetEnvironment("PULSE_COOKIE", (Dir / "cookie").string());
    // Keeps JACK clients from starting a JACK server of their own.
    SetEnvironment("JACK_NO_START_SERVER", "1");
    if (pipeWire) {
        // With StartServer false, no process is started and Build succeeds anyway.
        return !settings.StartServer || StartPipeWire(settings, whyNot);
    }
    if (settings.StartServer && !StartServerProcess(whyNot)) {
        return false;
    }
    return true;
}

// Order matters: the pipewire daemon and its socket come first, then pipewire-pulse and
// wireplumber, then the null devices through pactl, and finally the defaults, retried until
// wireplumber accepts them.
bool SoftwareSoundDevice::StartPipeWire(const Settings& settings, std::string& whyNot) {
    if (!settings.Desktop) {
        whyNot = "the PipeWire server is offered for the desktop-like device only";
        return false;
    }
    const std::filesystem::path daemon = FindProgram("pipewire");
    const std::filesystem::path pulse = FindProgram("pipewire-pulse");
    const std::filesystem::path session = FindProgram("wireplumber");
    if (daemon.empty() || pulse.empty() || session.empty()) {
        whyNot =
            "pipewire, pipewire-pulse or wireplumber is not installed (scripts/install-deps.sh "
            "installs them)";
        return false;
    }
    // The session manager watches no hardware and asks nothing of D-Bus (there is no session
    // bus): these files replace its stock ones that enable the ALSA, camera and Bluetooth
    // monitors and the portal's access control, which fail without D-Bus.
    std::filesystem::create_directories(Dir / "config" / "wireplumber" / "main.lua.d");
    std::filesystem::create_directories(Dir / "config" / "wireplumber" / "bluetooth.lua.d");
    if (!WriteFile(Dir / "config" / "wireplumber" / "main.lua.d" / "90-enable-all.lua",
                   "load_module(\"metadata\")\n"
                   "device_defaults.enable()\n"
                   "stream_defaults.enable()\n") ||
        !WriteFile(Dir / "config" / "wireplumber" / "bluetooth.lua.d" / "90-enable-all.lua",
                   "\n")) {
        whyNot = "cannot write the session manager's configuration in " + Dir.string();
        return false;
    }
    std::filesystem::create_directories(Dir / "runtime");
    // Every runtime, config and state path lies under Dir, and D-Bus is disabled, so nothing
    // reaches the user's own session.
    const std::vector<std::string> environment{"HOME=" + Dir.string(),
                                               "XDG_RUNTIME_DIR=" + (Dir / "runtime").string(),
                                               "XDG_CONFIG_HOME=" + (Dir / "config").string(),
                                               "XDG_STATE_HOME=" + (Dir / "state").string(),
                                               "PIPEWIRE_RUNTIME_DIR=" + (Dir / "runtime").string(),
                                               "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                               "PATH=/usr/bin:/bin",
                                               "LANG=C"};
    // The daemon goes into Helpers, not Server, so KillServer and PauseServer affect only
    // pipewire-pulse.
    const pid_t daemonPid = Spawn(daemon, {}, environment, Dir / "server.log");
    if (daemonPid < 0) {
        whyNot = "cannot start pipewire: " + std::string(std::strerror(errno));
        return false;
    }
    Helpers.push_back(daemonPid);
    auto waitForSocket = [&](const std::filesystem::path& socket, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + kServerStartTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (SocketAnswers(socket)) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        whyNot = std::string(what) + " did not answer within 10 s: " + ServerLog();
        return false;
    };
    if (!waitForSocket(Dir / "runtime" / "pipewire-0", "pipewire")) {
        return false;
    }
    // Server holds pipewire-pulse, the process that clients actually talk to.
    Server = Spawn(pulse, {}, environment, Dir / "server.log");
    const pid_t sessionPid = Spawn(session, {}, environment, Dir / "server.log");
    // Recorded before Server is checked, so wireplumber is reaped even when pipewire-pulse failed;
    // Helpers then reads daemon, wireplumber, which StopServer walks in reverse.
    if (sessionPid > 0) {
        Helpers.push_back(sessionPid);
    }
    // errno may come from either of the two failed spawns.
    if (Server < 0 || sessionPid < 0) {
        whyNot = "cannot start pipewire-pulse or wireplumber: " + std::string(std::strerror(errno));
        return false;
    }
    if (!waitForSocket(Socket, "pipewire-pulse")) {
        return false;
    }
    // pipewire-pulse has no module-null-source; a null sink posing as a source is its own.
    if (!RunPactl({"load-module", "module-null-sink", std::string("sink_name=") + kSinkName,
                   "rate=22050", "channels=2",
                   "sink_properties=\"device.description='" + settings.OutputDescription + "'\""},
                  whyNot) ||
        !RunPactl({"load-module", "module-null-sink", "media.class=Audio/Source/Virtual",
                   std::string("sink_name=") + kSourceName, "rate=22050", "channels=1",
                   "format=s16le",
                   "sink_properties=\"device.description='" + settings.InputDescription + "'\""},
                  whyNot)) {
        // A failing load leaves pactl's output in whyNot.
        return false;
    }
    // Defaults live in the session manager's metadata, there once it has started.
    const auto deadline = std::chrono::steady_clock::now() + kServerStartTimeout;
    // If set-default-sink fails, set-default-source is skipped; each retry overwrites whyNot, so
    // the timeout message carries the last pactl error.
    while (!RunPactl({"set-default-sink", kSinkName}, whyNot) ||
           !RunPactl({"set-default-source", kSourceName}, whyNot)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            whyNot = "wireplumber did not take the defaults within 10 s: " + whyNot + ServerLog();
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// -n skips the default start script and -F runs the one in Dir; without daemonizing, the spawned
// pid remains the server's own pid.
bool SoftwareSoundDevice::StartServerProcess(std::string& whyNot) {
    const std::filesystem::path program = FindProgram("pulseaudio");
    if (program.empty()) {
        whyNot = "pulseaudio is not installed (scripts/install-deps.sh installs it)";
        return false;
    }
    const std::vector<std::string> arguments{"-n",
                                             "-F",
                                             (Dir / "server.pa").string(),
                                             "--daemonize=no",
                                             "--use-pid-file=no",
                                             "--exit-idle-time=-1",
                                             "--realtime=no",
                                             "--high-priority=no",
                                             "--disable-shm=yes",
                                             "--system=no",
                                             "--log-target=stderr",
                                             "--log-level=warning"};
    // XDG_RUNTIME_DIR is Dir itself here, while the pulse runtime path goes under runtime.
    const std::vector<std::string> environment{"HOME=" + Dir.string(),
                                               "XDG_RUNTIME_DIR=" + Dir.string(),
                                               "XDG_CONFIG_HOME=" + (Dir / "config").string(),
                                               "PULSE_RUNTIME_PATH=" + (Dir / "runtime").string(),
                                               "PULSE_STATE_PATH=" + (Dir / "state").string(),
                                               "PULSE_CLIENTCONFIG=" +
                                                   (Dir / "client.conf").string(),
                                               "PATH=/usr/bin:/bin",
                                               "LANG=C"};
    Server = Spawn(program, arguments, environment, Dir / "server.log");
    if (Server < 0) {
        whyNot = "cannot start pulseaudio: " + std::string(std::strerror(errno));
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kServerStartTimeout;
    // Exit is checked before the socket on each 10 ms pass, so a server that crashes at start is
    // reported with its log at once rather than after 10 s.
    while (std::chrono::steady_clock::now() < deadline) {
        if (!ServerRunning()) {
            whyNot = "pulseaudio exited at start: " + ServerLog();
            return false;
        }
        if (SocketAnswers(Socket)) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    whyNot = "pulseaudio did not answer within 10 s: " + ServerLog();
    // On the early-exit path Server stays set, and the destructor's StopServer reaps the dead
    // process.
    StopServer();
    return false;
}

bool SoftwareSoundDevice::StartServerLater(std::string& whyNot) {
    // Server is set back to -1 only after reaping, so a server killed through KillServer can be
    // started again.
    if (Server > 0) {
        whyNot = "the server already runs";
        return false;
    }
    return StartServerProcess(whyNot);
}

// Processes are stopped before Dir is removed because their sockets and logs live there.
SoftwareSoundDevice::~SoftwareSoundDevice() {
    StopServer();
    // Newest first, so a variable set twice ends up with the value it had before the first change.
    for (auto it = SavedEnvironment.rbegin(); it != SavedEnvironment.rend(); ++it) {
        if (it->WasSet) {
            setenv(it->Name.c_str(), it->Value.c_str(), 1);
        } else {
            unsetenv(it->Name.c_str());
        }
    }
    if (!Dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }
}

// The previous value is copied into a string before setenv, which may invalidate the pointer
// getenv returned.
void SoftwareSoundDevice::SetEnvironment(const char* name, const std::string& value) {
    const char* previous = std::getenv(name);
    SavedEnvironment.push_back({name, previous != nullptr, previous != nullptr ? previous : ""});
    setenv(name, value.c_str(), 1);
}

// Only pipewire-pulse or pulseaudio is killed; PipeWire's helpers keep running until StopServer.
void SoftwareSoundDevice::KillServer() {
    if (Server > 0) {
        kill(Server, SIGKILL);
        waitpid(Server, nullptr, 0);
        Server = -1;
    }
}

// A stopped process has not exited, so ServerRunning keeps returning true while it is paused.
void SoftwareSoundDevice::PauseServer() {
    if (Server > 0) {
        kill(Server, SIGSTOP);
    }
}

void SoftwareSoundDevice::ResumeServer() {
    if (Server > 0) {
        kill(Server, SIGCONT);
    }
}

void SoftwareSoundDevice::StopServer() {
    StopProcess(Server);
    // The session manager before the daemon it serves.
    for (auto it = Helpers.rbegin(); it != Helpers.rend(); ++it) {
        StopProcess(*it);
    }
    Helpers.clear();
}

// Takes the pid by reference so the caller's field becomes -1 once the process is reaped; pids of
// zero or below mean no process.
void SoftwareSoundDevice::StopProcess(pid_t& process) {
    if (process <= 0) {
        return;
    }
    kill(process, SIGCONT); // a frozen server cannot act on SIGTERM
    kill(process, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kServerStopTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // With WNOHANG, waitpid returns 0 while the process is still running.
        if (waitpid(process, nullptr, WNOHANG) == process) {
            process = -1;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    // After 2 s without exiting, SIGKILL followed by a blocking wait.
    kill(process, SIGKILL);
    waitpid(process, nullptr, 0);
    process = -1;
}

bool SoftwareSoundDevice::ServerRunning() const {
    if (Server <= 0) {
        return false;
    }
    // Peeks without reaping, so the destructor and KillServer stay the only reapers.
    siginfo_t info{};
    // With WNOHANG, a running child leaves si_pid at 0, an exited one fills it in, and an error
    // such as an already reaped pid counts as not running.
    if (waitid(P_PID, static_cast<id_t>(Server), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    return info.si_pid == 0;
}

bool SoftwareSoundDevice::SetOutputVolume(std::uint32_t left, std::uint32_t right,
                                          std::string& whyNot) {
    // Each channel is a raw volume: 32768 means 50 % and 65536 means 100 %.
    return RunPactl({"set-sink-volume", kSinkName, std::to_string(left), std::to_string(right)},
                    whyNot);
}

bool SoftwareSoundDevice::RunPactl(const std::vector<std::string>& arguments, std::string& whyNot) {
    const std::filesystem::path program = FindProgram("pactl");
    if (program.empty()) {
        whyNot = "pactl is not installed";
        return false;
    }
    // The log is opened for appending, so the old one is removed first and whyNot holds only this
    // run's output.
    std::filesystem::remove(Dir / "pactl.log");
    const pid_t child = Spawn(program, arguments,
                              {"PULSE_SERVER=" + ServerAddress(),
                               "PULSE_CLIENTCONFIG=" + (Dir / "client.conf").string(),
                               "PULSE_COOKIE=" + (Dir / "cookie").string(), "HOME=" + Dir.string(),
                               "PATH=/usr/bin:/bin", "LANG=C"},
                              Dir / "pactl.log");
    int status = 0;
    // Success requires a normal exit with status 0; a signal or any non-zero status is a failure.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        whyNot = "pactl " + arguments.front() + " failed: " + ReadFile(Dir / "pactl.log");
        return false;
    }
    return true;
}

// For PipeWire, Socket lies under runtime/pulse/native rather than Dir/native.
std::string SoftwareSoundDevice::ServerAddress() const {
    return "unix:" + Socket.string();
}

std::string SoftwareSoundDevice::ServerLog() const {
    return ReadFile(Dir / "server.log");
}

// Saves the earlier ALSA_CONFIG_PATH before overriding it, so the destructor can put it back or
// unset it.
EmptyAlsaConfiguration::EmptyAlsaConfiguration() {
    Dir = MakeTemporaryDirectory("velmorant-noalsa");
    if (!Dir.empty()) {
        WriteFile(Dir / "asound.conf", "");
    }
    const char* previous = std::getenv("ALSA_CONFIG_PATH");
    WasSet = previous != nullptr;
    Previous = WasSet ? previous : "";
    setenv("ALSA_CONFIG_PATH", (Dir / "asound.conf").c_str(), 1);
}

// The variable is restored before the empty configuration file and its directory are removed.
EmptyAlsaConfiguration::~EmptyAlsaConfiguration() {
    if (WasSet) {
        setenv("ALSA_CONFIG_PATH", Previous.c_str(), 1);
    } else {
        unsetenv("ALSA_CONFIG_PATH");
    }
    if (!Dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(Dir, ignored);
    }
}
