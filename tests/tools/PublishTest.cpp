// listen --publish as users run it: the real program, the software sound device as its input and
// a real Mosquitto broker on 127.0.0.1. Every row it prints reaches the broker in order, a broker
// that goes away for seconds costs no reading, a killed program leaves its last will, Ctrl-C
// still ends it at once, and each broker that cannot be used has its exit code.

#include "tests/tools/CliTestSupport.h"

#include "publish/Discovery.h"
#include "signal/TestSignal.h"
#include "testing/mqtt/ChildProcess.h"
#include "testing/mqtt/MosquittoBroker.h"
#include "testing/mqtt/MqttSubscriber.h"
#include "testing/sound/SoftwareSoundDevice.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr const char* kTopic = "workshop/lathe";

// A Hall sensor's pulses as a sound card delivers them: 50 Hz, 30 % wide, band-limited edges,
// AC-coupled at 10 Hz, with some hum and noise. Long enough that the input never falls silent.
std::vector<std::int16_t> SensorSignal(double seconds) {
    PulseTrainSettings settings;
    settings.FrequencyHz = 50.0;
    settings.Shape = PulseShape::Pulse;
    settings.DutyCycle = 0.3;
    settings.Amplitude = 12000;
    settings.BandLimited = true;
    settings.AcCornerHz = 10.0;
    settings.HumFraction = 0.05;
    settings.NoiseSigma = 60.0;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 22050));
    PulseTrainGenerator(settings).Generate(samples);
    return samples;
}

std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> rows;
    for (const std::string& line : SplitLines(text)) {
        rows.push_back(nlohmann::json::parse(line));
    }
    return rows;
}

class ListenPublishTest : public CliTest {
protected:
    // The software sound device and a broker; false (and the test skipped) where the machine
    // has neither.
    bool Prepare(double seconds, const MosquittoBroker::Settings& brokerSettings = {}) {
        std::string whyNot;
        Sound = SoftwareSoundDevice::Create(SensorSignal(seconds), whyNot);
        if (!Sound) {
            Skip = "no software sound device on this machine: " + whyNot;
            return false;
        }
        Broker = MosquittoBroker::Start(brokerSettings, whyNot);
        if (!Broker) {
            Skip = "no Mosquitto broker on this machine: " + whyNot;
            return false;
        }
        return true;
    }

    std::unique_ptr<MqttSubscriber> Subscribe(const std::string& id = "", bool clean = true) {
        MqttSubscriber::Settings settings;
        settings.Port = Broker->PlainPort();
        settings.Id = id;
        settings.CleanSession = clean;
        settings.User = BrokerUser;
        settings.Password = BrokerPassword;
        std::string whyNot;
        auto subscriber = MqttSubscriber::Connect(settings, whyNot);
        EXPECT_TRUE(subscriber) << whyNot;
        return subscriber;
    }

    std::string Url(const char* scheme = "mqtt", const char* host = "127.0.0.1") const {
        return std::string(scheme) + "://" + host + ":" + std::to_string(Broker->Port()) + "/" +
               kTopic;
    }

    std::optional<ChildProcess> StartListen(const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& environment = {}) {
        std::vector<std::string> all = {"listen"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::string whyNot;
        auto child = ChildProcess::Start(CliProgramPath(), all, environment, Path("out.txt"),
                                         Path("err.txt"), whyNot);
        EXPECT_TRUE(child) << whyNot;
        return child;
    }

    std::string Out() const { return ReadText(Path("out.txt")); }
    std::string Err() const { return ReadText(Path("err.txt")); }

    std::string Skip;
    std::string BrokerUser;
    std::string BrokerPassword;
    std::unique_ptr<SoftwareSoundDevice> Sound;
    std::unique_ptr<MosquittoBroker> Broker;
};

TEST_F(ListenPublishTest, PublishesEveryRowInOrderThroughTheSystemSoundInput) {
    // A broker that asks for a password, given in the environment rather than the address.
    MosquittoBroker::Settings settings;
    BrokerUser = settings.User = "lathe";
    BrokerPassword = settings.Password = "s3cret";
    if (!Prepare(6.0, settings)) {
        GTEST_SKIP() << Skip;
    }
    const auto subscriber = Subscribe();
    ASSERT_TRUE(subscriber);
    auto listen = StartListen(
        {"--seconds", "2", "--format", "jsonl", "--record", Path("rec.wav").string(), "--publish",
         "mqtt://lathe@127.0.0.1:" + std::to_string(Broker->Port()) + "/" + kTopic},
        {"VELMORANT_MQTT_PASSWORD=s3cret"});
    ASSERT_TRUE(listen);
    ASSERT_EQ(listen->Wait(30s), 0) << Err();
    EXPECT_EQ(Err(), "");

    const std::vector<nlohmann::json> rows = JsonLines(Out());
    ASSERT_EQ(rows.size(), 6u) << "2 s is six blocks";
    ASSERT_TRUE(subscriber->WaitFor(
        [&](const auto&) { return subscriber->PayloadsOn(kTopic).size() >= rows.size(); }, 5s));
    const std::vector<std::string> messages = subscriber->PayloadsOn(kTopic);
    ASSERT_EQ(messages.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("reading " + std::to_string(i));
        EXPECT_EQ(rows[i]["block"], i);
        EXPECT_EQ(nlohmann::json::parse(messages[i]), rows[i]) << "the row as printed";
        EXPECT_EQ(rows[i]["rpm"], 3000);
    }
    EXPECT_EQ(subscriber->PayloadsOn(StatusTopic(kTopic)),
              (std::vector<std::string>{"online", "offline"}));
    const auto configs = subscriber->PayloadsOn(DiscoveryTopic(kTopic));
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(configs[0])["state_topic"], kTopic);
    EXPECT_EQ(ReadText(Path("rec.wav")).size(), 44u + 6 * 8192 * 2) << "the recording is whole";
}

TEST_F(ListenPublishTest, TrackerOverTlsKeepsItsTableThroughTheSystemSoundInput) {
    MosquittoBroker::Settings settings;
    settings.Tls = true;
    if (!Prepare(6.0, settings)) {
        GTEST_SKIP() << Skip;
    }
    const auto subscriber = Subscribe();
    ASSERT_TRUE(subscriber);
    auto listen =
        StartListen({"--seconds", "2", "--method", "tracker", "--no-discovery", "--publish",
                     Url("mqtts", "localhost"), "--ca-file", Broker->CertificateFile().string()});
    ASSERT_TRUE(listen);
    ASSERT_EQ(listen->Wait(30s), 0) << Err();
    EXPECT_EQ(Err(), "");
    // The terminal shows its table and summary as it would without publishing.
    const std::vector<std::string> lines = SplitLines(Out());
    ASSERT_GE(lines.size(), 8u) << Out();
    EXPECT_EQ(lines[0].find("block"), 1u) << lines[0];
    EXPECT_NE(Out().find("\nrecording: live from the sound input"), std::string::npos) << Out();

    ASSERT_TRUE(subscriber->WaitFor(
        [&](const auto&) { return subscriber->PayloadsOn(kTopic).size() >= 6; }, 5s));
    const std::vector<std::string> messages = subscriber->PayloadsOn(kTopic);
    ASSERT_EQ(messages.size(), 6u);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const nlohmann::json reading = nlohmann::json::parse(messages[i]);
        EXPECT_EQ(reading["block"], i);
        EXPECT_TRUE(reading["full_rms"].is_null()) << "the tracker measures no levels";
        // Each reading's figures, as the table shows them.
        EXPECT_NE(lines[i + 1].find(reading["start_s"].dump()), std::string::npos) << lines[i + 1];
    }
    EXPECT_EQ(subscriber->PayloadsOn(DiscoveryTopic(kTopic)), std::vector<std::string>{})
        << "--no-discovery";
}

TEST_F(ListenPublishTest, ABrokerAwayForSecondsLosesNoReadingThroughTheSystemSoundInput) {
    MosquittoBroker::Settings settings;
    settings.Persistence = true; // the archive's session outlives the broker's restart
    if (!Prepare(20.0, settings)) {
        GTEST_SKIP() << Skip;
    }
    // A persistent subscriber, away during the run: the broker keeps every reading for it.
    Subscribe("velmorant-archive", false).reset();
    auto listen = StartListen({"--seconds", "12", "--format", "csv", "--publish", Url()});
    ASSERT_TRUE(listen);
    std::this_thread::sleep_for(3s);
    Broker->Stop();
    std::this_thread::sleep_for(5s);
    std::string whyNot;
    ASSERT_TRUE(Broker->Restart(whyNot)) << whyNot;
    ASSERT_EQ(listen->Wait(30s), 0) << Err();
    const std::vector<std::string> told = SplitLines(Err());
    ASSERT_EQ(told.size(), 2u) << Err();
    EXPECT_TRUE(told[0].starts_with("velmorant-cli: lost the connection to the broker at "
                                    "127.0.0.1:"))
        << told[0];
    EXPECT_TRUE(told[1].starts_with("velmorant-cli: the connection to the broker at 127.0.0.1:"))
        << told[1];
    const std::size_t blocks = ParseCsv(Out()).size();
    EXPECT_EQ(blocks, 33u) << "12 s is 33 blocks";

    const auto archive = Subscribe("velmorant-archive", false);
    ASSERT_TRUE(archive);
    std::set<std::int64_t> seen;
    ASSERT_TRUE(archive->WaitFor(
        [&](const auto&) {
            seen.clear();
            for (const std::string& message : archive->PayloadsOn(kTopic)) {
                seen.insert(nlohmann::json::parse(message)["block"].get<std::int64_t>());
            }
            return seen.size() >= blocks;
        },
        10s))
        << seen.size() << " of " << blocks << " readings came";
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), static_cast<std::int64_t>(blocks) - 1);
}

TEST_F(ListenPublishTest, AKilledListenLeavesItsLastWillThroughTheSystemSoundInput) {
    if (!Prepare(30.0)) {
        GTEST_SKIP() << Skip;
    }
    const auto subscriber = Subscribe();
    ASSERT_TRUE(subscriber);
    auto listen = StartListen({"--format", "jsonl", "--publish", Url()});
    ASSERT_TRUE(listen);
    ASSERT_TRUE(subscriber->WaitFor(
        [&](const auto&) { return subscriber->PayloadsOn(kTopic).size() >= 2; }, 10s))
        << Err();
    listen->Signal(SIGKILL);
    EXPECT_EQ(listen->Wait(5s), 128 + SIGKILL);
    ASSERT_TRUE(subscriber->WaitFor(
        [&](const auto&) { return subscriber->PayloadsOn(StatusTopic(kTopic)).size() >= 2; }, 5s));
    EXPECT_EQ(subscriber->PayloadsOn(StatusTopic(kTopic)),
              (std::vector<std::string>{"online", "offline"}));
    // Retained: whoever looks later sees it is gone.
    const auto later = Subscribe();
    ASSERT_TRUE(later);
    ASSERT_TRUE(later->WaitFor(
        [&](const auto&) { return !later->PayloadsOn(StatusTopic(kTopic)).empty(); }, 5s));
    EXPECT_EQ(later->PayloadsOn(StatusTopic(kTopic)), std::vector<std::string>{"offline"});
}

TEST_F(ListenPublishTest,
       CtrlCEndsAtOnceAndSaysWhatTheFrozenBrokerMissedThroughTheSystemSoundInput) {
    if (!Prepare(30.0)) {
        GTEST_SKIP() << Skip;
    }
    const auto subscriber = Subscribe();
    ASSERT_TRUE(subscriber);
    auto listen = StartListen({"--format", "csv", "--publish", Url()});
    ASSERT_TRUE(listen);
    ASSERT_TRUE(subscriber->WaitFor(
        [&](const auto&) { return subscriber->PayloadsOn(kTopic).size() >= 2; }, 10s))
        << Err();
    Broker->Pause();
    std::this_thread::sleep_for(2s);
    listen->Signal(SIGINT);
    // The rows and the summary come at once; the broker then has its 5 s, and no more.
    const std::optional<int> status = listen->Wait(8s);
    Broker->Resume();
    ASSERT_EQ(status, 14) << Err();
    const std::size_t rows = ParseCsv(Out()).size();
    const std::vector<std::string> told = SplitLines(Err());
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(told.back().starts_with("velmorant-cli: ")) << told.back();
    EXPECT_NE(
        told.back().find(" of " + std::to_string(rows) + " readings did not reach the broker ("),
        std::string::npos)
        << told.back();
    EXPECT_NE(told.back().find(" not taken by the broker before listening ended)"),
              std::string::npos)
        << told.back();
}

struct BrokerRefusal {
    const char* Name;
    MosquittoBroker::Settings Broker;
    const char* Url; // PORT stands for the broker's port
    int ExitCode;
    const char* Start; // of the one line on stderr
};

TEST(ListenPublish, EachBrokerThatCannotBeUsedHasItsExitCodeBeforeListening) {
    MosquittoBroker::Settings password;
    password.User = "lathe";
    password.Password = "right";
    MosquittoBroker::Settings tls;
    tls.Tls = true;
    const BrokerRefusal cases[] = {
        {"wrong password", password, "mqtt://lathe:wrong@127.0.0.1:PORT/t", 10,
         "velmorant-cli: the broker at 127.0.0.1:"},
        {"unknown host",
         {},
         "mqtt://no-such-host.invalid:PORT/t",
         11,
         "velmorant-cli: cannot find the broker's host 'no-such-host.invalid'"},
        {"certificate not trusted", tls, "mqtts://localhost:PORT/t", 12,
         "velmorant-cli: TLS with the broker at localhost:"},
        {"bad address",
         {},
         "mqtt://127.0.0.1:PORT/t/#",
         2,
         "velmorant-cli: --publish: the topic 't/#' holds the wildcard '#'"},
    };
    // No sound device is opened: the broker is asked first.
    const EmptyAlsaConfiguration noDevices;
    for (const BrokerRefusal& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string whyNot;
        const auto broker = MosquittoBroker::Start(c.Broker, whyNot);
        if (!broker) {
            GTEST_SKIP() << "no Mosquitto broker on this machine: " << whyNot;
        }
        std::string url = c.Url;
        url.replace(url.find("PORT"), 4, std::to_string(broker->Port()));
        const CliResult result = RunCliProgram({"listen", "--publish", url});
        EXPECT_EQ(result.ExitCode, c.ExitCode);
        EXPECT_EQ(result.Out, "");
        EXPECT_TRUE(result.Err.starts_with(c.Start)) << result.Err;
        EXPECT_EQ(SplitLines(result.Err).size(), 1u) << result.Err;
    }
    // Nothing listening at all.
    int port = 0;
    {
        std::string whyNot;
        const auto broker = MosquittoBroker::Start({}, whyNot);
        ASSERT_TRUE(broker) << whyNot;
        port = broker->Port();
    }
    const CliResult result =
        RunCliProgram({"listen", "--publish", "mqtt://127.0.0.1:" + std::to_string(port) + "/t"});
    EXPECT_EQ(result.ExitCode, 13);
    EXPECT_EQ(result.Err, "velmorant-cli: cannot connect to the broker at 127.0.0.1:" +
                              std::to_string(port) + ": Connection refused\n");
}

} // namespace
