// The connection to a real Mosquitto broker started by each test: readings arrive in order with
// the status and discovery beside them; a frozen, stopped or restarted broker loses none; a full
// queue drops the oldest and says so; and every reason a broker cannot be used gets its line.

#include "publish/Publisher.h"
#include "publish/Discovery.h"
#include "testing/mqtt/MosquittoBroker.h"
#include "testing/mqtt/MqttSubscriber.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <thread>

// Allocations made by the thread that counts them: the listen loop's side of publishing must
// make none, whatever the network thread does.
thread_local bool CountingAllocations = false;
thread_local std::size_t Allocations = 0;

void* operator new(std::size_t size) {
    if (CountingAllocations) {
        ++Allocations;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
// GCC takes free() of what a replaced operator new returned for a mismatch, yet the two above
// are this pair's own.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace {

using namespace std::chrono_literals;

constexpr const char* kTopic = "workshop/lathe";

Reading ReadingNumber(std::int64_t index) {
    Reading reading;
    reading.Index = index;
    reading.StartSeconds = static_cast<double>(index) * 8192 / 22050;
    reading.FrequencyHz = 50.0;
    reading.Rpm = 3000;
    reading.Steady = true;
    reading.Source = SpeedSource::Measured;
    reading.Periods = 17;
    reading.HasLevels = true;
    reading.FullRms = 7000;
    reading.MidRms = 7000;
    return reading;
}

// The lines the publisher tells the user, kept for the test.
class Notes {
public:
    std::function<void(const std::string&)> Sink() {
        return [this](const std::string& line) {
            const std::lock_guard guard(Lock);
            Lines.push_back(line);
        };
    }
    std::vector<std::string> All() const {
        const std::lock_guard guard(Lock);
        return Lines;
    }
    // How many lines start with `start`.
    std::size_t Starting(const std::string& start) const {
        const std::vector<std::string> lines = All();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.starts_with(start); }));
    }
    bool WaitFor(const std::string& start, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Starting(start) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    mutable std::mutex Lock;
    std::vector<std::string> Lines;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The block indices of the readings received on the topic, in the order they came.
std::vector<std::int64_t> BlocksOf(const std::vector<std::string>& payloads) {
    std::vector<std::int64_t> blocks;
    for (const std::string& payload : payloads) {
        blocks.push_back(nlohmann::json::parse(payload).at("block").get<std::int64_t>());
    }
    return blocks;
}

// QoS 1 delivers every reading at least once, and a reading resent after a lost connection may
// come twice; what counts is that each of 0..count-1 came, and came first in order.
void ExpectEveryReadingInOrder(const std::vector<std::int64_t>& blocks, std::int64_t count) {
    std::vector<std::int64_t> firsts;
    std::set<std::int64_t> seen;
    for (const std::int64_t block : blocks) {
        if (seen.insert(block).second) {
            firsts.push_back(block);
        }
    }
    ASSERT_EQ(static_cast<std::int64_t>(firsts.size()), count) << "every reading arrived";
    for (std::int64_t i = 0; i < count; ++i) {
        ASSERT_EQ(firsts[static_cast<std::size_t>(i)], i) << "in order";
    }
}

class PublisherTest : public ::testing::Test {
protected:
    void StartBroker(const MosquittoBroker::Settings& settings = {}) {
        std::string whyNot;
        Broker = MosquittoBroker::Start(settings, whyNot);
        if (!Broker) {
            GTEST_SKIP() << "no Mosquitto broker on this machine: " << whyNot;
        }
    }

    PublisherSettings Settings(const std::string& url) {
        const BrokerAddressParse parsed = ParseBrokerAddress(url, nullptr);
        EXPECT_TRUE(parsed.Address) << parsed.Error;
        PublisherSettings settings;
        settings.Address = parsed.Address.value_or(BrokerAddress{});
        settings.Version = "9.8.7.6";
        settings.Note = Told.Sink();
        return settings;
    }
    PublisherSettings Settings() {
        return Settings("mqtt://127.0.0.1:" + std::to_string(Broker->Port()) + "/" + kTopic);
    }

    std::unique_ptr<MqttSubscriber> Subscribe(const std::string& id = "", bool clean = true) {
        MqttSubscriber::Settings settings;
        settings.Port = Broker->PlainPort();
        settings.Id = id;
        settings.CleanSession = clean;
        std::string whyNot;
        auto subscriber = MqttSubscriber::Connect(settings, whyNot);
        EXPECT_TRUE(subscriber) << whyNot;
        return subscriber;
    }

    std::unique_ptr<MosquittoBroker> Broker;
    Notes Told;
};

TEST_F(PublisherTest, ReadingsArriveInOrderBesideStatusAndDiscovery) {
    StartBroker();
    const auto subscriber = Subscribe();
    ASSERT_TRUE(subscriber);
    PublishOutcome outcome;
    {
        ReadingPublisher publisher(Settings());
        for (std::int64_t i = 0; i < 200; ++i) {
            publisher.Publish(ReadingNumber(i));
        }
        outcome = publisher.Finish();
    }
    EXPECT_EQ(outcome.Published, 200u);
    EXPECT_EQ(outcome.Acknowledged, 200u);
    EXPECT_EQ(outcome.Dropped, 0u);
    EXPECT_EQ(outcome.Undelivered, 0u);
    EXPECT_TRUE(outcome.StatusOffline);
    ASSERT_TRUE(subscriber->WaitFor(
        [&](const std::vector<MqttSubscriber::Message>& messages) {
            return std::count_if(messages.begin(), messages.end(),
                                 [](const auto& m) { return m.Topic == kTopic; }) == 200 &&
                   !messages.empty() && messages.back().Payload == "offline";
        },
        5s));
    const std::vector<std::int64_t> blocks = BlocksOf(subscriber->PayloadsOn(kTopic));
    ASSERT_EQ(blocks.size(), 200u) << "none twice on a connection that held";
    ExpectEveryReadingInOrder(blocks, 200);
    EXPECT_EQ(subscriber->PayloadsOn(StatusTopic(kTopic)),
              (std::vector<std::string>{"online", "offline"}));
    EXPECT_EQ(Told.All(), std::vector<std::string>{}) << "nothing to say when all went well";

    // Whoever subscribes later learns the config and the status at once: both are retained.
    const auto later = Subscribe();
    ASSERT_TRUE(later);
    ASSERT_TRUE(later->WaitFor([](const auto& messages) { return messages.size() >= 2; }, 5s));
    bool sawConfig = false;
    for (const MqttSubscriber::Message& message : later->Messages()) {
        EXPECT_TRUE(message.Retained) << message.Topic;
        EXPECT_NE(message.Topic, kTopic) << "readings are not retained";
        if (message.Topic == DiscoveryTopic(kTopic)) {
            sawConfig = true;
            const nlohmann::json config = nlohmann::json::parse(message.Payload);
            EXPECT_EQ(config["state_topic"], kTopic);
            EXPECT_EQ(config["device"]["sw_version"], "9.8.7.6");
        } else {
            EXPECT_EQ(message.Topic, StatusTopic(kTopic));
            EXPECT_EQ(message.Payload, "offline");
        }
    }
    EXPECT_TRUE(sawConfig);
}

TEST_F(PublisherTest, PublishAllocatesNothingOnTheListenLoopsThread) {
    StartBroker();
    ReadingPublisher publisher(Settings());
    publisher.Publish(ReadingNumber(0)); // anything done once is done
    Allocations = 0;
    CountingAllocations = true;
    for (std::int64_t i = 1; i <= 1000; ++i) {
        publisher.Publish(ReadingNumber(i));
    }
    CountingAllocations = false;
    EXPECT_EQ(Allocations, 0u);
    const PublishOutcome outcome = publisher.Finish();
    EXPECT_EQ(outcome.Acknowledged + outcome.Dropped + outcome.Undelivered, 1001u);
    EXPECT_EQ(outcome.Acknowledged, 1001u);
}

TEST_F(PublisherTest, WithoutDiscoveryNoConfigIsPublished) {
    StartBroker();
    const auto subscriber = Subscribe();
    ASSERT_TRUE(subscriber);
    PublisherSettings settings = Settings();
    settings.Discovery = false;
    {
        ReadingPublisher publisher(settings);
        publisher.Publish(ReadingNumber(0));
        EXPECT_EQ(publisher.Finish().Acknowledged, 1u);
    }
    ASSERT_TRUE(subscriber->WaitFor(
        [](const auto& messages) {
            return !messages.empty() && messages.back().Payload == "offline";
        },
        5s));
    for (const MqttSubscriber::Message& message : subscriber->Messages()) {
        EXPECT_EQ(message.Topic.find("homeassistant/"), std::string::npos) << message.Topic;
    }
}

TEST_F(PublisherTest, AFrozenBrokerLosesNoReading) {
    StartBroker();
    const auto subscriber = Subscribe();
    ASSERT_TRUE(subscriber);
    PublisherSettings settings = Settings();
    settings.KeepAliveSeconds = 5; // the least the library takes: a freeze of 10 s shows
    ReadingPublisher publisher(settings);
    std::int64_t next = 0;
    const auto publishFor = [&](std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            publisher.Publish(ReadingNumber(next++));
            std::this_thread::sleep_for(50ms);
        }
    };
    publishFor(1s);
    Broker->Pause();
    publishFor(12s); // Publish() returns at once while the broker answers nothing
    Broker->Resume();
    ASSERT_TRUE(Told.WaitFor("the connection to the broker", 20s)) << Joined(Told.All());
    publishFor(1s);
    const PublishOutcome outcome = publisher.Finish();
    EXPECT_EQ(outcome.Acknowledged, static_cast<std::uint64_t>(next));
    EXPECT_EQ(outcome.Dropped + outcome.Undelivered, 0u);
    EXPECT_EQ(Told.Starting("lost the connection to the broker at 127.0.0.1:"), 1u)
        << Joined(Told.All());
    EXPECT_EQ(Told.Starting("the connection to the broker at 127.0.0.1:"), 1u)
        << Joined(Told.All());
    ASSERT_TRUE(subscriber->WaitFor(
        [&](const auto&) {
            std::set<std::int64_t> seen;
            for (const std::int64_t block : BlocksOf(subscriber->PayloadsOn(kTopic))) {
                seen.insert(block);
            }
            return static_cast<std::int64_t>(seen.size()) == next;
        },
        10s));
    ExpectEveryReadingInOrder(BlocksOf(subscriber->PayloadsOn(kTopic)), next);
}

TEST_F(PublisherTest, ABrokerStoppedAndStartedAgainLosesNoReading) {
    MosquittoBroker::Settings brokerSettings;
    brokerSettings.Persistence = true;
    StartBroker(brokerSettings);
    // A persistent subscriber, away for the whole run: the broker keeps its readings.
    Subscribe("velmorant-test-archive", false).reset();
    ReadingPublisher publisher(Settings());
    std::int64_t next = 0;
    const auto publishFor = [&](std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            publisher.Publish(ReadingNumber(next++));
            std::this_thread::sleep_for(50ms);
        }
    };
    publishFor(1s);
    Broker->Stop();
    publishFor(4s);
    std::string whyNot;
    ASSERT_TRUE(Broker->Restart(whyNot)) << whyNot;
    ASSERT_TRUE(Told.WaitFor("the connection to the broker", 20s)) << Joined(Told.All());
    publishFor(1s);
    const PublishOutcome outcome = publisher.Finish();
    EXPECT_EQ(outcome.Acknowledged, static_cast<std::uint64_t>(next));
    EXPECT_EQ(outcome.Dropped + outcome.Undelivered, 0u);
    const std::vector<std::string> told = Told.All();
    ASSERT_EQ(told.size(), 2u) << Joined(told);
    EXPECT_TRUE(told[0].starts_with("lost the connection to the broker at 127.0.0.1:")) << told[0];
    EXPECT_NE(told[0].find("readings are kept in memory (up to 16384) and sent when it is back"),
              std::string::npos)
        << told[0];
    EXPECT_TRUE(told[1].starts_with("the connection to the broker at 127.0.0.1:")) << told[1];
    EXPECT_NE(told[1].find(" is back after "), std::string::npos) << told[1];

    const auto archive = Subscribe("velmorant-test-archive", false);
    ASSERT_TRUE(archive);
    ASSERT_TRUE(archive->WaitFor(
        [&](const auto&) {
            const std::vector<std::int64_t> blocks = BlocksOf(archive->PayloadsOn(kTopic));
            return !blocks.empty() && blocks.back() == next - 1;
        },
        10s))
        << BlocksOf(archive->PayloadsOn(kTopic)).size() << " readings came";
    ExpectEveryReadingInOrder(BlocksOf(archive->PayloadsOn(kTopic)), next);
}

TEST_F(PublisherTest, AFullQueueDropsTheOldestReadingsCountsThemAndSaysSo) {
    StartBroker();
    PublisherSettings settings = Settings();
    settings.QueueCapacity = 10;
    ReadingPublisher publisher(settings);
    Broker->Stop();
    ASSERT_TRUE(Told.WaitFor("lost the connection", 10s)) << Joined(Told.All());
    for (std::int64_t i = 0; i < 50; ++i) {
        publisher.Publish(ReadingNumber(i));
    }
    ASSERT_TRUE(Told.WaitFor("the queue for the broker is full", 5s)) << Joined(Told.All());
    const auto subscriber = [&] {
        std::string whyNot;
        EXPECT_TRUE(Broker->Restart(whyNot)) << whyNot;
        return Subscribe();
    }();
    ASSERT_TRUE(subscriber);
    ASSERT_TRUE(Told.WaitFor("the connection to the broker", 20s)) << Joined(Told.All());
    const PublishOutcome outcome = publisher.Finish();
    EXPECT_EQ(outcome.Published, 50u);
    EXPECT_EQ(outcome.Dropped, 40u);
    EXPECT_EQ(outcome.Acknowledged, 10u);
    EXPECT_EQ(outcome.Undelivered, 0u);
    EXPECT_EQ(Told.Starting("the queue for the broker is full (10 readings): dropping the oldest "
                            "ones until the broker takes them again"),
              1u)
        << Joined(Told.All());
    const std::vector<std::string> told = Told.All();
    EXPECT_NE(told.back().find("sending the 10 readings kept (40 older ones were dropped from the "
                               "full queue)"),
              std::string::npos)
        << told.back();
    ASSERT_TRUE(subscriber->WaitFor(
        [&](const auto&) { return subscriber->PayloadsOn(kTopic).size() >= 10; }, 5s));
    EXPECT_EQ(BlocksOf(subscriber->PayloadsOn(kTopic)),
              (std::vector<std::int64_t>{40, 41, 42, 43, 44, 45, 46, 47, 48, 49}))
        << "the newest ten";
}

TEST_F(PublisherTest, FinishGivesUpOnAnAbsentBrokerWithinItsTime) {
    StartBroker();
    PublisherSettings settings = Settings();
    settings.DrainTimeout = 1000ms;
    ReadingPublisher publisher(settings);
    Broker->Stop();
    ASSERT_TRUE(Told.WaitFor("lost the connection", 10s)) << Joined(Told.All());
    for (std::int64_t i = 0; i < 5; ++i) {
        publisher.Publish(ReadingNumber(i));
    }
    const auto started = std::chrono::steady_clock::now();
    const PublishOutcome outcome = publisher.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "bounded";
    EXPECT_EQ(outcome.Undelivered, 5u);
    EXPECT_FALSE(outcome.StatusOffline);
}

struct Refusal {
    const char* Name;
    MosquittoBroker::Settings Broker;
    // Where to connect; PORT and PLAIN stand for the broker's ports.
    const char* Url;
    bool WithCaFile;
    PublishFailure Failure;
    const char* Message; // PORT stands for the port
};

std::string Substituted(std::string text, const MosquittoBroker& broker) {
    for (const auto& [word, port] : {std::pair{std::string("PLAIN"), broker.PlainPort()},
                                     std::pair{std::string("PORT"), broker.Port()}}) {
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word)) {
            text.replace(at, word.size(), std::to_string(port));
        }
    }
    return text;
}

TEST_F(PublisherTest, EachReasonABrokerCannotBeUsedHasItsLine) {
    MosquittoBroker::Settings password;
    password.User = "lathe";
    password.Password = "right";
    MosquittoBroker::Settings tls;
    tls.Tls = true;
    const Refusal cases[] = {
        {"wrong password", password, "mqtt://lathe:wrong@127.0.0.1:PORT/t", false,
         PublishFailure::Credentials,
         "the broker at 127.0.0.1:PORT refused to let this client in: not authorised (user "
         "'lathe')"},
        {"no user", password, "mqtt://127.0.0.1:PORT/t", false, PublishFailure::Credentials,
         "the broker at 127.0.0.1:PORT refused to let this client in: not authorised (no user "
         "name given)"},
        {"self-signed, no CA", tls, "mqtts://localhost:PORT/t", false, PublishFailure::Tls,
         "TLS with the broker at localhost:PORT failed: certificate verify failed (its "
         "certificate must be signed by a CA in the system's store, or by one given with "
         "--ca-file, and name 'localhost')"},
        {"TLS to a plain port", tls, "mqtts://localhost:PLAIN/t", true, PublishFailure::Tls,
         nullptr},
        {"plain to a TLS port", tls, "mqtt://localhost:PORT/t", false, PublishFailure::Unreachable,
         "the broker at localhost:PORT closed the connection without answering (if it takes TLS "
         "there, use mqtts://)"},
        {"unknown host",
         {},
         "mqtt://no-such-host.invalid:PORT/t",
         false,
         PublishFailure::UnknownHost,
         "cannot find the broker's host 'no-such-host.invalid' (unknown host name)"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.Name);
        StartBroker(c.Broker);
        if (!Broker) {
            return;
        }
        PublisherSettings settings = Settings(Substituted(c.Url, *Broker));
        if (c.WithCaFile) {
            settings.CaFile = Broker->CertificateFile();
        }
        try {
            ReadingPublisher publisher(settings);
            ADD_FAILURE() << "publishing started";
        } catch (const PublishError& error) {
            EXPECT_EQ(error.Failure(), c.Failure) << error.what();
            if (c.Message != nullptr) {
                EXPECT_EQ(error.what(), Substituted(c.Message, *Broker));
            }
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
        }
        Broker.reset();
    }
}

TEST_F(PublisherTest, NothingListeningIsUnreachable) {
    StartBroker();
    const int port = Broker->Port();
    Broker->Stop();
    try {
        ReadingPublisher publisher(
            Settings("mqtt://127.0.0.1:" + std::to_string(port) + "/" + kTopic));
        ADD_FAILURE() << "publishing started";
    } catch (const PublishError& error) {
        EXPECT_EQ(error.Failure(), PublishFailure::Unreachable);
        EXPECT_EQ(std::string(error.what()), "cannot connect to the broker at 127.0.0.1:" +
                                                 std::to_string(port) + ": Connection refused");
    }
}

TEST_F(PublisherTest, TheRightPasswordAndTheRightCaGetIn) {
    MosquittoBroker::Settings both;
    both.User = "lathe";
    both.Password = "p@ss:w/rd";
    both.Tls = true;
    StartBroker(both);
    PublisherSettings settings = Settings(
        "mqtts://lathe:p%40ss%3Aw%2Frd@localhost:" + std::to_string(Broker->Port()) + "/t");
    settings.CaFile = Broker->CertificateFile();
    ReadingPublisher publisher(settings);
    publisher.Publish(ReadingNumber(0));
    const PublishOutcome outcome = publisher.Finish();
    EXPECT_EQ(outcome.Acknowledged, 1u);
    EXPECT_TRUE(outcome.StatusOffline);

    settings.CaFile = Broker->Directory() / "missing.pem";
    try {
        ReadingPublisher refused(settings);
        ADD_FAILURE() << "publishing started";
    } catch (const PublishError& error) {
        EXPECT_EQ(error.Failure(), PublishFailure::Tls);
        EXPECT_EQ(std::string(error.what()),
                  "cannot read the CA file '" + settings.CaFile + "': No such file or directory");
    }
}

} // namespace
