#include "publish/BrokerAddress.h"

#include <charconv>

namespace {

constexpr std::string_view kForm = "mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC";

BrokerAddressParse Refuse(std::string why) {
    BrokerAddressParse result;
    result.Error = std::move(why);
    return result;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// %XX escapes decoded; nothing when one is malformed.
std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool IsIpv6Character(char c) {
    return HexValue(c) >= 0 || c == ':' || c == '.';
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

} // namespace

std::string BrokerAddress::HostAndPort() const {
    const bool ipv6 = Host.find(':') != std::string::npos;
    return (ipv6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

std::string BrokerAddress::Describe() const {
    return std::string(Tls ? "mqtts://" : "mqtt://") + (User.empty() ? "" : User + "@") +
           HostAndPort() + "/" + Topic;
}

BrokerAddressParse ParseBrokerAddress(std::string_view text, const char* environmentPassword) {
    if (text.empty()) {
        return Refuse("no broker address; expected " + std::string(kForm));
    }
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) {
        return Refuse(Quoted(text) + " is not a broker address; expected " + std::string(kForm) +
                      " or mqtts://...");
    }
    BrokerAddress address;
    const std::string_view scheme = text.substr(0, schemeEnd);
    if (scheme == "mqtts") {
        address.Tls = true;
        address.Port = 8883;
    } else if (scheme != "mqtt") {
        return Refuse(Quoted(scheme) + " is not a broker address's scheme; use mqtt:// (plain) or "
                                       "mqtts:// (TLS)");
    }

    const std::string_view rest = text.substr(schemeEnd + 3);
    const std::size_t pathStart = rest.find('/');
    if (pathStart == std::string_view::npos || pathStart + 1 == rest.size()) {
        return Refuse(
            "no topic: the address must end in /TOPIC, as in mqtt://broker/workshop/lathe");
    }
    std::string_view authority = rest.substr(0, pathStart);
    address.Topic = std::string(rest.substr(pathStart + 1));

    // The last "@" ends the user part, so an unescaped "@" in a password still works.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const std::size_t colon = userInfo.find(':');
        const std::string_view user = userInfo.substr(0, colon);
        const auto decodedUser = Unescape(user);
        if (!decodedUser) {
            return Refuse("the user name " + Quoted(user) + " holds a % that is not a %XX escape");
        }
        address.User = *decodedUser;
        if (colon != std::string_view::npos) {
            const auto decodedPassword = Unescape(userInfo.substr(colon + 1));
            if (!decodedPassword) {
                return Refuse("the password holds a % that is not a %XX escape (%25 is a %)");
            }
            address.Password = *decodedPassword;
            address.HasPassword = true;
        }
        if (address.User.empty()) {
            return Refuse("no user name before the @; a password needs one, as in " +
                          std::string("mqtt://USER:PASSWORD@HOST/TOPIC"));
        }
    }

    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return Refuse("the IPv6 address " + Quoted(authority) + " has no closing ]");
        }
        const std::string_view host = authority.substr(1, close - 1);
        for (const char c : host) {
            if (!IsIpv6Character(c)) {
                return Refuse(Quoted(host) + " is not an IPv6 address");
            }
        }
        address.Host = std::string(host);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return Refuse("expected :PORT or /TOPIC after the IPv6 address, not " +
                              Quoted(after));
            }
            portText = after.substr(1);
            hasPort = true;
        }
    } else {
        const std::size_t colon = authority.find(':');
        address.Host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            hasPort = true;
        }
        for (const char c : address.Host) {
            if (!IsNameCharacter(c)) {
                return Refuse(Quoted(address.Host) +
                              " is not a host name (letters, digits, '.', '-' and '_'; an IPv6 "
                              "address goes in [ ])");
            }
        }
    }
    if (address.Host.empty()) {
        return Refuse("no host name: expected " + std::string(kForm));
    }
    if (hasPort) {
        unsigned port = 0;
        const auto [end, error] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() ||
            port < 1 || port > 65535) {
            return Refuse("the port must be a whole number from 1 to 65535, not " +
                          Quoted(portText));
        }
        address.Port = static_cast<std::uint16_t>(port);
    }

    for (const char wildcard : {'+', '#'}) {
        if (address.Topic.find(wildcard) != std::string::npos) {
            return Refuse("the topic " + Quoted(address.Topic) + " holds the wildcard '" +
                          std::string(1, wildcard) + "', which nothing can be published to");
        }
    }
    if (address.Topic.front() == '$') {
        return Refuse("the topic " + Quoted(address.Topic) +
                      " starts with '$', which brokers keep for themselves");
    }

    if (!address.HasPassword && environmentPassword != nullptr) {
        if (address.User.empty()) {
            return Refuse(std::string(kBrokerPasswordVariable) +
                          " is set, but the address names no user for it (mqtt://USER@HOST/TOPIC)");
        }
        address.Password = environmentPassword;
        address.HasPassword = true;
    }
    BrokerAddressParse result;
    result.Address = std::move(address);
    return result;
}
