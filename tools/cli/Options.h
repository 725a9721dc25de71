// The companion's options, each declared once: its name, what it takes, its help, the setting it
// fills and the range it takes from beside that setting (measure/SettingRange.h). An option
// keeps its text while the command line is parsed; Apply() then turns every option given into
// its setting, so that a bad value is refused in the program's own words ("--ppr: must be 1 or
// more, not 0") and a setting not given keeps its default, which the help shows.
//
// Main thread only.
#pragma once

#include "measure/SettingRange.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A finite number from text: decimal, an optional sign (a leading "+" too, as `calibrate`
// prints its figure), no spaces. Throws CliError(kExitUsage) naming `option` otherwise.
double ParseNumber(const std::string& option, const std::string& text);
// A whole number that fits 32 bits, an optional sign, no spaces; the same errors.
std::int32_t ParseWholeNumber(const std::string& option, const std::string& text);

class OptionSet {
public:
    // Options are added to `command`, which must outlive this set.
    explicit OptionSet(CLI::App& command) : Command(command) {}
    OptionSet(const OptionSet&) = delete;
    OptionSet& operator=(const OptionSet&) = delete;

    // A whole number within `range` into `target`.
    CLI::Option* Whole(const std::string& name, const std::string& typeName,
                       const std::string& help, std::int32_t& target,
                       SettingRange<std::int32_t> range);
    // A number within `range` into `target`; `unit` follows the range in messages ("seconds").
    CLI::Option* Real(const std::string& name, const std::string& typeName, const std::string& help,
                      double& target, SettingRange<double> range, const char* unit = "");
    // One of `choices` (word and value, in the order the help lists them) into `target`.
    template <typename T>
    CLI::Option* Choice(const std::string& name, const std::string& help, T& target,
                        std::vector<std::pair<std::string, T>> choices);
    // Any text into `target` (a path); empty when not given.
    CLI::Option* Text(const std::string& name, const std::string& typeName, const std::string& help,
                      std::string& target);
    // A flag: true when given.
    CLI::Option* Flag(const std::string& name, const std::string& help, bool& target);
    // An option whose text `convert` turns into its setting (for rules no range says).
    CLI::Option* Custom(const std::string& name, const std::string& typeName,
                        const std::string& help, const std::string& defaultText,
                        std::function<void(const std::string& text)> convert);

    // Turns the text of every option given into its setting, in the order the options were
    // declared. Throws CliError(kExitUsage) for the first bad one.
    void Apply() const;
    // Whether the option named `name` was given.
    bool Given(const std::string& name) const;

private:
    struct Entry {
        std::string Name;
        std::string Text;
        CLI::Option* Option = nullptr;
        std::function<void(const std::string&)> Convert;
    };
    CLI::Option* Add(const std::string& name, const std::string& typeName, const std::string& help,
                     const std::string& defaultText,
                     std::function<void(const std::string&)> convert);

    CLI::App& Command;
    std::vector<std::unique_ptr<Entry>> Entries; // CLI11 keeps the texts' addresses
};

// Words for the choices: "a, b, c".
template <typename T>
std::string ChoiceWords(const std::vector<std::pair<std::string, T>>& choices) {
    std::string words;
    for (const auto& choice : choices) {
        words += (words.empty() ? "" : ", ") + choice.first;
    }
    return words;
}

[[noreturn]] void RefuseOption(const std::string& option, const std::string& why);

template <typename T>
CLI::Option* OptionSet::Choice(const std::string& name, const std::string& help, T& target,
                               std::vector<std::pair<std::string, T>> choices) {
    std::string current;
    std::string typeName;
    for (const auto& [word, value] : choices) {
        typeName += (typeName.empty() ? "" : "|") + word;
        if (value == target) {
            current = word;
        }
    }
    return Add(name, typeName, help, current,
               [&target, name, choices = std::move(choices)](const std::string& text) {
                   for (const auto& [word, value] : choices) {
                       if (word == text) {
                           target = value;
                           return;
                       }
                   }
                   RefuseOption(name, "'" + text + "' is not one of " + ChoiceWords(choices));
               });
}
