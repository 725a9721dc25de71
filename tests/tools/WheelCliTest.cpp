// Every impulse accounted for, through the companion: toothed wheels read with --wheel (the
// shaft's RPM, the teeth's rate, whole revolutions between gaps), a pulse sensor that misses or
// adds impulses never gives a wrong row marked steady, and the lost and extra impulses are
// counted in their columns and the summary.

#include "tests/tools/CliTestSupport.h"

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Wheels = CliTest;

// Parses one CSV cell as a double. row.at throws std::out_of_range for a missing column, and
// std::stod throws on an empty or non-numeric cell such as '-', so a bad cell fails the test
// instead of reading as zero.
double Number(const CsvRow& row, const char* column) {
    return std::stod(row.at(column));
}

// One wheel run. Generate and Analyse are appended after the fixed command words. Rpm and
// TeethPerRevolution give the expected shaft speed and tooth rate, and BoundPpm is the relative
// tolerance applied to both.
struct WheelCase {
    std::string Name;
    std::vector<std::string> Generate; // after the file name
    std::vector<std::string> Analyse;  // after the file name
    double Rpm;
    double TeethPerRevolution;
    double BoundPpm; // every row from 2 s on
};

// Joins CliTest's temporary paths and RunCliInProcess with a WheelCase parameter, so each instance
// below runs the same test body.
class WheelSignals : public CliTest, public testing::WithParamInterface<WheelCase> {};

TEST_P(WheelSignals, ReadTheShaftsSpeedWithEveryToothCounted) {
    const WheelCase& c = GetParam();
    const std::string wav = Path("wheel.wav").string();
    // The fixed part of every case: a band-limited VR wave with 30 noise for 8 s. A case's own
    // options come after these and can add to them.
    std::vector<std::string> generate = {"generate", wav,  "--shape",   "vr", "--band-limited",
                                         "--noise",  "30", "--seconds", "8"};
    generate.insert(generate.end(), c.Generate.begin(), c.Generate.end());
    const CliResult generated = RunCliInProcess(generate);
    ASSERT_EQ(generated.ExitCode, 0) << generated.Err;

    std::vector<std::string> analyse = {"analyse", wav, "--format", "csv"};
    analyse.insert(analyse.end(), c.Analyse.begin(), c.Analyse.end());
    const CliResult result = RunCliInProcess(analyse);
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const std::vector<CsvRow> rows = ParseCsv(result.Out);
    // The base generate options are 8 s, and the tracker gives one row per 8192/22050 s (about
    // 0.3715 s). 8 / 0.3715 ≈ 21.5, so 21 whole rows, and the partial tail is no row.
    ASSERT_EQ(rows.size(), 21u);
    int judged = 0;
    for (const CsvRow& row : rows) {
        // Each failure names the row's start time, so a bad row can be found among the 21.
        SCOPED_TRACE(row.at("start_s"));
        EXPECT_EQ(row.at("lost"), "0");
        EXPECT_EQ(row.at("extra"), "0");
        EXPECT_EQ(row.at("overload"), "false") << "a VR wave's clipping moves no zero crossing";
        // Lost, extra and overload are checked on every row, but steadiness and speed only from 2
        // s on, while the tracker settles. Rows start at k × 0.3715 s, so k = 6 (2.229 s) through
        // k = 20 are judged, which is 15 rows.
        if (Number(row, "start_s") < 2.0) {
            continue;
        }
        ++judged;
        EXPECT_EQ(row.at("steady"), "true");
        // At 1500 RPM and 50 ppm the allowed error is 1500 × 50e-6 = 0.075 RPM.
        EXPECT_NEAR(Number(row, "rpm"), c.Rpm, c.Rpm * c.BoundPpm * 1e-6);
        // The tooth rate counts only the teeth present. For 60-2 at 1500 RPM that is 1500 × 58 /
        // 60 = 1450 Hz, allowed to be 0.0725 Hz off.
        EXPECT_NEAR(Number(row, "frequency_hz"), c.Rpm * c.TeethPerRevolution / 60.0,
                    c.Rpm * c.TeethPerRevolution / 60.0 * c.BoundPpm * 1e-6);
    }
    EXPECT_EQ(judged, 15);
}

// Three cases: a 60-2 wheel; a 36-1 wheel at 10 kHz, overdriven at amplitude 20000 with spikes and
// wander; and a 24-tooth gear with no gap, read with --ppr and --sensor vr. The lambda makes each
// case's Name its test name.
INSTANTIATE_TEST_SUITE_P(Cli, WheelSignals,
                         testing::Values(WheelCase{"Wheel60Minus2",
                                                   {"--wheel", "60-2", "--rpm", "1500"},
                                                   {"--wheel", "60-2"},
                                                   1500.0,
                                                   58.0,
                                                   50.0},
                                         WheelCase{"Wheel36Minus1At10kHzClippingWithSpikes",
                                                   {"--wheel", "36-1", "--rpm", "3000", "--rate",
                                                    "10000", "--amplitude", "20000", "--spikes",
                                                    "20", "--spike-height", "8000", "--wander",
                                                    "0.2"},
                                                   {"--wheel", "36-1"},
                                                   3000.0,
                                                   35.0,
                                                   50.0},
                                         WheelCase{"GearWithoutAGapAsImpulsesPerRevolution",
                                                   {"--ppr", "24", "--rpm", "2000"},
                                                   {"--ppr", "24", "--sensor", "vr"},
                                                   2000.0,
                                                   24.0,
                                                   50.0}),
                         [](const auto& info) { return info.param.Name; });

// Table output of a short 60-2 recording at 900 RPM. The summary must name the wheel with its
// present-tooth count and report no lost or extra impulses.
TEST_F(Wheels, TheSummaryNamesTheWheelAndCountsTheImpulses) {
    const std::string wav = Path("wheel.wav").string();
    ASSERT_EQ(RunCliInProcess({"generate", wav, "--shape", "vr", "--wheel", "60-2", "--rpm", "900",
                               "--seconds", "3", "--band-limited"})
                  .ExitCode,
              0);
    const CliResult result = RunCliInProcess({"analyse", wav, "--wheel", "60-2"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    // The leading and trailing newlines make the whole summary line match, not just a fragment of
    // one.
    EXPECT_NE(result.Out.find("\nwheel:     60-2, 58 teeth a revolution, VR sensor\n"),
              std::string::npos)
        << result.Out;
    EXPECT_NE(result.Out.find("\nimpulses lost: 0, extra: 0\n"), std::string::npos) << result.Out;
}

TEST_F(Wheels, AMissedOrExtraImpulseIsNeverAWrongSteadyRow) {
    // A 1200 RPM pulse train, one impulse a revolution, with a dirty strip (a missed impulse)
    // or a bouncing contact (an extra one) now and then; at 1 and 3 impulses a revolution.
    struct Case {
        const char* Fault;
        const char* Every;
        const char* Ppr;
        const char* Column;
    };
    // Each case pairs a fault option and its spacing with the impulse count per revolution and the
    // CSV column that should count the fault.
    for (const Case c :
         {Case{"--miss-every", "37", "1", "lost"}, Case{"--extra-every", "37", "1", "extra"},
          Case{"--miss-every", "50", "3", "lost"}, Case{"--extra-every", "50", "3", "extra"}}) {
        SCOPED_TRACE(std::string(c.Fault) + " at " + c.Ppr + " impulses a revolution");
        // Every case writes the same file name, and each generate run replaces the previous
        // recording.
        const std::string wav = Path("faulty.wav").string();
        const CliResult generated = RunCliInProcess(
            {"generate", wav, "--shape", "pulse", "--duty", "0.2", "--rpm", "1200", "--ppr", c.Ppr,
             "--seconds", "30", "--band-limited", "--noise", "30", c.Fault, c.Every});
        ASSERT_EQ(generated.ExitCode, 0) << generated.Err;
        const CliResult result = RunCliInProcess(
            {"analyse", wav, "--method", "tracker", "--ppr", c.Ppr, "--format", "csv"});
        ASSERT_EQ(result.ExitCode, 0) << result.Err;
        std::int64_t counted = 0;
        int steady = 0;
        for (const CsvRow& row : ParseCsv(result.Out)) {
            // Sums the fault column over all rows to compare with the summary below. stoll would
            // throw on an empty or '-' cell, and the tracker fills these columns.
            counted += std::stoll(row.at(c.Column));
            if (row.at("steady") == "true") {
                ++steady;
                // Any row marked steady must be within 1200 × 100e-6 = 0.12 RPM, so a fault may
                // clear steadiness but never leave a wrong steady speed.
                EXPECT_NEAR(Number(row, "rpm"), 1200.0, 1200.0 * 100e-6)
                    << "a steady row at " << row.at("start_s") << " s";
            }
        }
        EXPECT_GT(counted, 5) << "the faults are counted";
        // 30 s gives about 80 rows (30 / 0.3715), and more than 40 must stay steady between
        // faults.
        EXPECT_GT(steady, 40) << "the rows between faults stay steady";
        const CliResult table =
            RunCliInProcess({"analyse", wav, "--method", "tracker", "--ppr", c.Ppr});
        // For a lost case the table summary's lost count must equal the CSV total. For an extra
        // case, lost must be 0. The text after "extra: " is not compared.
        const std::string summary =
            std::string("impulses lost: ") +
            (c.Column == std::string("lost") ? std::to_string(counted) : std::string("0")) +
            ", extra: ";
        EXPECT_NE(table.Out.find(summary), std::string::npos) << table.Out;
    }
}

// Every case is a usage error: exit code 2, with the quoted fragment somewhere in stderr. One
// valid recording serves all the analyse cases.
TEST_F(Wheels, BadWheelOptionsAreUsageErrors) {
    const std::string wav = Path("ok.wav").string();
    ASSERT_EQ(RunCliInProcess({"generate", wav, "--rpm", "600", "--seconds", "1"}).ExitCode, 0);
    struct Case {
        std::vector<std::string> Args;
        std::string Says;
    };
    const std::vector<Case> cases = {
        {{"analyse", wav, "--wheel", "60"}, "'60' is not a wheel"},
        {{"analyse", wav, "--wheel", "60-59"}, "--wheel: must have from 3 to 4096"},
        {{"analyse", wav, "--wheel", "60-2", "--method", "block"}, "use --method tracker"},
        {{"analyse", wav, "--wheel", "60-2", "--ppr", "58"}, "leave out --ppr"},
        {{"analyse", wav, "--sensor", "hall"}, "not one of pulse, vr"},
        {{"listen", "--wheel", "x-y"}, "is not a wheel"},
        {{"generate", wav, "--rpm", "600", "--wheel", "60-2"}, "add --shape vr"},
        {{"generate", wav, "--rpm", "600", "--shape", "vr", "--wheel", "60-2", "--ppr", "4"},
         "leave out --ppr"},
        {{"generate", wav, "--rpm", "600", "--miss-every", "10"}, "--shape square or pulse"},
        {{"generate", wav, "--rpm", "600", "--shape", "vr", "--ripple", "0.9"}, "from 0 to 0.5"},
    };
    for (const Case& c : cases) {
        const CliResult result = RunCliInProcess(c.Args);
        // The trace shows the command and its last two arguments, which hold the offending option
        // and value in every case above.
        SCOPED_TRACE(c.Args.front() + " " + c.Args[c.Args.size() - 2] + " " + c.Args.back());
        EXPECT_EQ(result.ExitCode, 2) << result.Err;
        EXPECT_NE(result.Err.find(c.Says), std::string::npos) << result.Err;
    }
}

} // namespace
