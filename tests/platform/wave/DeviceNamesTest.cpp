// How the device report finds the names a user knows: where an ALSA configuration's PCM leads,
// and how a card's PCM is named. The sound-server path is tested against a running server in
// PortAudioBackendTest.cpp.
#include "platform/wave/DeviceNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kind = AlsaRoute::Kind;

// One ALSA configuration text and where its "default" PCM is expected to lead for the given
// direction. Server, Device, Card and PcmDevice default to empty and zero, so cases that lead to a
// sound server or nowhere need not spell them out, yet still check that the route carries nothing
// there.
struct RouteCase {
    const char* Name;
    const char* Configuration;
    DeviceDirection Direction;
    Kind Leads;
    const char* Server = "";
    const char* Device = "";
    const char* Card = "";
    int PcmDevice = 0;
};

// Lets GoogleTest print a failing parameter by its Name instead of as raw bytes.
void PrintTo(const RouteCase& routeCase, std::ostream* out) {
    *out << routeCase.Name;
}

// What desktops and hand-written asound.conf files put behind "default".
const RouteCase kRouteCases[] = {
    {"PulseOfTheUsualServer", "pcm.!default { type pulse }", DeviceDirection::Input,
     Kind::SoundServer},
    {"PulseWithServerAndDevice",
     R"(pcm.!default { type pulse server "unix:/run/a/native" device "alsa_input.usb-mic" })",
     DeviceDirection::Input, Kind::SoundServer, "unix:/run/a/native", "alsa_input.usb-mic"},
    {"PipeWire", "pcm.!default { type pipewire }", DeviceDirection::Output, Kind::SoundServer},
    {"PlugOverANamedPulsePcm",
     R"(pcm.pulse { type pulse } pcm.!default { type plug slave.pcm "pulse" })",
     DeviceDirection::Output, Kind::SoundServer},
    {"FileOverPulse",
     R"(pcm.!default { type file slave.pcm { type pulse device "src" } file "/dev/null" })",
     DeviceDirection::Input, Kind::SoundServer, "", "src"},
    {"AsymInputTakesTheCaptureBranch",
     R"(pcm.!default { type asym
            playback.pcm { type dmix slave.pcm { type hw card 1 device 0 } }
            capture.pcm { type dsnoop slave.pcm { type hw card 1 device 2 } } })",
     DeviceDirection::Input, Kind::Card, "", "", "1", 2},
    {"AsymOutputTakesThePlaybackBranch",
     R"(pcm.!default { type asym
            playback.pcm { type dmix slave.pcm { type hw card 1 device 0 } }
            capture.pcm { type pulse } })",
     DeviceDirection::Output, Kind::Card, "", "", "1", 0},
    {"CardById", R"(pcm.!default { type plug slave.pcm { type hw card "PCH" } })",
     DeviceDirection::Output, Kind::Card, "", "", "PCH", 0},
    {"NamedPcmWithArguments",
     R"(pcm.card { @args [ CARD ] @args.CARD { type string default "2" }
                   type hw card $CARD device 1 }
        pcm.!default { type plug slave.pcm "card:CARD=3" })",
     DeviceDirection::Input, Kind::Card, "", "", "3", 1},
    {"NullLeadsNowhere", "pcm.!default { type null }", DeviceDirection::Input, Kind::Unknown},
    {"SlaveLoopEnds",
     R"(pcm.a { type plug slave.pcm "b" } pcm.b { type plug slave.pcm "a" }
        pcm.!default { type plug slave.pcm "a" })",
     DeviceDirection::Input, Kind::Unknown},
    {"MissingSlave", R"(pcm.!default { type plug slave.pcm "nowhere" })", DeviceDirection::Input,
     Kind::Unknown},
    {"Undefined", "pcm.other { type pulse }", DeviceDirection::Input, Kind::Unknown},
    {"Unparsable", "pcm.!default { type pulse", DeviceDirection::Input, Kind::Unknown},
};

class RouteOfDefault : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteOfDefault, LeadsWhereTheConfigurationSays) {
    const RouteCase& expected = GetParam();
    // The text is read as a configuration of its own, and "default" is resolved in it. The
    // direction only matters where a branch is chosen: in the asym cases, input yields card "1"
    // device 2 from capture.pcm, output yields device 0 from playback.pcm.
    const AlsaRoute route =
        RouteOfPcmInConfiguration(expected.Configuration, "default", expected.Direction);
    // All five fields are compared, so an Unknown route must also come back with empty strings and
    // device 0.
    EXPECT_EQ(route.Leads, expected.Leads);
    EXPECT_EQ(route.Server, expected.Server);
    EXPECT_EQ(route.Device, expected.Device);
    EXPECT_EQ(route.Card, expected.Card);
    EXPECT_EQ(route.PcmDevice, expected.PcmDevice);
}

// Each case's Name becomes the test name's suffix, so names must stay unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Configurations, RouteOfDefault, ::testing::ValuesIn(kRouteCases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct CardNameCase {
    const char* LongName;
    const char* PcmName;
    const char* Expected;
};

// The bus location (" at …") is cut from the card's long name. A PCM name already contained in
// what remains is dropped, as "USB Audio" is. When either side is empty, the other stands alone
// with no ": ", and two empties give an empty name.
TEST(CardDeviceName, DropsTheBusLocationAndRepeats) {
    const CardNameCase cases[] = {
        {"HDA Intel PCH at 0xf7f10000 irq 32", "ALC892 Analog", "HDA Intel PCH: ALC892 Analog"},
        {"C-Media Electronics Inc. USB Audio Device at usb-0000:00:14.0-1, full speed", "USB Audio",
         "C-Media Electronics Inc. USB Audio Device"},
        {"Loopback 1", "Loopback PCM", "Loopback 1: Loopback PCM"},
        {"", "ALC892 Analog", "ALC892 Analog"},
        {"HDA Intel PCH at 0xf7f10000 irq 32", "", "HDA Intel PCH"},
        {"", "", ""},
    };
    for (const CardNameCase& c : cases) {
        // The loop is not parameterised, so both inputs are streamed to tell which of the six
        // cases failed.
        EXPECT_EQ(CardDeviceName(c.LongName, c.PcmName), c.Expected)
            << "'" << c.LongName << "' + '" << c.PcmName << "'";
    }
}

TEST(DescribeDevice, KeepsPortAudiosNameWhereNothingBetterIsKnown) {
    // "hw:9,9" is no PCM name a configuration defines as such; nothing is found for it.
    const UserDevice device = DescribeDevice(DeviceDirection::Input, "No such PCM (hw:9,9)");
    // PortAudio's name passes through unchanged when no configuration defines the PCM.
    EXPECT_EQ(device.Name, "No such PCM (hw:9,9)");
    // Nothing is known of the device behind it, so nothing learnt about it may be kept.
    EXPECT_EQ(device.Identity, "");
    // Nothing was found for this device, so it is not marked ServerSilent either.
    EXPECT_FALSE(device.ServerSilent);
}

} // namespace
