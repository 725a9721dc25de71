/*
 * Converts meter settings to and from text: StoredSettings writes them under keys,
 * SettingsFromStore reads them back through the same checks the command line uses, and
 * ApplyCommandLine applies options over them. Each parse helper writes its target only when the
 * text passes, so a refused value leaves whatever the target held, a default or an earlier
 * setting, and returns a reason for the caller to prefix with the setting's name. SettingsProblem
 * checks the limits against each other and TrackerSettingsFor hands the tracker its share.
 */
#include "meter/model/MeterSettings.h"

#include <optional>

namespace {

std::string ToText(double value) {
    return NumberWords(value);
}

// The checks a setting's text passes, shared by the store and the command line: the value, or
// the reason it is refused.
struct Parsed {
    // On success Why stays empty; on refusal it holds the reason without the setting's name.
    bool Good = false;
    std::string Why;
};

Parsed ParseWholeIn(const std::string& text, SettingRange<std::int32_t> range,
                    std::int32_t& target) {
    bool tooLarge = false;
    const std::optional<std::int64_t> value = ParseWhole(text, &tooLarge);
    if (!value) {
        // With no value back, tooLarge picks between an overflow message and a not-a-number one.
        return {false, tooLarge ? text + " is too large" : "'" + text + "' is not a whole number"};
    }
    // Both ends are inclusive, and the range is int32, so the cast below cannot lose the value.
    if (*value < range.Low || *value > range.High) {
        return {false, "must be " + RangeWords(range) + ", not " + text};
    }
    target = static_cast<std::int32_t>(*value);
    return {true, {}};
}

Parsed ParseRealIn(const std::string& text, SettingRange<double> range, double& target,
                   const char* unit = "") {
    const std::optional<double> value = ParseDecimal(text);
    if (!value) {
        return {false, "'" + text + "' is not a number"};
    }
    if (!range.Holds(*value)) {
        return {false, "must be " + RangeWords(range, unit) + ", not " + text};
    }
    target = *value;
    return {true, {}};
}

Parsed ParseUnit(const std::string& text, LengthUnit& target) {
    // Exact, case-sensitive match, the same two texts StoredSettings writes; "MM" is refused.
    if (text == "mm") {
        target = LengthUnit::Millimetres;
    } else if (text == "in") {
        target = LengthUnit::Inches;
    } else {
        return {false, "'" + text + "' is not one of mm, in"};
    }
    return {true, {}};
}

Parsed ParseTrend(const std::string& text, std::int32_t& target) {
    std::int32_t minutes = 0;
    // Every refusal, including a whole number inside 1..60 such as 5, gives the same message
    // listing the three choices.
    if (!ParseWholeIn(text, {1, 60}, minutes).Good ||
        (minutes != 1 && minutes != 10 && minutes != 60)) {
        return {false, "'" + text + "' is not one of 1, 10, 60"};
    }
    target = minutes;
    return {true, {}};
}

} // namespace

std::map<std::string, std::string> StoredSettings(const MeterSettings& s) {
    // These keys must match the ones SettingsFromStore looks up; the input is stored as it stands.
    return {
        {"input", s.Input},
        {"channel", std::to_string(s.Channel)},
        {"ppr", std::to_string(s.ImpulsesPerRevolution)},
        {"clock_ppm", ToText(s.ClockPpm)},
        {"timeout_s", ToText(s.TimeoutSeconds)},
        {"diameter", ToText(s.Diameter)},
        {"diameter_unit", s.DiameterUnit == LengthUnit::Inches ? "in" : "mm"},
        {"low_limit_rpm", ToText(s.LowLimitRpm)},
        {"high_limit_rpm", ToText(s.HighLimitRpm)},
        {"trend_minutes", std::to_string(s.TrendMinutes)},
    };
}

MeterSettings SettingsFromStore(const std::map<std::string, std::string>& stored,
                                std::vector<std::string>& problems) {
    MeterSettings s;
    // A missing key is skipped silently; a refused value adds one problem line and, as the parsers
    // write only on success, leaves the default.
    const auto take = [&](const char* key, auto parse) {
        const auto found = stored.find(key);
        if (found == stored.end()) {
            return;
        }
        const Parsed parsed = parse(found->second);
        if (!parsed.Good) {
            problems.push_back(std::string("stored setting ") + key + " " + parsed.Why +
                               "; the default is used");
        }
    };
    using S = SpeedTrackerSettings;
    // The input name is taken as stored, with no check.
    if (const auto found = stored.find("input"); found != stored.end()) {
        s.Input = found->second;
    }
    take("channel", [&](const std::string& t) {
        return ParseWholeIn(t, MeterSettings::kChannels, s.Channel);
    });
    take("ppr", [&](const std::string& t) {
        return ParseWholeIn(t, S::kImpulsesPerRevolution, s.ImpulsesPerRevolution);
    });
    take("clock_ppm",
         [&](const std::string& t) { return ParseRealIn(t, S::kClockPpm, s.ClockPpm, "ppm"); });
    take("timeout_s", [&](const std::string& t) {
        return ParseRealIn(t, S::kTimeoutSeconds, s.TimeoutSeconds, "seconds");
    });
    take("diameter", [&](const std::string& t) {
        return ParseRealIn(t, MeterSettings::kDiameter, s.Diameter);
    });
    take("diameter_unit", [&](const std::string& t) { return ParseUnit(t, s.DiameterUnit); });
    take("low_limit_rpm", [&](const std::string& t) {
        return ParseRealIn(t, MeterSettings::kLimitRpm, s.LowLimitRpm, "RPM");
    });
    take("high_limit_rpm", [&](const std::string& t) {
        return ParseRealIn(t, MeterSettings::kLimitRpm, s.HighLimitRpm, "RPM");
    });
    take("trend_minutes", [&](const std::string& t) { return ParseTrend(t, s.TrendMinutes); });
    // Checked once all keys are read because it compares two of them; only the high limit goes, so
    // low 1500 with high 1200 keeps the low limit and turns the high one off.
    if (const std::string problem = SettingsProblem(s); !problem.empty()) {
        problems.push_back("stored alarm limits: " + problem + "; the high limit is dropped");
        s.HighLimitRpm = 0.0;
    }
    return s;
}

const char* const kMeterUsage = R"(Usage: velmorant-meter [OPTIONS]

The speed tracker in a window made for measuring: a sensor's impulses on the sound input read
as RPM, with the signal, the trend, minimum/maximum/mean, hold, revolutions, surface speed and
alarm limits. Settings are kept between runs; these options override them for this run.

Options:
  --input NAME       the sound input: a source's name or its description
  --channel N        the channel of a stereo input carrying the sensor (1 or 2)
  --ppr N            impulses per revolution (1 to 4096)
  --clock-ppm P      the sound card's clock error, ppm (as velmorant-cli calibrate prints it)
  --log FILE.csv     append every reading shown to FILE.csv (the columns of
                     velmorant-cli listen --method tracker --format csv)
  --start            start measuring at once
  --help             print this help and end
  --version          print the version and end
)";

MeterCommandLine ApplyCommandLine(const std::vector<std::string>& arguments,
                                  MeterSettings& settings) {
    MeterCommandLine result;
    using S = SpeedTrackerSettings;
    // The loop ends as soon as Error is set, so settings applied before the bad argument stay
    // applied.
    for (std::size_t i = 0; i < arguments.size() && result.Error.empty(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        // Only arguments starting with "--" are split, at their first '=': "--ppr=4" gives name
        // "--ppr" and value "4", and "--input=" gives an empty value.
        if (const auto equals = name.find('=');
            name.rfind("--", 0) == 0 && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        if (name == "--start" || name == "--help" || name == "--version") {
            // A flag given a value is refused but still set; the loop ends at its next check.
            if (inlineValue) {
                result.Error = name + " takes no value";
            }
            (name == "--start"  ? result.Start
             : name == "--help" ? result.Help
                                : result.Version) = true;
            continue;
        }
        const bool known = name == "--input" || name == "--channel" || name == "--ppr" ||
                           name == "--clock-ppm" || name == "--log";
        if (!known) {
            result.Error = "unknown option '" + arguments[i] + "' (see velmorant-meter --help)";
            break;
        }
        if (!inlineValue && i + 1 >= arguments.size()) {
            result.Error = name + " needs a value";
            break;
        }
        // Without an inline value the next argument is consumed whatever it looks like, so
        // "--input --start" sets Input to "--start".
        const std::string value = inlineValue ? *inlineValue : arguments[++i];
        Parsed parsed{true, {}};
        if (name == "--input") {
            settings.Input = value;
        } else if (name == "--log") {
            if (value.empty()) {
                parsed = {false, "needs a file name"};
            }
            result.LogPath = value;
        } else if (name == "--channel") {
            parsed = ParseWholeIn(value, MeterSettings::kChannels, settings.Channel);
        } else if (name == "--ppr") {
            parsed = ParseWholeIn(value, S::kImpulsesPerRevolution, settings.ImpulsesPerRevolution);
        } else {
            parsed = ParseRealIn(value, S::kClockPpm, settings.ClockPpm, "ppm");
        }
        if (!parsed.Good) {
            result.Error = name + ": " + parsed.Why;
        }
    }
    return result;
}

std::string SettingsProblem(const MeterSettings& s) {
    // Both limits must be on (above 0) to clash, and equal limits count as a clash.
    if (s.LowLimitRpm > 0.0 && s.HighLimitRpm > 0.0 && s.HighLimitRpm <= s.LowLimitRpm) {
        return "the high limit (" + NumberWords(s.HighLimitRpm) +
               " RPM) must be above the low limit (" + NumberWords(s.LowLimitRpm) + " RPM)";
    }
    return {};
}

SpeedTrackerSettings TrackerSettingsFor(const MeterSettings& settings, std::int32_t sampleRate) {
    // Only the rate, impulses per revolution, clock error and timeout pass over; the tracker's
    // other fields keep their defaults.
    SpeedTrackerSettings tracker;
    tracker.SampleRate = sampleRate;
    tracker.ImpulsesPerRevolution = settings.ImpulsesPerRevolution;
    tracker.ClockPpm = settings.ClockPpm;
    tracker.TimeoutSeconds = settings.TimeoutSeconds;
    return tracker;
}
