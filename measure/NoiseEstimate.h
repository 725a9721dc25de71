// The noise on the speed tracker's signal and the gate it sets: how far the signal's levels must
// lie apart before an edge may count, so that noise alone never makes one.
//
// Noise is what makes neighbouring samples differ. The estimate is a running median of
// |sample - previous| (which the rare edges of a pulse train do not move), stepped up by 0.5 %
// for each difference above it and down by 0.5 % for each one below, on the judged samples of
// each block (see measure/BlockStatistics.h). From full scale it settles within about 0.4 s at
// 22050 Hz and then stays within a few per cent. For Gaussian noise of deviation s the median
// is 0.954 s.
//
// The gate, a range in sample units, is kNoGate for blocks starting in the first 50 ms.
// Otherwise it is 13 noise deviations (noise alone, held by an envelope, spans about 9), or 3
// when the signal's spread (from a running mean and mean square over about 50 ms) is well
// above the noise, which white noise's never is (its estimate stays above 0.8 of it) but that
// of pulse trains and of fast waveforms, whose differences are large everywhere, is: a sine
// passes up to about a ninth of the sample rate.
//
// Allocation-free; one thread at a time.
#pragma once

#include "measure/BlockStatistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

class NoiseEstimate {
public:
    // The gate before the warm-up has passed: no range is wider.
    static constexpr double kNoGate = 1e300;

    // sampleRate in Hz, 1000..768000.
    explicit NoiseEstimate(std::int32_t sampleRate);

    // Takes in the statistics of the next block of `length` samples (1..kStatsBlock), measured
    // with DifferenceMedian() as it was before this call.
    void Update(const BlockStatistics& stats, std::int32_t length);

    // The running median of |sample - previous|, sample units; 0.25..65536, 32768 at first.
    double DifferenceMedian() const { return DiffMedian; }

    // The range (sample units) the signal's envelope must exceed for an edge to count in the
    // block starting at sample `blockStart` (from the first sample), given every block before
    // it. Costs a square root.
    double Gate(std::int64_t blockStart) const {
        // A signal is told from noise either by a range far beyond the noise, or, for fast
        // waveforms whose differences are large everywhere, by a spread well above it (white
        // noise has the two alike).
        if (blockStart < WarmUpEnd) {
            return kNoGate;
        }
        const double spread = std::sqrt(std::max(0.0, MeanSquare - Mean * Mean));
        const double noise = DiffMedian / kMedianPerSigma;
        return noise < kNoiseOverSpread * spread ? kRangeOverNoiseSmooth * noise
                                                 : kRangeOverNoise * noise;
    }

private:
    // The envelope's range must exceed this many noise deviations before an edge counts. Noise
    // alone, held by the envelope, spans about 9 deviations.
    static constexpr double kRangeOverNoise = 13.0;
    // ... unless the signal's spread is well above the noise, which white noise's never is
    // (its estimate stays above 0.8 of it); then a range of a few deviations does.
    static constexpr double kNoiseOverSpread = 0.7;
    static constexpr double kRangeOverNoiseSmooth = 3.0;
    // |difference of two samples of Gaussian noise of deviation s| has median
    // 0.6745 * sqrt(2) * s.
    static constexpr double kMedianPerSigma = 0.9539;

    static constexpr std::int32_t kCounted = kStatsJudgedSamples; // differences in a whole block

    double DiffMedian = 32768.0;
    std::array<double, kCounted + 1> MedianSteps{}; // factor for each count above the median
    double Mean = 0.0;                              // running mean and mean square of the signal
    double MeanSquare = 0.0;
    std::int64_t Blocks = 0;
    double SpreadWeight = 0.0;  // weight of a new whole block in Mean/MeanSquare once settled
    bool SpreadSettled = false; // a whole block's weight is SpreadWeight from now on
    std::int64_t WarmUpEnd = 0; // the gate is kNoGate for blocks starting before this sample
};
