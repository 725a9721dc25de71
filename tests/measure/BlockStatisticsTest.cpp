// Block statistics on blocks chosen to reach the limits of 16-bit arithmetic: the SSE2 path
// must agree with the plain one to the bit, and both must keep the promises the edge detector
// builds on (exact extremes, pair extremes at most 2 below the true ones, the judged parts).
#include "measure/BlockStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Samples = std::vector<std::int16_t>;

// A block to check, the sample that came before it (the first sample's partner in pair sums and
// differences), and the median that differences are compared against.
struct StatsCase {
    std::string Name;
    std::function<Samples()> Make; // kStatsBlock samples
    std::int32_t Previous;
    double Median;
};

// gtest prints this name when a parameterised case fails.
std::ostream& operator<<(std::ostream& out, const StatsCase& c) {
    return out << c.Name;
}

// Fills a block of kStatsBlock samples with the value the function gives for each index.
Samples Filled(const std::function<std::int16_t(int)>& at) {
    Samples s(kStatsBlock);
    for (int i = 0; i < kStatsBlock; ++i) {
        s[static_cast<std::size_t>(i)] = at(i);
    }
    return s;
}

// A fixed seed makes each random case the same on every run; both low and high are included in the
// range.
Samples Random(std::uint32_t seed, int low, int high) {
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> value(low, high);
    return Filled([&](int) { return static_cast<std::int16_t>(value(engine)); });
}

void ExpectSame(const BlockStatistics& a, const BlockStatistics& b, const std::string& where) {
    EXPECT_EQ(a.Low, b.Low) << where;
    EXPECT_EQ(a.High, b.High) << where;
    EXPECT_EQ(a.PairLow, b.PairLow) << where;
    EXPECT_EQ(a.PairHigh, b.PairHigh) << where;
    EXPECT_EQ(a.PartLow, b.PartLow) << where;
    EXPECT_EQ(a.PartHigh, b.PartHigh) << where;
    EXPECT_EQ(a.PartPairLow, b.PartPairLow) << where;
    EXPECT_EQ(a.PartPairHigh, b.PartPairHigh) << where;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.Sum), std::bit_cast<std::uint64_t>(b.Sum)) << where;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.JudgedSum), std::bit_cast<std::uint64_t>(b.JudgedSum))
        << where;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.JudgedSquares),
              std::bit_cast<std::uint64_t>(b.JudgedSquares))
        << where;
    EXPECT_EQ(a.DifferencesAboveMedian, b.DifferencesAboveMedian) << where;
    EXPECT_EQ(a.DifferencesCounted, b.DifferencesCounted) << where;
}

// What the statistics promise, checked one sample at a time.
void ExpectPromisesKept(const BlockStatistics& stats, const Samples& s, std::int32_t previous,
                        double median, const std::string& where) {
    // The reference values are computed one sample at a time in wide integers, so they cannot
    // overflow at full scale.
    const auto length = static_cast<std::int32_t>(s.size());
    std::int64_t sum = 0;
    std::int64_t judgedSum = 0;
    std::int64_t judgedSquares = 0;
    std::int32_t above = 0;
    std::int32_t counted = 0;
    // The median is truncated, then capped at 65535, the largest difference two 16-bit samples can
    // have. Example: a median of 70000 gives 65535, and with the strict > no difference counts as
    // above it; a median of 2.0 gives 2, and |5 - 2| = 3 counts.
    const auto threshold = std::min<std::int64_t>(static_cast<std::int64_t>(median), 65535);
    // The block is walked in parts of kStatsPart samples; when the length is not a multiple of
    // kStatsPart, the last part is shorter.
    for (std::int32_t begin = 0; begin < length; begin += kStatsPart) {
        const auto part = static_cast<std::size_t>(begin / kStatsPart);
        const std::int32_t end = std::min(begin + kStatsPart, length);
        // The starting values lie outside what the samples can reach, so the first sample replaces
        // them. Pair sums range from -65536 to 65534.
        std::int32_t low = 32767, high = -32768, pairLow = 65536, pairHigh = -65537;
        for (std::int32_t i = begin; i < end; ++i) {
            const std::int32_t v = s[static_cast<std::size_t>(i)];
            // The first sample pairs with Previous, so a block's edge is judged against the block
            // before it.
            const std::int32_t before = i == 0 ? previous : s[static_cast<std::size_t>(i - 1)];
            low = std::min(low, v);
            high = std::max(high, v);
            pairLow = std::min(pairLow, v + before);
            pairHigh = std::max(pairHigh, v + before);
            sum += v;
            // Only parts 0, 4, 8 and so on are judged: they alone feed the judged sums and the
            // difference counts, while Sum covers every sample.
            if (part % 4 == 0) {
                judgedSum += v;
                judgedSquares += static_cast<std::int64_t>(v) * v;
                above += std::abs(v - before) > threshold ? 1 : 0;
                ++counted;
            }
        }
        const std::string at = where + ", part " + std::to_string(part);
        EXPECT_EQ(stats.PartLow[part], low) << at;
        EXPECT_EQ(stats.PartHigh[part], high) << at;
        // A pair extreme may be up to 2 below the true pair sum, but never above it; this holds
        // for both the low and the high extreme.
        EXPECT_GE(pairLow - stats.PartPairLow[part], 0) << at;
        EXPECT_LE(pairLow - stats.PartPairLow[part], 2) << at;
        EXPECT_GE(pairHigh - stats.PartPairHigh[part], 0) << at;
        EXPECT_LE(pairHigh - stats.PartPairHigh[part], 2) << at;
    }
    EXPECT_EQ(stats.Low, *std::min_element(s.begin(), s.end())) << where;
    EXPECT_EQ(stats.High, *std::max_element(s.begin(), s.end())) << where;
    EXPECT_EQ(stats.Sum, static_cast<double>(sum)) << where;
    EXPECT_EQ(stats.JudgedSum, static_cast<double>(judgedSum)) << where;
    EXPECT_EQ(stats.JudgedSquares, static_cast<double>(judgedSquares)) << where;
    EXPECT_EQ(stats.DifferencesAboveMedian, above) << where;
    EXPECT_EQ(stats.DifferencesCounted, counted) << where;
}

class BlockStatisticsOf : public testing::TestWithParam<StatsCase> {};

// The whole-block path and the part path must agree to the bit on a full block. The part path must
// also keep the promises on every shortened block.
TEST_P(BlockStatisticsOf, BothPathsAgreeAndKeepTheirPromises) {
    const StatsCase& c = GetParam();
    const Samples block = c.Make();
    // WholeBlockStatistics takes only a pointer, so the block must hold exactly kStatsBlock
    // samples.
    ASSERT_EQ(block.size(), static_cast<std::size_t>(kStatsBlock));
    const BlockStatistics whole = WholeBlockStatistics(block.data(), c.Previous, c.Median);
    const BlockStatistics plain = PartBlockStatistics(block, c.Previous, c.Median);
    ExpectSame(whole, plain, "whole block");
    ExpectPromisesKept(whole, block, c.Previous, c.Median, "whole block");
    // Every length an interval's end can cut a block to.
    for (const std::int32_t length : {1, 2, 31, 32, 33, 64, 65, 127, 128, 129, 200, 255}) {
        // Each shortened block keeps the same Previous, so its first sample pairs exactly as it
        // does in the whole block.
        const Samples part(block.begin(), block.begin() + length);
        ExpectPromisesKept(PartBlockStatistics(part, c.Previous, c.Median), part, c.Previous,
                           c.Median, "first " + std::to_string(length) + " samples");
    }
}

const StatsCase kBlocks[] = {
    {"Silence", [] { return Samples(kStatsBlock, 0); }, 0, 10.0},
    {"FullScaleAlternating",
     [] { return Filled([](int i) -> std::int16_t { return i % 2 ? 32767 : -32768; }); }, -32768,
     100.0},
    // Differences of 65535 against a median the 16-bit compare must still order.
    {"FullScaleAgainstLargestMedian",
     [] { return Filled([](int i) -> std::int16_t { return i % 2 ? 32767 : -32768; }); }, 32767,
     65534.0},
    {"MedianAboveEveryDifference", [] { return Random(3, -32768, 32767); }, 0, 70000.0},
    {"MedianZero", [] { return Random(4, -3, 3); }, 5, 0.0},
    {"FullScaleRandom", [] { return Random(5, -32768, 32767); }, -32768, 20000.0},
    {"OddValuesRoundHalvesDown", [] { return Random(6, -7, 7); }, -7, 2.0},
    {"AllAtMostNegative", [] { return Samples(kStatsBlock, -32768); }, -32768, 0.0},
    {"StepInPartThree",
     [] {
         // The step comes 5 samples into part 3, which is not judged: the extremes and Sum see
         // 12000, while the judged parts before it hold only -9000.
         return Filled(
             [](int i) -> std::int16_t { return i < 3 * kStatsPart + 5 ? -9000 : 12000; });
     },
     -9000, 50.0},
    {"PreviousFarFromFirst", [] { return Samples(kStatsBlock, 30000); }, -30000, 1000.0},
};

// Each case's name becomes the name of its test.
INSTANTIATE_TEST_SUITE_P(Blocks, BlockStatisticsOf, testing::ValuesIn(kBlocks),
                         [](const auto& info) { return info.param.Name; });

// A block clips only when two neighbouring samples are both at a limit, and Previous counts as the
// neighbour of the first sample.
TEST(ClipsAtFullScale, NeedsTwoNeighboursAtFullScale) {
    struct Case {
        Samples Block;
        std::int32_t Previous;
        bool Clips;
    };
    const Case cases[] = {
        {{0, 32767, 0, -32767, 0}, 0, false}, // single samples only touch the limit
        {{0, 32767, 32767, 0}, 0, true},
        {{-32768, -32767, 5}, 0, true}, // either negative limit counts
        {{32767, 0}, 32767, true},      // with the sample before the block
        {{32767, 0}, 32766, false},
        {{32766, 32766, -32766}, 32766, false},
        {{32767, -32768}, 0, true}, // from one rail to the other
    };
    // The case index is printed with a failure, since the cases have no names.
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(ClipsAtFullScale(cases[k].Block, cases[k].Previous), cases[k].Clips)
            << "case " << k;
    }
}

} // namespace
