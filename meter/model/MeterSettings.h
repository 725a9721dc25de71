// What the meter window measures with and shows, kept between runs and overridden from the
// command line. Each range is declared once, beside its setting (the tracker's own where the
// setting is the tracker's).
//
// Plain values and pure functions: any thread; the window uses them on its GUI thread.
#pragma once

#include "measure/SettingRange.h"
#include "measure/SpeedTracker.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class LengthUnit : std::uint8_t { Millimetres, Inches };

struct MeterSettings {
    // The sound input: a source's name or its description as the sound settings show it; empty
    // for the system's default input.
    std::string Input;
    // Which channel of a stereo input carries the sensor, from 1.
    static constexpr SettingRange<std::int32_t> kChannels{1, 2};
    std::int32_t Channel = 1;
    std::int32_t ImpulsesPerRevolution = 1; // SpeedTrackerSettings::kImpulsesPerRevolution
    double ClockPpm = 0.0;                  // SpeedTrackerSettings::kClockPpm
    double TimeoutSeconds = kTrackerDefaultTimeoutSeconds; // SpeedTrackerSettings::kTimeoutSeconds
    // The diameter the surface speed is worked out at, in DiameterUnit; 0: no surface speed.
    static constexpr SettingRange<double> kDiameter{0.0, 100000.0};
    double Diameter = 0.0;
    LengthUnit DiameterUnit = LengthUnit::Millimetres;
    // Alarm limits, RPM; 0: no such limit. A high limit at or below the low one is refused.
    static constexpr SettingRange<double> kLimitRpm{0.0, 1.0e8};
    double LowLimitRpm = 0.0;
    double HighLimitRpm = 0.0;
    // How much of the past the trend shows, minutes: 1, 10 or 60.
    std::int32_t TrendMinutes = 10;
};

// The settings as text under their keys, for the user's configuration folder.
std::map<std::string, std::string> StoredSettings(const MeterSettings& settings);

// Settings from what was stored: a missing key keeps its default; a value that is not valid any
// more (edited by hand, from another version) keeps its default too, and `problems` gets one
// line naming it.
MeterSettings SettingsFromStore(const std::map<std::string, std::string>& stored,
                                std::vector<std::string>& problems);

// What the command line asks for beyond the settings it overrides.
struct MeterCommandLine {
    std::string LogPath; // --log FILE.csv: every reading shown appended to it; empty: none
    bool Start = false;  // --start: measure at once
    bool Help = false;   // --help: print the usage and end
    bool Version = false;
    std::string Error; // the first bad argument, in one line; empty when all were good
};

// Applies `arguments` (argv without the program's name) to `settings`: --input NAME,
// --channel N, --ppr N, --clock-ppm P (a leading + allowed), --log FILE.csv, --start, --help,
// --version; "--option=value" works as "--option value". Stops at the first bad argument and
// says why in Error, leaving the settings as far as they were applied.
MeterCommandLine ApplyCommandLine(const std::vector<std::string>& arguments,
                                  MeterSettings& settings);

// The usage text --help prints.
extern const char* const kMeterUsage;

// Whether the settings hold together (a high limit above the low one); the reason when not.
std::string SettingsProblem(const MeterSettings& settings);

// The speed tracker's settings for an input at `sampleRate` Hz.
SpeedTrackerSettings TrackerSettingsFor(const MeterSettings& settings, std::int32_t sampleRate);
