/*
 * Turns arbitrary bytes into calls of the program's parsers and aborts through one shared check
 * when a property fails. Several targets reach the same result by two routes, such as a stream
 * taken whole and in pieces, or a change made and undone, and compare them. Where a target needs
 * settings too, it takes them from the first byte or two, so changing that layout changes what the
 * kept inputs exercise. The table at the end ties the functions to their names, through which the
 * replay test finds their inputs.
 */
#include "fuzz/targets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <variant>

#include "audio/decoded_meter.h"
#include "audio/ffmpeg_text.h"
#include "audio/input_description.h"
#include "audio/loudness_meter.h"
#include "audio/written_length.h"
#include "batch/report.h"
#include "cli/cli_options.h"
#include "core/constants.h"
#include "core/ini_file.h"
#include "i18n/language_store.h"
#include "lossless/mp3_frames.h"
#include "lossless/opus_header.h"
#include "platform/line_splitter.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace sonavel::fuzz {

namespace {

// A property that must hold whatever the input.
void must(bool holds, const char* what) {
    // Unlike assert, this check stays active when NDEBUG is defined, so release builds test the
    // same properties.
    if (holds) return;
    std::fprintf(stderr, "fuzz: broken: %s\n", what);
    std::abort();
}

// The length is passed along because the input may hold zero bytes, at which a plain C string
// would end.
std::string text_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Starts with one empty part, so the result is never empty, and empty parts are kept: "a\n\nb"
// split at line feeds gives "a", "" and "b", and a separator at the end adds a last empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts{""};
    for (const char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Text counts as valid when the repair finds nothing to change, so the answer follows
// sanitize_utf8's own idea of UTF-8.
bool valid_utf8(const std::string& text) { return platform::sanitize_utf8(text) == text; }

void options_file(const std::uint8_t* data, std::size_t size) {
    const core::IniFile ini = core::IniFile::parse(text_of(data, size));
    for (const std::string_view key :
         {constants::CONFIG_KEY_FFMPEG_PATH, constants::CONFIG_KEY_LOG_FILE_SIZE,
          constants::CONFIG_KEY_LANGUAGE, constants::CONFIG_KEY_THEME_MODE,
          constants::CONFIG_KEY_ALBUM_GAIN, constants::CONFIG_KEY_OUTPUT_FOLDER,
          constants::CONFIG_KEY_ON_TARGET_LU}) {
        const auto value =
            ini.value(std::string(constants::CONFIG_SECTION_SETTINGS), std::string(key));
        // What is written is read back: any value the file format can hold
        // survives. It cannot hold line breaks, nor blanks at either end,
        // which the reader strips (found by this target: a reference to an
        // empty value at the end of a line).
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; };
        // The test for an empty value has to come before front and back, which need at least one
        // character.
        if (value && value->find_first_of("\r\n") == std::string::npos &&
            (value->empty() || (!blank(value->front()) && !blank(value->back())))) {
            const std::string written =
                "[Settings]\nkey = " + core::escape_ini_value(*value) + "\n";
            const auto read = core::IniFile::parse(written).value("Settings", "key");
            // Both sides are optionals and value is known to be set, so a key lost in reading
            // fails here just as a changed text does.
            must(read == value, "an escaped value reads back as it was");
        }
    }
}

void language_file(const std::uint8_t* data, std::size_t size) {
    // Made on the first call and kept for the run; later inputs only overwrite the one language
    // file in it.
    static const std::filesystem::path base = [] {
        const auto folder = std::filesystem::temp_directory_path() / "sonavel-fuzz-language";
        std::filesystem::create_directories(folder / "lang");
        return folder;
    }();
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the store reads it.
    std::ofstream(base / "lang" / "xx_XX.json", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // A new store for each input, so that no text loaded from an earlier one can answer for this
    // one.
    i18n::LanguageStore store(platform::to_utf8(base));
    store.load_language("xx_XX");
    for (const char* key : {"app_title", "status_completed", "status_analyze_running", "missing"})
        must(valid_utf8(store.get_text(key, {{"file", "a.wav"}})), "texts are UTF-8");
    for (const auto& name : constants::MASTERING_PRESET_NAMES) {
        // The results are not compared, because arbitrary input may give two presets the same
        // display name; the calls only have to return.
        const std::string shown = store.get_mastering_preset_display_name(name, "xx_XX");
        store.get_mastering_preset_name_from_display(shown, "xx_XX");
        store.get_mastering_help_text(name, "xx_XX");
    }
}

// The bytes as a finished output's file, read as each lossless kind.
void written_length(const std::uint8_t* data, std::size_t size) {
    // One file for the whole run, named apart from other runs' files.
    static const std::string path =
        (std::filesystem::temp_directory_path() /
         ("sonavel-fuzz-written-" + std::to_string(std::random_device()()) + ".out"))
            .string();
    {
        // The inner block closes the stream, and so writes out its buffer, before the file is read
        // below.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    for (const char* format : {"WAV", "FLAC"}) {
        // The same bytes are tried under both names. No result is an accepted answer, since
        // arbitrary bytes are seldom a file of either kind.
        const auto length = audio::read_written_length(path, format);
        if (!length) continue;
        must(length->sample_rate > 0, "a length has a rate");
        // For WAV exactly one of the two must hold: the file is whole and gives no held_seconds,
        // or it is cut short and gives them. FLAC is exempt from this rule.
        must(length->whole != length->held_seconds.has_value() || std::string(format) == "FLAC",
             "a WAV file cut short says what it holds");
        must(!length->held_seconds || *length->held_seconds <= length->seconds(),
             "a file cut short holds less than its header counts");
    }
    std::filesystem::remove(path);
}

// The same double, NaN included: a decode's garbage may carry one.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A WAV header of float samples with unknown sizes, as ffmpeg writes to a
// pipe: the extensible format with a channel mask, then a LIST chunk.
std::string float_wav_header(int channels) {
    // Writes the lowest byte first: 48000 is 0xBB80, so le(48000, 4) gives 80 BB 00 00. The shift
    // binds tighter than the mask, so each round picks one byte.
    const auto le = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
        return out;
    };
    // One bit for each channel: 2 channels give 3, 6 give 0x3F and 8 give 0xFF.
    const std::uint32_t mask = channels == 6 ? 0x3F : (1u << channels) - 1;
    // The sizes must match what follows them. The fmt chunk's 40 bytes are 16 of basic fields, 2
    // for the extension's size and the 22 of the extension. The string of 14 bytes needs its
    // explicit length because it starts with zeros. The LIST chunk counts 3 bytes but is followed
    // by a zero byte, as RIFF pads chunks to an even length.
    return "RIFF" + le(0xFFFFFFFF, 4) + "WAVE" + "fmt " + le(40, 4) + le(0xFFFE, 2) +
           le(static_cast<std::uint32_t>(channels), 2) + le(48000, 4) +
           le(48000u * 4 * static_cast<std::uint32_t>(channels), 4) +
           le(4 * static_cast<std::uint32_t>(channels), 2) + le(32, 2) + le(22, 2) + le(32, 2) +
           le(mask, 4) + le(3, 2) +
           std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14) + "LIST" +
           le(3, 4) + "abc" + std::string(1, '\0') + "data" + le(0xFFFFFFFF, 4);
}

// The first byte chooses 1 to 8 channels and whether a true header comes
// first (otherwise the bytes are their own header), the second how the
// stream is cut into reads; the rest are the bytes a pipe would carry.
void meter_feed(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    // The low three bits choose the channels and the top bit the header, independently: 0x85 gives
    // 6 channels after a true header, 0x05 gives 6 without one.
    const int channels = 1 + data[0] % 8;
    const bool headed = data[0] & 0x80;
    const std::string header = headed ? float_wav_header(channels) : "";
    const std::string bytes =
        header + std::string(reinterpret_cast<const char*>(data + 2), size - 2);
    audio::MeterFeed whole, pieces;
    whole.take(bytes);
    // The first piece has 1 to 256 bytes and later ones 1 to 61, never 0, so the loop always moves
    // on. A second byte of 0 gives pieces of 1, 8, 57, 34 and so on, which cut across header
    // fields and samples alike.
    std::size_t piece = 1 + data[1];
    for (std::size_t at = 0; at < bytes.size(); at += piece, piece = piece * 7 % 61 + 1)
        pieces.take(std::string_view(bytes).substr(at, piece));
    must(pieces.frames() == whole.frames() && pieces.fault() == whole.fault() &&
             pieces.unfinished_bytes() == whole.unfinished_bytes(),
         "the stream reads the same however the reads cut it");
    audio::SoundStartFeed whole_start, pieces_start;
    whole_start.take(bytes);
    // Starts the same sequence of pieces again for the second feed. That loop also ends as soon as
    // take returns false, and the start must still equal the one found from the whole stream.
    piece = 1 + data[1];
    for (std::size_t at = 0;
         at < bytes.size() && pieces_start.take(std::string_view(bytes).substr(at, piece));
         at += piece, piece = piece * 7 % 61 + 1) {
    }
    must(whole_start.start_seconds() == pieces_start.start_seconds(),
         "the sound starts where it starts however the reads cut the stream");
    must(!whole_start.start_seconds() || *whole_start.start_seconds() >= 0,
         "the sound never starts before the stream");
    if (headed) {
        const std::size_t frame = sizeof(float) * static_cast<std::size_t>(channels);
        // Counts bytes, not samples: all that follows the two control bytes. With 2 channels a
        // frame is 8 bytes, so 21 bytes make 2 whole frames and leave 5 unfinished.
        const std::size_t samples = size - 2;
        must(whole.fault().empty() && static_cast<std::size_t>(whole.frames()) == samples / frame,
             "after a true header every whole frame is metered once");
        must(whole.unfinished_bytes() == samples % frame,
             "a frame the stream ends in is left unfinished");
    }
    const auto a = whole.reading();
    const auto b = pieces.reading();
    must(a.has_value() == b.has_value(), "a reading for both or neither");
    if (!a) return;
    // The comparison is exact, without a tolerance: cutting the stream must not alter even the
    // rounding. Going through same lets two NaN figures match, which == alone would refuse. Of the
    // short-term values only the number is compared.
    must(same(a->integrated_lufs, b->integrated_lufs) &&
             same(a->true_peak_dbtp, b->true_peak_dbtp) && same(a->range_lu, b->range_lu) &&
             same(a->levels.sample_peak_dbfs, b->levels.sample_peak_dbfs) &&
             same(a->levels.rms_dbfs, b->levels.rms_dbfs) &&
             a->short_term_lufs.size() == b->short_term_lufs.size(),
         "the figures do not depend on how the reads cut the stream");
}

// The bytes are a whole MP3 file; the first one, the steps. A file read is
// changed by every step its gains can take and changed back.
void mp3_frames(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    // Maps the byte to -128 to 127, so that a first byte of 128 asks for no change at all.
    const int wanted = static_cast<int>(data[0]) - 128;
    const std::string original(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto read = lossless::read_mp3_frames(original);
    if (!std::holds_alternative<lossless::Mp3Frames>(read)) {
        must(!std::get<std::string>(read).empty(), "a refusal says why");
        return;
    }
    const auto& frames = std::get<lossless::Mp3Frames>(read);
    // Holds also for a file without audio between the two ends, as equal positions are allowed.
    must(frames.audio_start <= frames.audio_end && frames.audio_end <= original.size(),
         "the frames lie within the file");
    // The byte may ask for more than this file's gains allow. Limiting it to the file's own range
    // matters for the way back below, since a gain stopped at the end of its range could not be
    // restored by the opposite steps.
    const int steps =
        std::clamp(wanted, lossless::lowest_steps(frames), lossless::highest_steps(frames));
    std::string changed = original;
    lossless::apply_mp3_steps(changed, frames, steps);
    must(changed.size() == original.size(), "a change keeps the file's size");
    const auto again = lossless::read_mp3_frames(changed);
    // The gain fields found must not depend on the gains written. The step back below relies on
    // this, as it applies the frames read from the original to the changed bytes.
    must(std::holds_alternative<lossless::Mp3Frames>(again) &&
             std::get<lossless::Mp3Frames>(again).gain_bits == frames.gain_bits,
         "the changed file has the same frames and fields");
    lossless::apply_mp3_steps(changed, frames, -steps);
    must(changed == original, "the opposite steps give the file back");
}

// The bytes are a whole Ogg file; the first two, a gain in 1/256 dB. An
// Opus header read takes the gain, reads back with it and gives the file
// back when its old gain is written again.
void opus_header(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    // The low byte comes first, and the cast gives the sign: bytes 00 01 are 256, or 1 dB, and FF
    // FF are -1, the smallest step down.
    const int gain = static_cast<std::int16_t>(data[0] | data[1] << 8);
    const std::string original(reinterpret_cast<const char*>(data + 2), size - 2);
    const auto read = lossless::read_opus_head(original);
    if (!std::holds_alternative<lossless::OpusHead>(read)) {
        must(!std::get<std::string>(read).empty(), "a refusal says why");
        return;
    }
    const auto& head = std::get<lossless::OpusHead>(read);
    // first_sound_page may equal the number of pages, which stands for a file with no sound page.
    // The gain takes two bytes, and both must lie within the file.
    must(head.first_sound_page <= head.pages.size() && head.gain_at + 2 <= original.size(),
         "the header and the sound lie within the file");
    std::string changed = original;
    lossless::set_opus_gain(changed, head, gain);
    const auto again = lossless::read_opus_head(changed);
    must(std::holds_alternative<lossless::OpusHead>(again) &&
             std::get<lossless::OpusHead>(again).gain_q78 == gain &&
             std::get<lossless::OpusHead>(again).pages.size() == head.pages.size(),
         "the changed file reads back with its new gain and every page");
    // head still describes the original, so its gain is the old one. Comparing the whole file also
    // catches a byte outside the gain field that was changed and not put back.
    lossless::set_opus_gain(changed, head, head.gain_q78);
    must(changed == original, "the old gain gives the file back");
}

// Neither result is checked: what is tested is that both readers return on any text without
// crashing.
void input_description(const std::uint8_t* data, std::size_t size) {
    const std::string text = text_of(data, size);
    audio::read_input_description(text);
    audio::read_probe_output(text);
}

void ffmpeg_lines(const std::uint8_t* data, std::size_t size) {
    const std::string text = text_of(data, size);
    for (const auto& line : split(text, '\n')) {
        const auto seconds = audio::ffplay_elapsed_seconds(line);
        must(!seconds || *seconds >= 0, "elapsed time is never negative");
    }
    // Takes the whole text at once, unlike the elapsed time above, which is read line by line.
    audio::summary_reports_dynamic(text);
}

// The first byte says where the stream is cut into chunks; the lines must
// not depend on where the chunks end.
void line_splitter(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    // Chunks of 1 to 7 bytes: a first byte of 9 gives 3. Chunks this short can end inside a UTF-8
    // character of several bytes, which the splitter then has to carry over to the next.
    const std::size_t step = 1 + data[0] % 7;
    const std::string text = text_of(data + 1, size - 1);
    const auto lines_of = [&](std::size_t chunk) {
        platform::LineSplitter splitter;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size(); at += chunk)
            for (auto& line : splitter.feed(std::string_view(text).substr(at, chunk)))
                lines.push_back(std::move(line));
        // Text after the last line feed comes out only here; without this call an unfinished last
        // line would be lost.
        if (auto last = splitter.finish()) lines.push_back(std::move(*last));
        return lines;
    };
    // The chunk is longer than the text, so everything is fed in one go and serves as the
    // reference.
    const auto whole = lines_of(text.size() + 1);
    must(lines_of(step) == whole, "lines do not depend on the chunks");
    for (std::size_t i = 0; i < whole.size(); ++i) {
        must(valid_utf8(whole[i]), "lines are UTF-8");
        must(i + 1 == whole.size() || (!whole[i].empty() && whole[i].back() == '\n'),
             "every line but the last ends in a line feed");
    }
    const std::string repaired = platform::sanitize_utf8(text);
    must(valid_utf8(repaired), "repaired text is UTF-8");
    must(platform::sanitize_utf8(repaired) == repaired, "repair changes nothing twice");
}

// Arguments are the lines of the input.
void command_line(const std::uint8_t* data, std::size_t size) {
    const auto parsed = cli::parse_command_line(split(text_of(data, size), '\n'), 4);
    // A result without options is accepted with exit code 0 as well, for arguments that end the
    // run without being an error.
    must(parsed.options || parsed.exit_code == 0 || parsed.exit_code == cli::EXIT_USAGE,
         "a refusal is a usage error");
    if (parsed.options) {
        must(parsed.options->jobs >= 1, "at least one file at a time");
        // A target that is not a number fails too, since both comparisons are false for NaN.
        must(parsed.options->spec.target >= constants::LUFS_TARGET_MIN &&
                 parsed.options->spec.target <= constants::LUFS_TARGET_MAX,
             "the target is in its range");
    }
}

// CSV as the report writes it: fields split at commas outside quotes, ""
// inside quotes for a quote.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
    // Written apart from the report's own code, so that a quoting mistake there is not repeated
    // here. Inside quotes, commas and line feeds belong to the field; outside them they end a
    // field or a row.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row{""};
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Must be tested before the closing quote: "a""b" in quotes reads as a"b, and the
            // extra step passes over the second quote of the pair.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                row.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                row.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.emplace_back();
        } else if (c == '\n') {
            // A row is stored only at its line feed, so a report whose last line lacks one comes
            // out a row short and fails the count in the report target.
            rows.push_back(std::move(row));
            // A row starts with one empty field, because characters are added to the last field
            // and there must be one.
            row = {""};
        } else {
            row.back() += c;
        }
    }
    return rows;
}

// Rows of input, output and error from the input's lines (three a row);
// what the report writes must read back.
void report(const std::uint8_t* data, std::size_t size) {
    const auto lines = split(text_of(data, size), '\n');
    std::vector<batch::FileOutcome> outcomes;
    // One or two lines left over at the end are dropped: 7 lines give 2 rows. The fields cannot
    // hold a line feed, but quotes, commas, carriage returns and broken UTF-8 do reach the report.
    for (std::size_t i = 0; i + 2 < lines.size(); i += 3) {
        batch::FileOutcome outcome;
        outcome.input = lines[i];
        outcome.output = lines[i + 1];
        outcome.status = "failed";
        outcome.error = lines[i + 2];
        outcomes.push_back(std::move(outcome));
    }
    // With exceptions turned off, text that is not JSON gives a discarded value, which the next
    // check reports by name.
    const auto json = nlohmann::json::parse(batch::report_json(outcomes), nullptr, false);
    must(!json.is_discarded(), "the JSON report is JSON");
    must(json["files"].size() == outcomes.size(), "the JSON report has every row");
    const auto csv = read_csv(batch::report_csv(outcomes));
    // Also makes sure that csv[0] and csv[i + 1] exist before the loop uses them; with no outcomes
    // the header stands alone.
    must(csv.size() == outcomes.size() + 1, "the CSV report has a header and every row");
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const auto& o = outcomes[i];
        must(csv[i + 1].size() == csv[0].size(), "every CSV row has every column");
        // The CSV must give back the paths byte for byte, even where they are not UTF-8. The JSON
        // below is held to that only for valid text, since JSON strings are UTF-8.
        must(csv[i + 1][0] == o.input && csv[i + 1][1] == o.output, "CSV paths read back");
        const auto& file = json["files"][i];
        must(file["input"] == platform::sanitize_utf8(o.input) || !valid_utf8(o.input),
             "JSON paths read back");
        must(file["error"] == platform::sanitize_utf8(o.error) || !valid_utf8(o.error),
             "JSON errors read back");
    }
}

}  // namespace

// The names are also folder names: the replay test looks for kept inputs under corpus and crashes
// by them and fails for a target without a corpus folder, so a target is renamed or added together
// with its folder.
const std::vector<Target>& targets() {
    static const std::vector<Target> all{
        {"options_file", options_file},
        {"language_file", language_file},
        {"input_description", input_description},
        {"ffmpeg_lines", ffmpeg_lines},
        {"line_splitter", line_splitter},
        {"command_line", command_line},
        {"report", report},
        {"written_length", written_length},
        {"meter_feed", meter_feed},
        {"mp3_frames", mp3_frames},
        {"opus_header", opus_header},
    };
    return all;
}

// Gives nullptr for a name not in the table, compared exactly and by case. A pointer found stays
// valid to the end of the program, as the table is static and never changed.
const Target* target_named(std::string_view name) {
    for (const auto& target : targets())
        if (target.name == name) return &target;
    return nullptr;
}

}  // namespace sonavel::fuzz
