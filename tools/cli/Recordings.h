// What `analyse` and `calibrate` say alike about a recording. Main thread only.
#pragma once

#include "recording/FileSource.h"

#include <cstdint>
#include <string>

// Refuses a recording whose header promises less than one block's time (8192 samples at
// 22050 Hz, or as long at the rate `source` delivers): CliError(kExitTooShort), saying so too
// when the file is cut off. Call before reading.
void RequireOneBlock(const FileSource& source);

// One line naming the recording, its format, rate and channels, the channel read, and whether it
// was resampled.
std::string DescribeRecording(const FileSource& source, std::int32_t channel);

// "is truncated: ..." when the file holds fewer frames than its header promises, else empty.
// Call once the source has reached its end.
std::string TruncationNote(const FileSource& source);
