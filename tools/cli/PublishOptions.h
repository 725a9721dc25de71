// listen's options for publishing readings to an MQTT broker, declared once: --publish, --ca-file,
// --discovery and --no-discovery; and what they make, the publisher's settings.
//
// Main thread only.
#pragma once

#include "publish/Publisher.h"
#include "tools/cli/Options.h"

#include <string>

struct PublishOptions {
    std::string Url;    // empty: nothing is published
    std::string CaFile; // empty: the system's certificate store
    bool NoDiscovery = false;
    enum class Discovery { HomeAssistant };
    Discovery DiscoveryKind = Discovery::HomeAssistant;
};

void DeclarePublishOptions(OptionSet& options, PublishOptions& target);

// The publisher's settings for the options once applied, the password taken from
// VELMORANT_MQTT_PASSWORD when the address has none; nothing when --publish was not given.
// Throws CliError(kExitUsage) for a bad address and for options that do not go together.
std::optional<PublisherSettings> PublisherSettingsOf(const PublishOptions& options,
                                                     const OptionSet& given);

// The exit code a broker that cannot be used ends the program with.
int ExitCodeOf(PublishFailure failure);
