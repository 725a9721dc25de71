// Reading ahead on a thread of its own: every sample comes out once and in order whatever the
// producer's pieces, chunks stay within their size, a producer's failure reaches the caller, the
// end is an empty span, and a producer about to wait hands over what it has.

#include "recording/ReadAhead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Samples 0, 1, 2, ... (wrapping at 16 bits) in pieces of the given sizes, in turn.
class CountingProducer {
public:
    CountingProducer(std::int64_t total, std::vector<std::size_t> pieces)
        : Total(total), Pieces(std::move(pieces)) {}

    std::size_t operator()(std::int16_t* out, std::size_t wanted) {
        const std::size_t piece = Pieces[Calls++ % Pieces.size()];
        const auto count = static_cast<std::size_t>(std::min<std::int64_t>(
            {static_cast<std::int64_t>(std::min(wanted, piece)), Total - Made}));
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = static_cast<std::int16_t>(Made++);
        }
        return count;
    }

private:
    std::int64_t Total;
    std::vector<std::size_t> Pieces;
    std::size_t Calls = 0;
    std::int64_t Made = 0;
};

struct ChunkCase {
    const char* Name;
    std::int64_t Total;
    std::vector<std::size_t> Pieces;
};

class ReadAheadChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ReadAheadChunks, HandOutEverySampleOnceInWholeChunksButTheLast) {
    const ChunkCase& c = GetParam();
    ReadAhead reader(CountingProducer(c.Total, c.Pieces));
    std::int64_t next = 0;
    std::vector<std::size_t> sizes;
    for (std::span<const std::int16_t> chunk = reader.Next(); !chunk.empty();
         chunk = reader.Next()) {
        sizes.push_back(chunk.size());
        for (const std::int16_t sample : chunk) {
            ASSERT_EQ(sample, static_cast<std::int16_t>(next)) << "sample " << next;
            ++next;
        }
    }
    EXPECT_EQ(next, c.Total);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const bool last = i + 1 == sizes.size();
        if (last) {
            EXPECT_LE(sizes[i], ReadAhead::kChunkSamples);
        } else {
            EXPECT_EQ(sizes[i], ReadAhead::kChunkSamples) << "chunk " << i;
        }
    }
    EXPECT_TRUE(reader.Next().empty()) << "the end stays the end";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadAheadChunks,
    ::testing::Values(ChunkCase{"Empty", 0, {4096}}, ChunkCase{"OneSample", 1, {4096}},
                      ChunkCase{"ExactlyOneChunk", ReadAhead::kChunkSamples, {16384}},
                      ChunkCase{"OneMoreThanAChunk", ReadAhead::kChunkSamples + 1, {16384}},
                      ChunkCase{"OddPieces", 3 * ReadAhead::kChunkSamples + 12345, {1, 8191, 7}},
                      ChunkCase{"PiecesLargerThanAChunk",
                                2 * ReadAhead::kChunkSamples + 5,
                                {ReadAhead::kChunkSamples * 3}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A failure in the second chunk: the whole first chunk comes out, then the failure in place of
// what the second held.
TEST(ReadAhead, ProducersFailureComesAfterTheChunksReadBeforeIt) {
    std::int64_t made = 0;
    ReadAhead reader([&made](std::int16_t* out, std::size_t wanted) -> std::size_t {
        if (made >= static_cast<std::int64_t>(ReadAhead::kChunkSamples) + 1000) {
            throw std::runtime_error("the disk went away");
        }
        const std::size_t count = std::min<std::size_t>(wanted, 1000);
        std::fill_n(out, count, std::int16_t{7});
        made += static_cast<std::int64_t>(count);
        return count;
    });
    EXPECT_EQ(reader.Next().size(), ReadAhead::kChunkSamples);
    try {
        reader.Next();
        FAIL() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the disk went away");
    }
    EXPECT_TRUE(reader.Next().empty()) << "nothing after a failure";
}

// A producer that hands over and then waits, as a pipe's reader does when the recorder is
// quiet: the caller gets the samples while the producer still waits. (Were they held back, the
// caller would wait for the producer and the producer for the caller.)
TEST(ReadAhead, HandOverGivesTheCallerWhatWasReadWhileTheProducerWaits) {
    std::mutex lock;
    std::condition_variable changed;
    int blocksSeen = 0; // by the caller
    int calls = 0;
    ReadAhead* self = nullptr;
    ReadAhead reader([&](std::int16_t* out, std::size_t wanted) -> std::size_t {
        const int call = calls++;
        if (call == 6) {
            return 0;
        }
        if (call > 0 && call % 2 == 0) {
            // The input goes quiet: what came so far goes out, and nothing more comes until
            // the caller has seen it.
            self->HandOver();
            std::unique_lock guard(lock);
            if (!changed.wait_for(guard, 10s, [&] { return blocksSeen == call / 2; })) {
                throw std::runtime_error("the caller never saw the block handed over");
            }
        }
        const std::size_t count = std::min<std::size_t>(wanted, 4096);
        std::fill_n(out, count, static_cast<std::int16_t>(call));
        return count;
    });
    self = &reader;
    std::size_t total = 0;
    for (std::span<const std::int16_t> chunk = reader.Next(); !chunk.empty();
         chunk = reader.Next()) {
        total += chunk.size();
        {
            const std::lock_guard guard(lock);
            blocksSeen = static_cast<int>(total / 8192);
        }
        changed.notify_all();
    }
    EXPECT_EQ(total, 6u * 4096);
}

} // namespace
