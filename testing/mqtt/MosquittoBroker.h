// A real Mosquitto broker for tests, started with its own configuration, folder and free port
// on 127.0.0.1, and reaped when the object goes (Debian package `mosquitto`).
//
// It can be frozen (SIGSTOP), stopped (SIGTERM, so that with persistence it saves its sessions
// and messages) and started again on the same port, and it can ask for a password or speak TLS
// with a certificate made for it by openssl, signed by nobody (self-signed).
//
// Thread: create, use and destroy on one thread (the test's). Not copyable.
#pragma once

#include "testing/mqtt/ChildProcess.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class MosquittoBroker {
public:
    struct Settings {
        // Sessions and queued messages saved to its folder when it stops, read when it starts.
        bool Persistence = false;
        // With a user, only that user with that password may connect (a password file made by
        // mosquitto_passwd); without, anyone.
        std::string User;
        std::string Password;
        // Port() speaks TLS with a certificate for "localhost" and 127.0.0.1 (CertificateFile);
        // PlainPort() takes test subscribers without it.
        bool Tls = false;
    };

    // Starts a broker and waits until it accepts connections. On failure returns nullptr and
    // says why in whyNot, for a GTEST_SKIP when the machine cannot host one.
    static std::unique_ptr<MosquittoBroker> Start(const Settings& settings, std::string& whyNot);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    int Port() const { return MainPort; }
    // The port without TLS: Port() itself unless Settings::Tls.
    int PlainPort() const { return SecondPort > 0 ? SecondPort : MainPort; }
    // The broker's certificate, which is also its own CA (Settings::Tls only).
    std::filesystem::path CertificateFile() const { return Dir / "broker.crt"; }
    const std::filesystem::path& Directory() const { return Dir; }

    void Pause() const;  // SIGSTOP: connections stay open, nothing is answered
    void Resume() const; // SIGCONT
    // SIGTERM and reap: clients see their connections close.
    void Stop();
    // Starts it again on the same ports with the same configuration. False, with the reason in
    // whyNot, when it does not come up.
    bool Restart(std::string& whyNot);
    bool Running() const { return Process.has_value(); }
    // The broker's process while it runs, -1 otherwise.
    pid_t Pid() const { return Process ? Process->Pid() : -1; }
    // What it logged, for failure messages.
    std::string Log() const;

    struct Key {
        explicit Key() = default;
    };
    explicit MosquittoBroker(Key) {}

private:
    bool Launch(std::string& whyNot);

    std::filesystem::path Dir;
    int MainPort = 0;
    int SecondPort = 0;
    std::optional<ChildProcess> Process;
};
