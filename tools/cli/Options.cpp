#include "tools/cli/Options.h"

#include "tools/cli/ExitCodes.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

// from_chars takes a minus sign but not a plus; a figure the program printed itself
// ("+148.7") must be accepted back.
std::string_view WithoutPlus(const std::string& text) {
    std::string_view view(text);
    if (view.size() > 1 && view[0] == '+' && view[1] != '-' && view[1] != '+') {
        view.remove_prefix(1);
    }
    return view;
}

std::string Quote(const std::string& text) {
    return "'" + text + "'";
}

} // namespace

void RefuseOption(const std::string& option, const std::string& why) {
    throw CliError(kExitUsage, option + ": " + why);
}

double ParseNumber(const std::string& option, const std::string& text) {
    const std::string_view number = WithoutPlus(text);
    double value = 0.0;
    const char* end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    if (number.empty() || stop != end || error != std::errc() || !std::isfinite(value)) {
        RefuseOption(option, Quote(text) + " is not a number");
    }
    return value;
}

std::int32_t ParseWholeNumber(const std::string& option, const std::string& text) {
    const std::string_view number = WithoutPlus(text);
    std::int64_t value = 0;
    const char* end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    if (number.empty() || stop != end || error == std::errc::invalid_argument) {
        RefuseOption(option, Quote(text) + " is not a whole number");
    }
    if (error == std::errc::result_out_of_range ||
        value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min()) {
        RefuseOption(option, text + " is too large");
    }
    return static_cast<std::int32_t>(value);
}

CLI::Option* OptionSet::Add(const std::string& name, const std::string& typeName,
                            const std::string& help, const std::string& defaultText,
                            std::function<void(const std::string&)> convert) {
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
    return Add(name, typeName, help, "", [&target](const std::string& text) { target = text; });
}

CLI::Option* OptionSet::Flag(const std::string& name, const std::string& help, bool& target) {
    return Command.add_flag(name, target, help);
}

CLI::Option* OptionSet::Custom(const std::string& name, const std::string& typeName,
                               const std::string& help, const std::string& defaultText,
                               std::function<void(const std::string& text)> convert) {
    return Add(name, typeName, help, defaultText, std::move(convert));
}

void OptionSet::Apply() const {
    for (const std::unique_ptr<Entry>& entry : Entries) {
        if (entry->Option->count() > 0) {
            entry->Convert(entry->Text);
        }
    }
}

bool OptionSet::Given(const std::string& name) const {
    for (const std::unique_ptr<Entry>& entry : Entries) {
        if (entry->Name == name) {
            return entry->Option->count() > 0;
        }
    }
    return Command.count(name) > 0;
}
