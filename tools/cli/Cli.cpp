/*
 * Builds the program's command line from the table of commands, parses it, runs the one command
 * chosen and turns each kind of failure into an exit code. Each table entry's factory makes a
 * CliCommand, which gets its own subcommand and declares its options on it. An unknown first word
 * is caught before parsing. After the parse, the parsed subcommand's command runs with a
 * CliContext. CliError, RecordingError and any other std::exception become its code, the code of
 * its kind, or 1, each with one line on `err`.
 */
#include "tools/cli/Cli.h"

#include "tools/cli/Command.h"
#include "tools/cli/ExitCodes.h"
#include "tools/cli/Plot.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#ifndef VELMORANT_VERSION
#error "VELMORANT_VERSION must come from the build"
#endif

namespace {

// The parser's app name, and the prefix of every error line written here.
constexpr const char* kProgram = "velmorant-cli";

// The commands, in the order the help lists them.
const struct {
    const char* Name;
    const char* Summary;
    // Called once per RunCli, so each run declares its options on fresh command objects.
    std::unique_ptr<CliCommand> (*Make)();
} kCommands[] = {
    {"analyse", "Measure the speed in every 8192-sample block of a recording", MakeAnalyseCommand},
    {"listen", "Show live readings from the default sound input", MakeListenCommand},
    {"calibrate", "Measure the sound card's clock error from a recorded reference",
     MakeCalibrateCommand},
    {"generate", "Write a test pulse train as 16-bit mono WAV (22050 Hz unless --rate)",
     MakeGenerateCommand},
    {"devcaps", "Print what the default sound output and input devices claim", MakeDevCapsCommand},
};

} // namespace

// Footer of the top-level help; the generate and devcaps commands append it to their own footers
// too.
const char* const kExitCodeHelp = R"(
Exit codes:
  0    success
  1    unexpected internal failure
  2    bad command line: unknown command or option, missing argument, bad number or choice,
       a bad --publish address, or an option this build of the program does not have
       (--plot without the GUI toolkit)
  3    input file missing, unreadable, or not a regular file (a directory, FIFO, device),
       or analyse - with a terminal as the standard input
  4    input is not audio that can be decoded: an empty file, a damaged header (no
       channels, a sample rate outside 1000..768000 Hz) or one cut off inside its header
  5    the input has no such channel
  6    recording too short: less than one block of 8192 samples at 22050 Hz (0.372 s)
  7    an output file cannot be written (nothing half-written is left behind)
  8    the sound input cannot be opened or failed while listening
  9    calibrate: the recording holds no steady reference of the given frequency
  10   listen --publish: the broker refused the user name or password
  11   listen --publish: the broker's host name is unknown
  12   listen --publish: TLS with the broker failed (its certificate is not trusted or not
       for that name, it does not speak TLS there, or --ca-file cannot be read)
  13   listen --publish: the broker cannot be reached (nothing listens there, no answer
       within 10 s) or refused the connection for another reason
  14   listen --publish: readings were lost: dropped from the full queue while the broker
       was away (it holds 16384, 1 h 41 min), or not taken by the broker within 5 s when
       listening ended
  130  analyse or generate interrupted by Ctrl-C or SIGTERM (nothing half-written is
       left behind; for listen, Ctrl-C is the ordinary end and gives 0)
)";

// The features this build has: Plot only where the plot toolkit was built in.
CliFeatures BuiltFeatures() {
    CliFeatures features;
    features.Plot = kHavePlot;
    return features;
}

// Runs with everything the build offers.
int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool colour) {
    return RunCli(argc, argv, out, err, colour, BuiltFeatures());
}

// `wanted` can only take features away: Plot stays true only when it is both asked for and built.
// For example, wanted.Plot true in a build without the plot toolkit gives false. The result goes
// to every Declare and, in the context, to Run.
int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool colour,
           const CliFeatures& wanted) {
    CliFeatures features = wanted;
    features.Plot = wanted.Plot && kHavePlot;

    CLI::App app("Velmorant companion: analyse tachometer recordings, show live readings, "
                 "generate test signals, measure a sound card's clock and report the sound "
                 "devices.",
                 kProgram);
    // The version text is fixed at build time; the #error above stops a build without it.
    app.set_version_flag("--version", VELMORANT_VERSION, "Print the version and exit");
    // Exactly one command must be given. The dispatch loop below relies on this.
    app.require_subcommand(1);
    app.footer(kExitCodeHelp);

    // Parallel vectors: index i belongs to kCommands[i]. The command objects stay alive here
    // because the options they declared write into them during the parse.
    std::vector<std::unique_ptr<CliCommand>> commands;
    std::vector<CLI::App*> subcommands;
    for (const auto& entry : kCommands) {
        commands.push_back(entry.Make());
        subcommands.push_back(app.add_subcommand(entry.Name, entry.Summary));
        commands.back()->Declare(*subcommands.back(), features);
    }

    // Left to itself the parser would call an unknown command a missing one.
    if (argc >= 2 && argv[1][0] != '-' &&
        app.get_subcommands([&](const CLI::App* command) { return command->get_name() == argv[1]; })
            .empty()) {
        // Reached only when the first argument is not an option and names no command. The list is
        // built in table order, for example "analyse, listen, calibrate, generate, devcaps".
        std::string names;
        for (const CLI::App* command : app.get_subcommands({})) {
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        err << kProgram << ": unknown command '" << argv[1] << "'; the commands are " << names
            << " (see " << kProgram << " --help)\n";
        // Exit 2 without parsing, with the list of valid names.
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help and --version as a ParseError whose code is Success. app.exit
        // prints the help or version to `out` and returns 0.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(error, out, err); // --help, --version
        }
        // Every other parse error becomes one line with a pointer to --help, and exit 2.
        err << kProgram << ": " << error.what() << " (see " << kProgram << " --help)\n";
        return kExitUsage;
    }

    const CliContext context{out, err, colour, features};
    try {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (subcommands[i]->parsed()) {
                // The command's own return value becomes the program's exit code.
                return commands[i]->Run(context);
            }
        }
        return kExitUsage; // require_subcommand(1) leaves no other way
    } catch (const CliError& error) {
        // Flushes what the command already wrote, so its rows come out before the error line when
        // both streams share a terminal.
        out.flush();
        err << kProgram << ": " << error.what() << '\n';
        return error.Code();
    } catch (const RecordingError& error) {
        out.flush();
        err << kProgram << ": " << error.what() << '\n';
        // A recording-library failure takes the code of its kind, for example NotAudio gives 4.
        return ExitCodeOf(error.Kind());
    } catch (const std::exception& error) {
        out.flush();
        err << kProgram << ": internal error: " << error.what() << '\n';
        // Anything else unforeseen gives exit 1, with its message marked as internal.
        return kExitInternal;
    }
}
