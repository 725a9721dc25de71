// One face for both analyses: the block method streams the window's analysis unchanged, either
// method refuses settings outside their ranges, and the samples an input's end leaves without a
// reading are counted as the summary reports them.
#include "measure/Analysis.h"
#include "measure/SettingRange.h"
#include "signal/TestSignal.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

namespace {

// Builds a band-limited square pulse train with light noise at the given frequency, exactly
// `samples` long; the sample rate and everything not set here stay at the generator's defaults.
std::vector<std::int16_t> Signal(double frequencyHz, std::size_t samples) {
    PulseTrainSettings settings;
    settings.FrequencyHz = frequencyHz;
    settings.Shape = PulseShape::Square;
    settings.BandLimited = true;
    settings.NoiseSigma = 100.0;
    std::vector<std::int16_t> out(samples);
    PulseTrainGenerator(settings).Generate(out);
    return out;
}

// Feeds the samples to a fresh Analysis in pieces of `chunk` samples and keeps the readings in the
// order they are reported. Example: 41260 samples in chunks of 20000 go in as 20000, 20000 and
// 1260. The chunk must be above zero, or `at` never advances.
std::vector<Reading> Read(const AnalysisSettings& settings, std::span<const std::int16_t> samples,
                          std::size_t chunk) {
    Analysis analysis(settings);
    std::vector<Reading> readings;
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        // std::min shortens the last piece so the subspan never runs past the end of the samples.
        analysis.FeedAll(samples.subspan(at, std::min(chunk, samples.size() - at)),
                         [&](const Reading& reading) { readings.push_back(reading); });
    }
    return readings;
}

// The cases show how the fields read: the third field set excludes the low end ("more than"), the
// fourth excludes the high end ("less than"), and a high end at the largest double leaves the
// upper bound out of the words.
TEST(SettingRange, SaysItsRangeAsPeopleDo) {
    struct Case {
        SettingRange<double> Range;
        const char* Unit;
        const char* Words;
    };
    const double most = std::numeric_limits<double>::max();
    for (const Case& c :
         {Case{{0.01, 86400.0}, "seconds", "from 0.01 to 86400 seconds"},
          Case{{-100000.0, 100000.0}, "", "from -100000 to 100000"},
          Case{{0.0, most, true}, "", "more than 0"}, Case{{0.0, most}, "", "0 or more"},
          Case{{0.0, 1.0, false, true}, "", "0 or more and less than 1"},
          Case{{0.0, 86400.0, true}, "", "more than 0 and at most 86400"}}) {
        EXPECT_EQ(RangeWords(c.Range, c.Unit), c.Words);
    }
    // NaN is outside every range, an excluded low end rejects the value itself, and an included
    // high end accepts it.
    EXPECT_FALSE((SettingRange<double>{0.0, 1.0}.Holds(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_FALSE((SettingRange<double>{0.0, 1.0, true}.Holds(0.0)));
    EXPECT_TRUE((SettingRange<double>{0.0, 1.0}.Holds(1.0)));
    // An integer range whose high end is the type's maximum reads as having no upper bound, and
    // without a unit the words end at the number.
    EXPECT_EQ(RangeWords(SettingRange<std::int32_t>{1, std::numeric_limits<std::int32_t>::max()}),
              "1 or more");
}

// 5 blocks plus 300 samples give exactly five readings, because the 300 trailing samples never
// complete a block. The chunk sizes cut the block boundaries at different places, and every
// reading must still equal what AnalyseBlock gives on the same block, compared exactly, doubles
// included.
TEST(BlockMethod, GivesTheWindowsReadingOfEachBlockWhateverTheChunks) {
    const std::vector<std::int16_t> samples = Signal(47.3, 5 * kBlockSamples + 300);
    AnalysisSettings settings;
    settings.Signal.ImpulsesPerRevolution = 2;
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{700}, std::size_t{8192}, std::size_t{20000}}) {
        SCOPED_TRACE(chunk);
        const std::vector<Reading> readings = Read(settings, samples, chunk);
        ASSERT_EQ(readings.size(), 5u);
        for (std::size_t k = 0; k < readings.size(); ++k) {
            SampleBlock block;
            // Block k starts at k * kBlockSamples, and its reading must carry the zero-based index
            // k.
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(k * kBlockSamples),
                        kBlockSamples, block.begin());
            const BlockReading expected = AnalyseBlock(block, 2);
            EXPECT_EQ(readings[k].Index, static_cast<std::int64_t>(k));
            EXPECT_EQ(readings[k].Rpm, expected.Rpm);
            EXPECT_EQ(readings[k].FrequencyHz, expected.Frequency);
            EXPECT_EQ(readings[k].Steady, expected.Stable);
            EXPECT_EQ(readings[k].Periods, expected.Periods);
            EXPECT_EQ(readings[k].FullRms, expected.FullRms);
            EXPECT_EQ(readings[k].MidRms, expected.MidRms);
            // Every block with a reading here gets a Steady or Unsteady verdict, chosen only by
            // the block's own stability flag.
            EXPECT_EQ(VerdictOf(readings[k]),
                      expected.Stable ? Verdict::Steady : Verdict::Unsteady);
        }
    }
}

// One block of zeros still produces one reading, and its verdict is None rather than a speed.
TEST(BlockMethod, SilenceHasNoSpeedAndAClockCorrectionMovesTheSpeed) {
    AnalysisSettings settings;
    const std::vector<std::int16_t> silence(kBlockSamples, 0);
    const std::vector<Reading> quiet = Read(settings, silence, silence.size());
    ASSERT_EQ(quiet.size(), 1u);
    EXPECT_EQ(VerdictOf(quiet[0]), Verdict::None);

    const std::vector<std::int16_t> samples = Signal(50.0, kBlockSamples);
    const Reading plain = Read(settings, samples, samples.size()).at(0);
    // A clock correction of 1000 ppm must scale the frequency by 1 + 1000e-6 = 1.001, so the ratio
    // to the uncorrected reading is checked to within 1e-6.
    settings.Signal.ClockPpm = 1000.0;
    const Reading corrected = Read(settings, samples, samples.size()).at(0);
    EXPECT_NEAR(corrected.FrequencyHz / plain.FrequencyHz, 1.001, 1e-6);
}

// Which settings are accepted depends on the method: the same impulse count that the tracker
// refuses is accepted by the block method.
TEST(Analysis, RefusesSettingsOutsideTheMethodsRanges) {
    AnalysisSettings block;
    block.Signal.SampleRate = 48000; // the block method reads 22050 Hz only
    EXPECT_THROW(Analysis{block}, std::invalid_argument);
    AnalysisSettings tracker;
    tracker.Method = AnalysisMethod::Tracker;
    tracker.Signal.ImpulsesPerRevolution = 5000;
    EXPECT_THROW(Analysis{tracker}, std::invalid_argument);
    // Back to the defaults, so that the impulse count is the only setting that differs from a
    // valid set.
    block = AnalysisSettings{};
    block.Signal.ImpulsesPerRevolution = 5000; // the window's analysis takes any count
    EXPECT_NO_THROW(Analysis{block});
}

// Three whole blocks plus 1234 samples: both methods report three readings, count every sample
// fed, and leave exactly the 1234 trailing samples without a reading.
TEST(Analysis, CountsTheSamplesAnInputsEndLeavesWithoutAReading) {
    const std::vector<std::int16_t> samples = Signal(50.0, 3 * kBlockSamples + 1234);
    for (const AnalysisMethod method : {AnalysisMethod::Block, AnalysisMethod::Tracker}) {
        AnalysisSettings settings;
        settings.Method = method;
        Analysis analysis(settings);
        std::int64_t readings = 0;
        analysis.FeedAll(samples, [&](const Reading&) { ++readings; });
        EXPECT_EQ(readings, 3);
        EXPECT_EQ(analysis.SamplesFed(), static_cast<std::int64_t>(samples.size()));
        EXPECT_EQ(analysis.SamplesWithoutReading(), 1234);
    }
}

} // namespace
