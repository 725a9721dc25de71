/*
 * Builds the names and the payload of Home Assistant's MQTT discovery for one readings topic: the
 * status topic, an id that is safe inside a topic, the config topic and the JSON config.
 * DiscoveryConfig joins fixed JSON text with every topic-, id- and version-derived part passed
 * through JsonString, and takes its id from TopicId, so equal topics always give equal ids.
 */
#include "publish/Discovery.h"

#include <cstdio>

std::string StatusTopic(std::string_view topic) {
    return std::string(topic) + "/status";
}

// Each byte that is not a letter, digit or '-' becomes three characters, so "a/b" gives "a_2fb".
// '_' itself is escaped too ("_5f"), which is what keeps two different topics from giving the same
// id.
std::string TopicId(std::string_view topic) {
    std::string id;
    for (const char c : topic) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-') {
            id += c;
        } else {
            char escaped[4];
            // Four bytes hold '_', two hex digits and the terminating NUL; the unsigned cast keeps
            // a byte above 0x7f to two digits.
            std::snprintf(escaped, sizeof escaped, "_%02x", static_cast<unsigned char>(c));
            id += escaped;
        }
    }
    return id;
}

std::string DiscoveryTopic(std::string_view topic) {
    return "homeassistant/sensor/velmorant_" + TopicId(topic) + "/rpm/config";
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c; // UTF-8 passes through as it is
            }
        }
    }
    return out + "\"";
}

std::string DiscoveryConfig(std::string_view topic, std::string_view version) {
    const std::string id = "velmorant_" + TopicId(topic);
    // The device groups the sensor in Home Assistant's device list; one device per topic, since
    // one `listen` publishes one topic.
    return "{\"name\":\"Speed\""
           ",\"unique_id\":" +
           JsonString(id + "_rpm") + ",\"state_topic\":" + JsonString(topic) +
           ",\"value_template\":\"{{ value_json.rpm }}\""
           // Every other field of the reading shows as the sensor's attributes.
           ",\"json_attributes_topic\":" +
           JsonString(topic) +
           ",\"unit_of_measurement\":\"RPM\""
           ",\"state_class\":\"measurement\""
           ",\"icon\":\"mdi:speedometer\""
           ",\"availability_topic\":" +
           JsonString(StatusTopic(topic)) +
           ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\""
           ",\"device\":{\"identifiers\":[" +
           JsonString(id) + "],\"name\":" + JsonString("Velmorant " + std::string(topic)) +
           ",\"manufacturer\":\"Velmorant\",\"model\":\"velmorant-cli listen\",\"sw_version\":" +
           JsonString(version) + "}}";
}
