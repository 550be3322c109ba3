// Loudness tags written into a file in place, without touching its sound:
// ReplayGain 2.0 (reference -18 LUFS) in MP3, FLAC, Ogg Vorbis and M4A,
// and for Opus the R128 gains of RFC 7845 (reference -23 LUFS, relative to
// the header's output gain). Players apply them at playback.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sonavel::tags {

inline constexpr const char* TRACK_GAIN = "REPLAYGAIN_TRACK_GAIN";
inline constexpr const char* TRACK_PEAK = "REPLAYGAIN_TRACK_PEAK";
inline constexpr const char* ALBUM_GAIN = "REPLAYGAIN_ALBUM_GAIN";
inline constexpr const char* ALBUM_PEAK = "REPLAYGAIN_ALBUM_PEAK";
inline constexpr const char* R128_TRACK_GAIN = "R128_TRACK_GAIN";
inline constexpr const char* R128_ALBUM_GAIN = "R128_ALBUM_GAIN";

// What the meter read, as a player hears the file (an Opus file's header
// gain included, since its decoder applies it).
struct LoudnessFigures {
    double track_lufs = 0;
    double track_peak_dbtp = 0;  // the true peak
    std::optional<double> album_lufs;
    std::optional<double> album_peak_dbtp;
};

// Tag names with their values as stored, in the order they are written.
using TagList = std::vector<std::pair<std::string, std::string>>;

enum class TagScheme {
    replaygain,  // REPLAYGAIN_* with gains in dB and linear peaks
    r128,        // Opus: R128_*_GAIN, Q7.8 integers, no peaks
};

// Whether the file is an Ogg Opus file: the first packet of its first page
// is the codec's identification header, "OpusHead" (RFC 7845, section 3).
bool is_opus(const std::string& path);

// The scheme the file's kind takes, or why it takes none (an ADTS .aac has
// no place for tags, players read none in WAV, videos are not tagged).
std::variant<TagScheme, std::string> scheme_for(const std::string& path);

// The tags `figures` become in `scheme`: "-6.54 dB" and "0.944061" for
// ReplayGain, "-1234" for R128.
TagList tags_for(TagScheme scheme, const LoudnessFigures& figures);

// The loudness tags the file holds now (ReplayGain's and R128's, whatever
// the case of their names), or why they cannot be read.
std::variant<TagList, std::string> read_loudness_tags(const std::string& path);

// Whether `existing` holds the track gain of the file's scheme (and the
// album gain, with `album`).
bool has_gain_tags(TagScheme scheme, const TagList& existing, bool album);

// Writes the tags of `figures` into the file: what its scheme writes
// replaces every tag of the same name (in any case); in MP3s the older
// forms (RVA2 and RVAD frames, APE ReplayGain items) go, in Opus files any
// ReplayGain tag; every other tag,
// the pictures and the audio stay as they were. The change is made in a
// copy beside the file, read back, and put in the file's place only then,
// so that a failure leaves the file as it was. Returns the tags written, or
// why nothing was.
std::variant<TagList, std::string> write_loudness_tags(const std::string& path,
                                                       const LoudnessFigures& figures);

// Writes `tags` (names as a scheme writes them) into the file as
// write_loudness_tags does, with its rules and its safe write; the file is
// of the kind its name says, or `named` says where it is given (a copy
// whose name is not its kind's).
std::variant<TagList, std::string> write_tags(const std::string& path, const TagList& tags,
                                              const std::string& named = "");

// The ReplayGain tags among `existing` as they stand once the sound is
// `gain_db` louder: each gain that much smaller, each peak that much higher,
// under the names ReplayGain writes. A peak that is not a positive number
// is left out.
TagList moved_replaygain_tags(const TagList& existing, double gain_db);

}  // namespace sonavel::tags
