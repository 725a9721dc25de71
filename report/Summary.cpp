/*
 * Tallies readings as they arrive and turns the tally into the summary's counts and RPM
 * statistics. Add files each reading under one verdict and keeps only the steady readings' RPM.
 * Summary copies the counts into a RunSummary the caller has filled. It then computes min, median
 * and max from the kept values, reordering the stored list as it goes.
 */
#include "report/Summary.h"

#include <algorithm>

Verdict ReadingTally::Add(const Reading& reading) {
    const Verdict verdict = VerdictOf(reading);
    switch (verdict) {
    case Verdict::Steady:
        ++Counts.Steady;
        SteadyRpm.push_back(reading.Rpm);
        break;
    case Verdict::None: // no speed is not a steady one
    case Verdict::Unsteady:
        ++Counts.Unsteady;
        break;
    case Verdict::Overload:
        ++Counts.Overloaded;
        break;
    }
    // Each listed verdict adds to one count, and Blocks counts every reading.
    ++Counts.Blocks;
    Counts.LostImpulses += reading.LostImpulses;
    Counts.ExtraImpulses += reading.ExtraImpulses;
    return verdict;
}

RunSummary ReadingTally::Summary(RunSummary summary) {
    summary.Blocks = Counts.Blocks;
    summary.Steady = Counts.Steady;
    summary.Unsteady = Counts.Unsteady;
    summary.Overloaded = Counts.Overloaded;
    summary.LostImpulses = Counts.LostImpulses;
    summary.ExtraImpulses = Counts.ExtraImpulses;
    summary.HasSteadyRpm = !SteadyRpm.empty();
    if (!summary.HasSteadyRpm) {
        return summary;
    }
    const auto [low, high] = std::minmax_element(SteadyRpm.begin(), SteadyRpm.end());
    summary.MinRpm = *low;
    summary.MaxRpm = *high;
    // For readings 3000, 1000, 2000 and 4000, middle is 2: nth_element places 3000 there, the
    // largest value before it is 2000, and the median is 2500.
    const std::size_t middle = SteadyRpm.size() / 2;
    std::nth_element(SteadyRpm.begin(), SteadyRpm.begin() + static_cast<std::ptrdiff_t>(middle),
                     SteadyRpm.end());
    const double upper = SteadyRpm[middle];
    if (SteadyRpm.size() % 2 == 1) {
        summary.MedianRpm = upper;
    } else {
        // After nth_element everything before the middle is no larger than it.
        const double lower = *std::max_element(
            SteadyRpm.begin(), SteadyRpm.begin() + static_cast<std::ptrdiff_t>(middle));
        summary.MedianRpm = (lower + upper) / 2.0;
    }
    return summary;
}
