/*
 * Runs a mosquitto broker as a child process for tests. Start checks that mosquitto is on PATH,
 * makes a private temporary folder, picks free loopback ports and writes mosquitto.conf, plus a
 * password file or a self-signed key and certificate when asked, then calls Launch. Launch starts
 * the process through ChildProcess and polls until every listener accepts a TCP connection, so a
 * broker returned by Start or Restart is ready. Stop and the destructor end the process with
 * ChildProcess::Stop, and the destructor then deletes the folder with everything in it.
 */
#include "testing/mqtt/MosquittoBroker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A port nothing listens on now. Another program could take it before the broker does; the
// broker's start then fails and says so.
int FreePort() {
    // Binding to port 0 lets the kernel pick an unused port, and getsockname reads which one;
    // closing the socket frees it again for the broker.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return 0;
    }
    close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A refused connect means nothing listens there yet.
    const bool accepted =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return accepted;
}

// Runs a shell command line (test set-up only: openssl, mosquitto_passwd); true when it
// succeeds.
bool Run(const std::string& command) {
    // std::system runs the line through /bin/sh; its output is discarded, and only a zero status
    // counts as success.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string UserName() {
    const passwd* entry = getpwuid(getuid());
    // When the current uid has no password entry, root is named.
    return entry != nullptr ? entry->pw_name : "root";
}

} // namespace

std::unique_ptr<MosquittoBroker> MosquittoBroker::Start(const Settings& settings,
                                                        std::string& whyNot) {
    // command -v looks the name up on PATH, as execvpe will when Launch runs it.
    if (!Run("command -v mosquitto")) {
        whyNot = "mosquitto is not installed (Debian package mosquitto)";
        return nullptr;
    }
    auto broker = std::make_unique<MosquittoBroker>(Key{});
    // mkdtemp replaces the six X's in place and creates the folder with mode 0700, so pattern then
    // holds the real path.
    char pattern[] = "/tmp/velmorant-broker-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        whyNot = "cannot make a folder for the broker";
        return nullptr;
    }
    broker->Dir = pattern;
    const std::filesystem::path& dir = broker->Dir;
    // Ports are chosen once here and kept, so Restart brings the broker back on the same ones.
    broker->MainPort = FreePort();
    if (settings.Tls) {
        broker->SecondPort = FreePort();
    }

    std::ostringstream config;
    // As root the broker would switch to its own user, which cannot read this folder.
    config << "user " << UserName() << "\n"
           << "per_listener_settings false\n"
           << "log_dest stderr\n"
           << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
           << "connection_messages true\n"
           << "max_queued_messages 0\n";
    if (settings.Persistence) {
        // mosquitto expects persistence_location to end in a slash.
        config << "persistence true\npersistence_location " << dir.string() << "/\n";
    }
    if (settings.User.empty()) {
        config << "allow_anonymous true\n";
    } else {
        const std::filesystem::path passwords = dir / "passwords";
        // -c creates the file afresh and -b takes the password from the command line; the single
        // quotes keep spaces in the path or values from splitting words.
        if (!Run("mosquitto_passwd -c -b '" + passwords.string() + "' '" + settings.User + "' '" +
                 settings.Password + "'")) {
            whyNot = "mosquitto_passwd could not make a password file";
            return nullptr;
        }
        config << "allow_anonymous false\npassword_file " << passwords.string() << "\n";
    }
    // Without TLS this is the only listener, both Port() and PlainPort(). With TLS, the certfile
    // and keyfile lines that follow apply to it, and the second listener written after them stays
    // plain.
    config << "listener " << broker->MainPort << " 127.0.0.1\n";
    if (settings.Tls) {
        const std::string key = (dir / "broker.key").string();
        const std::string certificate = broker->CertificateFile().string();
        if (!Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                 "-days 2 -subj /CN=localhost -addext "
                 "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                 key + "' -out '" + certificate + "'")) {
            whyNot = "openssl could not make a certificate";
            return nullptr;
        }
        config << "certfile " << certificate << "\nkeyfile " << key << "\n"
               << "listener " << broker->SecondPort << " 127.0.0.1\n";
    }
    // The stream is a temporary, so the file is flushed and closed before Launch starts the
    // broker.
    std::ofstream(dir / "mosquitto.conf") << config.str();
    if (!broker->Launch(whyNot)) {
        return nullptr;
    }
    return broker;
}

bool MosquittoBroker::Launch(std::string& whyNot) {
    std::optional<ChildProcess> started =
        ChildProcess::Start("mosquitto", {"-c", (Dir / "mosquitto.conf").string()}, {},
                            Dir / "broker.out", Dir / "broker.log", whyNot);
    if (!started) {
        return false;
    }
    // After the move, only the optional owns the pid; the moved-from object in started will not
    // kill it.
    Process.emplace(std::move(*started));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Both listeners must answer; SecondPort is 0 without TLS and then is not probed.
    while (!(Accepts(MainPort) && (SecondPort == 0 || Accepts(SecondPort)))) {
        // Wait(0ms) gives a status once the broker has exited, for example on a taken port or a
        // bad configuration, so the loop stops early instead of running to the deadline.
        if (Process->Wait(0ms) || std::chrono::steady_clock::now() >= deadline) {
            whyNot = "the broker did not come up: " + Log();
            // Resetting kills and reaps a broker that still runs but did not come up in time.
            Process.reset();
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

MosquittoBroker::~MosquittoBroker() {
    // The broker is stopped before removal so it no longer writes into the folder.
    Stop();
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(Dir, ignored);
}

void MosquittoBroker::Pause() const {
    if (Process) {
        // Signal does nothing once the process has been reaped.
        Process->Signal(SIGSTOP);
    }
}

void MosquittoBroker::Resume() const {
    if (Process) {
        Process->Signal(SIGCONT);
    }
}

void MosquittoBroker::Stop() {
    if (Process) {
        // ChildProcess::Stop sends SIGCONT first, so a paused broker still acts on SIGTERM and,
        // with persistence, saves its data.
        Process->Stop();
        Process.reset();
    }
}

bool MosquittoBroker::Restart(std::string& whyNot) {
    Stop();
    return Launch(whyNot);
}

std::string MosquittoBroker::Log() const {
    // The configuration sends the broker's log to stderr, which Launch directs into broker.log; a
    // missing file gives an empty string.
    std::ifstream file(Dir / "broker.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
