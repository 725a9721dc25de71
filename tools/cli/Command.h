// One command of velmorant-cli: it declares its options on its own subcommand of the command
// line, and runs once they are parsed. The table of commands is in tools/cli/Cli.cpp; each
// command lives in a file of its own.
//
// Main thread only.
#pragma once

#include "tools/cli/Cli.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>

// What a command runs with: its streams and what this build and this run offer.
struct CliContext {
    std::ostream& Out; // rows, reports, --help
    std::ostream& Err; // notes and error lines
    bool Colour;       // rows coloured by verdict (a terminal)
    CliFeatures Features;
};

class CliCommand {
public:
    virtual ~CliCommand() = default;
    // Adds the command's options to `command`, whose name and summary are set.
    virtual void Declare(CLI::App& command, const CliFeatures& features) = 0;
    // Runs after a successful parse. Returns an exit code (tools/cli/ExitCodes.h); throws
    // CliError for a failure the user can act on.
    virtual int Run(const CliContext& context) = 0;
};

std::unique_ptr<CliCommand> MakeAnalyseCommand();
std::unique_ptr<CliCommand> MakeListenCommand();
std::unique_ptr<CliCommand> MakeCalibrateCommand();
std::unique_ptr<CliCommand> MakeGenerateCommand();
std::unique_ptr<CliCommand> MakeDevCapsCommand();

// The exit codes, as --help lists them under every command.
extern const char* const kExitCodeHelp;
