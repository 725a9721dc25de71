/*
 * Wraps a libmosquitto client for tests. Connect creates the client with the new MqttSubscriber as
 * its userdata, registers the two static callbacks, connects, starts the library's network thread
 * and then polls until OnSubscribe reports the broker's acknowledgement. OnMessage runs on that
 * network thread and appends copies to Received under Lock. Messages, PayloadsOn and WaitFor run
 * on the caller's thread and only ever read a snapshot taken under the same lock.
 */
#include "testing/mqtt/MqttSubscriber.h"

#include <mosquitto.h>

#include <thread>

namespace {
using namespace std::chrono_literals;
} // namespace

// Disconnect asks the network thread to leave its loop, loop_stop without force then waits for
// that thread, and only after it has ended is the client freed, since the thread still uses it
// until then.
void MqttSubscriber::ClientDeleter::operator()(mosquitto* client) const {
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
}

std::unique_ptr<MqttSubscriber> MqttSubscriber::Connect(const Settings& settings,
                                                        std::string& whyNot) {
    mosquitto_lib_init();
    auto subscriber = std::make_unique<MqttSubscriber>(Key{});
    // An empty Id passes nullptr so the library makes one up; libmosquitto refuses that with clean
    // session off, which ends in the "cannot create" branch below.
    mosquitto* client = mosquitto_new(settings.Id.empty() ? nullptr : settings.Id.c_str(),
                                      settings.CleanSession, subscriber.get());
    if (client == nullptr) {
        whyNot = "cannot create a subscriber";
        return nullptr;
    }
    mosquitto_message_callback_set(client, OnMessage);
    mosquitto_subscribe_callback_set(client, OnSubscribe);
    if (!settings.User.empty()) {
        mosquitto_username_pw_set(client, settings.User.c_str(), settings.Password.c_str());
    }
    // Keepalive of 10 s; the broker is always looked for on the loopback address.
    if (const int result = mosquitto_connect(client, "127.0.0.1", settings.Port, 10);
        result != MOSQ_ERR_SUCCESS) {
        whyNot = std::string("the subscriber cannot connect: ") + mosquitto_strerror(result);
        // The client is not yet owned by Client and no loop runs, so it is freed by hand without
        // the deleter's disconnect and loop_stop.
        mosquitto_destroy(client);
        return nullptr;
    }
    // From here every return path, including the timeouts, tears the client down through
    // ClientDeleter when subscriber is destroyed.
    subscriber->Client.reset(client);
    // Reconnects every 1 s, with no exponential backoff.
    mosquitto_reconnect_delay_set(client, 1, 1, false);
    // The broker's acknowledgement of this QoS 1 subscription comes back through OnSubscribe on
    // the network thread started next.
    mosquitto_subscribe(client, nullptr, settings.Filter.c_str(), 1);
    mosquitto_loop_start(client);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        {
            std::lock_guard guard(subscriber->Lock);
            if (subscriber->Subscribed) {
                return subscriber;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            whyNot = "the broker did not take the subscription within 5 s";
            return nullptr;
        }
        std::this_thread::sleep_for(10ms);
    }
}

MqttSubscriber::~MqttSubscriber() = default;

// Copies every field, because the library owns the message and its payload only for the duration
// of the callback.
void MqttSubscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* owner = static_cast<MqttSubscriber*>(self);
    Message copy;
    copy.Topic = message->topic;
    // Assigns with an explicit length, so payloads with zero bytes or no terminator are kept
    // whole.
    copy.Payload.assign(static_cast<const char*>(message->payload),
                        static_cast<std::size_t>(message->payloadlen));
    copy.Retained = message->retain;
    std::lock_guard guard(owner->Lock);
    owner->Received.push_back(std::move(copy));
}

// Any acknowledgement counts; the granted QoS values are not inspected.
void MqttSubscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* owner = static_cast<MqttSubscriber*>(self);
    std::lock_guard guard(owner->Lock);
    owner->Subscribed = true;
}

std::vector<MqttSubscriber::Message> MqttSubscriber::Messages() const {
    std::lock_guard guard(Lock);
    return Received;
}

std::vector<std::string> MqttSubscriber::PayloadsOn(const std::string& topic) const {
    std::vector<std::string> payloads;
    for (const Message& message : Messages()) {
        if (message.Topic == topic) {
            payloads.push_back(message.Payload);
        }
    }
    return payloads;
}

// done is evaluated before the deadline is checked, so even a zero timeout tests it once; after
// that it is re-evaluated every 20 ms on a fresh snapshot.
bool MqttSubscriber::WaitFor(const std::function<bool(const std::vector<Message>&)>& done,
                             std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done(Messages())) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}
