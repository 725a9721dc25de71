// What the meter window shows, worked out from the tracker's readings: the readout's figures
// with as many decimals as the measurement resolves, its colour, "no signal", the statistics
// since Start or Reset, the revolutions, the surface speed, the alarm and the status line, and
// what the readout says once measuring has ended. The window only draws this.
//
// Not thread-safe: the window's GUI thread owns a model. Allocates only while a run's history
// of recent readings fills (a fixed handful) and for the texts it returns.
#pragma once

#include "measure/Reading.h"
#include "meter/model/MeterSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Why measuring ended.
enum class MeterEnd : std::uint8_t {
    Stopped,   // the user stopped it
    InputLost, // the sound input went away or stopped delivering
    Failed,    // the input could not be opened or another error
};

enum class MeterAlarm : std::uint8_t { None, BelowLow, AboveHigh };

struct MeterDisplay {
    bool Measuring = false;
    // The big figures: the RPM with its decimals, or "no signal", "Stopped", "Input lost",
    // "Error" ("-" before the first Start).
    std::string Rpm;
    std::string Frequency; // "25.0003 Hz", or empty when the readout shows no speed
    Verdict Judged = Verdict::None;
    MeterAlarm Alarm = MeterAlarm::None;
    bool Held = false;
    // One line under the readout: the alarm's limit, why measuring ended, or what the reading
    // is (steady, unsteady, clipping); empty when there is nothing to say.
    std::string Status;
    // Since Start or Reset, over readings with a speed; "-" while there is none.
    std::string Minimum, Maximum, Mean;
    std::string Revolutions; // whole revolutions since Start
    // "471.2 m/min" or "1546 ft/min" when a diameter is set; empty otherwise.
    std::string SurfaceSpeed;
};

// Decimals worth showing for a figure known to within `resolution` (same units): the last
// shown digit is the first one the resolution leaves meaningful. 0 to 3.
int DecimalsFor(double resolution);

class MeterModel {
public:
    explicit MeterModel(const MeterSettings& settings) : Settings(settings) {}

    // Settings changed while idle or measuring: limits, diameter and units apply from the next
    // reading; the impulses per revolution from the next Start.
    void Configure(const MeterSettings& settings) { Settings = settings; }

    // Measuring begins at `sampleRate` Hz; statistics, revolutions and the ending are cleared.
    void Start(std::int32_t sampleRate);
    // The statistics start again from the next reading; revolutions keep counting.
    void Reset();
    // Freezes (true) or releases the shown figures; measuring and counting go on meanwhile.
    void Hold(bool held);
    // A reading of the tracker, with the impulses it has counted since Start.
    void Add(const Reading& reading, std::int64_t impulsesSinceStart);
    // Measuring ended; `detail` says why in the user's words (the input's name, the error).
    void End(MeterEnd why, const std::string& detail);

    // What to show now (the held figures while held, the ending once ended).
    MeterDisplay Display() const;
    bool Measuring() const { return Running; }

private:
    MeterDisplay Current() const;
    double RpmResolution(const Reading& reading) const;

    MeterSettings Settings;
    bool Running = false;
    std::int32_t Rate = 0;
    std::optional<Reading> Last;
    std::int64_t Impulses = 0;
    // Statistics since Start or Reset.
    std::int64_t Counted = 0;
    double Sum = 0.0, Lowest = 0.0, Highest = 0.0;
    // The last few measured speeds, for the scatter that sets the decimals.
    static constexpr std::size_t kRecent = 8;
    std::array<double, kRecent> Recent{};
    std::size_t RecentCount = 0, RecentNext = 0;
    std::optional<MeterDisplay> Frozen;
    std::optional<MeterEnd> Ended;
    std::string EndDetail;
};
