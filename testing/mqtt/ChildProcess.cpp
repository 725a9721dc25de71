/*
 * Starts a program with fork and execvpe, its standard streams redirected to files, and tracks it
 * by pid until it is reaped. Start builds argv and envp in the parent, opens the three files
 * close-on-exec, and returns a ChildProcess only when fork succeeded. Once Wait reaps the process,
 * its status is cached in Status, and Signal, Wait and the destructor then leave the pid alone,
 * since it may belong to another process by then. Stop escalates from SIGTERM to SIGKILL through
 * Wait.
 */
#include "testing/mqtt/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// POSIX's process environment, copied below so the child inherits it.
extern char** environ;

std::optional<ChildProcess> ChildProcess::Start(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& environment,
                                                const std::filesystem::path& outputPath,
                                                const std::filesystem::path& errorPath,
                                                std::string& whyNot) {
    // Everything the child needs is prepared here: between fork and exec only async-signal-safe
    // calls are allowed in a threaded process.
    std::vector<std::string> argumentCopies = arguments;
    // argv[0] is the program itself, as exec expects, and also the name execvpe searches PATH for.
    argumentCopies.insert(argumentCopies.begin(), program.string());
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies) {
        // These pointers point into argumentCopies, whose size must not change after this loop.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environmentCopies;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environmentCopies.emplace_back(*variable);
    }
    environmentCopies.insert(environmentCopies.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& variable : environmentCopies) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    // O_APPEND lets a restarted process add to the same file; O_CLOEXEC keeps these descriptors
    // out of other children, and dup2 in the child clears the flag on the standard descriptors.
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const auto closeAll = [&] {
        for (const int fd : {output, error, input}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    };
    if (output < 0 || error < 0 || input < 0) {
        whyNot = "cannot open the output files: " + std::string(std::strerror(errno));
        closeAll();
        return std::nullopt;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // If the parent ended before prctl ran, getppid no longer matches, and the child leaves at
        // once instead of running unwatched.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        // The test's own blocked signals must not follow it into the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(error, STDERR_FILENO);
        // On success exec does not return; _exit skips the parent's atexit handlers and stdio
        // flushing in this copy of the process.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent's copies are closed in both outcomes; the child has its own after dup2.
    closeAll();
    if (child < 0) {
        whyNot = "cannot start " + program.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return ChildProcess(child);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : Process(other.Process), Status(other.Status) {
    // -1 marks the moved-from object, so its destructor neither kills nor reaps.
    other.Process = -1;
}

ChildProcess::~ChildProcess() {
    // Once Status is set, the pid has been reaped and may be reused, so it is not touched again.
    if (Process > 0 && !Status) {
        kill(Process, SIGKILL);
        waitpid(Process, nullptr, 0);
    }
}

void ChildProcess::Signal(int signal) const {
    if (Process > 0 && !Status) {
        kill(Process, signal);
    }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (Status || Process <= 0) {
        return Status;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child runs; polling every 10 ms keeps to the timeout without
        // blocking.
        if (waitpid(Process, &status, WNOHANG) == Process) {
            // For example, exit(3) gives 3 and death by SIGKILL (9) gives 137.
            Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return Status;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
    Signal(SIGCONT); // a frozen process cannot act on SIGTERM
    Signal(SIGTERM);
    if (const std::optional<int> status = Wait(grace)) {
        return *status;
    }
    Signal(SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait ends once the kernel has torn the process
    // down.
    return *Wait(std::chrono::hours(1));
}
