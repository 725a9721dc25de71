// What goes to the broker besides the connection: each reading's message is its jsonl row, the
// queue keeps messages in order and drops the oldest when full, and the Home Assistant config is
// valid JSON that ties the sensor to the readings' topic.

#include "publish/Discovery.h"
#include "publish/MessageQueue.h"
#include "publish/ReadingMessage.h"
#include "report/Columns.h"
#include "report/ReadingWriter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <set>
#include <sstream>
#include <string>

namespace {

Reading BlockReading() {
    Reading reading;
    reading.Index = 41;
    reading.StartSeconds = 15.2381;
    reading.FrequencyHz = 50.067;
    reading.Rpm = 1502;
    reading.Steady = true;
    reading.Source = SpeedSource::Measured;
    reading.Periods = 17;
    reading.HasLevels = true;
    reading.FullRms = 10000;
    reading.MidRms = 9999;
    return reading;
}

Reading TrackerReading() {
    Reading reading;
    reading.Index = 7;
    reading.StartSeconds = 2.6006;
    reading.FrequencyHz = 47.3000123;
    reading.Rpm = 2838.001;
    reading.Source = SpeedSource::Held;
    reading.RpmDecimals = 3;
    reading.FrequencyDecimals = 7;
    return reading;
}

// The widest values any field can hold: the largest counts, the fastest rate the widest clock
// correction allows, levels at full scale, and "false" rather than "true".
Reading WidestReading() {
    Reading reading;
    reading.Index = std::numeric_limits<std::int64_t>::max();
    reading.StartSeconds = 3.5e15; // the largest index's start, 8192/22050 s each
    reading.FrequencyHz = 22050.0 / 2 * 1.1;
    reading.Rpm = reading.FrequencyHz * 60.0;
    reading.Periods = std::numeric_limits<std::int64_t>::max();
    reading.HasLevels = true;
    reading.FullRms = 32768;
    reading.MidRms = 32768;
    reading.RpmDecimals = 3;
    reading.FrequencyDecimals = 7;
    return reading;
}

std::string JsonlRow(const Reading& reading) {
    std::ostringstream out;
    ReadingWriter(OutputFormat::Jsonl, out, ColumnLimits{}).WriteRow(reading);
    return out.str();
}

TEST(ReadingMessage, IsTheJsonlRowWithoutItsLineBreak) {
    ReadingMessageWriter writer;
    for (const Reading& reading : {BlockReading(), TrackerReading(), WidestReading()}) {
        const std::string message(writer.Write(reading));
        EXPECT_EQ(message + "\n", JsonlRow(reading));
        const nlohmann::json object = nlohmann::json::parse(message);
        ASSERT_TRUE(object.is_object());
        EXPECT_EQ(object.size(), kColumnCount);
        for (const Column& column : kColumns) {
            EXPECT_TRUE(object.contains(std::string(column.Name))) << column.Name;
        }
    }
    const nlohmann::json block = nlohmann::json::parse(writer.Write(BlockReading()));
    EXPECT_EQ(block["block"], 41);
    EXPECT_EQ(block["rpm"], 1502);
    EXPECT_EQ(block["steady"], true);
    const nlohmann::json tracker = nlohmann::json::parse(writer.Write(TrackerReading()));
    EXPECT_DOUBLE_EQ(tracker["rpm"].get<double>(), 2838.001);
    EXPECT_TRUE(tracker["full_rms"].is_null());
}

TEST(ReadingMessage, TheWidestReadingFitsAQueueSlot) {
    // A column added to report/Columns.h reaches the broker too; if rows outgrow the slots,
    // this says so before a reading is dropped as too long.
    ReadingMessageWriter writer;
    const std::string_view message = writer.Write(WidestReading());
    EXPECT_LE(message.size(), MessageQueue::kMessageBytes) << message;
    MessageQueue queue(1);
    EXPECT_EQ(queue.Push(message), MessageQueue::PushResult::Queued);
}

std::string PopText(MessageQueue& queue) {
    std::array<char, MessageQueue::kMessageBytes> out{};
    const std::size_t length = queue.Pop(out);
    return {out.data(), length};
}

TEST(MessageQueue, KeepsOrderAndDropsTheOldestWhenFull) {
    MessageQueue queue(3);
    EXPECT_EQ(queue.Capacity(), 3u);
    EXPECT_EQ(PopText(queue), "") << "empty";
    EXPECT_EQ(queue.Push("r0"), MessageQueue::PushResult::Queued);
    EXPECT_EQ(queue.Push("r1"), MessageQueue::PushResult::Queued);
    EXPECT_EQ(PopText(queue), "r0");
    EXPECT_EQ(queue.Push("r2"), MessageQueue::PushResult::Queued);
    EXPECT_EQ(queue.Push("r3"), MessageQueue::PushResult::Queued);
    // Full, and wrapped round the ring: the oldest goes.
    EXPECT_EQ(queue.Push("r4"), MessageQueue::PushResult::QueuedDroppingOldest);
    EXPECT_EQ(queue.Push("r5"), MessageQueue::PushResult::QueuedDroppingOldest);
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_EQ(queue.Dropped(), 2u);
    EXPECT_EQ(PopText(queue), "r3");
    EXPECT_EQ(PopText(queue), "r4");
    EXPECT_EQ(PopText(queue), "r5");
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_EQ(PopText(queue), "");
}

TEST(MessageQueue, RefusesAMessageLongerThanASlotAndCountsIt) {
    MessageQueue queue(2);
    const std::string fits(MessageQueue::kMessageBytes, 'x');
    const std::string tooLong(MessageQueue::kMessageBytes + 1, 'x');
    EXPECT_EQ(queue.Push(fits), MessageQueue::PushResult::Queued);
    EXPECT_EQ(queue.Push(tooLong), MessageQueue::PushResult::TooLong);
    EXPECT_EQ(queue.Size(), 1u);
    EXPECT_EQ(queue.Dropped(), 1u);
    EXPECT_EQ(PopText(queue), fits);
}

TEST(Discovery, ConfigIsValidJsonForAnRpmSensorOnTheTopic) {
    const std::string topic = "workshop/lathe";
    EXPECT_EQ(DiscoveryTopic(topic), "homeassistant/sensor/velmorant_workshop_2flathe/rpm/config");
    EXPECT_EQ(StatusTopic(topic), "workshop/lathe/status");
    const nlohmann::json config = nlohmann::json::parse(DiscoveryConfig(topic, "1.2.3.4"));
    EXPECT_EQ(config["state_topic"], topic);
    EXPECT_EQ(config["unit_of_measurement"], "RPM");
    EXPECT_EQ(config["value_template"], "{{ value_json.rpm }}");
    EXPECT_EQ(config["json_attributes_topic"], topic);
    EXPECT_EQ(config["availability_topic"], "workshop/lathe/status");
    EXPECT_EQ(config["payload_available"], "online");
    EXPECT_EQ(config["payload_not_available"], "offline");
    EXPECT_EQ(config["unique_id"], "velmorant_workshop_2flathe_rpm");
    EXPECT_EQ(config["device"]["identifiers"][0], "velmorant_workshop_2flathe");
    EXPECT_EQ(config["device"]["sw_version"], "1.2.3.4");
}

TEST(Discovery, OddTopicsStayValidJsonAndDistinctIds) {
    // Quotes, backslashes, control characters and UTF-8 are allowed in topics.
    const std::string odd = "shop \"A\"\\\x01/Drehbank ä";
    const nlohmann::json config = nlohmann::json::parse(DiscoveryConfig(odd, "1"));
    EXPECT_EQ(config["state_topic"], odd);
    EXPECT_EQ(config["availability_topic"], odd + "/status");
    // Home Assistant takes only letters, digits, '_' and '-' in ids and discovery topics, and
    // two topics must never share a sensor.
    const std::string topics[] = {"a/b", "a_b", "a_2fb", "a-b", "a b", "A/b", "a/b/", "a//b", odd};
    std::set<std::string> ids;
    for (const std::string& topic : topics) {
        const std::string id = TopicId(topic);
        EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "0123456789_-"),
                  std::string::npos)
            << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), std::size(topics));
}

} // namespace
