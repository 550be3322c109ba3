#include "tags/lossless_gain.h"

#include <taglib/apetag.h>
#include <taglib/mpegfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "lossless/mp3_frames.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tags/loudness_tags.h"

namespace sonavel::tags {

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

// Why the file at `path` cannot be changed in place, or nothing.
std::optional<std::string> unwritable(const std::string& path, fs::file_status& status) {
    std::error_code error;
    status = fs::status(platform::to_fs_path(path), error);
    if (error || !fs::is_regular_file(status)) return "it is gone";
    // The user's mark, which root and a rename would both pass over.
    constexpr auto any_write =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if ((status.permissions() & any_write) == fs::perms::none) return "it is read-only";
    return std::nullopt;
}

// Moves the gains by `steps` and leaves `undo_steps` as the record.
std::variant<LosslessGainDone, std::string> change(const std::string& path, int steps,
                                                   int undo_steps) {
    fs::file_status status;
    if (const auto problem = unwritable(path, status)) return *problem;
    const auto original = read_bytes(path);
    if (!original) return std::string("it cannot be read");
    const auto read = lossless::read_mp3_frames(*original);
    if (const auto* reason = std::get_if<std::string>(&read)) return *reason;
    const auto& frames = std::get<lossless::Mp3Frames>(read);
    if (steps < lossless::lowest_steps(frames) || steps > lossless::highest_steps(frames))
        return "its gains can move by " + std::to_string(lossless::lowest_steps(frames)) + " to " +
               std::to_string(lossless::highest_steps(frames)) + " steps, not " +
               std::to_string(steps);
    std::string changed = *original;
    lossless::apply_mp3_steps(changed, frames, steps);

    // Beside the file, so that the rename stays on one file system; a name
    // no folder walk takes for an audio file.
    const std::string copy = path + ".sonavel-gain";
    const auto fail = [&copy](std::string reason) {
        platform::remove_file_quietly(copy);
        return reason;
    };
    if (!write_bytes(copy, changed)) return fail("its changed copy could not be written");
    std::error_code error;
    fs::permissions(platform::to_fs_path(copy), status.permissions(), error);
    if (!write_record(copy, undo_steps)) return fail("its undo record could not be written");
    // ReplayGain tags stay true: a player that reads them must not take
    // back (or double) the change.
    const auto existing = read_loudness_tags(path);
    const TagList moved =
        std::holds_alternative<TagList>(existing)
            ? moved_replaygain_tags(std::get<TagList>(existing), steps * lossless::MP3_STEP_DB)
            : TagList{};
    if (!moved.empty()) {
        if (const auto written = write_tags(copy, moved, path);
            std::holds_alternative<std::string>(written))
            return fail("its ReplayGain tags could not be changed with it: " +
                        std::get<std::string>(written));
    }
    // Read back: the frames as changed (and the tags before them as they
    // were, unless the ReplayGain tags among them moved), and the record as
    // written.
    const auto written = read_bytes(copy);
    const auto read_back = written ? lossless::read_mp3_frames(*written)
                                   : std::variant<lossless::Mp3Frames, std::string>{""};
    const auto* written_frames = std::get_if<lossless::Mp3Frames>(&read_back);
    const auto frames_of = [](const std::string& bytes, const lossless::Mp3Frames& f) {
        return std::string_view(bytes).substr(f.audio_start, f.audio_end - f.audio_start);
    };
    if (!written_frames || frames_of(*written, *written_frames) != frames_of(changed, frames) ||
        (moved.empty() &&
         written->compare(0, frames.audio_start, changed, 0, frames.audio_start) != 0))
        return fail("the changed copy did not read back as it should; nothing was changed");
    const auto record = undo_steps_of(copy);
    if (!std::holds_alternative<int>(record) || std::get<int>(record) != undo_steps)
        return fail("its undo record did not read back; nothing was changed");
    if (!fs::exists(platform::to_fs_path(path), error)) return fail("it is gone");
    if (const auto replaced = platform::replace_file(copy, path))
        return fail("it could not be replaced by its changed copy: " + *replaced);
    return LosslessGainDone{steps, undo_steps};
}

}  // namespace

std::variant<std::pair<int, int>, std::string> lossless_step_range(const std::string& path) {
    const auto bytes = read_bytes(path);
    if (!bytes) return std::string("it cannot be read");
    const auto read = lossless::read_mp3_frames(*bytes);
    if (const auto* reason = std::get_if<std::string>(&read)) return *reason;
    const auto& frames = std::get<lossless::Mp3Frames>(read);
    return std::pair{lossless::lowest_steps(frames), lossless::highest_steps(frames)};
}

std::variant<LosslessGainDone, std::string> apply_lossless_gain(const std::string& path,
                                                                int steps) {
    const auto undo = undo_steps_of(path);
    if (const auto* reason = std::get_if<std::string>(&undo)) return *reason;
    return change(path, steps, std::get<int>(undo) - steps);
}

std::variant<LosslessGainDone, std::string> undo_lossless_gain(const std::string& path) {
    const auto undo = undo_steps_of(path);
    if (const auto* reason = std::get_if<std::string>(&undo)) return *reason;
    if (std::get<int>(undo) == 0) return std::string("it holds no change to take back");
    return change(path, std::get<int>(undo), 0);
}

}  // namespace sonavel::tags
