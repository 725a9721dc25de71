// The speed tracker's parts run over a whole signal as the tracker runs them (blocks of 256
// from the first sample), for tests of one part at a time.
#pragma once

#include "measure/BlockStatistics.h"
#include "measure/EdgeDetector.h"
#include "measure/NoiseEstimate.h"
#include "measure/ToothDetector.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

// The block statistics and the noise estimate over `samples`; onBlock(blockStart, noise) is
// called after each block has been taken in.
template <typename OnBlock>
void RunNoiseEstimate(std::span<const std::int16_t> samples, std::int32_t sampleRate,
                      OnBlock&& onBlock) {
    NoiseEstimate noise(sampleRate);
    std::int32_t previous = samples.empty() ? 0 : samples[0];
    for (std::size_t at = 0; at < samples.size(); at += kStatsBlock) {
        const auto block =
            samples.subspan(at, std::min<std::size_t>(kStatsBlock, samples.size() - at));
        const BlockStatistics stats =
            block.size() == kStatsBlock
                ? WholeBlockStatistics(block.data(), previous, noise.DifferenceMedian())
                : PartBlockStatistics(block, previous, noise.DifferenceMedian());
        noise.Update(stats, static_cast<std::int32_t>(block.size()));
        previous = block.back();
        onBlock(static_cast<std::int64_t>(at), noise);
    }
}

// Edge times the detector finds in `samples`, its envelope following the given impulse
// interval (samples; 0: its slow default) from the start.
inline std::vector<double> DetectEdges(std::span<const std::int16_t> samples,
                                       std::int32_t sampleRate, double impulseInterval = 0.0) {
    NoiseEstimate noise(sampleRate);
    EdgeDetector detector(sampleRate);
    std::vector<double> edges;
    if (samples.empty()) {
        return edges;
    }
    if (impulseInterval > 0.0) {
        detector.FollowImpulseInterval(impulseInterval);
    }
    detector.Start(samples[0]);
    for (std::size_t at = 0; at < samples.size(); at += kStatsBlock) {
        const auto block =
            samples.subspan(at, std::min<std::size_t>(kStatsBlock, samples.size() - at));
        const BlockStatistics stats =
            block.size() == kStatsBlock
                ? WholeBlockStatistics(block.data(), detector.LastSample(),
                                       noise.DifferenceMedian())
                : PartBlockStatistics(block, detector.LastSample(), noise.DifferenceMedian());
        noise.Update(stats, static_cast<std::int32_t>(block.size()));
        detector.Process(block, stats, noise);
        edges.insert(edges.end(), detector.Edges().begin(), detector.Edges().end());
    }
    return edges;
}

// Tooth times the VR detector finds in `samples`, told the tooth interval (samples; 0: not).
inline std::vector<double> DetectTeeth(std::span<const std::int16_t> samples,
                                       std::int32_t sampleRate, double toothInterval = 0.0) {
    NoiseEstimate noise(sampleRate);
    ToothDetector detector(sampleRate);
    std::vector<double> teeth;
    if (samples.empty()) {
        return teeth;
    }
    if (toothInterval > 0.0) {
        detector.FollowImpulseInterval(toothInterval);
    }
    detector.Start(samples[0]);
    for (std::size_t at = 0; at < samples.size(); at += kStatsBlock) {
        const auto block =
            samples.subspan(at, std::min<std::size_t>(kStatsBlock, samples.size() - at));
        const BlockStatistics stats =
            block.size() == kStatsBlock
                ? WholeBlockStatistics(block.data(), detector.LastSample(),
                                       noise.DifferenceMedian())
                : PartBlockStatistics(block, detector.LastSample(), noise.DifferenceMedian());
        noise.Update(stats, static_cast<std::int32_t>(block.size()));
        detector.Process(block, stats, noise);
        teeth.insert(teeth.end(), detector.Edges().begin(), detector.Edges().end());
    }
    return teeth;
}
