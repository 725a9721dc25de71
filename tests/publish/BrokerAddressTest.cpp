// The broker address as users write it: every part, the escapes a password needs, and one
// clear line for each way to get it wrong.

#include "publish/BrokerAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Good {
    const char* Text;
    const char* Environment; // VELMORANT_MQTT_PASSWORD, or nullptr
    bool Tls;
    const char* User;
    const char* Password; // nullptr: none
    const char* Host;
    int Port;
    const char* Topic;
};

TEST(BrokerAddress, TakesEveryPartAsWritten) {
    const Good cases[] = {
        {"mqtt://broker/workshop/lathe", nullptr, false, "", nullptr, "broker", 1883,
         "workshop/lathe"},
        {"mqtts://broker.example.org/lathe", nullptr, true, "", nullptr, "broker.example.org", 8883,
         "lathe"},
        {"mqtt://10.0.0.5:1884/a", nullptr, false, "", nullptr, "10.0.0.5", 1884, "a"},
        {"mqtts://pi:443/a", nullptr, true, "", nullptr, "pi", 443, "a"},
        {"mqtt://[::1]:1885/a/b/", nullptr, false, "", nullptr, "::1", 1885, "a/b/"},
        {"mqtt://[fe80::1]/t", nullptr, false, "", nullptr, "fe80::1", 1883, "t"},
        {"mqtt://alice@broker/t", nullptr, false, "alice", nullptr, "broker", 1883, "t"},
        {"mqtt://alice:s3cret@broker:1884/t", nullptr, false, "alice", "s3cret", "broker", 1884,
         "t"},
        // Escapes for the characters that would end the user part.
        {"mqtt://alice:p%40ss%3Aw%2frd%25@broker/t", nullptr, false, "alice", "p@ss:w/rd%",
         "broker", 1883, "t"},
        {"mqtt://a%20b@broker/t", nullptr, false, "a b", nullptr, "broker", 1883, "t"},
        // The last @ ends the user part, so an unescaped one in a password still works.
        {"mqtt://alice:p@ss@broker/t", nullptr, false, "alice", "p@ss", "broker", 1883, "t"},
        {"mqtt://alice:@broker/t", nullptr, false, "alice", "", "broker", 1883, "t"},
        // The topic is taken as written: spaces, UTF-8, a %.
        {"mqtt://broker/Werkstatt/Drehbank 1/Spindel ä", nullptr, false, "", nullptr, "broker",
         1883, "Werkstatt/Drehbank 1/Spindel ä"},
        {"mqtt://broker/100%25", nullptr, false, "", nullptr, "broker", 1883, "100%25"},
        // The password from the environment, unless the address has one.
        {"mqtt://alice@broker/t", "from-env", false, "alice", "from-env", "broker", 1883, "t"},
        {"mqtt://alice:given@broker/t", "from-env", false, "alice", "given", "broker", 1883, "t"},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.Text);
        const BrokerAddressParse parsed = ParseBrokerAddress(c.Text, c.Environment);
        ASSERT_TRUE(parsed.Address) << parsed.Error;
        const BrokerAddress& address = *parsed.Address;
        EXPECT_EQ(address.Tls, c.Tls);
        EXPECT_EQ(address.User, c.User);
        EXPECT_EQ(address.HasPassword, c.Password != nullptr);
        EXPECT_EQ(address.Password, c.Password != nullptr ? c.Password : "");
        EXPECT_EQ(address.Host, c.Host);
        EXPECT_EQ(address.Port, c.Port);
        EXPECT_EQ(address.Topic, c.Topic);
    }
}

struct Bad {
    const char* Text;
    const char* Environment;
    const char* Error;
};

TEST(BrokerAddress, RefusesWhatCannotWorkWithOneLineSayingWhy) {
    const Bad cases[] = {
        {"", nullptr, "no broker address; expected mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC"},
        {"broker/lathe", nullptr,
         "'broker/lathe' is not a broker address; expected "
         "mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC or mqtts://..."},
        {"http://broker/lathe", nullptr,
         "'http' is not a broker address's scheme; use mqtt:// (plain) or mqtts:// (TLS)"},
        {"MQTT://broker/lathe", nullptr,
         "'MQTT' is not a broker address's scheme; use mqtt:// (plain) or mqtts:// (TLS)"},
        {"mqtt://broker", nullptr,
         "no topic: the address must end in /TOPIC, as in mqtt://broker/workshop/lathe"},
        {"mqtt://broker:1883/", nullptr,
         "no topic: the address must end in /TOPIC, as in mqtt://broker/workshop/lathe"},
        {"mqtt:///lathe", nullptr,
         "no host name: expected mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC"},
        {"mqtt://alice@:1883/lathe", nullptr,
         "no host name: expected mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC"},
        {"mqtt://broker:0/t", nullptr, "the port must be a whole number from 1 to 65535, not '0'"},
        {"mqtt://broker:65536/t", nullptr,
         "the port must be a whole number from 1 to 65535, not '65536'"},
        {"mqtt://broker:18x3/t", nullptr,
         "the port must be a whole number from 1 to 65535, not '18x3'"},
        {"mqtt://broker:/t", nullptr, "the port must be a whole number from 1 to 65535, not ''"},
        {"mqtt://broker:-1/t", nullptr,
         "the port must be a whole number from 1 to 65535, not '-1'"},
        {"mqtt://[::1/t", nullptr, "the IPv6 address '[::1' has no closing ]"},
        {"mqtt://[::g]/t", nullptr, "'::g' is not an IPv6 address"},
        {"mqtt://[::1]x/t", nullptr, "expected :PORT or /TOPIC after the IPv6 address, not 'x'"},
        {"mqtt://bro ker/t", nullptr,
         "'bro ker' is not a host name (letters, digits, '.', '-' and '_'; an IPv6 address goes "
         "in [ ])"},
        {"mqtt://::1/t", nullptr,
         "no host name: expected mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC"},
        {"mqtt://:pw@broker/t", nullptr,
         "no user name before the @; a password needs one, as in mqtt://USER:PASSWORD@HOST/TOPIC"},
        {"mqtt://al%2gce@broker/t", nullptr,
         "the user name 'al%2gce' holds a % that is not a %XX escape"},
        {"mqtt://alice:50%@broker/t", nullptr,
         "the password holds a % that is not a %XX escape (%25 is a %)"},
        {"mqtt://broker/workshop/+/rpm", nullptr,
         "the topic 'workshop/+/rpm' holds the wildcard '+', which nothing can be published to"},
        {"mqtt://broker/workshop/#", nullptr,
         "the topic 'workshop/#' holds the wildcard '#', which nothing can be published to"},
        {"mqtt://broker/$SYS/lathe", nullptr,
         "the topic '$SYS/lathe' starts with '$', which brokers keep for themselves"},
        {"mqtt://broker/lathe", "secret",
         "VELMORANT_MQTT_PASSWORD is set, but the address names no user for it "
         "(mqtt://USER@HOST/TOPIC)"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.Text);
        const BrokerAddressParse parsed = ParseBrokerAddress(c.Text, c.Environment);
        EXPECT_FALSE(parsed.Address);
        EXPECT_EQ(parsed.Error, c.Error);
        EXPECT_EQ(parsed.Error.find('\n'), std::string::npos);
    }
}

TEST(BrokerAddress, DescribesItselfWithoutThePassword) {
    const BrokerAddressParse plain = ParseBrokerAddress("mqtt://alice:s3cret@broker/t", nullptr);
    ASSERT_TRUE(plain.Address);
    EXPECT_EQ(plain.Address->Describe(), "mqtt://alice@broker:1883/t");
    const BrokerAddressParse fromEnvironment =
        ParseBrokerAddress("mqtts://alice@[::1]/a/b", "s3cret");
    ASSERT_TRUE(fromEnvironment.Address);
    EXPECT_EQ(fromEnvironment.Address->Describe(), "mqtts://alice@[::1]:8883/a/b");
    EXPECT_EQ(fromEnvironment.Address->HostAndPort(), "[::1]:8883");
}

} // namespace
