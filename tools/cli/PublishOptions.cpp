/*
 * Declares listen's four publishing options on an OptionSet and, once OptionSet::Apply has filled
 * PublishOptions, checks how they combine and turns them into PublisherSettings, or into nothing
 * when --publish is absent. A broker failure met later is mapped to its exit code by ExitCodeOf.
 */
#include "tools/cli/PublishOptions.h"

#include "tools/cli/ExitCodes.h"

#include <cstdlib>

void DeclarePublishOptions(OptionSet& options, PublishOptions& target) {
    options.Text("--publish", "URL",
                 "Also publish each reading to an MQTT broker: mqtt://[USER[:PASSWORD]@]HOST[:PORT]"
                 "/TOPIC, or mqtts://... for TLS (the password may come from "
                 "VELMORANT_MQTT_PASSWORD instead)",
                 target.Url);
    options.Text("--ca-file", "F",
                 "mqtts: trust the broker's certificate if this CA (PEM) signed it, instead of "
                 "the system's store",
                 target.CaFile);
    options.Choice("--discovery",
                   "With --publish: announce the readings to Home Assistant as an RPM sensor (a "
                   "retained MQTT discovery config; the default)",
                   target.DiscoveryKind,
                   {{"homeassistant", PublishOptions::Discovery::HomeAssistant}});
    options.Flag("--no-discovery", "With --publish: publish no discovery config",
                 target.NoDiscovery);
}

std::optional<PublisherSettings> PublisherSettingsOf(const PublishOptions& options,
                                                     const OptionSet& given) {
    const bool publishing = given.Given("--publish");
    // Each option that only means something with --publish is refused when given without it; the
    // first one in this list that was given is the one named.
    for (const char* option : {"--ca-file", "--discovery", "--no-discovery"}) {
        if (!publishing && given.Given(option)) {
            RefuseOption(option, "only goes with --publish");
        }
    }
    if (!publishing) {
        return std::nullopt;
    }
    // --discovery has a single choice, so its value cannot tell whether it was given; Given() asks
    // the command line instead.
    if (given.Given("--discovery") && options.NoDiscovery) {
        RefuseOption("--no-discovery", "leaves out what --discovery asks for; give one of them");
    }
    const BrokerAddressParse parsed =
        ParseBrokerAddress(options.Url, std::getenv(kBrokerPasswordVariable));
    if (!parsed.Address) {
        RefuseOption("--publish", parsed.Error);
    }
    // The CA file is checked only after parsing, since whether the broker uses TLS comes from the
    // address's scheme.
    if (!options.CaFile.empty() && !parsed.Address->Tls) {
        RefuseOption("--ca-file", "only for a TLS broker, an mqtts:// address");
    }
    PublisherSettings settings;
    settings.Address = *parsed.Address;
    settings.CaFile = options.CaFile;
    settings.Discovery = !options.NoDiscovery;
    return settings;
}

int ExitCodeOf(PublishFailure failure) {
    switch (failure) {
    case PublishFailure::Credentials:
        return kExitBrokerRefused;
    case PublishFailure::UnknownHost:
        return kExitBrokerUnknown;
    case PublishFailure::Tls:
        return kExitBrokerTls;
    case PublishFailure::Unreachable:
        return kExitNoBroker;
    }
    // Reached only for a value outside the four cases handled above.
    return kExitInternal;
}
