// Block statistics: what the speed tracker needs to know about one block of samples before it
// looks at single samples. The extremes of the whole block and of each part of it let the edge
// detector pass over parts in which nothing can happen; the sums feed the noise estimate.
//
// Blocks are at most kStatsBlock samples, split into parts of kStatsPart from the block's start
// (the last part of a short block may be shorter). "Pairs" are sums of neighbouring samples
// (sample + the one before it), twice the level they stand for, so -65536..65534; the block's
// first pair uses the sample before the block.
//
// The noise and the spread are judged on every fourth part only (parts 0 and 4 of a whole
// block, kStatsJudgedSamples samples): a quarter of the work, and enough for estimates that
// follow the signal over many blocks.
//
// WholeBlockStatistics (SSE2, every x86-64 processor has it) and PartBlockStatistics (plain,
// any length) give the same result to the last bit for a whole block, so readings do not
// depend on where an interval's end cuts a block short.
//
// Pure functions of their arguments: any thread, no allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::int32_t kStatsBlock = 256; // samples in a whole block
inline constexpr std::int32_t kStatsPart = 32;   // samples in a part
inline constexpr std::size_t kStatsParts = kStatsBlock / kStatsPart;
// Samples of a whole block the noise and the spread are judged on.
inline constexpr std::int32_t kStatsJudgedSamples = kStatsBlock / 4;
// A sample at or beyond this (either sign) is at full scale: the input clips.
inline constexpr std::int32_t kFullScale = 32767;

struct BlockStatistics {
    std::int32_t Low = 0, High = 0; // extreme samples, -32768..32767
    // Extreme pairs, as the halves' sums (sample / 2 + previous / 2, each rounded down)
    // doubled: even numbers 0 to 2 below the true lowest and highest pair.
    std::int32_t PairLow = 0, PairHigh = 0;
    // The same for each part.
    std::array<std::int32_t, kStatsParts> PartLow{}, PartHigh{}, PartPairLow{}, PartPairHigh{};
    double Sum = 0.0;                            // of all samples in the block
    double JudgedSum = 0.0, JudgedSquares = 0.0; // of the judged samples and their squares
    // |sample - previous| above the median given, among the judged samples; 0..counted.
    std::int32_t DifferencesAboveMedian = 0;
    std::int32_t DifferencesCounted = 0; // judged samples; kStatsJudgedSamples in a whole block
};

// Statistics of a whole block of kStatsBlock samples at `block`, eight samples at a time.
// `previous` is the sample before the block (-32768..32767); `differenceMedian` (>= 0) is the
// level above which differences of neighbours are counted (its whole part; 65535 and above
// count none).
BlockStatistics WholeBlockStatistics(const std::int16_t* block, std::int32_t previous,
                                     double differenceMedian);

// The same for 1..kStatsBlock samples, one at a time.
BlockStatistics PartBlockStatistics(std::span<const std::int16_t> block, std::int32_t previous,
                                    double differenceMedian);

// Whether two neighbouring samples (the first may be `previous`, the sample before the block)
// are both at full scale: the input clipped rather than merely touched the limit.
bool ClipsAtFullScale(std::span<const std::int16_t> block, std::int32_t previous);
