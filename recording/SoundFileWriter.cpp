#include "recording/SoundFileWriter.h"

#include "recording/RecordingError.h"
#include "recording/SndfileHandle.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct TypeName {
    const char* Extension;
    SoundFileType Type;
};
constexpr TypeName kTypes[] = {{".wav", SoundFileType::Wav},
                               {".flac", SoundFileType::Flac},
                               {".ogg", SoundFileType::Ogg},
                               {".aiff", SoundFileType::Aiff},
                               {".aif", SoundFileType::Aiff}};

int FormatOf(SoundFileType type) {
    switch (type) {
    case SoundFileType::Wav:
        return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case SoundFileType::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case SoundFileType::Ogg:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFileType::Aiff:
        return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    }
    return 0;
}

RecordingError Unwritable(const std::string& path, const std::string& why) {
    return RecordingError(RecordingErrorKind::OutputUnwritable,
                          "cannot write '" + path + "': " + why);
}

// A file written in place, its descriptor closed when it goes.
class InPlaceFile {
public:
    explicit InPlaceFile(const std::string& path)
        : Fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666)) {
        if (Fd < 0) {
            throw Unwritable(path, std::strerror(errno));
        }
    }
    ~InPlaceFile() { close(Fd); }
    InPlaceFile(const InPlaceFile&) = delete;
    InPlaceFile& operator=(const InPlaceFile&) = delete;

    int Descriptor() const { return Fd; }

private:
    int Fd;
};

} // namespace

std::optional<SoundFileType> SoundFileTypeOf(const std::string& path) {
    const auto dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') {
        return SoundFileType::Wav; // a name that asks for nothing gets the plainest
    }
    std::string extension = path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const TypeName& type : kTypes) {
        if (extension == type.Extension) {
            return type.Type;
        }
    }
    return std::nullopt;
}

std::string UnwritableTypeMessage(const std::string& path) {
    return "cannot write '" + path +
           "': sound files are written as WAV (.wav, or a name without extension), FLAC "
           "(.flac), Ogg Vorbis (.ogg) or AIFF (.aiff, .aif), as the name ends";
}

// Members in the order they depend on each other: libsndfile's handle goes before the file it
// writes.
struct SoundFileWriter::Impl {
    std::string Path;
    Commit Mode;
    std::optional<AtomicOutputFile> Atomic;
    std::optional<InPlaceFile> InPlace;
    SndfileHandle Sound;

    [[noreturn]] void Failed(const std::string& why) {
        // The temporary of an unfinished AtEnd file goes with the object.
        throw Unwritable(Path, why);
    }
};

SoundFileWriter::SoundFileWriter(std::string path, std::int32_t sampleRate, std::int32_t channels,
                                 Commit commit)
    : Self(std::make_unique<Impl>()) {
    Impl& s = *Self;
    s.Path = std::move(path);
    s.Mode = commit;
    const std::optional<SoundFileType> type = SoundFileTypeOf(s.Path);
    if (!type) {
        throw RecordingError(RecordingErrorKind::OutputUnwritable, UnwritableTypeMessage(s.Path));
    }
    const bool updatable = *type == SoundFileType::Wav || *type == SoundFileType::Aiff;
    if (commit == Commit::AsItGoes && !updatable) {
        throw Unwritable(s.Path, "only WAV and AIFF files can be kept complete while they are "
                                 "written; name it .wav, .aiff or .aif");
    }
    int fd = -1;
    if (commit == Commit::AtEnd) {
        fd = s.Atomic.emplace(s.Path).Descriptor();
    } else {
        fd = s.InPlace.emplace(s.Path).Descriptor();
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = FormatOf(*type);
    // libsndfile writes through our descriptor, so the file stays ours to rename or remove.
    s.Sound.reset(sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE));
    if (!s.Sound) {
        s.Failed(sf_strerror(nullptr));
    }
    if (commit == Commit::AsItGoes) {
        // After every write, not on a timer: a write here is a whole chunk of input, and the
        // header costs two small writes beside it.
        sf_command(s.Sound.get(), SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    }
}

SoundFileWriter::~SoundFileWriter() = default;

void SoundFileWriter::Append(std::span<const std::int16_t> samples) {
    Impl& s = *Self;
    const auto wanted = static_cast<sf_count_t>(samples.size());
    if (sf_write_short(s.Sound.get(), samples.data(), wanted) != wanted) {
        s.Failed(sf_strerror(s.Sound.get()));
    }
}

void SoundFileWriter::Finish() {
    Impl& s = *Self;
    // Closing writes the final lengths into the header; only then is the file complete.
    if (sf_close(s.Sound.release()) != 0) {
        s.Failed("finishing the WAV header failed");
    }
    if (s.Atomic) {
        s.Atomic->Commit();
    }
}

const std::string& SoundFileWriter::Path() const {
    return Self->Path;
}
