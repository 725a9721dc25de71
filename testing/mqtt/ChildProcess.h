// A program run by a test as users run it: its own process, its output in a file, and the test
// may signal it (SIGSTOP, SIGKILL) while it runs.
//
// The child gets SIGKILL from the kernel when the thread that started it ends, so none outlives
// its test. Thread: start, use and destroy on one thread. Not copyable.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
public:
    // Starts `program` with `arguments`, this process's environment plus `environment`
    // ("NAME=value"), standard input from /dev/null, and standard output and error appended
    // to `outputPath` and `errorPath`. Returns nothing, with the reason in whyNot, if it cannot
    // be started.
    static std::optional<ChildProcess>
    Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment, const std::filesystem::path& outputPath,
          const std::filesystem::path& errorPath, std::string& whyNot);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    // Kills (SIGKILL) and reaps the process if it still runs.
    ~ChildProcess();

    pid_t Pid() const { return Process; }
    void Signal(int signal) const;
    // Waits for the process to end, at most `timeout`. Its exit code, 128 + the signal that
    // ended it, or nothing when it still runs.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL if it has not ended after `grace`; its exit status as Wait's.
    int Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    explicit ChildProcess(pid_t process) : Process(process) {}
    pid_t Process = -1;
    std::optional<int> Status;
};
