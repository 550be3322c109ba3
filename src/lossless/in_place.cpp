#include "lossless/in_place.h"

#include <taglib/apetag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "lossless/mp3_frames.h"
#include "lossless/opus_header.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tags/loudness_tags.h"

namespace sonavel::lossless {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_bytes(const std::string& path) {
    std::ifstream in(platform::to_fs_path(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(platform::to_fs_path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

// The record's undo steps: none without a record, a reason for one that
// cannot be read or that undoes the channels differently.
std::variant<int, std::string> undo_steps_of(const std::string& path) {
    TagLib::MPEG::File file(platform::to_fs_path(path).c_str(), false);
    if (!file.isValid()) return std::string("its tags cannot be read");
    if (!file.hasAPETag()) return 0;
    const auto& items = file.APETag()->itemListMap();
    const auto item = items.find(MP3GAIN_UNDO);
    if (item == items.end()) return 0;
    const std::string text = item->second.toString().to8Bit(true);
    int left = 0, right = 0;
    char wrap = 0;
    if (std::sscanf(text.c_str(), "%d,%d,%c", &left, &right, &wrap) != 3)
        return "its undo record \"" + text + "\" cannot be read";
    if (left != right)
        return std::string("its undo record changes its channels by different steps");
    if (wrap != 'N') return std::string("its undo record says that gains were clamped");
    return left;
}

std::string record_text(int undo_steps) {
    char text[32];
    std::snprintf(text, sizeof text, "%+04d,%+04d,N", undo_steps, undo_steps);
    return text;
}

// Writes `undo_steps` as the record of the file at `path`, or takes the
// record away at 0 (and the APE tag, if it then holds nothing). Only the
// APE tag is written: the ID3v2 and ID3v1 tags stay byte for byte.
bool write_record(const std::string& path, int undo_steps) {
    TagLib::MPEG::File file(platform::to_fs_path(path).c_str(), false);
    if (!file.isValid()) return false;
    if (undo_steps == 0) {
        if (!file.hasAPETag()) return true;
        file.APETag()->removeItem(MP3GAIN_UNDO);
        if (file.APETag()->itemListMap().isEmpty()) return file.strip(TagLib::MPEG::File::APE);
    } else {
        file.APETag(true)->addValue(MP3GAIN_UNDO, record_text(undo_steps), true);
    }
    return file.save(TagLib::MPEG::File::APE, TagLib::File::StripNone, TagLib::ID3v2::v4,
                     TagLib::File::DoNotDuplicate);
}

// A file to be changed in place: its bytes, status and stamp as read.
struct Original {
    fs::file_status status;
    std::string bytes;
    platform::FileStamp stamp;
};

// The file at `path`, or why it cannot be changed in place; a file whose
// stamp is no longer `as_measured` was measured as some other sound.
std::variant<Original, std::string> original_of(
    const std::string& path, const std::optional<platform::FileStamp>& as_measured) {
    Original original;
    std::error_code error;
    original.status = fs::status(platform::to_fs_path(path), error);
    if (error || !fs::is_regular_file(original.status)) return std::string("it is gone");
    if (platform::is_read_only(path)) return std::string("it is read-only");
    const auto stamp = platform::file_stamp(path);
    if (!stamp) return std::string("it is gone");
    if (as_measured && *stamp != *as_measured) return std::string(CHANGED_MEANWHILE);
    auto bytes = read_bytes(path);
    if (!bytes) return std::string("it cannot be read");
    original.bytes = std::move(*bytes);
    original.stamp = *stamp;
    return original;
}

// The copy a change is made in: beside the file, so that the rename stays
// on one file system, under a name no folder walk takes for an audio file.
std::string copy_path_of(const std::string& path) { return path + ".sonavel-gain"; }

// Writes the changed bytes into the copy, with the file's permissions.
bool write_copy(const std::string& copy, const std::string& bytes, fs::perms permissions) {
    if (!write_bytes(copy, bytes)) return false;
    std::error_code error;
    fs::permissions(platform::to_fs_path(copy), permissions, error);
    return true;
}

std::function<void(const std::string&)>& before_replacing() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// Puts the checked copy in the file's place, with the file's modification
// time where it is to be kept, unless the file is no longer as it was read.
std::optional<std::string> put_in_place(const std::string& copy, const std::string& path,
                                        bool keep_time, const platform::FileStamp& as_read) {
    if (before_replacing()) before_replacing()(path);
    const auto stamp = platform::file_stamp(path);
    if (!stamp) return "it is gone";
    if (*stamp != as_read) return CHANGED_MEANWHILE;
    std::error_code error;
    if (const auto replaced = platform::replace_file(copy, path))
        return "it could not be replaced by its changed copy: " + *replaced;
    if (keep_time) fs::last_write_time(platform::to_fs_path(path), as_read.time, error);
    return std::nullopt;
}

// Moves the gains by `steps` and leaves `undo_steps` as the record.
std::variant<LosslessGainDone, std::string> change(
    const std::string& path, int steps, int undo_steps, bool keep_time,
    const std::optional<platform::FileStamp>& as_measured) {
    const auto found = original_of(path, as_measured);
    if (const auto* reason = std::get_if<std::string>(&found)) return *reason;
    const auto& [status, original, stamp] = std::get<Original>(found);
    const auto read = read_mp3_frames(original);
    if (const auto* reason = std::get_if<std::string>(&read)) return *reason;
    const auto& frames = std::get<Mp3Frames>(read);
    if (steps < lowest_steps(frames) || steps > highest_steps(frames))
        return "its gains can move by " + std::to_string(lowest_steps(frames)) + " to " +
               std::to_string(highest_steps(frames)) + " steps, not " + std::to_string(steps);
    std::string changed = original;
    apply_mp3_steps(changed, frames, steps);

    const std::string copy = copy_path_of(path);
    const auto fail = [&copy](std::string reason) {
        platform::remove_file_quietly(copy);
        return reason;
    };
    if (!write_copy(copy, changed, status.permissions()))
        return fail("its changed copy could not be written");
    if (!write_record(copy, undo_steps)) return fail("its undo record could not be written");
    // ReplayGain tags stay true: a player that reads them must not take
    // back (or double) the change.
    const auto existing = tags::read_loudness_tags(path);
    const tags::TagList moved =
        std::holds_alternative<tags::TagList>(existing)
            ? tags::moved_replaygain_tags(std::get<tags::TagList>(existing), steps * MP3_STEP_DB)
            : tags::TagList{};
    if (!moved.empty()) {
        if (const auto written = tags::write_tags(copy, moved, path);
            std::holds_alternative<std::string>(written))
            return fail("its ReplayGain tags could not be changed with it: " +
                        std::get<std::string>(written));
    }
    // Read back: the frames as changed (and the tags before them as they
    // were, unless the ReplayGain tags among them moved), and the record as
    // written.
    const auto written = read_bytes(copy);
    const auto read_back =
        written ? read_mp3_frames(*written) : std::variant<Mp3Frames, std::string>{""};
    const auto* written_frames = std::get_if<Mp3Frames>(&read_back);
    const auto frames_of = [](const std::string& bytes, const Mp3Frames& f) {
        return std::string_view(bytes).substr(f.audio_start, f.audio_end - f.audio_start);
    };
    if (!written_frames || frames_of(*written, *written_frames) != frames_of(changed, frames) ||
        (moved.empty() &&
         written->compare(0, frames.audio_start, changed, 0, frames.audio_start) != 0))
        return fail("the changed copy did not read back as it should; nothing was changed");
    const auto record = undo_steps_of(copy);
    if (!std::holds_alternative<int>(record) || std::get<int>(record) != undo_steps)
        return fail("its undo record did not read back; nothing was changed");
    if (const auto problem = put_in_place(copy, path, keep_time, stamp)) return fail(*problem);
    return LosslessGainDone{steps, undo_steps, steps * MP3_STEP_DB};
}

constexpr int Q78_MIN = -32768, Q78_MAX = 32767;

// What an Opus file's comments hold of a lossless change: the recorded
// original gain, and its R128 gains (name, Q7.8 value).
struct OpusComments {
    std::optional<int> original_q78;
    std::vector<std::pair<std::string, int>> r128;
};

std::optional<OpusComments> opus_comments_of(const std::string& path) {
    TagLib::Ogg::Opus::File file(platform::to_fs_path(path).c_str(), false);
    if (!file.isValid() || !file.tag()) return std::nullopt;
    OpusComments comments;
    for (const auto& [name, values] : file.tag()->fieldListMap()) {
        if (values.isEmpty()) continue;
        const std::string key = name.upper().to8Bit(true);
        const int value = std::atoi(values.front().to8Bit(true).c_str());
        if (key == OPUS_GAIN_UNDO) comments.original_q78 = value;
        if (key == "R128_TRACK_GAIN" || key == "R128_ALBUM_GAIN")
            comments.r128.emplace_back(key, value);
    }
    return comments;
}

// The sound of an Ogg stream: each page's body and granule position from
// its first page of sound on.
std::vector<std::pair<std::string_view, std::int64_t>> sound_of(std::string_view file,
                                                                const OpusHead& head) {
    std::vector<std::pair<std::string_view, std::int64_t>> sound;
    for (std::size_t p = head.first_sound_page; p < head.pages.size(); ++p) {
        const auto& page = head.pages[p];
        sound.emplace_back(
            file.substr(page.body_offset, page.offset + page.size - page.body_offset),
            page.granule);
    }
    return sound;
}

// Gives the Opus file at `path` the output gain `gain_q78`, the record
// `original_q78` (none: no record) and its R128 gains `delta_q78` lower.
std::variant<LosslessGainDone, std::string> change_opus(
    const std::string& path, int gain_q78, std::optional<int> original_q78, int delta_q78,
    bool keep_time, const std::optional<platform::FileStamp>& as_measured) {
    const auto found = original_of(path, as_measured);
    if (const auto* reason = std::get_if<std::string>(&found)) return *reason;
    const auto& [status, original, stamp] = std::get<Original>(found);
    const auto read = read_opus_head(original);
    if (const auto* reason = std::get_if<std::string>(&read)) return *reason;
    const auto& head = std::get<OpusHead>(read);
    const auto comments = opus_comments_of(path);
    if (!comments) return std::string("its comments cannot be read");
    std::string changed = original;
    set_opus_gain(changed, head, gain_q78);

    const std::string copy = copy_path_of(path);
    const auto fail = [&copy](std::string reason) {
        platform::remove_file_quietly(copy);
        return reason;
    };
    if (!write_copy(copy, changed, status.permissions()))
        return fail("its changed copy could not be written");
    {
        TagLib::Ogg::Opus::File file(platform::to_fs_path(copy).c_str(), false);
        if (!file.isValid() || !file.tag()) return fail("its comments cannot be written");
        auto* tag = file.tag();
        if (original_q78)
            tag->addField(OPUS_GAIN_UNDO, std::to_string(*original_q78), true);
        else
            tag->removeFields(OPUS_GAIN_UNDO);
        for (const auto& [name, value] : comments->r128)
            tag->addField(name, std::to_string(std::clamp(value - delta_q78, Q78_MIN, Q78_MAX)),
                          true);
        if (!file.save()) return fail("its comments could not be saved");
    }
    // Read back: the header's gain, the record, and every page of sound.
    const auto written = read_bytes(copy);
    const auto read_back =
        written ? read_opus_head(*written) : std::variant<OpusHead, std::string>{""};
    const auto* written_head = std::get_if<OpusHead>(&read_back);
    const auto written_comments = opus_comments_of(copy);
    if (!written_head || written_head->gain_q78 != gain_q78 ||
        sound_of(*written, *written_head) != sound_of(original, head) || !written_comments ||
        written_comments->original_q78 != original_q78)
        return fail("the changed copy did not read back as it should; nothing was changed");
    if (const auto problem = put_in_place(copy, path, keep_time, stamp)) return fail(*problem);
    const int moved = gain_q78 - head.gain_q78;
    return LosslessGainDone{moved, 0, moved / 256.0};
}

}  // namespace

void set_before_replacing(std::function<void(const std::string& path)> hook) {
    before_replacing() = std::move(hook);
}

std::variant<std::pair<int, int>, std::string> lossless_step_range(const std::string& path) {
    const auto bytes = read_bytes(path);
    if (!bytes) return std::string("it cannot be read");
    const auto read = read_mp3_frames(*bytes);
    if (const auto* reason = std::get_if<std::string>(&read)) return *reason;
    const auto& frames = std::get<Mp3Frames>(read);
    return std::pair{lowest_steps(frames), highest_steps(frames)};
}

std::variant<LosslessGainDone, std::string> apply_opus_gain(
    const std::string& path, int gain_q78, bool keep_time,
    const std::optional<platform::FileStamp>& as_measured) {
    const auto bytes = read_bytes(path);
    if (!bytes) return std::string("it cannot be read");
    const auto read = read_opus_head(*bytes);
    if (const auto* reason = std::get_if<std::string>(&read)) return *reason;
    const int now = std::get<OpusHead>(read).gain_q78;
    if (now + gain_q78 < Q78_MIN || now + gain_q78 > Q78_MAX)
        return "its output gain would leave the header's range of -128 to +128 dB";
    const auto comments = opus_comments_of(path);
    if (!comments) return std::string("its comments cannot be read");
    return change_opus(path, now + gain_q78, comments->original_q78.value_or(now), gain_q78,
                       keep_time, as_measured);
}

std::variant<LosslessGainDone, std::string> apply_lossless_gain(
    const std::string& path, int steps, bool keep_time,
    const std::optional<platform::FileStamp>& as_measured) {
    const auto undo = undo_steps_of(path);
    if (const auto* reason = std::get_if<std::string>(&undo)) return *reason;
    return change(path, steps, std::get<int>(undo) - steps, keep_time, as_measured);
}

std::variant<LosslessGainDone, std::string> undo_lossless_gain(const std::string& path,
                                                               bool keep_time) {
    if (tags::is_opus(path)) {
        const auto bytes = read_bytes(path);
        if (!bytes) return std::string("it cannot be read");
        const auto read = read_opus_head(*bytes);
        if (const auto* reason = std::get_if<std::string>(&read)) return *reason;
        const auto comments = opus_comments_of(path);
        if (!comments) return std::string("its comments cannot be read");
        if (!comments->original_q78) return std::string("it holds no change to take back");
        const int now = std::get<OpusHead>(read).gain_q78;
        return change_opus(path, *comments->original_q78, std::nullopt,
                           *comments->original_q78 - now, keep_time, std::nullopt);
    }
    const auto undo = undo_steps_of(path);
    if (const auto* reason = std::get_if<std::string>(&undo)) return *reason;
    if (std::get<int>(undo) == 0) return std::string("it holds no change to take back");
    return change(path, std::get<int>(undo), 0, keep_time, std::nullopt);
}

}  // namespace sonavel::lossless
