// `devcaps`: the window's DevCaps report, printed.
#include "diagnostics/CapsReport.h"
#include "tools/cli/Command.h"
#include "tools/cli/ExitCodes.h"

namespace {

// The command's own help, placed ahead of the shared exit-code text in its footer.
constexpr const char* kHelp = R"(
Prints the report of the window's DevCaps button: the names of the default output and input
devices, the sample formats each claims at 11.025, 22.05 and 44.1 kHz, the output's volume
control and present volume, and whether it claims sample-accurate position information.
)";

class DevCaps final : public CliCommand {
public:
    // Declares no options; the command takes only its footer.
    void Declare(CLI::App& command, const CliFeatures&) override {
        command.footer(std::string(kHelp) + kExitCodeHelp);
    }

    // Fills a buffer of kCapsReportSize from BuildCapsReport and prints it. The flush makes a
    // write failure show in the stream state, so a closed or full standard output gives exit 7
    // instead of 0.
    int Run(const CliContext& context) override {
        char report[kCapsReportSize];
        BuildCapsReport(report);
        context.Out << report;
        context.Out.flush();
        if (!context.Out) {
            throw CliError(kExitOutputUnwritable, "cannot write the report to the standard output");
        }
        return kExitOk;
    }
};

} // namespace

std::unique_ptr<CliCommand> MakeDevCapsCommand() {
    return std::make_unique<DevCaps>();
}
