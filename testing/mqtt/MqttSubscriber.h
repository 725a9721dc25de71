// A subscriber for tests: connects to a broker on 127.0.0.1, subscribes at QoS 1 and keeps
// every message it receives, in order. With a persistent session (clean session off and a
// fixed id), the broker keeps what arrives for it while it is away and hands it over when it
// connects again.
//
// libmosquitto's own network thread receives; the test's thread asks. Not copyable.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

class MqttSubscriber {
public:
    struct Message {
        std::string Topic;
        std::string Payload;
        bool Retained = false;
    };
    struct Settings {
        int Port = 1883;
        std::string Id;           // empty: one made up by the library (clean sessions only)
        bool CleanSession = true; // false: a persistent session under Id
        std::string Filter = "#"; // what to subscribe to
        std::string User;         // empty: none
        std::string Password;
    };

    // Connects and waits (at most 5 s) until the broker has taken the subscription. On failure
    // returns nullptr and says why in whyNot.
    static std::unique_ptr<MqttSubscriber> Connect(const Settings& settings, std::string& whyNot);
    // Disconnects; a persistent session stays with the broker.
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    std::vector<Message> Messages() const;
    // The payloads that came on `topic`, in order.
    std::vector<std::string> PayloadsOn(const std::string& topic) const;
    // Waits until `done` holds for the messages so far, at most `timeout`; whether it held.
    bool WaitFor(const std::function<bool(const std::vector<Message>&)>& done,
                 std::chrono::milliseconds timeout) const;

    struct Key {
        explicit Key() = default;
    };
    explicit MqttSubscriber(Key) {}

private:
    static void OnMessage(mosquitto*, void* self, const struct mosquitto_message* message);
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*);

    struct ClientDeleter {
        void operator()(mosquitto* client) const;
    };
    std::unique_ptr<mosquitto, ClientDeleter> Client;
    mutable std::mutex Lock;
    std::vector<Message> Received;
    bool Subscribed = false;
};
