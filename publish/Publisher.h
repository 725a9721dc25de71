// Publishes readings to an MQTT broker as `listen` makes them, losing none while the broker is
// away for a while: each reading is one JSON message (publish/ReadingMessage.h) on the topic,
// QoS 1, in order, kept until the broker acknowledges it (PUBACK). TOPIC/status is "online"
// (retained) while publishing and "offline" after, also as the broker's last will when the
// program dies; a Home Assistant discovery config (publish/Discovery.h) may go with them.
//
// The network runs on a thread of its own (libmosquitto's client, driven by poll on its socket
// and an eventfd), so Publish() never waits for the broker: it copies the message into a queue
// (publish/MessageQueue.h) and wakes that thread. While the connection is down the queue keeps
// the readings, the connection is retried with a doubling delay, and Note tells the user once
// when it is lost and once when it is back; a full queue drops its oldest readings, counted.
//
// Threads: construct, Finish() and destroy on one thread (the main thread); Publish() from one
// thread at a time (the listen loop). Note is called on the network thread.
#pragma once

#include "measure/Reading.h"
#include "publish/BrokerAddress.h"
#include "publish/ReadingMessage.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

// Readings the queue holds while the broker is away: 16384, 1 h 41 min of readings at one per
// 8192 samples of 22050 Hz, in 16384 x 256 bytes = 4 MiB reserved when publishing starts and
// resident only as far as the queue has ever grown (a few slots while the broker keeps up).
inline constexpr std::size_t kQueuedReadings = 16384;

struct PublisherSettings {
    BrokerAddress Address;
    std::string CaFile;    // mqtts only: the certificates to trust; empty: the system's store
    bool Discovery = true; // publish the Home Assistant discovery config
    std::string Version;   // the program's, named in the discovery config
    std::size_t QueueCapacity = kQueuedReadings; // readings, > 0
    // The first connection must be answered within this, or publishing does not start.
    std::chrono::milliseconds ConnectTimeout{10000};
    // Finish() waits this long at most for the queue to reach the broker.
    std::chrono::milliseconds DrainTimeout{5000};
    // Retries after a lost connection: the first after FirstRetry, each next one after twice
    // the last delay, never more than LongestRetry.
    std::chrono::milliseconds FirstRetry{500};
    std::chrono::milliseconds LongestRetry{30000};
    // MQTT keep-alive, 5 or more (the library's least): a connection that stays silent for
    // about twice this is taken as lost.
    int KeepAliveSeconds = 10;
    // A line for the user (no program name, no line break): connection lost, back, readings
    // dropped. Called on the network thread; may be empty.
    std::function<void(const std::string& line)> Note;
};

// Why publishing could not start.
enum class PublishFailure : std::uint8_t {
    UnknownHost, // the broker's host name does not resolve
    Credentials, // the broker refused the user name or password, or the client
    Tls,         // the TLS handshake failed: certificate not trusted, wrong name, no TLS there
    Unreachable, // no connection: refused, timed out, no route; or the broker refused for
                 // another reason (protocol version, server unavailable)
};

class PublishError : public std::runtime_error {
public:
    PublishError(PublishFailure kind, const std::string& message)
        : std::runtime_error(message), Kind(kind) {}
    PublishFailure Failure() const { return Kind; }

private:
    PublishFailure Kind;
};

// What became of the readings handed to Publish().
struct PublishOutcome {
    std::uint64_t Published = 0;    // handed to Publish()
    std::uint64_t Acknowledged = 0; // taken by the broker (PUBACK)
    std::uint64_t Dropped = 0;      // pushed out of the full queue
    std::uint64_t Undelivered = 0;  // still queued or unacknowledged when Finish() gave up
    bool StatusOffline = false;     // "offline" was published and acknowledged
};

class ReadingPublisher {
public:
    // Connects to the broker and waits for its answer (at most settings.ConnectTimeout), then
    // publishes the discovery config and "online". Throws PublishError when the broker cannot
    // be used, with one line saying why.
    explicit ReadingPublisher(PublisherSettings settings);
    // Finish()es if that was not done.
    ~ReadingPublisher();
    ReadingPublisher(const ReadingPublisher&) = delete;
    ReadingPublisher& operator=(const ReadingPublisher&) = delete;

    // Queues the reading's message and returns at once. Allocates nothing.
    void Publish(const Reading& reading);

    // Gives the queue DrainTimeout to reach the broker, publishes "offline", disconnects and
    // ends the network thread. Once; later calls return the same outcome.
    PublishOutcome Finish();

    struct Link; // the connection and its thread

private:
    std::shared_ptr<Link> Connection;
    std::thread Network;
    ReadingMessageWriter Messages;
    bool Finished = false;
    PublishOutcome Outcome;
};
