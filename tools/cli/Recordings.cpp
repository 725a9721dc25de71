#include "tools/cli/Recordings.h"

#include <cstdio>

std::string DescribeRecording(const FileSource& source, std::int32_t channel) {
    const RecordingInfo& info = source.Info();
    std::string text = source.ShortName() + " (" + info.Format + ", " +
                       std::to_string(info.SampleRate) + " Hz, " + std::to_string(info.Channels) +
                       (info.Channels == 1 ? " channel)" : " channels)");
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
    std::snprintf(text, sizeof text,
                  "is truncated: its header promises %lld samples (%.3f s) but the file holds "
                  "%lld (%.3f s)",
                  static_cast<long long>(declared), static_cast<double>(declared) / rate,
                  static_cast<long long>(declared - missing),
                  static_cast<double>(declared - missing) / rate);
    return text;
}
