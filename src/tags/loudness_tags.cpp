/*
 * Reads loudness tags from audio files and writes them so that the file ends up either replaced by
 * a checked copy or left as it was. The extension, and for .ogg the content, picks a Kind, which
 * decides both the TagLib class that TaggedFile holds and the scheme: R128 for Opus, ReplayGain
 * for the rest. Measured figures become name and value text in tags_for, and write_tags puts these
 * into a copy beside the file, reads the copy back and renames it over the original. Fallible
 * steps hand back a reason as a string in place of their result.
 */
#include "tags/loudness_tags.h"

#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "audio/loudness_meter.h"
#include "core/constants.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace sonavel::tags {

namespace {

namespace fs = std::filesystem;

// Each value stands for one TagLib file class in TaggedFile. The static_casts there rest on this
// pairing, so a new value needs its own case in the constructor, in the tag readers and in set().
enum class Kind { mpeg, flac, vorbis, opus, mp4 };

// Where M4A files keep tags of names they do not know (the freeform items
// iTunes and every ReplayGain tagger use).
constexpr std::string_view MP4_FREEFORM = "----:com.apple.iTunes:";

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 name stay intact and
// the length stays the same. The MP4 code relies on the equal length when it cuts a prefix off the
// original key.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string lower_extension(const std::string& path) {
    const auto extension = platform::to_fs_path(path).extension().u8string();
    std::string text(extension.begin(), extension.end());
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A loudness tag of either scheme, whatever the case of its name.
bool is_loudness_tag(const std::string& name) {
    const std::string name_upper = upper(name);
    return name_upper.starts_with("REPLAYGAIN_") || name_upper.starts_with("R128_");
}

std::variant<Kind, std::string> kind_of(const std::string& path) {
    const std::string extension = lower_extension(path);
    if (extension == ".mp3") return Kind::mpeg;
    if (extension == ".flac") return Kind::flac;
    // An .ogg name can hold either codec, and the two need different TagLib classes and different
    // tag schemes, so here the content decides. A file that cannot be opened counts as Vorbis at
    // this point and fails later, when its tags are read.
    if (extension == ".ogg") return is_opus(path) ? Kind::opus : Kind::vorbis;
    if (extension == ".opus") return Kind::opus;
    if (extension == ".m4a") return Kind::mp4;
    // TagLib can put an ID3v2 chunk into a WAV file, but players do not read
    // it there: tags that change nothing would only look like success.
    if (extension == ".wav")
        return std::string(
            "players apply no loudness tags in WAV files; normalize it, or "
            "keep it as FLAC");
    if (extension == ".aac")
        return std::string("a raw AAC file (.aac) has no place for tags; an .m4a file has");
    if (constants::is_video_file(path))
        return std::string("loudness tags are written into audio files only");
    return std::string("its kind of file takes no loudness tags");
}

// The file of `kind` at `path`, opened by TagLib; nothing when TagLib could
// not make sense of it (damaged, or not what its name says).
class TaggedFile {
  public:
    // Makes file_ the class that belongs to kind_; later casts depend on the two agreeing. The
    // switch covers each Kind, so file_ is never null afterwards. `name` points into `file`, which
    // therefore has to be a named local that outlives the TagLib constructor call.
    TaggedFile(Kind kind, const std::string& path) : kind_(kind) {
        const fs::path file = platform::to_fs_path(path);
        const TagLib::FileName name = file.c_str();
        switch (kind) {
            case Kind::mpeg:
                file_ = std::make_unique<TagLib::MPEG::File>(name);
                break;
            case Kind::flac:
                file_ = std::make_unique<TagLib::FLAC::File>(name);
                break;
            case Kind::vorbis:
                file_ = std::make_unique<TagLib::Ogg::Vorbis::File>(name);
                break;
            case Kind::opus:
                file_ = std::make_unique<TagLib::Ogg::Opus::File>(name);
                break;
            case Kind::mp4:
                file_ = std::make_unique<TagLib::MP4::File>(name);
                break;
        }
    }

    // "" when the file and its tags read cleanly, else what is wrong.
    std::string problem(bool writing) const {
        if (!file_->isValid())
            return "its tags or its structure could not be read; it may be damaged";
        if (!file_->audioProperties()) return "its audio could not be read; it may be damaged";
        if (writing && file_->readOnly()) return "it cannot be written";
        // TagLib reads past a damaged ID3v2 header, or skips a tag it cannot
        // read and writes a new one before it; either way the damage would
        // end up inside the tag or the audio.
        if (kind_ == Kind::mpeg && id3_damaged_) return "its ID3v2 tag is damaged";
        return "";
    }

    // An ID3v2 tag at the start must have a header TagLib reads and a size
    // (four 7-bit bytes) that ends inside the file.
    void check_id3_header(const std::string& path) {
        // Looks at the raw bytes through a handle of its own, since TagLib does not report this
        // damage. A file that cannot be opened, is shorter than the ten header bytes or does not
        // begin with "ID3" leaves id3_damaged_ false; the remaining checks in problem() then
        // decide.
        std::FILE* file = platform::open_file(platform::to_fs_path(path), "rb");
        if (!file) return;
        unsigned char head[10] = {};
        const bool whole = std::fread(head, 1, sizeof head, file) == sizeof head;
        std::fseek(file, 0, SEEK_END);
        const long file_size = std::ftell(file);
        std::fclose(file);
        if (!whole || std::string_view(reinterpret_cast<const char*>(head), 3) != "ID3") return;
        long tag_size = 0;
        for (int i = 6; i < 10; ++i) {
            // A set top bit cannot occur in a valid size byte, so the size is meaningless and the
            // tag counts as damaged.
            if (head[i] & 0x80) {
                id3_damaged_ = true;
                return;
            }
            // Each byte adds seven bits, the highest first: the bytes 0, 0, 2, 1 give 2 * 128 + 1
            // = 257.
            tag_size = tag_size * 128 + head[i];
        }
        // The stored size leaves out the ten header bytes. A size of 257 thus ends at byte 267,
        // and a file of 266 bytes is flagged while one of 267 is not. A fitting size is still not
        // enough: TagLib must have found the tag as well, or save() would put a second one before
        // it.
        id3_damaged_ =
            tag_size + 10 > file_size || !static_cast<TagLib::MPEG::File&>(*file_).hasID3v2Tag();
    }

    // Collects from each tag type the file can carry, so an MP3 with both ID3v2 and APE tags can
    // yield the same name twice. Names come back in upper case, which lets has_gain_tags and the
    // read-back in write_tags compare them directly; values stay as stored.
    TagList loudness_tags() {
        TagList found;
        const auto take = [&](const std::string& name, const std::string& value) {
            if (is_loudness_tag(name)) found.emplace_back(upper(name), value);
        };
        if (auto* xiph = xiph_comment(false)) {
            for (const auto& [name, values] : xiph->fieldListMap())
                for (const auto& value : values) take(name.to8Bit(true), value.to8Bit(true));
        }
        if (auto* id3 = id3v2(false)) {
            for (auto* frame : id3->frameList("TXXX")) {
                auto* text = static_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
                // TagLib lists a TXXX frame's description as its first field, so the value is the
                // second. A frame with a description alone gives an empty value.
                const auto fields = text->fieldList();
                take(text->description().to8Bit(true),
                     fields.size() > 1 ? fields[1].to8Bit(true) : std::string());
            }
        }
        if (kind_ == Kind::mpeg) {
            auto& mpeg = static_cast<TagLib::MPEG::File&>(*file_);
            if (mpeg.hasAPETag())
                for (const auto& [name, item] : mpeg.APETag()->itemListMap())
                    take(name.to8Bit(true), item.toString().to8Bit(true));
        }
        if (kind_ == Kind::mp4) {
            auto* tag = static_cast<TagLib::MP4::File&>(*file_).tag();
            for (const auto& [key, item] : tag->itemMap()) {
                const std::string name = key.to8Bit(true);
                // The prefix is compared in upper case on both sides, because taggers differ in
                // its case. The name is then cut from the original key by the prefix's length.
                if (!upper(name).starts_with(upper(std::string(MP4_FREEFORM)))) continue;
                const auto values = item.toStringList();
                take(name.substr(MP4_FREEFORM.size()),
                     values.isEmpty() ? std::string() : values.front().to8Bit(true));
            }
        }
        return found;
    }

    // Replaces every tag named in `tags` (in any case) with its value, and
    // drops an MP3's older forms of the same figures.
    void set(const TagList& tags) {
        // Only the file's own name is converted here, so the names in `tags` must already be in
        // upper case; otherwise the old variants would stay beside the new value.
        const auto written = [&](const std::string& name) {
            return std::any_of(tags.begin(), tags.end(),
                               [&](const auto& tag) { return tag.first == upper(name); });
        };
        if (auto* xiph = xiph_comment(true)) {
            // Names are gathered first and removed afterwards, since removing a field while
            // walking the map would invalidate the iterator. The ID3v2, APE and MP4 blocks below
            // do the same.
            std::vector<TagLib::String> stale;
            // RFC 7845: an Opus file carries R128 gains and no ReplayGain tags.
            const auto goes = [&](const std::string& name) {
                return written(name) ||
                       (kind_ == Kind::opus && upper(name).starts_with("REPLAYGAIN_"));
            };
            for (const auto& entry : xiph->fieldListMap())
                if (goes(entry.first.to8Bit(true))) stale.push_back(entry.first);
            for (const auto& name : stale) xiph->removeFields(name);
            for (const auto& [name, value] : tags)
                xiph->addField(name, TagLib::String(value, TagLib::String::UTF8), true);
        }
        if (auto* id3 = id3v2(true)) {
            std::vector<TagLib::ID3v2::Frame*> stale;
            for (auto* frame : id3->frameList("TXXX"))
                if (written(static_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)
                                ->description()
                                .to8Bit(true)))
                    stale.push_back(frame);
            // ID3v2.4's relative volume and ID3v2.3's: the figures of older
            // taggers, which a player might prefer to ours.
            for (const char* id : {"RVA2", "RVAD"})
                for (auto* frame : id3->frameList(id)) stale.push_back(frame);
            // The second argument makes TagLib delete the frame too, so the pointers in `stale`
            // must not be used after this loop.
            for (auto* frame : stale) id3->removeFrame(frame, true);
            for (const auto& [name, value] : tags) {
                // The tag takes ownership in addFrame and frees the frame itself, hence the plain
                // `new`.
                auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
                frame->setDescription(TagLib::String(name, TagLib::String::UTF8));
                frame->setText(TagLib::String(value, TagLib::String::UTF8));
                id3->addFrame(frame);
            }
        }
        // ReplayGain items in an APE tag are removed but not rewritten, so the ID3v2 frames become
        // the one place for these figures. No APE tag is created here, and items of other names
        // stay: lossless_gain.cpp reads its undo record from this tag after calling write_tags.
        if (kind_ == Kind::mpeg) {
            auto& mpeg = static_cast<TagLib::MPEG::File&>(*file_);
            if (mpeg.hasAPETag()) {
                auto* ape = mpeg.APETag();
                std::vector<TagLib::String> stale;
                for (const auto& entry : ape->itemListMap())
                    if (upper(entry.first.to8Bit(true)).starts_with("REPLAYGAIN_"))
                        stale.push_back(entry.first);
                for (const auto& name : stale) ape->removeItem(name);
            }
        }
        if (kind_ == Kind::mp4) {
            auto* tag = static_cast<TagLib::MP4::File&>(*file_).tag();
            std::vector<TagLib::String> stale;
            for (const auto& entry : tag->itemMap()) {
                const std::string key = entry.first.to8Bit(true);
                if (upper(key).starts_with(upper(std::string(MP4_FREEFORM))) &&
                    written(key.substr(MP4_FREEFORM.size())))
                    stale.push_back(entry.first);
            }
            // setItem replaces only a key spelled exactly alike, so keys that differ in case have
            // to go first or they would remain as duplicates.
            for (const auto& key : stale) tag->removeItem(key);
            for (const auto& [name, value] : tags)
                tag->setItem(std::string(MP4_FREEFORM) + name,
                             TagLib::MP4::Item(
                                 TagLib::StringList(TagLib::String(value, TagLib::String::UTF8))));
        }
    }

    // Writes the tags back without adding, dropping or converting any other
    // tag: an MP3 keeps its ID3v2 version and its ID3v1 and APE tags.
    bool save() {
        switch (kind_) {
            case Kind::mpeg: {
                auto& mpeg = static_cast<TagLib::MPEG::File&>(*file_);
                // ID3v2 is included even if the file had none, because set() puts the new frames
                // there. The other two join only when present, and DoNotDuplicate keeps TagLib
                // from copying fields between ID3v1 and ID3v2.
                int kinds = TagLib::MPEG::File::ID3v2;
                if (mpeg.hasID3v1Tag()) kinds |= TagLib::MPEG::File::ID3v1;
                if (mpeg.hasAPETag()) kinds |= TagLib::MPEG::File::APE;
                return mpeg.save(kinds, TagLib::File::StripNone, id3v2_version(),
                                 TagLib::File::DoNotDuplicate);
            }
            default:
                return file_->save();
        }
    }

    // How long the audio lasts and how it is sampled, as the tags' reader
    // sees it: a write must leave these as they were.
    std::array<int, 3> audio_shape() const {
        const auto* properties = file_->audioProperties();
        // A shape no readable file has. write_tags asks problem() first, which already refuses a
        // file without audio properties, so two such shapes are not compared there.
        if (!properties) return {-1, -1, -1};
        return {properties->lengthInMilliseconds(), properties->sampleRate(),
                properties->channels()};
    }

  private:
    TagLib::Ogg::XiphComment* xiph_comment(bool create) {
        switch (kind_) {
            case Kind::flac:
                return static_cast<TagLib::FLAC::File&>(*file_).xiphComment(create);
            case Kind::vorbis:
                return static_cast<TagLib::Ogg::Vorbis::File&>(*file_).tag();
            case Kind::opus:
                return static_cast<TagLib::Ogg::Opus::File&>(*file_).tag();
            default:
                return nullptr;
        }
    }

    // Null for other kinds, and for an MP3 without the tag unless `create` is set. TagLib's
    // hasID3v2Tag tells what is on disk, so a tag just created by set() still counts as absent
    // until it is saved; this is how id3v2_version comes to choose 2.4 for it.
    TagLib::ID3v2::Tag* id3v2(bool create) {
        if (kind_ != Kind::mpeg) return nullptr;
        auto& mpeg = static_cast<TagLib::MPEG::File&>(*file_);
        return create || mpeg.hasID3v2Tag() ? mpeg.ID3v2Tag(create) : nullptr;
    }

    // The version the file's ID3v2 tag has (2.3 or 2.4), 2.4 for a new one.
    TagLib::ID3v2::Version id3v2_version() {
        auto* tag = id3v2(false);
        return tag && tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    }

    Kind kind_;
    std::unique_ptr<TagLib::File> file_;
    // Set only by check_id3_header, which open_tagged calls for MP3 files; without that call
    // problem() cannot report a damaged header.
    bool id3_damaged_ = false;
};

// The way to open a TaggedFile: it adds the header check that the constructor leaves out, so that
// problem() can be relied on for MP3 files.
std::unique_ptr<TaggedFile> open_tagged(Kind kind, const std::string& path) {
    auto file = std::make_unique<TaggedFile>(kind, path);
    if (kind == Kind::mpeg) file->check_id3_header(path);
    return file;
}

std::string gain_text(double gain_db) { return audio::format_fixed(gain_db, 2) + " dB"; }

// Turns decibels into a linear amplitude, where full scale is 1: 0 dBTP gives 1.000000 and -20
// dBTP gives 0.100000.
std::string peak_text(double peak_dbtp) {
    return audio::format_fixed(std::pow(10.0, peak_dbtp / 20.0), 6);
}

// RFC 7845's Q7.8 gain, clamped to what its 16 bits hold.
std::string q78_text(double gain_db) {
    // One dB is 256 steps, so -3.5 dB becomes -896. A gain of 200 dB would be 51200 steps and is
    // held at 32767, just under 128 dB.
    const long steps = std::lround(gain_db * 256.0);
    return std::to_string(std::clamp(steps, -32768L, 32767L));
}

}  // namespace

bool is_opus(const std::string& path) {
    std::FILE* file = platform::open_file(platform::to_fs_path(path), "rb");
    if (!file) return false;
    // Room for the longest start of an Ogg stream that matters here: a page header of 27 bytes, a
    // segment table of at most 255 and the 8 bytes of the signature. Byte 26 holds the table's
    // length, so with one segment the first packet begins at byte 28.
    std::array<char, 27 + 255 + 8> start{};
    const std::size_t read = std::fread(start.data(), 1, start.size(), file);
    std::fclose(file);
    const std::string_view bytes(start.data(), read);
    if (read < 28 || bytes.substr(0, 4) != "OggS") return false;
    const std::size_t packet = 27 + static_cast<unsigned char>(start[26]);
    return bytes.substr(packet, 8) == "OpusHead";
}

std::variant<TagScheme, std::string> scheme_for(const std::string& path) {
    const auto kind = kind_of(path);
    if (const auto* reason = std::get_if<std::string>(&kind)) return *reason;
    return std::get<Kind>(kind) == Kind::opus ? TagScheme::r128 : TagScheme::replaygain;
}

// A gain is the reference minus the measured loudness, so a track 3 dB above the reference gets
// -3.00 dB, or -768 in R128 steps. Album tags appear only when album_lufs is set, and R128 carries
// no peaks.
TagList tags_for(TagScheme scheme, const LoudnessFigures& figures) {
    TagList tags;
    if (scheme == TagScheme::r128) {
        tags.emplace_back(R128_TRACK_GAIN,
                          q78_text(constants::R128_REFERENCE_LUFS - figures.track_lufs));
        if (figures.album_lufs)
            tags.emplace_back(R128_ALBUM_GAIN,
                              q78_text(constants::R128_REFERENCE_LUFS - *figures.album_lufs));
        return tags;
    }
    tags.emplace_back(TRACK_GAIN,
                      gain_text(constants::REPLAYGAIN_REFERENCE_LUFS - figures.track_lufs));
    tags.emplace_back(TRACK_PEAK, peak_text(figures.track_peak_dbtp));
    if (figures.album_lufs) {
        tags.emplace_back(ALBUM_GAIN,
                          gain_text(constants::REPLAYGAIN_REFERENCE_LUFS - *figures.album_lufs));
        // Without an album peak the track's own stands in, so an album gain is not written without
        // a peak beside it.
        tags.emplace_back(ALBUM_PEAK,
                          peak_text(figures.album_peak_dbtp.value_or(figures.track_peak_dbtp)));
    }
    return tags;
}

std::variant<TagList, std::string> read_loudness_tags(const std::string& path) {
    const auto kind = kind_of(path);
    if (const auto* reason = std::get_if<std::string>(&kind)) return *reason;
    std::error_code error;
    if (!fs::is_regular_file(platform::to_fs_path(path), error)) return std::string("it is gone");
    auto file = open_tagged(std::get<Kind>(kind), path);
    if (const std::string problem = file->problem(false); !problem.empty()) return problem;
    return file->loudness_tags();
}

// Compares names as they stand, so `existing` should come from read_loudness_tags, which gives
// them in upper case. With `album` set, both the track and the album gain must be there; peaks
// play no part.
bool has_gain_tags(TagScheme scheme, const TagList& existing, bool album) {
    const auto holds = [&](const char* name) {
        return std::any_of(existing.begin(), existing.end(),
                           [&](const auto& tag) { return tag.first == name; });
    };
    if (scheme == TagScheme::r128)
        return holds(R128_TRACK_GAIN) && (!album || holds(R128_ALBUM_GAIN));
    return holds(TRACK_GAIN) && (!album || holds(ALBUM_GAIN));
}

// Once the audio itself is louder by gain_db, players must add that much less, while the peaks
// rise with it. For a move of 1.5 dB, "-6.50 dB" becomes "-8.00 dB" and a peak of 0.5 becomes
// about 0.594. strtod stops at the unit, so " dB" does no harm. R128 tags are left out of the
// result.
TagList moved_replaygain_tags(const TagList& existing, double gain_db) {
    TagList moved;
    for (const auto& [name, value] : existing) {
        const std::string upper_name = upper(name);
        const double figure = std::strtod(value.c_str(), nullptr);
        if (upper_name == TRACK_GAIN || upper_name == ALBUM_GAIN)
            moved.emplace_back(upper_name, gain_text(figure - gain_db));
        else if ((upper_name == TRACK_PEAK || upper_name == ALBUM_PEAK) && figure > 0)
            moved.emplace_back(upper_name, peak_text(20.0 * std::log10(figure) + gain_db));
    }
    return moved;
}

std::variant<TagList, std::string> write_loudness_tags(const std::string& path,
                                                       const LoudnessFigures& figures) {
    const auto kind = kind_of(path);
    if (const auto* reason = std::get_if<std::string>(&kind)) return *reason;
    return write_tags(
        path, tags_for(std::get<Kind>(kind) == Kind::opus ? TagScheme::r128 : TagScheme::replaygain,
                       figures));
}

std::variant<TagList, std::string> write_tags(const std::string& path, const TagList& tags,
                                              const std::string& named) {
    // `named` lends its extension when `path` is a working copy whose own suffix tells nothing, as
    // when lossless_gain.cpp passes its changed copy together with the original path.
    const auto kind_or_reason = kind_of(named.empty() ? path : named);
    if (const auto* reason = std::get_if<std::string>(&kind_or_reason)) return *reason;
    const Kind kind = std::get<Kind>(kind_or_reason);
    const fs::path file = platform::to_fs_path(path);
    std::error_code error;
    const auto status = fs::status(file, error);
    if (error || !fs::is_regular_file(status)) return std::string("it is gone");
    // Asked explicitly because a rename can replace a file that is itself write-protected, which
    // would pass over the user's mark.
    if (platform::is_read_only(path)) return std::string("it is read-only");

    auto original = open_tagged(kind, path);
    if (const std::string problem = original->problem(true); !problem.empty()) return problem;
    const auto shape = original->audio_shape();
    // Closes the file before it is copied and later replaced; Windows can refuse to replace a file
    // that is still open.
    original.reset();

    // Beside the file, so that the rename stays on one file system; a name
    // no folder walk takes for an audio file.
    const std::string copy = path + ".sonavel-tagging";
    const auto fail = [&copy](std::string reason) {
        platform::remove_file_quietly(copy);
        return reason;
    };
    if (const auto copied = platform::copy_file_to(path, copy))
        return fail("it could not be copied for the change: " + *copied);
    // The copy takes the original's place, so it needs the original's permissions. A failure here
    // does not stop the write.
    fs::permissions(platform::to_fs_path(copy), status.permissions(), error);
    {
        // The inner scope closes this handle, so the check below opens the saved file anew and
        // sees what is on disk, not what TagLib still holds in memory.
        const auto changed = open_tagged(kind, copy);
        if (const std::string problem = changed->problem(true); !problem.empty())
            return fail(problem);
        changed->set(tags);
        if (!changed->save()) return fail("its tags could not be saved");
    }
    // Read back: every tag as written, and the audio as it was.
    auto written = open_tagged(kind, copy);
    if (!written->problem(false).empty() || written->audio_shape() != shape)
        return fail("the changed file did not read back as it should; nothing was changed");
    const TagList found = written->loudness_tags();
    // Name and value must both match exactly. As loudness_tags returns only upper-case names that
    // start with REPLAYGAIN_ or R128_, a tag with another kind of name in `tags` would end here as
    // a failure.
    for (const auto& tag : tags)
        if (std::find(found.begin(), found.end(), tag) == found.end())
            return fail("the tag " + tag.first + " did not read back; nothing was changed");
    written.reset();
    // Without this, the rename would bring back a file that was deleted while its copy was being
    // made.
    if (!fs::exists(file, error)) return fail("it is gone");
    if (const auto replaced = platform::replace_file(copy, path))
        return fail("it could not be replaced by its tagged copy: " + *replaced);
    return tags;
}

}  // namespace sonavel::tags
