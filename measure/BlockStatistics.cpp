#include "measure/BlockStatistics.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#if !defined(__SSE2__)
#error "measure/ needs SSE2 (every x86-64 processor has it): build for x86-64"
#endif
#include <emmintrin.h>

namespace {

// The extremes of each of eight vectors across its lanes, all at once: lane k of the result
// holds the extreme of v[k]. Interleaving pairs of vectors halves the lanes still to compare at
// each of three steps.
template <typename Pick> __m128i AcrossLanes(const __m128i (&v)[8], Pick pick) {
    __m128i pairs[4];
    for (int k = 0; k < 4; ++k) {
        pairs[k] = pick(_mm_unpacklo_epi16(v[2 * k], v[2 * k + 1]),
                        _mm_unpackhi_epi16(v[2 * k], v[2 * k + 1]));
    }
    const __m128i fours0 =
        pick(_mm_unpacklo_epi32(pairs[0], pairs[1]), _mm_unpackhi_epi32(pairs[0], pairs[1]));
    const __m128i fours1 =
        pick(_mm_unpacklo_epi32(pairs[2], pairs[3]), _mm_unpackhi_epi32(pairs[2], pairs[3]));
    return pick(_mm_unpacklo_epi64(fours0, fours1), _mm_unpackhi_epi64(fours0, fours1));
}

std::int32_t SumOfLanes32(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

} // namespace

BlockStatistics PartBlockStatistics(std::span<const std::int16_t> block, std::int32_t previous,
                                    double differenceMedian) {
    // Passes the compiler vectorises: extremes of each part, sums, and the differences above
    // the median. The block goes behind the sample before it, so that every sample has its
    // neighbour.
    const auto length = static_cast<std::int32_t>(block.size());
    const auto median = static_cast<std::int32_t>(differenceMedian);
    std::array<std::int16_t, kStatsBlock + 1> withPrevious;
    withPrevious[0] = static_cast<std::int16_t>(previous);
    std::copy_n(block.data(), length, withPrevious.begin() + 1);
    const std::int16_t* const s = withPrevious.data() + 1; // s[-1] is the sample before
    BlockStatistics stats;
    stats.Low = stats.PairLow = std::numeric_limits<std::int32_t>::max();
    stats.High = stats.PairHigh = std::numeric_limits<std::int32_t>::min();
    std::int32_t above = 0;
    std::int32_t counted = 0;
    std::int32_t blockSum = 0; // at most 2^23
    std::int64_t judgedSum = 0;
    std::int64_t judgedSquares = 0;
    const auto measurePart = [&](std::int32_t begin, std::int32_t count, std::size_t part) {
        std::int16_t low = s[begin];
        std::int16_t high = s[begin];
        std::int16_t halfLow = std::numeric_limits<std::int16_t>::max();
        std::int16_t halfHigh = std::numeric_limits<std::int16_t>::min();
        std::int32_t sum = 0;
        for (std::int32_t i = begin; i < begin + count; ++i) {
            const std::int16_t v = s[i];
            sum += v;
            const auto half = static_cast<std::int16_t>((v >> 1) + (s[i - 1] >> 1));
            low = std::min(low, v);
            high = std::max(high, v);
            halfLow = std::min(halfLow, half);
            halfHigh = std::max(halfHigh, half);
        }
        blockSum += sum;
        const std::int32_t pairLow = 2 * halfLow;
        const std::int32_t pairHigh = 2 * halfHigh;
        // The noise and the spread are judged on every fourth part.
        std::int32_t partAbove = 0;
        if (part % 4 == 0) {
            std::int64_t partSquares = 0;
            std::int32_t partSum = 0;
            for (std::int32_t i = begin; i < begin + count; ++i) {
                const std::int32_t v = s[i];
                partAbove += std::abs(v - s[i - 1]) > median ? 1 : 0;
                partSum += v;
                partSquares += v * v;
            }
            counted += count;
            judgedSum += partSum;
            judgedSquares += partSquares;
        }
        stats.PartLow[part] = low;
        stats.PartHigh[part] = high;
        stats.PartPairLow[part] = pairLow;
        stats.PartPairHigh[part] = pairHigh;
        stats.Low = std::min<std::int32_t>(stats.Low, low);
        stats.High = std::max<std::int32_t>(stats.High, high);
        stats.PairLow = std::min(stats.PairLow, pairLow);
        stats.PairHigh = std::max(stats.PairHigh, pairHigh);
        above += partAbove;
    };
    for (std::int32_t begin = 0; begin < length; begin += kStatsPart) {
        measurePart(begin, std::min(kStatsPart, length - begin),
                    static_cast<std::size_t>(begin / kStatsPart));
    }
    stats.Sum = static_cast<double>(blockSum);
    stats.JudgedSum = static_cast<double>(judgedSum);
    stats.JudgedSquares = static_cast<double>(judgedSquares);
    stats.DifferencesAboveMedian = above;
    stats.DifferencesCounted = counted;
    return stats;
}

BlockStatistics WholeBlockStatistics(const std::int16_t* block, std::int32_t previous,
                                     double differenceMedian) {
    // What PartBlockStatistics finds, to the last bit, eight samples at a time in one pass:
    // this is most of the tracker's work on a signal. The parts' extremes stay in lanes until
    // the end.
    static_assert(kStatsBlock == 256 && kStatsPart == 32 && kStatsParts == 8);
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    // Differences are 0..65535, unsigned; flipping the top bit lets a signed compare order
    // them. A median of 65535 or more has no difference above it.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const std::int32_t median = std::min(static_cast<std::int32_t>(differenceMedian), 65535);
    const __m128i medianFlipped = _mm_set1_epi16(static_cast<short>(median ^ 0x8000));
    __m128i low[kStatsParts], high[kStatsParts], halfLow[kStatsParts], halfHigh[kStatsParts];
    __m128i sum = zero;           // 32-bit lanes; at most 2^23 in all
    __m128i judgedSum = zero;     // 32-bit lanes
    __m128i judgedSquares = zero; // 64-bit lanes
    __m128i above = zero;         // 16-bit lanes, at most 8 each
    const auto at = [block](std::int32_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    };
    for (std::int32_t part = 0; part < static_cast<std::int32_t>(kStatsParts); ++part) {
        const std::int32_t begin = part * kStatsPart;
        __m128i partLow = at(begin), partHigh = partLow;
        __m128i partHalfLow = _mm_set1_epi16(std::numeric_limits<std::int16_t>::max());
        __m128i partHalfHigh = _mm_set1_epi16(std::numeric_limits<std::int16_t>::min());
        const bool judged = part % 4 == 0; // the noise and the spread: every fourth part
        for (std::int32_t i = begin; i < begin + kStatsPart; i += 8) {
            const __m128i v = at(i);
            const __m128i before =
                i == 0 ? _mm_insert_epi16(_mm_slli_si128(v, 2), previous, 0) : at(i - 1);
            const __m128i half = _mm_add_epi16(_mm_srai_epi16(v, 1), _mm_srai_epi16(before, 1));
            partLow = _mm_min_epi16(partLow, v);
            partHigh = _mm_max_epi16(partHigh, v);
            partHalfLow = _mm_min_epi16(partHalfLow, half);
            partHalfHigh = _mm_max_epi16(partHalfHigh, half);
            const __m128i pairSums = _mm_madd_epi16(v, ones);
            sum = _mm_add_epi32(sum, pairSums);
            if (judged) {
                judgedSum = _mm_add_epi32(judgedSum, pairSums);
                // Two squares reach 2^31: unsigned lanes, added in 64 bits.
                const __m128i squares = _mm_madd_epi16(v, v);
                judgedSquares = _mm_add_epi64(judgedSquares, _mm_unpacklo_epi32(squares, zero));
                judgedSquares = _mm_add_epi64(judgedSquares, _mm_unpackhi_epi32(squares, zero));
                const __m128i difference =
                    _mm_sub_epi16(_mm_max_epi16(v, before), _mm_min_epi16(v, before));
                above = _mm_sub_epi16(
                    above, _mm_cmpgt_epi16(_mm_xor_si128(difference, flip), medianFlipped));
            }
        }
        const auto p = static_cast<std::size_t>(part);
        low[p] = partLow;
        high[p] = partHigh;
        halfLow[p] = partHalfLow;
        halfHigh[p] = partHalfHigh;
    }
    const auto min = [](__m128i a, __m128i b) { return _mm_min_epi16(a, b); };
    const auto max = [](__m128i a, __m128i b) { return _mm_max_epi16(a, b); };
    alignas(16) std::int16_t lows[kStatsParts], highs[kStatsParts], halfLows[kStatsParts],
        halfHighs[kStatsParts];
    _mm_store_si128(reinterpret_cast<__m128i*>(lows), AcrossLanes(low, min));
    _mm_store_si128(reinterpret_cast<__m128i*>(highs), AcrossLanes(high, max));
    _mm_store_si128(reinterpret_cast<__m128i*>(halfLows), AcrossLanes(halfLow, min));
    _mm_store_si128(reinterpret_cast<__m128i*>(halfHighs), AcrossLanes(halfHigh, max));

    BlockStatistics stats;
    stats.Low = stats.PairLow = std::numeric_limits<std::int32_t>::max();
    stats.High = stats.PairHigh = std::numeric_limits<std::int32_t>::min();
    for (std::size_t part = 0; part < kStatsParts; ++part) {
        stats.PartLow[part] = lows[part];
        stats.PartHigh[part] = highs[part];
        stats.PartPairLow[part] = 2 * halfLows[part];
        stats.PartPairHigh[part] = 2 * halfHighs[part];
        stats.Low = std::min(stats.Low, stats.PartLow[part]);
        stats.High = std::max(stats.High, stats.PartHigh[part]);
        stats.PairLow = std::min(stats.PairLow, stats.PartPairLow[part]);
        stats.PairHigh = std::max(stats.PairHigh, stats.PartPairHigh[part]);
    }
    stats.Sum = static_cast<double>(SumOfLanes32(sum));
    stats.JudgedSum = static_cast<double>(SumOfLanes32(judgedSum));
    alignas(16) std::uint64_t squares[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(squares), judgedSquares);
    stats.JudgedSquares = static_cast<double>(squares[0] + squares[1]);
    // Lanes of at most 8 each: adding them as 32-bit pairs and then across cannot overflow.
    stats.DifferencesAboveMedian = SumOfLanes32(_mm_madd_epi16(above, ones));
    stats.DifferencesCounted = kStatsJudgedSamples;
    return stats;
}

bool ClipsAtFullScale(std::span<const std::int16_t> block, std::int32_t previous) {
    const auto full = [](std::int32_t x) { return x >= kFullScale || x <= -kFullScale; };
    bool previousFull = full(previous);
    for (const std::int16_t x : block) {
        const bool isFull = full(x);
        if (isFull && previousFull) {
            return true;
        }
        previousFull = isFull;
    }
    return false;
}
