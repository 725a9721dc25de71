// What Home Assistant needs to show a publishing `listen` as an RPM sensor without being told:
// its MQTT discovery config, published retained beside the readings.
//
// Pure functions: any thread.
#pragma once

#include <string>
#include <string_view>

// The topic of the readings' availability: "online" while listening, "offline" after.
std::string StatusTopic(std::string_view topic);

// An id made of letters, digits, '-' and '_' only, different for every topic: letters, digits
// and '-' stay, every other byte becomes '_' and its two hex digits ("workshop/lathe" gives
// "workshop_2flathe").
std::string TopicId(std::string_view topic);

// Where the config goes: homeassistant/sensor/velmorant_<TopicId>/rpm/config.
std::string DiscoveryTopic(std::string_view topic);

// The config, one JSON object: a sensor whose state is the "rpm" field of each reading published
// to `topic`, in RPM, with the reading's other fields as its attributes, available while the
// status topic says "online", on a device named after the topic; `version` is the program's.
std::string DiscoveryConfig(std::string_view topic, std::string_view version);

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);
