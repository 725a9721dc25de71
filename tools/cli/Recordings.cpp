/*
 * Builds what `analyse` and `calibrate` say about a recording: a refusal when its known length is
 * shorter than one block, a one-line description of its format and the channel read, and a note
 * when it holds fewer frames than its header declares. Each function reads only the FileSource's
 * info and frame counts and keeps no state between calls.
 */
#include "tools/cli/Recordings.h"

#include "measure/BlockAnalysis.h"
#include "tools/cli/ExitCodes.h"

#include <cstdio>

namespace {

// Formats a sample count as seconds, such as 16384 at 22050 Hz giving "0.743 s"; a rate of zero or
// less gives "0.000 s" instead of dividing by it.
std::string Seconds(std::int64_t samples, std::int64_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s",
                  rate > 0 ? static_cast<double>(samples) / static_cast<double>(rate) : 0.0);
    return text;
}

} // namespace

void RequireOneBlock(const FileSource& source) {
    const RecordingInfo& info = source.Info();
    const std::int64_t expected = source.ExpectedSamples();
    // A block's length in time: 8192 samples at 22050 Hz, or as long at the source's rate.
    const std::int64_t needed =
        (std::int64_t{kBlockSamples} * source.SampleRate() + kSampleRate - 1) / kSampleRate;
    // A negative expected count passes, so only a known short length is refused; `needed` rounds
    // up, so at 48000 Hz it is 17833 (8192 × 48000 / 22050 is about 17832.9), and at 44100 Hz
    // exactly 16384.
    if (expected < 0 || expected >= needed) {
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  " is too short: %lld samples at %d Hz (%.3f s); the analysis needs at least "
                  "one block of 8192 samples at 22050 Hz (0.372 s)",
                  static_cast<long long>(info.Frames), info.SampleRate,
                  static_cast<double>(info.Frames) / info.SampleRate);
    std::string message = source.Subject() + text;
    const std::int64_t declared = source.DeclaredFrames();
    // The truncation clause is added only when the header declares more frames than the file
    // gives.
    if (declared > info.Frames) {
        message += "; the file is truncated: its header promises " + std::to_string(declared) +
                   " samples (" + Seconds(declared, info.SampleRate) + ")";
    }
    throw CliError(kExitTooShort, message);
}

std::string DescribeRecording(const FileSource& source, std::int32_t channel) {
    const RecordingInfo& info = source.Info();
    std::string text = source.ShortName() + " (" + info.Format + ", " +
                       std::to_string(info.SampleRate) + " Hz, " + std::to_string(info.Channels) +
                       (info.Channels == 1 ? " channel)" : " channels)");
    // The channel is named only when there is more than one to choose from.
    if (info.Channels > 1) {
        text += ", channel " + std::to_string(channel);
    }
    if (source.Resamples()) {
        text += ", resampled to 22050 Hz";
    }
    return text;
}

std::string TruncationNote(const FileSource& source) {
    const std::int64_t missing = source.MissingFrames();
    if (missing <= 0) {
        return {};
    }
    const std::int64_t declared = source.DeclaredFrames();
    const std::int64_t rate = source.Info().SampleRate;
    char text[192];
    // The frames held are the declared count less the missing ones.
    std::snprintf(text, sizeof text,
                  "is truncated: its header promises %lld samples (%.3f s) but the file holds "
                  "%lld (%.3f s)",
                  static_cast<long long>(declared), static_cast<double>(declared) / rate,
                  static_cast<long long>(declared - missing),
                  static_cast<double>(declared - missing) / rate);
    return text;
}
