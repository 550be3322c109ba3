#include "lossless/mp3_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sonavel::lossless {

namespace {

struct Header {
    int version = 0;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    bool crc = false;
    int sample_rate = 0;
    int channels = 0;
    std::size_t length = 0;     // the whole frame's bytes
    std::size_t side_info = 0;  // bytes of side information
};

std::uint8_t byte_at(std::string_view file, std::size_t at) {
    return static_cast<std::uint8_t>(file[at]);
}

// What the four bytes at `at` say, if they are a Layer III header; `why`
// says what else they are when they are a frame's header at all.
bool read_header(std::string_view file, std::size_t at, Header& header, std::string* why) {
    if (at + 4 > file.size()) return false;
    const std::uint8_t b1 = byte_at(file, at + 1), b2 = byte_at(file, at + 2),
                       b3 = byte_at(file, at + 3);
    if (byte_at(file, at) != 0xFF || (b1 & 0xE0) != 0xE0) return false;
    const int version_bits = (b1 >> 3) & 3, layer_bits = (b1 >> 1) & 3;
    const int bitrate_index = b2 >> 4, rate_index = (b2 >> 2) & 3;
    if (version_bits == 1 || layer_bits == 0 || bitrate_index == 15 || rate_index == 3)
        return false;
    if (layer_bits != 1) {
        if (why)
            *why = "it is MPEG Layer " + std::string(layer_bits == 3 ? "I" : "II") +
                   " audio, whose frames have no global gain";
        return false;
    }
    if (bitrate_index == 0) {
        if (why) *why = "it is a free-format MP3, whose frames do not say their length";
        return false;
    }
    static constexpr int MPEG1_KBPS[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                         112, 128, 160, 192, 224, 256, 320};
    static constexpr int MPEG2_KBPS[] = {0,  8,  16, 24,  32,  40,  48, 56,
                                         64, 80, 96, 112, 128, 144, 160};
    static constexpr int RATES[] = {44100, 48000, 32000};
    header.version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 25;
    header.crc = (b1 & 1) == 0;
    header.sample_rate = RATES[rate_index] / (header.version == 1   ? 1
                                              : header.version == 2 ? 2
                                                                    : 4);
    header.channels = (b3 >> 6) == 3 ? 1 : 2;
    const bool mpeg1 = header.version == 1;
    const int kbps = (mpeg1 ? MPEG1_KBPS : MPEG2_KBPS)[bitrate_index];
    header.length = static_cast<std::size_t>((mpeg1 ? 144000 : 72000) * kbps / header.sample_rate +
                                             ((b2 >> 1) & 1));
    header.side_info = mpeg1 ? (header.channels == 1 ? 17 : 32) : (header.channels == 1 ? 9 : 17);
    return true;
}

std::size_t side_info_start(const Header& header, std::size_t frame) {
    return frame + 4 + (header.crc ? 2 : 0);
}

// The bit offsets, from the side information's start, of each granule's
// and channel's global gain: after main_data_begin, the private bits and
// (MPEG-1) scfsi come blocks of part2_3_length (12 bits), big_values (9)
// and global_gain (8), each block 59 bits (MPEG-1) or 63 (MPEG-2 and 2.5,
// one granule).
std::vector<std::size_t> gain_offsets(const Header& header) {
    const bool mpeg1 = header.version == 1;
    const std::size_t prefix =
        mpeg1 ? (header.channels == 1 ? 18 : 20) : (header.channels == 1 ? 9 : 10);
    const std::size_t block = mpeg1 ? 59 : 63;
    const std::size_t blocks = static_cast<std::size_t>(header.channels) * (mpeg1 ? 2 : 1);
    std::vector<std::size_t> offsets;
    for (std::size_t b = 0; b < blocks; ++b) offsets.push_back(prefix + b * block + 21);
    return offsets;
}

// The bytes after the last frame that are not audio: tags, or the zeros
// some writers pad with.
bool is_trailer(std::string_view rest) {
    for (const std::string_view tag : {"TAG", "APETAGEX", "LYRICSBEGIN", "ID3"})
        if (rest.substr(0, tag.size()) == tag) return true;
    return std::all_of(rest.begin(), rest.end(), [](char c) { return c == 0; });
}

// The tags' end: every ID3v2 tag at the start, with its footer.
std::size_t after_id3v2(std::string_view file) {
    std::size_t at = 0;
    while (at + 10 <= file.size() && file.substr(at, 3) == "ID3") {
        std::size_t size = 0;
        for (std::size_t i = 6; i < 10; ++i) {
            const std::uint8_t b = byte_at(file, at + i);
            if (b & 0x80) return at;  // not a syncsafe size: not a tag
            size = size << 7 | b;
        }
        at += 10 + size + ((byte_at(file, at + 5) & 0x10) ? 10 : 0);
    }
    return std::min(at, file.size());
}

std::uint16_t crc16(std::string_view file, std::size_t frame, const Header& header) {
    std::uint16_t crc = 0xFFFF;
    const auto add = [&](std::uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = ((crc >> 15) & 1) != ((byte >> bit) & 1);
            crc = static_cast<std::uint16_t>(crc << 1);
            if (top) crc ^= 0x8005;
        }
    };
    add(byte_at(file, frame + 2));
    add(byte_at(file, frame + 3));
    const std::size_t side = side_info_start(header, frame);
    for (std::size_t i = 0; i < header.side_info; ++i) add(byte_at(file, side + i));
    return crc;
}

int field_at(std::string_view file, std::size_t bit) {
    const std::size_t byte = bit / 8, shift = bit % 8;
    const unsigned pair = static_cast<unsigned>(byte_at(file, byte)) << 8 |
                          (byte + 1 < file.size() ? byte_at(file, byte + 1) : 0u);
    return static_cast<int>((pair >> (8 - shift)) & 0xFF);
}

}  // namespace

std::variant<Mp3Frames, std::string> read_mp3_frames(std::string_view file) {
    Mp3Frames frames;
    std::size_t at = after_id3v2(file);
    while (at < file.size() && file[at] == 0) ++at;
    // The first frame stands where the tags (and their zero padding) end.
    // Foreign bytes there are refused rather than searched through: a
    // search for a header whose frame the next one follows could, in the
    // changed file, find another first frame among the gains it changed.
    Header header;
    std::string why;
    const std::size_t first = at;
    if (!read_header(file, first, header, &why))
        return why.empty() ? "no MPEG audio frame starts where its tags end, at byte " +
                                 std::to_string(first)
                           : why;
    frames.audio_start = first;
    frames.sample_rate = header.sample_rate;
    frames.channels = header.channels;
    at = first;
    while (at < file.size()) {
        if (!read_header(file, at, header, nullptr)) {
            if (is_trailer(file.substr(at))) break;
            return "its frames break off at byte " + std::to_string(at) +
                   ": a damaged or foreign stretch follows";
        }
        if (header.sample_rate != frames.sample_rate)
            return "its frames change their sample rate at byte " + std::to_string(at);
        const std::size_t side = side_info_start(header, at);
        // A last frame cut short keeps its gains if its side information
        // is whole (its sound decodes as far as it goes), and is left as it
        // is if not.
        if (side + header.side_info > file.size()) break;
        for (const std::size_t offset : gain_offsets(header)) {
            const std::size_t bit = side * 8 + offset;
            // A granule with no bits of sound (part2_3_length 0) decodes to
            // silence at any gain: a VBR header frame's (Xing, Info), or
            // silence, which encoders write at gains up to 255. Its field
            // stays as it is, so that it neither narrows the steps a file
            // can take nor is clamped by them, which would keep the opposite
            // steps from undoing the change; a LAME tag's CRC over its
            // frame's side information stays true.
            if (field_at(file, bit - 21) == 0 && (field_at(file, bit - 13) >> 4) == 0) {
                frames.silent_gain_bits.push_back(bit);
                continue;
            }
            frames.gain_bits.push_back(bit);
            const int gain = field_at(file, bit);
            frames.min_gain = std::min(frames.min_gain, gain);
            frames.max_gain = std::max(frames.max_gain, gain);
        }
        if (header.crc) frames.crc_frames.push_back(at);
        ++frames.frames;
        at = std::min(file.size(), at + header.length);
    }
    frames.audio_end = at;
    if (frames.gain_bits.empty()) return std::string("its frames hold no sound");
    return frames;
}

int steps_under_ceiling(double peak_dbtp, double ceiling_dbtp) {
    // A hair of slack, so that a peak exactly a number of steps under the
    // ceiling may take them all.
    return static_cast<int>(std::floor((ceiling_dbtp - peak_dbtp) / MP3_STEP_DB + 1e-9));
}

int choose_steps(double wanted_db, double peak_dbtp, double ceiling_dbtp) {
    const auto nearest = static_cast<int>(std::lround(wanted_db / MP3_STEP_DB));
    return std::min(nearest, steps_under_ceiling(peak_dbtp, ceiling_dbtp));
}

int lowest_steps(const Mp3Frames& frames) { return -frames.min_gain; }

int highest_steps(const Mp3Frames& frames) { return 255 - frames.max_gain; }

void apply_mp3_steps(std::string& file, const Mp3Frames& frames, int steps) {
    // Each CRC moves by what the new side information changes in it, so
    // that a right one stays right and one that was wrong already stays
    // wrong as it was, and the opposite steps give every byte back.
    const auto crc_of = [&](std::size_t frame) {
        Header header;
        read_header(file, frame, header, nullptr);
        return crc16(file, frame, header);
    };
    std::vector<std::uint16_t> before;
    for (const std::size_t frame : frames.crc_frames) before.push_back(crc_of(frame));
    for (const std::size_t bit : frames.gain_bits) {
        const int gain = std::clamp(field_at(file, bit) + steps, 0, 255);
        const std::size_t byte = bit / 8, shift = bit % 8;
        // The field's eight bits span this byte's low 8 - shift bits and,
        // unless it starts on a byte, the next byte's high shift bits.
        const auto high = static_cast<unsigned>(gain) >> shift;
        const unsigned keep_high = shift == 0 ? 0u : (0xFFu << (8 - shift)) & 0xFFu;
        file[byte] = static_cast<char>((byte_at(file, byte) & keep_high) | high);
        if (shift != 0) {
            const unsigned low = (static_cast<unsigned>(gain) << (8 - shift)) & 0xFFu;
            file[byte + 1] = static_cast<char>((byte_at(file, byte + 1) & (0xFFu >> shift)) | low);
        }
    }
    for (std::size_t i = 0; i < frames.crc_frames.size(); ++i) {
        const std::size_t frame = frames.crc_frames[i];
        const auto stored =
            static_cast<std::uint16_t>(byte_at(file, frame + 4) << 8 | byte_at(file, frame + 5));
        const auto crc = static_cast<std::uint16_t>(stored ^ before[i] ^ crc_of(frame));
        file[frame + 4] = static_cast<char>(crc >> 8);
        file[frame + 5] = static_cast<char>(crc & 0xFF);
    }
}

}  // namespace sonavel::lossless
