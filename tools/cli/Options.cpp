/*
 * Registers each option with CLI11 as a plain string and keeps a conversion for it. After CLI11
 * has parsed the command line, Apply runs the conversions of the options that were given; they
 * parse, range-check and write into their bound targets. Every refusal throws CliError(kExitUsage)
 * naming the option. Given tells the cross-option checks which options were actually typed.
 */
#include "tools/cli/Options.h"

#include "tools/cli/ExitCodes.h"

#include <limits>
#include <optional>

namespace {

std::string Quote(const std::string& text) {
    return "'" + text + "'";
}

} // namespace

// Every refusal goes through here, so each shows as "option: why" and exits with the usage code.
void RefuseOption(const std::string& option, const std::string& why) {
    throw CliError(kExitUsage, option + ": " + why);
}

double ParseNumber(const std::string& option, const std::string& text) {
    const std::optional<double> value = ParseDecimal(text);
    if (!value) {
        RefuseOption(option, Quote(text) + " is not a number");
    }
    return *value;
}

// The size check comes before the "not a whole number" check, so an overflowing number is called
// too large. That covers one that ParseWhole flags as beyond int64, and one like 3000000000 that
// fits int64 but not int32.
std::int32_t ParseWholeNumber(const std::string& option, const std::string& text) {
    bool tooLarge = false;
    const std::optional<std::int64_t> value = ParseWhole(text, &tooLarge);
    if (tooLarge || (value && (*value > std::numeric_limits<std::int32_t>::max() ||
                               *value < std::numeric_limits<std::int32_t>::min()))) {
        RefuseOption(option, text + " is too large");
    }
    if (!value) {
        RefuseOption(option, Quote(text) + " is not a whole number");
    }
    return static_cast<std::int32_t>(*value);
}

CLI::Option* OptionSet::Add(const std::string& name, const std::string& typeName,
                            const std::string& help, const std::string& defaultText,
                            std::function<void(const std::string&)> convert) {
    // Each entry is heap-allocated so the string CLI11 writes into keeps its address while Entries
    // grows.
    auto entry = std::make_unique<Entry>();
    entry->Name = name;
    entry->Convert = std::move(convert);
    CLI::Option* option = Command.add_option(name, entry->Text, help);
    if (!typeName.empty()) {
        option->type_name(typeName);
    }
    if (!defaultText.empty()) {
        option->default_str(defaultText);
    }
    entry->Option = option;
    Entries.push_back(std::move(entry));
    return option;
}

CLI::Option* OptionSet::Whole(const std::string& name, const std::string& typeName,
                              const std::string& help, std::int32_t& target,
                              SettingRange<std::int32_t> range) {
    // The help default is the target's value at declaration time, and it stays untouched unless
    // the option is given.
    return Add(name, typeName, help, std::to_string(target),
               [&target, name, range](const std::string& text) {
                   const std::int32_t value = ParseWholeNumber(name, text);
                   if (!range.Holds(value)) {
                       RefuseOption(name, "must be " + RangeWords(range) + ", not " + text);
                   }
                   target = value;
               });
}

CLI::Option* OptionSet::Real(const std::string& name, const std::string& typeName,
                             const std::string& help, double& target, SettingRange<double> range,
                             const char* unit) {
    // The default shown is the target's current value, written the same way as in range messages.
    return Add(name, typeName, help, NumberWords(target),
               [&target, name, range, unit](const std::string& text) {
                   const double value = ParseNumber(name, text);
                   if (!range.Holds(value)) {
                       RefuseOption(name, "must be " + RangeWords(range, unit) + ", not " + text);
                   }
                   target = value;
               });
}

CLI::Option* OptionSet::Text(const std::string& name, const std::string& typeName,
                             const std::string& help, std::string& target) {
    // Any text is accepted as it is, with no default shown and no check.
    return Add(name, typeName, help, "", [&target](const std::string& text) { target = text; });
}

CLI::Option* OptionSet::Flag(const std::string& name, const std::string& help, bool& target) {
    // Flags skip Entry: CLI11 sets the bool itself during parsing, Apply never touches it, and
    // Given finds it through Command.count.
    return Command.add_flag(name, target, help);
}

CLI::Option* OptionSet::Custom(const std::string& name, const std::string& typeName,
                               const std::string& help, const std::string& defaultText,
                               std::function<void(const std::string& text)> convert) {
    return Add(name, typeName, help, defaultText, std::move(convert));
}

// Options not given keep their declared defaults. The conversions run in declaration order, and
// the first refusal throws and stops the rest.
void OptionSet::Apply() const {
    for (const std::unique_ptr<Entry>& entry : Entries) {
        if (entry->Option->count() > 0) {
            entry->Convert(entry->Text);
        }
    }
}

// Names registered through Add are found in Entries; any other name, such as a flag, falls back to
// CLI11's own count.
bool OptionSet::Given(const std::string& name) const {
    for (const std::unique_ptr<Entry>& entry : Entries) {
        if (entry->Name == name) {
            return entry->Option->count() > 0;
        }
    }
    return Command.count(name) > 0;
}
