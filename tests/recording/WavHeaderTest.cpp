// The WAV header probe reads what a header declares from its bytes alone, whatever they hold:
// the figures that name a damaged header or a cut-off file, and nothing from bytes it was not
// given.

#include "recording/WavHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the string's characters with no terminator, so a four-letter chunk id such as "RIFF" or
// "fmt " adds exactly four bytes.
void Put(Bytes& bytes, const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}
// Writes the low 16 bits little-endian, low byte first; the casts drop any bits above 16. For
// 0x1234 it appends 0x34 and then 0x12.
void Put16(Bytes& bytes, std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}
// Writes a little-endian 32-bit value as two 16-bit halves, low half first: 44100 (0x0000AC44)
// becomes 44 AC 00 00.
void Put32(Bytes& bytes, std::uint32_t value) {
    Put16(bytes, value & 0xFFFF);
    Put16(bytes, value >> 16);
}

// A chunk with its header; `size` is what the header declares, `body` what follows.
void Chunk(Bytes& bytes, const std::string& id, std::uint32_t size, const Bytes& body = {}) {
    Put(bytes, id);
    // The declared size is written as given and never checked against the body, so cases can
    // declare sizes the bytes do not bear out. No pad byte is added for odd sizes, so callers
    // append it themselves.
    Put32(bytes, size);
    bytes.insert(bytes.end(), body.begin(), body.end());
}

// Builds the 16-byte body of a PCM fmt chunk in this order: format tag 1, channels, sample rate,
// byte rate, block align and bits per sample. For Fmt(2, 44100) the block align is 2 * 16 / 8 = 4
// and the byte rate is 176400.
Bytes Fmt(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits = 16) {
    Bytes body;
    // With zero channels the block align comes out 0, which the case with impossible figures
    // relies on.
    const std::uint32_t align = channels * bits / 8;
    Put16(body, 1);
    Put16(body, channels);
    Put32(body, rate);
    Put32(body, rate * align);
    Put16(body, align);
    Put16(body, bits);
    return body;
}

// Writes the 12-byte RIFF header: the id, the size field and the form type.
Bytes Riff(std::uint32_t declaredBytes, const std::string& form = "WAVE") {
    Bytes bytes;
    Put(bytes, "RIFF");
    // The RIFF size field counts everything after itself, so it is the file length less the 8
    // bytes of id and size: Riff(1044) stores 1036.
    Put32(bytes, declaredBytes - 8);
    Put(bytes, form);
    return bytes;
}

// The canonical header of a 16-bit file: RIFF, fmt, data of `dataBytes`.
Bytes Canonical(std::uint32_t channels, std::uint32_t rate, std::uint32_t dataBytes) {
    // 44 = 12 bytes of RIFF header + 8 + 16 for the fmt chunk + 8 for the data chunk's header, so
    // the declared length is 44 plus the data.
    Bytes bytes = Riff(44 + dataBytes);
    Chunk(bytes, "fmt ", 16, Fmt(channels, rate));
    // Only the data chunk's header is written and no sample bytes follow, so the input ends where
    // the samples would start.
    Chunk(bytes, "data", dataBytes);
    return bytes;
}

// Name becomes the test's suffix through the naming lambda at the instantiation, so each must be
// distinct and made of letters and digits.
struct ProbeCase {
    const char* Name;
    Bytes Input;
    WavHeader Expected;
};

// Spells out an expected result. DataReached is left as a default WavHeader holds it, and Reached
// sets it.
WavHeader Header(bool riff, std::int64_t riffBytes, bool found, std::int64_t channels,
                 std::int64_t rate, std::int64_t frames, bool streamingSize = false) {
    WavHeader header;
    header.Riff = riff;
    header.RiffBytes = riffBytes;
    header.Found = found;
    header.Channels = channels;
    header.SampleRate = rate;
    header.DataFrames = frames;
    header.StreamingSize = streamingSize;
    return header;
}

// The same, with the data chunk's header reached.
WavHeader Reached(WavHeader header) {
    header.DataReached = true;
    return header;
}

std::vector<ProbeCase> Cases() {
    std::vector<ProbeCase> cases;
    // 44100 data bytes over a block align of 2 give 22050 frames; the RIFF length is 44 + 44100 =
    // 44144.
    cases.push_back({"MonoFile", Canonical(1, 22050, 44100),
                     Reached(Header(true, 44144, true, 1, 22050, 22050))});
    // Two 16-bit channels make a block align of 4, so 40000 bytes are 10000 frames, not 20000.
    cases.push_back({"StereoFramesCountBothChannels", Canonical(2, 44100, 40000),
                     Reached(Header(true, 40044, true, 2, 44100, 10000))});
    // Zero channels give a block align of 0, so frames stay unknown (-1) while channels and rate
    // are echoed as stored.
    cases.push_back({"ImpossibleFiguresAreReportedAsDeclared", Canonical(0, 4000000000u, 100),
                     Reached(Header(true, 144, true, 0, 4000000000, -1))});
    // A zero data size is taken as an unknown length rather than as zero frames.
    cases.push_back({"DataSizeZeroIsUnknown", Canonical(1, 22050, 0),
                     Reached(Header(true, 44, true, 1, 22050, -1))});
    {
        Bytes bytes = Canonical(1, 22050, 0);
        // Bytes 40..43 are the data chunk's size field (RIFF header 12, fmt chunk 24, data id 4).
        // The RIFF size still declares 44.
        bytes[40] = bytes[41] = bytes[42] = bytes[43] = 0xFF;
        cases.push_back(
            {"DataSizeAllOnesIsUnknown", bytes, Reached(Header(true, 44, true, 1, 22050, -1))});
    }
    // The headers arecord and sox write to a pipe (their bytes as captured).
    cases.push_back({"ArecordOnAPipe", Canonical(1, 44100, 0x80000000u),
                     Reached(Header(true, 0x80000000ll + 44, true, 1, 44100, 0x40000000, true))});
    // 0x7FFFF000 bytes over a block align of 2 give 0x3FFFF800 frames, and the size is flagged as
    // one written for a stream of unknown length.
    cases.push_back({"SoxOnAPipe", Canonical(1, 22050, 0x7FFFF000u),
                     Reached(Header(true, 0x7FFFF000ll + 44, true, 1, 22050, 0x3FFFF800, true))});
    // Two bytes below the size in the case before, the figure is taken as a real length: frames
    // are counted and StreamingSize stays false.
    cases.push_back({"JustBelowTheStreamingSizeIsAPromise", Canonical(1, 22050, 0x7FFFEFFEu),
                     Reached(Header(true, 0x7FFFEFFEll + 44, true, 1, 22050, 0x3FFFF7FF))});
    // The first four bytes are not "RIFF", so nothing is read: every flag is false, the figures
    // are zero and frames are -1.
    cases.push_back({"NotRiff", Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 34, 1, 2, 3, 4, 5},
                     Header(false, 0, false, 0, 0, -1)});
    // A RIFF header whose form is not "WAVE" counts as no RIFF at all: Riff is false and RiffBytes
    // is 0.
    cases.push_back({"RiffButNotWave", Riff(12, "AVI "), Header(false, 0, false, 0, 0, -1)});
    // Ten bytes, two short of the RIFF header, with the form type cut after "WA".
    cases.push_back({"ShorterThanTheRiffHeader", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A'},
                     Header(false, 0, false, 0, 0, -1)});
    {
        // The LIST chunk declares 5 bytes and six follow. Skipping only the declared 5 would leave
        // the probe one byte off the fmt id. The data's 800 bytes are 400 mono frames.
        Bytes bytes = Riff(1000);
        Chunk(bytes, "LIST", 5, Bytes{1, 2, 3, 4, 5, 0}); // odd: one pad byte follows
        Chunk(bytes, "fmt ", 16, Fmt(1, 8000));
        Chunk(bytes, "data", 800);
        cases.push_back(
            {"OddChunkIsPaddedToEven", bytes, Reached(Header(true, 1000, true, 1, 8000, 400))});
    }
    {
        Bytes bytes = Riff(1000);
        // An 18-byte fmt body holds the 16 standard bytes and two more. All 18 must be skipped to
        // land on the data chunk, whose 960 bytes are 480 frames.
        Chunk(bytes, "fmt ", 18, [] {
            Bytes body = Fmt(1, 48000);
            body.insert(body.end(), {0, 0});
            return body;
        }());
        Chunk(bytes, "data", 960);
        cases.push_back({"LongerFmtChunkIsSkippedWhole", bytes,
                         Reached(Header(true, 1000, true, 1, 48000, 480))});
    }
    {
        Bytes bytes = Riff(100);
        // An fmt chunk shorter than 16 bytes ends the probe with the format not found and the data
        // chunk not reported as reached.
        Chunk(bytes, "fmt ", 14, Bytes(14, 1));
        Chunk(bytes, "data", 50);
        cases.push_back({"FmtTooShortIsNoHeader", bytes, Header(true, 100, false, 0, 0, -1)});
    }
    {
        // A data chunk before any fmt chunk is reached but ends the probe, so the fmt chunk after
        // it is never read and Found stays false.
        Bytes bytes = Riff(100);
        Chunk(bytes, "data", 50);
        Chunk(bytes, "fmt ", 16, Fmt(1, 22050));
        cases.push_back(
            {"DataBeforeFmtEndsTheProbe", bytes, Reached(Header(true, 100, false, 0, 0, -1))});
    }
    {
        Bytes bytes = Canonical(1, 22050, 1000);
        // Bytes 20..35 hold the fmt body, so a 30-byte input stops inside it; the intact RIFF
        // header still gives 1044.
        bytes.resize(30); // cut inside the fmt chunk
        cases.push_back({"CutInsideFmt", bytes, Header(true, 1044, false, 0, 0, -1)});
    }
    {
        Bytes bytes = Canonical(1, 22050, 1000);
        // The data id at 36..39 survives but its size field does not. The format is found, frames
        // are unknown and the data chunk counts as not reached.
        bytes.resize(40); // the data chunk's size is missing
        cases.push_back({"CutInsideDataHeader", bytes, Header(true, 1044, true, 1, 22050, -1)});
    }
    {
        Bytes bytes = Riff(100);
        Chunk(bytes, "fmt ", 16, Fmt(1, 22050));
        // Skipping this chunk's declared body goes beyond the input's end, so the probe ends
        // without reaching data and must not read past the given bytes.
        Chunk(bytes, "JUNK", 0xFFFFFFF0u); // skips far past the bytes
        Chunk(bytes, "data", 100);
        cases.push_back({"HugeChunkSkipsPastTheEnd", bytes, Header(true, 100, true, 1, 22050, -1)});
    }
    {
        Bytes bytes = Canonical(1, 22050, 1000);
        // Bytes 32..33 are the block align in the fmt body, which starts at byte 20. With an align
        // of 0 no frame count is made.
        bytes[32] = bytes[33] = 0; // block align 0
        cases.push_back({"ZeroBlockAlignLeavesFramesUnknown", bytes,
                         Reached(Header(true, 1044, true, 1, 22050, -1))});
    }
    {
        Bytes bytes = Riff(100000);
        Chunk(bytes, "fmt ", 16, Fmt(1, 22050));
        // 5000 empty chunks make 40000 bytes of 8-byte headers before the data chunk. The probe is
        // expected to stop walking before it has read them all and to leave the data chunk
        // unreached.
        for (int i = 0; i < 5000; ++i) {
            Chunk(bytes, "pad ", 0);
        }
        Chunk(bytes, "data", 100);
        cases.push_back(
            {"CountlessEmptyChunksAreNotAllRead", bytes, Header(true, 100000, true, 1, 22050, -1)});
    }
    return cases;
}

class WavHeaderProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(WavHeaderProbe, ReadsWhatTheHeaderDeclares) {
    const ProbeCase& c = GetParam();
    // A copy of exactly its size, so reading past the given bytes shows under the sanitizers.
    const std::vector<std::uint8_t> bytes = c.Input;
    const WavHeader header = ProbeWavHeader(bytes);
    // Each field is compared on its own, so a failure names the figure that differs.
    EXPECT_EQ(header.Riff, c.Expected.Riff);
    EXPECT_EQ(header.RiffBytes, c.Expected.RiffBytes);
    EXPECT_EQ(header.Found, c.Expected.Found);
    EXPECT_EQ(header.Channels, c.Expected.Channels);
    EXPECT_EQ(header.SampleRate, c.Expected.SampleRate);
    EXPECT_EQ(header.DataFrames, c.Expected.DataFrames);
    EXPECT_EQ(header.StreamingSize, c.Expected.StreamingSize);
    EXPECT_EQ(header.DataReached, c.Expected.DataReached);
}

// The lambda names each instance after its case, as in
// Headers/WavHeaderProbe.ReadsWhatTheHeaderDeclares/MonoFile.
INSTANTIATE_TEST_SUITE_P(Headers, WavHeaderProbe, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
