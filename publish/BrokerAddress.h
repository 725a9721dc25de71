// Where readings go: an MQTT broker and a topic, as a user writes them on the command line,
// mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC or mqtts://... (TLS).
//
// Pure functions on plain values: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct BrokerAddress {
    bool Tls = false;     // mqtts://: the broker's certificate is verified, and its name
    std::string User;     // empty: no user name is sent
    std::string Password; // only with a user; from the address or the environment
    bool HasPassword = false;
    std::string Host;          // a name, an IPv4 address or an IPv6 address (without its brackets)
    std::uint16_t Port = 1883; // 1..65535; 1883 for mqtt://, 8883 for mqtts:// unless given
    std::string Topic;         // where each reading goes; never empty, no wildcards

    // The address as it can be shown in messages and logs: everything but the password.
    std::string Describe() const;
    // "HOST:PORT" ("[::1]:1883" for an IPv6 address).
    std::string HostAndPort() const;
};

struct BrokerAddressParse {
    std::optional<BrokerAddress> Address;
    std::string Error; // when there is no address: one line saying what is wrong, no full stop
};

// The environment variable that may hold the password, so that it stays out of process lists.
inline constexpr const char* kBrokerPasswordVariable = "VELMORANT_MQTT_PASSWORD";

// Parses `text`. The user name and password may carry %XX escapes (%40 for "@", %3A for ":",
// %2F for "/", %25 for "%"); the topic is everything after the first "/" that follows the host,
// taken as written. `environmentPassword` (the variable above, nullptr when it is not set) is the
// password when the address names a user but gives no password; a password in the address wins.
BrokerAddressParse ParseBrokerAddress(std::string_view text, const char* environmentPassword);
